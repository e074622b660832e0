#pragma once

#include "platform/desktop/paste_keys.h"

#include <functional>
#include <memory>
#include <optional>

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

// Sends the chord through `preferred` where `available` says it is served (asked once, at the
// first paste or focus lookup, and kept for the run), otherwise through `alternative`. When the
// preferred one fails, the alternative is tried only while `mayGoRound` says so: the desktop's
// remote control refused by the user must not be gone round by other synthetic keys, while a
// portal that offers it but cannot give it (another desktop's backend) may be.
class PreferredPasteKeys final : public PasteKeys
{
public:
    PreferredPasteKeys(std::function<QCoro::Task<bool>()> available,
                       std::unique_ptr<PasteKeys> preferred, std::unique_ptr<PasteKeys> alternative,
                       std::function<bool()> mayGoRound = {});

    QCoro::Task<QString> focusedWindowClass() override;
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override;

private:
    QCoro::Task<PasteKeys *> chosen();

    std::function<QCoro::Task<bool>()> m_available;
    std::unique_ptr<PasteKeys> m_preferred;
    std::unique_ptr<PasteKeys> m_alternative;
    std::function<bool()> m_mayGoRound;
    std::optional<bool> m_preferredAvailable;
};

} // namespace velmora
