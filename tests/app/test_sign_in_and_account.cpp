/*
 * Tests the sign-in form controller and the account card controller over a shell fixture that
 * starts signed out. Each test queues the reply the fake service gives for a login or sign-up
 * path, drives the form through its setters and submit, then checks the form's properties, its
 * signals and the requests the fake recorded. The account tests sign in with a crafted account
 * reply and read the names, initials and plan text the card derives from it, and signing out must
 * clear every copy of the token.
 */
#include "app/account_controller.h"
#include "app/sign_in_controller.h"
#include "shell_fixture.h"
#include "test_classes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

// The button is enabled only when both e-mail and password are non-empty; a disabled button is
// dimmed to 0.6 opacity.
void SignInAndAccountTest::buttonState_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qreal>("opacity");

    QTest::newRow("both empty") << QString() << QString() << false << 0.6;
    QTest::newRow("no password") << u"ada@example.org"_s << QString() << false << 0.6;
    QTest::newRow("no e-mail") << QString() << u"secret"_s << false << 0.6;
    QTest::newRow("both filled") << u"ada@example.org"_s << u"secret"_s << true << 1.0;
    // Filled means not empty: a space is a character the service gets to judge.
    QTest::newRow("spaces count") << u" "_s << u" "_s << true << 1.0;
}

void SignInAndAccountTest::buttonState()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    QFETCH(qreal, opacity);

    ShellFixture f(ShellFixture::Start::SignedOut);
    SignInController signIn(*f.auth);
    QSignalSpy canSubmit(&signIn, &SignInController::canSubmitChanged);
    signIn.setEmail(email);
    signIn.setPassword(password);
    QCOMPARE(signIn.canSubmit(), enabled);
    QCOMPARE(signIn.buttonOpacity(), opacity);
    // canSubmitChanged fires once, when the second field fills and the state flips; rows that stay
    // disabled emit nothing.
    QCOMPARE(canSubmit.count(), enabled ? 1 : 0);

    // Sign-up mode follows the same two fields; the name fields do not matter.
    signIn.switchMode();
    signIn.setDisplayName(QString());
    signIn.setAgentName(QString());
    QCOMPARE(signIn.canSubmit(), enabled);
    QCOMPARE(signIn.buttonOpacity(), opacity);

    // A disabled button sends nothing.
    QCoro::waitFor(signIn.submitAndWait());
    // An enabled button sends exactly one request even with no reply queued; a disabled one sends
    // none.
    QCOMPARE(f.client.fake.requests().size(), enabled ? 1 : 0);
}

void SignInAndAccountTest::buttonWhileLoading()
{
    ShellFixture f(ShellFixture::Start::SignedOut);
    SignInController signIn(*f.auth);
    signIn.setEmail(u"ada@example.org"_s);
    signIn.setPassword(u"wrong"_s);
    FakeService::Response slow =
        FakeService::Response::json(401, R"({"error":"Invalid email or password"})");
    // The reply is delayed so the loading state can be seen before it arrives.
    slow.initialDelayMs = 100;
    f.client.fake.enqueue("POST", "/auth/login", slow);

    QSignalSpy canSubmit(&signIn, &SignInController::canSubmitChanged);
    signIn.submit();
    QVERIFY(signIn.isLoading());
    QVERIFY(!signIn.canSubmit());
    // While loading the button is disabled but keeps full opacity.
    QCOMPARE(signIn.buttonOpacity(), 1.0); // disabled, not dimmed
    // One change, from enabled to disabled.
    QCOMPARE(canSubmit.count(), 1);
    // A second submit during the request sends nothing, as the count of 1 below confirms.
    signIn.submit(); // ignored while one is in flight

    QTRY_VERIFY(!signIn.isLoading());
    QVERIFY(signIn.canSubmit());
    // A second change once the reply arrives and the button is enabled again.
    QCOMPARE(canSubmit.count(), 2);
    QCOMPARE(f.client.fake.count("POST", "/auth/login"), 1);
    QVERIFY(signIn.hasError());
    QCOMPARE(signIn.errorMessage(), u"Invalid email or password"_s);
}

// Rows check that fields are sent exactly as typed: no trimming, no case change, and in sign-in
// mode the name fields are left out.
void SignInAndAccountTest::submitPassesFieldsUnchanged_data()
{
    QTest::addColumn<bool>("signup");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("agentName");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QJsonObject>("body");

    QTest::newRow("sign in, untrimmed")
        << false << u" Ada@Example.org "_s << u" p w "_s << u"ignored"_s << u"ignored"_s
        << "/auth/login"_ba
        << QJsonObject{{u"email"_s, u" Ada@Example.org "_s}, {u"password"_s, u" p w "_s}};
    QTest::newRow("sign up, four fields") << true << u"ada@example.org"_s << u"pw"_s
                                          << u"  Ada L "_s << u"Nova"_s << "/auth/signup"_ba
                                          << QJsonObject{{u"email"_s, u"ada@example.org"_s},
                                                         {u"password"_s, u"pw"_s},
                                                         {u"displayName"_s, u"  Ada L "_s},
                                                         {u"agentName"_s, u"Nova"_s}};
    // An emptied agent name is sent as the default `Agent`, while an emptied display name is sent
    // as an empty string.
    QTest::newRow("sign up, names emptied")
        << true << u"ada@example.org"_s << u"pw"_s << QString() << QString() << "/auth/signup"_ba
        << QJsonObject{{u"email"_s, u"ada@example.org"_s},
                       {u"password"_s, u"pw"_s},
                       {u"displayName"_s, u""_s},
                       {u"agentName"_s, u"Agent"_s}};
}

void SignInAndAccountTest::submitPassesFieldsUnchanged()
{
    QFETCH(bool, signup);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, displayName);
    QFETCH(QString, agentName);
    QFETCH(QByteArray, path);
    QFETCH(QJsonObject, body);

    ShellFixture f(ShellFixture::Start::SignedOut);
    SignInController signIn(*f.auth);
    // The form starts with `Agent` as its agent name.
    QCOMPARE(signIn.agentName(), u"Agent"_s);
    if (signup)
        signIn.switchMode();
    signIn.setEmail(email);
    signIn.setPassword(password);
    signIn.setDisplayName(displayName);
    signIn.setAgentName(agentName);
    f.client.fake.enqueue(
        "POST", path,
        FakeService::Response::json(200, authAnswer(accountJson(u"Ada"_s, u"ada@example.org"_s))));
    QCoro::waitFor(signIn.submitAndWait());

    QVERIFY(f.auth->isLoggedIn());
    const auto sent = f.client.fake.requestsTo("POST", path);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(sent.first().body).object(), body);
}

void SignInAndAccountTest::errorAndModeSwitch()
{
    ShellFixture f(ShellFixture::Start::SignedOut);
    SignInController signIn(*f.auth);
    QCOMPARE(signIn.subtitle(), u"Welcome back"_s);
    QCOMPARE(signIn.buttonText(), u"Sign In"_s);
    QCOMPARE(signIn.switchPrompt() + u' ' + signIn.switchAction(),
             u"Don't have an account? Sign Up"_s);

    signIn.setEmail(u"ada@example.org"_s);
    signIn.setPassword(u"wrong"_s);
    f.client.fake.enqueue("POST", "/auth/login",
                          FakeService::Response::json(401, R"({"error":"Wrong password"})"));
    QCoro::waitFor(signIn.submitAndWait());
    QCOMPARE(signIn.errorMessage(), u"Wrong password"_s);

    // Spied only after the first error, so the count covers the mode switch alone.
    QSignalSpy errors(&signIn, &SignInController::errorMessageChanged);
    signIn.setDisplayName(u"Ada"_s);
    // Switching modes clears the error and emits exactly one change.
    signIn.switchMode();
    QVERIFY(!signIn.hasError());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(signIn.subtitle(), u"Create your account"_s);
    QCOMPARE(signIn.buttonText(), u"Create Account"_s);
    QCOMPARE(signIn.switchPrompt() + u' ' + signIn.switchAction(),
             u"Already have an account? Sign In"_s);
    // The fields keep what was typed.
    QCOMPARE(signIn.displayName(), u"Ada"_s);
    QCOMPARE(signIn.agentName(), u"Agent"_s);
    QCOMPARE(signIn.email(), u"ada@example.org"_s);

    // The same failure again is shown again.
    f.client.fake.enqueue("POST", "/auth/signup",
                          FakeService::Response::json(409, R"({"error":"Wrong password"})"));
    QCoro::waitFor(signIn.submitAndWait());
    QCOMPARE(signIn.errorMessage(), u"Wrong password"_s);
    // Switching back clears it once more.
    signIn.switchMode();
    QVERIFY(!signIn.hasError());
}

void SignInAndAccountTest::formClearedOnceSignedIn()
{
    ShellFixture f(ShellFixture::Start::SignedOut);
    SignInController signIn(*f.auth);
    signIn.switchMode();
    signIn.setEmail(u"ada@example.org"_s);
    signIn.setPassword(u"secret"_s);
    signIn.setAgentName(u"Nova"_s);
    f.client.fake.enqueue(
        "POST", "/auth/signup",
        FakeService::Response::json(200, authAnswer(accountJson(u"Ada"_s, u"ada@example.org"_s))));
    QCoro::waitFor(signIn.submitAndWait());
    QVERIFY(f.auth->isLoggedIn());

    // Signing out later shows a fresh form, without the last password.
    f.auth->logout();
    QVERIFY(signIn.password().isEmpty());
    QVERIFY(signIn.email().isEmpty());
    QCOMPARE(signIn.agentName(), u"Agent"_s);
    QVERIFY(!signIn.isSignup());
    QVERIFY(!signIn.canSubmit());
}

// Initials come from the first letters of two words, or the first two letters of a single word
// uppercased; with no display name the card shows `User` and takes the initials from the e-mail. A
// missing plan shows `Free`, an empty status `Active`.
void SignInAndAccountTest::accountCards_data()
{
    QTest::addColumn<QVariant>("displayName");
    QTest::addColumn<QVariant>("plan");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    QTest::addColumn<QString>("planName");
    QTest::addColumn<QString>("planStatus");

    QTest::newRow("pro, active") << QVariant(u"Ada Lovelace"_s) << QVariant(u"pro"_s) << u"active"_s
                                 << u"Ada Lovelace"_s << u"AL"_s << u"Pro"_s << u"Active"_s;
    QTest::newRow("free, trialing") << QVariant(u"grace"_s) << QVariant(u"free"_s) << u"trialing"_s
                                    << u"grace"_s << u"GR"_s << u"Free"_s << u"Trialing"_s;
    QTest::newRow("no subscription, no name") << QVariant() << QVariant() << QString() << u"User"_s
                                              << u"AD"_s << u"Free"_s << u"Active"_s;
}

void SignInAndAccountTest::accountCards()
{
    QFETCH(QVariant, displayName);
    QFETCH(QVariant, plan);
    QFETCH(QString, status);
    QFETCH(QString, name);
    QFETCH(QString, initials);
    QFETCH(QString, planName);
    QFETCH(QString, planStatus);

    ShellFixture f(ShellFixture::Start::SignedOut);
    AccountController account(*f.auth);
    QSignalSpy changes(&account, &AccountController::userChanged);
    // An invalid QVariant becomes std::nullopt, passing an absent display name or plan on to
    // accountJson.
    const auto optional = [](const QVariant &v) {
        return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    QVERIFY(f.signInAs(
        accountJson(optional(displayName), u"ada@example.org"_s, optional(plan), status)));
    // At least one change, since sign-in may update the user more than once.
    QVERIFY(changes.count() >= 1);
    QVERIFY(account.hasUser());
    QCOMPARE(account.displayName(), name);
    QCOMPARE(account.initials(), initials);
    QCOMPARE(account.email(), u"ada@example.org"_s);
    QCOMPARE(account.agentLine(), u"Agent: Nova"_s);
    QCOMPARE(account.planName(), planName);
    QCOMPARE(account.planStatus(), planStatus);
}

// Signing out must clear the login, the card's user, the client's token and the stored token.
void SignInAndAccountTest::signOut()
{
    ShellFixture f(ShellFixture::Start::SignedOut);
    AccountController account(*f.auth);
    QVERIFY(f.signInAs(accountJson(u"Ada"_s, u"ada@example.org"_s)));
    QVERIFY(f.client.api->accessToken());

    account.signOut();
    QVERIFY(!f.auth->isLoggedIn());
    QVERIFY(!account.hasUser());
    QVERIFY(!f.client.api->accessToken());
    QVERIFY(!f.client.store.stored.accessToken);
}
