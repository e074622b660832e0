#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velmora {

class ColorSchemeSource;

// The app's colours and metrics. The accent colours and the metrics are fixed; the neutral
// colours and the sidebar colour follow the light or dark appearance, which comes from the
// desktop's colour-scheme preference or, where there is none, from the palette.
class VelmoraTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)

    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor accentLight READ accentLight CONSTANT)
    // Two colours, drawn from the top-left corner to the bottom-right one (see SmoothRectangle).
    Q_PROPERTY(QVariantList accentGradient READ accentGradient CONSTANT)
    Q_PROPERTY(QColor accentGradientStart READ accentGradientStart CONSTANT)
    Q_PROPERTY(QColor accentGradientEnd READ accentGradientEnd CONSTANT)

    Q_PROPERTY(QColor cardBackground READ cardBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor heading READ heading NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor sidebarBackground READ sidebarBackground NOTIFY appearanceChanged)

    // Status colours, the same in both appearances: things that worked or are on (success),
    // things waiting or asking for attention (warning), failures and destructive actions
    // (danger); `info` and `emphasis` tell kinds of events apart.
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor info READ info CONSTANT)
    Q_PROPERTY(QColor emphasis READ emphasis CONSTANT)
    Q_PROPERTY(QColor successFill READ successFill CONSTANT)
    Q_PROPERTY(QColor warningFill READ warningFill CONSTANT)
    Q_PROPERTY(QColor warningSubtleFill READ warningSubtleFill CONSTANT)
    // Two colours, drawn from left to right: the finished-setup badge.
    Q_PROPERTY(QVariantList successGradient READ successGradient CONSTANT)
    // Text and symbols drawn on the accent colour, its gradient or a status colour.
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    // Lighter and stronger accent tints: highlighted rows, outlines, selected chips.
    Q_PROPERTY(QColor accentFaint READ accentFaint CONSTANT)
    Q_PROPERTY(QColor accentBorder READ accentBorder CONSTANT)
    Q_PROPERTY(QColor accentMuted READ accentMuted CONSTANT)
    Q_PROPERTY(QColor cardShadow READ cardShadow CONSTANT)
    Q_PROPERTY(QColor raisedShadow READ raisedShadow CONSTANT)

    // Neutral tints of the secondary colour, from faintest to strongest, so they follow the
    // appearance: input fields (faintFill), hovered rows and quiet icon wells (subtleFill), key
    // caps, tool icons and quiet chips (mutedFill), idle controls (controlFill), separators
    // (divider), outlines and idle tracks (outline).
    Q_PROPERTY(QColor faintFill READ faintFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor subtleFill READ subtleFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor mutedFill READ mutedFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor controlFill READ controlFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor divider READ divider NOTIFY appearanceChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY appearanceChanged)
    // Text quieter than `secondary`: timestamps (tertiary), ages in feeds (quaternary).
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor quaternary READ quaternary NOTIFY appearanceChanged)
    // The card colour see-through: bars over scrolling content, panels on the sidebar, cards
    // inset in the conversation.
    Q_PROPERTY(QColor barBackground READ barBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor panelBackground READ panelBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor insetBackground READ insetBackground NOTIFY appearanceChanged)

    Q_PROPERTY(qreal cornerRadius READ cornerRadius CONSTANT)
    Q_PROPERTY(qreal cardPadding READ cardPadding CONSTANT)
    Q_PROPERTY(qreal sectionSpacing READ sectionSpacing CONSTANT)

    // Every symbol name the Symbol component knows.
    Q_PROPERTY(QStringList symbolNames READ symbolNames CONSTANT)

public:
    // Follows `source` (not owned; may be null: then only the palette decides).
    explicit VelmoraTheme(ColorSchemeSource *source, QObject *parent = nullptr);
    ~VelmoraTheme() override;

    // The QML singleton: the instance the composition root handed to setSharedInstance (it
    // follows the desktop's portal), else a new one, owned by the engine, that follows the
    // palette alone.
    static VelmoraTheme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void setSharedInstance(VelmoraTheme *theme);

    static QColor accent();
    static QColor accentLight();
    static QColor accentGradientStart();
    static QColor accentGradientEnd();
    static QVariantList accentGradient();
    static QColor sidebarBackgroundFor(bool dark);

    static QColor success();
    static QColor warning();
    static QColor danger();
    static QColor info();
    static QColor emphasis();
    static QColor successFill();
    static QColor warningFill();
    static QColor warningSubtleFill();
    static QVariantList successGradient();
    static QColor onAccent();
    static QColor accentFaint();
    static QColor accentBorder();
    static QColor accentMuted();
    static QColor cardShadow();
    static QColor raisedShadow();

    bool isDark() const { return m_dark; }
    QColor cardBackground() const;
    QColor pageBackground() const;
    QColor heading() const;
    QColor secondary() const;
    QColor sidebarBackground() const { return sidebarBackgroundFor(m_dark); }

    QColor faintFill() const;
    QColor subtleFill() const;
    QColor mutedFill() const;
    QColor controlFill() const;
    QColor divider() const;
    QColor outline() const;
    QColor tertiary() const;
    QColor quaternary() const;
    QColor barBackground() const;
    QColor panelBackground() const;
    QColor insetBackground() const;

    static constexpr qreal cornerRadius() { return 14; }
    static constexpr qreal cardPadding() { return 16; }
    static constexpr qreal sectionSpacing() { return 20; }

    static QStringList symbolNames();

    // The four-bar level meter, for AudioLevelBars.
    Q_INVOKABLE qreal levelBarHeight(qreal level, int index) const;
    Q_INVOKABLE qreal levelBarOpacity(qreal level, int index) const;

    // SVG path data of a rounded rectangle with continuous corners, for Qt Quick Shapes.
    Q_INVOKABLE QString continuousRectPath(qreal x, qreal y, qreal width, qreal height,
                                           qreal radius) const;

    // True when `url` (qrc:, file: or a resource path) names an image that decodes.
    Q_INVOKABLE bool imageLoads(const QUrl &url) const;

signals:
    void appearanceChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    QPointer<ColorSchemeSource> m_source;
    bool m_dark = false;
};

} // namespace velmora
