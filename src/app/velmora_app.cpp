#include "velmora_app.h"

#include "backend/auth_service.h"
#include "conversation_assembly.h"
#include "core_services.h"
#include "integrations_assembly.h"
#include "meetings_assembly.h"
#include "memory_assembly.h"
#include "notch_assembly.h"
#include "onboarding_assembly.h"
#include "perf_probe.h"
#include "shell_assembly.h"
#include "tray_presenter.h"
#include "voice_assembly.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Images the views load from the network (service favicons) are cached on disk.
class CachingNetworkFactory final : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override
    {
        auto *network = new QNetworkAccessManager(parent);
        auto *cache = new QNetworkDiskCache(network);
        cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                 u"/images"_s);
        network->setCache(cache);
        return network;
    }
};

} // namespace

VelmoraApp::VelmoraApp(Options options, PlatformAdapters platform, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_platform(std::move(platform))
{
}

VelmoraApp::~VelmoraApp()
{
    // A model download in flight stops before the services that wait for it go.
    if (m_voice)
        m_voice->cancelModelDownload();
    // Views go before the objects they show.
    m_tray.reset();
    m_notch.reset(); // its window was made by the engine
    m_engine.reset();
    m_memory.reset();
    m_meetings.reset();
    m_integrations.reset();
    m_voice.reset();
}

QCoro::Task<bool> VelmoraApp::start()
{
    m_core = std::make_unique<CoreServices>(m_options, m_platform);
    VelmoraTheme::setSharedInstance(&m_core->theme);

    // The stored session decides the start state, so it is read before the services that
    // depend on it are made. The keyring answers asynchronously; the event loop runs on
    // meanwhile, and no window exists yet.
    QPointer<VelmoraApp> self(this);
    auto tokens = m_core->api.loadTokens();
    auto localService = m_core->local.prepare();
    co_await std::move(tokens);
    co_await std::move(localService);
    if (!self)
        co_return false;
    m_core->auth = std::make_unique<AuthService>(m_core->api, *m_core->settings);

    assembleSubsystems();
    m_conversation->appState.start();
    if (!loadViews())
        co_return false;
    if (!m_options.selfTest)
        m_voice->startHotkeys();
    if (!m_options.selfTest) {
        // The tray item comes once the window has drawn: asking the desktop whether it has a
        // tray is a D-Bus round trip the window need not wait for. The timer covers a window
        // the window manager keeps from drawing.
        connect(m_window, &QQuickWindow::frameSwapped, this, &VelmoraApp::showTray,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(2000, this, &VelmoraApp::showTray);
    }
    co_return true;
}

// Each subsystem in dependency order; the wiring between them here.
void VelmoraApp::assembleSubsystems()
{
    CoreServices &core = *m_core;
    m_conversation = std::make_unique<ConversationAssembly>(core, m_platform);
    m_shell = std::make_unique<ShellAssembly>(core, *m_conversation);
    m_onboarding = std::make_unique<OnboardingAssembly>(core, m_platform, m_shell->mainWindow);
    m_voice = std::make_unique<VoiceAssembly>(m_options, core, *m_conversation, m_platform);
    m_notch = std::make_unique<NotchAssembly>(core, *m_conversation, *m_voice, m_platform,
                                              [this] { showMainWindow(); });
    m_meetings = std::make_unique<MeetingsAssembly>(m_options, core, *m_voice, m_platform,
                                                    m_shell->mainWindow);
    m_memory = std::make_unique<MemoryAssembly>(core);
    m_integrations = std::make_unique<IntegrationsAssembly>(core, m_platform);

    connect(m_onboarding.get(), &OnboardingAssembly::flowStateRenewed, this,
            [this](FlowStateController *controller) {
                if (m_window)
                    m_window->setProperty("flowState", QVariant::fromValue<QObject *>(controller));
            });
    m_shell->settingsScreen.setGlobalKeys(m_voice->keyFacility());
    connect(m_voice.get(), &VoiceAssembly::keyFacilityChanged, this,
            [this] { m_shell->settingsScreen.setGlobalKeys(m_voice->keyFacility()); });
    connect(&m_shell->menuBar, &MenuBarController::showMainWindow, this,
            &VelmoraApp::showMainWindow);
    connect(&m_shell->menuBar, &MenuBarController::quitRequested, qApp, &QCoreApplication::quit);
}

bool VelmoraApp::loadViews()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(u"qrc:/qt/qml"_s);
    connect(m_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            m_qmlWarnings.append(warning.toString());
    });
    static CachingNetworkFactory networkFactory;
    m_engine->setNetworkAccessManagerFactory(&networkFactory);
    QVariantMap views;
    m_conversation->publish(views);
    m_shell->publish(views);
    m_onboarding->publish(views);
    m_voice->publish(views);
    m_meetings->publish(views);
    m_memory->publish(views);
    m_integrations->publish(views);
    m_engine->setInitialProperties(views);
    m_engine->load(QUrl(u"qrc:/qt/qml/Velmora/App/Main.qml"_s));
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (!m_window)
        return false;
    const QString perfLog = qEnvironmentVariable("VELMORA_PERF_LOG");
    if (!perfLog.isEmpty() && m_options.sinceStart)
        new PerfProbe(perfLog, *m_options.sinceStart, *m_window, m_shell->mainWindow,
                      m_conversation->appState, this);
    m_notch->setEngine(m_engine.get());
    // The notch panel comes with the main window, each time it shows.
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible && m_notch)
            m_notch->mainWindowShown();
    });
    if (!m_options.selfTest)
        m_window->show();
    return true;
}

QQuickWindow *VelmoraApp::mainWindow() const
{
    return m_window;
}

void VelmoraApp::showMainWindow()
{
    if (!m_window)
        return;
    if (m_tray)
        m_tray->hidePanel();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void VelmoraApp::newConversation()
{
    if (m_shell)
        m_shell->menuBar.newConversation();
}

void VelmoraApp::holdCommand(HotkeyMonitor::Hold hold, HotkeyMonitor::HoldCommand command)
{
    if (m_voice && m_voice->hotkeys())
        m_voice->hotkeys()->command(hold, command);
}

void VelmoraApp::showTray()
{
    if (!m_tray)
        m_tray = std::make_unique<TrayPresenter>(*m_engine, m_shell->menuBar);
    m_tray->show();
}

} // namespace velmora
