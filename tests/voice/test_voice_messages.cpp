// What the screens say when the microphone or the speech engine fails.
#include "voice/voice_messages.h"

#include <QTest>

using namespace velmora;
using Kind = audio::AudioError::Kind;

// Kind must be a registered metatype to serve as a data column below.
Q_DECLARE_METATYPE(velmora::audio::AudioError::Kind)

class VoiceMessagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void captureFailures_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("dictation");
        QTest::addColumn<QString>("meeting");
        // Shared by NoDevice and UnusableFormat, and the same text on both screens; the error's
        // own message is not part of it.
        const QString settings = QStringLiteral(
            "Microphone not accessible. Try: System Settings > Privacy & Security > Microphone "
            "\u2014 toggle Velmora off then on, and restart the app.");
        QTest::newRow("no sound server")
            << Kind::NoServer << QStringLiteral("Failed to start audio: No server.")
            << QStringLiteral("Failed to start microphone: No server.");
        // Failed reads like NoServer: the prefix of each screen followed by the error's message.
        QTest::newRow("refused") << Kind::Failed
                                 << QStringLiteral("Failed to start audio: No server.")
                                 << QStringLiteral("Failed to start microphone: No server.");
        QTest::newRow("no microphone") << Kind::NoDevice << settings << settings;
        QTest::newRow("no usable format") << Kind::UnusableFormat << settings << settings;
    }

    void captureFailures()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, dictation);
        QFETCH(QString, meeting);
        // The detail "No server." appears only in rows for kinds that show the error's message.
        const audio::AudioError error{kind, "No server."};
        QCOMPARE(dictationCaptureFailedMessage(error), dictation);
        QCOMPARE(meetingMicrophoneFailedMessage(error), meeting);
    }

    void engineFailures()
    {
        // The engine's message follows the prefix; the meeting variant carries no detail.
        QCOMPARE(speechLoadFailedMessage(QStringLiteral("There is no speech model at /m.")),
                 QStringLiteral("Failed to load Whisper model: There is no speech model at /m."));
        QCOMPARE(meetingSpeechLoadFailedMessage(), QStringLiteral("Failed to load Whisper model"));
        QCOMPARE(transcriptionFailedMessage(QStringLiteral("Cancelled.")),
                 QStringLiteral("Transcription failed: Cancelled."));
    }
};

QTEST_GUILESS_MAIN(VoiceMessagesTest)
#include "test_voice_messages.moc"
