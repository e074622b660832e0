#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// Draws one symbol of the bundled set (see symbol_catalog.h) in a single colour. `size` is the
// side of the square the symbol is fitted into; unknown names draw the fallback symbol.
// QML code uses the Symbol component, which gives `color` the theme's text colour.
class SymbolImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString resolvedName READ resolvedName NOTIFY nameChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SymbolImage(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString resolvedName() const { return m_resolvedName; }
    qreal size() const { return m_size; }
    void setSize(qreal size);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void sizeChanged();
    void colorChanged();

private:
    QString m_name;
    QString m_resolvedName;
    qreal m_size = 16;
    QColor m_color = Qt::black;
    QImage m_cache;
    QString m_cacheName;
    QColor m_cacheColor;
};

} // namespace velmora
