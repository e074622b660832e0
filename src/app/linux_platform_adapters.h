#pragma once

#include "platform/keys/key_facility.h"
#include "platform_adapters.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velmora {

// The adapters of a Linux desktop session: the keyring (or the 0600 file), XDG desktop entries,
// the Qt clipboard, X11 capture and typing, PulseAudio and X11 probes, the desktop's settings
// programs and the settings portal; in a Wayland session the RemoteDesktop and Screenshot
// portals, and the data-control clipboard where the compositor offers it. Call it once the
// QApplication exists.
PlatformAdapters linuxPlatformAdapters();
// How the global keys are chosen on this session (also for the self-test's report).
keys::ChoosingKeySource::Options keyFacilityOptions();

// Before the QApplication: on a Wayland desktop with XWayland, the app's windows become X11
// windows (unless QT_QPA_PLATFORM says otherwise), so that the panel places itself and the
// clipboard works without the focus. Answers whether it did.
bool runThroughXWayland();

// One line per facility that acts on other windows, naming the path it takes in this session
// ("paste: portal, else xdotool (X11 windows only)"). Once the QApplication exists.
QCoro::Task<QStringList> outputFacilityReport();

} // namespace velmora
