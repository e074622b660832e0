/*
 * Drives LocalToolExecutor through its execute coroutine and checks each tool's exact outcome
 * text. The clipboard, desktop, screen and key ports are fakes, and a real shell runs behind a
 * recording launcher. Each test builds a Fixture, whose run waits for the coroutine to finish;
 * describe flattens the outcome to one string so a mismatch prints readably. init gives every test
 * row a fresh temporary directory, which the executor also receives for its own files, and cleanup
 * deletes it. Several rows rely on Linux specifics: /proc, /dev/zero, /etc/hostname, FIFOs and
 * file modes.
 */
#include "test_local_tool_executor.h"

#include "fakes/fake_desktop_launcher.h"
#include "fakes/fake_desktop_ports.h"
#include "fakes/recording_process_launcher.h"
#include "platform/desktop/posix_process_launcher.h"

#include "conversation/local_tool_executor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using velmora::LocalToolExecutor;
using velmora::ToolOutcome;

namespace {

// Flattens an outcome into one string so QCOMPARE prints both sides readably. The "both set" and
// "neither set" cases become text that no expected row contains, so they fail instead of passing
// unnoticed.
QString describe(const ToolOutcome &outcome)
{
    if (outcome.result && outcome.error)
        return QStringLiteral("both set");
    if (outcome.result)
        return QStringLiteral("result: ") + *outcome.result;
    if (outcome.error)
        return QStringLiteral("error: ") + *outcome.error;
    return QStringLiteral("neither set");
}

// Bundles an executor with its ports. Members are built in declaration order, so every launcher
// and fake exists before executor's initializer takes it, and processes is built after the
// commands launcher whose address it is given.
struct Fixture
{
    explicit Fixture(const QString &temporaryDirectory, int defaultTimeoutSeconds = 30)
        : executor({processes, clipboard, desktop, screen, keys},
                   {QString(), defaultTimeoutSeconds, temporaryDirectory})
    {
    }

    // QCoro::waitFor runs an event loop until the coroutine finishes, so tests can call the
    // asynchronous executor as if it were synchronous.
    ToolOutcome run(const QString &tool, const QVariantMap &arguments = {})
    {
        return QCoro::waitFor(executor.execute(tool, arguments));
    }

    velmora::PosixProcessLauncher commands;
    // Wraps the real POSIX launcher. Its detached list records each detached start, which
    // opensApplications inspects.
    RecordingProcessLauncher processes{&commands};
    FakeClipboard clipboard;
    FakeDesktopLauncher desktop;
    FakeScreenCapture screen;
    FakeKeyInjector keys;
    LocalToolExecutor executor;
};

// True while some process of the group is alive (zombies waiting to be reaped do not count).
bool groupAlive(pid_t group)
{
    // Scans every numeric /proc entry, since no single file lists the members of a process group.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name in parentheses may contain spaces or brackets. The fields are therefore
        // split after the last ')' and the space that follows it, which makes field 0 the state
        // and field 2 the group id.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // state ppid pgrp ...
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z")
            return true;
    }
    return false;
}

// QVERIFY here returns only from this helper, so after a failed open the calling test keeps
// running with the failure recorded.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A failed open returns a placeholder rather than empty bytes, so a comparison against empty
    // content still fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The executor appends this after text it shortens; expected outputs are rebuilt with it.
const QString marker = QStringLiteral("\n... [truncated]");

} // namespace

// Qt Test calls init before each test function and before each data row, so every row gets its own
// temporary directory.
void TestLocalToolExecutor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLocalToolExecutor::cleanup()
{
    // Destroying the QTemporaryDir removes the directory and everything in it.
    m_dir.reset();
}

// Rows pair a tool and its arguments with the flattened outcome. The text shows stdout first, then
// stderr after a prefix, then a nonzero exit code in brackets, each on its own line.
void TestLocalToolExecutor::runsCommands_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QVariantMap>("arguments");
    QTest::addColumn<QString>("expected");

    const QString tool = QStringLiteral("run_command");
    auto command = [](const QString &text) { return QVariantMap{{"command", text}}; };
    QTest::newRow("output") << tool << command("printf hello") << "result: hello";
    // With no output at all, the exit code still follows a line break.
    QTest::newRow("nothing, exit 3") << tool << command("exit 3") << "result: \n[exit code: 3]";
    QTest::newRow("only stderr") << tool << command("printf oops >&2") << "result: stderr: oops";
    QTest::newRow("both and exit 2") << tool << command("printf out; printf err >&2; exit 2")
                                     << "result: out\nstderr: err\n[exit code: 2]";
    // stdout that is not valid UTF-8 is treated as empty, so only the stderr part shows.
    QTest::newRow("undecodable output counts as empty")
        << tool << command("printf '\\377\\376'; printf 'ok' >&2") << "result: stderr: ok";
    QTest::newRow("UTF-8 output") << tool << command("printf 'h\\303\\251 \\360\\237\\221\\215'")
                                  << QStringLiteral("result: hé 👍");
    QTest::newRow("working directory")
        << tool << QVariantMap{{"command", "pwd"}, {"cwd", "/usr/share"}} << "result: /usr/share\n";
    // cat ends at once, which requires the command's standard input to be empty instead of
    // inherited.
    QTest::newRow("standard input is empty")
        << tool << command("cat; echo done") << "result: done\n";
    // [[ ]] and BASH_VERSION exist only in bash, so this row shows that commands run under bash.
    QTest::newRow("bash features")
        << tool << command("[[ a == a ]] && echo ${BASH_VERSION:+bash}") << "result: bash\n";
    QTest::newRow("run_local_command alias")
        << QStringLiteral("run_local_command") << command("echo alias") << "result: alias\n";
    // Output past the kept megabyte is drained and counted; what is shown stays the same.
    QTest::newRow("output over the limit is cut")
        << tool << command("head -c 3000000 /dev/zero | tr '\\0' a")
        << "result: " + QString(8000, u'a') + marker +
               "\n[output cut: 1951424 more bytes were not read]";
    // The cut falls inside a two-byte character: the kept part still decodes.
    QTest::newRow("cut inside a character")
        << tool << command("yes é | head -c 2000000")
        << "result: " + QStringLiteral("é\n").repeated(4000) + marker +
               "\n[output cut: 951424 more bytes were not read]";
    // For the counts in these rows: 3,000,000 bytes minus the 1,048,576 kept leaves 1,951,424
    // unread, and 2,000,000 minus 1,048,576 leaves 951,424. The kept megabyte is not a multiple of
    // the 3 bytes in each é line, so the cut splits an é. Here 1,048,586 bytes leave 10 unread,
    // and 7992 e plus the 8-character "stderr: " prefix fill the same 8000 characters the stdout
    // rows show.
    QTest::newRow("stderr cut too")
        << tool << command("head -c 1048586 /dev/zero | tr '\\0' e >&2")
        << "result: stderr: " + QString(7992, u'e') + marker +
               "\n[output cut: 10 more bytes were not read]";
}

void TestLocalToolExecutor::runsCommands()
{
    QFETCH(QString, tool);
    QFETCH(QVariantMap, arguments);
    QFETCH(QString, expected);
    // A fresh fixture per row keeps the fakes' recorded state from leaking between rows.
    Fixture fixture(m_dir->path());
    QCOMPARE(describe(fixture.run(tool, arguments)), expected);
}

// Both rows fail while setting the working directory, before the command runs. The test requires
// some reason after the fixed prefix, not a particular one.
void TestLocalToolExecutor::commandLaunchFailures_data()
{
    QTest::addColumn<QVariantMap>("arguments");
    QTest::newRow("missing working directory")
        << QVariantMap{{"command", "true"}, {"cwd", "/nonexistent/velmora"}};
    QTest::newRow("working directory is a file")
        << QVariantMap{{"command", "true"}, {"cwd", "/etc/hostname"}};
}

void TestLocalToolExecutor::commandLaunchFailures()
{
    QFETCH(QVariantMap, arguments);
    Fixture fixture(m_dir->path());
    const QString outcome = describe(fixture.run("run_command", arguments));
    QVERIFY2(outcome.startsWith("error: Failed to run command: ") &&
                 outcome.size() > QStringLiteral("error: Failed to run command: ").size(),
             qPrintable(outcome));
}

// Rows combine a script with a timeout argument. The fixture's default is 2 seconds, so a row
// expecting 2s shows that its argument was rejected.
void TestLocalToolExecutor::timeoutKillsProcessGroup_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("timeout");
    QTest::addColumn<QString>("expected");

    QTest::newRow("shell with a background child")
        << "sleep 100 & sleep 100" << QVariant(1) << "error: Command timed out after 1s";
    // trap '' TERM makes the shell and its children ignore SIGTERM, so the group can only vanish
    // if a signal other than SIGTERM is sent.
    QTest::newRow("children ignoring SIGTERM")
        << "trap '' TERM; sleep 100 & sleep 100" << QVariant(1)
        << "error: Command timed out after 1s";
    // A timeout of 1.0, the form a whole number takes once parsed as a JSON double, is accepted as
    // 1 second. Text and fractions are rejected and fall back to the default.
    QTest::newRow("whole number as JSON double")
        << "sleep 100" << QVariant(1.0) << "error: Command timed out after 1s";
    QTest::newRow("text timeout uses the default")
        << "sleep 100" << QVariant(QStringLiteral("1")) << "error: Command timed out after 2s";
    QTest::newRow("fraction uses the default")
        << "sleep 100" << QVariant(0.5) << "error: Command timed out after 2s";
}

void TestLocalToolExecutor::timeoutKillsProcessGroup()
{
    QFETCH(QString, command);
    QFETCH(QVariant, timeout);
    QFETCH(QString, expected);

    Fixture fixture(m_dir->path(), 2);
    const QString pidFile = m_dir->filePath("pid");
    // $$ is the shell's own pid. It is written before the command runs so the test can find the
    // group afterwards.
    const QString script = QStringLiteral("echo $$ > '%1'; %2").arg(pidFile, command);
    const ToolOutcome outcome =
        fixture.run("run_command", {{"command", script}, {"timeout", timeout}});
    QCOMPARE(describe(outcome), expected);

    // The shell leads its group, so its pid is the group id. Requiring a value above 1 rules out
    // an empty or unreadable pid file, which toInt turns into 0.
    const pid_t group = pid_t(readBytes(pidFile).trimmed().toInt());
    QVERIFY(group > 1);
    // The shell led its own group; nothing of it may survive the timeout.
    const pid_t leaderGroup = getpgid(group);
    // Either the leader still reports its own group, or it is gone and getpgid fails with ESRCH.
    // Any other group would mean the shell was not a group leader.
    QVERIFY(leaderGroup == group || (leaderGroup == -1 && errno == ESRCH));
    // Polls for up to 2000 ms, since killed processes may take a moment to be reaped.
    QTRY_VERIFY_WITH_TIMEOUT(!groupAlive(group), 2000);
}

// Rows cross three sources with three units. Each unit is one visible character made of several
// UTF-16 code units, repeated 8000 or 8001 times.
void TestLocalToolExecutor::truncatesByCharacters_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("count");

    // The three units are an emoji with a skin-tone modifier, a pair of regional indicators, and e
    // with a combining acute accent.
    const QList<std::pair<const char *, QString>> units{
        {"skin-tone emoji", QStringLiteral("👍🏽")},
        {"flag", QStringLiteral("🇫🇷")},
        {"combining accent", QStringLiteral("e\u0301")},
    };
    for (const char *source : {"command", "file", "clipboard"}) {
        for (const auto &[name, unit] : units) {
            for (int count : {8000, 8001}) {
                QTest::addRow("%s, %d x %s", source, count, name)
                    << QString::fromLatin1(source) << unit << count;
            }
        }
    }
}

void TestLocalToolExecutor::truncatesByCharacters()
{
    QFETCH(QString, source);
    QFETCH(QString, unit);
    QFETCH(int, count);

    Fixture fixture(m_dir->path());
    // The same text reaches the executor through cat in the shell, as a project file, or from the
    // fake clipboard.
    const QString text = unit.repeated(count);
    const QString path = m_dir->filePath("text.txt");
    writeBytes(path, text.toUtf8());

    ToolOutcome outcome;
    if (source == u"command") {
        outcome = fixture.run("run_command", {{"command", QStringLiteral("cat '%1'").arg(path)}});
    } else if (source == u"file") {
        outcome = fixture.run("read_project_file", {{"path", path}});
    } else {
        fixture.clipboard.content = text;
        outcome = fixture.run("read_clipboard");
    }
    // Truncation counts whole units. Text over the limit keeps exactly maximumTextLength whole
    // units plus the marker, never a split emoji or a bare accent.
    const QString expected = count <= LocalToolExecutor::maximumTextLength
                                 ? text
                                 : unit.repeated(LocalToolExecutor::maximumTextLength) + marker;
    QVERIFY(!outcome.error);
    // Comparing sizes first gives a clearer failure when a unit was cut in half.
    QCOMPARE(outcome.result->size(), expected.size());
    QCOMPARE(*outcome.result, expected);
}

// Each tool rejects an absent, empty or wrongly typed argument with a fixed message naming it.
// edit_file reports the first missing argument in the order path, old_text, new_text.
void TestLocalToolExecutor::missingArguments_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QVariantMap>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("command absent") << "run_command" << QVariantMap{} << "No command provided";
    QTest::newRow("command empty")
        << "run_command" << QVariantMap{{"command", ""}} << "No command provided";
    QTest::newRow("command not text")
        << "run_command" << QVariantMap{{"command", 5}} << "No command provided";
    QTest::newRow("edit without anything") << "edit_file" << QVariantMap{} << "No path provided";
    QTest::newRow("edit without old_text")
        << "edit_file" << QVariantMap{{"path", "/tmp/x"}, {"new_text", "b"}}
        << "No old_text provided";
    QTest::newRow("edit without new_text")
        << "edit_file" << QVariantMap{{"path", "/tmp/x"}, {"old_text", "a"}}
        << "No new_text provided";
    QTest::newRow("edit with numeric path")
        << "edit_file" << QVariantMap{{"path", 1}, {"old_text", "a"}, {"new_text", "b"}}
        << "No path provided";
    QTest::newRow("read without path")
        << "read_project_file" << QVariantMap{} << "No path provided";
    QTest::newRow("write without path")
        << "write_project_file" << QVariantMap{{"content", "x"}} << "No path provided";
    QTest::newRow("write without content")
        << "write_project_file" << QVariantMap{{"path", "/tmp/x"}} << "No content provided";
    QTest::newRow("copy without text")
        << "copy_to_clipboard" << QVariantMap{} << "No text provided";
    QTest::newRow("copy with boolean")
        << "copy_to_clipboard" << QVariantMap{{"text", true}} << "No text provided";
    QTest::newRow("open_url without url") << "open_url" << QVariantMap{} << "No URL provided";
    QTest::newRow("open_app without name") << "open_app" << QVariantMap{} << "No app name provided";
    // The argument key is txt, not text, so text counts as absent.
    QTest::newRow("type without text")
        << "type_text" << QVariantMap{{"txt", "a"}} << "No text provided";
}

void TestLocalToolExecutor::missingArguments()
{
    QFETCH(QString, tool);
    QFETCH(QVariantMap, arguments);
    QFETCH(QString, expected);
    Fixture fixture(m_dir->path());
    QCOMPARE(describe(fixture.run(tool, arguments)), QStringLiteral("error: ") + expected);
    // Nothing may happen before the argument check fails: the clipboard is not cleared and no keys
    // are typed.
    QVERIFY(fixture.clipboard.clears == 0 && fixture.keys.typed.isEmpty());
}

// Expected values are prefixes, since system error texts vary.
void TestLocalToolExecutor::readsFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // a prefix of the outcome

    QTest::newRow("UTF-8 text") << "text" << QStringLiteral("result: héllo\n👍🏽 ");
    QTest::newRow("missing file") << "missing"
                                  << "error: Cannot read file: ";
    QTest::newRow("a directory") << "directory"
                                 << "error: Cannot read file: ";
    QTest::newRow("invalid UTF-8") << "latin1"
                                   << "error: Cannot read file: The file is not valid UTF-8 text";
    QTest::newRow("no read permission") << "unreadable"
                                        << "error: Cannot read file: ";
    // /dev/zero never ends, and under POSIX opening a FIFO for reading blocks until a writer
    // appears. Both must therefore be refused as files that are not regular.
    QTest::newRow("endless device") << "device"
                                    << "error: Cannot read file: It is not a regular file";
    QTest::newRow("pipe without a writer") << "fifo"
                                           << "error: Cannot read file: It is not a regular file";
    // A file of exactly maximumFileBytes zero bytes is read and shown as 8000 NUL characters plus
    // the marker. One byte more is refused outright.
    QTest::newRow("at the size limit") << "limit" << "result: " + QString(8000, QChar(0)) + marker;
    QTest::newRow("over the size limit") << "over"
                                         << "error: Cannot read file: The file is larger than 10 MiB";
}

void TestLocalToolExecutor::readsFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    const QString path = m_dir->filePath("file");
    if (kind == u"text") {
        writeBytes(path, QStringLiteral("héllo\n👍🏽 ").toUtf8());
    } else if (kind == u"directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == u"latin1") {
        writeBytes(path, "caf\xe9");
    } else if (kind == u"unreadable") {
        // Root ignores file modes, so a mode 0 file would still be readable and the row could not
        // fail as expected.
        if (geteuid() == 0)
            QSKIP("root reads files whatever their mode; the directory row covers open errors");
        writeBytes(path, "secret");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    } else if (kind == u"fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == u"limit" || kind == u"over") {
        QFile sparse(path);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // Extending an empty file with resize writes no data, so the size limit is reached
        // quickly.
        QVERIFY(sparse.resize(LocalToolExecutor::maximumFileBytes + (kind == u"over" ? 1 : 0)));
    }
    const QString target = kind == u"device" ? QStringLiteral("/dev/zero") : path;
    Fixture fixture(m_dir->path());
    const QString outcome = describe(fixture.run("read_project_file", {{"path", target}}));
    // 25 is the length of "error: Cannot read file: ", so every error row must carry a reason
    // after it. The text row, a full result, is exempt.
    QVERIFY2(outcome.startsWith(expected) && (kind == u"text" || outcome.size() > 25),
             qPrintable(outcome));
}

// Checks three things: missing parent folders are created, rewriting with shorter content leaves
// no stale bytes, and the reply keeps the path as given.
void TestLocalToolExecutor::writesFiles()
{
    Fixture fixture(m_dir->path());
    const QString path = m_dir->filePath("new/deeper/file.txt");
    const QString content = QStringLiteral("line one\nzwei 👍🏽\n");
    QCOMPARE(describe(fixture.run("write_project_file", {{"path", path}, {"content", content}})),
             QStringLiteral("result: Written to ") + path);
    QCOMPARE(readBytes(path), content.toUtf8());

    QCOMPARE(describe(fixture.run("write_project_file", {{"path", path}, {"content", "short"}})),
             QStringLiteral("result: Written to ") + path);
    QCOMPARE(readBytes(path), QByteArray("short"));
    // An atomic write leaves no temporary file behind.
    QCOMPARE(QDir(m_dir->filePath("new/deeper")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"file.txt"});
}

void TestLocalToolExecutor::writeFailures_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("parent is a file") << "plain/child.txt";
    QTest::newRow("path is a folder") << "folder";
    QTest::newRow("path is a pipe") << "fifo";
}

void TestLocalToolExecutor::writeFailures()
{
    QFETCH(QString, relativePath);
    writeBytes(m_dir->filePath("plain"), "x");
    QVERIFY(QDir().mkpath(m_dir->filePath("folder")));
    QVERIFY(::mkfifo(QFile::encodeName(m_dir->filePath("fifo")).constData(), 0600) == 0);
    Fixture fixture(m_dir->path());
    const QString outcome = describe(fixture.run(
        "write_project_file", {{"path", m_dir->filePath(relativePath)}, {"content", "x"}}));
    // 26 is the length of "error: Cannot write file: ", so a reason must follow it. The
    // neighbouring plain file must be unchanged, and the FIFO must still be a FIFO, which a write
    // that renamed a new file over the path would have replaced.
    QVERIFY2(outcome.startsWith("error: Cannot write file: ") && outcome.size() > 26,
             qPrintable(outcome));
    QCOMPARE(readBytes(m_dir->filePath("plain")), QByteArray("x"));
    // Nothing took the pipe's place.
    QVERIFY(QFileInfo(m_dir->filePath("fifo")).isFile() == false);
    struct stat info{};
    QVERIFY(::stat(QFile::encodeName(m_dir->filePath("fifo")).constData(), &info) == 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

// Twelve calls at once: four run, the rest wait and run as places free up; every call ends.
void TestLocalToolExecutor::runsAFewCallsAtATime()
{
    Fixture fixture(m_dir->path());
    const QString log = m_dir->filePath("log");
    // Each call appends + when it starts and - when it ends. Replaying the log gives the number of
    // calls running at each moment.
    const QString command =
        QStringLiteral("echo + >> '%1'; sleep 0.4; echo - >> '%1'; echo done").arg(log);
    std::vector<QCoro::Task<ToolOutcome>> calls;
    // All twelve calls are created before any is awaited, so they all compete for places.
    for (int i = 0; i < 12; ++i)
        calls.push_back(fixture.executor.execute("run_command", {{"command", command}}));
    for (auto &call : calls)
        QCOMPARE(describe(QCoro::waitFor(std::move(call))), QStringLiteral("result: done\n"));
    int running = 0;
    int most = 0;
    for (const QByteArray &line : readBytes(log).split('\n')) {
        running += line == "+" ? 1 : line == "-" ? -1 : 0;
        most = std::max(most, running);
    }
    // The peak must be exactly four: more breaks the limit, and fewer means the calls did not
    // overlap as allowed. A count of zero at the end means every start was matched by an end.
    QCOMPARE(most, 4);
    QCOMPARE(running, 0);
}

// edit_file replaces every occurrence of the old text.
void TestLocalToolExecutor::editsFiles()
{
    Fixture fixture(m_dir->path());
    const QString path = m_dir->filePath("code.txt");
    writeBytes(path, "one two one three one");
    QCOMPARE(describe(fixture.run("edit_file",
                                  {{"path", path}, {"old_text", "one"}, {"new_text", "1"}})),
             QStringLiteral("result: Edited ") + path);
    QCOMPARE(readBytes(path), QByteArray("1 two 1 three 1"));

    // Case-sensitive and plain: no pattern characters.
    writeBytes(path, "A.b a.b");
    // "a.b" must not match "A.b" as a pattern would, and "$1" is inserted literally, not as a
    // back-reference.
    QCOMPARE(describe(fixture.run("edit_file",
                                  {{"path", path}, {"old_text", "a.b"}, {"new_text", "$1"}})),
             QStringLiteral("result: Edited ") + path);
    QCOMPARE(readBytes(path), QByteArray("A.b $1"));

    const QString missing = m_dir->filePath("missing.txt");
    const QString outcome = describe(
        fixture.run("edit_file", {{"path", missing}, {"old_text", "a"}, {"new_text", "b"}}));
    QVERIFY2(outcome.startsWith("error: Cannot edit file: ") && outcome.size() > 25,
             qPrintable(outcome));
    // A failed edit must not create the file.
    QVERIFY(!QFile::exists(missing));
}

void TestLocalToolExecutor::editWithoutMatchLeavesFileAlone_data()
{
    QTest::addColumn<QString>("oldText");
    QTest::newRow("absent text") << "four";
    QTest::newRow("different case") << "ONE";
    // An empty old_text is reported as not found instead of matching everywhere.
    QTest::newRow("empty text") << "";
}

void TestLocalToolExecutor::editWithoutMatchLeavesFileAlone()
{
    QFETCH(QString, oldText);
    Fixture fixture(m_dir->path());
    const QString path = m_dir->filePath("code.txt");
    writeBytes(path, "one two");
    struct stat before
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

    QCOMPARE(describe(fixture.run("edit_file",
                                  {{"path", path}, {"old_text", oldText}, {"new_text", "x"}})),
             QStringLiteral("error: old_text not found in file"));
    struct stat after
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino); // an atomic rewrite would have replaced the inode
    QCOMPARE(readBytes(path), QByteArray("one two"));
}

void TestLocalToolExecutor::expandsTilde()
{
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_dir->path()));
    // The guard restores HOME on every exit, including a failed QCOMPARE that returns early.
    auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });

    Fixture fixture(m_dir->path());
    // Replies keep the unexpanded path, while the file itself lands under the temporary HOME.
    QCOMPARE(describe(fixture.run("write_project_file",
                                  {{"path", "~/notes/a.txt"}, {"content", "tilde"}})),
             QStringLiteral("result: Written to ~/notes/a.txt"));
    QCOMPARE(readBytes(m_dir->filePath("notes/a.txt")), QByteArray("tilde"));
    QCOMPARE(describe(fixture.run("read_project_file", {{"path", "~/notes/a.txt"}})),
             QStringLiteral("result: tilde"));
    QCOMPARE(
        describe(fixture.run(
            "edit_file", {{"path", "~/notes/a.txt"}, {"old_text", "tilde"}, {"new_text", "home"}})),
        QStringLiteral("result: Edited ~/notes/a.txt"));
    QCOMPARE(readBytes(m_dir->filePath("notes/a.txt")), QByteArray("home"));

    QCOMPARE(LocalToolExecutor::expandTilde("~"), m_dir->path());
    // ~user looks up that user's home, which assumes root's home is /root on the test machine. An
    // unknown user leaves the text unchanged, and a tilde anywhere but the start is not expanded.
    QCOMPARE(LocalToolExecutor::expandTilde("~root/x"), QStringLiteral("/root/x"));
    QCOMPARE(LocalToolExecutor::expandTilde("~no-such-user-velmora/x"),
             QStringLiteral("~no-such-user-velmora/x"));
    QCOMPARE(LocalToolExecutor::expandTilde("a/~/b"), QStringLiteral("a/~/b"));
}

void TestLocalToolExecutor::clipboard()
{
    Fixture fixture(m_dir->path());
    // The fake's initial state and an empty string both read as an empty clipboard.
    QCOMPARE(describe(fixture.run("read_clipboard")), QStringLiteral("result: Clipboard is empty"));
    fixture.clipboard.content = QString();
    QCOMPARE(describe(fixture.run("read_clipboard")), QStringLiteral("result: Clipboard is empty"));

    QCOMPARE(describe(fixture.run("copy_to_clipboard", {{"text", "hi there"}})),
             QStringLiteral("result: Copied to clipboard: hi there"));
    QCOMPARE(fixture.clipboard.content, std::optional<QString>(QStringLiteral("hi there")));
    QCOMPARE(describe(fixture.run("read_clipboard")), QStringLiteral("result: hi there"));

    // The reply previews at most 100 units, each flag counting as one. One more unit adds an
    // ellipsis, while the clipboard still receives the whole text.
    const QString hundred = QStringLiteral("🇫🇷").repeated(100);
    QCOMPARE(describe(fixture.run("copy_to_clipboard", {{"text", hundred}})),
             QStringLiteral("result: Copied to clipboard: ") + hundred);
    QCOMPARE(describe(fixture.run("copy_to_clipboard", {{"text", hundred + u'x'}})),
             QStringLiteral("result: Copied to clipboard: ") + hundred + QStringLiteral("..."));
    QCOMPARE(fixture.clipboard.content, std::optional<QString>(hundred + u'x'));
}

void TestLocalToolExecutor::opensUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("web address") << "https://example.com/path?q=1#top"
                                 << "result: Opened https://example.com/path?q=1#top";
    QTest::newRow("mail address") << "mailto:someone@example.com"
                                  << "result: Opened mailto:someone@example.com";
    QTest::newRow("space inside") << "https://exa mple.com"
                                  << "error: Invalid URL: https://exa mple.com";
    QTest::newRow("empty") << ""
                           << "error: Invalid URL: ";
    // Each refused address doubles as its row name. The scheme alone is not enough: https without
    // a host and mailto with a host are refused too.
    const QString refused = u": only http, https and mailto addresses are opened"_qs;
    for (const char *address :
         {"file:///etc/passwd", "velmora-helper://run?cmd=id", "javascript:alert(1)",
          "ftp://example.com/file", "https:///no-host", "mailto://host.example/"})
        QTest::newRow(address) << address << "error: Refused to open " + QString(address) + refused;
}

void TestLocalToolExecutor::opensUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    Fixture fixture(m_dir->path());
    QCOMPARE(describe(fixture.run("open_url", {{"url", url}})), expected);
    // A successful open reaches the desktop fake exactly once; a refused or invalid address never
    // reaches it.
    if (expected.startsWith("result"))
        QCOMPARE(fixture.desktop.openedUrls, QList<QUrl>{QUrl(url)});
    else
        QVERIFY(fixture.desktop.openedUrls.isEmpty());
}

void TestLocalToolExecutor::opensApplications()
{
    Fixture fixture(m_dir->path());
    // Calculator is a known desktop entry, so it opens through the desktop port and no process is
    // started.
    fixture.desktop.installed = {"Calculator"};
    QCOMPARE(describe(fixture.run("open_app", {{"name", "Calculator"}})),
             QStringLiteral("result: Opened Calculator"));
    QCOMPARE(fixture.desktop.openedApplications, QStringList{"Calculator"});
    QVERIFY(fixture.processes.detached.isEmpty());

    // Not a desktop entry: the program of that name on PATH, started without a shell.
    const QString truePath = QStandardPaths::findExecutable("true");
    QVERIFY(!truePath.isEmpty());
    // An existing program gives an empty result and one detached start whose argument list is just
    // its resolved path.
    QCOMPARE(describe(fixture.run("open_app", {{"name", "true"}})), QStringLiteral("result: "));
    QCOMPARE(fixture.processes.detached, QList<QStringList>{QStringList{truePath}});

    // A name not on PATH, a name containing shell syntax and an absolute path all get the same
    // refusal. The detached count staying at 1 and the absent file show that none of them started
    // anything.
    for (const QString &name :
         {QStringLiteral("no-such-app-velmora"),
          QStringLiteral("true; touch /tmp/velmora-injected"), QStringLiteral("/usr/bin/true")}) {
        QCOMPARE(describe(fixture.run("open_app", {{"name", name}})),
                 QStringLiteral("error: Failed to run command: No program named ") + name +
                     QStringLiteral(" on PATH"));
    }
    QCOMPARE(fixture.processes.detached.size(), 1);
    QVERIFY(!QFile::exists("/tmp/velmora-injected"));
}

void TestLocalToolExecutor::typesText()
{
    Fixture fixture(m_dir->path());
    const QString quoted = QStringLiteral("say \"hi\" \\ back");
    QCOMPARE(describe(fixture.run("type_text", {{"text", quoted}})),
             QStringLiteral("result: Typed: ") + quoted);
    QCOMPARE(fixture.keys.typed, QStringList{quoted});

    // 101 units of e plus a combining accent are previewed as 100 whole units and an ellipsis,
    // never ending on a bare accent.
    const QString longText = QStringLiteral("e\u0301").repeated(101);
    QCOMPARE(describe(fixture.run("type_text", {{"text", longText}})),
             QStringLiteral("result: Typed: ") + QStringLiteral("e\u0301").repeated(100) +
                 QStringLiteral("..."));

    // Failures from the key port map to fixed messages: a permission failure to instructions, any
    // other failure to its detail text.
    fixture.keys.failure = velmora::TypingFailure{velmora::TypingFailure::Kind::NotPermitted, {}};
    QCOMPARE(describe(fixture.run("type_text", {{"text", "x"}})),
             QStringLiteral("error: Accessibility permission required. Go to System Settings > "
                            "Privacy & Security > Accessibility and enable Velmora."));
    fixture.keys.failure =
        velmora::TypingFailure{velmora::TypingFailure::Kind::Failed, QStringLiteral("boom")};
    QCOMPARE(describe(fixture.run("type_text", {{"text", "x"}})),
             QStringLiteral("error: Failed to type text: boom"));
}

void TestLocalToolExecutor::takesScreenshots()
{
    Fixture fixture(m_dir->path());
    const QDir temporary(m_dir->path());

    // While the capture runs, the picture is a file only this user can read, in a folder of
    // its own (random name) that only this user can enter.
    QList<mode_t> modes; // folder, file
    // At the moment of writing, the fake capture records the permission bits of the folder and of
    // the picture path it was given. The modes are only recorded when both already exist.
    fixture.screen.write = [&modes](const QString &path) {
        struct stat folder{}, file{};
        if (stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder) == 0 &&
            stat(QFile::encodeName(path).constData(), &file) == 0)
            modes = {folder.st_mode & 07777, file.st_mode & 07777};
        return QByteArray("\x89PNG fake");
    };
    QCOMPARE(describe(fixture.run("take_screenshot")),
             QStringLiteral("result: data:image/png;base64,") +
                 QString::fromLatin1(QByteArray("\x89PNG fake").toBase64()));
    QCOMPARE(modes, (QList<mode_t>{0700, 0600}));
    // The picture's folder must be a direct child of the executor's temporary directory, not that
    // directory itself.
    const QFileInfo picture(fixture.screen.paths.value(0));
    QCOMPARE(QFileInfo(picture.path()).path(), m_dir->path());
    QVERIFY(picture.path() != m_dir->path());

    // Exactly at the inline limit, and just over it.
    fixture.screen.write = [](const QString &) { return QByteArray(375000, 'a'); };
    const QString atLimit = *fixture.run("take_screenshot").result;
    // 22 is the length of "data:image/png;base64,", and 375,000 bytes encode to exactly 500,000
    // base64 characters, the largest size still sent inline.
    QCOMPARE(atLimit.size(), qsizetype(22 + 500000));
    // 375,003 bytes would encode to 500,004 characters, so only the size is reported: 375,003 /
    // 1024 rounds down to 366KB.
    fixture.screen.write = [](const QString &) { return QByteArray(375003, 'a'); };
    QCOMPARE(describe(fixture.run("take_screenshot")),
             QStringLiteral("result: Screenshot captured (366KB) — too large to transmit"));

    // An empty capture counts as no file created.
    fixture.screen.write = [](const QString &) { return QByteArray(); };
    QCOMPARE(describe(fixture.run("take_screenshot")),
             QStringLiteral("error: Screenshot failed — no file created. Grant Screen Recording "
                            "permission in System Settings."));
    fixture.screen.failure = QStringLiteral("display gone");
    QCOMPARE(describe(fixture.run("take_screenshot")),
             QStringLiteral("error: Screenshot failed: display gone"));
    // Clearing the failure lets the later captures succeed.
    fixture.screen.failure.reset();

    // Two at once, within the same second: each answers the picture it captured. (When the
    // first has finished before the second starts, the name may be reused; that is fine.)
    fixture.screen.write = [](const QString &path) { return path.toUtf8(); };
    auto first = fixture.executor.execute("take_screenshot", {});
    auto second = fixture.executor.execute("take_screenshot", {});
    const ToolOutcome firstOutcome = QCoro::waitFor(first);
    const ToolOutcome secondOutcome = QCoro::waitFor(second);
    const QString firstPath = fixture.screen.paths.at(fixture.screen.paths.size() - 2);
    const QString secondPath = fixture.screen.paths.last();
    QCOMPARE(describe(firstOutcome), QStringLiteral("result: data:image/png;base64,") +
                                         QString::fromLatin1(firstPath.toUtf8().toBase64()));
    QCOMPARE(describe(secondOutcome), QStringLiteral("result: data:image/png;base64,") +
                                          QString::fromLatin1(secondPath.toUtf8().toBase64()));

    QVERIFY(QFileInfo(firstPath).path() != QFileInfo(secondPath).path());

    // Every temporary picture and folder is gone afterwards.
    QCOMPARE(temporary.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

void TestLocalToolExecutor::unknownTool()
{
    Fixture fixture(m_dir->path());
    // Tool names match exactly; a different case or an empty name is unknown and echoed back.
    QCOMPARE(describe(fixture.run("Run_Command", {{"command", "true"}})),
             QStringLiteral("error: Unknown local tool: Run_Command"));
    QCOMPARE(describe(fixture.run("")), QStringLiteral("error: Unknown local tool: "));
}
