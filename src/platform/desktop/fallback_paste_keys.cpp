#include "platform/desktop/fallback_paste_keys.h"

using namespace Qt::StringLiterals;

namespace velmora {

FallbackPasteKeys::FallbackPasteKeys(std::unique_ptr<PasteKeys> first,
                                     std::unique_ptr<PasteKeys> second,
                                     std::function<void(const QString &)> log)
    : m_first(std::move(first)), m_second(std::move(second)), m_log(std::move(log))
{
}

QCoro::Task<QString> FallbackPasteKeys::focusedWindowClass()
{
    auto lookup = m_first->focusedWindowClass();
    QString found = co_await std::move(lookup);
    if (found.isEmpty() && m_second) {
        auto other = m_second->focusedWindowClass();
        found = co_await std::move(other);
    }
    co_return found;
}

QCoro::Task<std::expected<void, QString>> FallbackPasteKeys::sendChord(QString chord)
{
    auto send = m_first->sendChord(chord);
    auto sent = co_await std::move(send);
    if (sent || !m_second)
        co_return sent;
    if (m_log)
        m_log(sent.error());
    auto lookup = m_second->focusedWindowClass();
    QString focused = co_await std::move(lookup);
    if (focused.isEmpty())
        co_return std::unexpected(sent.error());
    auto again = m_second->sendChord(chord);
    auto resent = co_await std::move(again);
    if (!resent)
        co_return std::unexpected(sent.error() + u"; "_s + resent.error());
    co_return resent;
}

} // namespace velmora
