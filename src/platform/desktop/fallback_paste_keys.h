#pragma once

#include "platform/desktop/paste_keys.h"

#include <functional>
#include <memory>

namespace velmora {

// Sends the chord through `first`; when that fails, through `second`. The focused window's
// class comes from `second` when given (the first may not know it). `log` hears why the first
// failed.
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
