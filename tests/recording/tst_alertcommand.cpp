/*
 * Checks how AlertCommand splits a command line into words, starts the program for an alert and
 * reports how it ended. The splitting is tested directly; the other tests write a small shell
 * script into a temporary folder, set it as the command and call run(). That call returns while
 * the program is still going, so signal spies are attached before it, and the results are read
 * from the idle and logLine signals.
 */
#include "recording/AlertCommand.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A device name a shell would take apart and run.
const QString HostileName =
    QStringLiteral("Freezer; touch pwned1 $(touch pwned2) `touch pwned3` \"q\" 'x' \\");

AlertRecord freezerAlert(const QString &name = QStringLiteral("Freezer"))
{
    // Filled by position: most fields are strings, so a changed order in AlertRecord could still
    // compile and put values in the wrong place.
    return AlertRecord{1772366400,
                       QStringLiteral("08761 0000434"),
                       name,
                       QStringLiteral("power-below"),
                       QStringLiteral("fired"),
                       QStringLiteral("2.0 W")};
}

// A script in the folder that does what `body` says; its path.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    // Returns an empty path if the file cannot be opened. The #! line and the owner's execute bit
    // let the system start the script directly by its path.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body);
    // Closing writes the text out and ends write access; Linux refuses to execute a file that is
    // still open for writing.
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Keeps a path with blanks together as one word. Nothing is escaped, so the text must not contain
// a double quote or a backslash.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

class TestAlertCommand : public QObject
{
    Q_OBJECT

private slots:
    void splitsAsAShellWithoutRunning_data();
    void splitsAsAShellWithoutRunning();
    void getsTheAlertVerbatimWithoutShell();
    void endsAreLogged_data();
    void endsAreLogged();
    void boundedNumberRuns();
};

void TestAlertCommand::splitsAsAShellWithoutRunning_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");

    // Runs of blanks and tabs separate words, and those at the ends add no empty ones.
    QTest::newRow("plain words") << "  /usr/bin/curl  -d hi\tx "
                                 << QStringList{"/usr/bin/curl", "-d", "hi", "x"};
    QTest::newRow("single quotes keep all")
        << "mail -s 'Freezer $(date) \\ \"'" << QStringList{"mail", "-s", "Freezer $(date) \\ \""};
    // Inside double quotes the backslash disappears before a quote or a dollar sign but stays
    // before other letters, so \n remains two characters. $HOME is not replaced by its value.
    QTest::newRow("double quotes and their escapes")
        << "notify \"a \\\"b\\\" \\$HOME \\n\"" << QStringList{"notify", "a \"b\" $HOME \\n"};
    QTest::newRow("backslash outside quotes") << "my\\ script a\\;b" << QStringList{"my script", "a;b"};
    // A pair of quotes makes a word even with nothing in it, so this line gives three words.
    QTest::newRow("empty quoted word") << "cmd '' \"\"" << QStringList{"cmd", "", ""};
    QTest::newRow("quotes joined to a word")
        << "--title='Wattrove alert'x" << QStringList{"--title=Wattrove alertx"};
    // An unclosed quote gives the same empty list as a line of blanks; there is no partial result.
    QTest::newRow("unclosed single quote") << "cmd 'open" << QStringList{};
    QTest::newRow("unclosed double quote") << "cmd \"open" << QStringList{};
    QTest::newRow("only blanks") << " \t " << QStringList{};
}

void TestAlertCommand::splitsAsAShellWithoutRunning()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QCOMPARE(AlertCommand::splitCommandLine(line), words);
}

// Sends text full of shell syntax through both arguments and environment variables, and checks
// that it arrives unchanged and that none of it was run.
void TestAlertCommand::getsTheAlertVerbatimWithoutShell()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    // The script takes its output path from the first argument and shifts it away, so the "arg="
    // lines show only what follows. The blank in the script's name tests the quoting of the
    // program itself.
    const QString script = writeScript(
        dir, QStringLiteral("alert script.sh"),
        "out=\"$1\"; shift\n"
        "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
        "  printf 'device=%s\\nain=%s\\nrule=%s\\nstate=%s\\nvalue=%s\\ntime=%s\\n' \"$WATTROVE_DEVICE\" "
        "\"$WATTROVE_AIN\" \"$WATTROVE_RULE\" \"$WATTROVE_STATE\" \"$WATTROVE_VALUE\" \"$WATTROVE_TIME\"; } "
        "> \"$out\"\n");
    QVERIFY(!script.isEmpty());

    AlertCommand command;
    QVERIFY(command.setCommandLine(quoted(script) + QLatin1Char(' ') + quoted(out) +
                                   QStringLiteral(" 'two words' '$(touch pwned4)'")));
    // Script, output path, "two words" and the $(...) text: four words.
    QCOMPARE(command.program().size(), 4);
    QSignalSpy idle(&command, &AlertCommand::idle);
    QSignalSpy log(&command, &AlertCommand::logLine);
    const QString before = QDir::currentPath();
    // The touch commands use relative names, so if one ran, its file would appear in this folder,
    // where the test looks for it.
    QDir::setCurrent(dir.path());
    command.run(freezerAlert(HostileName));
    QVERIFY(idle.wait(30000));
    QDir::setCurrent(before);

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Two argument lines and six variables make eight; the final line end would add an empty ninth
    // entry. The expected time is local time with its UTC offset spelled out, ending in +01:00 for
    // a zone one hour ahead.
    QCOMPARE(lines.mid(0, 8),
             (QStringList{QStringLiteral("arg=two words"), QStringLiteral("arg=$(touch pwned4)"),
                          QStringLiteral("device=") + HostileName, QStringLiteral("ain=08761 0000434"),
                          QStringLiteral("rule=power-below"), QStringLiteral("state=fired"),
                          QStringLiteral("value=2.0 W"),
                          QStringLiteral("time=") +
                              QDateTime::fromSecsSinceEpoch(1772366400)
                                  .toOffsetFromUtc(QDateTime::fromSecsSinceEpoch(1772366400).offsetFromUtc())
                                  .toString(Qt::ISODate)}));
    for (const char *name : {"pwned1", "pwned2", "pwned3", "pwned4"})
        QVERIFY2(!QFile::exists(dir.filePath(QString::fromLatin1(name))), name);
    QCOMPARE(log.size(), 1);
    QVERIFY(log[0][0].toString().endsWith(QStringLiteral("exited with code 0")));
    // The second value of logLine is 1 for exit code 0; the failures in endsAreLogged() expect 0.
    QCOMPARE(log[0][1].toInt(), 1);
}

void TestAlertCommand::endsAreLogged_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: no such program
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("exit 3") << QByteArray("exit 3\n") << 60000 << "exited with code 3";
    // exec replaces the shell with sleep, so the kill reaches the sleeping process itself. The
    // limit of 200 ms is reported as 0.2 s.
    QTest::newRow("hangs past the limit") << QByteArray("exec sleep 600\n") << 200 << "killed after 0.2 s";
    QTest::newRow("no such program") << QByteArray() << 60000 << "could not be started";
}

void TestAlertCommand::endsAreLogged()
{
    QFETCH(QByteArray, body);
    QFETCH(int, limitMs);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = body.isEmpty() ? dir.filePath(QStringLiteral("missing"))
                                           : writeScript(dir, QStringLiteral("a.sh"), body);

    AlertCommand command;
    command.setTimeLimitMs(limitMs);
    // A missing program is accepted here, as the line splits properly; the failure shows only when
    // it is started.
    QVERIFY(command.setCommandLine(quoted(program)));
    QSignalSpy idle(&command, &AlertCommand::idle);
    QSignalSpy log(&command, &AlertCommand::logLine);
    command.run(freezerAlert());
    // wait() counts only signals that come after it is called, so idle must not be emitted from
    // within run(), even when the program cannot start.
    QVERIFY(idle.wait(30000));
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0][0].toString().contains(expected), qPrintable(log[0][0].toString()));
    QVERIFY(log[0][0].toString().contains(program));
    QCOMPARE(log[0][1].toInt(), 0);
    QVERIFY(command.isIdle());
}

void TestAlertCommand::boundedNumberRuns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = writeScript(dir, QStringLiteral("slow.sh"), "exec sleep 600\n");
    AlertCommand command;
    QVERIFY(command.setCommandLine(quoted(script)));
    QSignalSpy log(&command, &AlertCommand::logLine);
    // Five alerts more than can run and wait together. The loop never returns to the event loop
    // and the scripts sleep for ten minutes, so no slot frees up and the counts below are exact.
    for (int i = 0; i < AlertCommand::MaxRunning + AlertCommand::MaxWaiting + 5; ++i)
        command.run(freezerAlert());
    QCOMPARE(command.runningCount(), AlertCommand::MaxRunning);
    QCOMPARE(command.waitingCount(), AlertCommand::MaxWaiting);
    // Said once, not for each alert dropped.
    QCOMPARE(log.size(), 1);
    QVERIFY(log[0][0].toString().contains(QStringLiteral("too many alerts waiting")));
    // Has to drop the waiting alerts along with the running ones, or the command would not be idle
    // right afterwards.
    command.killAll();
    QVERIFY(command.isIdle());
    QVERIFY(!command.setCommandLine(QStringLiteral("  ")));
}

QTEST_GUILESS_MAIN(TestAlertCommand)
#include "tst_alertcommand.moc"
