// Feeds arbitrary bytes, cut into chunks of a size taken from the input itself, through the
// stream line parser, and parses each data line's payload as JSON. Checks that chunking never
// changes the lines and that no line holds a line break.
#include "backend/sse_line_parser.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int step = 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    QList<QByteArray> whole, chunked;
    velmora::SSELineParser a, b;
    const auto keepWhole = [&](QByteArrayView l) {
        if (l.contains('\n') || l.contains('\r'))
            std::abort();
        whole << l.toByteArray();
        if (l.startsWith("data: "))
            (void)QJsonDocument::fromJson(l.sliced(6).toByteArray());
    };
    const auto keepChunked = [&](QByteArrayView l) { chunked << l.toByteArray(); };
    a.feed(input, keepWhole);
    a.finish(keepWhole);
    for (qsizetype pos = 0; pos < input.size(); pos += step)
        b.feed(QByteArrayView(input).sliced(pos, qMin<qsizetype>(step, input.size() - pos)), keepChunked);
    b.finish(keepChunked);
    if (whole != chunked)
        std::abort();
    return 0;
}
