#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;
class QQuickWindow;
class QSystemTrayIcon;

namespace velmora {

class MenuBarController;

// The tray item and the 270-wide panel it opens under itself. The panel's views load the first
// time the icon is clicked.
class TrayPresenter : public QObject
{
    Q_OBJECT

public:
    TrayPresenter(QQmlEngine &engine, MenuBarController &menuBar, QObject *parent = nullptr);
    ~TrayPresenter() override;

    // Shows the tray item. Without a tray on this desktop a hidden window could not be reached
    // again, so closing the window then quits.
    void show();
    void hidePanel();
    void togglePanel();

private:
    QQuickWindow *panel();

    QQmlEngine &m_engine;
    MenuBarController &m_menuBar;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<QQuickWindow> m_panel;
};

} // namespace velmora
