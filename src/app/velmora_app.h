#pragma once

#include <QElapsedTimer>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QSystemTrayIcon;
class QLocalServer;

namespace velmora {

// The composition root: builds every long-lived service once, in dependency order, hands them
// to the controllers and the views, and owns the main window, the tray item and its panel.
class VelmoraApp : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        bool localMode = false;  // --local: talk to the local agent service
        bool selfTest = false;   // load the views, report, quit
        QString settingsFile;    // empty: the user's settings
        const QElapsedTimer *sinceStart = nullptr; // for the timing marks of the benchmarks
    };

    explicit VelmoraApp(Options options, QObject *parent = nullptr);
    ~VelmoraApp() override;

    // Reads the stored tokens, then builds the services and shows the main window. Answers
    // false when the views could not be loaded (the reason is logged).
    QCoro::Task<bool> start();
    // Brings the main window forward (tray panel rows, a second launch, the notch panel).
    void showMainWindow();
    QQuickWindow *mainWindow() const;
    // What the QML engine warned about so far (binding errors and the like).
    const QStringList &qmlWarnings() const { return m_qmlWarnings; }

private:
    struct Services;
    bool loadViews();
    void setUpTray();
    void toggleTrayPanel();
    QQuickWindow *trayPanel();
    void renewFlowState();

    Options m_options;
    std::unique_ptr<Services> m_services;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickWindow> m_trayPanel;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QStringList m_qmlWarnings;
};

// One Velmora per user and display: the first launch listens on a local socket; a later one
// asks it to raise its window and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;
    // True when another instance answered (and was asked to show itself).
    bool notifyRunningInstance();
    // Starts listening; `raiseRequested` is emitted for every later launch.
    bool listen();

signals:
    void raiseRequested();

private:
    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace velmora
