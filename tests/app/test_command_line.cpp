/*
 * Checks parseCommandLine, which turns a full argument list (program name first) and a version
 * string into a CommandLine holding the chosen action, switches, transcription settings, hold
 * command and any text to print. Data-driven rows pair an argument list with the expected action
 * and fields, and with a fragment the printed output must contain; an empty fragment means nothing
 * may be printed. Language and hold-command errors are expected as exactly one line. The
 * hold-command rows also build a C-style argv and expect isHoldCommandInvocation to recognise
 * every one of them.
 */
#include "app/command_line.h"
#include "app/hold_command.h"
#include "test_classes.h"

#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using Action = CommandLine::Action;

// Lets Action serve as a QTest data column and a QFETCH target; without it addColumn<Action> would
// not compile.
Q_DECLARE_METATYPE(velmora::CommandLine::Action)

void CommandLineTest::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("localMode");
    QTest::addColumn<bool>("selfTest");
    QTest::addColumn<QString>("outputContains");

    // No arguments beyond the program name: run normally, cloud mode, no self-test, nothing
    // printed.
    QTest::newRow("nothing") << QStringList{} << Action::Run << false << false << QString();
    QTest::newRow("local") << QStringList{u"--local"_s} << Action::Run << true << false
                           << QString();
    // Switch order does not matter; both flags are set and the action stays Run.
    QTest::newRow("self-test, local")
        << QStringList{u"--self-test"_s, u"--local"_s} << Action::Run << true << true << QString();
    // The output reports the version string handed to parseCommandLine, here 0.1.0, after the
    // program name.
    QTest::newRow("version") << QStringList{u"--version"_s} << Action::ShowVersion << false << false
                             << u"velmora 0.1.0\n"_s;
    QTest::newRow("short version")
        << QStringList{u"-v"_s} << Action::ShowVersion << false << false << u"velmora 0.1.0\n"_s;
    QTest::newRow("help") << QStringList{u"--help"_s} << Action::ShowHelp << false << false
                          << u"--self-test"_s;
    // Help is chosen even though --version comes first.
    QTest::newRow("help wins over version") << QStringList{u"--version"_s, u"-h"_s}
                                            << Action::ShowHelp << false << false << u"--local"_s;
    QTest::newRow("unknown option")
        << QStringList{u"--remote"_s} << Action::Fail << false << false << u"remote"_s;
    // A positional argument is refused even after a valid switch, and the error names the word.
    QTest::newRow("stray argument") << QStringList{u"--local"_s, u"chat"_s} << Action::Fail << false
                                    << false << u"Unexpected argument: chat"_s;
    // Switches take no value; the = form fails and the error names the option.
    QTest::newRow("value given to a switch")
        << QStringList{u"--local=yes"_s} << Action::Fail << false << false << u"local"_s;
    QTest::newRow("transcribe")
        << QStringList{u"--transcribe"_s, u"a.wav"_s} << Action::Transcribe << false << false
        << QString();
    QTest::newRow("transcribe without a file")
        << QStringList{u"--transcribe"_s} << Action::Fail << false << false << u"transcribe"_s;
    QTest::newRow("model without transcribe") << QStringList{u"--model"_s, u"m.bin"_s}
                                              << Action::Fail << false << false
                                              << u"--model is used only with --transcribe"_s;
    // An option that merely begins like --dictation is not taken as a hold command; it fails as an
    // unknown name.
    QTest::newRow("a name starting like a hold command")
        << QStringList{u"--dictation-key"_s} << Action::Fail << false << false
        << u"dictation-key"_s;
    // With the = form for the file, the following --threads value must parse as a number.
    QTest::newRow("threads not a number")
        << QStringList{u"--transcribe=a.wav"_s, u"--threads"_s, u"many"_s} << Action::Fail << false
        << false << u"--threads needs a number"_s;
}

void CommandLineTest::transcribeOptions()
{
    // Mixes both option forms: separate values for --transcribe and --model, the = form for
    // --threads, which yields the integer 3.
    const CommandLine parsed =
        parseCommandLine({u"velmora"_s, u"--transcribe"_s, u"talk.wav"_s, u"--model"_s,
                          u"/m/ggml-base.bin"_s, u"--threads=3"_s},
                         u"0.1.0"_s);
    QCOMPARE(parsed.action, Action::Transcribe);
    QCOMPARE(parsed.transcribeFile, u"talk.wav"_s);
    QCOMPARE(parsed.modelPath, u"/m/ggml-base.bin"_s);
    QCOMPARE(parsed.threads, 3);
}

// --language takes a code whisper knows, or auto (the same as leaving it out); anything else
// is refused with one line before any work.
void CommandLineTest::languageOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("error");
    // Every row except the last starts from a valid transcription, so only --language decides the
    // outcome.
    const QStringList wav{u"--transcribe"_s, u"a.wav"_s};
    QTest::newRow("a code") << wav + QStringList{u"--language"_s, u"de"_s} << Action::Transcribe
                            << u"de"_s << QString();
    // Codes are lowered: FR is stored as fr.
    QTest::newRow("upper case") << wav + QStringList{u"--language=FR"_s} << Action::Transcribe
                                << u"fr"_s << QString();
    // auto leaves language empty, exactly as the left-out row does.
    QTest::newRow("auto") << wav + QStringList{u"--language"_s, u"auto"_s} << Action::Transcribe
                          << QString() << QString();
    QTest::newRow("left out") << wav << Action::Transcribe << QString() << QString();
    QTest::newRow("unknown code")
        << wav + QStringList{u"--language"_s, u"xx"_s} << Action::Fail << QString()
        << u"--language: \"xx\" is not a language code the speech model knows"_s;
    QTest::newRow("a name, not a code")
        << wav + QStringList{u"--language"_s, u"German"_s} << Action::Fail << QString()
        << u"\"German\" is not a language code"_s;
    // An empty value after = is refused like an unknown code, not read as auto.
    QTest::newRow("empty") << wav + QStringList{u"--language="_s} << Action::Fail << QString()
                           << u"is not a language code"_s;
    QTest::newRow("without --transcribe")
        << QStringList{u"--language"_s, u"de"_s} << Action::Fail << QString()
        << u"--language is used only with --transcribe"_s;
}

void CommandLineTest::languageOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, language);
    QFETCH(QString, error);
    const CommandLine parsed = parseCommandLine(QStringList{u"velmora"_s} + arguments, u"0.1.0"_s);
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.language, language);
    // Success prints nothing; a refusal is a single newline-terminated line, checked by counting
    // newlines and the ending.
    if (error.isEmpty()) {
        QVERIFY(parsed.output.isEmpty());
    } else {
        QVERIFY2(parsed.output.contains(error), qPrintable(parsed.output));
        QCOMPARE(parsed.output.count(u'\n'), 1);
        QVERIFY(parsed.output.endsWith(u'\n'));
    }
}

void CommandLineTest::newConversationOption()
{
    const CommandLine alone =
        parseCommandLine({u"velmora"_s, u"--new-conversation"_s}, u"0.1.0"_s);
    // --new-conversation alone keeps the Run action and only sets its flag; with --local both
    // flags hold.
    QCOMPARE(alone.action, Action::Run);
    QVERIFY(alone.newConversation);
    const CommandLine withLocal =
        parseCommandLine({u"velmora"_s, u"--local"_s, u"--new-conversation"_s}, u"0.1.0"_s);
    QCOMPARE(withLocal.action, Action::Run);
    QVERIFY(withLocal.newConversation && withLocal.localMode);
    QVERIFY(!parseCommandLine({u"velmora"_s}, u"0.1.0"_s).newConversation);
}

void CommandLineTest::holdCommands_data()
{
    using Hold = HotkeyMonitor::Hold;
    using Command = HotkeyMonitor::HoldCommand;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Hold>("hold");
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("error");

    QTest::newRow("dictation start") << QStringList{u"--dictation"_s, u"start"_s}
                                     << Action::HoldCommand << Hold::Dictation << Command::Start
                                     << QString();
    // The = form gives the same result as a separate word.
    QTest::newRow("dictation stop, = form")
        << QStringList{u"--dictation=stop"_s} << Action::HoldCommand << Hold::Dictation
        << Command::Stop << QString();
    QTest::newRow("voice command toggle")
        << QStringList{u"--voice-command"_s, u"toggle"_s} << Action::HoldCommand
        << Hold::VoiceCommand << Command::Toggle << QString();
    // In failure rows hold and command are not compared, since holdCommands checks them only when
    // error is empty.
    QTest::newRow("unknown word") << QStringList{u"--dictation"_s, u"hold"_s} << Action::Fail
                                  << Hold::Dictation << Command::Toggle
                                  << u"--dictation takes start, stop or toggle, not \"hold\""_s;
    QTest::newRow("no word") << QStringList{u"--voice-command"_s} << Action::Fail
                             << Hold::Dictation << Command::Toggle << u"voice-command"_s;
    QTest::newRow("both") << QStringList{u"--dictation=start"_s, u"--voice-command=start"_s}
                          << Action::Fail << Hold::Dictation << Command::Toggle
                          << u"cannot be given together"_s;
    QTest::newRow("stray word after it")
        << QStringList{u"--dictation"_s, u"start"_s, u"now"_s} << Action::Fail << Hold::Dictation
        << Command::Toggle << u"Unexpected argument: now"_s;
}

void CommandLineTest::holdCommands()
{
    using Hold = HotkeyMonitor::Hold;
    using Command = HotkeyMonitor::HoldCommand;
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(Hold, hold);
    QFETCH(Command, command);
    QFETCH(QString, error);

    // The program name goes first, as in a real argv, for both the parser and the raw check below.
    const QStringList argv = QStringList{u"velmora"_s} + arguments;
    const CommandLine parsed = parseCommandLine(argv, u"0.1.0"_s);
    QCOMPARE(parsed.action, action);
    if (error.isEmpty()) {
        QCOMPARE(parsed.hold, hold);
        QCOMPARE(parsed.holdCommand, command);
        QVERIFY(parsed.output.isEmpty());
    } else {
        QVERIFY2(parsed.output.contains(error), qPrintable(parsed.output));
        QCOMPARE(parsed.output.count(u'\n'), 1);
    }
    // Every one of these is handled before a window is made.
    std::vector<QByteArray> bytes;
    for (const QString &a : argv)
        bytes.push_back(a.toLocal8Bit());
    // raw points into the QByteArrays in bytes, which keep the 8-bit text alive for the call;
    // together they form the argc/argv pair isHoldCommandInvocation takes.
    std::vector<char *> raw;
    for (QByteArray &b : bytes)
        raw.push_back(b.data());
    // Expected true for the failing rows too, such as "no word" and "both", so a malformed hold
    // command is still recognised as one.
    QVERIFY(isHoldCommandInvocation(int(raw.size()), raw.data()));
}

void CommandLineTest::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(bool, localMode);
    QFETCH(bool, selfTest);
    QFETCH(QString, outputContains);

    const CommandLine parsed = parseCommandLine(QStringList{u"velmora"_s} + arguments, u"0.1.0"_s);
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.localMode, localMode);
    QCOMPARE(parsed.selfTest, selfTest);
    // An empty fragment demands that nothing is printed; otherwise the fragment is searched for
    // and the full output shown on mismatch.
    if (outputContains.isEmpty())
        QVERIFY(parsed.output.isEmpty());
    else
        QVERIFY2(parsed.output.contains(outputContains), qPrintable(parsed.output));
}
