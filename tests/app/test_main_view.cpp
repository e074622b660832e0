// The main window as the app builds it, over its real controllers and the local agent service:
// the start-up screens in order, the sidebar, the profile card, the Flow State button,
// signing out, and the service the app runs itself in local mode.
#include "app/linux_platform_adapters.h"
#include "app/velmora_app.h"
#include "backend/settings.h"
#include "local_service.h"
#include "quick_items.h"
#include "test_runner.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <pwd.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_NotchPlugin)

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

// The app in local mode, with its settings in a file of its own, started and showing its
// window past the splash.
class RunningApp
{
public:
    RunningApp(const QString &serverUrl, bool permissionsDone, bool flowStateDismissed)
    {
        const QString path = m_dir.filePath(u"Velmora.conf"_s);
        {
            Settings settings(path);
            if (!serverUrl.isEmpty()) // none: the app runs its own service
                settings.setServerUrl(serverUrl);
            settings.setPermissionsSetupDone(permissionsDone);
            settings.setFlowStateDismissed(flowStateDismissed);
            // The speech model is never fetched from the network in a test.
            settings.setValue(u"velmora_speech_model_url"_s, u"http://127.0.0.1:9"_s);
        }
        m_app = std::make_unique<VelmoraApp>(VelmoraApp::Options{true, false, path, nullptr},
                                             linuxPlatformAdapters());
        auto start = m_app->start();
        m_started = QCoro::waitFor(std::move(start)) && m_app->mainWindow() &&
                    QTest::qWaitForWindowExposed(m_app->mainWindow());
        // A stored session is checked with the service behind the splash first.
        m_started = m_started && QTest::qWaitFor([this] { return !find(u"splash"_s); }, 10000);
    }

    bool started() const { return m_started; }
    QQuickWindow &window() const { return *m_app->mainWindow(); }
    QQuickItem *find(const QString &name) const { return findItem(window().contentItem(), name); }
    bool shows(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    bool click(const QString &name) { return clickItem(window(), find(name)); }
    // The button with this accessible name under the named item, once it is there (a list
    // makes its rows as it lays itself out).
    bool clickButton(const QString &under, const QString &accessible)
    {
        QQuickItem *found = nullptr;
        QTest::qWaitFor(
            [&] {
                for (QQuickItem *button : visibleButtons(find(under)))
                    if (accessibleName(button) == accessible)
                        found = button;
                return found != nullptr;
            },
            2000);
        return clickItem(window(), found);
    }
    QString warnings() const { return m_app->qmlWarnings().join(u'\n'); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<VelmoraApp> m_app;
    bool m_started = false;
};

QStringList namesOf(const QList<QQuickItem *> &items)
{
    QStringList names;
    for (QQuickItem *item : items)
        names << accessibleName(item);
    return names;
}

// The child processes of this test with that name (as /proc shows it, cut to 15 characters).
QSet<qint64> childrenNamed(const QByteArray &name)
{
    QSet<qint64> found;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name.left(15) && rest.size() > 1 &&
            rest.at(1).toLongLong() == QCoreApplication::applicationPid())
            found.insert(entry.toLongLong());
    }
    return found;
}

} // namespace

class MainViewTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startScreens_data();
    void startScreens();
    void sidebarAndProfile();
    void flowStateButton();
    void signingOutShowsSignIn();
    void ownServiceInLocalMode();

private:
    std::unique_ptr<LocalService> m_service;
};

void MainViewTest::initTestCase()
{
    m_service = std::make_unique<LocalService>(QStringLiteral(VELMORA_DEVSERVER_PATH));
    const QString failure = m_service->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void MainViewTest::startScreens_data()
{
    QTest::addColumn<bool>("permissionsDone");
    QTest::addColumn<bool>("flowStateDismissed");
    QTest::addColumn<QString>("shown");  // an item of the screen that must show
    QTest::addColumn<QString>("absent"); // an item of another screen that must not

    QTest::newRow("permissions first")
        << false << false << u"microphoneRow"_s << u"mainInterface"_s;
    QTest::newRow("then Flow State") << true << false << u"backButton"_s << u"mainInterface"_s;
    QTest::newRow("then the main interface")
        << true << true << u"mainInterface"_s << u"microphoneRow"_s;
}

void MainViewTest::startScreens()
{
    QFETCH(bool, permissionsDone);
    QFETCH(bool, flowStateDismissed);
    QFETCH(QString, shown);
    QFETCH(QString, absent);

    RunningApp app(m_service->baseUrl(), permissionsDone, flowStateDismissed);
    QVERIFY2(app.started(), qPrintable(app.warnings()));
    QVERIFY2(app.shows(shown), qPrintable(textsUnder(app.window().contentItem()).join(u'|')));
    QVERIFY(!app.find(absent));
    QCOMPARE(app.window().title(), u"Velmora"_s);
    QCOMPARE(app.window().minimumSize(), QSize(700, 550));
    QVERIFY2(unnamedControls(app.window().contentItem()).isEmpty(),
             qPrintable(unnamedControls(app.window().contentItem()).join(u", "_s)));
    QVERIFY2(app.warnings().isEmpty(), qPrintable(app.warnings()));
}

void MainViewTest::sidebarAndProfile()
{
    RunningApp app(m_service->baseUrl(), true, true);
    QVERIFY2(app.started(), qPrintable(app.warnings()));

    // The tabs whose screens exist, in their sections; Chat first and selected.
    QTRY_COMPARE(namesOf(visibleButtons(app.find(u"sidebar"_s))),
                 (QStringList{u"Chat"_s, u"Voice"_s, u"Meetings"_s, u"Memory"_s, u"Settings"_s,
                              u"Account"_s}));
    QVERIFY(app.shows(u"inputField"_s));
    // The connection check reaches the local service.
    QTRY_COMPARE(app.find(u"connectionText"_s)->property("text").toString(), u"Online"_s);
    // The profile card shows the signed-in local account, by the name of the person it is.
    const QStringList shown = textsUnder(app.find(u"mainInterface"_s));
    QVERIFY(shown.contains(u"local@velmora.invalid"_s));
    const passwd *me = getpwuid(getuid());
    QVERIFY(me);
    const QString name = QString::fromLocal8Bit(me->pw_gecos).section(u',', 0, 0).trimmed();
    QVERIFY2(shown.contains(name.isEmpty() ? QString::fromLocal8Bit(me->pw_name) : name),
             qPrintable(shown.join(u'|')));
    QVERIFY(!shown.contains(u"User"_s));

    // The voice screen names the key actually bound, and says why the model is missing.
    QVERIFY(app.clickButton(u"sidebar"_s, u"Voice"_s));
    QTRY_VERIFY(app.shows(u"emptyCaption"_s));
    QQuickItem *caption = app.find(u"emptyCaption"_s);
    QCOMPARE(caption->property("text").toString(),
             u"Hold Right Ctrl to start voice transcription"_s);
    // Centred on the screen (whose margins are the same on both sides), its text in the
    // middle of its box.
    QQuickItem *screen = app.find(u"voiceScreen"_s);
    const auto middle = [](QQuickItem *item) {
        return item->mapToScene(QPointF(item->width() / 2, 0)).x();
    };
    QVERIFY2(qAbs(middle(caption) - middle(screen)) <= 1,
             qPrintable(u"%1 vs %2"_s.arg(middle(caption)).arg(middle(screen))));
    QCOMPARE(caption->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
    QTRY_VERIFY(app.find(u"voiceError"_s)
                    ->property("text")
                    .toString()
                    .startsWith(u"Failed to load Whisper model: "_s));

    // The memory screen lists what the local service remembers.
    QVERIFY(app.clickButton(u"sidebar"_s, u"Memory"_s));
    QTRY_VERIFY(app.shows(u"memoryList"_s));

    QVERIFY(app.clickButton(u"sidebar"_s, u"Settings"_s));
    QTRY_VERIFY(app.shows(u"sectionGeneral"_s));
    QVERIFY(!app.find(u"inputField"_s));
    QVERIFY(!app.find(u"memoryScreen"_s));

    QVERIFY(app.clickButton(u"sidebar"_s, u"Account"_s));
    QTRY_VERIFY(app.shows(u"signOut"_s));
    QVERIFY(!app.find(u"sectionGeneral"_s));

    // The profile card's gear opens Settings too.
    QVERIFY(app.click(u"profileSettings"_s));
    QTRY_VERIFY(app.shows(u"sectionGeneral"_s));
    QVERIFY(app.clickButton(u"sidebar"_s, u"Chat"_s));
    QTRY_VERIFY(app.shows(u"inputField"_s));
    QVERIFY2(app.warnings().isEmpty(), qPrintable(app.warnings()));
}

void MainViewTest::flowStateButton()
{
    RunningApp app(m_service->baseUrl(), true, true);
    QVERIFY2(app.started(), qPrintable(app.warnings()));
    QQuickItem *button = app.find(u"flowStateButton"_s);
    QVERIFY(button);
    QCOMPARE(accessibleName(button), u"Flow State Setup"_s);

    QVERIFY(app.click(u"flowStateButton"_s));
    QTRY_VERIFY(app.shows(u"backButton"_s));
    QVERIFY(!app.find(u"mainInterface"_s));

    // Leaving Flow State returns to the main interface on the Chat tab.
    QVERIFY(app.click(u"backButton"_s));
    QTRY_VERIFY(app.shows(u"mainInterface"_s));
    QVERIFY(app.shows(u"inputField"_s));
    QVERIFY2(app.warnings().isEmpty(), qPrintable(app.warnings()));
}

void MainViewTest::signingOutShowsSignIn()
{
    RunningApp app(m_service->baseUrl(), true, true);
    QVERIFY2(app.started(), qPrintable(app.warnings()));
    QVERIFY(app.clickButton(u"sidebar"_s, u"Account"_s));
    QTRY_VERIFY(app.shows(u"signOut"_s));
    QVERIFY(app.click(u"signOut"_s));
    QTRY_VERIFY(app.shows(u"fieldEmail"_s));
    QVERIFY(!app.find(u"mainInterface"_s));
    QVERIFY2(app.warnings().isEmpty(), qPrintable(app.warnings()));
}

// Local mode with no address of the user's: the app runs its own service on a port the system
// picks, with its data in the user's data folder, talks to it, and ends it when it goes.
void MainViewTest::ownServiceInLocalMode()
{
    qputenv("VELMORA_DEVSERVER", VELMORA_DEVSERVER_PATH);
    qint64 child = 0;
    const QSet<qint64> before = childrenNamed("velmora-devserver"); // the test's own service
    {
        RunningApp app(QString(), true, true);
        QVERIFY2(app.started(), qPrintable(app.warnings()));
        QTRY_COMPARE(app.find(u"connectionText"_s)->property("text").toString(), u"Online"_s);
        QVERIFY(textsUnder(app.find(u"mainInterface"_s)).contains(u"local@velmora.invalid"_s));
        const QSet<qint64> started = childrenNamed("velmora-devserver") - before;
        QCOMPARE(started.size(), 1);
        child = *started.begin();
        QVERIFY(QFile::exists(qEnvironmentVariable("XDG_DATA_HOME") +
                              u"/velmora/devserver.sqlite3"_s));
        QVERIFY2(app.warnings().isEmpty(), qPrintable(app.warnings()));
    }
    qunsetenv("VELMORA_DEVSERVER");
    QTRY_VERIFY(!QFile::exists(u"/proc/%1"_s.arg(child)));
}

int main(int argc, char **argv)
{
    // The app's settings, tokens and autostart entry stay in a folder of this run.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + u"/.cache"_s).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + u"/.local/share"_s).toUtf8());
    qputenv("VELMORA_TOKEN_STORE", "file");
    TestRunner::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Velmora"_s);
    QCoreApplication::setApplicationName(u"Velmora"_s);
    TestRunner tests(argc, argv);
    tests.run<MainViewTest>();
    return tests.status();
}

#include "test_main_view.moc"
