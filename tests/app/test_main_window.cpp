/*
 * Tests MainWindowController, which decides which screen the window shows, over a ShellFixture's
 * auth service, app state and settings. The gating order is: sign-in while signed out; the splash
 * while a stored session is still being validated; the permissions walkthrough; Flow State until
 * it is completed or dismissed; and then the main interface. The controller reads the permissions
 * and Flow State completion settings when it is created, or on reload(). After that, only its own
 * calls or a change in the signed-in state move it to another screen. The tests also cover the
 * sidebar model, the profile card and the initials() helper.
 */
#include "app/account_text.h"
#include "app/main_window_controller.h"
#include "shell_fixture.h"
#include "test_classes.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using Screen = MainWindowController::Screen;

// QTest can only hold a type in a data column and fetch it with QFETCH if the type is registered
// as a metatype.
Q_DECLARE_METATYPE(velmora::MainWindowController::Screen)

void MainWindowTest::gating_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("permissionsDone");
    QTest::addColumn<bool>("flowComplete");
    QTest::addColumn<bool>("flowDismissed");
    QTest::addColumn<Screen>("expected");

    // Signed out always means SignIn, whatever the other flags say. When signed in, permissions
    // come before Flow State. Either a completed or a dismissed Flow State skips it and goes to
    // Main.
    QTest::newRow("signed out, all done") << false << true << true << true << Screen::SignIn;
    QTest::newRow("signed out, nothing done") << false << false << false << false << Screen::SignIn;
    QTest::newRow("permissions first") << true << false << true << true << Screen::Permissions;
    QTest::newRow("first Flow State") << true << true << false << false << Screen::FlowState;
    QTest::newRow("Flow State completed") << true << true << true << false << Screen::Main;
    QTest::newRow("Flow State dismissed") << true << true << false << true << Screen::Main;
    QTest::newRow("completed and dismissed") << true << true << true << true << Screen::Main;
}

void MainWindowTest::gating()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, permissionsDone);
    QFETCH(bool, flowComplete);
    QFETCH(bool, flowDismissed);
    QFETCH(Screen, expected);

    // Only the signed-in rows start from the local account; the others start with no session.
    ShellFixture f(signedIn ? ShellFixture::Start::LocalAccount : ShellFixture::Start::SignedOut);
    f.client.settings.setPermissionsSetupDone(permissionsDone);
    f.client.settings.setFlowStateComplete(flowComplete);
    f.client.settings.setFlowStateDismissed(flowDismissed);
    MainWindowController window(*f.auth, *f.appState, f.client.settings);

    QCOMPARE(window.screen(), expected);
    // Every start, whatever the screen, selects the Chat tab.
    QCOMPARE(window.selectedTab(), MainTab::Chat);
    // flowStatePresented is checked only once both gates are passed; it is true exactly when Flow
    // State is the screen.
    if (signedIn && permissionsDone)
        QCOMPARE(window.flowStatePresented(), expected == Screen::FlowState);

    if (expected == Screen::Permissions) {
        // The setting is read once: another screen writing it does not move the window on,
        // the walkthrough telling this view does.
        QSignalSpy screenChanges(&window, &MainWindowController::screenChanged);
        // This writes the setting behind the controller's back, so the screen stays the same. The
        // controller's own setter moves it to Main with a single screenChanged, because the Flow
        // State flags in these rows are already set.
        f.client.settings.setPermissionsSetupDone(true);
        QCOMPARE(window.screen(), Screen::Permissions);
        window.setPermissionsSetupDone(true);
        QCOMPARE(window.screen(), Screen::Main);
        QCOMPARE(screenChanges.count(), 1);
    }
    if (expected == Screen::SignIn) {
        QSignalSpy screenChanges(&window, &MainWindowController::screenChanged);
        // Signing in from SignIn moves the screen once, straight to the next gate: Main when
        // permissions are done, Permissions for the row where nothing is done. Logging out goes
        // back to SignIn.
        QVERIFY(f.signInAs(accountJson(u"Ada"_s, u"ada@example.org"_s)));
        QCOMPARE(window.screen(), permissionsDone ? Screen::Main : Screen::Permissions);
        QCOMPARE(screenChanges.count(), 1);
        f.auth->logout();
        QCOMPARE(window.screen(), Screen::SignIn);
    }
}

// The services are built by hand rather than through ShellFixture. This way the session is stored
// before AuthService exists, and the account request can be slowed down.
void MainWindowTest::splashWhileValidating()
{
    ClientFixture client;
    client.settings.setPermissionsSetupDone(true);
    client.settings.setFlowStateComplete(true);
    client.signIn();
    AppState appState(client.settings, *client.api);
    AuthService auth(*client.api, client.settings);
    // The 150 ms delay keeps the launch validation pending while the controller is created, so the
    // splash and the missing profile can be observed.
    FakeService::Response slow = FakeService::Response::json(200, kAccountJson);
    slow.initialDelayMs = 150;
    client.fake.enqueue("GET", "/api/account", slow);

    MainWindowController window(auth, appState, client.settings);
    QVERIFY(auth.isLoggedIn());
    QCOMPARE(window.screen(), Screen::Splash);
    QVERIFY(!window.hasProfile());

    QSignalSpy screenChanges(&window, &MainWindowController::screenChanged);
    QSignalSpy profileChanges(&window, &MainWindowController::profileChanged);
    // Once validation returns the account, the screen changes once, from Splash to Main (Flow
    // State is complete), and the profile email comes from that account.
    QCoro::waitFor(auth.launchValidationFinished());
    QCOMPARE(window.screen(), Screen::Main);
    QCOMPARE(screenChanges.count(), 1);
    QVERIFY(profileChanges.count() >= 1);
    QCOMPARE(window.profileEmail(), u"ada@example.org"_s);
}

// dismissalWritten says whether closing Flow State stores the dismissed flag. buttonText depends
// only on the completion value read when the controller was created.
void MainWindowTest::flowStateClosing_data()
{
    QTest::addColumn<bool>("completeAtStart");
    QTest::addColumn<bool>("completedDuringRun");
    QTest::addColumn<bool>("dismissalWritten");
    QTest::addColumn<QString>("buttonText");

    // On a first run, Flow State opens by itself. Closing it unfinished writes the dismissal so it
    // does not open again, and the button keeps its setup text and its dot.
    QTest::newRow("first run, left unfinished") << false << false << true << u"Flow State Setup"_s;
    // If Flow State was already complete at start, it opens only on request, and closing it writes
    // no dismissal.
    QTest::newRow("complete at start, re-run") << true << false << false << u"Re-run Flow State"_s;
    // This view still holds the value read at its creation.
    QTest::newRow("completed during this run") << false << true << true << u"Flow State Setup"_s;
}

void MainWindowTest::flowStateClosing()
{
    QFETCH(bool, completeAtStart);
    QFETCH(bool, completedDuringRun);
    QFETCH(bool, dismissalWritten);
    QFETCH(QString, buttonText);

    ShellFixture f;
    f.client.settings.setPermissionsSetupDone(true);
    f.client.settings.setFlowStateComplete(completeAtStart);
    MainWindowController window(*f.auth, *f.appState, f.client.settings);
    QCOMPARE(window.flowStateButtonText(), buttonText);
    // The dot marks a Flow State that was not complete when the view was created; it does not
    // change during the test.
    QCOMPARE(window.flowStateButtonShowsDot(), !completeAtStart);

    // With completion already stored, the window starts on Main, and startFlowState both sets
    // showFlowState and moves the screen.
    if (completeAtStart) {
        QCOMPARE(window.screen(), Screen::Main);
        window.startFlowState();
        QVERIFY(window.showFlowState());
    }
    QCOMPARE(window.screen(), Screen::FlowState);
    QVERIFY(window.flowStatePresented());
    // The completion is written directly to settings, so the controller still treats Flow State as
    // incomplete and writes the dismissal on close.
    if (completedDuringRun)
        f.client.settings.setFlowStateComplete(true);

    // Each close emits flowStatePresentedChanged exactly once.
    QSignalSpy presented(&window, &MainWindowController::flowStatePresentedChanged);
    window.closeFlowState();
    QCOMPARE(window.screen(), Screen::Main);
    QVERIFY(!window.flowStatePresented());
    QCOMPARE(presented.count(), 1);
    // Checking for the key separates a dismissal that was never written from one written as false.
    QCOMPARE(f.client.settings.contains(QLatin1StringView(Settings::kFlowStateDismissed)),
             dismissalWritten);
    QCOMPARE(f.client.settings.flowStateDismissed(), dismissalWritten);
    QCOMPARE(window.flowStateButtonText(), buttonText);
    QCOMPARE(window.flowStateButtonShowsDot(), !completeAtStart);

    // From now on it is shown only when asked for.
    window.startFlowState();
    QCOMPARE(window.screen(), Screen::FlowState);
    window.closeFlowState();
    QCOMPARE(window.screen(), Screen::Main);
}

void MainWindowTest::startFlowStateOnlyFromMainInterface()
{
    ShellFixture f;
    // The dismissal is set so that, once permissions are done, the window goes to Main rather than
    // straight into Flow State.
    f.client.settings.setFlowStateDismissed(true);
    MainWindowController window(*f.auth, *f.appState, f.client.settings);
    QCOMPARE(window.screen(), Screen::Permissions);

    // Asked for while the walkthrough is shown: nothing is kept for later.
    window.startFlowState();
    QVERIFY(!window.showFlowState());
    window.setPermissionsSetupDone(true);
    QCOMPARE(window.screen(), Screen::Main);

    QSignalSpy screenChanges(&window, &MainWindowController::screenChanged);
    // Once on Main, one request moves to FlowState with exactly one screenChanged.
    window.startFlowState();
    QCOMPARE(window.screen(), Screen::FlowState);
    QCOMPARE(screenChanges.count(), 1);
}

void MainWindowTest::sidebar()
{
    ShellFixture f;
    MainWindowController window(*f.auth, *f.appState, f.client.settings);
    SidebarModel *model = window.sidebar();
    // The tester checks the model's consistency rules on every signal it emits during the test,
    // and reports failures through QTest.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Only tabs whose screens exist are offered, in order, under their sections.
    QStringList titles;
    QStringList sections;
    for (int row = 0; row < model->rowCount(); ++row) {
        titles << model->index(row).data(SidebarModel::TitleRole).toString();
        sections << model->index(row).data(SidebarModel::SectionRole).toString();
    }
    QCOMPARE(titles, (QStringList{u"Chat"_s, u"Voice"_s, u"Meetings"_s, u"Memory"_s,
                                  u"Settings"_s, u"Account"_s}));
    QCOMPARE(sections,
             (QStringList{u"AGENT"_s, u"AGENT"_s, u"AGENT"_s, u"AGENT"_s, u"APP"_s, u"APP"_s}));
    QCOMPARE(model->sections(), (QStringList{u"AGENT"_s, u"APP"_s}));
    QCOMPARE(model->index(0).data(SidebarModel::SymbolRole).toString(),
             u"bubble.left.and.bubble.right"_s);

    // A tab whose screen is not built yet (if any is left) cannot be selected.
    QSignalSpy tabChanges(&window, &MainWindowController::selectedTabChanged);
    // This asks for every tab that has no screen; none of them may change the selection or emit
    // selectedTabChanged.
    for (const MainTab::Info &info : MainTab::all())
        if (!info.hasScreen)
            window.selectTab(info.tab);
    QCOMPARE(window.selectedTab(), MainTab::Chat);
    QCOMPARE(tabChanges.count(), 0);

    // The profile card's gear selects Settings, and the sidebar shows it selected.
    QSignalSpy rowChanges(model, &QAbstractItemModel::dataChanged);
    // Selecting Settings emits dataChanged once for the sidebar's selection flags.
    window.openSettings();
    QCOMPARE(window.selectedTab(), MainTab::Settings);
    QCOMPARE(window.selectedTabTitle(), u"Settings"_s);
    QCOMPARE(tabChanges.count(), 1);
    QCOMPARE(rowChanges.count(), 1);
    QList<bool> selected;
    for (int row = 0; row < model->rowCount(); ++row)
        selected << model->index(row).data(SidebarModel::IsSelectedRole).toBool();
    // Settings is row 4: the four AGENT tabs come first.
    QCOMPARE(selected, (QList<bool>{false, false, false, false, true, false}));
    QCOMPARE(model->index(4).data(SidebarModel::TabRole).toInt(), int(MainTab::Settings));
}

void MainWindowTest::initials_data()
{
    QTest::addColumn<QVariant>("displayName"); // null: absent
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("expected");

    const QString ada = u"ada@example.org"_s;
    QTest::newRow("two words") << QVariant(u"Ada Lovelace"_s) << ada << u"AL"_s;
    QTest::newRow("extra spaces") << QVariant(u"  ada   lovelace "_s) << ada << u"AL"_s;
    QTest::newRow("three words") << QVariant(u"Augusta Ada King"_s) << ada << u"AA"_s;
    QTest::newRow("one word") << QVariant(u"grace"_s) << ada << u"GR"_s;
    QTest::newRow("one word in spaces") << QVariant(u"  grace "_s) << ada << u"GR"_s;
    QTest::newRow("one letter") << QVariant(u"q"_s) << ada << u"Q"_s;
    QTest::newRow("no display name") << QVariant() << ada << u"AD"_s;
    QTest::newRow("empty display name") << QVariant(u""_s) << ada << u"AD"_s;
    QTest::newRow("spaces only") << QVariant(u"   "_s) << ada << u"AD"_s;
    QTest::newRow("no name, empty email") << QVariant() << QString() << QString();
    // User-perceived characters: several code points each.
    QTest::newRow("combining accent") << QVariant(u"E\u0301mile Zola"_s) << ada << u"E\u0301Z"_s;
    QTest::newRow("combining accent, one word") << QVariant(u"e\u0301lo"_s) << ada << u"E\u0301L"_s;
    QTest::newRow("emoji with joiners") << QVariant(u"\U0001F469\u200D\U0001F4BB coder"_s) << ada
                                        << u"\U0001F469\u200D\U0001F4BBC"_s;
    QTest::newRow("flag") << QVariant(u"\U0001F1EB\U0001F1F7 Paris"_s) << ada
                          << u"\U0001F1EB\U0001F1F7P"_s;
    QTest::newRow("email starting with an emoji")
        << QVariant() << u"\U0001F44D\U0001F3FDok@example.org"_s << u"\U0001F44D\U0001F3FDO"_s;
    QTest::newRow("astral letters")
        << QVariant(u"\U00010400\U00010401"_s) << ada << u"\U00010400\U00010401"_s;
}

void MainWindowTest::initials()
{
    QFETCH(QVariant, displayName);
    QFETCH(QString, email);
    QFETCH(QString, expected);
    // An invalid QVariant becomes nullopt, so an absent name is tested separately from an empty
    // string.
    const std::optional<QString> name =
        displayName.isValid() ? std::optional<QString>(displayName.toString()) : std::nullopt;
    QCOMPARE(velmora::initials(name, email), expected);
}

void MainWindowTest::profileCard()
{
    ShellFixture f(ShellFixture::Start::SignedOut);
    f.client.settings.setPermissionsSetupDone(true);
    f.client.settings.setFlowStateDismissed(true);
    MainWindowController window(*f.auth, *f.appState, f.client.settings);
    QVERIFY(!window.hasProfile());

    // An account with no display name shows "User" as its name and takes its initials from the
    // email: "grace@…" gives "GR".
    QVERIFY(f.signInAs(accountJson(std::nullopt, u"grace@example.org"_s)));
    QVERIFY(window.hasProfile());
    QCOMPARE(window.profileName(), u"User"_s);
    QCOMPARE(window.profileEmail(), u"grace@example.org"_s);
    QCOMPARE(window.profileInitials(), u"GR"_s);

    QSignalSpy connection(&window, &MainWindowController::isConnectedChanged);
    // The text reads "Connecting" until the app state reports a connection, then "Online", with
    // one isConnectedChanged.
    QCOMPARE(window.connectionText(), u"Connecting"_s);
    f.appState->setIsConnected(true);
    QCOMPARE(window.connectionText(), u"Online"_s);
    QCOMPARE(connection.count(), 1);

    QSignalSpy profile(&window, &MainWindowController::profileChanged);
    // Logging out clears the profile, with one profileChanged.
    f.auth->logout();
    QVERIFY(!window.hasProfile());
    QCOMPARE(profile.count(), 1);
}

void MainWindowTest::reloadStartsOver()
{
    ShellFixture f;
    f.client.settings.setFlowStateDismissed(true);
    MainWindowController window(*f.auth, *f.appState, f.client.settings);
    QCOMPARE(window.screen(), Screen::Permissions);
    window.setPermissionsSetupDone(true);
    window.openSettings();
    window.startFlowState();
    QCOMPARE(window.screen(), Screen::FlowState);
    f.client.settings.setFlowStateComplete(true);

    // reload() reads the settings again and resets the view's state.
    window.reload();
    // The walkthrough's own setting was never written, so a new view shows it again.
    QCOMPARE(window.screen(), Screen::Permissions);
    // The reload also resets the tab chosen by openSettings to Chat and drops the pending Flow
    // State request.
    QCOMPARE(window.selectedTab(), MainTab::Chat);
    QVERIFY(!window.showFlowState());
    // The completion written directly to settings before the reload is now picked up, so the
    // button offers a re-run.
    QVERIFY(window.flowStateComplete());
    QCOMPARE(window.flowStateButtonText(), u"Re-run Flow State"_s);
}
