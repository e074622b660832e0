#pragma once

#include "notch_surface.h"

#include <QPointer>
#include <QVariantAnimation>

#include <memory>

class QQuickWindow;
class QScreen;

namespace velmora {

class PanelWindowHints;

// The notch panel's window: frameless, always on top, never taking the focus, transparent
// around its shape, titled "Velmora Notch", on the primary screen (followed when it changes).
// Frame changes are animated over 0.35 s, easing in and out.
class NotchWindow final : public NotchSurface
{
public:
    static constexpr int animationMs = 350;

    // Takes the window (made from the panel's QML); `hints` may be null.
    NotchWindow(std::unique_ptr<QQuickWindow> window, PanelWindowHints *hints);
    ~NotchWindow() override;

    std::optional<notch::ScreenArea> screenArea() const override;
    void setFrame(const QRect &frame, bool animate) override;
    void orderFront() override;

    QQuickWindow *window() const { return m_window.get(); }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

private:
    void watchScreen(QScreen *screen);

    std::unique_ptr<QQuickWindow> m_window;
    PanelWindowHints *m_hints;
    QVariantAnimation m_animation;
    QPointer<QScreen> m_screen;
    QList<QMetaObject::Connection> m_screenConnections;
    QMetaObject::Connection m_primaryConnection;
};

} // namespace velmora
