#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The soft shadow of a rounded rectangle with continuous corners. The item reaches `extent`
// beyond the shape on every side, so place it with `anchors.fill: shape` and
// `anchors.margins: -extent`. `blur` is the blur radius; the shadow is `color` where the shape
// (moved by the offset) covers it, fading out over about that radius.
class BoxShadow : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shadowChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shadowChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY shadowChanged)
    Q_PROPERTY(qreal offsetX READ offsetX WRITE setOffsetX NOTIFY shadowChanged)
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY shadowChanged)
    Q_PROPERTY(qreal extent READ extent NOTIFY shadowChanged)

public:
    explicit BoxShadow(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal blur() const { return m_blur; }
    void setBlur(qreal blur);
    qreal offsetX() const { return m_offsetX; }
    void setOffsetX(qreal offset);
    qreal offsetY() const { return m_offsetY; }
    void setOffsetY(qreal offset);
    qreal extent() const;

    void paint(QPainter *painter) override;

    // Blurs an 8-bit alpha image in place with a Gaussian of standard deviation `sigma`
    // (three box blurs per direction).
    static void blurAlpha(QImage &alpha, qreal sigma);

signals:
    void shadowChanged();

private:
    void changed();

    QColor m_color = QColor::fromRgbF(0, 0, 0, 0.06);
    qreal m_radius = 0;
    qreal m_blur = 8;
    qreal m_offsetX = 0;
    qreal m_offsetY = 3;
    QImage m_cache;
    QSizeF m_cacheSize;
    qreal m_cacheRatio = 0;
};

} // namespace velmora
