#include "velmora_app.h"

#include "account_controller.h"
#include "autostart_entry.h"
#include "backend/api_client.h"
#include "backend/auth_service.h"
#include "backend/local_service_connection.h"
#include "backend/settings.h"
#include "conversation/app_state.h"
#include "conversation/chat_controller.h"
#include "conversation/local_tool_executor.h"
#include "main_window_controller.h"
#include "menu_bar_controller.h"
#include "onboarding/flow_state_controller.h"
#include "perf_probe.h"
#include "onboarding/permissions_controller.h"
#include "onboarding/system_settings_opener.h"
#include "platform/desktop/posix_process_launcher.h"
#include "platform/desktop/qt_clipboard.h"
#include "platform/desktop/x11_screen_capture.h"
#include "platform/desktop/xdg_desktop_launcher.h"
#include "platform/desktop/xdo_key_injector.h"
#include "platform/file_token_store.h"
#include "platform/keychain_token_store.h"
#include "platform/permission_probes/pulse_microphone_probe.h"
#include "platform/permission_probes/x11_input_probe.h"
#include "platform/permission_probes/x11_screen_capture_probe.h"
#include "settings_controller.h"
#include "sign_in_controller.h"
#include "theme/color_scheme_source.h"
#include "theme/velmora_theme.h"
#include "update_checker.h"

#include <QApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <QClipboard>
#include <QCoroTask>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Images the views load from the network (tool-row favicons) are cached on disk.
class CachingNetworkFactory final : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override
    {
        auto *network = new QNetworkAccessManager(parent);
        auto *cache = new QNetworkDiskCache(network);
        cache->setCacheDirectory(
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/images"_s);
        network->setCache(cache);
        return network;
    }
};

} // namespace

// Every long-lived object, in the order it must be built (members are built top to bottom
// and destroyed in reverse).
struct VelmoraApp::Services
{
    explicit Services(const Options &options)
        : settings(options.settingsFile.isEmpty() ? std::make_unique<Settings>()
                                                  : std::make_unique<Settings>(options.settingsFile)),
          tokens(makeTokenStore()),
          localTokens(std::make_unique<FileTokenStore>(QFileInfo(FileTokenStore::defaultPath()).path() +
                                                       u"/local-tokens.json"_s)),
          api(*settings, *tokens, network, APIClient::Options{{}, std::chrono::seconds(15), localTokens.get()}),
          local(api, *settings, network),
          desktop(processes),
          clipboard(*QGuiApplication::clipboard()),
          tools(LocalToolPorts{processes, clipboard, desktop, screen, keys}),
          settingsOpener(processes)
    {
    }

    // The keyring, with the 0600 file where no keyring answers. VELMORA_TOKEN_STORE=file uses
    // the file alone (test sessions, where a keyring would ask for a password on screen).
    static std::unique_ptr<TokenStore> makeTokenStore()
    {
        if (qEnvironmentVariable("VELMORA_TOKEN_STORE") == u"file")
            return std::make_unique<FileTokenStore>(FileTokenStore::defaultPath());
        return std::make_unique<KeychainTokenStore>();
    }

    std::unique_ptr<Settings> settings;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<TokenStore> localTokens; // those a local service issued, kept apart
    QNetworkAccessManager network;
    APIClient api;
    LocalServiceConnection local; // runs this launch's own local service where needed
    PosixProcessLauncher processes;
    XdgDesktopLauncher desktop;
    QtClipboard clipboard;
    X11ScreenCapture screen;
    XdoKeyInjector keys;
    LocalToolExecutor tools;
    PulseMicrophoneProbe microphoneProbe;
    X11ScreenCaptureProbe screenProbe;
    SystemSettingsOpener settingsOpener;

    // Made once the tokens are read.
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ChatController> chat;
    std::unique_ptr<MainWindowController> mainWindow;
    std::unique_ptr<MenuBarController> menuBar;
    std::unique_ptr<AutostartEntry> autostart;
    std::unique_ptr<UpdateChecker> updates;
    std::unique_ptr<SettingsController> settingsScreen;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<SignInController> signIn;
    std::unique_ptr<PermissionsController> permissions;
    std::unique_ptr<FlowStateController> flowState;
    std::unique_ptr<VelmoraTheme> theme;
};

VelmoraApp::VelmoraApp(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

VelmoraApp::~VelmoraApp()
{
    // Views go before the objects they show.
    m_engine.reset();
}

QCoro::Task<bool> VelmoraApp::start()
{
    m_services = std::make_unique<Services>(m_options);
    Services &s = *m_services;
    if (m_options.localMode)
        s.api.setUseLocalMode(true);

    // The stored session decides the start state, so it is read before the services that
    // depend on it are made. The keyring answers asynchronously; the event loop runs on
    // meanwhile, and no window exists yet.
    QPointer<VelmoraApp> self(this);
    auto tokens = s.api.loadTokens();
    auto localService = s.local.prepare();
    co_await std::move(tokens);
    co_await std::move(localService);
    if (!self)
        co_return false;

    s.theme = std::make_unique<VelmoraTheme>(createDesktopColorSchemeSource());
    VelmoraTheme::setSharedInstance(s.theme.get());
    s.auth = std::make_unique<AuthService>(s.api, *s.settings);
    s.appState = std::make_unique<AppState>(*s.settings, s.api);
    ChatController::Options chatOptions;
    chatOptions.faviconLookupBase = QUrl(
        s.settings->value(u"velmora_favicon_service_url"_s, u"https://www.google.com/s2/favicons"_s)
            .toString());
    s.chat = std::make_unique<ChatController>(*s.appState, s.api, s.tools, s.desktop, chatOptions);
    s.mainWindow = std::make_unique<MainWindowController>(*s.auth, *s.appState, *s.settings);
    s.menuBar = std::make_unique<MenuBarController>(*s.appState, *s.auth, *s.settings);
    s.autostart = std::make_unique<AutostartEntry>(QCoreApplication::applicationFilePath());
    s.updates = std::make_unique<UpdateChecker>(s.network, *s.settings,
                                                QCoreApplication::applicationVersion());
    PermissionPorts ports;
    ports.microphone = &s.microphoneProbe;
    ports.screen = &s.screenProbe;
    ports.accessibility = []() -> QCoro::Task<bool> {
        auto probe = QtConcurrent::run(&x11KeyboardAccessAvailable);
        co_return co_await std::move(probe);
    };
    ports.openSettings = [&s](PermissionPage page) {
        return s.settingsOpener.open(page == PermissionPage::Sound ? SettingsPane::Sound
                                                                   : SettingsPane::Privacy);
    };
    s.settingsScreen = std::make_unique<SettingsController>(*s.appState, s.api, *s.settings,
                                                            *s.autostart, ports, s.updates.get());
    s.account = std::make_unique<AccountController>(*s.auth);
    s.signIn = std::make_unique<SignInController>(*s.auth);
    s.permissions = std::make_unique<PermissionsController>(s.microphoneProbe, s.screenProbe,
                                                            s.settingsOpener, *s.settings);
    renewFlowState();

    connect(s.settingsScreen.get(), &SettingsController::startFlowStateRequested,
            s.mainWindow.get(), &MainWindowController::startFlowState);
    // Each showing of Flow State starts from its first phase with a controller of its own.
    // Connected before the views load, so the new controller is in place before the window
    // builds the screen.
    connect(s.mainWindow.get(), &MainWindowController::screenChanged, this, [this, &s] {
        if (s.mainWindow->screen() == MainWindowController::Screen::FlowState)
            renewFlowState();
    });
    connect(s.permissions.get(), &PermissionsController::isCompleteChanged, this, [&s] {
        if (s.permissions->isComplete())
            s.mainWindow->setPermissionsSetupDone(true);
    });
    connect(s.menuBar.get(), &MenuBarController::showMainWindow, this, &VelmoraApp::showMainWindow);
    // Signing in builds the main interface afresh: the Chat tab, the start-up screens
    // decided again from the settings.
    connect(s.auth.get(), &AuthService::isLoggedInChanged, this, [&s] {
        if (s.auth->isLoggedIn())
            s.mainWindow->reload();
    });
    connect(s.menuBar.get(), &MenuBarController::quitRequested, qApp, &QCoreApplication::quit);

    s.appState->start();
    if (!loadViews())
        co_return false;
    if (!m_options.selfTest) {
        // The tray item comes once the window has drawn: asking the desktop whether it has a
        // tray is a D-Bus round trip the window need not wait for. The timer covers a window
        // the window manager keeps from drawing.
        connect(m_window, &QQuickWindow::frameSwapped, this, &VelmoraApp::setUpTray,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(2000, this, &VelmoraApp::setUpTray);
    }
    co_return true;
}

bool VelmoraApp::loadViews()
{
    Services &s = *m_services;
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(u"qrc:/qt/qml"_s);
    connect(m_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            m_qmlWarnings.append(warning.toString());
    });
    static CachingNetworkFactory networkFactory;
    m_engine->setNetworkAccessManagerFactory(&networkFactory);
    m_engine->setInitialProperties({
        {u"mainWindow"_s, QVariant::fromValue<QObject *>(s.mainWindow.get())},
        {u"appState"_s, QVariant::fromValue<QObject *>(s.appState.get())},
        {u"chat"_s, QVariant::fromValue<QObject *>(s.chat.get())},
        {u"signIn"_s, QVariant::fromValue<QObject *>(s.signIn.get())},
        {u"settings"_s, QVariant::fromValue<QObject *>(s.settingsScreen.get())},
        {u"account"_s, QVariant::fromValue<QObject *>(s.account.get())},
        {u"permissions"_s, QVariant::fromValue<QObject *>(s.permissions.get())},
        {u"flowState"_s, QVariant::fromValue<QObject *>(s.flowState.get())},
    });
    m_engine->load(QUrl(u"qrc:/qt/qml/Velmora/App/Main.qml"_s));
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (!m_window)
        return false;
    const QString perfLog = qEnvironmentVariable("VELMORA_PERF_LOG");
    if (!perfLog.isEmpty() && m_options.sinceStart)
        new PerfProbe(perfLog, *m_options.sinceStart, *m_window, *s.mainWindow, *s.appState, this);
    if (!m_options.selfTest)
        m_window->show();
    return true;
}

void VelmoraApp::renewFlowState()
{
    Services &s = *m_services;
    if (s.flowState)
        s.flowState.release()->deleteLater(); // its view may still hold it this turn
    s.flowState = std::make_unique<FlowStateController>(s.api, s.desktop, *s.settings);
    connect(s.flowState.get(), &FlowStateController::dismissed, s.mainWindow.get(),
            &MainWindowController::closeFlowState);
    connect(s.flowState.get(), &FlowStateController::completed, s.mainWindow.get(),
            &MainWindowController::closeFlowState);
    if (m_window)
        m_window->setProperty("flowState", QVariant::fromValue<QObject *>(s.flowState.get()));
}

QQuickWindow *VelmoraApp::mainWindow() const
{
    return m_window;
}

void VelmoraApp::showMainWindow()
{
    if (!m_window)
        return;
    if (m_trayPanel)
        m_trayPanel->hide();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void VelmoraApp::setUpTray()
{
    if (m_tray)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray a hidden window could not be reached again: closing it quits.
        qInfo("velmora: no system tray on this desktop; the window stays the way in");
        QApplication::setQuitOnLastWindowClosed(true);
    }
    m_tray = std::make_unique<QSystemTrayIcon>(QIcon(u":/qt/qml/Velmora/Theme/Logo.png"_s));
    m_tray->setToolTip(u"Velmora"_s);
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                    toggleTrayPanel();
            });
    m_tray->show();
}

// The panel's views load the first time the tray icon is clicked.
QQuickWindow *VelmoraApp::trayPanel()
{
    if (m_trayPanel || !m_services || !m_engine)
        return m_trayPanel;
    QQmlComponent panel(m_engine.get(), QUrl(u"qrc:/qt/qml/Velmora/App/MenuBarPanel.qml"_s));
    QObject *created = panel.createWithInitialProperties(
        {{u"controller"_s, QVariant::fromValue<QObject *>(m_services->menuBar.get())}});
    if (!created) {
        qWarning("velmora: the tray panel did not load: %s", qPrintable(panel.errorString()));
        return nullptr;
    }
    created->setParent(this);
    m_trayPanel = qobject_cast<QQuickWindow *>(created);
    return m_trayPanel;
}

void VelmoraApp::toggleTrayPanel()
{
    if (!trayPanel())
        return;
    if (m_trayPanel->isVisible()) {
        m_trayPanel->hide();
        return;
    }
    // Under the tray icon where the desktop tells where it is, else under the pointer.
    QRect icon = m_tray ? m_tray->geometry() : QRect();
    QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    const QScreen *screen = QGuiApplication::screenAt(anchor);
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const int x = std::clamp(anchor.x() - m_trayPanel->width() / 2, area.left(),
                             area.right() - m_trayPanel->width());
    const int y = std::clamp(anchor.y() + 4, area.top(), area.bottom() - m_trayPanel->height());
    m_trayPanel->setPosition(x, y);
    m_trayPanel->show();
    m_trayPanel->requestActivate();
}

// --- single instance ------------------------------------------------------------------------

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    QString display = qEnvironmentVariable("DISPLAY", u"-"_s);
    display.replace(u':', u'_');
    m_name = u"velmora-"_s + QString::number(getuid()) + u'-' + display;
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::notifyRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(500))
        return false;
    socket.write("raise\n");
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket left by a crashed instance: nobody answered on it, so it is stale.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith("raise"))
                    emit raiseRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return true;
}

} // namespace velmora
