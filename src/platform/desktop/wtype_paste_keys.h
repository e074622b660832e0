#pragma once

#include "platform/desktop/paste_keys.h"
#include "platform/desktop/posix_process_launcher.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace velmora {

// The paste chord through the compositor's virtual keyboard, typed by wtype (wlroots
// compositors offer the protocol to every client; the keys reach the focused window, Wayland
// or XWayland). wtype is started with an argument vector built from a fixed set of key names,
// never through a shell. The focused window is not known here: its class is always empty.
class WtypePasteKeys final : public PasteKeys
{
public:
    explicit WtypePasteKeys(QString program = QStringLiteral("wtype"),
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

    QCoro::Task<QString> focusedWindowClass() override;
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override;

    // wtype's arguments for `chord` ("ctrl+v", "ctrl+shift+v", "shift+Insert"): the modifiers
    // pressed in order, the key typed, the modifiers released in reverse; nothing when a part
    // of the chord is not a known key.
    static std::optional<QStringList> argumentsFor(const QString &chord);

private:
    QString m_program;
    std::chrono::milliseconds m_timeout;
    PosixProcessLauncher m_launcher;
};

} // namespace velmora
