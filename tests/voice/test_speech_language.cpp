// The spoken language setting (its values and the choices the Voice tab offers) and the
// language long audio is transcribed in, piece after piece.
#include "voice/speech_language.h"

#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;

// Qt Test runs each private slot as a test case, and each slot ending in _data supplies the rows
// for the slot of the same name without that suffix.
class SpeechLanguageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settingValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("read");
        // A null string stands for a setting that was never written, and it reads back as "auto"
        // just like any value that is not recognised.
        QTest::newRow("missing") << QString() << "auto";
        QTest::newRow("automatic") << "auto"
                                   << "auto";
        QTest::newRow("a code") << "de"
                                << "de";
        QTest::newRow("three letters") << "haw"
                                       << "haw";
        // Only a known lower-case code is kept. A language name, an upper-case code or an unknown
        // code all fall back to "auto" rather than failing.
        QTest::newRow("a name, not a code") << "german"
                                            << "auto";
        QTest::newRow("upper case") << "DE"
                                    << "auto";
        QTest::newRow("unknown") << "xx"
                                 << "auto";
    }

    void settingValues()
    {
        QFETCH(QString, value);
        QFETCH(QString, read);
        // Whatever the stored text is, the result is always a value the setting can hold: either
        // the code itself or "auto".
        QCOMPARE(speechLanguageFromSetting(value), read);
    }

    void choices()
    {
        const auto &choices = speechLanguageChoices();
        // The automatic entry comes first. This is why the loop below starts at index 1.
        QCOMPARE(choices.first().code, u"auto"_s);
        QCOMPARE(choices.first().label, u"Detect automatically"_s);
        // That makes 101 entries: the automatic one plus 100 languages.
        QCOMPARE(choices.size(), 101);
        // The languages by name, each a value the setting keeps.
        for (qsizetype i = 1; i < choices.size(); ++i) {
            // Every offered code must pass through speechLanguageFromSetting unchanged, or
            // choosing it in the Voice tab would silently turn into "auto".
            QCOMPARE(speechLanguageFromSetting(choices[i].code), choices[i].code);
            // The order check starts at index 2 because "Detect automatically" is outside the
            // alphabetical order. The strict < also rejects two entries with the same label.
            if (i > 1)
                QVERIFY2(choices[i - 1].label < choices[i].label, qPrintable(choices[i].label));
        }
        // The projection on code searches by code rather than comparing whole choices.
        const auto english = std::ranges::find(choices, u"en"_s, &SpeechLanguageChoice::code);
        QVERIFY(english != choices.end());
        QCOMPARE(english->label, u"English"_s);
    }

    // Each row: the setting, then the pieces in order as "text|language heard", and the
    // language asked for each piece. Only the first piece with words fixes the language.
    void pieceLanguage_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("automatic: the first piece decides")
            << "auto" << QStringList{u"Hallo zusammen.|de"_s, u"Good.|en"_s, u"Ja.|de"_s}
            << QStringList{u"auto"_s, u"de"_s, u"de"_s};
        QTest::newRow("automatic: silence decides nothing")
            << "auto" << QStringList{u"|en"_s, u"  |ja"_s, u"Bonjour.|fr"_s, u"Oui.|fr"_s}
            << QStringList{u"auto"_s, u"auto"_s, u"auto"_s, u"fr"_s};
        QTest::newRow("automatic: a failed piece decides nothing")
            << "auto" << QStringList{u"Hola.|"_s, u"Hola.|es"_s, u"Sí.|es"_s}
            << QStringList{u"auto"_s, u"auto"_s, u"es"_s};
        QTest::newRow("a language set stays")
            << "it" << QStringList{u"Ciao.|it"_s, u"Hello.|en"_s} << QStringList{u"it"_s, u"it"_s};
        QTest::newRow("an unknown setting is automatic")
            << "xx" << QStringList{u"Hej.|sv"_s, u"Hej.|sv"_s} << QStringList{u"auto"_s, u"sv"_s};
    }

    void pieceLanguage()
    {
        QFETCH(QString, choice);
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, asked);
        // next() is called before each piece and heard() after it, so the first call always comes
        // before anything has been heard.
        PieceLanguage language(choice);
        QStringList actual;
        for (const QString &piece : pieces) {
            actual.append(QString::fromStdString(language.next()));
            // The text before '|' may be empty or only spaces, meaning silence. The language after
            // it may be empty, meaning a failed piece.
            const QStringList parts = piece.split(u'|');
            // For example, in the silence row, "" and "  " leave the answer at auto, "Bonjour."
            // heard as fr fixes it, so only the fourth piece asks for fr.
            language.heard(parts[0], parts[1]);
        }
        QCOMPARE(actual, asked);
    }
};

QTEST_GUILESS_MAIN(SpeechLanguageTest)
#include "test_speech_language.moc"
