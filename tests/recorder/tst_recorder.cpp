/*
 * Starts the built recorder program as a child process and checks what a script or a user would
 * see: exit code, output and log, the settings files and the rows in the SQLite file. A typical
 * test starts a simulated router, writes settings and devices into a temporary folder, runs the
 * recorder on that folder, then reads files, database and the simulator's request counters from
 * outside. Runs that end by themselves go through runRecorder, while looping ones are held in a
 * QProcess, watched through the growing row count and ended by a signal. Tests of the reporting
 * options fill the energy ledger directly and need no router.
 */
#include "core/TextLog.h"
#include "core/Version.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "fritz/CertificatePin.h"
#include "RecorderRun.h"
#include "reports/CsvWriter.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"
#include "support/VictoriaMetrics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/types.h>

namespace {

// The simulator's built-in devices.
const QString KitchenAin = QStringLiteral("08761 0000434");
const QString WasherAin = QStringLiteral("08761 0000435");
const QString ThermostatAin = QStringLiteral("09995 0001234");
const QString SensorAin = QStringLiteral("11657 0001919");
// The masks go into the device file through configuredDevice and tell the recorder what kind of
// device it has. They can be joined with | to describe a device that promises more than the router
// delivers, as onceRecordsTickedDevices does for the washer.
constexpr qint32 OutletMask = 35712;
constexpr qint32 ThermostatMask = 320;
constexpr qint32 SensorMask = 1048864;

// Long enough for any answer of the simulator; a run that takes longer is stuck.

FritzDevice configuredDevice(const QString &ain, quint8 id, qint32 mask, bool ticked)
{
    // Builds an entry of the device file. FunctionBits is decoded from the same mask that is
    // stored, so the two cannot disagree. The name is made from the id, for example "Device 17",
    // and so differs from the simulator's "Washer"; a test that finds "Washer" knows the name came
    // from the router.
    FritzDevice d;
    d.ain = ain;
    d.ID = id;
    d.Name = QStringLiteral("Device %1").arg(id);
    d.FunctionBitMask = mask;
    d.FunctionBits = decodeFunctionBits(mask);
    d.PollActive = ticked;
    return d;
}

// A settings folder of its own per test, written through the program's own settings code.
class Folder
{
public:
    // QTemporaryDir reports a failed creation only through isValid(), so a test checks this before
    // it writes or starts anything.
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Only joins the path; nothing is created, so it also serves for names that must not exist.
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // The same path that writeSettings stores as DBPath. The recorder's lock file sits beside it,
    // under this name with ".lock" appended.
    QString dbPath() const { return file(QStringLiteral("readings.db")); }

    void writeSettings(const QString &url, int pollinterval = 300,
                       const QString &password = QStringLiteral("secret"))
    {
        // Loads before it saves, so a second call replaces the values below and keeps whatever
        // else the file holds. The local variable hides the member function of the same name,
        // which is why the call needs this->.
        SettingsStore store = this->store();
        Settings settings;
        store.loadSettings(&settings);
        settings.FritzBoxUrl = url;
        settings.Username = QStringLiteral("admin");
        settings.Password = password;
        // The database lies inside the temporary folder, so tests share no rows and the file goes
        // when the folder goes.
        settings.DBPath = dbPath();
        settings.TableName = QStringLiteral("Energy");
        // With all four kinds of values switched on, a -1 in a stored row comes from the device
        // and not from a setting that left the value out.
        settings.LogTemp = settings.LogVolt = settings.LogPower = settings.LogEnergy = true;
        // In seconds. Tests of the loop pass 1 to see several cycles quickly; the lock tests pass
        // 3600 so that a looping recorder stores its first cycle and then stays idle.
        settings.Pollinterval = pollinterval;
        settings.LogLevel = 1;
        store.saveSettings(settings);
    }

    void writeDevices(const FritzDeviceList &devices)
    {
        // Starts from fresh settings because only the device list is saved. This writes
        // FritzDevices.ini and makes no Wattrove.ini, which the "no settings file" case relies on.
        Settings settings;
        settings.devices = devices;
        store().saveDevices(settings);
    }

    Settings readSettings() const
    {
        // Goes through the program's own loader, so Password comes back readable here;
        // storedPassword() gives the scrambled text of the same entry.
        Settings settings;
        SettingsStore store = this->store();
        store.loadSettings(&settings);
        return settings;
    }

    FritzDeviceList readDevices() const
    {
        Settings settings;
        SettingsStore store = this->store();
        store.loadDevices(&settings);
        return settings.devices;
    }

    // The password as the settings file holds it.
    QString storedPassword() const
    {
        // Reads the raw text instead of using SettingsStore, since the loader would undo the
        // scrambling that setPasswordStoresItScrambled wants to see. A file that cannot be opened
        // and a file without the entry both give a null string.
        QFile ini(file(QStringLiteral("Wattrove.ini")));
        if (!ini.open(QIODevice::ReadOnly | QIODevice::Text))
            return QString();
        const QString prefix = QStringLiteral("Password=");
        const QStringList lines = QString::fromUtf8(ini.readAll()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        return QString();
    }

    void writeCertificatePin(const QString &pin)
    {
        // Loads first so that the router's URL and login written by writeSettings survive the
        // save. Call it after writeSettings.
        SettingsStore store = this->store();
        Settings settings;
        store.loadSettings(&settings);
        settings.CertificatePin = pin;
        store.saveSettings(settings);
    }

    QStringList args(const QStringList &more) const
    {
        // Puts the folder in front of the other arguments, so a run does not fall back to settings
        // outside the test. args({}) names no mode, which makes the recorder loop until a signal
        // ends it.
        return QStringList{QStringLiteral("--config-dir"), path()} + more;
    }

private:
    // The folder is passed with its trailing slash, as in the other places here that build a
    // SettingsStore.
    SettingsStore store() const { return SettingsStore(path() + QLatin1Char('/')); }

    // The destructor removes the folder with its contents, so a Folder has to outlive the recorder
    // that works in it. QTemporaryDir cannot be copied, hence helpers take a Folder by reference.
    QTemporaryDir m_dir;
};

// The numbers of every "Stored N rows" line, added up.
int rowsClaimedStored(const QString &log)
{
    // The log says "rows" for one row as well, so one pattern is enough. A log with "Stored 2
    // rows" twice gives 4, a log without such a line gives 0. Tests compare the sum with the rows
    // really in the file.
    static const QRegularExpression stored(QStringLiteral("Stored (\\d+) rows"));
    int sum = 0;
    for (auto it = stored.globalMatch(log); it.hasNext();)
        sum += it.next().captured(1).toInt();
    return sum;
}

// Marks a database file as written by a newer engine: SQLite then opens it for reading only,
// whoever runs the test (file permissions would not stop root).
bool makeReadOnlyForTheEngine(const QString &path)
{
    // Byte 18 of an SQLite header is the write version of the file format. SQLite knows 1 and 2; a
    // larger value there makes the file read-only. Byte 19, the read version, stays as it is, so
    // Readings can still count the rows afterwards. ReadWrite mode keeps the existing contents.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(18))
        return false;
    return file.write(QByteArray(1, char(3))) == 1;
}

// Keyed by AIN, so a comparison with an expected map does not depend on the order of the device
// file. If an AIN appeared twice, the later entry would count.
QMap<QString, bool> ticksByAin(const FritzDeviceList &devices)
{
    QMap<QString, bool> ticks;
    for (const FritzDevice &d : devices)
        ticks.insert(d.ain, d.PollActive);
    return ticks;
}

// Asks the simulator how often the home automation page was requested. A page not asked for yet
// has no entry, and the missing value reads as 0. The counter runs since the simulator's start, so
// tests that care about one run take the difference of two calls.
int homeAutoRequests(SimProcess &sim)
{
    const QJsonObject stats = QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
    return stats.value(QStringLiteral("requests"))
        .toObject()
        .value(QStringLiteral("webservices/homeautoswitch.lua"))
        .toInt();
}

// Reads the rows of a database file the recorder writes, from a connection of its own.
class Readings
{
public:
    explicit Readings(const QString &file)
    {
        // Only sets names; the file need not exist yet. Tests therefore build a Readings right
        // after starting the recorder and poll count() until rows arrive.
        m_db.setFileName(file);
        m_db.setTableName(QStringLiteral("Energy"));
        m_db.setLog(&m_log);
    }
    int count()
    {
        // Polling may begin before the recorder has made its file. The check answers 0 then
        // without touching the database, so the observer does not create the file whose existence
        // some tests examine.
        if (!QFile::exists(m_db.fileName()))
            return 0;
        return int(m_db.rowCount());
    }
    // One text per row: AIN, id and the four values.
    QStringList rows()
    {
        QStringList out;
        // Ordered by rowid, which is the order of insertion here.
        // loopGoesOnWhileAnOldFileGetsItsIndex depends on it when it skips the old rows and looks
        // at the cycles' rows in pairs.
        DataQuery *q = m_db.query(
            QStringLiteral("SELECT AIN, DevID, Volt, Power, Current, Temp FROM Energy ORDER BY rowid"));
        for (q->first(); !q->atEnd(); q->next()) {
            // Numbers are printed in their shortest form, so 230.0 becomes "230" and a kitchen row
            // reads "08761 0000434 #16 V=230 P=45.3 C=123 T=21.5". The Current column carries the
            // energy counter in kWh: its 123 is the 123000 Wh that onceWritesTheLedger finds in
            // the ledger.
            out << QStringLiteral("%1 #%2 V=%3 P=%4 C=%5 T=%6")
                       .arg(q->fieldAsString(0))
                       .arg(q->fieldAsInteger(1))
                       .arg(q->fieldAsFloat(2))
                       .arg(q->fieldAsFloat(3))
                       .arg(q->fieldAsFloat(4))
                       .arg(q->fieldAsFloat(5));
        }
        return out;
    }
    QString log() const { return m_log.text(); }

private:
    // Declared before m_db because members are destroyed in reverse order: the database holds a
    // pointer to the log and must go first.
    TextLog m_log;
    EnergyDatabase m_db;
};

} // namespace

// QtTest runs the private slots as tests; a slot ending in _data supplies the rows for the slot of
// the same name. There is no init or cleanup slot and no member data: a test makes its own
// simulator and folder as needed, so tests can be added or run singly in any order.
class tst_Recorder : public QObject
{
    Q_OBJECT

private slots:
    void versionNamesTheProgram();
    void twoRecordersOnOneFolderTellWhatHappened_data();
    void twoRecordersOnOneFolderTellWhatHappened();
    void setPasswordStoresItScrambled_data();
    void setPasswordStoresItScrambled();
    void setPasswordRefusesEmptyInput();
    void tickAndUntick();
    void unknownAinChangesNothing();
    void refusesWhatCannotBeRecorded_data();
    void refusesWhatCannotBeRecorded();
    void discoverCarriesTicksOver();
    void listDevicesPrintsTable();
    void onceRecordsTickedDevices();
    void unwritableDatabaseIsNotClaimedStored_data();
    void unwritableDatabaseIsNotClaimedStored();
    void loopRecordsUntilStopped_data();
    void loopRecordsUntilStopped();
    void loopGoesOnWhileAnOldFileGetsItsIndex();
    void untrustedCertificateEndsTheRun_data();
    void untrustedCertificateEndsTheRun();
    void trustCertificateStoresTheKeyAndRecords();
    void rejectedLoginIsLoggedOncePerOutage();
    void sessionEndsWithTheRecorder_data();
    void sessionEndsWithTheRecorder();
    void onceWritesTheLedger();
    void energyPrintsCsvFromTheLedger_data();
    void energyPrintsCsvFromTheLedger();
    void energyRefusesWhatItCannotAnswer_data();
    void energyRefusesWhatItCannotAnswer();
    void energyWritesNamesAsText_data();
    void energyWritesNamesAsText();
    void energyHouseCsvFromTheLedger_data();
    void energyHouseCsvFromTheLedger();
    void roleSetAndShownByDiscover();
    void roleRefusesWhatItCannotSet_data();
    void roleRefusesWhatItCannotSet();
    void tariffsComparedAndProjectedAsCsv_data();
    void tariffsComparedAndProjectedAsCsv();
    void importHistoryAddsThenNothing();
    void importHistoryOnFirmwareWithoutIt();
    void secondRecorderRefusedWithHoldersPid_data();
    void secondRecorderRefusedWithHoldersPid();
    void staleLockOfKilledRecorderTakenOver();
    void lockPathThatIsNoFileEndsTheRunAtOnce_data();
    void lockPathThatIsNoFileEndsTheRunAtOnce();
    void whereNamesTheFolders_data();
    void whereNamesTheFolders();
    void feedOptionsRefusedBeforeTheRouter_data();
    void feedOptionsRefusedBeforeTheRouter();
    void recordingPushesAndServesMetrics();
    void runsPrintsCsvFromTheLedger_data();
    void runsPrintsCsvFromTheLedger();
    void standbyPrintsCsvFromTheLedger();
    void alertCommandGetsTheAlertWithoutShell();
    void alertCommandEnds_data();
    void alertCommandEnds();
    void alertsOncePerEpisodeAndOnePerOutage();
};

namespace {

// A device name that a shell would take apart and run, and a spreadsheet would take for a formula.
const QString HostileName =
    QStringLiteral("=HYPERLINK(\"x\"); touch pwned1 $(touch pwned2) `touch pwned3` 'q' \\");

// Writes an executable shell script into the folder and returns its path, or a null string if the
// file cannot be opened.
QString writeScript(const Folder &folder, const QString &name, const QByteArray &body)
{
    const QString path = folder.file(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The first line names the interpreter. It is needed because the recorder starts the command
    // without a shell, so the system itself has to find out how to run the file.
    file.write("#!/bin/sh\n" + body);
    // Closed before anyone runs it: Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Adds the alert command and the rules to a folder that writeSettings has already filled.
void writeAlertSettings(const Folder &folder, const QString &command, int seconds, int unreachableMinutes,
                        const QList<DeviceAlerts> &rules)
{
    SettingsStore store(folder.path() + QLatin1Char('/'));
    Settings settings;
    // Loads what is there first, so the router's URL, the login and the database path survive the
    // saves below.
    store.load(&settings);
    settings.AlertCommand = command;
    settings.AlertCommandSeconds = seconds;
    settings.AlertUnreachableMinutes = unreachableMinutes;
    for (const DeviceAlerts &r : rules)
        settings.setAlerts(r);
    // The rules have a save call of their own, so both calls are needed for the command and the
    // rules to reach the recorder.
    store.saveSettings(settings);
    store.saveAlerts(settings);
}

// A rule with one limit, either below or above the given watts; the other limit keeps its default.
DeviceAlerts powerRule(const QString &ain, bool below, double watts)
{
    DeviceAlerts rules;
    rules.ain = ain;
    (below ? rules.powerBelowW : rules.powerAboveW) = watts;
    // Zero minutes lets the first matching reading fire the alert. A --once run takes a single
    // reading and could never fill a longer period.
    rules.powerBelowMinutes = rules.powerAboveMinutes = 0;
    return rules;
}

} // namespace

// The command gets the alert in its environment and a device's name verbatim: it is started without a
// shell, and the name a shell would run runs nothing. --alerts lists the alert afterwards.
void tst_Recorder::alertCommandGetsTheAlertWithoutShell()
{
    // The data goes from the simulator's device name through the recorder into the command's
    // environment, from there into alert.txt, and a second time into the CSV of --alerts. Both
    // ends are compared with the original name.
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // The simulator takes milliwatts: 52000 is the 52.0 W in the log below, just over the rule's
    // limit of 50 W.
    QCOMPARE(sim.control(QStringLiteral("set"), {{QStringLiteral("ain"), KitchenAin},
                                                 {QStringLiteral("name"), HostileName},
                                                 {QStringLiteral("power"), QStringLiteral("52000")}}),
             QStringLiteral("OK"));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
    const QString out = folder.file(QStringLiteral("alert.txt"));
    // The blank in the script's name makes the quotes in the command setting matter. The script
    // writes its first argument and the WATTROVE_ variables into the file named by its second
    // argument, one per line in a fixed order.
    const QString script = writeScript(folder, QStringLiteral("my alert.sh"),
                                       "{ printf 'arg=%s\\n' \"$1\"\n"
                                       "  printf 'device=%s\\nain=%s\\nrule=%s\\nstate=%s\\nvalue=%s\\n' "
                                       "\"$WATTROVE_DEVICE\" \"$WATTROVE_AIN\" "
                                       "\"$WATTROVE_RULE\" \"$WATTROVE_STATE\" \"$WATTROVE_VALUE\"\n"
                                       "  printf 'time=%s\\n' \"$WATTROVE_TIME\"; } > \"$2\"\n");
    // Covers both kinds of quotes. The second word must arrive as the literal text $(touch
    // pwned4); a shell would still leave it alone in single quotes, but a command rebuilt without
    // them would not. The two-argument arg() fills both places at once, so a percent sign in a
    // path is not replaced again.
    writeAlertSettings(folder, QStringLiteral("'%1' '$(touch pwned4)' \"%2\"").arg(script, out), 30, 15,
                       {powerRule(KitchenAin, false, 50)});

    QProcess recorder;
    // Names like pwned1 are relative, so a command that did run would create them in the working
    // directory. Setting it to the folder makes the check further down look in the right place;
    // runRecorder offers no working directory, hence the QProcess here.
    recorder.setWorkingDirectory(folder.path());
    recorder.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({QStringLiteral("--once")}));
    QVERIFY(recorder.waitForFinished(RecorderRun::TimeoutMs));
    const QString err = QString::fromUtf8(recorder.readAllStandardError());
    QVERIFY2(recorder.exitCode() == 0, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Alert: ")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("(08761 0000434) power-above fired: 52.0 W")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("exited with code 0")), qPrintable(err));

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The name arrives here without any change. The CSV below differs from it by an apostrophe.
    QCOMPARE(lines.mid(0, 6),
             (QStringList{QStringLiteral("arg=$(touch pwned4)"), QStringLiteral("device=") + HostileName,
                          QStringLiteral("ain=") + KitchenAin, QStringLiteral("rule=power-above"),
                          QStringLiteral("state=fired"), QStringLiteral("value=52.0 W")}));
    // mid(5) cuts off the five characters of "time=". The hour of tolerance below only shows that
    // the time is a current one.
    const QDateTime time = QDateTime::fromString(lines.value(6).mid(5), Qt::ISODate);
    QVERIFY2(time.isValid() && qAbs(time.secsTo(QDateTime::currentDateTime())) < 3600,
             qPrintable(lines.value(6)));
    for (const char *name : {"pwned1", "pwned2", "pwned3", "pwned4"})
        QVERIFY2(!QFile::exists(folder.file(QString::fromLatin1(name))), name);

    // The listing comes from what the first run stored, so it also proves that alerts outlive the
    // process that raised them.
    const RecorderRun listed = runRecorder(folder.args({QStringLiteral("--alerts")}));
    QVERIFY2(listed.finished && listed.exitCode == 0, qPrintable(listed.err));
    const QList<QStringList> rows = parseCsv(listed.out, QLatin1Char(','));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QStringList{"time", "ain", "device", "rule", "state", "value"}));
    // The name begins with "=", so the CSV puts an apostrophe in front and a spreadsheet shows it
    // as text. The time in the first column is checked separately.
    QCOMPARE(rows[1].mid(1),
             (QStringList{KitchenAin, QLatin1Char('\'') + HostileName, "power-above", "fired", "52.0 W"}));
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    // The alert may have been raised just before midnight and the date read just after it, so
    // yesterday counts too.
    QVERIFY(rows[1][0].startsWith(today) || rows[1][0].startsWith(yesterday));
    // A period without alerts is an answer and not an error: exit code 0 and only the heading
    // line.
    const RecorderRun later =
        runRecorder(folder.args({QStringLiteral("--alerts"), QStringLiteral("--from"), tomorrow}));
    QVERIFY2(later.finished && later.exitCode == 0, qPrintable(later.err));
    QCOMPARE(parseCsv(later.out, QLatin1Char(',')).size(), 1);
    // Month 13 does not exist, and an impossible date is refused with exit code 2.
    const RecorderRun bad =
        runRecorder(folder.args({QStringLiteral("--alerts"), QStringLiteral("--to"), "2026-13-01"}));
    QCOMPARE(bad.exitCode, 2);
}

void tst_Recorder::alertCommandEnds_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");
    QTest::newRow("fails") << QByteArray("echo oops >&2; exit 7\n") << "exited with code 7";
    // exec replaces the shell by sleep, so killing the command's process really ends the sleeper.
    // As a child of the shell it could live on after the kill. The limit of 1 s is set in
    // alertCommandEnds.
    QTest::newRow("hangs") << QByteArray("exec sleep 600\n") << "killed after 1 s";
}

// A command that fails or hangs is logged; the run stores its rows and ends as it would without it.
void tst_Recorder::alertCommandEnds()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // 1000 mW are 1.0 W, below the rule's 5 W.
    QCOMPARE(sim.control(QStringLiteral("set"), {{QStringLiteral("ain"), KitchenAin},
                                                 {QStringLiteral("power"), QStringLiteral("1000")}}),
             QStringLiteral("OK"));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
    const QString script = writeScript(folder, QStringLiteral("alert.sh"), body);
    // The double quotes belong to the command setting and hold the path together. The 1 is the
    // command's time limit in seconds, the 15 the minutes before an unreachable router is
    // reported, which plays no part here.
    writeAlertSettings(folder, QLatin1Char('"') + script + QLatin1Char('"'), 1, 15,
                       {powerRule(KitchenAin, true, 5)});

    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY2(run.finished, qPrintable(run.err));
    // The exit code speaks for the recording: 0 although the command failed or was killed.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("power-below fired: 1.0 W")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Alert command ") + script + QLatin1Char(' ') + logged),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Stored 1 rows")), qPrintable(run.err));
}

// In a loop, a condition that holds over many cycles is one alert and one clear; an outage of the
// router is one alert, not one per device, and the command's failure stops nothing.
void tst_Recorder::alertsOncePerEpisodeAndOnePerOutage()
{
    // Drives one recorder through three phases by changing the simulator while it runs: low power,
    // normal power, router failing. Each phase waits for rows, not for time, so a slow machine
    // only takes longer.
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QCOMPARE(sim.control(QStringLiteral("set"), {{QStringLiteral("ain"), KitchenAin},
                                                 {QStringLiteral("power"), QStringLiteral("1000")}}),
             QStringLiteral("OK"));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl(), 1);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(WasherAin, 17, OutletMask, true)});
    const QString script = writeScript(folder, QStringLiteral("alert.sh"), "exit 1\n");
    // Both devices also get an absence rule of zero minutes. During the outage either could fire
    // at once, so a log with nothing but the router's alert shows that the outage holds the
    // devices' own alerts back.
    DeviceAlerts kitchen = powerRule(KitchenAin, true, 5);
    kitchen.absentMinutes = 0;
    DeviceAlerts washer;
    washer.ain = WasherAin;
    washer.absentMinutes = 0;
    writeAlertSettings(folder, script, 30, 0, {kitchen, washer});

    QProcess recorder;
    recorder.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({}));
    QVERIFY(recorder.waitForStarted());
    Readings readings(folder.dbPath());
    // Two ticked devices give two rows a cycle, so six rows are three cycles with the kitchen
    // under its limit, and still only one alert may come of it.
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 6, 30000);
    QCOMPARE(sim.control(QStringLiteral("set"), {{QStringLiteral("ain"), KitchenAin},
                                                 {QStringLiteral("power"), QStringLiteral("60000")}}),
             QStringLiteral("OK"));
    int rows = readings.count();
    // Four rows are two cycles. One cycle may have read the old power before the change; the
    // second one has certainly read the 60 W.
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= rows + 4, 30000);
    // The next requests fail; rows come again only after they are used up.
    QCOMPARE(sim.control(QStringLiteral("fault"), {{QStringLiteral("status"), QStringLiteral("503")},
                                                   {QStringLiteral("count"), QStringLiteral("6")}}),
             QStringLiteral("OK"));
    // Counted after the fault is set. A cycle already under way may still add its two rows, so the
    // four awaited below need a cycle that succeeded after the failures.
    rows = readings.count();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= rows + 4, 60000);
    ::kill(recorder.processId(), SIGTERM);
    QVERIFY(recorder.waitForFinished(10000));
    QCOMPARE(recorder.exitCode(), 0);
    const QString err = QString::fromUtf8(recorder.readAllStandardError());
    // With the colon the filter takes the alerts themselves and leaves out the lines about the
    // alert command.
    const QStringList alerts = err.split(QLatin1Char('\n')).filter(QStringLiteral(" Alert: "));
    // Fired and cleared for the kitchen's power, fired and cleared for the router, in this order.
    // Per-device absence alerts would raise the number.
    QCOMPARE(alerts.size(), 4);
    QVERIFY2(alerts[0].endsWith(QStringLiteral("(08761 0000434) power-below fired: 1.0 W")), qPrintable(err));
    QVERIFY2(alerts[1].endsWith(QStringLiteral("(08761 0000434) power-below cleared: 60.0 W")),
             qPrintable(err));
    QVERIFY2(alerts[2].contains(QStringLiteral("Alert: router router-unreachable fired")), qPrintable(err));
    QVERIFY2(alerts[3].contains(QStringLiteral("Alert: router router-unreachable cleared")), qPrintable(err));
    // The command ran once per alert, for the clearing ones too, and its failure was logged each
    // time without stopping the loop.
    QCOMPARE(err.count(QStringLiteral("exited with code 1")), 4);

    const RecorderRun listed = runRecorder(folder.args({QStringLiteral("--alerts")}));
    QVERIFY2(listed.finished && listed.exitCode == 0, qPrintable(listed.err));
    // The heading and the four alerts.
    QCOMPARE(parseCsv(listed.out, QLatin1Char(',')).size(), 5);
}

void tst_Recorder::versionNamesTheProgram()
{
    const RecorderRun run = runRecorder({QStringLiteral("--version")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // The adjacent literals are joined at compile time, so the test and the program have to be
    // built with the same version text. The comparison covers the line break, so nothing else may
    // be printed.
    QCOMPARE(run.out, QStringLiteral("wattrove-recorder " WATTROVE_VERSION "\n"));
}

void tst_Recorder::twoRecordersOnOneFolderTellWhatHappened_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("no database file yet") << false;
    QTest::newRow("database file without the table") << true;
}

void tst_Recorder::twoRecordersOnOneFolderTellWhatHappened()
{
    QFETCH(bool, fileExists);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // Which process gets ahead depends on timing, so one round could miss an order of events;
    // three rounds on new folders give it more chances.
    for (int round = 0; round < 3; ++round) {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.writeSettings(sim.baseUrl());
        folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
        if (fileExists) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(folder.dbPath().toUtf8().constData(), &db), SQLITE_OK);
            // Opening alone leaves no database content on disk. Setting user_version forces SQLite
            // to write the header, which gives a valid file without the table.
            QCOMPARE(sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }

        // Both start at once on the same empty folder.
        QProcess first;
        QProcess second;
        first.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({QStringLiteral("--once")}));
        second.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({QStringLiteral("--once")}));
        // Both succeed although only one can hold the lock: a --once run waits for a while instead
        // of giving up at once.
        QVERIFY(first.waitForFinished(RecorderRun::TimeoutMs) &&
                second.waitForFinished(RecorderRun::TimeoutMs));
        const QString logs = QString::fromUtf8(first.readAllStandardError()) + QLatin1Char('\n') +
                             QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(first.exitCode() == 0 && second.exitCode() == 0, qPrintable(logs));

        // Only a table that one of them really made is reported made (a new file gets its table
        // with the file, unless the other one was quicker), and every row claimed stored is in
        // the file.
        const int created = int(logs.count(QStringLiteral("Created table")));
        QVERIFY2(fileExists ? created == 1 : created <= 1, qPrintable(logs));
        QVERIFY2(!logs.contains(QStringLiteral("locked")), qPrintable(logs));
        Readings readings(folder.dbPath());
        // One ticked device and two runs make two rows; neither run may lose its row to the other.
        QCOMPARE(readings.count(), 2);
        QCOMPARE(rowsClaimedStored(logs), readings.count());
    }
}

void tst_Recorder::setPasswordStoresItScrambled_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii line") << QByteArray("s3cret pw\n") << QStringLiteral("s3cret pw");
    // The two bytes C3 BC are the UTF-8 form of ü. The escape ends before "n" because that is no
    // hexadecimal digit. The CR has to be removed along with the LF, or it would become part of
    // the password.
    QTest::newRow("umlaut, CR LF") << QByteArray("gr\xc3\xbcn\r\n") << QStringLiteral("gr\u00fcn");
    QTest::newRow("no final line break") << QByteArray("last") << QStringLiteral("last");
}

void tst_Recorder::setPasswordStoresItScrambled()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    Folder folder;
    QVERIFY(folder.isValid());
    // There is no simulator in this test: setting a password only changes the settings file.
    folder.writeSettings(QStringLiteral("http://127.0.0.1:9"));

    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--set-password")}), input);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    const QString stored = folder.storedPassword();
    QVERIFY(!stored.isEmpty());
    // The file must not hold the password in readable form; the next line shows that the program
    // can still get it back.
    QVERIFY(!stored.contains(expected));
    QCOMPARE(SettingsStore::unscramblePassword(stored), expected);
    const Settings settings = folder.readSettings();
    QCOMPARE(settings.Password, expected);
    // The other settings are kept.
    QCOMPARE(settings.FritzBoxUrl, QStringLiteral("http://127.0.0.1:9"));
    QCOMPARE(settings.DBPath, folder.dbPath());
}

void tst_Recorder::setPasswordRefusesEmptyInput()
{
    Folder folder;
    QVERIFY(folder.isValid());
    // A lone line break is an empty line. It is refused, and no settings file is left behind that
    // would look like a finished set-up.
    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--set-password")}), QByteArray("\n"));
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.err.contains(QStringLiteral("no password")), qPrintable(run.err));
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("Wattrove.ini"))));
}

void tst_Recorder::tickAndUntick()
{
    Folder folder;
    QVERIFY(folder.isValid());
    // One device starts unticked and one ticked, so each option has to change a value and leave
    // the other device alone.
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, false),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true)});

    RecorderRun run = runRecorder(folder.args({QStringLiteral("--tick"), KitchenAin}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(ticksByAin(folder.readDevices()),
             (QMap<QString, bool>{{KitchenAin, true}, {ThermostatAin, true}}));

    // An option may be repeated, and one call then changes several devices.
    run = runRecorder(
        folder.args({QStringLiteral("--untick"), ThermostatAin, QStringLiteral("--untick"), KitchenAin}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const FritzDeviceList devices = folder.readDevices();
    QCOMPARE(ticksByAin(devices), (QMap<QString, bool>{{KitchenAin, false}, {ThermostatAin, false}}));
    // Everything else the file keeps stays as it was.
    QCOMPARE(devices.at(1).ID, quint8(18));
    QCOMPARE(devices.at(1).FunctionBitMask, ThermostatMask);
}

void tst_Recorder::unknownAinChangesNothing()
{
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, false)});
    // The bytes before and after are compared instead of the parsed devices, so a rewrite that
    // changed the text in any way would show as well.
    QFile file(folder.file(QStringLiteral("FritzDevices.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A known AIN in the same call is not ticked either; letter case counts.
    const RecorderRun run = runRecorder(folder.args(
        {QStringLiteral("--tick"), KitchenAin, QStringLiteral("--tick"), QStringLiteral("08761 000043X")}));
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.err.contains(QStringLiteral("08761 000043X")), qPrintable(run.err));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void tst_Recorder::refusesWhatCannotBeRecorded_data()
{
    // The exit code separates two cases: 1 when the set-up is readable but there is nothing to
    // record, 2 when the settings themselves are missing or incomplete.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("nothing ticked") << QStringLiteral("unticked") << QStringLiteral("nothing to record") << 1;
    QTest::newRow("no devices") << QStringLiteral("no devices") << QStringLiteral("nothing to record") << 1;
    QTest::newRow("no password") << QStringLiteral("no password") << QStringLiteral("--set-password") << 2;
    QTest::newRow("no settings file")
        << QStringLiteral("no settings") << QStringLiteral("no settings file") << 2;
    QTest::newRow("settings unreadable")
        << QStringLiteral("unreadable") << QStringLiteral("Unable to read") << 2;
    QTest::newRow("folder missing") << QStringLiteral("missing folder") << QStringLiteral("does not exist")
                                    << 2;
}

void tst_Recorder::refusesWhatCannotBeRecorded()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(int, exitCode);
    Folder folder;
    QVERIFY(folder.isValid());
    QString dir = folder.path();
    // The folder is built by leaving out exactly what the row is about. The missing folder case
    // fills the real folder but hands the recorder a path that does not exist.
    if (setup != QLatin1String("no settings") && setup != QLatin1String("unreadable"))
        folder.writeSettings(QStringLiteral("http://127.0.0.1:9"));
    if (setup == QLatin1String("no password"))
        folder.writeSettings(QStringLiteral("http://127.0.0.1:9"), 300, QString());
    if (setup != QLatin1String("no devices") && setup != QLatin1String("missing folder"))
        folder.writeDevices(
            {configuredDevice(KitchenAin, 16, OutletMask, setup != QLatin1String("unticked"))});
    // A directory in place of the settings file exists but cannot be read as a file, whoever runs
    // the test; permissions would not stop root.
    if (setup == QLatin1String("unreadable"))
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Wattrove.ini")));
    if (setup == QLatin1String("missing folder"))
        dir = folder.file(QStringLiteral("absent"));

    // The empty entry stands for no mode option, the looping run. It has to end by itself too: if
    // it started to loop, runRecorder would give up waiting and finished would be false.
    QStringList modes{QStringLiteral("--once"), QString()};
    // Without a password these two modes cannot log in to the router either, so they have to
    // refuse with the same message.
    if (setup == QLatin1String("no password"))
        modes << QStringLiteral("--discover") << QStringLiteral("--list-devices");
    for (const QString &mode : modes) {
        QStringList args{QStringLiteral("--config-dir"), dir};
        if (!mode.isEmpty())
            args << mode;
        const RecorderRun run = runRecorder(args);
        QVERIFY(run.finished);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.exitCode, exitCode);
    }
    QVERIFY(!QFile::exists(folder.dbPath()));
}

void tst_Recorder::discoverCarriesTicksOver()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    // The order differs from the router's on purpose: a device the router does not have, then a
    // ticked thermostat, then an unticked outlet. A result that merely kept the file's order or
    // carried ticks over by position would fail below.
    folder.writeDevices({configuredDevice(QStringLiteral("99999 0000001"), 99, OutletMask, true),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true),
                         configuredDevice(KitchenAin, 16, OutletMask, false)});

    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--discover")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(WasherAin), qPrintable(run.out));

    const FritzDeviceList devices = folder.readDevices();
    QStringList ains;
    for (const FritzDevice &d : devices)
        ains << d.ain;
    // The router's list in its order: the removed device is gone, new ones arrive unticked.
    QCOMPARE(ains.mid(0, 4), (QStringList{KitchenAin, WasherAin, ThermostatAin, SensorAin}));
    QCOMPARE(devices.size(), 5);
    // Only the thermostat at index 2 was ticked before and is known to the router. The kitchen was
    // known but unticked, and the washer and the last two are new.
    QVERIFY(!devices.at(0).PollActive);
    QVERIFY(!devices.at(1).PollActive);
    QVERIFY(devices.at(2).PollActive);
    QVERIFY(!devices.at(3).PollActive);
    QVERIFY(!devices.at(4).PollActive);
    QCOMPARE(devices.at(1).Name, QStringLiteral("Washer"));

    // A router that does not answer leaves the device file alone.
    sim.stop();
    // The number of devices must stay at 5. A failed request must not be taken for a router
    // without devices, which would wipe the user's ticks.
    const RecorderRun failed = runRecorder(folder.args({QStringLiteral("--discover")}));
    QVERIFY(failed.finished);
    QVERIFY(failed.exitCode != 0);
    QCOMPARE(folder.readDevices().size(), 5);
}

void tst_Recorder::listDevicesPrintsTable()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    // The file knows only the washer, so the other four lines of the table must come from the
    // router, and the x must come from the file.
    folder.writeDevices({configuredDevice(WasherAin, 17, OutletMask, true)});

    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--list-devices")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6); // heading and five devices
    QVERIFY(lines.at(0).contains(QStringLiteral("AIN")));
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("x")) && lines.at(2).contains(WasherAin),
             qPrintable(run.out));
    QVERIFY(lines.at(1).contains(KitchenAin) && lines.at(1).contains(QStringLiteral("Kitchen")));
    QVERIFY(!lines.at(1).startsWith(QStringLiteral("x")));
    // Nothing is recorded and the device file is not touched.
    QVERIFY(!QFile::exists(folder.dbPath()));
    QCOMPARE(folder.readDevices().size(), 1);
}

void tst_Recorder::onceRecordsTickedDevices()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         // The device file promises a thermostat the router's washer does not have:
                         // its empty reading is stored as -1 and the rows after it are stored too.
                         configuredDevice(WasherAin, 17, OutletMask | ThermostatMask, true),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true),
                         configuredDevice(SensorAin, 19, SensorMask, true),
                         configuredDevice(QStringLiteral("12345 6789012"), 77, OutletMask, true),
                         configuredDevice(QStringLiteral("grp2D6C3C-3F5A1C0B5"), 132, 4160, false)});
    QVERIFY(!QFile::exists(folder.dbPath()));

    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    // The first start created the database; the device the router lacks and the unticked
    // group give no row.
    Readings readings(folder.dbPath());
    // Four of the six configured devices give a row, in the order of the device file. -1 stands
    // for a value the device does not deliver, so the thermostat has no voltage, power or counter,
    // while the sensor's -3.5 is a real temperature.
    QCOMPARE(readings.rows(), (QStringList{KitchenAin + QStringLiteral(" #16 V=230 P=45.3 C=123 T=21.5"),
                                           WasherAin + QStringLiteral(" #17 V=230 P=1805 C=49 T=-1"),
                                           ThermostatAin + QStringLiteral(" #18 V=-1 P=-1 C=-1 T=20.5"),
                                           SensorAin + QStringLiteral(" #19 V=-1 P=-1 C=-1 T=-3.5")}));
    // The log tells how many rows reached the file.
    QVERIFY2(run.err.contains(QStringLiteral("Stored 4 rows")), qPrintable(run.err));
    // Checks the log against the file: the number claimed as stored must be the number of rows
    // found there.
    QCOMPARE(rowsClaimedStored(run.err), readings.count());

    // A router that does not answer: a failure, and nothing stored.
    sim.stop();
    // The same database is used again, so the count of 4 shows that a failed run neither adds rows
    // nor removes them.
    const RecorderRun failed = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY(failed.finished);
    QVERIFY(failed.exitCode != 0);
    QCOMPARE(readings.count(), 4);
    QCOMPARE(rowsClaimedStored(failed.err), 0);
}

void tst_Recorder::unwritableDatabaseIsNotClaimedStored_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("file read-only for the engine") << false;
    QTest::newRow("directory in place of the file") << true;
}

void tst_Recorder::unwritableDatabaseIsNotClaimedStored()
{
    QFETCH(bool, directory);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true)});

    // The first run makes the file and its table, as a user's set-up does.
    const RecorderRun first = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.err));
    QCOMPARE(Readings(folder.dbPath()).count(), 2);

    // Remembers where the rows of the first run are, because in the directory case the real file
    // is moved away and readings.db becomes a folder.
    QString kept = folder.dbPath();
    if (directory) {
        kept = folder.file(QStringLiteral("kept.db"));
        QVERIFY(QFile::rename(folder.dbPath(), kept));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("readings.db")));
    } else {
        QVERIFY(makeReadOnlyForTheEngine(folder.dbPath()));
    }

    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY(run.finished);
    // The router answers in this run, so the failure is the database's alone. It must show in the
    // exit code and not only in the log.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(rowsClaimedStored(run.err), 0);
    QVERIFY2(!run.err.contains(QStringLiteral("Stored 2 rows")), qPrintable(run.err));
    if (directory)
        QVERIFY(QFileInfo(folder.dbPath()).isDir());
    Readings readings(kept);
    // The failed run has neither added to the two rows of the first run nor damaged them.
    QCOMPARE(readings.count(), 2);
}

void tst_Recorder::loopRecordsUntilStopped_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_Recorder::loopRecordsUntilStopped()
{
    QFETCH(int, signalNumber);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    // An interval of one second, with two ticked devices, gives two rows a cycle; the checks for
    // even numbers further down build on that.
    folder.writeSettings(sim.baseUrl(), 1);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true)});

    QProcess recorder;
    recorder.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({}));
    QVERIFY(recorder.waitForStarted());
    Readings readings(folder.dbPath());
    // Three cycles, one second apart.
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 6, 30000);
    QCOMPARE(recorder.state(), QProcess::Running);

    // Every answer from now on takes twenty seconds; wait until a request is in flight.
    QCOMPARE(sim.control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("20000")},
                                                   {QStringLiteral("count"), QStringLiteral("100")}}),
             QStringLiteral("OK"));
    // Read after the delay is set. When the counter grows beyond it, a request that will take
    // twenty seconds has begun, and the signal below meets the recorder while it waits.
    const int requestsBefore = homeAutoRequests(sim);
    QTRY_VERIFY_WITH_TIMEOUT(homeAutoRequests(sim) > requestsBefore, 10000);
    const int rowsBefore = readings.count();

    ::kill(recorder.processId(), signalNumber);
    // The limit is well below the twenty seconds of the delayed answer, so the recorder passes
    // only if it drops the request instead of waiting for it.
    QVERIFY(recorder.waitForFinished(5000));
    QCOMPARE(recorder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recorder.exitCode(), 0);
    // The abandoned request stored nothing.
    QCOMPARE(readings.count(), rowsBefore);
    // A cycle stores both devices or none: an odd number would mean that the signal cut a cycle in
    // half.
    QVERIFY(rowsBefore % 2 == 0);
    const QString err = QString::fromUtf8(recorder.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("Stored 2 rows")), qPrintable(err));
    // "secret" is the password that writeSettings uses unless told otherwise; it must not turn up
    // in the log.
    QVERIFY2(!err.contains(QStringLiteral("secret")), qPrintable(err));
    // Every row the log claims is in the file, and no other.
    QCOMPARE(rowsClaimedStored(err), rowsBefore);
}

// An older file without the readings index: the recorder builds it while its cycles go on, says so
// at the start and the end, and every row a cycle read reaches the file once.
void tst_Recorder::loopGoesOnWhileAnOldFileGetsItsIndex()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl(), 1);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true)});
    // Enough rows for the build to take a while, so that cycles can fall into it.
    constexpr int OldRows = 300000;
    {
        sqlite3 *db = nullptr;
        sqlite3_open(folder.dbPath().toUtf8().constData(), &db);
        // The recursive query counts from 1 to OldRows and makes a row for every ten seconds, 8640
        // a day. For i = 8641 the day is 8641 / 8640 = 1, thus 2020-01-02, and the time is 1 * 10
        // s, thus 00:00:10. The modulo signs are followed by a blank, so arg() does not take them
        // for places to fill.
        const QByteArray fill =
            QStringLiteral("CREATE TABLE Energy (Date TEXT, TIME TEXT, Volt REAL, Power REAL, Current REAL, "
                           "\"Temp\" REAL, AIN TEXT, DevID INTEGER);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO Energy SELECT date('2020-01-01', '+' || (i / 8640) || ' days'), "
                           "time(i % 8640 * 10, 'unixepoch'), 230, 1, 2, 3, 'old', 16 + i % 4 FROM n")
                .arg(OldRows)
                .toUtf8();
        QCOMPARE(sqlite3_exec(db, fill.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    QProcess recorder;
    recorder.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({}));
    QVERIFY(recorder.waitForStarted());
    QString err;
    // Reading the error output empties it, so the pieces have to be collected. The macro evaluates
    // the expression many times, and each time only the new output is appended.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(recorder.readAllStandardError()))
                                 .contains(QStringLiteral("Index of table \"Energy\" built in")),
                             60000);
    Readings readings(folder.dbPath());
    // Two more cycles beyond the old rows. Rows that were read during the build have to arrive as
    // well.
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= OldRows + 4, 30000);
    ::kill(recorder.processId(), SIGTERM);
    QVERIFY(recorder.waitForFinished(10000));
    QCOMPARE(recorder.exitCode(), 0);
    err += QString::fromUtf8(recorder.readAllStandardError());

    QCOMPARE(err.count(QStringLiteral("Building the index of table \"Energy\" in ")), 1);
    QCOMPARE(err.count(QStringLiteral("Index of table \"Energy\" built in ")), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("built in \\d+\\.\\d s")).match(err).hasMatch(),
             qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("not stored")), qPrintable(err));
    // Every row the log claims is in the file, once, in the order of the cycles.
    const QStringList rows = readings.rows().mid(OldRows);
    QCOMPARE(rows.size(), rowsClaimedStored(err));
    QVERIFY(rows.size() >= 4 && rows.size() % 2 == 0);
    // Each cycle writes the kitchen and then the thermostat. A lost, doubled or misplaced row
    // would break the pattern of pairs from there on.
    for (int i = 0; i < rows.size(); i += 2) {
        QVERIFY2(rows.at(i).startsWith(KitchenAin), qPrintable(rows.join(QLatin1Char('\n'))));
        QVERIFY2(rows.at(i + 1).startsWith(ThermostatAin), qPrintable(rows.join(QLatin1Char('\n'))));
    }
    sqlite3 *db = nullptr;
    // Opened for reading only, so the check cannot change the file it examines.
    sqlite3_open_v2(folder.dbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *index = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'Energy_DevID_Date_Time'", -1,
                       &index, nullptr);
    QCOMPARE(sqlite3_step(index), SQLITE_ROW);
    QCOMPARE(sqlite3_column_int(index, 0), 1);
    // The statement has to be finalized first; sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(index);
    sqlite3_close(db);
}

// The pin of a key that no simulator ever has (a fixed certificate made with the openssl tool).
static const QString OtherKeyPin = QStringLiteral("sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=");

// Adds up the requests to all pages, the login page included, whereas homeAutoRequests counts a
// single page.
static int routerRequests(SimProcess &sim)
{
    const QJsonObject requests = QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8())
                                     .object()
                                     .value(QStringLiteral("requests"))
                                     .toObject();
    int total = 0;
    for (auto it = requests.begin(); it != requests.end(); ++it)
        total += it.value().toInt();
    return total;
}

void tst_Recorder::untrustedCertificateEndsTheRun_data()
{
    QTest::addColumn<QString>("storedPin");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no key stored, --once") << QString() << QStringList{QStringLiteral("--once")};
    QTest::newRow("no key stored, --discover") << QString() << QStringList{QStringLiteral("--discover")};
    // Without arguments the recorder would loop. A changed key must end that mode too, not only
    // the runs that end anyway.
    QTest::newRow("another key stored, recording") << OtherKeyPin << QStringList();
}

void tst_Recorder::untrustedCertificateEndsTheRun()
{
    QFETCH(QString, storedPin);
    QFETCH(QStringList, arguments);
    SimProcess::Options options;
    options.tls = true;
    SimProcess sim(options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    // Written after writeSettings, because it loads the file and saves it with the pin added.
    folder.writeCertificatePin(storedPin);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});

    const RecorderRun run = runRecorder(folder.args(arguments));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    // What to compare, and how to accept it.
    QVERIFY2(run.err.contains(sim.certificateFingerprint()), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("--trust-certificate")), qPrintable(run.err));
    if (!storedPin.isEmpty()) {
        // With a stored key the message has to tell a change from a first contact and show both
        // fingerprints, so that a user can compare old and new.
        QVERIFY2(run.err.contains(QStringLiteral("has changed")), qPrintable(run.err));
        QVERIFY(run.err.contains(CertificatePin::keyFingerprintOfPin(storedPin)));
        QVERIFY(run.err.contains(CertificatePin::keyFingerprintOfPin(sim.certificatePin())));
    }
    // Nothing reached the router, nothing was trusted or stored.
    QCOMPARE(routerRequests(sim), 0);
    QCOMPARE(folder.readSettings().CertificatePin, storedPin);
    QCOMPARE(folder.readDevices().size(), 1);
    QCOMPARE(Readings(folder.dbPath()).count(), 0);
}

void tst_Recorder::trustCertificateStoresTheKeyAndRecords()
{
    SimProcess::Options options;
    options.tls = true;
    SimProcess sim(options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});

    // The option is combined with a normal run: the key is stored and the same run goes on to
    // record.
    RecorderRun run =
        runRecorder(folder.args({QStringLiteral("--once"), QStringLiteral("--trust-certificate")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(folder.readSettings().CertificatePin, sim.certificatePin());
    Readings readings(folder.dbPath());
    QCOMPARE(readings.count(), 1);

    // Trusted from now on: no option needed.
    run = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readings.count(), 2);

    // A new certificate: refused, then accepted with the option.
    QVERIFY2(sim.renewCertificate(), qPrintable(sim.errorString()));
    run = runRecorder(folder.args({QStringLiteral("--once")}));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(readings.count(), 2);
    run = runRecorder(folder.args({QStringLiteral("--once"), QStringLiteral("--trust-certificate")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // certificatePin() now gives the renewed key, so this shows that the old pin was replaced.
    QCOMPARE(folder.readSettings().CertificatePin, sim.certificatePin());
    QCOMPARE(readings.count(), 3);

    const RecorderRun help = runRecorder({QStringLiteral("--help")});
    QVERIFY(help.out.contains(QStringLiteral("--trust-certificate")));
}

void tst_Recorder::rejectedLoginIsLoggedOncePerOutage()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl(), 1, QStringLiteral("not-the-password"));
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
    // Reads a counter from the top level of the statistics. The requests per page lie one level
    // deeper, which is why homeAutoRequests is separate.
    const auto stat = [&sim](const char *name) {
        return QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8())
            .object()
            .value(QLatin1String(name))
            .toInt();
    };

    QProcess recorder;
    recorder.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({}));
    QVERIFY(recorder.waitForStarted());
    // A second attempt comes only after the first block time (1 s, cycles of 1 s) has passed.
    QTRY_VERIFY_WITH_TIMEOUT(stat("failedLogins") >= 2, 30000);
    ::kill(recorder.processId(), SIGTERM);
    QVERIFY(recorder.waitForFinished(10000));
    QCOMPARE(recorder.exitCode(), 0);

    const QString err = QString::fromUtf8(recorder.readAllStandardError());
    // At least two logins have failed by now, yet the log names the rejection once. With one line
    // per attempt, a wrong password would fill the log of a recorder that runs for weeks.
    QCOMPARE(err.count(QStringLiteral("The router rejected the user name or password")), 1);
    // No attempt met the router's block, and no command went out without a session.
    QCOMPARE(stat("blockedLogins"), 0);
    QCOMPARE(homeAutoRequests(sim), 0);
    QVERIFY2(!err.contains(QStringLiteral("not-the-password")), qPrintable(err));
}

void tst_Recorder::sessionEndsWithTheRecorder_data()
{
    QTest::addColumn<bool>("once");
    QTest::newRow("--once") << true;
    QTest::newRow("SIGTERM") << false;
}

void tst_Recorder::sessionEndsWithTheRecorder()
{
    QFETCH(bool, once);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl(), 1);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
    const auto stats = [&sim] {
        return QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
    };

    if (once) {
        const RecorderRun run = runRecorder(folder.args({QStringLiteral("--once")}));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    } else {
        QProcess recorder;
        recorder.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({}));
        QVERIFY(recorder.waitForStarted());
        Readings readings(folder.dbPath());
        // One row a cycle, so two rows are two cycles. Together with the single login counted
        // below, this shows that cycles share a session.
        QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 2, 30000);
        ::kill(recorder.processId(), SIGTERM);
        QVERIFY(recorder.waitForFinished(10000));
        QCOMPARE(recorder.exitCode(), 0);
    }
    QCOMPARE(stats().value(QStringLiteral("logins")).toInt(), 1);
    // No session is left open on the router, whether the recorder ended by itself or by a signal.
    QCOMPARE(stats().value(QStringLiteral("sessions")).toInt(), 0);
    const QString lastLogin = stats()
                                  .value(QStringLiteral("lastQuery"))
                                  .toObject()
                                  .value(QStringLiteral("login_sid.lua"))
                                  .toString();
    // The last request to the login page was the logout. The session id after "sid=" differs from
    // run to run, so only the beginning is compared.
    QVERIFY2(lastLogin.startsWith(QStringLiteral("logout=1&sid=")), qPrintable(lastLogin));
}

void tst_Recorder::onceWritesTheLedger()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true)});
    // Taken before the run so that the time window of the queries below surely contains the
    // reading, whatever the run's duration up to an hour.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    EnergyDatabase db;
    db.setFileName(folder.dbPath());
    const QList<LedgerReading> kitchen = db.ledger().readings(KitchenAin, before - 1, before + 3600).value();
    QCOMPARE(kitchen.size(), 1);
    // The router's integers, not the rounded display texts: 45.3 W, 230 V, 123 kWh, 21.5 °C.
    QVERIFY(kitchen.at(0).powerMw && qAbs(*kitchen.at(0).powerMw - 45300) < 50);
    // The ledger keeps millivolts, milliwatts, watt-hours and tenths of a degree as integers. The
    // tolerances allow for the difference between the displayed value and the router's finer
    // number.
    QVERIFY(kitchen.at(0).voltageMv && qAbs(*kitchen.at(0).voltageMv - 230000) < 1000);
    QVERIFY(kitchen.at(0).energyWh && qAbs(*kitchen.at(0).energyWh - 123000) < 500);
    QCOMPARE(kitchen.at(0).celsiusTenths, std::optional<qint64>(215));
    QVERIFY(!kitchen.at(0).imported);
    const QList<LedgerReading> thermostat =
        db.ledger().readings(ThermostatAin, before - 1, before + 3600).value();
    QCOMPARE(thermostat.size(), 1);
    // In the ledger a value the device does not have is absent, unlike in the Energy table, where
    // it is stored as -1.
    QCOMPARE(thermostat.at(0).powerMw, std::nullopt);
    QCOMPARE(thermostat.at(0).energyWh, std::nullopt);
    // The last polled time is that of the only reading, so the run has noted it for the kitchen.
    QCOMPARE(db.ledger().lastPolledTime(KitchenAin).value(), std::optional<qint64>(kitchen.at(0).time));
}

namespace {

// A ledger of two plugs in Berlin's calendar, around the spring change of clocks.
void fillLedger(const QString &file, const QString &kitchenName = QStringLiteral("Kitchen, fridge"))
{
    // The zone is named here and does not come from the machine, so the expected days hold
    // wherever the tests run. runInBerlin gives the recorder the same zone.
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    EnergyDatabase db;
    db.setFileName(file);
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    db.ledger().setTimeZone(berlin);
    const qint64 start = QDateTime(QDate(2024, 3, 30), QTime(0, 0), berlin).toSecsSinceEpoch();
    // 73 hourly readings over 72 real hours. The clock skips an hour on 31 March, so the last one
    // falls on 2 April at 01:00 instead of midnight. At 10 Wh an hour the kitchen has 240 Wh on 30
    // March, 230 Wh on the 23-hour day, 240 Wh on 1 April and 10 Wh on 2 April.
    for (int h = 0; h <= 3 * 24; ++h) {
        LedgerReading kitchen;
        kitchen.ain = KitchenAin;
        kitchen.name = kitchenName;
        kitchen.time = start + h * 3600;
        kitchen.energyWh = 1000 + 10 * h;
        // Copies time and the rest from the kitchen's reading; only AIN, name and counter differ.
        LedgerReading washer = kitchen;
        washer.ain = WasherAin;
        washer.name = QStringLiteral("Washer");
        washer.energyWh = 5000 + 100 * h;
        QVERIFY(db.ledger().addReadings({kitchen, washer}));
    }
}

// The first entry of more has to be the value of --energy, day or month.
QStringList energyArgs(const Folder &folder, const QStringList &more)
{
    return folder.args(QStringList{QStringLiteral("--energy")} + more);
}

// Runs the recorder with Berlin as its local time zone. Days and months begin at local midnight,
// so the machine's own zone would move energy from one line of the CSV to another.
RecorderRun runInBerlin(const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    return runRecorder(args, QByteArray(), env);
}

} // namespace

void tst_Recorder::energyPrintsCsvFromTheLedger_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("csv");
    const QString header = QStringLiteral("period,ain,name,energy_wh\n");
    // A name with a comma is quoted, one without is not. Lines are sorted by period first and by
    // AIN within it.
    QTest::newRow("day") << QStringList{QStringLiteral("day")}
                         << header + QStringLiteral("2024-03-30,08761 0000434,\"Kitchen, fridge\",240\n"
                                                    "2024-03-30,08761 0000435,Washer,2400\n"
                                                    "2024-03-31,08761 0000434,\"Kitchen, fridge\",230\n"
                                                    "2024-03-31,08761 0000435,Washer,2300\n"
                                                    "2024-04-01,08761 0000434,\"Kitchen, fridge\",240\n"
                                                    "2024-04-01,08761 0000435,Washer,2400\n"
                                                    "2024-04-02,08761 0000434,\"Kitchen, fridge\",10\n"
                                                    "2024-04-02,08761 0000435,Washer,100\n");
    // --to includes the day it names: from and to on the same day give that whole day, here the 23
    // hours of the clock change at 100 Wh each.
    QTest::newRow("day --from --to --ain")
        << QStringList{QStringLiteral("day"),
                       QStringLiteral("--from"),
                       QStringLiteral("2024-03-31"),
                       QStringLiteral("--to"),
                       QStringLiteral("2024-03-31"),
                       QStringLiteral("--ain"),
                       WasherAin}
        << header + QStringLiteral("2024-03-31,08761 0000435,Washer,2300\n");
    // The months are the sums of the days above: 240 + 230 = 470 for March and 240 + 10 = 250 for
    // April.
    QTest::newRow("month") << QStringList{QStringLiteral("month")}
                           << header + QStringLiteral("2024-03,08761 0000434,\"Kitchen, fridge\",470\n"
                                                      "2024-03,08761 0000435,Washer,4700\n"
                                                      "2024-04,08761 0000434,\"Kitchen, fridge\",250\n"
                                                      "2024-04,08761 0000435,Washer,2500\n");
    // A period without readings is no error. The heading is printed so that a script gets a valid,
    // if empty, table.
    QTest::newRow("month --from past the readings")
        << QStringList{QStringLiteral("month"), QStringLiteral("--from"), QStringLiteral("2024-05-01")}
        << header;
}

void tst_Recorder::energyPrintsCsvFromTheLedger()
{
    QFETCH(QStringList, args);
    QFETCH(QString, csv);
    Folder folder;
    QVERIFY(folder.isValid());
    // No simulator runs in this test; the answer has to come from the ledger alone.
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    fillLedger(folder.dbPath());
    const RecorderRun run = runInBerlin(energyArgs(folder, args));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, csv);
}

void tst_Recorder::energyRefusesWhatItCannotAnswer_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("database"); // "ledger", "table only" or "none"
    QTest::addColumn<QString>("message");
    QTest::newRow("week") << QStringList{QStringLiteral("week")} << "ledger"
                          << "--energy takes";
    QTest::newRow("--from 2024-13-01")
        << QStringList{QStringLiteral("day"), QStringLiteral("--from"), QStringLiteral("2024-13-01")}
        << "ledger"
        << "is no date";
    // Dates are taken only in the form year-month-day; the German form is refused instead of being
    // guessed at.
    QTest::newRow("--to 31.03.2024") << QStringList{QStringLiteral("day"), QStringLiteral("--to"),
                                                    QStringLiteral("31.03.2024")}
                                     << "ledger"
                                     << "is no date";
    QTest::newRow("--from after --to")
        << QStringList{QStringLiteral("day"), QStringLiteral("--from"), QStringLiteral("2024-04-02"),
                       QStringLiteral("--to"), QStringLiteral("2024-04-01")}
        << "ledger"
        << "is after";
    QTest::newRow("unknown AIN") << QStringList{QStringLiteral("day"), QStringLiteral("--ain"),
                                                QStringLiteral("99999 9999999")}
                                 << "ledger"
                                 << "unknown AIN";
    // Here the database has the Energy table but no ledger, as a file does that was only ever
    // written the older way.
    QTest::newRow("table only") << QStringList{QStringLiteral("day")} << "table only"
                                << "no energy ledger";
    QTest::newRow("no database") << QStringList{QStringLiteral("month")} << "none"
                                 << "no database";
}

void tst_Recorder::energyRefusesWhatItCannotAnswer()
{
    QFETCH(QStringList, args);
    QFETCH(QString, database);
    QFETCH(QString, message);
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    if (database == QLatin1String("ledger")) {
        fillLedger(folder.dbPath());
    } else if (database == QLatin1String("table only")) {
        // Uses SQLite directly, because createIfMissing of the program's own class, as fillLedger
        // uses it, leads to a database with a ledger.
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(folder.dbPath().toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_exec(raw,
                     "CREATE TABLE Energy (Date TEXT, TIME TEXT, Volt REAL, Power REAL, Current REAL, "
                     "Temp REAL, AIN TEXT, DevID INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    const RecorderRun run = runInBerlin(energyArgs(folder, args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Nothing may appear on standard output, or a script that stores the CSV would keep an error
    // as data.
    QVERIFY(run.out.isEmpty());
    // Answering never makes a database or a ledger.
    if (database == QLatin1String("none"))
        QVERIFY(!QFile::exists(folder.dbPath()));
    if (database == QLatin1String("table only")) {
        EnergyDatabase db;
        db.setFileName(folder.dbPath());
        // The check opens the file with the program's own class, so it switches the making of a
        // ledger off before it asks whether there is one.
        db.setCreatesLedger(false);
        QVERIFY(!db.ledger().exists().value());
    }
}

void tst_Recorder::tariffsComparedAndProjectedAsCsv_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // or, with an exit code other than 0, a part of the message
    // 110 Wh an hour; the night rate's 15 hours of the two days (the second is 23 hours long).
    QTest::newRow("--compare-tariffs")
        << QStringList{QStringLiteral("--compare-tariffs"), QStringLiteral("--from"), QStringLiteral("2024-03-30"),
                       QStringLiteral("--to"), QStringLiteral("2024-03-31")}
        << 0
        << "tariff,from,to,energy_kwh,cost,difference,unpriced_slots\n"
           "Fixed,2024-03-30,2024-03-31,5.170,1.55,0.00,0\n"
           "Night rate,2024-03-30,2024-03-31,5.170,1.39,-0.17,0\n";
    // April has 25 hours so far: 2.750 kWh, 0.825. The ledger's 7.920 kWh spread over 30 days are
    // 0.264 kWh or 0.0792 a day. The 28 days left in April add 2.218 and give 3.04. For the year,
    // 2.376 so far and 273 days at 0.0792 give 24.00.
    QTest::newRow("--projection at the end of 2 April")
        << QStringList{QStringLiteral("--projection"), QStringLiteral("--to"), QStringLiteral("2024-04-02")} << 0
        << "period,from,to,tariff,so_far,projected,basis\n"
           "month,2024-04-01,2024-04-30,Fixed,0.83,3.04,last 30 days\n"
           "year,2024-01-01,2024-12-31,Fixed,2.38,24.00,last 30 days\n";
    // The comparison needs both ends of the period and does not assume a beginning.
    QTest::newRow("--compare-tariffs without --from")
        << QStringList{QStringLiteral("--compare-tariffs"), QStringLiteral("--to"), QStringLiteral("2024-03-31")} << 2
        << "needs --from";
    QTest::newRow("--compare-tariffs with --energy")
        << QStringList{QStringLiteral("--compare-tariffs"), QStringLiteral("--energy"), QStringLiteral("day")} << 2
        << "cannot be given together";
}

void tst_Recorder::tariffsComparedAndProjectedAsCsv()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    fillLedger(folder.dbPath());
    // Tariffs are kept in a file of their own inside the settings folder, where the recorder finds
    // it through --config-dir.
    QFile tariffs(folder.file(QStringLiteral("Tariffs.ini")));
    QVERIFY(tariffs.open(QIODevice::WriteOnly));
    // The second tariff costs 0.30 except from 22:00 to 06:00. That period crosses midnight, so it
    // covers the first six and the last two hours of a day.
    tariffs.write("[Tariff1]\nName=Fixed\nPrice1=0.30\n\n[Tariff2]\nName=Night rate\nKind=TimeOfUse\nPrice1=0.30\n"
                  "Period1_1=Night|Mo-Su|22:00-06:00|0.20\n");
    tariffs.close();
    const RecorderRun run = runInBerlin(folder.args(args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0)
        QCOMPARE(run.out, out);
    else
        QVERIFY2(run.err.contains(out), qPrintable(run.err));
}

void tst_Recorder::energyWritesNamesAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cell"); // as printed: control characters escaped after quoting

    QTest::newRow("ordinary") << "Kitchen"
                              << "Kitchen";
    // The rule for text that a spreadsheet would calculate: an apostrophe goes in front and the
    // cell is quoted. It applies to =, +, - and @ at the beginning, and also to a tab or a
    // carriage return there.
    QTest::newRow("=1+1") << "=1+1"
                          << R"x("'=1+1")x";
    // The quotes inside the name are doubled, as CSV requires, and the apostrophe goes inside the
    // outer quotes.
    QTest::newRow("=HYPERLINK(...)") << R"x(=HYPERLINK("http://evil.example/","open"))x"
                                     << R"x("'=HYPERLINK(""http://evil.example/"",""open"")")x";
    QTest::newRow("+1") << "+1"
                        << R"x("'+1")x";
    QTest::newRow("-2+3") << "-2+3"
                          << R"x("'-2+3")x";
    QTest::newRow("@SUM(...)") << "@SUM(A1:A9)"
                               << R"x("'@SUM(A1:A9)")x";
    // The expected text is a raw string, so it holds a backslash, an x and two digits, not a tab.
    // The name must not put a real control character into the output, where a CR could spoil the
    // line.
    QTest::newRow("tab first") << "\tcalc"
                               << R"x("'\x09calc")x";
    QTest::newRow("carriage return first") << "\rcalc"
                                           << R"x("'\x0Dcalc")x";
    // Quotes, commas and semicolons need quoting but are no formula, so there is no apostrophe
    // here.
    QTest::newRow("quote, comma and semicolon") << R"x(Fridge "big", cellar; left)x"
                                                << R"x("Fridge ""big"", cellar; left")x";
}

// A name from the router that a spreadsheet would run as a formula is printed as text; the energy
// beside it stays a number.
void tst_Recorder::energyWritesNamesAsText()
{
    QFETCH(QString, name);
    QFETCH(QString, cell);
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    fillLedger(folder.dbPath(), name);
    // Only --to is given; the period then begins with the first reading. One day and one AIN leave
    // a single line with the kitchen's 240 Wh.
    const RecorderRun run =
        runInBerlin(energyArgs(folder, {QStringLiteral("day"), QStringLiteral("--to"),
                                        QStringLiteral("2024-03-30"), QStringLiteral("--ain"), KitchenAin}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out,
             QStringLiteral("period,ain,name,energy_wh\n2024-03-30,08761 0000434,%1,240\n").arg(cell));
}

namespace {

const QString MeterAin = QStringLiteral("15282 1234567-1");
// The meter counts import and export under two AINs that differ in the last digit. The recorder
// has to find this one through its sibling, because the device file lists only the first.
const QString MeterExportAin = QStringLiteral("15282 1234567-2");
const QString BalconyAin = QStringLiteral("08761 0000100");

// A house in Berlin on 10 and 11 June 2024, read every hour: a Smart Energy 250 (import at night,
// export around noon), a balcony system's outlet, the kitchen's fridge and a washer run once.
void fillHouseLedger(const QString &file)
{
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    EnergyDatabase db;
    db.setFileName(file);
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    db.ledger().setTimeZone(berlin);
    const qint64 start = QDateTime(QDate(2024, 6, 10), QTime(0, 0), berlin).toSecsSinceEpoch();
    qint64 import = 19025000, exported = 5000, produced = 100, fridge = 1000, washer = 2000;
    // 49 readings for 48 hours: the last one, at midnight after 11 June, closes the second day.
    for (int h = 0; h <= 48; ++h) {
        // Captures h by reference, so the readings of one pass share the same time.
        const auto reading = [&](const QString &ain, qint64 wh) {
            LedgerReading r;
            r.ain = ain;
            r.time = start + h * 3600;
            r.energyWh = wh;
            return r;
        };
        // Stored before the counters are raised, so what is used in the hour from h to h + 1 first
        // shows in the next reading and belongs to the day in which that hour lies.
        QVERIFY(db.ledger().addReadings({reading(MeterAin, import), reading(MeterExportAin, exported),
                                         reading(BalconyAin, produced), reading(KitchenAin, fridge),
                                         reading(WasherAin, washer)}));
        // A day has 11 hours of import at 400 Wh (before 7 and from 20 on), 6 hours of export at
        // 300 Wh and 10 hours of production at 250 Wh: 4400, 1800 and 2500 Wh.
        const int hourOfDay = h % 24;
        import += hourOfDay < 7 || hourOfDay >= 20 ? 400 : 0;
        exported += hourOfDay >= 10 && hourOfDay < 16 ? 300 : 0;
        produced += hourOfDay >= 8 && hourOfDay < 18 ? 250 : 0;
        fridge += 50;
        // Compares h and not hourOfDay, so the washer runs on the first day only. That is the
        // difference of 500 Wh between the two days' outlets.
        washer += h == 19 ? 500 : 0;
    }
}

} // namespace

void tst_Recorder::energyHouseCsvFromTheLedger_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("csv");
    const QString header =
        QStringLiteral("period,import_wh,export_wh,production_wh,self_consumed_wh,outlets_wh,untracked_wh\n");
    // Self-consumed is production less export: 2500 - 1800 = 700. Untracked is import and
    // self-consumed less the outlets: 4400 + 700 - 1700 = 3400 on the first day, and 3900 on the
    // second, when the fridge's 1200 Wh are alone. The balcony's outlet counts as production and
    // not among the outlets.
    QTest::newRow("day") << QStringList{QStringLiteral("day"), QStringLiteral("--house")}
                         << header + QStringLiteral("2024-06-10,4400,1800,2500,700,1700,3400\n"
                                                    "2024-06-11,4400,1800,2500,700,1200,3900\n");
    QTest::newRow("day --from --to") << QStringList{QStringLiteral("day"),    QStringLiteral("--house"),
                                                    QStringLiteral("--from"), QStringLiteral("2024-06-11"),
                                                    QStringLiteral("--to"),   QStringLiteral("2024-06-11")}
                                     << header + QStringLiteral("2024-06-11,4400,1800,2500,700,1200,3900\n");
    // The month adds the two days up column by column; its own figures still agree: 8800 + 1400 -
    // 2900 = 7300.
    QTest::newRow("month") << QStringList{QStringLiteral("month"), QStringLiteral("--house")}
                           << header + QStringLiteral("2024-06,8800,3600,5000,1400,2900,7300\n");
}

void tst_Recorder::energyHouseCsvFromTheLedger()
{
    QFETCH(QStringList, args);
    QFETCH(QString, csv);
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    // The 250 is a meter by its kind; its export unit is not in the device list.
    FritzDevice balcony = configuredDevice(BalconyAin, 20, OutletMask, true);
    // An outlet counts as a consumer unless told otherwise, so the balcony system needs the role
    // to be taken for production.
    balcony.role = DeviceRole::Generator;
    folder.writeDevices({configuredDevice(MeterAin, 25, 130, true), balcony,
                         configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(WasherAin, 17, OutletMask, true)});
    fillHouseLedger(folder.dbPath());
    const RecorderRun run = runInBerlin(energyArgs(folder, args));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, csv);
}

void tst_Recorder::roleSetAndShownByDiscover()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(WasherAin, 17, OutletMask, false)});

    // The option takes two values, an AIN and a role, and may be given several times in one call.
    RecorderRun run =
        runRecorder(folder.args({QStringLiteral("--role"), KitchenAin, QStringLiteral("generator"),
                                 QStringLiteral("--role"), WasherAin, QStringLiteral("meter")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    FritzDeviceList devices = folder.readDevices();
    QCOMPARE(devices.at(0).role, std::optional<DeviceRole>(DeviceRole::Generator));
    QCOMPARE(devices.at(1).role, std::optional<DeviceRole>(DeviceRole::Meter));
    QVERIFY(devices.at(0).PollActive); // the ticks stay

    // A role can be changed later; the kitchen's role is not named here and has to stay.
    run = runRecorder(folder.args({QStringLiteral("--role"), WasherAin, QStringLiteral("consumer")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    // The router's list keeps the roles by AIN, and the table shows every device's.
    run = runRecorder(folder.args({QStringLiteral("--discover")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.at(0).contains(QStringLiteral("Role")), qPrintable(run.out));
    // Finds a device's line by AIN, independent of its place in the table. An AIN that is not
    // listed gives a null string, on which the checks below fail.
    const auto lineOf = [&](const QString &ain) {
        for (const QString &line : lines) {
            if (line.contains(ain))
                return line;
        }
        return QString();
    };
    // The blanks on both sides make the word a column of its own, so a device name that happened
    // to contain it would not pass as easily.
    QVERIFY2(lineOf(KitchenAin).contains(QStringLiteral(" generator ")), qPrintable(run.out));
    QVERIFY2(lineOf(WasherAin).contains(QStringLiteral(" consumer ")), qPrintable(run.out));
    QVERIFY2(lineOf(ThermostatAin).contains(QStringLiteral(" consumer ")), qPrintable(run.out));
    devices = folder.readDevices();
    QCOMPARE(devices.at(0).ain, KitchenAin);
    QCOMPARE(devices.at(0).role, std::optional<DeviceRole>(DeviceRole::Generator));
    QCOMPARE(devices.at(1).role, std::optional<DeviceRole>(DeviceRole::Consumer));
    // The table shows "consumer" for the thermostat, but the file records no role for it. What is
    // shown by default must not be saved as if the user had chosen it, which the washer's explicit
    // consumer was.
    QCOMPARE(devices.at(2).role, std::optional<DeviceRole>());
}

void tst_Recorder::roleRefusesWhatItCannotSet_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // An unknown AIN gives 1, because the command is well formed and only the device is missing. A
    // role that does not exist, a missing value or a wrong combination of options gives 2.
    QTest::newRow("unknown AIN") << QStringList{QStringLiteral("--role"), QStringLiteral("99999 9999999"),
                                                QStringLiteral("meter")}
                                 << 1 << "unknown AIN \"99999 9999999\"";
    // Checked before anything is written: the known AIN before it keeps its role too.
    QTest::newRow("known AIN, then an unknown one")
        << QStringList{QStringLiteral("--role"),        KitchenAin,
                       QStringLiteral("meter"),         QStringLiteral("--role"),
                       QStringLiteral("08761 000043X"), QStringLiteral("meter")}
        << 1 << "unknown AIN \"08761 000043X\"";
    QTest::newRow("unknown role") << QStringList{QStringLiteral("--role"), KitchenAin,
                                                 QStringLiteral("solar")}
                                  << 2 << "unknown role \"solar\"";
    QTest::newRow("role missing") << QStringList{QStringLiteral("--role"), KitchenAin} << 2
                                  << "--role takes an AIN and a role";
    QTest::newRow("--house without --energy")
        << QStringList{QStringLiteral("--house")} << 2 << "go with --energy";
}

void tst_Recorder::roleRefusesWhatItCannotSet()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, false)});
    QFile file(folder.file(QStringLiteral("FritzDevices.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // As in unknownAinChangesNothing the bytes of the file are compared, so a refused call must
    // not even rewrite it.
    const QByteArray before = file.readAll();
    file.close();

    const RecorderRun run = runRecorder(folder.args(args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// The number at the start of the line "N samples added from the router's history"; -1 without one.
static int samplesAdded(const QString &out)
{
    // The multiline option lets ^ and $ match at the ends of a line inside the output; without it
    // the sentence would have to be all there is.
    static const QRegularExpression added(QStringLiteral("^(\\d+) samples added from the router's history$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = added.match(out);
    // "0 samples added" and a missing line are different results, hence -1 for the second; the
    // test on older firmware expects the 0.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void tst_Recorder::importHistoryAddsThenNothing()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // A router clock that stands still: both runs get the same answers.
    QCOMPARE(sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QStringLiteral("1741788433")}}),
             QStringLiteral("OK"));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    // The washer is left unticked to show that it is not asked for: the two requests below are for
    // the other two devices.
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(ThermostatAin, 18, ThermostatMask, true),
                         configuredDevice(WasherAin, 17, OutletMask, false)});

    // The counter is read again before each run, because only the requests added by that run
    // matter.
    int requests = homeAutoRequests(sim);
    const RecorderRun first = runRecorder(folder.args({QStringLiteral("--import-history")}));
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.err));
    const int added = samplesAdded(first.out);
    QVERIFY2(added > 0, qPrintable(first.out + first.err));
    // One request per ticked device, and no device list: nothing is polled.
    QCOMPARE(homeAutoRequests(sim) - requests, 2);
    Readings readings(folder.dbPath());
    // History goes into the ledger; the Energy table gets rows only from polling, so none may be
    // found here.
    QCOMPARE(readings.count(), 0);

    requests = homeAutoRequests(sim);
    const RecorderRun second = runRecorder(folder.args({QStringLiteral("--import-history")}));
    QVERIFY2(second.finished && second.exitCode == 0, qPrintable(second.err));
    // The second run gets the same samples and must recognise them as already stored. Repeating an
    // import therefore does not count energy twice.
    QCOMPARE(samplesAdded(second.out), 0);
    QCOMPARE(homeAutoRequests(sim) - requests, 2);

    // Import and a recording run exclude each other, and the combination is refused as a usage
    // error.
    const RecorderRun both =
        runRecorder(folder.args({QStringLiteral("--import-history"), QStringLiteral("--once")}));
    QVERIFY(both.finished);
    QCOMPARE(both.exitCode, 2);
    const RecorderRun help = runRecorder({QStringLiteral("--help")});
    QVERIFY(help.out.contains(QStringLiteral("--import-history")));
}

void tst_Recorder::importHistoryOnFirmwareWithoutIt()
{
    SimProcess::Options options;
    // Makes the simulator answer like a router that does not know the history command.
    options.extraArgs = {QStringLiteral("--no-devicestats")};
    SimProcess sim(options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl());
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true),
                         configuredDevice(WasherAin, 17, OutletMask, true)});

    const int requests = homeAutoRequests(sim);
    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--import-history")}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    // The summary line is printed in the failing case too, with a 0, while the exit code of 1
    // reports the failure.
    QCOMPARE(samplesAdded(run.out), 0);
    // Asked once: the answer holds for every device.
    QCOMPARE(homeAutoRequests(sim) - requests, 1);
    QCOMPARE(run.err.count(QStringLiteral("getbasicdevicestats answered 400")), 2); // the log, the error line
}

void tst_Recorder::secondRecorderRefusedWithHoldersPid_data()
{
    QTest::addColumn<QStringList>("secondArgs");
    QTest::newRow("looping") << QStringList();
    QTest::newRow("--once") << QStringList{QStringLiteral("--once")};
}

void tst_Recorder::secondRecorderRefusedWithHoldersPid()
{
    QFETCH(QStringList, secondArgs);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    // With an hour between cycles the first recorder stores one row and then only holds the lock,
    // so a further row could only come from the second one.
    folder.writeSettings(sim.baseUrl(), 3600);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});

    QProcess first;
    first.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({}));
    QVERIFY(first.waitForStarted());
    Readings readings(folder.dbPath());
    // The first row proves that the recorder has opened the database and holds the lock. Starting
    // the second one earlier would leave open which of them gets it.
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() == 1, 30000);
    QVERIFY(QFileInfo::exists(folder.dbPath() + QStringLiteral(".lock")));

    // A --once run waits for a while for the lock, then gives up: no clock is involved in the
    // outcome, only in how long it takes.
    const RecorderRun second = runRecorder(folder.args(secondArgs));
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 2);
    // The message names the process that records and the database, so a user can tell which
    // recorder to stop.
    QVERIFY2(second.err.contains(QStringLiteral("process %1").arg(first.processId())),
             qPrintable(second.err));
    QVERIFY2(second.err.contains(folder.dbPath()), qPrintable(second.err));
    QCOMPARE(readings.count(), 1);

    ::kill(first.processId(), SIGTERM);
    QVERIFY(first.waitForFinished(10000));
    // Ended by SIGTERM, the recorder leaves with 0 and tidies up;
    // staleLockOfKilledRecorderTakenOver covers the case where it cannot.
    QCOMPARE(first.exitCode(), 0);
    // The lock goes with the recorder that held it.
    QVERIFY(!QFileInfo::exists(folder.dbPath() + QStringLiteral(".lock")));
    // With the lock gone the same folder can be recorded into again.
    const RecorderRun after = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY2(after.exitCode == 0, qPrintable(after.err));
    QCOMPARE(readings.count(), 2);
}

void tst_Recorder::staleLockOfKilledRecorderTakenOver()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl(), 3600);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});

    QProcess first;
    first.start(QStringLiteral(WATTROVE_RECORDER_PATH), folder.args({}));
    QVERIFY(first.waitForStarted());
    Readings readings(folder.dbPath());
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() == 1, 30000);
    ::kill(first.processId(), SIGKILL);
    // This also collects the ended child. Until then the system would keep its process id, and the
    // recorder named in the lock could still seem to exist.
    QVERIFY(first.waitForFinished(10000));
    // Killed, it could not remove its lock.
    QVERIFY(QFileInfo::exists(folder.dbPath() + QStringLiteral(".lock")));

    // A left-over lock must not keep recording from starting again after a crash; the run takes it
    // over without any help from the user.
    const RecorderRun run = runRecorder(folder.args({QStringLiteral("--once")}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readings.count(), 2);
}

void tst_Recorder::lockPathThatIsNoFileEndsTheRunAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("folder, --once") << QStringLiteral("folder") << QStringList{QStringLiteral("--once")};
    QTest::newRow("link, --once") << QStringLiteral("link") << QStringList{QStringLiteral("--once")};
    QTest::newRow("folder, looping") << QStringLiteral("folder") << QStringList();
}

// Nobody removes a folder or a link there by itself: the run ends at once with its own exit code
// and says what stands in the way, rather than waiting for another poller that does not exist.
void tst_Recorder::lockPathThatIsNoFileEndsTheRunAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, args);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl(), 3600);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
    const QString lockPath = folder.dbPath() + QStringLiteral(".lock");
    const QString target = folder.file(QStringLiteral("elsewhere"));
    // For the folder case the directory stands at the lock's path itself. For the link case it
    // stands elsewhere and the link at the lock's path leads to it.
    QVERIFY(QDir().mkdir(kind == QLatin1String("folder") ? lockPath : target));
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(target, lockPath));

    const RecorderRun run = runRecorder(folder.args(args));
    QVERIFY(run.finished);
    // 3 and not the 2 of a database in use: a script can tell an obstacle that stays from a
    // recorder that will end some day.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(lockPath + QStringLiteral(" is not a lock file")), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("recorded into by")), qPrintable(run.err));
    // Whatever stood at the lock's path must still be there and of the same kind: the recorder
    // neither deletes nor replaces it.
    QVERIFY(QFileInfo(lockPath).isSymLink() == (kind == QLatin1String("link")));
    // Nothing was put where the link points.
    if (kind == QLatin1String("link"))
        QVERIFY(QDir(target).isEmpty());
}

void tst_Recorder::whereNamesTheFolders_data()
{
    QTest::addColumn<bool>("withConfigDir");
    QTest::newRow("--config-dir") << true;
    QTest::newRow("WATTROVE_CONFIG_DIR") << false;
}

void tst_Recorder::whereNamesTheFolders()
{
    // The folder can be named by the option or by the environment variable, and both ways must
    // give the same answer.
    QFETCH(bool, withConfigDir);
    Folder folder;
    QVERIFY(folder.isValid());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!withConfigDir)
        environment.insert(QStringLiteral("WATTROVE_CONFIG_DIR"), folder.path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(WATTROVE_RECORDER_PATH), withConfigDir
                                                              ? folder.args({QStringLiteral("--where")})
                                                              : QStringList{QStringLiteral("--where")});
    QVERIFY(process.waitForFinished(RecorderRun::TimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The program prints the folder as an absolute path with a slash at the end, so the expected
    // text is built the same way.
    const QString dir = QDir(folder.path()).absolutePath() + QLatin1Char('/');
    QVERIFY2(out.contains(QStringLiteral("Settings folder: ") + dir), qPrintable(out));
    // No settings file names a database here, so the default name inside the settings folder is
    // shown.
    QVERIFY2(out.contains(QStringLiteral("Database: ") + dir + QStringLiteral("EnergyLog.db")),
             qPrintable(out));
    // Asking creates nothing.
    QVERIFY(QDir(folder.path()).isEmpty());
}

namespace {

// A wash from 23:20 to midnight (2000 W) on the Washer and a kettle boiling from 07:00 to 07:03
// (2150 W) on the Kitchen plug, read every minute in Berlin; the counters rise 33 and 36 Wh with
// each reading at power.
void fillRunsLedger(const QString &file)
{
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    EnergyDatabase db;
    db.setFileName(file);
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    db.ledger().setTimeZone(berlin);
    const QDateTime first(QDate(2024, 3, 10), QTime(22, 0), berlin);
    const QDateTime washFrom(QDate(2024, 3, 10), QTime(23, 20), berlin);
    const QDateTime washTo(QDate(2024, 3, 11), QTime(0, 0), berlin);
    const QDateTime boilFrom(QDate(2024, 3, 11), QTime(7, 0), berlin);
    const QDateTime boilTo(QDate(2024, 3, 11), QTime(7, 3), berlin);
    QList<LedgerReading> readings;
    qint64 washerWh = 5000;
    qint64 kettleWh = 1000;
    // One reading a minute from 22:00 to 08:00, both ends included: 601 for each device. The quiet
    // time before and after gives each run a clear beginning and end.
    for (QDateTime at = first; at <= QDateTime(QDate(2024, 3, 11), QTime(8, 0), berlin);
         at = at.addSecs(60)) {
        // The end is excluded: the last reading at power is the one of 23:59, and the one at
        // midnight is idle again. That is 40 readings for the wash and, in the same way, 3 for the
        // kettle.
        const bool washing = at >= washFrom && at < washTo;
        const bool boiling = at >= boilFrom && at < boilTo;
        LedgerReading washer;
        washer.ain = WasherAin;
        washer.name = QStringLiteral("Washer");
        washer.time = at.toSecsSinceEpoch();
        washer.powerMw = washing ? 2000000 : 1000;
        washer.energyWh = washerWh;
        // Starts as a copy of the washer's reading to share its time; the other fields set above
        // are replaced below.
        LedgerReading kettle = washer;
        kettle.ain = KitchenAin;
        kettle.name = QStringLiteral("Kettle");
        kettle.powerMw = boiling ? 2150000 : 0;
        kettle.energyWh = kettleWh;
        readings << washer << kettle;
        // Raised after the reading is stored, so the wash's 40 * 33 = 1320 Wh are complete in the
        // reading at midnight and the kettle's 3 * 36 = 108 Wh in the one at 07:03.
        washerWh += washing ? 33 : 0;
        kettleWh += boiling ? 36 : 0;
    }
    QVERIFY(db.ledger().addReadings(readings));
}

} // namespace

void tst_Recorder::runsPrintsCsvFromTheLedger_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("price");
    QTest::addColumn<int>("kettleStartWatts"); // 0: the kettle's default
    QTest::addColumn<QString>("csv");
    const QString header = QStringLiteral("start,end,ain,name,energy_wh,peak_w,cost\n");
    // The cost is the energy in kWh times the price: 1.320 * 0.30 = 0.396 for the wash and 0.108 *
    // 0.30 = 0.0324 for the kettle, not rounded to whole cents.
    const QString wash =
        QStringLiteral("2024-03-10 23:20:00,2024-03-11 00:00:00,08761 0000435,Washer,1320,2000.00,0.396\n");
    const QString boil =
        QStringLiteral("2024-03-11 07:00:00,2024-03-11 07:03:00,08761 0000434,Kettle,108,2150.00,0.0324\n");
    const QStringList days{QStringLiteral("--from"), QStringLiteral("2024-03-10"), QStringLiteral("--to"),
                           QStringLiteral("2024-03-11")};
    QTest::newRow("both days") << days << "0.30" << 0 << header + wash + boil;
    // The wash began the day before and ends exactly when this day begins, so it is not listed
    // here.
    QTest::newRow("the second day only")
        << QStringList{QStringLiteral("--from"), QStringLiteral("2024-03-11"), QStringLiteral("--to"),
                       QStringLiteral("2024-03-11")}
        << "0.30" << 0 << header + boil;
    QTest::newRow("--ain") << days + QStringList{QStringLiteral("--ain"), WasherAin} << "0.30" << 0
                           << header + wash;
    // Without a price the cost cell stays empty, but its comma remains: the number of columns is
    // the same for a script that reads them.
    QTest::newRow("without a price")
        << days << "" << 0
        << header +
               QStringLiteral("2024-03-10 23:20:00,2024-03-11 00:00:00,08761 0000435,Washer,1320,2000.00,\n"
                              "2024-03-11 07:00:00,2024-03-11 07:03:00,08761 0000434,Kettle,108,2150.00,\n");
    // The kettle's 2150 W never reach a start power of 3000 W, so it has no run. The limit belongs
    // to the kettle alone, and the wash at 2000 W stays in the list.
    QTest::newRow("kettle's own start power above its boil") << days << "0.30" << 3000 << header + wash;
}

void tst_Recorder::runsPrintsCsvFromTheLedger()
{
    QFETCH(QStringList, args);
    QFETCH(QString, price);
    QFETCH(int, kettleStartWatts);
    QFETCH(QString, csv);
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    {
        SettingsStore store(folder.path() + QLatin1Char('/'));
        Settings settings;
        // Loaded first, so that only the price changes in what writeSettings has written.
        store.loadSettings(&settings);
        settings.PricePerKWh = price;
        store.saveSettings(settings);
    }
    FritzDevice kettle = configuredDevice(KitchenAin, 16, OutletMask, true);
    kettle.Name = QStringLiteral("Kettle");
    kettle.RunStartWatts = kettleStartWatts;
    // Only the kettle is in the device file. The washer's run is listed all the same, with the
    // name its readings carry in the ledger.
    folder.writeDevices({kettle});
    fillRunsLedger(folder.dbPath());
    const RecorderRun run = runInBerlin(folder.args(QStringList{QStringLiteral("--runs")} + args));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, csv);
}

// The TV's nights of the last 40 days at 3 W (its days at 80 W): 3 W of standby, 26.28 kWh a year.
void tst_Recorder::standbyPrintsCsvFromTheLedger()
{
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(QStringLiteral("http://127.0.0.1:1"));
    {
        SettingsStore store(folder.path() + QLatin1Char('/'));
        Settings settings;
        store.loadSettings(&settings);
        settings.PricePerKWh = QStringLiteral("0.30");
        store.saveSettings(settings);
    }
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    {
        // The block closes this connection before the recorder opens the same file.
        EnergyDatabase db;
        db.setFileName(folder.dbPath());
        db.setTableName(QStringLiteral("Energy"));
        QVERIFY(db.createIfMissing());
        db.ledger().setTimeZone(berlin);
        // Rounded down to a full ten minutes, so that the readings lie on a fixed grid and a full
        // hour holds exactly six of them.
        const qint64 now = QDateTime::currentSecsSinceEpoch() / 600 * 600;
        QList<LedgerReading> readings;
        // The readings reach back 40 days, more than the 30 that are evaluated, so the beginning
        // of the data does not cut the period short.
        for (qint64 t = now - 40 * 86400; t <= now; t += 600) {
            LedgerReading tv;
            tv.ain = KitchenAin;
            tv.name = QStringLiteral("TV");
            tv.time = t;
            // The hour is taken in Berlin's time, the zone the recorder runs with. The hours 0 to
            // 4 are the quiet ones; the 80 W of the rest must not enter the result.
            tv.powerMw = QDateTime::fromSecsSinceEpoch(t, berlin).time().hour() < 5 ? 3000 : 80000;
            readings << tv;
        }
        QVERIFY(db.ledger().addReadings(readings));
    }
    const RecorderRun run = runInBerlin(folder.args({QStringLiteral("--standby")}));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("ain,name,house_meter,night_readings,standby_w,year_kwh,year_cost"));
    const QStringList cells = lines.at(1).split(QLatin1Char(','));
    QCOMPARE(cells.size(), 7);
    QCOMPARE(cells.mid(0, 3), (QStringList{KitchenAin, QStringLiteral("TV"), QStringLiteral("0")}));
    // 30 nights of five hours at six readings an hour, give or take the ends of the 30 days.
    QVERIFY2(qAbs(cells.at(3).toInt() - 900) <= 6, qPrintable(cells.at(3)));
    // 3 W over the 8760 hours of a year are 26.28 kWh, and at 0.30 they cost 7.884.
    QCOMPARE(cells.mid(4),
             (QStringList{QStringLiteral("3.00"), QStringLiteral("26.280"), QStringLiteral("7.884")}));
}

void tst_Recorder::feedOptionsRefusedBeforeTheRouter_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    // These are usage errors that can be found from the command line alone, so the expected exit
    // code is 2 for all of them.
    QTest::newRow("ftp URL") << QStringList{QStringLiteral("--push"), QStringLiteral("ftp://127.0.0.1/write")}
                             << QStringLiteral("neither http:// nor https://");
    QTest::newRow("backfill without URL") << QStringList{QStringLiteral("--push-backfill"), QStringLiteral("2026-11-01")}
                                          << QStringLiteral("needs --push URL");
    QTest::newRow("backfill from no day")
        << QStringList{QStringLiteral("--push"), QStringLiteral("http://127.0.0.1:9/write"),
                       QStringLiteral("--push-backfill"), QStringLiteral("2026-13-01")}
        << QStringLiteral("--push-backfill takes a day");
    // Pushing belongs to the loop; a single run is refused instead of silently ignoring the
    // option.
    QTest::newRow("push with --once") << QStringList{QStringLiteral("--once"), QStringLiteral("--push"),
                                                     QStringLiteral("http://127.0.0.1:9/write")}
                                      << QStringLiteral("go with recording");
    // The listener wants a numeric address. A host name, even localhost, is not looked up.
    QTest::newRow("metrics on a host name")
        << QStringList{QStringLiteral("--metrics-listen"), QStringLiteral("localhost:9464")}
        << QStringLiteral("no address to listen on");
}

void tst_Recorder::feedOptionsRefusedBeforeTheRouter()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    Folder folder;
    QVERIFY(folder.isValid());
    // No router answers there: the options must be refused before it is asked.
    folder.writeSettings(QStringLiteral("http://127.0.0.1:9"));
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
    const RecorderRun run = runRecorder(folder.args(options));
    QVERIFY(run.finished);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.exitCode, 2);
    // The refusal comes before any recording begins, so no database file is made either.
    QVERIFY(!QFile::exists(folder.dbPath()));
}

void tst_Recorder::recordingPushesAndServesMetrics()
{
    // The test needs a real metrics database on the machine. Where there is none it is skipped and
    // not failed.
    if (!VictoriaMetrics::available())
        QSKIP("victoria-metrics is not installed (scripts/install-deps installs it)");
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    VictoriaMetrics vm;
    QVERIFY(vm.start());
    Folder folder;
    QVERIFY(folder.isValid());
    folder.writeSettings(sim.baseUrl(), 1);
    folder.writeDevices({configuredDevice(KitchenAin, 16, OutletMask, true)});
    // The recorder opens the port itself and is told the number, so the test knows where to ask
    // for the page.
    const quint16 metricsPort = VictoriaMetrics::freePort();

    QProcess recorder;
    recorder.start(QStringLiteral(WATTROVE_RECORDER_PATH),
                   folder.args({QStringLiteral("--push"), vm.url(QStringLiteral("/write?db=flat")),
                                QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:%1").arg(metricsPort)}));
    QVERIFY(recorder.waitForStarted());
    // Selects the series by AIN. The same selector is used at the end to count what was pushed.
    const QString selector = QStringLiteral("wattrove_power_mw{ain=\"%1\"}").arg(KitchenAin);
    QTRY_VERIFY_WITH_TIMEOUT(!vm.exportSeries(selector).isEmpty(), 30000);
    const QJsonObject labels = vm.exportSeries(selector).first().value(QStringLiteral("metric")).toObject();
    QCOMPARE(labels.value(QStringLiteral("kind")).toString(), QStringLiteral("outlet"));

    QNetworkAccessManager manager;
    // The request goes to this machine, and a proxy from the system's settings would only get in
    // its way.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort))));
    // The answer arrives through the event loop, which this macro keeps running while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    const QByteArray page = reply->readAll();
    reply->deleteLater();
    QVERIFY2(page.contains("wattrove_cycles_total "), page.constData());
    // The page gives watts where the pushed series gives milliwatts. The text stops before the
    // closing brace, so further labels may follow the AIN.
    QVERIFY2(page.contains("wattrove_power_watts{ain=\"08761 0000434\""), page.constData());
    QVERIFY(page.contains("wattrove_push_backlog_readings "));

    ::kill(recorder.processId(), SIGTERM);
    // Waiting for the exit comes first: only then is the log complete and the number of stored
    // rows final.
    QVERIFY(recorder.waitForFinished(10000));
    QCOMPARE(recorder.exitCode(), 0);
    const QString err = QString::fromUtf8(recorder.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("Pushing readings to ") + vm.url(QStringLiteral("/write"))), qPrintable(err));
    // What reached the engine are stored rows, each once; the rest waits in the cursor for the next start.
    const int stored = rowsClaimedStored(err);
    const QJsonArray times = vm.exportSeries(selector).first().value(QStringLiteral("timestamps")).toArray();
    // Fewer pushed readings than stored rows are allowed, because the recorder may be stopped
    // before the last ones are sent. More would mean that something was pushed that is not in the
    // file.
    QVERIFY(times.size() >= 1 && times.size() <= stored);
    QSet<qint64> seen;
    for (const QJsonValue &time : times)
        seen.insert(qint64(time.toDouble()));
    // A set keeps a time once, so the sizes agree only if no reading was sent twice. The
    // timestamps are whole milliseconds and fit a double without loss.
    QCOMPARE(seen.size(), times.size());
}

// Gives the tests an event loop without a display, which the QTRY macros and the network request
// need. The class with Q_OBJECT is defined in this source file, so its generated moc code has to
// be included after it.
QTEST_GUILESS_MAIN(tst_Recorder)
#include "tst_recorder.moc"
