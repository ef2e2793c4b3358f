/*
 * Exercises the database check, its worker variant and file compaction against a real SQLite file
 * that is built afresh in a temporary directory for each test. Rows go in through an
 * EnergyDatabase, a scan reads them back, and its callbacks turn findings into short text lines
 * that are compared with literal lists, so content and order are checked together. The log and the
 * captured notices form a second channel that many tests compare too. Scans run in one pass, in
 * steps or on a worker, and other connections read, write or close in between to show what a
 * running scan holds and what it leaves alone.
 */
#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/DatabaseCheck.h"
#include "database/DatabaseCheckWorker.h"
#include "database/EnergyDatabase.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// The defaults give no finding under Settled, so a test changes just the fields it is about and
// any finding comes from that change. Numbers are held as text because insert() takes them in that
// form.
struct Row
{
    QString date = QStringLiteral("2022-07-20");
    QString time = QStringLiteral("14:05:09");
    QString volt = QStringLiteral("230");
    QString power = QStringLiteral("100");
    QString current = QStringLiteral("5");
    QString temp = QStringLiteral("21");
    QString ain = QStringLiteral("11630 0123456");
    quint8 devId = 17;
};

// Six ints in a row are easy to swap unnoticed: the order is minimum then maximum, for voltage,
// power and temperature in turn.
DatabaseCheckLimits limits(int voltMin, int voltMax, int pwrMin, int pwrMax, int tempMin, int tempMax)
{
    DatabaseCheckLimits l;
    l.VoltMin = voltMin;
    l.VoltMax = voltMax;
    l.PwrMin = pwrMin;
    l.PwrMax = pwrMax;
    l.TempMin = tempMin;
    l.TempMax = tempMax;
    return l;
}

// Both ends of each range are allowed values: 250 V passes and 251 V is a finding. The lower
// temperature bound of -30 also lets a temperature of -1 pass, which some tests rely on.
const DatabaseCheckLimits Settled = limits(200, 250, 0, 3600, -30, 60);

// Flattens a finding to "rowid field value result", for example "1 Volt 251 1", so whole scans
// compare as string lists. The result is -1 for a malformed date or time and 1 for a value outside
// its limits.
QString describe(const DatabaseCheckFinding &f)
{
    return QString::number(f.RowID) + QLatin1Char(' ') + f.Field + QLatin1Char(' ') + f.Value +
           QLatin1Char(' ') + QString::number(f.Result);
}

} // namespace

// Qt Test runs the private slots in declaration order, with init() before and cleanup() after each
// test function, and again for each row of a _data() table. The members therefore never carry a
// database or a log from one case into the next.
class tst_DatabaseCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dateFormat_data();
    void dateFormat();
    void timeFormat_data();
    void timeFormat();
    void limitPredicates_data();
    void limitPredicates();

    void scanListsEveryFindingOfARowInOrder();
    void scanReadsTheGivenTable();
    void scanOfEmptyTableFindsAndLogsNothing();
    void unreadableRowIsLoggedAndSkipped();
    void missingColumnFailsEachRowAfterItsFindings();
    void limitsAreReadBeforeEveryRow();
    void missingTableFailsWithoutFindings();
    void stopEndsTheScanAtOnce();
    void anotherReaderLeavesTheScanAlone();
    void scanLeavesTheLockingModeAlone();
    void stepsResumeWhereTheyStopped_data();
    void stepsResumeWhereTheyStopped();
    void otherReaderOrClosedDatabaseBetweenStepsLeavesTheScanAlone_data();
    void otherReaderOrClosedDatabaseBetweenStepsLeavesTheScanAlone();
    void stopBetweenStepsLeavesOtherReadersAlone();
    void copyModeCopiesRowsReadIncludingLateOnes_data();
    void copyModeCopiesRowsReadIncludingLateOnes();
    void copyModeCountsOnlyRowsThatWereStored();
    void copyModeRefusesToOverwriteTheScannedTable();
    void readOnlyScanWritesNothing();
    void secondConnectionStoresAfterTheCheck();
    void exclusiveScanHoldsTheFileUntilItEnds_data();
    void exclusiveScanHoldsTheFileUntilItEnds();

    void workerFindsWhatTheDirectScanFinds_data();
    void workerFindsWhatTheDirectScanFinds();
    void workerCancelStopsEarlyAndSaysStopped();
    void workerTurnsAnErrorIntoAFailedResult();

    void compactionShrinksFileAfterDeletes();
    void compactionFailsWhileFileIsHeldExclusively();
    void compactionOfMissingFileFails();

private:
    // Needs m_dir, so it can only be called between init() and cleanup().
    QString dbPath() const { return m_dir->filePath(QStringLiteral("EnergyLog.db")); }
    void createTable(const QString &name);
    void insert(const QString &table, const Row &row);
    void execRaw(const QString &sql);
    // Runs one uninterrupted scan through m_db and returns its findings as describe() texts; the
    // outcome is stored when a result pointer is given.
    QStringList scan(const QString &table, const DatabaseCheckLimits &l,
                     DatabaseCheck::Result *result = nullptr);
    // The same through the worker: what its hand-overs delivered and how it ended.
    QStringList scanOnWorker(DatabaseCheckWorker &worker, const QString &table, const DatabaseCheckLimits &l,
                             DatabaseCheck::Result *result);

    // Declared so that the implicit destruction order, the reverse of this one, also takes the
    // database before the log and the directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TextLog> m_log;
    std::unique_ptr<EnergyDatabase> m_db;
    // The short texts of what the database told through its notice handler.
    QStringList m_notices;
};

// The QVERIFY on the directory returns from init() on failure, before a database is set up in an
// unusable place.
void tst_DatabaseCheck::init()
{
    // The test object is shared by all test functions, so notices left from an earlier one would
    // otherwise satisfy a later check.
    m_notices.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_log = std::make_unique<TextLog>();
    m_db = std::make_unique<EnergyDatabase>();
    m_db->setFileName(dbPath());
    m_db->setTableName(QStringLiteral("Energy"));
    // Handed over as a raw pointer: m_log keeps the ownership and has to stay alive as long as
    // m_db may write to it.
    m_db->setLog(m_log.get());
    m_db->setNoticeHandler([this](const DatabaseNotice &notice) { m_notices.append(notice.shortText); });
    createTable(QStringLiteral("Energy"));
}

// The order matters: the database goes first because it was given a raw pointer to the log and
// works on a file in the directory, and the directory goes last because its destructor deletes
// that file.
void tst_DatabaseCheck::cleanup()
{
    m_db.reset();
    m_log.reset();
    m_dir.reset();
}

void tst_DatabaseCheck::createTable(const QString &name)
{
    m_db->createTable(name);
}

void tst_DatabaseCheck::insert(const QString &table, const Row &row)
{
    m_db->insert(table, row.date, row.time, row.volt, row.power, row.current, row.temp, row.ain, row.devId);
}

// Runs SQL that insert() and createTable() cannot express, such as a foreign table layout or a
// value of the wrong type. Tests that compare log lines clear the log afterwards, so that only the
// scan's own lines count.
void tst_DatabaseCheck::execRaw(const QString &sql)
{
    // Through the database object's own connection: a second connection would share its cache.
    m_db->open();
    m_db->query(sql);
}

QStringList tst_DatabaseCheck::scan(const QString &table, const DatabaseCheckLimits &l,
                                    DatabaseCheck::Result *result)
{
    QStringList found;
    DatabaseCheck check;
    // The limits are captured by value, and found below by reference. Both are fine because run()
    // returns before this function does, and check does not outlive it.
    check.limits = [l] { return l; };
    check.onFinding = [&found](const DatabaseCheckFinding &f) { found.append(describe(f)); };
    const DatabaseCheck::Result r = check.run(*m_db, table);
    if (result)
        *result = r;
    return found;
}

// Returns a one-element list with a plain message when the worker does not start, finish or
// behave. Such a text cannot equal a findings list, so the caller's comparison fails and shows the
// reason. In those cases *result is left untouched.
QStringList tst_DatabaseCheck::scanOnWorker(DatabaseCheckWorker &worker, const QString &table,
                                            const DatabaseCheckLimits &l, DatabaseCheck::Result *result)
{
    QStringList found;
    // Starts below zero so that a first report of 0 rows read does not count as going back. Equal
    // numbers in succession are accepted; only a drop is not.
    qint64 lastRowsRead = -1;
    bool progressWentBack = false;
    // Receiver for the connection below. The lambda refers to locals of this function, and since
    // context is declared after them it is destroyed first, which cuts the connection before they
    // vanish, even on an early return while the worker outlives the call.
    QObject context;
    QObject::connect(&worker, &DatabaseCheckWorker::progressed, &context,
                     [&](const QList<DatabaseCheckFinding> &findings, qint64 rowsRead, qint64) {
                         for (const DatabaseCheckFinding &f : findings)
                             found.append(describe(f));
                         progressWentBack = progressWentBack || rowsRead < lastRowsRead;
                         lastRowsRead = rowsRead;
                     });
    // Attached before start() so that no emission can be missed, however quickly the check ends.
    QSignalSpy finished(&worker, &DatabaseCheckWorker::finished);
    worker.setLog(m_log.get());
    // The worker gets a file name rather than m_db, so whatever a test wrote must be committed
    // before this point to be visible to it.
    DatabaseCheckWorker::Request request;
    request.fileName = dbPath();
    request.tableName = table;
    request.limits = l;
    if (!worker.start(request))
        return {QStringLiteral("not started")};
    // wait() runs an event loop, which is what lets signals queued from another thread arrive
    // here. It returns on the first finished signal, or gives up after 20 seconds.
    if (!finished.wait(20000))
        return {QStringLiteral("not finished")};
    // Exactly one finished signal is accepted, and by then the worker must already report that it
    // is idle, so that a slot of finished can start the next check.
    if (finished.count() != 1 || progressWentBack || worker.isRunning())
        return {QStringLiteral("finished twice, progress went back, or still running")};
    *result = finished.at(0).at(0).value<DatabaseCheck::Result>();
    return found;
}

// ---------------------------------------------------------------------------------------------

void tst_DatabaseCheck::dateFormat_data()
{
    // The expected values describe a check of form, not of calendar: ten characters, a leading
    // "20" and two dashes, with 0 for accepted and -1 for refused.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("2022-07-20") << QStringLiteral("2022-07-20") << 0;
    QTest::newRow("20.07.2022") << QStringLiteral("20.07.2022") << -1;
    // Right in length and dashes, so it is the century that makes it fail.
    QTest::newRow("1999-12-31") << QStringLiteral("1999-12-31") << -1;
    // Letters pass, because the characters between the dashes are not required to be digits.
    QTest::newRow("20ab-cd-ef") << QStringLiteral("20ab-cd-ef") << 0;
    // The dashes stand at the third and fourth character here and still pass: their number counts,
    // not their place.
    QTest::newRow("20--abcdef") << QStringLiteral("20--abcdef") << 0;
    // Nine characters, and eleven in the next row: one off the required length on either side.
    QTest::newRow("2022-07-2") << QStringLiteral("2022-07-2") << -1;
    QTest::newRow("2022-07-201") << QStringLiteral("2022-07-201") << -1;
    // Ten characters and a leading "20", but three dashes, so this row fails on the dash count
    // alone.
    QTest::newRow("2022-0-7-2") << QStringLiteral("2022-0-7-2") << -1;
    QTest::newRow("2022/07/20") << QStringLiteral("2022/07/20") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void tst_DatabaseCheck::dateFormat()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(CheckDateFormat(text), expected);
}

void tst_DatabaseCheck::timeFormat_data()
{
    // The same kind of check for times: eight characters with two colons, while digits are not
    // required, as "ab:cd:ef" shows.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("14:05:09") << QStringLiteral("14:05:09") << 0;
    QTest::newRow("14:05") << QStringLiteral("14:05") << -1;
    QTest::newRow("14.05.09") << QStringLiteral("14.05.09") << -1;
    QTest::newRow("ab:cd:ef") << QStringLiteral("ab:cd:ef") << 0;
    // Eight characters but three colons, so the length alone is not enough; the next row has two
    // colons but nine characters.
    QTest::newRow("14:05:9:") << QStringLiteral("14:05:9:") << -1;
    QTest::newRow("14:05:099") << QStringLiteral("14:05:099") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void tst_DatabaseCheck::timeFormat()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(CheckTimeFormat(text), expected);
}

void tst_DatabaseCheck::limitPredicates_data()
{
    // An expected 1 marks a finding and 0 a value that passes. Only the lower temperature limit
    // varies between the rows; the other limits are fixed in limitPredicates().
    QTest::addColumn<QString>("predicate");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("tempMin");
    QTest::addColumn<int>("expected");
    QTest::newRow("volt 251 above 250") << "Volt" << 251.0 << -30 << 1;
    QTest::newRow("volt 250 at max") << "Volt" << 250.0 << -30 << 0;
    QTest::newRow("volt 200 at min") << "Volt" << 200.0 << -30 << 0;
    // Would pass if the value were rounded to 200 before the comparison. In the same way 3600.1
    // further down would pass if it were cut to 3600.
    QTest::newRow("volt 199.9 below") << "Volt" << 199.9 << -30 << 1;
    // Exactly -1 stands for "not measured" and passes although it is below the minimum of 200. The
    // next row shows that -1.5 gets no such exception.
    QTest::newRow("volt -1 not measured") << "Volt" << -1.0 << -30 << 0;
    QTest::newRow("volt -1.5 measured") << "Volt" << -1.5 << -30 << 1;
    QTest::newRow("power -1 not measured") << "Power" << -1.0 << -30 << 0;
    QTest::newRow("power 3600 at max") << "Power" << 3600.0 << -30 << 0;
    QTest::newRow("power 3600.1 above") << "Power" << 3600.1 << -30 << 1;
    QTest::newRow("power 0 at min") << "Power" << 0.0 << -30 << 0;
    // Temperature has no "not measured" value, since -1 is a possible reading: it passes against a
    // minimum of -30 and is a finding against a minimum of 0.
    QTest::newRow("temp -1 within -30") << "Temp" << -1.0 << -30 << 0;
    QTest::newRow("temp -1 below 0") << "Temp" << -1.0 << 0 << 1;
    QTest::newRow("temp 60 at max") << "Temp" << 60.0 << -30 << 0;
    QTest::newRow("temp 60.1 above") << "Temp" << 60.1 << -30 << 1;
    QTest::newRow("temp -30 at min") << "Temp" << -30.0 << -30 << 0;
}

void tst_DatabaseCheck::limitPredicates()
{
    QFETCH(QString, predicate);
    QFETCH(double, value);
    QFETCH(int, tempMin);
    QFETCH(int, expected);
    const DatabaseCheckLimits l = limits(200, 250, 0, 3600, tempMin, 60);
    int actual = -99;
    // Any name other than Volt and Power goes to the temperature check, so a mistyped predicate in
    // the table would test the wrong function without a message.
    if (predicate == QLatin1String("Volt"))
        actual = CheckVoltLimits(value, l);
    else if (predicate == QLatin1String("Power"))
        actual = CheckPowerLimits(value, l);
    else
        actual = CheckTempLimits(value, l);
    QCOMPARE(actual, expected);
}

// ---------------------------------------------------------------------------------------------

void tst_DatabaseCheck::scanListsEveryFindingOfARowInOrder()
{
    Row twoFindings; // row 1: the first row carries two findings
    twoFindings.volt = QStringLiteral("251");
    twoFindings.power = QStringLiteral("4000");
    insert(QStringLiteral("Energy"), twoFindings);
    Row atLimit; // row 2: equal to the limit passes
    atLimit.volt = QStringLiteral("250");
    insert(QStringLiteral("Energy"), atLimit);
    Row unmeasured; // row 3
    unmeasured.volt = QStringLiteral("-1");
    unmeasured.power = QStringLiteral("-1");
    unmeasured.temp = QStringLiteral("-1");
    insert(QStringLiteral("Energy"), unmeasured);
    Row badForms; // row 4
    badForms.date = QStringLiteral("20.07.2022");
    badForms.time = QStringLiteral("14:05");
    badForms.temp = QStringLiteral("61.5");
    insert(QStringLiteral("Energy"), badForms);

    DatabaseCheck::Result result;
    const QStringList found = scan(QStringLiteral("Energy"), Settled, &result);
    // Findings come row by row, and within a row in the order Date, Time, Volt, Power, Temp as far
    // as these rows show it. Rows 2 and 3 leave no trace: 250 equals the limit, -1 counts as
    // unmeasured for volt and power, and -1 degrees is above -30.
    QCOMPARE(found, (QStringList{QStringLiteral("1 Volt 251 1"), QStringLiteral("1 Power 4000 1"),
                                 QStringLiteral("4 Date 20.07.2022 -1"), QStringLiteral("4 Time 14:05 -1"),
                                 QStringLiteral("4 Temp 61.5 1")}));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(result.rowsRead, 4);
    QCOMPARE(result.counted, 4u);
    // Findings go to the callback only; the log is kept for rows or tables that could not be read.
    QCOMPARE(m_log->count(), 0);

    // With a lower temperature limit of 0, the unmeasured temperature of row 3 is a finding.
    const QStringList strict = scan(QStringLiteral("Energy"), limits(200, 250, 0, 3600, 0, 60));
    QVERIFY2(strict.contains(QStringLiteral("3 Temp -1 1")), qPrintable(strict.join(QLatin1Char('|'))));
}

void tst_DatabaseCheck::scanReadsTheGivenTable()
{
    // The spaces and double quotes only survive if the name is quoted as an SQL identifier with
    // its inner quotes doubled, in creating, inserting and scanning alike.
    createTable(QStringLiteral("My \"odd\" table"));
    Row high;
    high.volt = QStringLiteral("300");
    insert(QStringLiteral("My \"odd\" table"), high);
    insert(QStringLiteral("Energy"), Row());

    // Both tables have a row with rowid 1, but only the odd one breaks a limit, so reading the
    // wrong table would show in one of the two comparisons.
    QCOMPARE(scan(QStringLiteral("My \"odd\" table"), Settled), QStringList{QStringLiteral("1 Volt 300 1")});
    QCOMPARE(scan(QStringLiteral("Energy"), Settled), QStringList());
}

void tst_DatabaseCheck::scanOfEmptyTableFindsAndLogsNothing()
{
    // No rows is an ordinary end, Finished with nothing read, and is kept apart from a missing
    // table, which gives Failed.
    DatabaseCheck::Result result;
    QCOMPARE(scan(QStringLiteral("Energy"), Settled, &result), QStringList());
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(result.rowsRead, 0);
    QCOMPARE(m_log->count(), 0);
}

void tst_DatabaseCheck::unreadableRowIsLoggedAndSkipped()
{
    Row first;
    first.volt = QStringLiteral("260");
    insert(QStringLiteral("Energy"), first);
    Row broken;
    // A date unlike that of the other rows, because the log line for an unreadable row consists of
    // its date and must point to this one.
    broken.date = QStringLiteral("2022-07-21");
    broken.volt = QStringLiteral("270");
    insert(QStringLiteral("Energy"), broken);
    Row last;
    last.power = QStringLiteral("5000");
    insert(QStringLiteral("Energy"), last);
    // A text where a number belongs, as a foreign writer might leave it: a conversion error
    // after the volt finding of the row was listed.
    execRaw(QStringLiteral("UPDATE Energy SET Temp = 'warm' WHERE rowid = 2"));
    m_log->clear();

    DatabaseCheck::Result result;
    const QStringList found = scan(QStringLiteral("Energy"), Settled, &result);
    // Row 2 keeps its volt finding, which was reported before the conversion of Temp failed, and
    // row 3 shows that the scan went on afterwards.
    QCOMPARE(found, (QStringList{QStringLiteral("1 Volt 260 1"), QStringLiteral("2 Volt 270 1"),
                                 QStringLiteral("3 Power 5000 1")}));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(m_log->lines(), QStringList{QStringLiteral("2022-07-21")});
}

// A foreign table without the AIN column: each row still lists what the columns before it break.
void tst_DatabaseCheck::missingColumnFailsEachRowAfterItsFindings()
{
    // Has the other columns of the Energy table but no AIN, so the table opens normally and the
    // failure appears only while a row is read.
    execRaw(QStringLiteral("CREATE TABLE Short (Date TEXT, Time TEXT, Volt REAL, Power REAL, Current REAL, "
                           "Temp REAL, DevID INTEGER)"));
    execRaw(QStringLiteral("INSERT INTO Short VALUES ('2022-07-20', '14:05:09', 300, 100, 5, 21, 17), "
                           "('2022-07-20', '14:05:19', 230, 5000, 5, 21, 17)"));
    m_log->clear();
    DatabaseCheck::Result result;
    QCOMPARE(scan(QStringLiteral("Short"), Settled, &result),
             (QStringList{QStringLiteral("1 Volt 300 1"), QStringLiteral("2 Power 5000 1")}));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(result.rowsRead, 2);
    // One line for each of the two rows, with the error text instead of the date that a row with a
    // bad value leaves. The outcome is still Finished and both rows count as read.
    QCOMPARE(m_log->lines(), QStringList(2, QStringLiteral("ESQLiteError - Field 'AIN' not found")));
}

void tst_DatabaseCheck::limitsAreReadBeforeEveryRow()
{
    for (int i = 0; i < 3; ++i) {
        Row row;
        row.volt = QStringLiteral("240");
        insert(QStringLiteral("Energy"), row);
    }
    // The user lowers the upper voltage limit while the scan runs: from the next row on it applies.
    int rowsSeen = 0;
    QStringList found;
    DatabaseCheck check;
    // The counter goes up in keepGoing, which is asked before the limits are fetched for the same
    // row. Row 1 sees 1 and gets the upper limit of 250, so 240 passes; rows 2 and 3 see 2 and 3
    // and get 230, so 240 becomes a finding.
    check.limits = [&rowsSeen] { return rowsSeen < 2 ? Settled : limits(200, 230, 0, 3600, -30, 60); };
    check.keepGoing = [&rowsSeen] {
        ++rowsSeen;
        return true;
    };
    check.onFinding = [&found](const DatabaseCheckFinding &f) { found.append(describe(f)); };
    check.run(*m_db, QStringLiteral("Energy"));
    QCOMPARE(found, (QStringList{QStringLiteral("2 Volt 240 1"), QStringLiteral("3 Volt 240 1")}));
}

void tst_DatabaseCheck::missingTableFailsWithoutFindings()
{
    DatabaseCheck::Result result;
    // The failure is returned as a result and not thrown: run() hands back Failed with the error
    // text, and the SQLite message also reaches the log.
    QCOMPARE(scan(QStringLiteral("NoSuchTable"), Settled, &result), QStringList());
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Failed);
    QVERIFY(result.error.startsWith(QLatin1String("ESQLiteError - ")));
    QVERIFY(m_log->text().contains(QLatin1String("no such table")));
}

void tst_DatabaseCheck::stopEndsTheScanAtOnce()
{
    for (int i = 0; i < 5; ++i) {
        Row row;
        row.volt = QStringLiteral("300");
        insert(QStringLiteral("Energy"), row);
    }
    int calls = 0;
    QStringList found;
    DatabaseCheck check;
    check.limits = [] { return Settled; };
    // True for the first two calls and false on the third, which comes before the third row is
    // read. Two rows are therefore counted, each with its one volt finding.
    check.keepGoing = [&calls] { return ++calls <= 2; };
    check.onFinding = [&found](const DatabaseCheckFinding &f) { found.append(describe(f)); };
    const DatabaseCheck::Result result = check.run(*m_db, QStringLiteral("Energy"));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Stopped);
    QCOMPARE(result.rowsRead, 2);
    QCOMPARE(found.size(), 2);
    // The unfinished result set was given up, so the next reader starts afresh.
    QVERIFY(!m_db->query(QStringLiteral("SELECT 1"))->atEnd());
}

// The scan reads through a connection of its own: another window's query changes nothing of it.
void tst_DatabaseCheck::anotherReaderLeavesTheScanAlone()
{
    for (int i = 0; i < 5; ++i)
        insert(QStringLiteral("Energy"), Row());
    int calls = 0;
    DatabaseCheck check;
    check.limits = [] { return Settled; };
    check.keepGoing = [&] {
        // Another window reads through the same database object meanwhile.
        if (++calls == 3)
            m_db->query(QStringLiteral("SELECT Date, Time, Volt, Power, Temp FROM Energy"));
        return true;
    };
    const DatabaseCheck::Result result = check.run(*m_db, QStringLiteral("Energy"));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(result.rowsRead, 5);
    QCOMPARE(m_log->count(), 0);
}

void tst_DatabaseCheck::scanLeavesTheLockingModeAlone()
{
    // Checked before as well as after, so that the second check speaks about the scan and not
    // about a mode that was already set.
    QVERIFY(!m_db->isExclusive());
    scan(QStringLiteral("Energy"), Settled);
    QVERIFY(!m_db->isExclusive());
}

// A scan in steps of any size finds what one pass finds, asking keepGoing once per row.
void tst_DatabaseCheck::stepsResumeWhereTheyStopped_data()
{
    // The table has five rows: 1 and 5 divide that number evenly, 2 leaves a short last step, and
    // 1000 reaches the end within the first step.
    QTest::addColumn<int>("stepRows");
    QTest::newRow("steps of 1") << 1;
    QTest::newRow("steps of 2") << 2;
    QTest::newRow("steps of 5") << 5;
    QTest::newRow("one step") << 1000;
}

void tst_DatabaseCheck::stepsResumeWhereTheyStopped()
{
    QFETCH(int, stepRows);
    for (int i = 0; i < 5; ++i) {
        Row row;
        // Gives 248 to 252 volts. Row 3 has the permitted 250 and a short time, rows 4 and 5
        // exceed the limit, so findings fall on both sides of the step boundaries.
        row.volt = QString::number(248 + i);
        row.time = i == 2 ? QStringLiteral("14:05") : row.time;
        insert(QStringLiteral("Energy"), row);
    }
    const QStringList whole = scan(QStringLiteral("Energy"), Settled);
    QCOMPARE(whole, (QStringList{QStringLiteral("3 Time 14:05 -1"), QStringLiteral("4 Volt 251 1"),
                                 QStringLiteral("5 Volt 252 1")}));

    QStringList found;
    int asked = 0;
    DatabaseCheck check;
    check.limits = [] { return Settled; };
    check.keepGoing = [&asked] {
        ++asked;
        return true;
    };
    check.onFinding = [&found](const DatabaseCheckFinding &f) { found.append(describe(f)); };
    // start() prepares the scan but does not finish it, even for a step size larger than the
    // table; reading is left to step().
    check.start(*m_db, QStringLiteral("Energy"));
    QVERIFY(!check.isFinished());
    int steps = 0;
    // step() returns true once the scan is over. A step that returns false must have read its full
    // number of rows: with steps of 2 the count is 2, then 4, and the third call ends the scan at
    // 5.
    while (!check.step(stepRows)) {
        ++steps;
        QVERIFY(!check.isInStep());
        QCOMPARE(check.result().rowsRead, qint64(steps) * stepRows);
    }
    QVERIFY(check.isFinished());
    QVERIFY(check.step(stepRows)); // a finished scan stays finished
    QCOMPARE(check.result().outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(check.result().rowsRead, 5);
    QCOMPARE(check.result().counted, 5u);
    // Five questions for five rows: resuming does not ask again for a row already passed, and
    // finding the end of the table does not ask either.
    QCOMPARE(asked, 5);
    QCOMPARE(found, whole);
    QCOMPARE(m_log->count(), 0);
}

// Between two steps another window reads through the database object, or it is closed: the scan
// reads on to the end, and the other reader's rows stay.
void tst_DatabaseCheck::otherReaderOrClosedDatabaseBetweenStepsLeavesTheScanAlone_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("replaced") << false;
    QTest::newRow("closed") << true;
}

void tst_DatabaseCheck::otherReaderOrClosedDatabaseBetweenStepsLeavesTheScanAlone()
{
    QFETCH(bool, closed);
    for (int i = 0; i < 5; ++i)
        insert(QStringLiteral("Energy"), Row());
    DatabaseCheck check;
    check.limits = [] { return Settled; };
    check.start(*m_db, QStringLiteral("Energy"));
    // Leaves three of the five rows unread, so the interruption below hits a scan that still has
    // work to do.
    QVERIFY(!check.step(2));
    DataQuery *other = nullptr;
    if (closed)
        m_db->close();
    else
        other = m_db->query(QStringLiteral("SELECT Date, Time, Volt, Power, Temp FROM Energy"));
    // Reads the remaining three rows and reaches the end in one step, although m_db has been
    // closed or is serving another reader.
    QVERIFY(check.step(10));
    QCOMPARE(check.result().outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(check.result().rowsRead, 5);
    QCOMPARE(m_log->count(), 0);
    if (closed) {
        // The scan must not have opened the database object again behind the back of whoever
        // closed it.
        QVERIFY(!m_db->isOpen());
    } else {
        QVERIFY(other->isActive());
        // The other reader still stands on its first row and can fetch its value, so finishing the
        // scan did not reset its query.
        QCOMPARE(other->fieldAsString(0), QStringLiteral("2022-07-20"));
    }
}

void tst_DatabaseCheck::stopBetweenStepsLeavesOtherReadersAlone()
{
    for (int i = 0; i < 5; ++i)
        insert(QStringLiteral("Energy"), Row());
    // Neither limits nor keepGoing is set: both callbacks are optional, and without keepGoing the
    // scan simply goes on.
    DatabaseCheck check;
    check.start(*m_db, QStringLiteral("Energy"));
    QVERIFY(!check.step(2));
    // Ends the scan at once from outside a step. The two rows already read stay in the result.
    check.stop();
    QVERIFY(check.isFinished());
    QCOMPARE(check.result().outcome, DatabaseCheck::Outcome::Stopped);
    QCOMPARE(check.result().rowsRead, 2);
    DataQuery *other = m_db->query(QStringLiteral("SELECT 1"));
    QVERIFY(!other->atEnd());

    // Stopped while another reader reads: that reader's rows stay.
    check.start(*m_db, QStringLiteral("Energy"));
    QVERIFY(!check.step(2));
    other = m_db->query(QStringLiteral("SELECT 1"));
    check.stop();
    QCOMPARE(check.result().outcome, DatabaseCheck::Outcome::Stopped);
    QVERIFY(other->isActive());
    QVERIFY(!other->atEnd());
}

void tst_DatabaseCheck::copyModeCopiesRowsReadIncludingLateOnes_data()
{
    QTest::addColumn<bool>("closedBefore");
    QTest::newRow("connection open") << false;
    // The scan then opens the file in exclusive locking mode; the copy must still get in.
    QTest::newRow("connection closed") << true;
}

void tst_DatabaseCheck::copyModeCopiesRowsReadIncludingLateOnes()
{
    QFETCH(bool, closedBefore);
    for (int i = 0; i < 3; ++i) {
        Row row;
        // The fractional part and the device numbers from 200 up are there to catch a copy that
        // cuts values to integers or treats the byte as signed, which would turn 200 into -56.
        row.volt = QString::number(230 + i) + QStringLiteral(".5");
        row.devId = quint8(200 + i);
        insert(QStringLiteral("Energy"), row);
    }
    createTable(DbCheckCopyTableName());
    insert(DbCheckCopyTableName(), Row()); // an old copy is replaced, not added to
    if (closedBefore)
        m_db->close();

    // The polling cycle writes two more rows while the scan lets events through.
    int calls = 0;
    DatabaseCheck check;
    check.copyRows = true;
    check.limits = [] { return Settled; };
    check.keepGoing = [&] {
        // Only the first call inserts, so exactly two late rows are added. This happens inside the
        // running scan and through m_db, so the scan's read must not lock the writer out.
        if (++calls == 1) {
            Row late;
            late.ain = QStringLiteral("late");
            insert(QStringLiteral("Energy"), late);
            insert(QStringLiteral("Energy"), late);
        }
        return true;
    };
    const DatabaseCheck::Result result = check.run(*m_db, QStringLiteral("Energy"));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    // The count is taken before the rows are read and stays at the 3 rows present then, whereas
    // reading reaches the late rows too: 3 + 2 = 5. A progress display built on these numbers can
    // exceed its total.
    QCOMPARE(result.counted, 3u);
    QCOMPARE(result.rowsRead, 5);
    QCOMPARE(result.rowsCopied, 5);

    const QString columns =
        QStringLiteral("SELECT Date, Time, Volt, Power, Current, Temp, AIN, DevID FROM %1 "
                       "ORDER BY rowid");
    // Joins the eight columns of each row into one text, in rowid order, so comparing two tables
    // also compares the sequence of their rows.
    auto rows = [&](const QString &table) {
        QStringList out;
        DataQuery *q = m_db->query(columns.arg(table));
        for (q->first(); !q->atEnd(); q->next()) {
            QStringList values;
            for (int i = 0; i < 8; ++i)
                values.append(q->fieldAsString(i));
            out.append(values.join(QLatin1Char('|')));
        }
        return out;
    };
    const QStringList original = rows(QStringLiteral("Energy"));
    QCOMPARE(original.size(), 5);
    // Equality with the five original rows also proves that the row put into the old copy
    // beforehand is gone.
    QCOMPARE(rows(DbCheckCopyTableName()), original);
    QCOMPARE(m_log->count(), 0);
}

// The file deleted while the scan reads on from its open connection: no copied row reaches a file.
void tst_DatabaseCheck::copyModeCountsOnlyRowsThatWereStored()
{
    for (int i = 0; i < 3; ++i)
        insert(QStringLiteral("Energy"), Row());

    DatabaseCheck check;
    check.copyRows = true;
    // Checked on each call, so a file created again by a copy attempt would be removed as well. On
    // Unix-like systems a connection that is already open can still read the removed file.
    check.keepGoing = [&] {
        if (QFileInfo::exists(dbPath()))
            QFile::remove(dbPath());
        return true;
    };
    const DatabaseCheck::Result result = check.run(*m_db, QStringLiteral("Energy"));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(result.rowsRead, 3);
    // All three rows were read, but rowsCopied counts what was really stored, not what was handed
    // over for storing.
    QCOMPARE(result.rowsCopied, 0);
    QVERIFY(!QFileInfo::exists(dbPath()));
    // The failed copy shows up as a notice from the database object and does not turn the outcome
    // of the scan into Failed.
    QVERIFY(m_notices.contains(QStringLiteral("Database file not found!")));
}

void tst_DatabaseCheck::copyModeRefusesToOverwriteTheScannedTable()
{
    createTable(QStringLiteral("TEMPTABLE"));
    insert(QStringLiteral("TEMPTABLE"), Row());
    DatabaseCheck check;
    check.copyRows = true;
    // The refusal has to come before the copy table is replaced, because that step would delete
    // the very rows to be read. The row count of 1 below shows that the table was left as it was.
    const DatabaseCheck::Result result = check.run(*m_db, QStringLiteral("TEMPTABLE"));
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Failed);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(m_db->rowCount(QStringLiteral("TEMPTABLE")), 1u);
}

void tst_DatabaseCheck::readOnlyScanWritesNothing()
{
    insert(QStringLiteral("Energy"), Row());
    scan(QStringLiteral("Energy"), Settled);
    // Copying is off unless asked for, so no copy table may appear beside Energy.
    QCOMPARE(m_db->tableNames().valueOr(), QStringList{QStringLiteral("Energy")});
}

// A recorder beside the window: a connection of another process, which shares no cache and so no
// lock with the program's connections.
class OtherProcessConnection
{
public:
    // The path is kept as UTF-8 because sqlite3_open_v2() expects that encoding, and it is kept at
    // all so that reopen() can use it again.
    explicit OtherProcessConnection(const QString &path) : m_path(path.toUtf8()) { open(); }
    ~OtherProcessConnection() { sqlite3_close(m_db); }
    // Closing first gives up the old handle and whatever locks it held; open() then overwrites
    // m_db.
    void reopen()
    {
        sqlite3_close(m_db);
        open();
    }
    // What a recorder does with its row; false when the file would not take it.
    bool store()
    {
        return sqlite3_exec(m_db,
                            "INSERT INTO Energy VALUES ('2022-07-20', '14:05:09', 230, 100, 5, 21, 'x', 17)",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // SQLite keeps the text of the latest call on the handle, so read it directly after store()
    // and before anything else uses the connection.
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    void open()
    {
        // The private cache flag opts out of a shared cache even where the process has it enabled,
        // which makes this handle meet real file locks. Without the create flag, a missing file is
        // an error and not a new empty database.
        sqlite3_open_v2(m_path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE, nullptr);
        // A locked file is retried for up to 200 ms before store() returns false. The setting
        // belongs to the handle, so it is made again at each opening.
        sqlite3_busy_timeout(m_db, 200);
    }
    QByteArray m_path;
    sqlite3 *m_db = nullptr;
};

// The recorder stores on after a check, and after either connection has been opened again.
void tst_DatabaseCheck::secondConnectionStoresAfterTheCheck()
{
    insert(QStringLiteral("Energy"), Row());
    OtherProcessConnection recorder(dbPath());
    QVERIFY2(recorder.store(), qPrintable(recorder.error()));

    DatabaseCheck::Result result;
    scan(QStringLiteral("Energy"), Settled, &result);
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Finished);
    // Two rows: one inserted by the window's connection and one stored by the recorder before the
    // scan.
    QCOMPARE(result.rowsRead, 2);

    QVERIFY2(recorder.store(), qPrintable(recorder.error()));
    m_db->close();
    // rowCount() opens the closed database on demand. The three rows are the two scanned ones and
    // the one stored after the check; two more stores below make 5.
    QCOMPARE(m_db->rowCount(), 3u); // the window's connection opened again
    QVERIFY2(recorder.store(), qPrintable(recorder.error()));
    recorder.reopen();
    QVERIFY2(recorder.store(), qPrintable(recorder.error()));
    QCOMPARE(m_db->rowCount(), 5u);
}

// Held while it runs, and given back when it ends, stops or fails: a second connection stores then.
void tst_DatabaseCheck::exclusiveScanHoldsTheFileUntilItEnds_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("finished") << QStringLiteral("finished");
    QTest::newRow("stopped midway") << QStringLiteral("stopped");
    QTest::newRow("cancelled by keepGoing") << QStringLiteral("keepGoing");
    QTest::newRow("failed") << QStringLiteral("failed");
}

void tst_DatabaseCheck::exclusiveScanHoldsTheFileUntilItEnds()
{
    QFETCH(QString, ending);
    for (int i = 0; i < 5; ++i)
        insert(QStringLiteral("Energy"), Row());
    // Closes the window's own connection so that it does not stand in the way of the exclusive
    // scan.
    m_db->close();
    TextLog recorderLog;
    EnergyDatabase recorder;
    recorder.setFileName(dbPath());
    recorder.setTableName(QStringLiteral("Energy"));
    recorder.setLog(&recorderLog);
    const Row row;
    // The recorder has not touched the file so far. It opens it on this first insert, which is
    // made only after the scan has ended.
    auto store = [&] {
        return recorder.insert(row.date, row.time, row.volt, row.power, row.current, row.temp, row.ain,
                               row.devId);
    };

    DatabaseCheck check;
    check.exclusive = true;
    // In the keepGoing case the first two rows are allowed with 0 and 1 rows read. The next
    // question comes in the second step with 2 rows read and is answered with false, so the first
    // step(2) still returns unfinished.
    check.keepGoing = [&] { return ending != QLatin1String("keepGoing") || check.result().rowsRead < 2; };
    check.start(*m_db,
                ending == QLatin1String("failed") ? QStringLiteral("NoSuchTable") : QStringLiteral("Energy"));
    // A missing table already ends the scan in start(), so there is no step to run; the file must
    // be free again all the same.
    if (ending == QLatin1String("failed")) {
        QVERIFY(check.isFinished());
        QCOMPARE(check.result().outcome, DatabaseCheck::Outcome::Failed);
    } else {
        QVERIFY(!check.step(2));
        QVERIFY(check.holdsFile());
        if (ending == QLatin1String("stopped"))
            check.stop();
        else
            while (!check.step(2)) {
            }
        QCOMPARE(check.result().outcome, ending == QLatin1String("finished")
                                             ? DatabaseCheck::Outcome::Finished
                                             : DatabaseCheck::Outcome::Stopped);
    }
    QVERIFY(!check.holdsFile());
    QVERIFY2(store(), qPrintable(recorderLog.text()));
    // The five rows from the start plus the one the recorder could store after the file was given
    // back.
    QCOMPARE(recorder.rowCount(), 6u);
}

// ---------------------------------------------------------------------------------------------

// Read on a worker and handed over in batches, the findings and log lines are those of the direct
// scan, in the same order: on the sample rows, a row that cannot be read, a missing table, and more
// rows than one batch or one hand-over holds.
void tst_DatabaseCheck::workerFindsWhatTheDirectScanFinds_data()
{
    QTest::addColumn<QString>("table");
    // A positive number adds that many rows to the three sample rows. -1 adds none and makes row 2
    // unreadable instead.
    QTest::addColumn<int>("manyRows");
    QTest::newRow("sample rows") << QStringLiteral("Energy") << 0;
    QTest::newRow("unreadable row") << QStringLiteral("Energy") << -1;
    QTest::newRow("missing table") << QStringLiteral("NoSuchTable") << 0;
    QTest::newRow("10000 rows, every one a finding") << QStringLiteral("Energy") << 10000;
}

void tst_DatabaseCheck::workerFindsWhatTheDirectScanFinds()
{
    QFETCH(QString, table);
    QFETCH(int, manyRows);
    Row twoFindings;
    twoFindings.volt = QStringLiteral("251");
    twoFindings.power = QStringLiteral("4000");
    insert(QStringLiteral("Energy"), twoFindings);
    Row badForms;
    badForms.date = QStringLiteral("20.07.2022");
    badForms.time = QStringLiteral("14:05");
    badForms.temp = QStringLiteral("61.5");
    insert(QStringLiteral("Energy"), badForms);
    insert(QStringLiteral("Energy"), Row());
    // Row 2 is the one with the malformed date and time, so it has findings to deliver before its
    // temperature fails, and both findings and log must match the direct scan.
    if (manyRows < 0)
        execRaw(QStringLiteral("UPDATE Energy SET Temp = 'warm' WHERE rowid = 2"));
    // One transaction saves a commit for each of the 10000 rows. It has to be committed before the
    // scans, which read through connections of their own.
    m_db->beginTransaction();
    for (int i = 0; i < manyRows; ++i) {
        Row high;
        // Runs through 300 to 306, each above the limit of 250. The changing value, along with the
        // rowid, makes swapped or lost batches visible.
        high.volt = QString::number(300 + i % 7);
        insert(QStringLiteral("Energy"), high);
    }
    m_db->commitTransaction();
    m_log->clear();

    // The direct scan supplies the expected values. Its log lines are set aside and cleared,
    // because the worker writes to the same log.
    DatabaseCheck::Result direct;
    const QStringList expected = scan(table, Settled, &direct);
    const QStringList expectedLog = m_log->lines();
    m_log->clear();

    DatabaseCheckWorker worker;
    DatabaseCheck::Result onWorker;
    const QStringList found = scanOnWorker(worker, table, Settled, &onWorker);
    // Compared first so that a lost batch among thousands of findings is reported as a plain
    // difference in number.
    QCOMPARE(found.size(), expected.size());
    QCOMPARE(found, expected);
    QCOMPARE(m_log->lines(), expectedLog);
    QCOMPARE(onWorker.outcome, direct.outcome);
    QCOMPARE(onWorker.error, direct.error);
    QCOMPARE(onWorker.rowsRead, direct.rowsRead);
    QCOMPARE(onWorker.counted, direct.counted);
    // Guards against both scans being wrong in the same way: 3 rows for the samples and for the
    // unreadable case, 10003 for the large one, and 0 for the missing table.
    QCOMPARE(onWorker.rowsRead, table == QLatin1String("Energy") ? qint64(3 + qMax(0, manyRows)) : 0);
}

// Held before its first batch, a cancelled worker reads no row: it says Stopped and hands over no
// finding, and the next check runs to the end.
void tst_DatabaseCheck::workerCancelStopsEarlyAndSaysStopped()
{
    for (int i = 0; i < 20; ++i) {
        Row row;
        row.volt = QStringLiteral("300");
        insert(QStringLiteral("Energy"), row);
    }
    DatabaseCheckWorker worker;
    // The two semaphores pin the worker at a known point: held tells the test that the hook has
    // been reached, and release lets the worker go on. Cancelling then does not depend on timing.
    QSemaphore held;
    QSemaphore release;
    worker.setBatchHook([&] {
        held.release();
        // Limited to 10 seconds so that a test that fails early does not leave the worker blocked
        // for good.
        release.tryAcquire(1, 10000);
    });
    QStringList found;
    QObject::connect(&worker, &DatabaseCheckWorker::progressed, &worker,
                     [&found](const QList<DatabaseCheckFinding> &findings, qint64, qint64) {
                         for (const DatabaseCheckFinding &f : findings)
                             found.append(describe(f));
                     });
    QSignalSpy finished(&worker, &DatabaseCheckWorker::finished);
    DatabaseCheckWorker::Request request;
    request.fileName = dbPath();
    request.tableName = QStringLiteral("Energy");
    request.limits = Settled;
    QVERIFY(worker.start(request));
    // Once this succeeds the worker stands in the hook, so the checks for a running worker and a
    // refused second start cannot race with its end.
    QVERIFY(held.tryAcquire(1, 10000));
    QVERIFY(worker.isRunning());
    QVERIFY(!worker.start(request)); // one check at a time
    worker.cancel();
    // Far more permits than one, so that later hook calls pass without waiting.
    release.release(100);
    QVERIFY(finished.wait(10000));
    const auto result = finished.at(0).at(0).value<DatabaseCheck::Result>();
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Stopped);
    QVERIFY2(result.rowsRead < 20, qPrintable(QString::number(result.rowsRead)));
    QVERIFY(found.size() < 20);
    QVERIFY(!worker.isRunning());

    // Without the hook the second run goes through unhindered. It also shows that the earlier
    // cancel() does not carry over into a new check.
    worker.setBatchHook(nullptr);
    found.clear();
    QVERIFY(worker.start(request));
    QVERIFY(finished.wait(10000));
    // Index 1, because the spy still holds the signal of the cancelled run at index 0.
    QCOMPARE(finished.at(1).at(0).value<DatabaseCheck::Result>().outcome, DatabaseCheck::Outcome::Finished);
    QCOMPARE(found.size(), 20);
}

// Whatever the worker raises ends its check as Failed with the error's text; nothing leaves the thread.
void tst_DatabaseCheck::workerTurnsAnErrorIntoAFailedResult()
{
    insert(QStringLiteral("Energy"), Row());
    DatabaseCheckWorker worker;
    // An exception that leaves a thread function would normally end the whole program, so the
    // worker has to catch it and pass it on as a result.
    worker.setBatchHook([] { throw ESQLiteError(QStringLiteral("disk I/O error")); });
    QSignalSpy finished(&worker, &DatabaseCheckWorker::finished);
    DatabaseCheckWorker::Request request;
    request.fileName = dbPath();
    request.tableName = QStringLiteral("Energy");
    QVERIFY(worker.start(request));
    QVERIFY(finished.wait(10000));
    const auto result = finished.at(0).at(0).value<DatabaseCheck::Result>();
    QCOMPARE(result.outcome, DatabaseCheck::Outcome::Failed);
    // The text is the class name followed by the message, the same form that the direct scan gives
    // for a missing table.
    QCOMPARE(result.error, QStringLiteral("ESQLiteError - disk I/O error"));
    QVERIFY(!worker.isRunning());
}

void tst_DatabaseCheck::compactionShrinksFileAfterDeletes()
{
    // 2000 rows of 400 characters make at least 800,000 bytes. Deleting all but 10 only marks the
    // pages as free within the file, so the size drops only when the file is rebuilt.
    const QString filler(400, QLatin1Char('x'));
    m_db->beginTransaction();
    for (int i = 0; i < 2000; ++i) {
        Row row;
        row.ain = filler;
        insert(QStringLiteral("Energy"), row);
    }
    m_db->commitTransaction();
    execRaw(QStringLiteral("DELETE FROM Energy WHERE rowid > 10"));
    QCOMPARE(m_db->rowCount(), 10u);
    // The program's connection stays open, idle, as it does between two polling cycles.
    const qint64 before = QFileInfo(dbPath()).size() + QFileInfo(dbPath() + QStringLiteral("-wal")).size();

    CompactDatabase(dbPath());

    const qint64 after = QFileInfo(dbPath()).size() + QFileInfo(dbPath() + QStringLiteral("-wal")).size();
    QVERIFY2(after < before / 4, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    // Asked first through the connection that was open during the compaction, then through a fresh
    // one after close(), so both must see the rebuilt file with its 10 rows.
    QCOMPARE(m_db->rowCount(), 10u);
    m_db->close();
    QCOMPARE(m_db->rowCount(), 10u);
}

void tst_DatabaseCheck::compactionFailsWhileFileIsHeldExclusively()
{
    insert(QStringLiteral("Energy"), Row());
    m_db->close();
    // Set while the database is closed, so the mode applies from the next opening. The rowCount()
    // that follows does that opening and reads, which makes the connection take its lock and keep
    // it.
    m_db->setExclusive(true);
    QCOMPARE(m_db->rowCount(), 1u);
    QVERIFY_THROWS_EXCEPTION(ESQLiteError, CompactDatabase(dbPath()));
    // The holder goes on working.
    insert(QStringLiteral("Energy"), Row());
    QCOMPARE(m_db->rowCount(), 2u);
}

void tst_DatabaseCheck::compactionOfMissingFileFails()
{
    const QString missing = m_dir->filePath(QStringLiteral("missing.db"));
    QVERIFY_THROWS_EXCEPTION(ESQLiteError, CompactDatabase(missing));
    // SQLite creates a missing file by default when it opens one, so a mistyped path must not
    // leave an empty database behind.
    QVERIFY(!QFileInfo::exists(missing));
}

// Provides a main() with a QCoreApplication and no GUI, which is enough for the event loop that
// the worker tests wait in. The moc file is included after it because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DatabaseCheck)
#include "tst_databasecheck.moc"
