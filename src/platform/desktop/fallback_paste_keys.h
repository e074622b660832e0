#pragma once

#include "platform/desktop/paste_keys.h"

#include <functional>
#include <memory>

namespace velmora {

// Sends the chord through `first`; when that fails, through `second`, but only while `second`
// sees a focused window (it names its class): xdotool under XWayland reaches X11 windows only,
// and keys it sends while a Wayland window has the focus would go nowhere and still count as
// sent. The focused window's class comes from `second` when `first` does not know it. `log`
// hears why the first failed.
class FallbackPasteKeys final : public PasteKeys
{
public:
    FallbackPasteKeys(std::unique_ptr<PasteKeys> first, std::unique_ptr<PasteKeys> second,
                      std::function<void(const QString &)> log = {});

    QCoro::Task<QString> focusedWindowClass() override;
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override;

private:
    std::unique_ptr<PasteKeys> m_first;
    std::unique_ptr<PasteKeys> m_second;
    std::function<void(const QString &)> m_log;
};

} // namespace velmora
