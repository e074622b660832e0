/*
 * Adapts a QQuickWindow to NotchSurface: the constructor sets its flags, a transparent surface and
 * an eased QVariantAnimation that drives its geometry, and starts following the primary screen.
 * watchScreen swaps the geometry connections when the primary screen changes, so screenArea and
 * onScreenChanged refer to the screen being watched. setFrame either jumps or animates from the
 * current geometry, and orderFront shows and raises the window, applying the platform hints, when
 * given, each time it is shown.
 */
#include "notch_window.h"

#include "platform/desktop/panel_window_hints.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>

using namespace Qt::StringLiterals;

namespace velmora {

NotchWindow::NotchWindow(std::unique_ptr<QQuickWindow> window, PanelWindowHints *hints)
    : m_window(std::move(window)), m_hints(hints)
{
    m_window->setTitle(u"Velmora Notch"_s);
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                       Qt::WindowDoesNotAcceptFocus |
                       (m_hints ? m_hints->windowFlags() : Qt::WindowFlags()));
    // An alpha channel, so that the window is clear around the panel's rounded shape where a
    // compositor runs.
    QSurfaceFormat format = m_window->format();
    format.setAlphaBufferSize(8);
    m_window->setFormat(format);
    m_window->setColor(Qt::transparent);

    // Ease in and out, as the platform's standard timing curve.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_animation.setEasingCurve(curve);
    m_animation.setDuration(animationMs);
    QObject::connect(&m_animation, &QVariantAnimation::valueChanged, m_window.get(),
                     [this](const QVariant &value) { m_window->setGeometry(value.toRect()); });
    // The curve may stop a hair short of 1, which rounds to a pixel short: the end is exact.
    QObject::connect(&m_animation, &QVariantAnimation::finished, m_window.get(),
                     [this] { m_window->setGeometry(m_animation.endValue().toRect()); });

    m_primaryConnection = QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged,
                                           m_window.get(), [this](QScreen *screen) {
                                               // The new screen is watched before the callback
                                               // runs, so screenArea already reports it when
                                               // onScreenChanged asks.
                                               watchScreen(screen);
                                               if (onScreenChanged)
                                                   onScreenChanged();
                                           });
    // The first screen is watched without calling onScreenChanged.
    watchScreen(QGuiApplication::primaryScreen());
}

NotchWindow::~NotchWindow()
{
    // The animation and connection lists are destroyed before m_window, the context object of
    // every lambda here, so the animation is stopped and the connections dropped first, keeping a
    // late signal from reaching members already gone.
    m_animation.stop();
    QObject::disconnect(m_primaryConnection);
    for (const auto &c : std::as_const(m_screenConnections))
        QObject::disconnect(c);
}

void NotchWindow::watchScreen(QScreen *screen)
{
    // Connections to the previous screen are dropped first, so its geometry changes no longer
    // report.
    for (const auto &c : std::as_const(m_screenConnections))
        QObject::disconnect(c);
    m_screenConnections.clear();
    m_screen = screen;
    // With no screen, m_screen is null and screenArea returns nothing until a primary screen
    // appears.
    if (!screen)
        return;
    m_window->setScreen(screen);
    const auto changed = [this] {
        if (onScreenChanged)
            onScreenChanged();
    };
    m_screenConnections << QObject::connect(screen, &QScreen::geometryChanged, m_window.get(),
                                            changed)
                        << QObject::connect(screen, &QScreen::availableGeometryChanged,
                                            m_window.get(), changed);
}

std::optional<notch::ScreenArea> NotchWindow::screenArea() const
{
    if (!m_screen)
        return std::nullopt;
    return notch::ScreenArea{m_screen->geometry(), m_screen->availableGeometry()};
}

void NotchWindow::setFrame(const QRect &frame, bool animate)
{
    // Stopped first, so a running animation can't overwrite the new frame on its next step.
    m_animation.stop();
    // A hidden window or an unchanged frame jumps at once; the animation starts from the current
    // geometry, so a frame changed mid-animation continues from where the window is.
    if (!animate || !m_window->isVisible() || m_window->geometry() == frame) {
        m_window->setGeometry(frame);
        return;
    }
    m_animation.setStartValue(m_window->geometry());
    m_animation.setEndValue(frame);
    m_animation.start();
}

void NotchWindow::orderFront()
{
    // Hints are applied only when the window goes from hidden to shown; raise happens on every
    // call.
    if (!m_window->isVisible()) {
        m_window->show();
        if (m_hints)
            m_hints->apply(*m_window);
    }
    m_window->raise();
}

} // namespace velmora
