#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

namespace velmora {

// Splits a byte stream into text lines. A line ends at LF, CR or CR LF; a CR LF pair split
// across two chunks is still one line break, and a line split across chunks is joined. The
// parser is fed chunks as they arrive and hands each complete line (without its break) to a
// callback; `finish` hands over a last line that had no break.
class SSELineParser
{
public:
    template <typename OnLine> void feed(QByteArrayView chunk, OnLine &&onLine)
    {
        const char *p = chunk.data();
        const char *end = p + chunk.size();
        if (m_skipLineFeed && p != end) {
            m_skipLineFeed = false;
            if (*p == '\n')
                ++p;
        }
        while (p != end) {
            const char *brk = findBreak(p, end);
            if (!brk) {
                m_partial.append(p, end - p);
                return;
            }
            if (m_partial.isEmpty()) {
                onLine(QByteArrayView(p, brk - p));
            } else {
                m_partial.append(p, brk - p);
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
    }

private:
    static const char *findBreak(const char *p, const char *end)
    {
        // memchr is vectorised; look for LF first, then for a CR before it.
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *limit = lf ? lf : end;
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', limit - p));
        return cr ? cr : lf;
    }

    QByteArray m_partial;
    bool m_skipLineFeed = false;
};

} // namespace velmora
