#include "command_line.h"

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
    parser.addOptions({help, showVersion, local, selfTest});

    CommandLine result;
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Fail;
        result.output = parser.errorText() + u"\n"_s;
        return result;
    }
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
    result.localMode = parser.isSet(local);
    result.selfTest = parser.isSet(selfTest);
    return result;
}

} // namespace velmora
