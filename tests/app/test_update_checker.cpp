/*
 * Tests the update checker's version comparison and its feed check against a local FakeService.
 * Each check test builds a CheckerFixture, queues a canned response for the feed path, runs
 * check() to the end through QCoro::waitFor, then reads state, status text and download address.
 * The feed address lives in the checker's settings and is read when a check starts, which lets
 * feedAddress change it between checks. Data rows cover version ordering, HTTP failures, malformed
 * feeds, a non-web download address and an unknown running version.
 */
#include "app/update_checker.h"
#include "backend/settings.h"
#include "fake_service.h"
#include "test_classes.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using State = UpdateChecker::State;

// Lets State be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(velmora::UpdateChecker::State)

namespace {

// A checker whose feed is "/feed.json" on a fake service.
struct CheckerFixture
{
    // The default running version 0.1.0 is older than the 0.3 that oneCheckAtATime serves, so that
    // test expects UpdateAvailable.
    explicit CheckerFixture(const QString &version = u"0.1.0"_s)
        : settings(dir.path() + u"/settings.ini"_s), checker(network, settings, version)
    {
        // Runs after every member is built, so fake.baseUrl() is ready; the checker sees this
        // address because it reads the setting at check time.
        settings.setValue(QLatin1StringView(UpdateChecker::kFeedUrlKey),
                          fake.baseUrl().toString() + u"/feed.json"_s);
    }

    // Members are built in this order: dir before settings, whose path comes from it, and settings
    // and network before checker, which takes both by reference.
    QTemporaryDir dir;
    Settings settings;
    QNetworkAccessManager network;
    FakeService fake;
    UpdateChecker checker;
};

} // namespace

void UpdateCheckerTest::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // A null QVariant means compareVersions returns an empty result, as for text that is not a
    // version.
    QTest::addColumn<QVariant>("expected"); // sign of the answer; null: not comparable

    QTest::newRow("same") << u"1.2.3"_s << u"1.2.3"_s << QVariant(0);
    // Parts compare as numbers, so 9 < 10 even though "9" sorts after "10" as text.
    QTest::newRow("numeric, not text") << u"1.2.9"_s << u"1.2.10"_s << QVariant(-1);
    QTest::newRow("minor wins") << u"1.10"_s << u"1.9.9"_s << QVariant(1);
    // A missing part counts as zero, so 1.2 equals 1.2.0.
    QTest::newRow("trailing zero") << u"1.2"_s << u"1.2.0"_s << QVariant(0);
    QTest::newRow("leading v") << u"v2.0.0"_s << u"1.9.9"_s << QVariant(1);
    // Text after a hyphen or plus is dropped before comparing, so 1.2.0-beta ties with 1.2.0.
    QTest::newRow("suffix ignored") << u"1.2.0-beta"_s << u"1.2.0"_s << QVariant(0);
    QTest::newRow("build suffix") << u"1.3+42"_s << u"1.2"_s << QVariant(1);
    QTest::newRow("not a version") << u"latest"_s << u"1.0"_s << QVariant();
    // Letters glued to the digits, with no separator, make the whole string not comparable.
    QTest::newRow("glued text") << u"1.2x"_s << u"1.2"_s << QVariant();
    QTest::newRow("empty") << QString() << u"1.0"_s << QVariant();
}

void UpdateCheckerTest::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QVariant, expected);
    // Only the sign of the result is checked, since its size carries no meaning here.
    const auto order = UpdateChecker::compareVersions(a, b);
    QCOMPARE(order.has_value(), expected.isValid());
    if (order) {
        const int sign = *order < 0 ? -1 : *order > 0 ? 1 : 0;
        QCOMPARE(sign, expected.toInt());
        // Swapping the arguments must flip the sign: 1.10 against 1.9.9 is positive, so 1.9.9
        // against 1.10 must be negative.
        const auto reverse = UpdateChecker::compareVersions(b, a);
        QVERIFY(reverse);
        QCOMPARE(*reverse < 0 ? -1 : *reverse > 0 ? 1 : 0, -sign);
    }
}

void UpdateCheckerTest::check_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("downloadUrl");

    // One feed body serves three rows; the outcome depends only on the running version.
    const QByteArray newer = R"({"version":"0.2.0","url":"https://example.org/v0.2.0.tar.gz"})";
    QTest::newRow("newer") << u"0.1.0"_s << 200 << newer << State::UpdateAvailable
                           << u"Velmora 0.2.0 is available."_s
                           << u"https://example.org/v0.2.0.tar.gz"_s;
    QTest::newRow("same") << u"0.2.0"_s << 200 << newer << State::UpToDate
                          << u"Velmora 0.2.0 is up to date."_s
                          << u"https://example.org/v0.2.0.tar.gz"_s;
    // 0.10.0 beats 0.2.0 because 10 > 2 numerically; the up-to-date text names the running
    // version, not the feed's.
    QTest::newRow("running a newer one")
        << u"0.10.0"_s << 200 << newer << State::UpToDate << u"Velmora 0.10.0 is up to date."_s
        << u"https://example.org/v0.2.0.tar.gz"_s;
    // The update is still reported, but an address that is not http or https leaves downloadUrl
    // empty.
    QTest::newRow("address not for the web")
        << u"0.1.0"_s << 200 << R"({"version":"1.0","url":"file:///etc/passwd"})"_ba
        << State::UpdateAvailable << u"Velmora 1.0 is available."_s << QString();
    // The feed's version is shown as written, leading v included.
    QTest::newRow("no address") << u"0.1.0"_s << 200 << R"({"version":"v0.1.1"})"_ba
                                << State::UpdateAvailable << u"Velmora v0.1.1 is available."_s
                                << QString();
    QTest::newRow("not found") << u"0.1.0"_s << 404 << R"({"error":"no"})"_ba << State::Failed
                               << u"Could not check for updates: the feed answered HTTP 404"_s
                               << QString();
    QTest::newRow("not JSON") << u"0.1.0"_s << 200 << "<html>"_ba << State::Failed
                              << u"Could not check for updates: the feed holds no valid version"_s
                              << QString();
    // The version must be a JSON string; a number fails the same way as a body that is not JSON.
    QTest::newRow("version as a number")
        << u"0.1.0"_s << 200 << R"({"version":2})"_ba << State::Failed
        << u"Could not check for updates: the feed holds no valid version"_s << QString();
    // A running version that cannot be compared fails the check even though the feed is valid.
    QTest::newRow("running version unknown")
        << u"?"_s << 200 << newer << State::Failed
        << u"Could not check for updates: the running version is unknown"_s << QString();
}

void UpdateCheckerTest::check()
{
    QFETCH(QString, current);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(State, state);
    QFETCH(QString, text);
    QFETCH(QString, downloadUrl);

    CheckerFixture f(current);
    f.fake.enqueue("GET", "/feed.json", FakeService::Response::json(status, body));
    QSignalSpy changes(&f.checker, &UpdateChecker::stateChanged);
    QCoro::waitFor(f.checker.check());
    QCOMPARE(f.checker.state(), state);
    QCOMPARE(f.checker.statusText(), text);
    QCOMPARE(f.checker.downloadUrl(), QUrl(downloadUrl));
    // Exactly one change into the checking state and one for the outcome; any extra emission
    // fails.
    QCOMPARE(changes.count(), 2); // checking, then the outcome
    QVERIFY(!f.checker.isChecking());
}

void UpdateCheckerTest::feedAddress()
{
    CheckerFixture f;
    // With the key removed, feedUrl falls back to the built-in default.
    f.settings.remove(QLatin1StringView(UpdateChecker::kFeedUrlKey));
    QCOMPARE(f.checker.feedUrl(), QUrl(QString::fromLatin1(UpdateChecker::kDefaultFeedUrl)));

    // A file address is rejected before any request is sent.
    f.settings.setValue(QLatin1StringView(UpdateChecker::kFeedUrlKey), u"file:///tmp/feed.json"_s);
    QCoro::waitFor(f.checker.check());
    QCOMPARE(f.checker.state(), State::Failed);
    QCOMPARE(f.checker.statusText(),
             u"Could not check for updates: the feed address is not an http or https address"_s);

    // Nothing answers there: the transport's reason is shown.
    f.settings.setValue(QLatin1StringView(UpdateChecker::kFeedUrlKey),
                        u"http://127.0.0.1:1/feed.json"_s);
    QCoro::waitFor(f.checker.check());
    QCOMPARE(f.checker.state(), State::Failed);
    // Passes only when the transport's reason follows the prefix, so a bare prefix fails.
    QVERIFY(f.checker.statusText().size() > u"Could not check for updates: "_s.size());
    // Neither address points at the fake service, so it must have received nothing.
    QVERIFY(f.fake.requests().isEmpty());
}

void UpdateCheckerTest::oneCheckAtATime()
{
    CheckerFixture f;
    FakeService::Response slow = FakeService::Response::json(200, R"({"version":"0.3"})");
    // The 100 ms delay keeps the first request pending while the next two calls arrive.
    slow.initialDelayMs = 100;
    f.fake.enqueue("GET", "/feed.json", slow);

    // checkForUpdates starts a check without waiting for it, so the checker is already busy on the
    // next line.
    f.checker.checkForUpdates();
    QVERIFY(f.checker.isChecking());
    QCOMPARE(f.checker.statusText(), u"Checking for updates…"_s);
    // Calls made while a check runs are ignored; the count of one request below proves that no
    // second request went out.
    f.checker.checkForUpdates();
    QCoro::waitFor(f.checker.check()); // returns at once: a check is running
    QVERIFY(f.checker.isChecking());
    // QTRY waits past the delay for the single check to finish.
    QTRY_COMPARE(f.checker.state(), State::UpdateAvailable);
    QCOMPARE(f.fake.count("GET", "/feed.json"), 1);
    QCOMPARE(f.checker.latestVersion(), u"0.3"_s);
}
