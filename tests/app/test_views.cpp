/*
 * Loads each QML screen in its own QQuickView with a real controller behind it, then drives it as
 * a user would: clicking named items, typing into fields and reading item properties back.
 * ShellFixture supplies the controllers' backends, and its fake service answers the requests the
 * screens cause. ViewHarness gathers QML load errors and engine warnings, and each test ends by
 * requiring that list to be empty, so a binding that breaks only after an interaction still fails.
 * unnamedControls reports controls with no accessible name, and it is checked after the states
 * that change which controls are visible.
 */
#include "app/account_controller.h"
#include "app/autostart_entry.h"
#include "app/menu_bar_controller.h"
#include "app/settings_controller.h"
#include "app/sign_in_controller.h"
#include "quick_items.h"
#include "shell_fixture.h"
#include "test_classes.h"

#include <QAccessible>
#include <QNetworkAccessManager>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

// One view in a window of its own, its controller injected, every QML warning collected.
class ViewHarness
{
public:
    // `fixedSize`: the view keeps the size it asks for (a panel) instead of filling a window.
    ViewHarness(const QString &file, QObject *controller, bool fixedSize = false)
    {
        // Lets the views' imports of the app's QML modules resolve from compiled-in resources.
        m_view.engine()->addImportPath(u"qrc:/qt/qml"_s);
        // Warnings then arrive only through the warnings signal below, which collects them into
        // m_warnings for the failure messages.
        m_view.engine()->setOutputWarningsToStandardError(false);
        QObject::connect(m_view.engine(), &QQmlEngine::warnings, m_view.engine(),
                         [this](const QList<QQmlError> &warnings) {
                             for (const QQmlError &w : warnings)
                                 m_warnings << w.toString();
                         });
        // Set before setSource, so the controller property already holds its value when the root
        // object is created and its bindings first run.
        m_view.setInitialProperties({{u"controller"_s, QVariant::fromValue(controller)}});
        // SizeViewToRootObject lets the window take the root item's own size, which menuBarPanel
        // checks as 270 wide.
        m_view.setResizeMode(fixedSize ? QQuickView::SizeViewToRootObject
                                       : QQuickView::SizeRootObjectToView);
        if (!fixedSize)
            m_view.resize(900, 700);
        m_view.setSource(QUrl::fromLocalFile(QStringLiteral(VELMORA_APP_QML_DIR "/") + file));
        // Load errors join the same list, so a view that fails to load prints its reason through
        // ready()'s failure message.
        for (const QQmlError &e : m_view.errors())
            m_warnings << e.toString();
        m_view.show();
        // Kept for ready(): clicks and key presses only reach a window that has been exposed.
        m_exposed = QTest::qWaitForWindowExposed(&m_view);
    }

    // With VELMORA_VIEW_SHOTS set to a folder, saves what the window shows there as
    // `name`.png, for a person to look at.
    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("VELMORA_VIEW_SHOTS");
        if (folder.isEmpty())
            return;
        // The wait happens only when shots are enabled, so ordinary runs keep their timing.
        QTest::qWait(250); // past the section fade
        m_view.grabWindow().save(folder + u'/' + name + u".png"_s);
    }

    // All three must hold: exposed window, a finished load and a root item to search.
    bool ready() const { return m_exposed && m_view.status() == QQuickView::Ready && root(); }
    QQuickItem *root() const { return m_view.rootObject(); }
    const QStringList &warnings() const { return m_warnings; }

    QQuickItem *find(const QString &name) const { return findItem(root(), name); }

    // Clicks the middle of a visible, enabled item; false when there is no such item.
    bool click(const QString &name) { return clickItem(m_view, find(name)); }

    // Types into a text field as a user would (ASCII text).
    bool type(const QString &name, const QString &text)
    {
        QQuickItem *item = find(name);
        if (!item || !item->isVisible())
            return false;
        // Focus goes to this field first, so the key clicks land in it rather than in the last
        // focused item.
        item->forceActiveFocus();
        // Each character becomes one key click through toLatin1, so characters outside Latin-1
        // cannot be typed this way.
        for (const QChar c : text)
            QTest::keyClick(&m_view, c.toLatin1());
        return true;
    }

    QStringList unnamedControls() const { return velmora::testing::unnamedControls(root()); }

private:
    QQuickView m_view;
    QStringList m_warnings;
    bool m_exposed = false;
};

} // namespace

void ViewsTest::signInScreen()
{
    // As with a screen reader running from the start.
    QAccessible::setActive(true);
    // Starting signed out makes AuthView open in sign-in mode.
    ShellFixture f(ShellFixture::Start::SignedOut);
    SignInController controller(*f.auth);
    ViewHarness view(u"AuthView.qml"_s, &controller);
    QVERIFY2(view.ready(), qPrintable(view.warnings().join(u'\n')));
    QVERIFY2(view.unnamedControls().isEmpty(), qPrintable(view.unnamedControls().join(u", "_s)));

    QQuickItem *button = view.find(u"mainButton"_s);
    QVERIFY(button);
    // With both fields empty the main button is disabled and drawn at 0.6 opacity; typing into
    // both makes it enabled at 1.0.
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->opacity(), 0.6);
    // The name field belongs to sign-up mode and appears only after switchMode.
    QVERIFY(!view.find(u"fieldYourName"_s)->isVisible());

    QVERIFY(view.type(u"fieldEmail"_s, u"ada@example.org"_s));
    QVERIFY(view.type(u"fieldPassword"_s, u"wrong"_s));
    // What assistive technology reads for the fields: their labels, the password's too.
    for (const auto &[field, label] : {std::pair{u"fieldEmail"_s, u"Email"_s},
                                       std::pair{u"fieldPassword"_s, u"Password"_s}}) {
        // The accessible name and description both carry the visible label, including for the
        // password field.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view.find(field));
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), label);
        QCOMPARE(accessible->text(QAccessible::Description), label);
    }
    // The typed text reaches the controller through bindings alone, with no submit.
    QCOMPARE(controller.email(), u"ada@example.org"_s);
    QCOMPARE(controller.password(), u"wrong"_s);
    QVERIFY(button->isEnabled());
    QCOMPARE(button->opacity(), 1.0);

    // The error text comes from the response body's error field, shown as is.
    f.client.fake.enqueue("POST", "/auth/login",
                          FakeService::Response::json(401, R"({"error":"Wrong password"})"));
    QVERIFY(view.click(u"mainButton"_s));
    // QTRY because the login request completes asynchronously.
    QTRY_COMPARE(view.find(u"errorMessage"_s)->property("text").toString(), u"Wrong password"_s);
    QVERIFY(view.find(u"errorMessage"_s)->isVisible());

    view.shoot(u"sign-in-error"_s);
    QVERIFY(view.click(u"switchMode"_s));
    view.shoot(u"sign-up"_s);
    QCOMPARE(view.find(u"subtitle"_s)->property("text").toString(), u"Create your account"_s);
    QVERIFY(view.find(u"fieldYourName"_s)->isVisible());
    // Switching mode clears the previous error.
    QVERIFY(!view.find(u"errorMessage"_s)->isVisible());
    QVERIFY2(view.unnamedControls().isEmpty(), qPrintable(view.unnamedControls().join(u", "_s)));
    QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join(u'\n')));
}

void ViewsTest::settingsScreen()
{
    QTemporaryDir dir;
    // Saved so the scope guard can put it back on any exit, a failed check included, since QVERIFY
    // returns early.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const auto restore = qScopeGuard([&savedConfig] { qputenv("XDG_CONFIG_HOME", savedConfig); });

    ShellFixture f;
    f.appState->tones()->setAvailableTones(builtInTones());
    AutostartEntry autostart(u"/usr/bin/velmora"_s);
    QNetworkAccessManager network;
    UpdateChecker updater(network, f.client.settings, u"0.1.0"_s);
    PermissionService permissions;
    SettingsController controller(*f.appState, *f.client.api, f.client.settings, autostart,
                                  permissions, &updater);
    // Picked before the view is built, so the check after loading shows the view itself resets the
    // selection.
    controller.selectSection(SettingsController::Section::Connection);
    // As on a Wayland desktop without a global shortcuts portal.
    controller.setGlobalKeys(u"toggle command"_s);

    ViewHarness view(u"SettingsTabView.qml"_s, &controller);
    QVERIFY2(view.ready(), qPrintable(view.warnings().join(u'\n')));
    // Built afresh: General first.
    QCOMPARE(controller.selectedSection(), SettingsController::Section::General);

    // Each section loads, binds and names its controls.
    for (const QString &section : controller.sections()) {
        // Section buttons are named "section" plus the title, and clicking one must select the
        // matching entry.
        QVERIFY(view.click(u"section"_s + section));
        view.shoot(u"settings-"_s + section.toLower());
        // The index cast relies on sections() listing titles in the Section enum's order.
        QCOMPARE(controller.sections().at(int(controller.selectedSection())), section);
        QVERIFY2(view.unnamedControls().isEmpty(),
                 qPrintable(section + u": "_s + view.unnamedControls().join(u", "_s)));
    }

    QVERIFY(view.click(u"sectionGeneral"_s));
    // Switch names include their visible label, spaces and all.
    QVERIFY(view.click(u"switchLaunch at login"_s));
    QTRY_VERIFY(controller.launchAtLogin());
    // The switch writes the autostart entry while XDG_CONFIG_HOME points at the temporary folder.
    QVERIFY(QFile::exists(AutostartEntry::path()));
    QVERIFY(view.click(u"toneProfessional"_s));
    QCOMPARE(f.appState->tones()->selectedToneId(), u"professional"_s);

    QVERIFY(view.click(u"sectionConnection"_s));
    // The address shows the fake service's host and port, the authority of its base URL.
    QCOMPARE(view.find(u"connectionAddress"_s)->property("text").toString(),
             f.client.fake.baseUrl().authority());
    // The local mode row names the service it would use, not a fixed port.
    QCOMPARE(view.find(u"switchUse local mode"_s)->parent()->property("subtitle").toString(),
             u"Connect to "_s + f.client.fake.baseUrl().authority() + u" instead of cloud"_s);
    // The fixture starts in local mode; turning it off moves the API to the cloud host and the
    // label follows.
    QVERIFY(view.click(u"switchUse local mode"_s));
    QVERIFY(!f.client.settings.useLocalMode());
    // .invalid is a reserved top-level domain, so the cloud address never resolves during the
    // test.
    QCOMPARE(f.client.api->baseURL().host(), u"cloud.velmora.invalid"_s);
    QCOMPARE(view.find(u"connectionAddress"_s)->property("text").toString(),
             u"cloud.velmora.invalid"_s);

    QVERIFY(view.click(u"sectionShortcuts"_s));
    QCOMPARE(view.find(u"globalKeys"_s)->property("text").toString(),
             u"Global keys: toggle command"_s);
    QCOMPARE(view.find(u"inputDevicesCommand"_s)->property("text").toString(),
             u"sudo usermod -aG input $USER"_s);
    QVERIFY(view.click(u"switchRead keys from the keyboard devices"_s));
    // QTRY because the setting may be applied after the click returns.
    QTRY_VERIFY(controller.inputDevicesKeys());
    // Allowed, yet the keys still come from the command: the screen says what is missing.
    QTRY_VERIFY(view.find(u"inputDevicesProblem"_s)->property("visible").toBool());

    QVERIFY(view.click(u"sectionPersonalization"_s));
    // The spy must exist before the click to see the emission, which must happen exactly once.
    QSignalSpy flowState(&controller, &SettingsController::startFlowStateRequested);
    QVERIFY(view.click(u"startFlowState"_s));
    QCOMPARE(flowState.count(), 1);
    // Covers the warnings of every section visited above.
    QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join(u'\n')));
}

void ViewsTest::accountScreen()
{
    ShellFixture f(ShellFixture::Start::SignedOut);
    QVERIFY(f.signInAs(accountJson(u"Ada Lovelace"_s, u"ada@example.org"_s, u"pro"_s)));
    AccountController controller(*f.auth);
    ViewHarness view(u"AccountTabView.qml"_s, &controller);
    QVERIFY2(view.ready(), qPrintable(view.warnings().join(u'\n')));
    QVERIFY2(view.unnamedControls().isEmpty(), qPrintable(view.unnamedControls().join(u", "_s)));
    view.shoot(u"account"_s);
    // Initials come from the first letters of the name's two words: Ada Lovelace gives AL.
    QCOMPARE(view.find(u"accountInitials"_s)->property("text").toString(), u"AL"_s);
    // The account's plan "pro" is shown capitalised.
    QCOMPARE(view.find(u"planName"_s)->property("text").toString(), u"Pro"_s);

    QVERIFY(view.click(u"signOut"_s));
    // Checked without QTRY: signing out takes effect before click returns.
    QVERIFY(!f.auth->isLoggedIn());
    // With no account the name falls back to "User".
    QCOMPARE(view.find(u"accountName"_s)->property("text").toString(), u"User"_s);
    QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join(u'\n')));
}

void ViewsTest::menuBarPanel()
{
    ShellFixture f(ShellFixture::Start::SignedOut);
    f.appState->tones()->setAvailableTones(builtInTones());
    MenuBarController controller(*f.appState, *f.auth, f.client.settings);
    // fixedSize: the panel keeps its own width instead of filling a 900 by 700 window.
    ViewHarness view(u"MenuBarView.qml"_s, &controller, true);
    QVERIFY2(view.ready(), qPrintable(view.warnings().join(u'\n')));
    QCOMPARE(view.root()->width(), 270.0);

    QSignalSpy show(&controller, &MenuBarController::showMainWindow);
    // New conversation is hidden while signed out.
    QVERIFY(!view.find(u"newConversation"_s)->isVisible());
    // Sign in opens the main window by emitting showMainWindow.
    QVERIFY(view.click(u"signIn"_s));
    QCOMPARE(show.count(), 1);

    // Signing in hides the sign-in entry and shows the plan badge in capitals.
    QVERIFY(f.signInAs(accountJson(u"Ada"_s, u"ada@example.org"_s, u"pro"_s)));
    QVERIFY(!view.find(u"signIn"_s)->isVisible());
    QVERIFY2(view.unnamedControls().isEmpty(), qPrintable(view.unnamedControls().join(u", "_s)));
    QQuickItem *badge = view.find(u"planBadge"_s);
    QVERIFY(badge->isVisible());
    QCOMPARE(badge->property("text").toString(), u"PRO"_s);

    view.shoot(u"menu-bar"_s);
    QVERIFY(view.click(u"menuToneFlow"_s));
    QCOMPARE(f.appState->tones()->selectedToneId(), u"flow"_s);
    // Choosing a tone in the panel updates the app state and is saved into the settings' tone
    // JSON.
    QVERIFY(f.client.settings.selectedToneJson().contains("\"flow\""));
    QVERIFY(view.click(u"newConversation"_s));
    // New conversation also emits showMainWindow, so the count reaches 2.
    QCOMPARE(show.count(), 2);
    QSignalSpy quit(&controller, &MenuBarController::quitRequested);
    QVERIFY(view.click(u"quit"_s));
    QCOMPARE(quit.count(), 1);
    QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join(u'\n')));
}
