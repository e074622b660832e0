/*
 * Tests persistence: the settings file, the file and keychain token stores, redaction of secrets
 * from log text, and the debug log line format. Each test works in its own temporary directory and
 * reopens what it wrote through a fresh object. It then checks both the values read back and what
 * landed on disk, such as file permissions, leftover files or clear-text tokens. The keychain test
 * runs whichever backend the machine offers and checks the outcome that each backend must reach.
 */
#include "debug_log.h"
#include "file_token_store.h"
#include "keychain_token_store.h"
#include "log_redaction.h"
#include "settings.h"
#include "test_classes.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace velmora;

void StorageTest::settingsRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/s.ini"_qs;
    {
        Settings settings(path);
        QSignalSpy local(&settings, &Settings::useLocalModeChanged);
        QSignalSpy any(&settings, &Settings::valueChanged);
        QVERIFY(!settings.useLocalMode());
        settings.setUseLocalMode(true);
        // Setters signal only on a real change, so the repeated call adds no signal.
        settings.setUseLocalMode(true); // unchanged: no second signal
        QCOMPARE(local.count(), 1);
        settings.setCurrentSessionId(u"s-1"_qs);
        settings.setSelectedToneId(u"flow"_qs);
        settings.setSelectedToneId(std::nullopt);
        settings.setFlowStateComplete(true);
        // Five changes are counted: local mode once, the session id, the tone set, the tone
        // cleared and the flow flag. valueChanged passes the stored key name as its first
        // argument.
        QCOMPARE(any.count(), 5);
        QCOMPARE(any.last().first().toString(), u"velmora_flow_state_complete"_qs);
    }
    Settings again(path);
    QVERIFY(again.useLocalMode());
    QCOMPARE(again.currentSessionId().value_or(QString()), u"s-1"_qs);
    // Setting the tone to nullopt removes it, so it reads back as absent.
    QVERIFY(!again.selectedToneId());
    QVERIFY(again.flowStateComplete());
    QVERIFY(!again.permissionsSetupDone());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("velmora_use_local_mode=true"));
    // No token is written into the settings file.
    QVERIFY(!text.contains("token"));
}

void StorageTest::fileTokenStoreIsPrivate()
{
    QTemporaryDir dir;
    // The "nested" folder does not exist yet, so save has to create it.
    const QString path = dir.path() + u"/nested/tokens.json"_qs;
    FileTokenStore store(path);
    // Loading before any save yields empty tokens, not an error.
    QCOMPARE(QCoro::waitFor(store.load()), StoredTokens{});
    store.save(u"acc"_qs, u"ref"_qs);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner may read or write the token file.
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(QCoro::waitFor(store.load()), (StoredTokens{u"acc"_qs, u"ref"_qs}));
    store.save(u"acc2"_qs, u"ref2"_qs);
    QCOMPARE(QCoro::waitFor(FileTokenStore(path).load()), (StoredTokens{u"acc2"_qs, u"ref2"_qs}));
    // No temporary files are left beside it.
    QCOMPARE(QDir(dir.path() + u"/nested"_qs).entryList(QDir::Files), QStringList{u"tokens.json"_qs});
    // clear deletes the file rather than emptying it.
    store.clear();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QCoro::waitFor(store.load()), StoredTokens{});
}

// Whether or not a keyring answers on the session bus, a clear followed by a save must end
// with the new tokens, and no clear-text copy may outlive a keyring write.
void StorageTest::keychainStoreFallsBackInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/tokens.json"_qs;
    // A clear-text file is seeded so that the first clear has to remove it.
    FileTokenStore(path).save(u"old-a"_qs, u"old-r"_qs);
    KeychainTokenStore store(path, std::chrono::milliseconds(3000));
    store.clear();
    // flush awaits the store's queued work, so the next load sees the clear.
    QCoro::waitFor(store.flush());
    const StoredTokens loaded = QCoro::waitFor(store.load());
    QCOMPARE(loaded, StoredTokens{});
    QVERIFY(!QFile::exists(path));

    // A save, a clear and a save issued back to back must apply in order, leaving the last pair.
    store.save(u"new-a"_qs, u"new-r"_qs);
    store.clear();
    store.save(u"newest-a"_qs, u"newest-r"_qs);
    QCoro::waitFor(store.flush());
    // A separate reader shows that the tokens reached storage outside this object.
    KeychainTokenStore reader(path, std::chrono::milliseconds(3000));
    QCOMPARE(QCoro::waitFor(reader.load()), (StoredTokens{u"newest-a"_qs, u"newest-r"_qs}));
    if (store.usingFallback()) {
        QCOMPARE(FileTokenStore(path).read(), (StoredTokens{u"newest-a"_qs, u"newest-r"_qs}));
    } else {
        QVERIFY2(!QFile::exists(path), "a clear-text copy outlived a keyring write");
    }
    store.clear();
    QCoro::waitFor(store.flush());
    KeychainTokenStore after(path, std::chrono::milliseconds(3000));
    QCOMPARE(QCoro::waitFor(after.load()), StoredTokens{});
}

void StorageTest::redactsSecrets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bearer header") << u"Authorization: Bearer eyJhbGci.abc-def"_qs
                                   << u"Authorization: Bearer [redacted]"_qs;
    QTest::newRow("json members") << uR"({"accessToken":"aaa","refreshToken": "bbb","email":"e"})"_qs
                                  << uR"({"accessToken":"[redacted]","refreshToken": "[redacted]","email":"e"})"_qs;
    QTest::newRow("password member") << uR"({"password":"hunter2"})"_qs << uR"({"password":"[redacted]"})"_qs;
    QTest::newRow("form") << u"refreshToken=xyz&x=1"_qs << u"refreshToken=[redacted]&x=1"_qs;
    // A registered value is replaced wherever it appears, even with no key name before it.
    QTest::newRow("registered token anywhere") << u"token was registered-secret-123!"_qs
                                               << u"token was [redacted]!"_qs;
    QTest::newRow("plain text untouched") << u"GET /api/sessions 200"_qs << u"GET /api/sessions 200"_qs;
}

void StorageTest::redactsSecrets()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The secret is forgotten after the comparison so that it does not affect other rows or tests.
    logging::registerSecret(u"registered-secret-123"_qs);
    QCOMPARE(logging::redactSecrets(text), expected);
    logging::forgetSecret(u"registered-secret-123"_qs);
}

void StorageTest::debugLogLineFormat()
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/velmora-debug.log"_qs;
    debugLogTo(path, u"[hotkey] first"_qs);
    debugLogTo(path, u"[VoiceService] zweite Zeile ü"_qs);
    // A write under a missing folder is dropped without creating the folder or failing.
    debugLogTo(dir.path() + u"/missing-folder/x.log"_qs, u"ignored"_qs); // must not fail
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Each entry ends with a newline, so two entries split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QString());
    // Timestamps are written in UTC, hence the fixed +0000 offset.
    const QRegularExpression format(u"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+0000: (.*)$"_qs);
    QCOMPARE(format.match(lines[0]).captured(1), u"[hotkey] first"_qs);
    QCOMPARE(format.match(lines[1]).captured(1), u"[VoiceService] zweite Zeile ü"_qs);
    QCOMPARE(debugLogPath(), QDir::homePath() + u"/velmora-debug.log"_qs);
}
