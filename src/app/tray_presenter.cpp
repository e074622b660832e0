/*
 * Puts the app icon in the system tray and opens a QML panel, driven by the menu-bar controller,
 * just below it. show creates the icon only once. A click or a context request on the icon calls
 * togglePanel, which builds the panel through panel() the first time, then hides it or places and
 * shows it. The panel is a child of the presenter, and m_panel turns null if that window is
 * destroyed, so the next toggle loads it again.
 */
#include "tray_presenter.h"

#include "app_icon.h"
#include "menu_bar_controller.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace velmora {

TrayPresenter::TrayPresenter(QQmlEngine &engine, MenuBarController &menuBar, QObject *parent)
    : QObject(parent), m_engine(engine), m_menuBar(menuBar)
{
}

TrayPresenter::~TrayPresenter() = default;

void TrayPresenter::show()
{
    if (m_tray)
        return;
    // The icon is still created and shown below without a tray; only the quit-on-close behaviour
    // changes.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qInfo("velmora: no system tray on this desktop; the window stays the way in");
        QApplication::setQuitOnLastWindowClosed(true);
    }
    // The installed icon by its theme name, which the desktop's tray draws at its own size.
    m_tray = std::make_unique<QSystemTrayIcon>(appIcon());
    m_tray->setToolTip(u"Velmora"_s);
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A left click and a context-menu request both toggle the same panel.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                    togglePanel();
            });
    m_tray->show();
}

void TrayPresenter::hidePanel()
{
    if (m_panel)
        m_panel->hide();
}

QQuickWindow *TrayPresenter::panel()
{
    if (m_panel)
        return m_panel;
    QQmlComponent component(&m_engine, QUrl(u"qrc:/qt/qml/Velmora/App/MenuBarPanel.qml"_s));
    QObject *created = component.createWithInitialProperties(
        {{u"controller"_s, QVariant::fromValue<QObject *>(&m_menuBar)}});
    if (!created) {
        qWarning("velmora: the tray panel did not load: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    // Parented to the presenter so it is destroyed with it; a root object that is not a
    // QQuickWindow leaves m_panel null, and callers then get null.
    created->setParent(this);
    m_panel = qobject_cast<QQuickWindow *>(created);
    return m_panel;
}

void TrayPresenter::togglePanel()
{
    if (!panel())
        return;
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    // Under the tray icon where the desktop tells where it is, else under the pointer.
    QRect icon = m_tray ? m_tray->geometry() : QRect();
    QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    const QScreen *screen = QGuiApplication::screenAt(anchor);
    // A fixed area is used when no screen contains the anchor point.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Centred on the anchor and kept inside the area: an anchor at x 100 with a 270-wide panel
    // gives -35, which is raised to area.left().
    const int x =
        std::clamp(anchor.x() - m_panel->width() / 2, area.left(), area.right() - m_panel->width());
    // Four pixels below the anchor, moved up when needed so the bottom edge stays inside the area.
    const int y = std::clamp(anchor.y() + 4, area.top(), area.bottom() - m_panel->height());
    m_panel->setPosition(x, y);
    m_panel->show();
    m_panel->requestActivate();
}

} // namespace velmora
