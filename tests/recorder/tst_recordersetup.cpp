/*
 * Runs the recorder's set-up as a separate process against a simulated router and checks its exit
 * code, its output and the files it leaves behind. A typical test starts a SimProcess first,
 * because its base URL goes into the arguments or the piped answers, then makes a Folder and
 * passes both on to runSetup(). Results are read back from the Folder: as raw bytes where the text
 * on disk counts, through SettingsStore where the values count. Failing runs must leave the files
 * as they were, and some tests also ask the simulator for its session count to see that the set-up
 * logged out.
 */
#include "RecorderRun.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The simulator's built-in list, in its order.
const QStringList SimAins = {QStringLiteral("08761 0000434"), QStringLiteral("08761 0000435"),
                             QStringLiteral("09995 0001234"), QStringLiteral("11657 0001919"),
                             QStringLiteral("grp2D6C3C-3F5A1C0B5")};

// Long enough for any answer of the simulator; a run that takes longer is stuck.

RecorderRun runSetup(const QStringList &args, const QByteArray &input = QByteArray())
{
    // The child inherits the test's environment except for this one variable. A value set on the
    // machine that runs the tests could otherwise compete with the folder given by --config-dir.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WATTROVE_CONFIG_DIR"));
    return runRecorder(QStringList{QStringLiteral("--setup")} + args, input, environment);
}

// A file that cannot be opened gives the same empty array as an empty file, so tests that need a
// file to be absent ask QFile::exists() instead.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces any former content. Comparing the count catches a short write as well as the -1 of a
// failed one, and the file is closed on return, before a child process reads it.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Gives the permission bits alone: a regular file's 0100600 becomes 0600 under the mask. The -1
// for a failed call equals no mode, so a missing file fails the comparison.
int fileMode(const QString &path)
{
    struct stat st;
    // The encoded path is a temporary that lives until the end of this whole expression, so the
    // pointer stays valid during the call.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Keeps the order of the device list, so comparing with SimAins checks the order too.
QStringList tickedAins(const FritzDeviceList &devices)
{
    QStringList ains;
    for (const FritzDevice &d : devices) {
        if (d.PollActive)
            ains << d.ain;
    }
    return ains;
}

// Ticked or not: together with tickedAins() this shows that devices left out of the choice are
// still stored.
QStringList allAins(const FritzDeviceList &devices)
{
    QStringList ains;
    for (const FritzDevice &d : devices)
        ains << d.ain;
    return ains;
}

// Asks the simulator over its control channel. A reply that is no JSON object, or has no
// "sessions" number, falls through to -1, so a broken answer cannot pass for zero open sessions.
int liveSessions(SimProcess &sim)
{
    return QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8())
        .object()
        .value(QStringLiteral("sessions"))
        .toInt(-1);
}

// A settings folder of its own per test, read back through the program's own settings code.
class Folder
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString settingsFile() const { return file(QStringLiteral("Wattrove.ini")); }
    QString devicesFile() const { return file(QStringLiteral("FritzDevices.ini")); }

    // Reads the disk afresh on each call, so the result shows what the latest run left there.
    Settings load() const
    {
        Settings settings;
        SettingsStore store(path());
        store.load(&settings);
        return settings;
    }
    // The password as the settings file holds it.
    QString storedPassword() const
    {
        // Goes through the raw text because load() would give the password back in plain form, and
        // the test wants to see the scrambled one.
        const QStringList lines = QString::fromUtf8(readFile(settingsFile())).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.startsWith(QStringLiteral("Password=")))
                return line.mid(9);
        }
        return QString();
    }
    QStringList args(const QStringList &more) const
    {
        return QStringList{QStringLiteral("--config-dir"), path()} + more;
    }

private:
    // Deletes the folder with its content when the Folder goes out of scope, so a Folder has to
    // outlive the runs that use it.
    QTemporaryDir m_dir;
};

} // namespace

// Qt Test runs the private slots as tests, except those ending in _data: such a slot fills a table
// for the slot of the same name, which then runs once per row.
class tst_RecorderSetup : public QObject
{
    Q_OBJECT

private slots:
    void chosenByOptionsWithoutQuestions_data();
    void chosenByOptionsWithoutQuestions();
    void failuresWriteNothing_data();
    void failuresWriteNothing();
    void askedOnPipedInput();
    void askedAgainTakesTheStoredAnswers();
    void endOfInputWritesNothing_data();
    void endOfInputWritesNothing();
    void routerCertificateTrustedOnlyWhenAsked_data();
    void routerCertificateTrustedOnlyWhenAsked();
    void helpNamesTheSetup();
    void recorderCarriesTheOldSettingsFileOver();
};

void tst_RecorderSetup::chosenByOptionsWithoutQuestions_data()
{
    QTest::addColumn<bool>("passwordOnStdin");
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QStringList>("expectedTicks");
    QTest::newRow("all, password file") << false << "all" << SimAins;
    QTest::newRow("all, password on stdin") << true << "ALL" << SimAins;
    // The blanks at both ends must not matter, and 116570001919 has to match the listed "11657
    // 0001919". That ticks the devices at indexes 1 and 3 and leaves the other three unticked.
    QTest::newRow("two AINs, one typed without its blank")
        << false << " 08761 0000435,116570001919 " << QStringList{SimAins.at(1), SimAins.at(3)};
}

// Gives every answer as an option, over a settings file that already exists, and checks that the
// set-up merges its values into that file instead of replacing it.
void tst_RecorderSetup::chosenByOptionsWithoutQuestions()
{
    QFETCH(bool, passwordOnStdin);
    QFETCH(QString, devices);
    QFETCH(QStringList, expectedTicks);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    // Values the set-up does not ask about stay as they were; the old file's key of others too.
    QVERIFY(
        writeFile(folder.settingsFile(), "[Setup]\nPollinterval=42\nDBPath=/srv/readings.db\nWindow=Max\n"));
    const QString passwordFile = folder.file(QStringLiteral("password"));
    // The line end is not part of the password: the settings must hold "secret" without it.
    QVERIFY(writeFile(passwordFile, "secret\n"));

    QStringList args = folder.args({QStringLiteral("--router"), sim.baseUrl(), QStringLiteral("--user"),
                                    QStringLiteral("admin"), QStringLiteral("--devices"), devices});
    args << (passwordOnStdin ? QStringList{QStringLiteral("--password-stdin")}
                             : QStringList{QStringLiteral("--password-file"), passwordFile});
    // With a password file, standard input is empty, so a question asked by mistake would meet the
    // end of input and fail the run.
    const RecorderRun run = runSetup(args, passwordOnStdin ? QByteArray("secret\n") : QByteArray());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.both()));
    // Nothing asked, nothing listed.
    QCOMPARE(run.out, QString());

    const Settings settings = folder.load();
    QCOMPARE(settings.FritzBoxUrl, sim.baseUrl());
    QCOMPARE(settings.Username, QStringLiteral("admin"));
    QCOMPARE(settings.Password, QStringLiteral("secret"));
    // The comparison above sees the decoded password; this one sees that the text on disk is the
    // scrambled form.
    QCOMPARE(folder.storedPassword(), SettingsStore::scramblePassword(QStringLiteral("secret")));
    QCOMPARE(settings.Pollinterval, 42);
    QCOMPARE(settings.DBPath, QStringLiteral("/srv/readings.db"));
    // Looks at the raw bytes, with a line end on both sides, so only the whole unchanged line
    // matches.
    QVERIFY(readFile(folder.settingsFile()).contains("\nWindow=Max\n"));
    // writeFile() created this file with whatever mode the umask allows, so the set-up has to
    // bring an existing file to 0600, not just a new one.
    QCOMPARE(fileMode(folder.settingsFile()), 0600);
    QCOMPARE(allAins(settings.devices), SimAins);
    QCOMPARE(tickedAins(settings.devices), expectedTicks);
    QCOMPARE(settings.devices.first().Name, QStringLiteral("Kitchen"));
    QCOMPARE(settings.devices.first().FunctionBitMask, 35712);
    // The count follows the row: "5 of 5" where all are chosen, "2 of 5" for the two AINs.
    QVERIFY2(run.err.contains(QStringLiteral("settings written to %1; %2 of 5 devices to record, in %3")
                                  .arg(folder.settingsFile())
                                  .arg(expectedTicks.size())
                                  .arg(folder.devicesFile())),
             qPrintable(run.err));
    // The set-up's session is not left open on the router.
    QCOMPARE(liveSessions(sim), 0);
}

void tst_RecorderSetup::failuresWriteNothing_data()
{
    QTest::addColumn<QString>("router"); // "sim", "stopped sim" or "no devices"
    QTest::addColumn<QStringList>("options");
    // The codes tell the causes apart: 2 for options or files that cannot be used, 4 for a router
    // that does not answer, 5 for a refused login, 6 for an empty device list.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Has no --router, because the simulator's address is known only once the test has started it.
    const QStringList good = {QStringLiteral("--user"), QStringLiteral("admin"),
                              QStringLiteral("--password-stdin"), QStringLiteral("--devices"),
                              QStringLiteral("all")};
    // The options are the same as in `good`. What makes this row fail is the piped password, which
    // the test picks by this row's name, so the two must be renamed together.
    QTest::newRow("wrong password") << "sim"
                                    << QStringList{QStringLiteral("--user"), QStringLiteral("admin"),
                                                   QStringLiteral("--password-stdin"),
                                                   QStringLiteral("--devices"), QStringLiteral("all")}
                                    << 5
                                    << "refused the user name \"admin\" or the password; nothing was written";
    QTest::newRow("router not reachable")
        << "stopped sim" << good << 4 << "(check the address); nothing was written";
    QTest::newRow("no devices") << "no devices" << good << 6
                                << "lists no smart-home devices; nothing was written";
    // The first AIN exists and the second does not: one unknown AIN refuses the whole choice
    // instead of recording the rest.
    QTest::newRow("unknown AIN")
        << "sim"
        << QStringList{QStringLiteral("--user"), QStringLiteral("admin"), QStringLiteral("--password-stdin"),
                       QStringLiteral("--devices"), QStringLiteral("08761 0000434,99999 0000001")}
        << 2 << "the router has no device with the AIN \"99999 0000001\"; nothing was written";
    QTest::newRow("password as a command-line value")
        << "sim"
        << QStringList{QStringLiteral("--user"), QStringLiteral("admin"),     QStringLiteral("--password"),
                       QStringLiteral("secret"), QStringLiteral("--devices"), QStringLiteral("all")}
        << 2 << "Unknown option 'password'";
    // /dev/null can be read, so the row fails because of the combination and not because of a
    // missing file.
    QTest::newRow("two password sources")
        << "sim" << (good + QStringList{QStringLiteral("--password-file"), QStringLiteral("/dev/null")}) << 2
        << "--password-file and --password-stdin cannot be given together";
    QTest::newRow("missing password file")
        << "sim" << QStringList{QStringLiteral("--user"),          QStringLiteral("admin"),
                                QStringLiteral("--password-file"), QStringLiteral("/nonexistent/password"),
                                QStringLiteral("--devices"),       QStringLiteral("all")}
        << 2 << "cannot read the password file /nonexistent/password";
}

// Starts from a settings file with known content, lets the set-up fail and checks that the file is
// still the same and that no devices file has appeared.
void tst_RecorderSetup::failuresWriteNothing()
{
    QFETCH(QString, router);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Declared before the simulator, so it is destroyed after it and the devices file stays in
    // place for as long as the simulator runs.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    SimProcess::Options simOptions;
    if (router == QLatin1String("no devices")) {
        simOptions.devicesFile = data.filePath(QStringLiteral("devices.xml"));
        QVERIFY(writeFile(simOptions.devicesFile, "<devicelist version=\"1\"></devicelist>\n"));
    }
    SimProcess sim(simOptions);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // Taken while the simulator is up, so that the "stopped sim" row still has a well-formed
    // address to try.
    const QString url = sim.baseUrl();
    // Nobody listens on its port any more.
    if (router == QLatin1String("stopped sim"))
        sim.stop();

    Folder folder;
    QVERIFY(folder.isValid());
    const QByteArray before = "[Setup]\nFritzBoxUrl=http://192.168.178.1\nUsername=old\n";
    QVERIFY(writeFile(folder.settingsFile(), before));
    // Making a QByteArray of the literal compares the text of the tag; two plain char pointers
    // would compare addresses.
    const QByteArray input = QTest::currentDataTag() == QByteArray("wrong password") ? "wrong\n" : "secret\n";
    const RecorderRun run =
        runSetup(folder.args(QStringList{QStringLiteral("--router"), url} + options), input);
    QVERIFY2(run.finished, qPrintable(run.both()));
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QString::number(run.exitCode) + QLatin1Char(' ') + run.both()));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Comparing bytes is stricter than comparing loaded settings: rewriting the same values in
    // another layout would fail too.
    QCOMPARE(readFile(folder.settingsFile()), before);
    QVERIFY(!QFile::exists(folder.devicesFile()));
    // A stopped simulator cannot answer the control request, so its sessions are not asked for.
    if (router != QLatin1String("stopped sim"))
        QCOMPARE(liveSessions(sim), 0);
}

void tst_RecorderSetup::askedOnPipedInput()
{
    // Blanks around the other answers go; the password's are its own.
    SimProcess::Options simOptions;
    simOptions.password = QStringLiteral(" se cret ");
    SimProcess sim(simOptions);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());

    // A choice that names no device is asked again.
    const QByteArray input = " " + sim.baseUrl().toUtf8() + " \n admin\n se cret \n2,9\n1,3-4\n";
    const RecorderRun run = runSetup(folder.args({}), input);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.both()));
    QVERIFY2(run.out.contains(QStringLiteral("Router address [http://fritz.box]: ")), qPrintable(run.out));
    // The two prompts follow each other directly: piped answers are not echoed, so no line end
    // comes between them.
    QVERIFY2(run.out.contains(QStringLiteral("User name: Password: ")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("  1  Kitchen      08761 0000434        FRITZ!DECT 200\n")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("  5  Heating      grp2D6C3C-3F5A1C0B5  -\n")),
             qPrintable(run.out));
    // Once for the refused "2,9" and once more for "1,3-4".
    QCOMPARE(run.out.count(QStringLiteral("Devices to record (numbers such as 1,3-5, or all): ")), 2);
    QVERIFY2(run.err.contains(QStringLiteral("\"9\" is no device number or range of numbers from 1 to 5")),
             qPrintable(run.err));
    // Searches for the password without its outer blanks, so a trimmed copy in either stream would
    // be found as well.
    QVERIFY2(!run.both().contains(QStringLiteral("se cret")), qPrintable(run.both()));

    const Settings settings = folder.load();
    QCOMPARE(settings.FritzBoxUrl, sim.baseUrl());
    QCOMPARE(settings.Username, QStringLiteral("admin"));
    QCOMPARE(settings.Password, QStringLiteral(" se cret "));
    // The numbers shown to the user count from 1, so "1,3-4" means indexes 0, 2 and 3. The 2 from
    // the refused "2,9" must not stay ticked.
    QCOMPARE(tickedAins(settings.devices), (QStringList{SimAins.at(0), SimAins.at(2), SimAins.at(3)}));
    QCOMPARE(fileMode(folder.settingsFile()), 0600);
    // Neither file existed before, so both modes are the ones the set-up gives to new files.
    QCOMPARE(fileMode(folder.devicesFile()), 0600);
}

// Enter at every question keeps what the files hold: the address, the user, the stored password and
// the ticks.
void tst_RecorderSetup::askedAgainTakesTheStoredAnswers()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    // Answers the four questions in the order they are asked: address, user name, password,
    // devices.
    const RecorderRun first = runSetup(folder.args({}), sim.baseUrl().toUtf8() + "\nadmin\nsecret\n2-3\n");
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.both()));
    const QByteArray settingsBefore = readFile(folder.settingsFile());
    const QByteArray devicesBefore = readFile(folder.devicesFile());

    // Four empty lines for the same four questions. A fifth question would run into the end of
    // input and fail the run.
    const RecorderRun again = runSetup(folder.args({}), "\n\n\n\n");
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.both()));
    QVERIFY2(again.out.contains(QStringLiteral("Router address [%1]: ").arg(sim.baseUrl())),
             qPrintable(again.out));
    QVERIFY2(again.out.contains(QStringLiteral("User name [admin]: Password (Enter keeps the stored one): ")),
             qPrintable(again.out));
    // The stored ticks come back as the default, so the range "2-3" typed in the first run is now
    // shown as "2,3".
    QVERIFY2(again.out.contains(QStringLiteral("Devices to record (numbers such as 1,3-5, or all) [2,3]: ")),
             qPrintable(again.out));
    // Equal bytes show that the password was kept too, although it is never printed as a default.
    QCOMPARE(readFile(folder.settingsFile()), settingsBefore);
    QCOMPARE(readFile(folder.devicesFile()), devicesBefore);
}

// "URL" stands for the simulator's address, which differs per run and is put in by the test.
void tst_RecorderSetup::endOfInputWritesNothing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("before the password") << QByteArray("URL\nadmin\n");
    // The numbers start at 1, so "0" is refused and the devices are asked for again; only that
    // second question meets the end of input.
    QTest::newRow("before a good choice") << QByteArray("URL\nadmin\nsecret\n0\n");
}

// Here the folder starts out empty, so "nothing written" means that neither file exists
// afterwards.
void tst_RecorderSetup::endOfInputWritesNothing()
{
    QFETCH(QByteArray, input);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    // Changes nothing in the row with empty input, which already ends at the address question.
    input.replace("URL", sim.baseUrl().toUtf8());
    const RecorderRun run = runSetup(folder.args({}), input);
    QVERIFY2(run.finished && run.exitCode == 2, qPrintable(run.both()));
    QVERIFY2(run.err.contains(QStringLiteral("no answer on standard input; nothing was written")),
             qPrintable(run.err));
    QVERIFY(!QFile::exists(folder.settingsFile()));
    QVERIFY(!QFile::exists(folder.devicesFile()));
}

// Covers both ways of accepting a certificate, the option and the typed answer, each with its
// refusal.
void tst_RecorderSetup::routerCertificateTrustedOnlyWhenAsked_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("trusted");
    const QStringList scripted = {QStringLiteral("--user"), QStringLiteral("admin"),
                                  QStringLiteral("--password-stdin"), QStringLiteral("--devices"),
                                  QStringLiteral("all")};
    QTest::newRow("options without --trust-certificate") << scripted << QByteArray("secret\n") << false;
    QTest::newRow("options with --trust-certificate")
        << (scripted + QStringList{QStringLiteral("--trust-certificate")}) << QByteArray("secret\n") << true;
    // The certificate question comes after the password and before the devices. After "no" the run
    // ends, so this row needs no answer for the devices, while the "yes" row goes on with "all".
    QTest::newRow("asked, answered no") << QStringList{} << QByteArray("admin\nsecret\nno\n") << false;
    QTest::newRow("asked, answered yes") << QStringList{} << QByteArray("admin\nsecret\nyes\nall\n") << true;
}

// Runs the simulator with TLS. The certificate's fingerprint has to be printed whether or not it
// is accepted, so that a user has something to compare.
void tst_RecorderSetup::routerCertificateTrustedOnlyWhenAsked()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(bool, trusted);
    SimProcess::Options simOptions;
    simOptions.tls = true;
    SimProcess sim(simOptions);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    // The address is asked first unless given.
    if (options.isEmpty())
        input.prepend(sim.baseUrl().toUtf8() + '\n');
    else
        options = QStringList{QStringLiteral("--router"), sim.baseUrl()} + options;
    const RecorderRun run = runSetup(folder.args(options), input);
    QVERIFY2(run.finished, qPrintable(run.both()));
    QVERIFY2(run.err.contains(sim.certificateFingerprint()), qPrintable(run.err));
    if (!trusted) {
        QCOMPARE(run.exitCode, 2);
        QVERIFY(!QFile::exists(folder.settingsFile()));
        QVERIFY(!QFile::exists(folder.devicesFile()));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    const Settings settings = folder.load();
    // What is stored is the pin of the simulator's own certificate, not merely a note that the
    // user agreed.
    QCOMPARE(settings.CertificatePin, sim.certificatePin());
    QCOMPARE(tickedAins(settings.devices), SimAins);
}

// Checks two help texts: the recorder's own must mention --setup, and --setup --help must list
// each option with its value.
void tst_RecorderSetup::helpNamesTheSetup()
{
    QProcess process;
    // QStringLiteral needs a string literal, so the build has to define this macro with its
    // quotes.
    process.start(QStringLiteral(WATTROVE_RECORDER_PATH), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(RecorderRun::TimeoutMs));
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(help.contains(QStringLiteral("--setup")), qPrintable(help));
    QVERIFY2(help.contains(QStringLiteral("Folder of Wattrove.ini and FritzDevices.ini")), qPrintable(help));

    const RecorderRun setupHelp = runSetup({QStringLiteral("--help")});
    QVERIFY2(setupHelp.finished && setupHelp.exitCode == 0, qPrintable(setupHelp.both()));
    for (const char *option : {"--router <URL>", "--user <NAME>", "--password-file <FILE>",
                               "--password-stdin", "--devices <all|AIN,AIN>", "--trust-certificate"})
        QVERIFY2(setupHelp.out.contains(QLatin1String(option)), option);
}

// The recorder and its set-up find the settings of earlier versions, and say so once.
void tst_RecorderSetup::recorderCarriesTheOldSettingsFileOver()
{
    Folder folder;
    QVERIFY(folder.isValid());
    // The password is scrambled as the program does it, so that load() can turn it back into
    // "secret" at the end.
    const QByteArray former = "[Setup]\nPollinterval=42\nPassword=" +
                              SettingsStore::scramblePassword(QStringLiteral("secret")).toLatin1() + "\n";
    const QString formerFile = folder.file(QStringLiteral("Ondrilux.ini"));
    QVERIFY(writeFile(formerFile, former));
    const QString line =
        QStringLiteral("Settings carried over from %1 into %2").arg(formerFile, folder.settingsFile());

    QProcess process;
    // The first round finds only the former file and carries it over; the second finds
    // Wattrove.ini in place and must stay silent. One QProcess serves both, since each round waits
    // for the end before the next start.
    for (const int round : {1, 2}) {
        process.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({QStringLiteral("--where")}));
        QVERIFY(process.waitForFinished(RecorderRun::TimeoutMs));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(err.count(line), round == 1 ? 1 : 0);
    }
    // The content is copied byte for byte and the former file is left as it was.
    QCOMPARE(readFile(folder.settingsFile()), former);
    QCOMPARE(readFile(formerFile), former);
    QCOMPARE(folder.load().Pollinterval, 42);
    QCOMPARE(folder.load().Password, QStringLiteral("secret"));
}

// Gives the tests a QCoreApplication and its event loop without needing a display. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_RecorderSetup)
#include "tst_recordersetup.moc"
