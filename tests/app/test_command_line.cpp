#include "app/command_line.h"
#include "test_classes.h"

#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using Action = CommandLine::Action;

Q_DECLARE_METATYPE(velmora::CommandLine::Action)

void CommandLineTest::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("localMode");
    QTest::addColumn<bool>("selfTest");
    QTest::addColumn<QString>("outputContains");

    QTest::newRow("nothing") << QStringList{} << Action::Run << false << false << QString();
    QTest::newRow("local") << QStringList{u"--local"_s} << Action::Run << true << false
                           << QString();
    QTest::newRow("self-test, local")
        << QStringList{u"--self-test"_s, u"--local"_s} << Action::Run << true << true << QString();
    QTest::newRow("version") << QStringList{u"--version"_s} << Action::ShowVersion << false << false
                             << u"velmora 0.1.0\n"_s;
    QTest::newRow("short version")
        << QStringList{u"-v"_s} << Action::ShowVersion << false << false << u"velmora 0.1.0\n"_s;
    QTest::newRow("help") << QStringList{u"--help"_s} << Action::ShowHelp << false << false
                          << u"--self-test"_s;
    QTest::newRow("help wins over version") << QStringList{u"--version"_s, u"-h"_s}
                                            << Action::ShowHelp << false << false << u"--local"_s;
    QTest::newRow("unknown option")
        << QStringList{u"--remote"_s} << Action::Fail << false << false << u"remote"_s;
    QTest::newRow("stray argument") << QStringList{u"--local"_s, u"chat"_s} << Action::Fail << false
                                    << false << u"Unexpected argument: chat"_s;
    QTest::newRow("value given to a switch")
        << QStringList{u"--local=yes"_s} << Action::Fail << false << false << u"local"_s;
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
    if (outputContains.isEmpty())
        QVERIFY(parsed.output.isEmpty());
    else
        QVERIFY2(parsed.output.contains(outputContains), qPrintable(parsed.output));
}
