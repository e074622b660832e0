/*
 * Combines two paste-key senders into one. FallbackPasteKeys tries its first sender and turns to
 * the second only after a failure, and only when the second names a focused window.
 * PreferredPasteKeys settles once, through an asynchronous check cached for the run, which of two
 * senders to use, and may retry on the other after the preferred one fails. When both attempts
 * fail, both error texts are joined with "; ".
 */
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
    // An empty class from the first sender counts as unknown, so a sender that knows no windows
    // can be paired with one that does.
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
    // A success, or a missing second sender, returns the first result unchanged.
    if (sent || !m_second)
        co_return sent;
    if (m_log)
        m_log(sent.error());
    auto lookup = m_second->focusedWindowClass();
    QString focused = co_await std::move(lookup);
    // An empty class means the second sender sees no focused window it can reach, so its keys
    // would go nowhere; the first error is returned instead.
    if (focused.isEmpty())
        co_return std::unexpected(sent.error());
    auto again = m_second->sendChord(chord);
    auto resent = co_await std::move(again);
    if (!resent)
        co_return std::unexpected(sent.error() + u"; "_s + resent.error());
    co_return resent;
}

PreferredPasteKeys::PreferredPasteKeys(std::function<QCoro::Task<bool>()> available,
                                       std::unique_ptr<PasteKeys> preferred,
                                       std::unique_ptr<PasteKeys> alternative,
                                       std::function<bool()> mayGoRound)
    : m_available(std::move(available)), m_preferred(std::move(preferred)),
      m_alternative(std::move(alternative)), m_mayGoRound(std::move(mayGoRound))
{
}

QCoro::Task<PasteKeys *> PreferredPasteKeys::chosen()
{
    if (!m_preferredAvailable) {
        // Two pastes at once may both ask; the question prompts nobody and both get one answer.
        auto ask = m_available();
        const bool available = co_await std::move(ask);
        // Two concurrent calls may both start the query. The first answer to arrive is kept and
        // the later one is dropped, so both callers use one choice.
        if (!m_preferredAvailable)
            m_preferredAvailable = available;
    }
    co_return *m_preferredAvailable ? m_preferred.get() : m_alternative.get();
}

QCoro::Task<QString> PreferredPasteKeys::focusedWindowClass()
{
    auto choose = chosen();
    PasteKeys *keys = co_await std::move(choose);
    auto lookup = keys->focusedWindowClass();
    co_return co_await std::move(lookup);
}

QCoro::Task<std::expected<void, QString>> PreferredPasteKeys::sendChord(QString chord)
{
    auto choose = chosen();
    PasteKeys *keys = co_await std::move(choose);
    auto send = keys->sendChord(chord);
    auto sent = co_await std::move(send);
    // The alternative is tried only when the preferred sender was the one chosen and failed, and
    // mayGoRound is set and agrees at that moment.
    if (sent || keys != m_preferred.get() || !m_mayGoRound || !m_mayGoRound())
        co_return sent;
    auto again = m_alternative->sendChord(chord);
    auto resent = co_await std::move(again);
    if (!resent)
        co_return std::unexpected(sent.error() + u"; "_s + resent.error());
    co_return resent;
}

} // namespace velmora
