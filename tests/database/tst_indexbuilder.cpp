/*
 * Checks that a missing index can be added to a large table of readings by a worker thread while
 * the program's own connection stays usable, and that a cancelled or failed build leaves the index
 * still marked as missing. A template file is written once and copied before each test. Two
 * semaphores let a test stop the worker at a chosen step: the step hook releases m_held to tell
 * that it has arrived, then waits on m_release. Results are checked through a separate raw
 * connection too, so they do not rest only on what the program's objects report.
 */
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/IndexBuilder.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>

namespace {

// A connection of its own, to make and look at the file as another program would.
class RawDb
{
public:
    // SQLite's default open mode creates a file that does not exist yet, which writeOldFile relies
    // on to make the template.
    explicit RawDb(const QString &path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~RawDb() { sqlite3_close_v2(m_db); }
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    // Gives the first column of the first row. A statement that cannot be prepared, a result
    // without rows and an SQL NULL all come back as an empty string, so a caller cannot tell them
    // apart.
    QString text(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        QString result;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        // After a failed prepare s is still null, and finalizing null does nothing.
        sqlite3_finalize(s);
        return result;
    }
    bool hasIndex()
    {
        return !text(
                    "SELECT name FROM sqlite_schema WHERE type = 'index' AND name = 'Energy_DevID_Date_Time'")
                    .isEmpty();
    }
    // What the rows hold, in one text: their count and sums over every column and the row ids.
    QString fingerprint()
    {
        // The joined texts catch changes that leave the sums equal, such as two rows with their
        // dates swapped. For an empty table group_concat is NULL, which makes the whole text
        // empty.
        return text(
            "SELECT count(*) || '/' || total(rowid) || '/' || total(Volt + Power + Current + Temp) || '/' || "
            "total(DevID) || '/' || group_concat(Date || TIME || AIN, '') FROM Energy");
    }

private:
    sqlite3 *m_db = nullptr;
};

// A table of readings as older files hold it: without the index, `rows` rows of ten devices.
void writeOldFile(const QString &path, int rows)
{
    RawDb raw(path);
    // QCOMPARE in a helper returns from the helper only. The failure is still recorded, and as
    // initTestCase is the caller, the tests are then not run.
    QCOMPARE(raw.exec("CREATE TABLE Energy (Date TEXT, TIME TEXT, Volt REAL, Power REAL, Current REAL, "
                      "\"Temp\" REAL, AIN TEXT, DevID INTEGER)"),
             SQLITE_OK);
    // One reading each 10 s gives 8640 a day. Row 1 is 2020-01-01 00:00:10 with DevID 17, row 8640
    // is 2020-01-02 00:00:00 with DevID 16, and row 300000 falls on 2020-02-04. AIN and DevID both
    // follow i % 10, so each device keeps one AIN.
    const QByteArray fill =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "INSERT INTO Energy SELECT date('2020-01-01', '+' || (i / 8640) || ' days'), "
                       "time(i % 8640 * 10, 'unixepoch'), 230 + i % 7, i % 1000, i / 10, 20.5, "
                       "'08761 ' || (i % 10), 16 + i % 10 FROM n")
            .arg(rows)
            .toUtf8();
    QCOMPARE(raw.exec(fill.constData()), SQLITE_OK);
}

// The build has to be still running at its 40th step, where one test cancels it. With far fewer
// rows it could be over before that.
constexpr int OldRows = 300000;

} // namespace

class tst_IndexBuilder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openOnlyTellsWhetherTheIndexIsMissing_data();
    void openOnlyTellsWhetherTheIndexIsMissing();
    void buildRunsWhileTheEventLoopGoesOn();
    void cancelLeavesTheFileAsItWas_data();
    void cancelLeavesTheFileAsItWas();
    void buildOfAFileThatIsGoneFails();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("old.db")); }
    // Holds the builder's worker at its steps from the step numbered `from` until release().
    void holdFrom(IndexBuilder &builder, int from)
    {
        m_steps = 0;
        // The hook ignores the step number it is given and keeps its own count, which is atomic
        // because the worker raises it while the test thread set it to zero.
        builder.setStepHook([this, from](int) {
            if (++m_steps < from)
                return;
            m_held.release();
            // The wait ends after 20 s even without a permit, so a test that fails before
            // release() cannot hang the worker for good. A test must therefore make its checks on
            // a held build within that time.
            m_release.tryAcquire(1, 20000);
        });
    }
    // Each held step uses up one permit, so a single one would free the worker for one step only.
    // This many lets all the steps that follow pass without waiting.
    void release() { m_release.release(1000000); }

    QString m_template;
    std::unique_ptr<QTemporaryDir> m_templateDir;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared before m_db, which keeps a pointer to it, so that it is destroyed later.
    TextLog m_log;
    std::unique_ptr<EnergyDatabase> m_db;
    QSemaphore m_held;
    QSemaphore m_release;
    std::atomic<int> m_steps{0};
};

void tst_IndexBuilder::initTestCase()
{
    // The signal spies store the Result argument as a QVariant, which needs the type to be known
    // at run time.
    qRegisterMetaType<IndexBuilder::Result>();
    // Written once and copied for each test.
    m_templateDir = std::make_unique<QTemporaryDir>();
    m_template = m_templateDir->filePath(QStringLiteral("template.db"));
    writeOldFile(m_template, OldRows);
}

void tst_IndexBuilder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::copy(m_template, path()));
    m_log.clear();
    m_db = std::make_unique<EnergyDatabase>();
    m_db->setFileName(path());
    m_db->setTableName(QStringLiteral("Energy"));
    m_db->setLog(&m_log);
    // Takes back the permits left by the last test. Leftovers in m_release would let the worker
    // run through its hold, and leftovers in m_held would report a hold that has not happened.
    m_held.acquire(m_held.available());
    m_release.acquire(m_release.available());
}

void tst_IndexBuilder::cleanup()
{
    // Frees a worker that may still be held. The database then goes before the directory, so that
    // its file is closed when the directory is removed.
    release();
    m_db.reset();
    m_dir.reset();
}

void tst_IndexBuilder::openOnlyTellsWhetherTheIndexIsMissing_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("missing");
    QTest::newRow("older table without it") << "Energy" << true;
    QTest::newRow("table made by the program") << "Made" << false;
    QTest::newRow("no such table") << "Nothing" << false;
}

void tst_IndexBuilder::openOnlyTellsWhetherTheIndexIsMissing()
{
    QFETCH(QString, table);
    QFETCH(bool, missing);
    if (table == QStringLiteral("Made")) {
        m_db->createTable(table);
        QVERIFY(m_db->isOpen() == false);
    }
    m_db->setTableName(table);
    QVERIFY(m_db->open());
    QCOMPARE(m_db->isIndexMissing(), missing);
    QVERIFY(!m_db->isBuildingIndex());
    // Nothing was built by the open.
    QVERIFY(!RawDb(path()).hasIndex());

    IndexBuilder builder(m_db.get());
    // Closed, the program's connection is left closed: the builder looks at the file itself.
    QVERIFY(m_db->close());
    QCOMPARE(builder.start(), missing);
    QVERIFY(!m_db->isOpen());
    QCOMPARE(builder.isRunning(), missing);
    builder.waitForFinished();
    // No event loop has run since start(), so this also checks that waitForFinished() itself
    // brings the database's state up to date.
    QVERIFY(!m_db->isIndexMissing());
    QCOMPARE(RawDb(path()).hasIndex(), missing);
    QCOMPARE(m_log.count(), 0);
}

void tst_IndexBuilder::buildRunsWhileTheEventLoopGoesOn()
{
    const QString before = RawDb(path()).fingerprint();
    QVERIFY(m_db->open());
    QVERIFY(m_db->isIndexMissing());

    IndexBuilder builder(m_db.get());
    holdFrom(builder, 2);
    QSignalSpy progressed(&builder, &IndexBuilder::progressed);
    QSignalSpy finished(&builder, &IndexBuilder::finished);
    QVERIFY(builder.start());
    // The caller has its answer while the build has only begun: it is held at its second step.
    QVERIFY(m_held.tryAcquire(1, 20000));
    QVERIFY(builder.isRunning());
    QVERIFY(m_db->isBuildingIndex());
    QVERIFY(!RawDb(path()).hasIndex());
    // This thread's timers fire, and the program's connection reads, while the build runs.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 20000);
    QCOMPARE(m_db->rowCount(), quint32(OldRows));
    QVERIFY(finished.isEmpty());

    release();
    // wait() counts only a signal that arrives after the call, so the test needs finished to be
    // delivered by this thread's event loop and not directly from the worker.
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.size(), 1);
    const auto result = finished.at(0).at(0).value<IndexBuilder::Result>();
    QCOMPARE(int(result.outcome), int(IndexBuilder::Outcome::Built));
    QCOMPARE(result.tableName, QStringLiteral("Energy"));
    QVERIFY(!m_db->isBuildingIndex());
    QVERIFY(!m_db->isIndexMissing());
    QCOMPARE(builder.percent(), 100);
    // Shares that only go up, each told once.
    QVERIFY(!progressed.isEmpty());
    int last = 0;
    for (const QList<QVariant> &signal : progressed) {
        const int percent = signal.at(0).toInt();
        // Starting from 0, this refuses 0, 100 and repeats: 3, 7, 9 passes, while 3, 7, 7 fails.
        // The full 100 is seen only through percent().
        QVERIFY2(percent > last && percent < 100, qPrintable(QString::number(percent)));
        last = percent;
    }
    RawDb raw(path());
    QVERIFY(raw.hasIndex());
    QCOMPARE(raw.fingerprint(), before);
    QCOMPARE(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
    // The program's own connection reads by it from its next statement on, which sees the new schema.
    QCOMPARE(m_db->rowCount(), quint32(OldRows));
    // Asks SQLite how it would run a typical query for one device from a given date on. A plan
    // that reads the whole table would not have USING INDEX in its detail text.
    DataQuery *plan = m_db->query(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM Energy WHERE DevID = 17 "
                                                 "AND Date >= '2020-01-02' ORDER BY Date, Time"));
    QString detail;
    for (plan->first(); !plan->atEnd(); plan->next())
        detail += plan->fieldAsString(QStringLiteral("detail"));
    plan->close();
    QVERIFY2(detail.contains(QStringLiteral("USING INDEX")), qPrintable(detail));
    QCOMPARE(m_log.count(), 0);
}

void tst_IndexBuilder::cancelLeavesTheFileAsItWas_data()
{
    QTest::addColumn<int>("cancelAtStep");
    QTest::newRow("at its first step") << 1;
    QTest::newRow("well into it") << 40;
}

void tst_IndexBuilder::cancelLeavesTheFileAsItWas()
{
    QFETCH(int, cancelAtStep);
    const QString before = RawDb(path()).fingerprint();
    QVERIFY(m_db->open());
    {
        IndexBuilder builder(m_db.get());
        holdFrom(builder, cancelAtStep);
        QSignalSpy finished(&builder, &IndexBuilder::finished);
        QVERIFY(builder.start());
        QVERIFY(m_held.tryAcquire(1, 20000));
        // Cancelled while the worker is held. Were it released first, it might finish the build
        // before the request came.
        builder.cancel();
        release();
        QVERIFY(finished.wait(20000));
        QCOMPARE(int(finished.at(0).at(0).value<IndexBuilder::Result>().outcome),
                 int(IndexBuilder::Outcome::Cancelled));
        QVERIFY(!m_db->isBuildingIndex());
        QVERIFY(m_db->isIndexMissing());
        RawDb raw(path());
        QVERIFY(!raw.hasIndex());
        QCOMPARE(raw.fingerprint(), before);
        QCOMPARE(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
    }
    // Offered again: a second build goes through.
    IndexBuilder again(m_db.get());
    QSignalSpy finished(&again, &IndexBuilder::finished);
    QVERIFY(again.start());
    QVERIFY(finished.wait(60000));
    QCOMPARE(int(finished.at(0).at(0).value<IndexBuilder::Result>().outcome),
             int(IndexBuilder::Outcome::Built));
    RawDb raw(path());
    QVERIFY(raw.hasIndex());
    QCOMPARE(raw.fingerprint(), before);
    QCOMPARE(m_log.count(), 0);
}

void tst_IndexBuilder::buildOfAFileThatIsGoneFails()
{
    QVERIFY(m_db->open());
    // Moved away while the program's connection holds it: the build finds no file and says so.
    QVERIFY(QFile::rename(path(), path() + QStringLiteral(".aside")));
    IndexBuilder builder(m_db.get());
    QSignalSpy finished(&builder, &IndexBuilder::finished);
    // The start still succeeds, since the loss of the file shows only once the worker tries to
    // open it.
    QVERIFY(builder.start());
    QVERIFY(finished.wait(20000));
    const auto result = finished.at(0).at(0).value<IndexBuilder::Result>();
    QCOMPARE(int(result.outcome), int(IndexBuilder::Outcome::Failed));
    QCOMPARE(result.error.kind, ErrorKind::Sqlite);
    QVERIFY(!result.error.message.isEmpty());
    QVERIFY(!m_db->isBuildingIndex());
    QVERIFY(m_db->isIndexMissing());
    // A plain SQLite open would have put a new, empty database in the old place. The check uses
    // QFile because a RawDb could create the file itself.
    QVERIFY(!QFile::exists(path()));
}

QTEST_GUILESS_MAIN(tst_IndexBuilder)
#include "tst_indexbuilder.moc"
