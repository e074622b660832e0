/*
 * Tests the voice screen controller: word-count text, the history list's rows, day groups, search
 * and row actions, and the dictation-key and spoken-language choices. Each test builds a fixture
 * that puts a VoiceService and a VoiceScreenController on top of the same settings, permissions,
 * transcriber and fake clipboard. History entries go straight into the service's history. The test
 * then reads them back through the controller's history model, one role at a time. Settings
 * written by the controller are checked in the shared settings store.
 */
#include "app/voice_screen_controller.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/fake_speech_engine.h"
#include "platform/permission_probes/permission_service.h"
#include "shell_fixture.h"
#include "test_classes.h"
#include "voice/speech_transcriber.h"
#include "voice/voice_service.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

// A voice screen over a voice service whose model never loads (nothing here records).
struct VoiceScreenFixture
{
    VoiceScreenFixture()
    {
        // The service takes the fixture's own settings, permissions, transcriber and clipboard, so
        // whatever it stores can be read back from those members; recordings go under the
        // fixture's directory.
        VoiceService::Dependencies deps(shell.client.settings, permissions, transcriber, clipboard);
        deps.recordingsFolder = shell.client.dir.path() + u"/recordings"_s;
        deps.loadModelAtStart = false;
        // Log lines are dropped so the tests print nothing.
        deps.log = [](const QString &) {};
        voice = std::make_unique<VoiceService>(std::move(deps));
        // The controller shares the service, permissions, clipboard and settings with the fixture,
        // so its writes show in `shell.client.settings` and its copies in `clipboard.content`.
        screen = std::make_unique<VoiceScreenController>(*voice, permissions, clipboard,
                                                         shell.client.settings, nullptr, QString());
    }

    // The entry id is "id-" plus the text, so tests can name a row by its text: add("first", 0)
    // makes "id-first". `daysAgo` moves the date back from today, always at 15:05. Only command
    // entries get an AI reply.
    void add(const QString &text, int daysAgo, bool command = false)
    {
        TranscriptionEntry entry;
        entry.id = u"id-"_s + text;
        entry.text = text;
        // The fixed 15:05 is what makes the first row's time read "3:05 PM".
        entry.timestamp = QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(15, 5));
        entry.mode =
            command ? TranscriptionEntry::Mode::AiCommand : TranscriptionEntry::Mode::Transcribe;
        entry.wordCount = wordCount(text);
        entry.durationSeconds = 3;
        if (command)
            entry.aiResponse = u"The reply"_s;
        voice->history().add(entry);
    }

    // Reads one role from every row, top to bottom, as text; bool roles come back as "true" or
    // "false" through QVariant::toString.
    QStringList column(int role) const
    {
        QStringList out;
        VoiceHistoryModel *model = screen->history();
        for (int row = 0; row < model->rowCount(); ++row)
            out.append(model->index(row).data(role).toString());
        return out;
    }

    // Members are built in declaration order, so the probes, backend and clipboard exist before
    // `permissions` and `transcriber` take their addresses. `voice` and `screen` are made in the
    // constructor body and destroyed first, controller before service.
    ShellFixture shell;
    FakeMicrophoneProbe microphone;
    FakeKeyboardAccessProbe keyboard;
    FakeSettingsPageOpener pages;
    PermissionService permissions{{&microphone, nullptr, &keyboard, &pages}};
    FakeSpeechBackend backend;
    SpeechTranscriber transcriber{backend};
    FakeClipboard clipboard;
    std::unique_ptr<VoiceService> voice;
    std::unique_ptr<VoiceScreenController> screen;
};

} // namespace

// Counts below 1000 print as they are. From 1000 up they print in thousands with one decimal: 1234
// gives 1.2k, and 12960 is 12.96 thousand, which rounds to 13.0k.
void VoiceScreenTest::wordsText_data()
{
    QTest::addColumn<int>("words");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "0";
    QTest::newRow("999") << 999 << "999";
    QTest::newRow("1,000") << 1000 << "1.0k";
    QTest::newRow("1,234") << 1234 << "1.2k";
    QTest::newRow("12,960") << 12960 << "13.0k";
}

void VoiceScreenTest::wordsText()
{
    QFETCH(int, words);
    QFETCH(QString, text);
    QCOMPARE(VoiceScreenController::formatWords(words), text);
}

// Same-day entries all carry 15:05. The expected order puts "today words here" above "ask
// something", so the later-added entry comes first. The word total is 3 + 2 + 2 + 2 = 9.
void VoiceScreenTest::historyRowsAndSearch()
{
    VoiceScreenFixture f;
    // The tester checks the model's rules on every change and reports breaks as QtTest failures.
    QAbstractItemModelTester tester(f.screen->history(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    f.add(u"older words"_s, 3);
    f.add(u"yesterday Words"_s, 1);
    f.add(u"ask something"_s, 0, true);
    f.add(u"today words here"_s, 0);

    using M = VoiceHistoryModel;
    QCOMPARE(f.column(M::TextRole), (QStringList{u"today words here"_s, u"ask something"_s,
                                                 u"yesterday Words"_s, u"older words"_s}));
    // Days older than yesterday are headed by weekday, month and day in the C locale, upper-cased.
    const QString older =
        QLocale::c().toString(QDate::currentDate().addDays(-3), u"dddd, MMM d"_s).toUpper();
    QCOMPARE(f.column(M::GroupRole), (QStringList{u"TODAY"_s, u"TODAY"_s, u"YESTERDAY"_s, older}));
    QCOMPARE(f.column(M::TimeRole).constFirst(), u"3:05 PM"_s);
    QCOMPARE(f.column(M::IsCommandRole),
             (QStringList{u"false"_s, u"true"_s, u"false"_s, u"false"_s}));
    QCOMPARE(f.column(M::AiResponseRole).at(1), u"The reply"_s);
    // The streak is 2: today and yesterday have entries, and the entry three days back is cut off
    // by the empty day between.
    QCOMPARE(f.screen->streakDays(), 2);
    QCOMPARE(f.screen->wordsText(), u"9"_s);

    // Narrowing from four rows to three must emit countChanged exactly once.
    QSignalSpy counts(f.screen->history(), &VoiceHistoryModel::countChanged);
    // Matching ignores case, so "WORDS" finds both "words" and "Words" but not "ask something".
    f.screen->history()->setFilter(u"WORDS"_s);
    QCOMPARE(f.column(M::TextRole),
             (QStringList{u"today words here"_s, u"yesterday Words"_s, u"older words"_s}));
    QCOMPARE(counts.size(), 1);
    // The reply is not searched.
    f.screen->history()->setFilter(u"reply"_s);
    QCOMPARE(f.screen->history()->count(), 0);
}

// Copying puts an entry's text on the clipboard, and an unknown id leaves it untouched. Deleting
// writes the store at once. Clearing leaves an empty JSON array in settings.
void VoiceScreenTest::rowActionsAndClearing()
{
    VoiceScreenFixture f;
    f.add(u"first"_s, 0);
    f.add(u"second"_s, 0);
    f.screen->copyEntry(u"id-first"_s);
    QCOMPARE(f.clipboard.content, std::optional<QString>(u"first"_s));
    f.screen->copyEntry(u"no such id"_s);
    QCOMPARE(f.clipboard.content, std::optional<QString>(u"first"_s));

    f.screen->deleteEntry(u"id-second"_s);
    QCOMPARE(f.column(VoiceHistoryModel::TextRole), QStringList{u"first"_s});
    // Gone from the store at once.
    QVERIFY(!f.shell.client.settings.voiceHistoryJson().contains("second"));

    f.screen->clearHistory();
    QCOMPARE(f.screen->history()->count(), 0);
    QCOMPARE(f.shell.client.settings.voiceHistoryJson(), QByteArray("[]"));
}

// The default key is Right Ctrl. Index 3 picks Caps Lock and stores "caps_lock". Index 9 is
// outside the four choices and leaves the index at 3.
void VoiceScreenTest::dictationKeyChoice()
{
    VoiceScreenFixture f;
    QCOMPARE(f.screen->dictationKeyLabel(), u"Right Ctrl"_s);
    QCOMPARE(f.screen->dictationKeyChoices(),
             (QStringList{u"Right Ctrl"_s, u"Right Alt"_s, u"Menu"_s, u"Caps Lock"_s}));
    QSignalSpy changed(f.screen.get(), &VoiceScreenController::dictationKeyChanged);
    f.screen->setDictationKeyIndex(3);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.screen->dictationKeyLabel(), u"Caps Lock"_s);
    QCOMPARE(f.shell.client.settings.value(u"velmora_dictation_key"_s).toString(), u"caps_lock"_s);
    f.screen->setDictationKeyIndex(9);
    QCOMPARE(f.screen->dictationKeyIndex(), 3);
}

// Index 0 is automatic detection. Choosing German stores "de". A settings value written behind the
// controller's back still emits spokenLanguageChanged. A stored value that matches no language
// reads as index 0. An index equal to the list size is ignored, and the stored text stays as it
// was.
void VoiceScreenTest::spokenLanguageChoice()
{
    VoiceScreenFixture f;
    const QStringList choices = f.screen->spokenLanguageChoices();
    QCOMPARE(choices.first(), u"Detect automatically"_s);
    QCOMPARE(f.screen->spokenLanguageIndex(), 0);
    QSignalSpy changed(f.screen.get(), &VoiceScreenController::spokenLanguageChanged);
    const int german = int(choices.indexOf(u"German"_s));
    QVERIFY(german > 0);
    f.screen->setSpokenLanguageIndex(german);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.shell.client.settings.value(u"velmora_speech_language"_s).toString(), u"de"_s);
    QCOMPARE(f.screen->spokenLanguageIndex(), german);
    // A value written by hand that is no language shows (and acts) as automatic.
    f.shell.client.settings.setValue(u"velmora_speech_language"_s, u"Deutsch"_s);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(f.screen->spokenLanguageIndex(), 0);
    f.screen->setSpokenLanguageIndex(int(choices.size()));
    QCOMPARE(f.shell.client.settings.value(u"velmora_speech_language"_s).toString(),
             u"Deutsch"_s);
}
