#include "velmora_theme.h"

#include "continuous_corners.h"
#include "level_bars.h"
#include "platform/appearance/color_scheme_source.h"
#include "symbol_catalog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QJSEngine>
#include <QPalette>

namespace velmora {

namespace {

VelmoraTheme *s_sharedInstance = nullptr;

QColor rgba(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(r, g, b, a);
}

// `color` with its opacity replaced by `alpha`.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

VelmoraTheme::VelmoraTheme(ColorSchemeSource *source, QObject *parent)
    : QObject(parent), m_source(source)
{
    if (m_source)
        connect(m_source, &ColorSchemeSource::preferenceChanged, this, &VelmoraTheme::update);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    m_dark = prefersDarkAppearance(m_source ? m_source->preference() : std::nullopt,
                                   QGuiApplication::palette());
}

VelmoraTheme::~VelmoraTheme()
{
    if (s_sharedInstance == this)
        s_sharedInstance = nullptr;
}

VelmoraTheme *VelmoraTheme::create(QQmlEngine *, QJSEngine *)
{
    if (s_sharedInstance) {
        QJSEngine::setObjectOwnership(s_sharedInstance, QJSEngine::CppOwnership);
        return s_sharedInstance;
    }
    // No source injected (a test or tool that loads views alone): the palette decides.
    return new VelmoraTheme(nullptr);
}

void VelmoraTheme::setSharedInstance(VelmoraTheme *theme)
{
    s_sharedInstance = theme;
}

QColor VelmoraTheme::accent()
{
    return rgba(0.2, 0.8, 0.75);
}
QColor VelmoraTheme::accentLight()
{
    return rgba(0.2, 0.8, 0.75, 0.12);
}
QColor VelmoraTheme::accentGradientStart()
{
    return rgba(0.15, 0.75, 0.72);
}
QColor VelmoraTheme::accentGradientEnd()
{
    return rgba(0.25, 0.85, 0.78);
}

QVariantList VelmoraTheme::accentGradient()
{
    return {QVariant::fromValue(accentGradientStart()), QVariant::fromValue(accentGradientEnd())};
}

QColor VelmoraTheme::sidebarBackgroundFor(bool dark)
{
    return dark ? rgba(0.11, 0.11, 0.12) : rgba(0.95, 0.96, 0.98);
}

QColor VelmoraTheme::success()
{
    return QColor(0x34, 0xc7, 0x59);
}
QColor VelmoraTheme::warning()
{
    return QColor(0xff, 0x95, 0x00);
}
QColor VelmoraTheme::danger()
{
    return QColor(0xff, 0x3b, 0x30);
}
QColor VelmoraTheme::info()
{
    return QColor(0x00, 0x7a, 0xff);
}
QColor VelmoraTheme::emphasis()
{
    return QColor(0xaf, 0x52, 0xde);
}
QColor VelmoraTheme::successFill()
{
    return withAlpha(success(), 0.12);
}
QColor VelmoraTheme::warningFill()
{
    return withAlpha(warning(), 0.1);
}
QColor VelmoraTheme::warningSubtleFill()
{
    return withAlpha(warning(), 0.08);
}
QVariantList VelmoraTheme::successGradient()
{
    return {QVariant::fromValue(success()), QVariant::fromValue(QColor(0x00, 0xc7, 0xbe))};
}
QColor VelmoraTheme::onAccent()
{
    return QColor(Qt::white);
}
QColor VelmoraTheme::accentFaint()
{
    return withAlpha(accent(), 0.04);
}
QColor VelmoraTheme::accentBorder()
{
    return withAlpha(accent(), 0.2);
}
QColor VelmoraTheme::accentMuted()
{
    return withAlpha(accent(), 0.3);
}
QColor VelmoraTheme::cardShadow()
{
    return rgba(0, 0, 0, 0.06);
}
QColor VelmoraTheme::raisedShadow()
{
    return rgba(0, 0, 0, 0.08);
}

// Neutral colours for controls, pages and text, one set per appearance.
QColor VelmoraTheme::cardBackground() const
{
    return m_dark ? QColor(0x2c, 0x2c, 0x2e) : QColor(0xff, 0xff, 0xff);
}

QColor VelmoraTheme::pageBackground() const
{
    return m_dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xec, 0xec, 0xec);
}

QColor VelmoraTheme::heading() const
{
    return m_dark ? rgba(1, 1, 1, 0.85) : rgba(0, 0, 0, 0.85);
}

QColor VelmoraTheme::secondary() const
{
    return m_dark ? rgba(1, 1, 1, 0.55) : rgba(0, 0, 0, 0.5);
}

// The neutral tints and quiet texts: the secondary colour's hue at a fixed opacity of their own.
QColor VelmoraTheme::faintFill() const
{
    return withAlpha(secondary(), 0.06);
}
QColor VelmoraTheme::subtleFill() const
{
    return withAlpha(secondary(), 0.08);
}
QColor VelmoraTheme::mutedFill() const
{
    return withAlpha(secondary(), 0.1);
}
QColor VelmoraTheme::controlFill() const
{
    return withAlpha(secondary(), 0.15);
}
QColor VelmoraTheme::divider() const
{
    return withAlpha(secondary(), 0.2);
}
QColor VelmoraTheme::outline() const
{
    return withAlpha(secondary(), 0.3);
}
QColor VelmoraTheme::tertiary() const
{
    return withAlpha(secondary(), 0.7);
}
QColor VelmoraTheme::quaternary() const
{
    return withAlpha(secondary(), 0.5);
}
QColor VelmoraTheme::barBackground() const
{
    return withAlpha(cardBackground(), 0.85);
}
QColor VelmoraTheme::panelBackground() const
{
    return withAlpha(cardBackground(), 0.6);
}
QColor VelmoraTheme::insetBackground() const
{
    return withAlpha(cardBackground(), 0.5);
}

QStringList VelmoraTheme::symbolNames()
{
    return symbols::names();
}

qreal VelmoraTheme::levelBarHeight(qreal level, int index) const
{
    return levelbars::barHeight(float(level), index);
}

qreal VelmoraTheme::levelBarOpacity(qreal level, int index) const
{
    return levelbars::barOpacity(float(level), index);
}

QString VelmoraTheme::continuousRectPath(qreal x, qreal y, qreal width, qreal height,
                                         qreal radius) const
{
    return svgPathData(continuousRoundedRect(QRectF(x, y, width, height), radius));
}

bool VelmoraTheme::imageLoads(const QUrl &url) const
{
    QString path;
    if (url.scheme() == u"qrc")
        path = u':' + url.path();
    else if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme().isEmpty())
        path = url.path();
    else
        return false;
    QImageReader reader(path);
    return !reader.read().isNull();
}

bool VelmoraTheme::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange &&
        watched == QCoreApplication::instance())
        update();
    return QObject::eventFilter(watched, event);
}

void VelmoraTheme::update()
{
    const bool dark = prefersDarkAppearance(m_source ? m_source->preference() : std::nullopt,
                                            QGuiApplication::palette());
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit appearanceChanged();
}

} // namespace velmora
