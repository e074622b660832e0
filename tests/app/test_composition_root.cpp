// The composition root built on fake platform adapters (no X11, PulseAudio or keyring): a new
// user signs up on the sign-in screen against the local agent service standing in for the cloud,
// lands in the chat and gets a reply, sees its memories and connects an account on the
// Integrations tab.
#include "app/velmora_app.h"
#include "backend/settings.h"
#include "fakes/fake_desktop_launcher.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/memory_token_store.h"
#include "fakes/recording_process_launcher.h"
#include "local_service.h"
#include "quick_items.h"
#include "test_runner.h"

#include <QApplication>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_NotchPlugin)

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

} // namespace

class CompositionRootTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signUpThenChat();

private:
    std::unique_ptr<LocalService> m_service;
};

void CompositionRootTest::initTestCase()
{
    m_service = std::make_unique<LocalService>(QStringLiteral(VELMORA_DEVSERVER_PATH));
    const QString failure = m_service->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void CompositionRootTest::signUpThenChat()
{
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(u"Velmora.conf"_s);
    {
        Settings settings(settingsPath);
        settings.setUseLocalMode(false);
        settings.setPermissionsSetupDone(true);
        settings.setFlowStateDismissed(true);
        settings.setValue(u"velmora_favicon_service_url"_s, QString()); // nothing from the web
    }

    PlatformAdapters platform;
    platform.processes = std::make_unique<RecordingProcessLauncher>();
    auto tokens = std::make_unique<MemoryTokenStore>();
    MemoryTokenStore &tokenStore = *tokens;
    platform.tokens = std::move(tokens);
    // The desktop's browser loads the pages it is given, as the user's would.
    QNetworkAccessManager browser;
    auto desktop = std::make_unique<FakeDesktopLauncher>();
    desktop->follow = &browser;
    FakeDesktopLauncher &opened = *desktop;
    platform.desktop = std::move(desktop);
    platform.clipboard = std::make_unique<FakeClipboard>();
    platform.screen = std::make_unique<FakeScreenCapture>();
    platform.keys = std::make_unique<FakeKeyInjector>();
    platform.microphone = std::make_unique<FakeMicrophoneProbe>();
    platform.screenProbe = std::make_unique<FakeScreenCaptureProbe>();
    platform.keyboardAccess = std::make_unique<FakeKeyboardAccessProbe>();
    platform.settingsPages = std::make_unique<FakeSettingsPageOpener>();
    platform.colorScheme = std::make_unique<ColorSchemeSource>();

    // The local agent service plays the cloud: the app is not in local mode.
    VelmoraApp app(
        VelmoraApp::Options{false, false, settingsPath, nullptr, QUrl(m_service->baseUrl())},
        std::move(platform));
    auto start = app.start();
    QVERIFY(QCoro::waitFor(std::move(start)));
    QQuickWindow *window = app.mainWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const auto find = [window](const QString &name) {
        return findItem(window->contentItem(), name);
    };
    const auto type = [&](const QString &field, const QString &text) {
        QQuickItem *item = find(field);
        QVERIFY2(item && item->isVisible(), qPrintable(field));
        item->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier); // replaces what the field holds
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    };

    // Signed out: the sign-in screen. Sign up a new account there.
    QTRY_VERIFY(find(u"fieldEmail"_s) && find(u"fieldEmail"_s)->isVisible());
    QVERIFY(clickItem(*window, find(u"switchMode"_s)));
    const QString email =
        u"ada-"_s + QUuid::createUuid().toString(QUuid::Id128) + u"@example.org"_s;
    type(u"fieldYourName"_s, u"Ada"_s);
    type(u"fieldAgentName"_s, u"Juno"_s);
    type(u"fieldEmail"_s, email);
    type(u"fieldPassword"_s, u"correct horse 42"_s);
    QVERIFY(clickItem(*window, find(u"mainButton"_s)));

    // Signed in: the main interface on the Chat tab; the tokens went to the injected store.
    // (Sign-up may take a while on a loaded machine in the sanitizer build.)
    QTRY_VERIFY_WITH_TIMEOUT(find(u"inputField"_s) && find(u"inputField"_s)->isVisible(), 30000);
    QVERIFY(find(u"mainInterface"_s));
    QVERIFY(tokenStore.stored.accessToken.has_value());

    // A greeting gets the agent's reply, under the names given at sign-up.
    type(u"inputField"_s, u"hello"_s);
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(
        textsUnder(find(u"messageList"_s)).join(u'\n').contains(u"Hi, Ada! I'm Juno."_s),
        qPrintable(textsUnder(find(u"messageList"_s)).join(u'|')), 15000);

    // The sidebar's item of a tab.
    const auto sidebarTab = [&](const QString &title) -> QQuickItem * {
        for (QQuickItem *button : visibleButtons(find(u"sidebar"_s)))
            if (accessibleName(button) == title)
                return button;
        return nullptr;
    };

    // The Memory tab lists the new account's memories, the person it is first.
    QVERIFY(clickItem(*window, sidebarTab(u"Memory"_s)));
    QTRY_VERIFY_WITH_TIMEOUT(find(u"memoryList"_s) && find(u"memoryList"_s)->isVisible(), 10000);
    QTRY_VERIFY2(textsUnder(find(u"memoryList"_s)).contains(u"Ada"_s),
                 qPrintable(textsUnder(find(u"memoryList"_s)).join(u'|')));

    // The Integrations tab: connecting Gmail opens its authorisation page through the desktop;
    // once the page is loaded, the next check turns the card connected.
    QVERIFY(clickItem(*window, sidebarTab(u"Integrations"_s)));
    QTRY_VERIFY(find(u"card gmail"_s) && find(u"card gmail"_s)->isVisible());
    QQuickItem *connectGmail = findItem(find(u"card gmail"_s), u"connect"_s);
    QVERIFY(waitUntilSteady(*window, connectGmail)); // the grid has its places
    QVERIFY(clickItem(*window, connectGmail));
    // What the screen shows (an alert, a warning, a waiting card) says why no page opened.
    QTRY_VERIFY2_WITH_TIMEOUT(opened.openedUrls.size() == 1,
                              qPrintable(textsUnder(find(u"integrationsScreen"_s)).join(u'|')),
                              15000);
    QTRY_VERIFY_WITH_TIMEOUT(findItem(find(u"card gmail"_s), u"disconnect"_s)->isVisible(), 15000);
    QVERIFY(opened.openedUrls.constFirst().toString().startsWith(m_service->baseUrl() +
                                                                  u"/authorize/gmail?state="_s));
    QVERIFY2(app.qmlWarnings().isEmpty(), qPrintable(app.qmlWarnings().join(u'\n')));
}

int main(int argc, char **argv)
{
    // Whatever the app writes beside its settings stays in a folder of this run.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + u"/.cache"_s).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + u"/.local/share"_s).toUtf8());
    TestRunner::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Velmora"_s);
    QCoreApplication::setApplicationName(u"Velmora"_s);
    TestRunner tests(argc, argv);
    tests.run<CompositionRootTest>();
    return tests.status();
}

#include "test_composition_root.moc"
