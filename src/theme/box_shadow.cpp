/*
 * Paints a blurred rounded-rectangle shadow from a cached image. The shape is filled into an 8-bit
 * alpha mask, blurred with three box passes per direction, then tinted with the colour. Every
 * setter goes through changed(), which drops the cache, so the next paint rebuilds it. Paint also
 * rebuilds it when the item's size or device pixel ratio differs from the cached ones.
 */
#include "box_shadow.h"

#include "continuous_corners.h"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora {

namespace {

// One pass of a box blur of half-width `r` along rows (step 1) or columns (step = stride),
// reading `src` and writing `dst`, with transparent pixels beyond the edges.
void boxPass(const uchar *src, uchar *dst, int lines, int length, qsizetype lineStep,
             qsizetype step, int r)
{
    const int window = 2 * r + 1;
    for (int line = 0; line < lines; ++line) {
        const uchar *in = src + line * lineStep;
        uchar *out = dst + line * lineStep;
        int sum = 0;
        // Primes the sum with the window centred on pixel 0, whose left half lies outside the
        // line.
        for (int i = 0; i <= std::min(r, length - 1); ++i)
            sum += in[i * step];
        for (int i = 0; i < length; ++i) {
            out[i * step] = uchar((sum + window / 2) / window);
            // After pixel i is written, the window slides right by one: pixel i + r + 1 enters and
            // pixel i - r leaves.
            const int add = i + r + 1;
            const int remove = i - r;
            if (add < length)
                sum += in[add * step];
            if (remove >= 0)
                sum -= in[remove * step];
        }
    }
}

} // namespace

BoxShadow::BoxShadow(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void BoxShadow::changed()
{
    m_cache = QImage();
    emit shadowChanged();
    update();
}

void BoxShadow::setColor(const QColor &color)
{
    if (color != m_color) {
        m_color = color;
        changed();
    }
}

void BoxShadow::setRadius(qreal radius)
{
    if (!qFuzzyCompare(radius, m_radius)) {
        m_radius = radius;
        changed();
    }
}

void BoxShadow::setBlur(qreal blur)
{
    if (!qFuzzyCompare(blur, m_blur)) {
        m_blur = std::max<qreal>(0, blur);
        changed();
    }
}

void BoxShadow::setOffsetX(qreal offset)
{
    if (!qFuzzyCompare(offset, m_offsetX)) {
        m_offsetX = offset;
        changed();
    }
}

void BoxShadow::setOffsetY(qreal offset)
{
    if (!qFuzzyCompare(offset, m_offsetY)) {
        m_offsetY = offset;
        changed();
    }
}

qreal BoxShadow::extent() const
{
    // Leaves room for the blur beyond the offset shape: blur 8 with offset 3 gives 19.
    return std::ceil(2 * m_blur + std::max(std::abs(m_offsetX), std::abs(m_offsetY)));
}

void BoxShadow::blurAlpha(QImage &alpha, qreal sigma)
{
    if (sigma <= 0 || alpha.isNull())
        return;
    Q_ASSERT(alpha.format() == QImage::Format_Alpha8);
    // Box widths whose three passes approximate the Gaussian.
    const int passes = 3;
    // For sigma 4 the ideal width is about 8.06, which gives box widths 7 and 9.
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // m is how many passes use the narrower width so the total variance matches sigma squared: for
    // sigma 4 it rounds 1.5 to 2, so two passes use 7 and the last uses 9.
    const double m = std::round(
        (12 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) /
        (-4.0 * lower - 4));
    const int w = alpha.width(), h = alpha.height();
    std::vector<uchar> scratch(size_t(alpha.bytesPerLine()) * size_t(h));
    uchar *image = alpha.bits();
    const qsizetype stride = alpha.bytesPerLine();
    for (int pass = 0; pass < passes; ++pass) {
        const int r = ((pass < m ? lower : upper) - 1) / 2;
        // Rows go into scratch and columns come back, so each pass ends with its result in the
        // image.
        boxPass(image, scratch.data(), h, w, stride, 1, r);
        boxPass(scratch.data(), image, w, h, 1, stride, r);
    }
}

void BoxShadow::paint(QPainter *painter)
{
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (pixels.isEmpty())
        return;
    const QSizeF logical(width(), height());
    if (m_cache.isNull() || m_cacheSize != logical || m_cacheRatio != dpr) {
        m_cacheSize = logical;
        m_cacheRatio = dpr;
        QImage alpha(pixels, QImage::Format_Alpha8);
        alpha.fill(0);
        {
            QPainter p(&alpha);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            const qreal e = extent();
            // Insetting by the extent keeps the blurred and offset shape inside the item.
            const QRectF shape = QRectF(0, 0, width(), height())
                                     .adjusted(e, e, -e, -e)
                                     .translated(m_offsetX, m_offsetY);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPath(continuousRoundedRect(shape, m_radius));
        }
        // A blur radius covers about two standard deviations of the Gaussian.
        blurAlpha(alpha, m_blur / 2 * dpr);
        QImage tinted(pixels, QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        QPainter p(&tinted);
        p.drawImage(0, 0, alpha);
        // SourceIn keeps the colour only where the mask has alpha, scaled by it.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), m_color);
        m_cache = tinted;
    }
    // The cache is in device pixels; the logical target rect maps it back to the item's size.
    painter->drawImage(QRectF(0, 0, width(), height()), m_cache);
}

} // namespace velmora
