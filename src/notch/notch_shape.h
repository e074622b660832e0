#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The panel's black shape: square upper corners and rounded lower ones. While `glow` is on,
// its outline glows in a soft warm gradient that fades out at both ends; `glowPhase` (0 to 1)
// shifts its hue.
class NotchShape : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool glow READ glow WRITE setGlow NOTIFY glowChanged)
    Q_PROPERTY(qreal glowPhase READ glowPhase WRITE setGlowPhase NOTIFY glowPhaseChanged)

public:
    explicit NotchShape(QQuickItem *parent = nullptr);

    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool glow() const { return m_glow; }
    void setGlow(bool on);
    qreal glowPhase() const { return m_glowPhase; }
    void setGlowPhase(qreal phase);

    // The glow's colour at opacity `alpha` for a phase: its hue moves from 0.12 by 0.06 and is
    // turned a further 40 degrees over one phase.
    static QColor glowColor(qreal phase, qreal alpha);

    void paint(QPainter *painter) override;

signals:
    void radiusChanged();
    void glowChanged();
    void glowPhaseChanged();

private:
    qreal m_radius = 14;
    bool m_glow = false;
    qreal m_glowPhase = 0;
};

} // namespace velmora
