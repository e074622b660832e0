#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

namespace velmora {

// Splits a byte stream into text lines. A line ends at LF, CR or CR LF; a CR LF pair split
// across two chunks is still one line break, and a line split across chunks is joined. The
// parser is fed chunks as they arrive and hands each complete line (without its break) to a
// callback; `finish` hands over a last line that had no break. One byte order mark at the very
// start of the stream is dropped, as event streams define it.
//
// A line longer than `maximumLineBytes` is never held: the parser stops there, hands over
// nothing more, and reports `overflowed()`, so a service that never ends a line cannot make the
// client buffer without end.
class SSELineParser
{
public:
    static constexpr qsizetype defaultMaximumLineBytes = 4 * 1024 * 1024;

    explicit SSELineParser(qsizetype maximumLineBytes = defaultMaximumLineBytes)
        : m_maximumLineBytes(maximumLineBytes)
    {
    }

    template <typename OnLine> void feed(QByteArrayView chunk, OnLine &&onLine)
    {
        if (m_overflowed)
            return;
        const char *p = chunk.data();
        const char *end = p + chunk.size();
        p = skipByteOrderMark(p, end);
        if (m_skipLineFeed && p != end) {
            m_skipLineFeed = false;
            if (*p == '\n')
                ++p;
        }
        while (p != end) {
            const char *brk = findBreak(p, end);
            const qsizetype length = (brk ? brk : end) - p;
            if (m_partial.size() + length > m_maximumLineBytes) {
                m_overflowed = true;
                m_partial = QByteArray();
                return;
            }
            if (!brk) {
                m_partial.append(p, length);
                return;
            }
            if (m_partial.isEmpty()) {
                onLine(QByteArrayView(p, length));
            } else {
                m_partial.append(p, length);
                onLine(QByteArrayView(m_partial));
                m_partial.clear();
            }
            p = brk + 1;
            if (*brk == '\r') {
                if (p == end)
                    m_skipLineFeed = true;
                else if (*p == '\n')
                    ++p;
            }
        }
    }

    template <typename OnLine> void finish(OnLine &&onLine)
    {
        m_skipLineFeed = false;
        if (m_overflowed)
            return;
        if (m_bomMatched > 0 && m_atStart) // the stream ended inside what looked like a mark
            m_partial.append(kByteOrderMark, m_bomMatched);
        m_atStart = false;
        if (!m_partial.isEmpty()) {
            QByteArray last;
            last.swap(m_partial);
            onLine(QByteArrayView(last));
        }
    }

    void reset()
    {
        m_partial.clear();
        m_skipLineFeed = false;
        m_atStart = true;
        m_bomMatched = 0;
        m_overflowed = false;
    }

    // A line went over the limit; nothing after it was handed over.
    bool overflowed() const { return m_overflowed; }
    qsizetype maximumLineBytes() const { return m_maximumLineBytes; }

private:
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

    // Consumes the leading mark, which may arrive split across chunks; bytes that turn out not
    // to be one become the start of the first line.
    const char *skipByteOrderMark(const char *p, const char *end)
    {
        while (m_atStart && p != end) {
            if (*p == kByteOrderMark[m_bomMatched]) {
                ++p;
                if (++m_bomMatched == 3)
                    m_atStart = false;
            } else {
                m_partial.append(kByteOrderMark, m_bomMatched);
                m_atStart = false;
            }
        }
        return p;
    }

    static const char *findBreak(const char *p, const char *end)
    {
        // memchr is vectorised; look for LF first, then for a CR before it.
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *limit = lf ? lf : end;
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', limit - p));
        return cr ? cr : lf;
    }

    QByteArray m_partial;
    qsizetype m_maximumLineBytes;
    int m_bomMatched = 0;
    bool m_atStart = true;
    bool m_skipLineFeed = false;
    bool m_overflowed = false;
};

} // namespace velmora
