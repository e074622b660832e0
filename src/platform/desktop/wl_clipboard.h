#pragma once

#include "platform/desktop/clipboard.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

// The Wayland clipboard through wl-clipboard's programs, which use the compositor's
// data-control protocol and so work without the keyboard focus. Each is started with an
// argument vector, the text on its standard input. wl-copy leaves a copy of itself serving the
// text until something else is copied, as a clipboard owner must. When wl-copy cannot be run
// or fails, the text goes to `fallback` instead.
class WlClipboard final : public Clipboard
{
public:
    struct Programs
    {
        QString copy = QStringLiteral("wl-copy");
        QString paste = QStringLiteral("wl-paste");
    };

    WlClipboard(Programs programs, std::unique_ptr<Clipboard> fallback,
                std::function<void(const QString &)> log = {});
    ~WlClipboard() override;

    std::optional<QString> text() const override;
    void setText(const QString &text) override;

private:
    Programs m_programs;
    std::unique_ptr<Clipboard> m_fallback;
    std::function<void(const QString &)> m_log;
    // Parent of the wl-copy runs still starting.
    std::unique_ptr<QObject> m_running;
};

} // namespace velmora
