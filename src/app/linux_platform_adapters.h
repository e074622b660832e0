#pragma once

#include "platform/keys/key_facility.h"
#include "platform_adapters.h"

namespace velmora {

// The adapters of a Linux desktop session: the keyring (or the 0600 file), XDG desktop entries,
// the Qt clipboard, X11 capture and typing, PulseAudio and X11 probes, the desktop's settings
// programs and the settings portal. Call it once the QApplication exists.
PlatformAdapters linuxPlatformAdapters();
// How the global keys are chosen on this session (also for the self-test's report).
keys::ChoosingKeySource::Options keyFacilityOptions();

} // namespace velmora
