/*
 * Turns the argument list into a CommandLine without printing or exiting. The checks run in a
 * fixed order and the first that applies decides the action: a parse error or a stray positional
 * argument fails, then come help, version, transcription, the hold commands and, last, the normal
 * run. So --help wins over every other option.
 */
#include "command_line.h"

#include "voice/speech_language.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

namespace velmora {

CommandLine parseCommandLine(const QStringList &arguments, const QString &version)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Velmora, a desktop assistant."_s);
    const QCommandLineOption help({u"h"_s, u"help"_s}, u"Show this help and exit."_s);
    const QCommandLineOption showVersion({u"v"_s, u"version"_s}, u"Show the version and exit."_s);
    const QCommandLineOption local(u"local"_s,
                                   u"Use the local agent service instead of the cloud service."_s);
    const QCommandLineOption selfTest(u"self-test"_s,
                                      u"Load every view, then quit (exit status 0 on success)."_s);
    const QCommandLineOption newConversation(u"new-conversation"_s,
                                             u"Start a new conversation in the main window."_s);
    const QCommandLineOption transcribe(
        u"transcribe"_s, u"Print the text spoken in a WAV file, then exit."_s, u"FILE"_s);
    const QCommandLineOption model(u"model"_s,
                                   u"Speech model file for --transcribe (default: the stored "
                                   u"model)."_s,
                                   u"PATH"_s);
    const QCommandLineOption threads(u"threads"_s, u"Threads for --transcribe."_s, u"N"_s);
    const QCommandLineOption language(u"language"_s,
                                      u"Spoken language for --transcribe: a code such as en, de "
                                      u"or fr, or auto (the default) to detect it."_s,
                                      u"CODE"_s);
    const QCommandLineOption dictation(
        u"dictation"_s,
        u"Start, stop or toggle dictation in the running Velmora, as holding the dictation key "
        u"does (for a shortcut the desktop binds)."_s,
        u"start|stop|toggle"_s);
    const QCommandLineOption voiceCommand(
        u"voice-command"_s,
        u"Start, stop or toggle a voice command in the running Velmora, as holding Super+Alt "
        u"does."_s,
        u"start|stop|toggle"_s);
    // Not const because the flag that hides --timings from the help text is set on it below.
    QCommandLineOption timings(u"timings"_s, u"With --transcribe: print times on standard "
                                             u"error."_s);
    timings.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, showVersion, local, selfTest, newConversation, dictation, voiceCommand,
                       transcribe, model, threads, language, timings});

    CommandLine result;
    // Unknown options and missing option values end here, with the parser's own message plus a
    // line break.
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Fail;
        result.output = parser.errorText() + u"\n"_s;
        return result;
    }
    // No positional arguments are taken; the message names the first extra one.
    if (!parser.positionalArguments().isEmpty()) {
        result.action = CommandLine::Action::Fail;
        result.output = u"Unexpected argument: %1\n"_s.arg(parser.positionalArguments().first());
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(showVersion)) {
        result.action = CommandLine::Action::ShowVersion;
        result.output = u"velmora %1\n"_s.arg(version);
        return result;
    }
    if (parser.isSet(transcribe)) {
        result.action = CommandLine::Action::Transcribe;
        result.transcribeFile = parser.value(transcribe);
        result.modelPath = parser.value(model);
        result.timings = parser.isSet(timings);
        // Example: "--threads 0" and "--threads x" both fail; toInt's ok flag catches text that is
        // not a number.
        if (parser.isSet(threads)) {
            bool ok = false;
            result.threads = parser.value(threads).toInt(&ok);
            if (!ok || result.threads < 1 || result.threads > 256) {
                result.action = CommandLine::Action::Fail;
                result.output = u"--threads needs a number from 1 to 256\n"_s;
            }
        }
        if (parser.isSet(language)) {
            // The code is trimmed and lower-cased, so "--language DE" is taken as "de". It is
            // accepted only when speechLanguageFromSetting gives it back unchanged, and "auto"
            // leaves language empty so the model detects it.
            const QString code = parser.value(language).trimmed().toLower();
            if (speechLanguageFromSetting(code) != code) {
                result.action = CommandLine::Action::Fail;
                result.output =
                    u"--language: \"%1\" is not a language code the speech model "
                    u"knows (for example en, de, fr; or auto)\n"_s.arg(parser.value(language));
            } else if (code != u"auto") {
                result.language = code;
            }
        }
        return result;
    }
    if (parser.isSet(dictation) || parser.isSet(voiceCommand)) {
        // Fail is set first so every early return below fails; the action becomes HoldCommand only
        // once the value is known.
        result.action = CommandLine::Action::Fail;
        if (parser.isSet(dictation) && parser.isSet(voiceCommand)) {
            result.output = u"--dictation and --voice-command cannot be given together\n"_s;
            return result;
        }
        // Exactly one of the two options is set here, so `given` names the one whose value is
        // read.
        const QCommandLineOption &given = parser.isSet(dictation) ? dictation : voiceCommand;
        const QString value = parser.value(given);
        if (value == u"start")
            result.holdCommand = HotkeyMonitor::HoldCommand::Start;
        else if (value == u"stop")
            result.holdCommand = HotkeyMonitor::HoldCommand::Stop;
        else if (value == u"toggle")
            result.holdCommand = HotkeyMonitor::HoldCommand::Toggle;
        else {
            // names().first() is the option's long name, so "--dictation=pause" gives: --dictation
            // takes start, stop or toggle, not "pause".
            result.output = u"--%1 takes start, stop or toggle, not \"%2\"\n"_s.arg(
                given.names().first(), value);
            return result;
        }
        result.action = CommandLine::Action::HoldCommand;
        result.hold = parser.isSet(dictation) ? HotkeyMonitor::Hold::Dictation
                                              : HotkeyMonitor::Hold::VoiceCommand;
        return result;
    }
    // Reached only without --transcribe, so these three options, which mean something only there,
    // are refused instead of being ignored.
    for (const QCommandLineOption *only : {&model, &threads, &language}) {
        if (parser.isSet(*only)) {
            result.action = CommandLine::Action::Fail;
            result.output = u"--%1 is used only with --transcribe\n"_s.arg(only->names().first());
            return result;
        }
    }
    // These are read only on the run path; alongside --transcribe or a hold command they have no
    // effect.
    result.localMode = parser.isSet(local);
    result.selfTest = parser.isSet(selfTest);
    result.newConversation = parser.isSet(newConversation);
    return result;
}

} // namespace velmora
