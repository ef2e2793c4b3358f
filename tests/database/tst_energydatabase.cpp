/*
 * Runs Qt Test cases against EnergyDatabase on real SQLite files in a temporary folder made anew
 * for each test run. init() gives the object a file name, a table name, a log and a notice handler
 * but creates no file, so a test that needs one makes it first, mostly through createTable() or
 * createIfMissing(). Results are then checked from several sides: the returned Result, the entries
 * in the log, the notices collected in m_notices, the bytes on disk, and what a second SQLite
 * connection sees. The order of calls matters throughout, because createTable() leaves the
 * connection closed while insert(), rowCount() and query() open it again when needed.
 */
#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "support/Outcome.h"

#include <QtTest>

#include <sqlite3.h>

namespace {

// A file that can't be opened gives an empty array, just like an empty file.
// foreignFileIsRefusedAndKept() therefore checks the size before it relies on the bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Replaces any earlier content. A short write counts as failure, and the file is flushed and
// closed when the local object goes out of scope, so a database can open it right after the call.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A connection of its own, outside the object under test, to look at the file as another program would.
class RawDb
{
public:
    explicit RawDb(const QString &path)
    {
        // Without SQLITE_OPEN_CREATE a missing file stays missing, so looking at the path can't
        // bring a database into being.
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        // With no waiting time a lock held by the object under test shows at once as SQLITE_BUSY,
        // which exclusiveTakesEffectAtNextOpen() compares against.
        sqlite3_busy_timeout(m_db, 0);
    }
    ~RawDb() { sqlite3_close_v2(m_db); }
    // Returns the bare SQLite result code. No error text is requested, so there is none to free.
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3 *m_db = nullptr;
};

// Each log entry that names a failing statement begins with the time stamp and ":".
bool isErrorEntry(const QString &entry, const QString &message)
{
    // Compares the fixed parts only, since the time stamp in front changes from run to run. The
    // message has to follow "Exception: " directly, but more text may come after it.
    return entry.contains(QStringLiteral(":\r\nOnError: Sender=sqlite::Connection Initi=")) &&
           entry.contains(QStringLiteral("Exception: ") + message);
}

} // namespace

class tst_EnergyDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for each row of a
    // data-driven one, so no row sees the file or log of the row before.
    void init();
    void cleanup();

    void openMissingFileShowsMessageOncePerOutage();
    void newFileNameLeavesTheOldFileAlone();
    void openAfterNewFileNameConcernsTheNewFile();
    void insertWithMissingFileFailsAndLogs();
    void createTableEmptiesFilledTableAndCloses();
    void createTableMakesMissingFile();
    void oddTableNamesWork_data();
    void oddTableNamesWork();
    void minusOneIsStored();
    void valuesConvertWithUserLocale_data();
    void valuesConvertWithUserLocale();
    void insertIntoMissingTableLogsTwoEntries();
    void insertTellsWhetherRowWasStored_data();
    void insertTellsWhetherRowWasStored();
    void countsOfMissingAndEmptyTables();
    void tableNamesSortedWithoutLedger();
    void tableNamesOfMissingFileFail();
    void exclusiveTakesEffectAtNextOpen();
    void dataQueryReadsRowsByName();
    void dataQueryWithBoundValues();
    void secondDataQueryReplacesFirst();
    void failedDataQueryIsInactive();
    void foreignFileIsRefusedAndKept_data();
    void foreignFileIsRefusedAndKept();
    void createIfMissingMakesEmptyTable();
    void createIfMissingKeepsExistingFile();
    void updateAndDeleteByRowId();
    void transactionKeepsCycleTogether();
    void closeKeepsOpenTransaction();
    void failedCommitStoresNoRow();
    void openLeavesTheMissingIndexToItsBuild();
    void lostFileIsReportedAndRecovered();
    void failuresWithoutLogDoNotCrash();

private:
    // Usable only between init() and cleanup(), as it reads the folder from m_dir.
    QString path(const QString &name = QStringLiteral("EnergyLog.db")) const { return m_dir->filePath(name); }
    // Stores one row in the table set by setTableName(). The figures are written with a decimal
    // point, which suits the C locale set in init(); under a locale with a decimal comma the texts
    // might not convert. Only the voltage and the device number can be varied, which is enough to
    // tell rows apart.
    Result<void> insertRow(EnergyDatabase &db, const QString &volt = QStringLiteral("230"), quint8 devId = 17)
    {
        return db.insert(QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), volt,
                         QStringLiteral("12.5"), QStringLiteral("3"), QStringLiteral("21.5"),
                         QStringLiteral("08761 0000434"), devId);
    }

    // The database gets a raw pointer to the log and keeps its file in the folder. Folder, log and
    // database are declared in this order so that destruction, which runs backwards, ends the
    // database first.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TextLog> m_log;
    std::unique_ptr<EnergyDatabase> m_db;
    // What the database told through its notice handler, in order.
    QList<DatabaseNotice> m_notices;
};

void tst_EnergyDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_log = std::make_unique<TextLog>();
    m_db = std::make_unique<EnergyDatabase>();
    m_db->setFileName(path());
    m_db->setTableName(QStringLiteral("Energy"));
    m_db->setLog(m_log.get());
    // The same test object serves all the tests, so notices of the previous one would otherwise be
    // counted again.
    m_notices.clear();
    m_db->setNoticeHandler([this](const DatabaseNotice &notice) { m_notices.append(notice); });
    // The default locale is shared by the whole process and decides how number texts are read.
    // Setting it here makes the results independent of the machine's settings.
    QLocale::setDefault(QLocale::c());
}

void tst_EnergyDatabase::cleanup()
{
    // The database goes first, because it was given a raw pointer to the log and may still have
    // the file open. The folder goes last, so that its files are no longer in use when it is
    // deleted.
    m_db.reset();
    m_log.reset();
    m_dir.reset();
    // Undoes the change made by valuesConvertWithUserLocale(), also when a check there failed and
    // left the function early.
    QLocale::setDefault(QLocale::c());
}

void tst_EnergyDatabase::openMissingFileShowsMessageOncePerOutage()
{
    QCOMPARE(outcome(m_db->open()), QStringLiteral("EFileNotFound"));
    QCOMPARE(m_notices.size(), 1);
    // This is a reference into the list, so it is read before any further notice can be appended
    // and move the elements.
    const DatabaseNotice &m = m_notices.first();
    QCOMPARE(m.shortText, QStringLiteral("Database file not found!"));
    QCOMPARE(m.longText, QLatin1Char('"') + path() + QLatin1Char('"'));
    // An unplugged disk is met at every cycle: no second dialog while the file stays away.
    QCOMPARE(outcome(m_db->open()), QStringLiteral("EFileNotFound"));
    // insert() tries to open the file by itself and meets the same outage, so the count of notices
    // has to stay at 1.
    QVERIFY(!m_db->insert(QStringLiteral("2024-01-01"), QStringLiteral("00:00:00"), QStringLiteral("1"),
                          QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("a"),
                          1));
    QCOMPARE(m_notices.size(), 1);
    QVERIFY(!m_db->isOpen());
    QVERIFY(!QFile::exists(path()));

    // Back, then gone again: a new outage, a new message.
    QVERIFY(m_db->createIfMissing());
    // A successful open ends the first outage. Without it the removal below could not be told from
    // the file still being away.
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    m_db->close();
    QVERIFY(QFile::remove(path()));
    QCOMPARE(outcome(m_db->open()), QStringLiteral("EFileNotFound"));
    QCOMPARE(m_notices.size(), 2);
}

void tst_EnergyDatabase::newFileNameLeavesTheOldFileAlone()
{
    // createTable() leaves the connection closed; the insert opens it again, which the check of
    // isOpen() confirms.
    m_db->createTable();
    QVERIFY(insertRow(*m_db));
    QVERIFY(m_db->isOpen());
    const QString other = m_dir->filePath(QStringLiteral("Other.db"));

    // A path changed while the connection is open: the next operations concern the new file.
    m_db->setFileName(other);
    QVERIFY(!m_db->isOpen());
    QVERIFY(m_db->createIfMissing());
    m_db->createTable();
    QCOMPARE(m_db->rowCount(), 0u);
    QVERIFY(insertRow(*m_db));

    // Each file must hold exactly its own row. Had the second insert still gone to the old file,
    // the counts would be 2 and 0 instead of 1 and 1.
    m_db->setFileName(path());
    QCOMPARE(m_db->rowCount(), 1u);
    m_db->setFileName(other);
    QCOMPARE(m_db->rowCount(), 1u);
}

void tst_EnergyDatabase::openAfterNewFileNameConcernsTheNewFile()
{
    m_db->createTable();
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    QVERIFY(insertRow(*m_db));
    // Unlike in newFileNameLeavesTheOldFileAlone(), the new file is not created here, so open()
    // has nothing to connect to and must not fall back to the old connection.
    m_db->setFileName(path(QStringLiteral("other.db")));
    // The new file does not exist: nothing is written, and nothing into the old file either.
    QCOMPARE(outcome(m_db->open()), QStringLiteral("EFileNotFound"));
    QVERIFY(!insertRow(*m_db));
    // Both open() and the insert met the missing file, but they belong to one outage and give one
    // notice.
    QCOMPARE(m_notices.size(), 1);
    QVERIFY(!QFile::exists(path(QStringLiteral("other.db"))));
    m_db->setFileName(path());
    // One row is the one stored before the switch. A count of 2 would mean that the refused insert
    // had reached the old file.
    QCOMPARE(m_db->rowCount(), 1u);
}

void tst_EnergyDatabase::insertWithMissingFileFailsAndLogs()
{
    // No open() comes first: insert() attempts it and fails. That leaves two log entries, one from
    // the connection with its sender and one with the error type and message.
    QVERIFY(!m_db->insert(QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), QStringLiteral("230"),
                          QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                          QStringLiteral("AIN"), 1));
    QCOMPARE(m_notices.size(), 1);
    QCOMPARE(m_log->count(), 2);
    QVERIFY(isErrorEntry(m_log->lines().at(0), QStringLiteral("no database is open")));
    QVERIFY(m_log->lines().at(1).endsWith(QStringLiteral(":ESQLiteError\r\nno database is open")));
    QVERIFY(!QFile::exists(path()));
}

void tst_EnergyDatabase::createTableEmptiesFilledTableAndCloses()
{
    m_db->createTable(QStringLiteral("Energy"));
    for (int i = 0; i < 3; ++i)
        insertRow(*m_db);
    QCOMPARE(m_db->rowCount(), 3u);

    // A second createTable() on the same name replaces the filled table by an empty one, so the
    // count goes from 3 to 0. It also closes the connection, and rowCount() opens it again.
    m_db->createTable(QStringLiteral("Energy"));
    QVERIFY(!m_db->isOpen());
    QCOMPARE(m_db->rowCount(), 0u);
    QVERIFY(m_db->isOpen());

    DataQuery *q = m_db->query(QStringLiteral("PRAGMA table_info(\"Energy\")"));
    QStringList columns;
    QStringList types;
    for (q->first(); !q->atEnd(); q->next()) {
        columns << q->fieldAsString(QStringLiteral("name"));
        types << q->fieldAsString(QStringLiteral("type"));
    }
    // The order and spelling of the columns are fixed here as part of the file format. "TIME" is
    // in capitals, yet fields are found without regard to case, as dataQueryReadsRowsByName()
    // shows.
    QCOMPARE(columns, QStringList({"Date", "TIME", "Volt", "Power", "Current", "Temp", "AIN", "DevID"}));
    QCOMPARE(types, QStringList({"TEXT", "TEXT", "REAL", "REAL", "REAL", "REAL", "TEXT", "INTEGER"}));
    QCOMPARE(m_log->count(), 0);
}

void tst_EnergyDatabase::createTableMakesMissingFile()
{
    m_db->setFileName(path(QStringLiteral("new.db")));
    // createTable() creates the file if there is none, whereas open() reports EFileNotFound and
    // leaves the folder as it was.
    m_db->createTable();
    QVERIFY(QFileInfo(path(QStringLiteral("new.db"))).isFile());
    QCOMPARE(m_db->tableNames().valueOr(), QStringList{QStringLiteral("Energy")});
    QCOMPARE(m_log->count(), 0);
}

void tst_EnergyDatabase::oddTableNamesWork_data()
{
    QTest::addColumn<QString>("name");
    // The names test the quoting in the SQL text. A blank splits an unquoted name, a double quote
    // ends a quoted identifier unless it is doubled, and an apostrophe does the same to a string
    // literal.
    QTest::newRow("plain") << QStringLiteral("Energy");
    QTest::newRow("blank") << QStringLiteral("My Energy");
    QTest::newRow("double quote") << QStringLiteral("Energy\"; DROP TABLE x; --");
    QTest::newRow("apostrophe") << QStringLiteral("Karl's");
}

void tst_EnergyDatabase::oddTableNamesWork()
{
    QFETCH(QString, name);
    m_db->createTable(name);
    m_db->setTableName(name);
    insertRow(*m_db);
    // The first insert used the table set by setTableName(), this one names it in the call. Both
    // must reach the same table, so either form of rowCount() gives 2.
    m_db->insert(name, QStringLiteral("2022-07-20"), QStringLiteral("14:06:09"), QStringLiteral("1"),
                 QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("AIN"), 2);
    QCOMPARE(m_db->rowCount(name), 2u);
    QCOMPARE(m_db->rowCount(), 2u);
    // In a new table SQLite numbers the rows 1 and 2. update() and remove() take a row id but no
    // table name, so they work on the set table; removing row 2 leaves one.
    QVERIFY(m_db->update(1, QStringLiteral("2022-07-21"), QStringLiteral("00:00:00"), QStringLiteral("5"),
                         QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("B"),
                         3));
    QVERIFY(m_db->remove(2));
    QCOMPARE(m_db->rowCount(), 1u);
    QCOMPARE(m_db->tableNames().valueOr(), QStringList{name});
    QCOMPARE(m_log->count(), 0);
}

void tst_EnergyDatabase::minusOneIsStored()
{
    m_db->createTable();
    const QString minus = QStringLiteral("-1");
    m_db->insert(QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), minus, minus, minus, minus,
                 QStringLiteral("AIN"), 0);
    DataQuery *q = m_db->query(QStringLiteral("SELECT * FROM Energy"));
    QVERIFY(!q->atEnd());
    for (const char *column : {"Volt", "Power", "Current", "Temp"}) {
        QCOMPARE(q->fieldAsFloat(QLatin1String(column)), -1.0);
        // SQLite's own text for a REAL of -1 is "-1.0". The check fixes that fieldAsString() gives
        // the value without the fraction.
        QCOMPARE(q->fieldAsString(QLatin1String(column)), minus);
    }
}

void tst_EnergyDatabase::valuesConvertWithUserLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("power");
    QTest::addColumn<bool>("converts");
    // Where "converts" is false this column is not compared, and its 0.0 only fills the row.
    QTest::addColumn<double>("stored");
    // The same text "12,5" must give 12.5 under de_DE and be refused under C further down. It must
    // not turn into 12 or 125 there.
    QTest::newRow("de 12,5") << "de_DE"
                             << "12,5" << true << 12.5;
    QTest::newRow("de -1") << "de_DE"
                           << "-1" << true << -1.0;
    QTest::newRow("de abc") << "de_DE"
                            << "abc" << false << 0.0;
    QTest::newRow("C 12.5") << "C"
                            << "12.5" << true << 12.5;
    QTest::newRow("C 12,5") << "C"
                            << "12,5" << false << 0.0;
    QTest::newRow("C empty") << "C"
                             << "" << false << 0.0;
}

void tst_EnergyDatabase::valuesConvertWithUserLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, power);
    QFETCH(bool, converts);
    QFETCH(double, stored);
    m_db->createTable();
    m_log->clear();
    QLocale::setDefault(QLocale(locale));
    // Kept as a lambda so that both branches make exactly the same call, once plainly and once
    // inside the macro that expects an exception.
    const auto insert = [&] {
        m_db->insert(QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), QStringLiteral("230"), power,
                     QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("AIN"), 1);
    };
    if (converts) {
        insert();
        DataQuery *q = m_db->query(QStringLiteral("SELECT Power FROM Energy"));
        QCOMPARE(q->fieldAsFloat(QStringLiteral("Power")), stored);
    } else {
        // A text that is no number raises EConvertError instead of giving a failed Result, so
        // callers need to handle both ways of failing.
        QVERIFY_THROWS_EXCEPTION(EConvertError, insert());
        // The table is empty and row 1 does not exist, yet the exception still comes: the text is
        // converted whether or not a row would match.
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 m_db->update(1, QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"),
                                              power, QStringLiteral("1"), QStringLiteral("1"),
                                              QStringLiteral("1"), QStringLiteral("AIN"), 1));
        QCOMPARE(m_db->rowCount(), 0u);
    }
    // A text that does not convert leaves no log entry, unlike a statement that SQLite refuses.
    QCOMPARE(m_log->count(), 0);
}

void tst_EnergyDatabase::insertIntoMissingTableLogsTwoEntries()
{
    m_db->createTable();
    m_log->clear();
    const Result<void> result =
        m_db->insert(QStringLiteral("Missing"), QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"),
                     QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                     QStringLiteral("AIN"), 1);
    QCOMPARE(outcome(result), QStringLiteral("ESQLiteError"));
    QCOMPARE(result.error().message, QStringLiteral("no such table: Missing"));
    // One failing statement gives two entries: the connection's with sender and exception, then
    // the one with the error type and SQLite's message. The same message is in the returned
    // Result.
    QCOMPARE(m_log->count(), 2);
    QVERIFY2(isErrorEntry(m_log->lines().at(0), QStringLiteral("no such table: Missing")),
             qPrintable(m_log->lines().at(0)));
    QVERIFY(m_log->lines().at(0).contains(QStringLiteral("Initi=sqlite::StatementException: ")));
    QVERIFY2(m_log->lines().at(1).endsWith(QStringLiteral(":ESQLiteError\r\nno such table: Missing")),
             qPrintable(m_log->lines().at(1)));
    // The row must not end up in the set table when the named one is missing.
    QCOMPARE(m_db->rowCount(), 0u);
}

// The polling cycle counts the rows that reached the file by these answers.
void tst_EnergyDatabase::insertTellsWhetherRowWasStored_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("removeFile");
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<bool>("inserted");
    // Looked at only when a transaction is open. Rows without one carry true, so that the shared
    // conditions below depend on "inserted" alone.
    QTest::addColumn<bool>("committed");

    QTest::newRow("into the table") << "Energy" << false << false << true << true;
    QTest::newRow("into a missing table") << "Missing" << false << false << false << true;
    QTest::newRow("after the file was removed") << "Energy" << true << false << false << true;
    QTest::newRow("in a transaction") << "Energy" << false << true << true << true;
    // A refused statement does not end the transaction, so the commit still succeeds and only that
    // one row is absent.
    QTest::newRow("in a transaction, missing table") << "Missing" << false << true << false << true;
    // Inside a transaction the file is not looked at per row; the commit tells.
    QTest::newRow("in a transaction, file removed") << "Energy" << true << true << true << false;
}

void tst_EnergyDatabase::insertTellsWhetherRowWasStored()
{
    QFETCH(QString, table);
    QFETCH(bool, removeFile);
    QFETCH(bool, inTransaction);
    QFETCH(bool, inserted);
    QFETCH(bool, committed);

    m_db->createTable();
    // This row opens the connection, so that a later removal hits a file in use. It is also the 1
    // in the expected counts below.
    QVERIFY(insertRow(*m_db));
    if (inTransaction)
        m_db->beginTransaction();
    if (removeFile)
        QVERIFY(QFile::remove(path()));

    const bool result =
        m_db->insert(table, QStringLiteral("2022-07-20"), QStringLiteral("14:06:09"), QStringLiteral("1"),
                     QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("AIN"), 1)
            .ok();
    QCOMPARE(result, inserted);
    if (inTransaction)
        QCOMPARE(m_db->commitTransaction().ok(), committed);
    // Whichever step reports the failure, the log must hold a trace of it.
    if (!inserted || !committed)
        QVERIFY(m_log->count() > 0);

    if (removeFile) {
        // Neither the insert nor the commit may create a new file in place of the lost one.
        QVERIFY(!QFileInfo::exists(path()));
    } else {
        // With the row stored there are 2, otherwise the first one alone. For "in a transaction,
        // missing table" inserted is false and committed true, which gives 1.
        QCOMPARE(m_db->rowCount(), inserted && committed ? 2u : 1u);
        QCOMPARE(m_db->rowCount(QStringLiteral("Missing")), 0u);
    }
}

void tst_EnergyDatabase::countsOfMissingAndEmptyTables()
{
    m_db->createTable();
    QCOMPARE(m_db->rowCount(), 0u);
    QCOMPARE(m_log->count(), 0);
    // A missing table counts as 0, just like an empty one. Only the two log entries tell the cases
    // apart.
    QCOMPARE(m_db->rowCount(QStringLiteral("Missing")), 0u);
    QCOMPARE(m_log->count(), 2);
    // Here the whole entry is compared: it has no time stamp in front, while the matching entry of
    // a failed insert has one.
    QCOMPARE(m_log->lines().at(1), QStringLiteral("ESQLiteError\r\nno such table: Missing"));
    for (int i = 0; i < 5; ++i)
        insertRow(*m_db);
    QCOMPARE(m_db->rowCount(), 5u);
}

void tst_EnergyDatabase::tableNamesSortedWithoutLedger()
{
    // Created in reverse alphabetical order, so that the expected list can only come from sorting.
    m_db->createTable(QStringLiteral("Energy"));
    m_db->createTable(QStringLiteral("Archive"));
    QVERIFY(m_db->open());
    // Makes sure that the ledger is really in the file; otherwise its absence from the names would
    // prove nothing.
    QVERIFY(m_db->ledger().exists().valueOr(false));
    const Result<QStringList> names = m_db->tableNames();
    QCOMPARE(outcome(names), QStringLiteral("ok"));
    QCOMPARE(names.value(), QStringList({QStringLiteral("Archive"), QStringLiteral("Energy")}));
}

void tst_EnergyDatabase::tableNamesOfMissingFileFail()
{
    // A missing file gives a failed Result and not an empty list, so it can't be taken for a
    // database without tables.
    const Result<QStringList> names = m_db->tableNames();
    QCOMPARE(outcome(names), QStringLiteral("ESQLiteError"));
    QCOMPARE(names.error().message, QStringLiteral("no database is open"));
    QVERIFY(m_log->count() > 0);
    QCOMPARE(m_log->lines().last(), QStringLiteral("ESQLiteError\r\nno database is open"));
}

void tst_EnergyDatabase::exclusiveTakesEffectAtNextOpen()
{
    m_db->createTable();
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    // The setting is only noted while a connection is open: isExclusive() changes at once, the
    // locking mode stays normal until close() and open().
    m_db->setExclusive(true);
    QVERIFY(m_db->isExclusive());
    const auto lockingMode = [this] {
        return m_db->query(QStringLiteral("PRAGMA locking_mode"))->fieldAsString(0);
    };
    QCOMPARE(lockingMode(), QStringLiteral("normal"));
    insertRow(*m_db);
    {
        RawDb other(path());
        QCOMPARE(other.exec("INSERT INTO Energy (Volt) VALUES (1)"), SQLITE_OK);
    }

    QCOMPARE(outcome(m_db->close()), QStringLiteral("ok"));
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    QCOMPARE(lockingMode(), QStringLiteral("exclusive"));
    // In exclusive mode SQLite keeps a lock after its first use instead of releasing it. The
    // insert makes sure the lock is held before the second connection tries to write.
    insertRow(*m_db);
    {
        RawDb other(path());
        QCOMPARE(other.exec("INSERT INTO Energy (Volt) VALUES (1)"), SQLITE_BUSY);
    }
    // Two rows of the object's own and one from the second connection in normal mode make 3. The
    // write refused with SQLITE_BUSY adds none.
    QCOMPARE(m_db->rowCount(), 3u);

    m_db->setExclusive(false);
    QVERIFY(!m_db->isExclusive());
    QCOMPARE(outcome(m_db->close()), QStringLiteral("ok"));
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    QCOMPARE(lockingMode(), QStringLiteral("normal"));
}

void tst_EnergyDatabase::dataQueryReadsRowsByName()
{
    m_db->createTable();
    // Gives the voltages 230, 231 and 232 to the devices 1, 2 and 3, so that each row can be
    // checked by 229 plus its device number. The row ids run the same way.
    for (int i = 1; i <= 3; ++i)
        insertRow(*m_db, QString::number(229 + i), quint8(i));
    DataQuery *q = m_db->query(QStringLiteral("SELECT ROWID,* FROM Energy ORDER BY DevID"));
    QVERIFY(q->isActive());
    // ROWID is column 0, then come Date, TIME and Volt, hence 3. The lookup ignores case and gives
    // -1 for an unknown name.
    QCOMPARE(q->fieldIndex(QStringLiteral("volt")), 3);
    QCOMPARE(q->fieldIndex(QStringLiteral("nothing")), -1);
    QList<qint64> ids;
    for (q->first(); !q->atEnd(); q->next()) {
        ids << q->fieldAsInteger(QStringLiteral("devid"));
        QCOMPARE(q->fieldAsFloat(QStringLiteral("VOLT")), 229.0 + ids.last());
        QCOMPARE(q->fieldAsString(QStringLiteral("time")), QStringLiteral("14:05:09"));
        QCOMPARE(q->fieldAsString(QStringLiteral("Power")), QStringLiteral("12.5"));
        QCOMPARE(q->fieldAsInteger(QStringLiteral("rowid")), ids.last());
    }
    QCOMPARE(ids, QList<qint64>({1, 2, 3}));
    QVERIFY_THROWS_EXCEPTION(ESQLiteError, q->fieldAsString(QStringLiteral("nothing")));
    // The loop has left the query behind its last row, so first() is needed before a field can be
    // read. The date is text that forms no number and therefore raises EConvertError.
    QVERIFY_THROWS_EXCEPTION(EConvertError, [&] {
        q->first();
        q->fieldAsFloat(QStringLiteral("Date"));
    }());
    // Going back to the first row runs the statement again.
    q->next();
    q->first();
    QCOMPARE(q->fieldAsInteger(QStringLiteral("DevID")), 1);
    q->close();
    QVERIFY(!q->isActive());
    // A closed query can't be started again by first(); a new call of query() is needed.
    QVERIFY_THROWS_EXCEPTION(ESQLiteError, q->first());
}

void tst_EnergyDatabase::dataQueryWithBoundValues()
{
    m_db->createTable();
    // Three of the four rows belong to device 1. All carry the date 2022-07-20, so they also
    // fulfil the bound condition with equality and the count is 3.
    for (quint8 id : {1, 2, 1, 1})
        insertRow(*m_db, QStringLiteral("230"), id);
    DataQuery *q =
        m_db->query(QStringLiteral("SELECT count(*) AS n FROM Energy WHERE DevID = ? AND Date >= ?"),
                           {qint64(1), QStringLiteral("2022-07-20")});
    QCOMPARE(q->fieldAsInteger(QStringLiteral("N")), 3);
    // One placeholder but no value: the query stays inactive and leaves one entry, not the two of
    // a statement refused by SQLite.
    q = m_db->query(QStringLiteral("SELECT count(*) FROM Energy WHERE DevID = ?"), {});
    QVERIFY(!q->isActive());
    QCOMPARE(m_log->count(), 1);
}

void tst_EnergyDatabase::secondDataQueryReplacesFirst()
{
    m_db->createTable();
    insertRow(*m_db);
    DataQuery *first = m_db->query(QStringLiteral("SELECT Volt AS A FROM Energy"));
    QCOMPARE(first->fieldAsFloat(QStringLiteral("A")), 230.0);
    DataQuery *second = m_db->query(QStringLiteral("SELECT Power AS B FROM Energy"));
    // The database hands out the same DataQuery object each time. An earlier pointer stays usable
    // but shows the new result, so what is needed from one query must be read before the next is
    // started.
    QCOMPARE(second, first);
    QCOMPARE(first->fieldIndex(QStringLiteral("A")), -1);
    QCOMPARE(second->fieldAsFloat(QStringLiteral("B")), 12.5);
}

void tst_EnergyDatabase::failedDataQueryIsInactive()
{
    m_db->createTable();
    // Even on failure a usable pointer comes back. It says atEnd(), but first() throws, so a loop
    // that starts with first() should follow a check of isActive().
    DataQuery *q = m_db->query(QStringLiteral("SELECT * FROM Missing"));
    QVERIFY(!q->isActive());
    QVERIFY(q->atEnd());
    QCOMPARE(m_log->count(), 2);
    QCOMPARE(m_log->lines().at(1), QStringLiteral("ESQLiteError\r\nno such table: Missing"));
    QVERIFY_THROWS_EXCEPTION(ESQLiteError, q->first());
}

void tst_EnergyDatabase::foreignFileIsRefusedAndKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << QStringLiteral("text");
    QTest::newRow("truncated database") << QStringLiteral("truncated");
}

void tst_EnergyDatabase::foreignFileIsRefusedAndKept()
{
    QFETCH(QString, kind);
    QByteArray bytes;
    if (kind == QLatin1String("text")) {
        // Gives 38 characters times 200, or 7600 bytes, without the header by which SQLite knows
        // its files.
        bytes = QByteArrayLiteral("Notes of the week\nnothing to see here\n").repeated(200);
    } else {
        {
            EnergyDatabase source;
            source.setFileName(path(QStringLiteral("source.db")));
            source.setTableName(QStringLiteral("Energy"));
            source.createTable();
            // One transaction for all 2000 rows spares a commit for each of them.
            source.beginTransaction();
            for (int i = 0; i < 2000; ++i)
                insertRow(source);
            source.commitTransaction();
            // Closing before the file is read makes sure that the main file holds all the rows.
            QCOMPARE(outcome(source.close()), QStringLiteral("ok"));
        }
        bytes = fileBytes(path(QStringLiteral("source.db")));
        // With more than 65536 bytes, the half that is kept still begins with a valid SQLite
        // header while many later pages are gone. Such a file passes for a database at first
        // sight. An unreadable source would be noticed here too.
        QVERIFY(bytes.size() > 16 * 4096);
        bytes.truncate(bytes.size() / 2);
    }
    QVERIFY(writeFile(path(), bytes));

    QCOMPARE(outcome(m_db->open()), QStringLiteral("ESQLiteError"));
    QVERIFY(!m_db->isOpen());
    QCOMPARE(m_log->count(), 2);
    QVERIFY(m_log->lines().at(1).startsWith(QStringLiteral("Opening database failed!\r\nESQLiteError\r\n")));
    // The file is there, only not usable, so no "not found" notice may appear.
    QVERIFY(m_notices.isEmpty());

    // Three calls that would normally write. createIfMissing() answers with success because the
    // file exists, and even createTable(), which empties a proper table, must leave these bytes as
    // they are.
    insertRow(*m_db);
    QVERIFY(m_db->createIfMissing());
    m_db->createTable();
    QCOMPARE(fileBytes(path()), bytes);
    // In its write-ahead mode SQLite puts a file with this ending next to the database. None may
    // be left beside a file that was refused.
    QVERIFY(!QFile::exists(path() + QStringLiteral("-wal")));
}

void tst_EnergyDatabase::createIfMissingMakesEmptyTable()
{
    QVERIFY(m_db->createIfMissing());
    QVERIFY(QFileInfo(path()).isFile());
    // Like createTable(), createIfMissing() leaves the connection closed; rowCount() opens it.
    QVERIFY(!m_db->isOpen());
    QCOMPARE(m_db->rowCount(), 0u);
    QCOMPARE(m_db->tableNames().valueOr(), QStringList{QStringLiteral("Energy")});
    DataQuery *q = m_db->query(QStringLiteral("PRAGMA index_list(Energy)"));
    // A table made this way has its index from the start, unlike the one in
    // openLeavesTheMissingIndexToItsBuild().
    QVERIFY(!q->atEnd());
    QCOMPARE(m_log->count(), 0);

    // Missing folders are not created on the way, so the call fails and logs.
    m_db->setFileName(path(QStringLiteral("no/such/folder/x.db")));
    QVERIFY(!m_db->createIfMissing());
    QVERIFY(m_log->count() > 0);
}

void tst_EnergyDatabase::createIfMissingKeepsExistingFile()
{
    m_db->createTable(QStringLiteral("Other"));
    m_db->setTableName(QStringLiteral("Other"));
    insertRow(*m_db);
    // Closed first, so that the bytes read next are those of a file at rest.
    QCOMPARE(outcome(m_db->close()), QStringLiteral("ok"));
    const QByteArray before = fileBytes(path());

    m_db->setTableName(QStringLiteral("Energy"));
    // Only the existence of the file counts. The set table "Energy" is not in it, but it is not
    // added either, and the bytes stay the same.
    QVERIFY(m_db->createIfMissing());
    QCOMPARE(fileBytes(path()), before);
    QCOMPARE(m_db->tableNames().valueOr(), QStringList{QStringLiteral("Other")});
    QCOMPARE(m_db->rowCount(QStringLiteral("Other")), 1u);
}

void tst_EnergyDatabase::updateAndDeleteByRowId()
{
    m_db->createTable();
    insertRow(*m_db, QStringLiteral("230"), 1);
    insertRow(*m_db, QStringLiteral("231"), 2);
    QVERIFY(m_db->update(2, QStringLiteral("2022-07-21"), QStringLiteral("01:02:03"), QStringLiteral("240"),
                         QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("19.5"),
                         QStringLiteral("X"), 9));
    DataQuery *q = m_db->query(QStringLiteral("SELECT * FROM Energy WHERE rowid = 2"));
    QCOMPARE(q->fieldAsString(QStringLiteral("Date")), QStringLiteral("2022-07-21"));
    QCOMPARE(q->fieldAsString(QStringLiteral("Time")), QStringLiteral("01:02:03"));
    QCOMPARE(q->fieldAsFloat(QStringLiteral("Volt")), 240.0);
    QCOMPARE(q->fieldAsFloat(QStringLiteral("Temp")), 19.5);
    QCOMPARE(q->fieldAsString(QStringLiteral("AIN")), QStringLiteral("X"));
    QCOMPARE(q->fieldAsInteger(QStringLiteral("DevID")), 9);
    QVERIFY(m_db->remove(1));
    QCOMPARE(m_db->rowCount(), 1u);
    QCOMPARE(m_log->count(), 0);

    // Delete relies on an open connection and logs when there is none.
    QCOMPARE(outcome(m_db->close()), QStringLiteral("ok"));
    // remove() does not open the file by itself as insert() does. Row 2 is still there afterwards,
    // as the last count shows.
    QVERIFY(!m_db->remove(2));
    QCOMPARE(m_log->count(), 2);
    QCOMPARE(m_db->rowCount(), 1u);
}

void tst_EnergyDatabase::transactionKeepsCycleTogether()
{
    m_db->createTable();
    m_db->beginTransaction();
    // Transactions do not nest: one commit ends them, however often beginTransaction() was called.
    m_db->beginTransaction(); // already inside one: nothing happens
    for (int i = 0; i < 3; ++i)
        insertRow(*m_db);
    {
        // Another program sees none of the cycle's rows before the commit.
        sqlite3 *raw = nullptr;
        sqlite3_open_v2(path().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT count(*) FROM Energy", -1, &s, nullptr);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(s, 0), 0);
        // The reader is finished before the commit, since a read still open in a second connection
        // can hold up a writer.
        sqlite3_finalize(s);
        sqlite3_close_v2(raw);
    }
    QVERIFY(m_db->commitTransaction());
    QVERIFY(m_db->commitTransaction()); // none open: nothing happens
    QCOMPARE(m_db->rowCount(), 3u);
    QCOMPARE(m_log->count(), 0);
}

void tst_EnergyDatabase::closeKeepsOpenTransaction()
{
    m_db->createTable();
    m_db->beginTransaction();
    insertRow(*m_db);
    QCOMPARE(outcome(m_db->close()), QStringLiteral("ok"));
    // SQLite itself rolls an open transaction back when its connection closes. A count of 1 shows
    // that close() commits first.
    QCOMPARE(m_db->rowCount(), 1u);
}

// A deferred foreign key lets every insert pass and fails the commit: the cycle's rows must not
// count as stored, nor linger into the next cycle.
void tst_EnergyDatabase::failedCommitStoresNoRow()
{
    m_db->createTable();
    // The foreign_keys setting belongs to one connection, and createTable() has closed the last
    // one. It has to stay open from here until the commit.
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    m_db->query(QStringLiteral("CREATE TABLE Known (AIN TEXT PRIMARY KEY)"));
    m_db->query(QStringLiteral("CREATE TABLE Checked (Date TEXT, Time TEXT, Volt REAL, Power REAL, "
                               "Current REAL, Temp REAL, DevID INTEGER, "
                               "AIN TEXT REFERENCES Known (AIN) DEFERRABLE INITIALLY DEFERRED)"));
    // SQLite ignores this setting inside a transaction, so it comes before beginTransaction().
    m_db->query(QStringLiteral("PRAGMA foreign_keys = ON"));
    QCOMPARE(m_log->count(), 0);

    m_db->beginTransaction();
    QVERIFY(insertRow(*m_db));
    // "Known" is empty, so "unknown" breaks the reference. As the check is deferred, the insert
    // passes and the error appears at the commit.
    QVERIFY(m_db->insert(QStringLiteral("Checked"), QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"),
                         QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                         QStringLiteral("unknown"), 1));
    QVERIFY(!m_db->commitTransaction());
    QVERIFY2(m_log->lines().last().contains(QStringLiteral("FOREIGN KEY constraint failed")),
             qPrintable(m_log->lines().last()));
    // After such a failed commit SQLite keeps the transaction open. The count of 0 shows that it
    // was rolled back, including the row in Energy that broke no rule.
    QCOMPARE(m_db->rowCount(), 0u);
    QCOMPARE(m_db->rowCount(QStringLiteral("Checked")), 0u);

    // If the failed transaction were still open, this call would do nothing and the old rows would
    // meet the next commit again.
    m_db->beginTransaction();
    QVERIFY(insertRow(*m_db));
    QVERIFY(m_db->commitTransaction());
    QCOMPARE(m_db->rowCount(), 1u);
    QCOMPARE(m_db->rowCount(QStringLiteral("Checked")), 0u);
}

void tst_EnergyDatabase::openLeavesTheMissingIndexToItsBuild()
{
    {
        sqlite3 *raw = nullptr;
        // Made without the object under test, to get a filled table that has no index.
        sqlite3_open(path().toUtf8().constData(), &raw);
        QCOMPARE(
            sqlite3_exec(raw,
                         "CREATE TABLE Energy (Date TEXT, TIME TEXT, Volt REAL, Power REAL, Current REAL, "
                         "\"Temp\" REAL, AIN TEXT, DevID INTEGER);"
                         "INSERT INTO Energy VALUES ('2022-07-20', '14:05:09', 230, 1, 2, 3, 'A', 17);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(raw);
    }
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    // The open only tells: on a file of millions of rows the build takes minutes.
    QVERIFY(m_db->isIndexMissing());
    QVERIFY(m_db->query(QStringLiteral("PRAGMA index_list(Energy)"))->atEnd());
    m_db->query(QStringLiteral("SELECT 1"))->close();
    const auto build = [this] {
        // An error is turned into Cancelled, which matches neither expected value, so a failed
        // build can't pass the comparisons.
        return int(EnergyDatabase::buildIndex(path(), QStringLiteral("Energy"))
                       .valueOr(EnergyDatabase::IndexBuild::Cancelled));
    };
    QCOMPARE(build(), int(EnergyDatabase::IndexBuild::Built));
    // A second build finds the index and leaves it alone, so calling it again does no harm.
    QCOMPARE(build(), int(EnergyDatabase::IndexBuild::Present));
    QCOMPARE(outcome(m_db->close()), QStringLiteral("ok"));
    QCOMPARE(outcome(m_db->open()), QStringLiteral("ok"));
    QVERIFY(!m_db->isIndexMissing());
    DataQuery *q = m_db->query(
        QStringLiteral(
            "EXPLAIN QUERY PLAN SELECT * FROM Energy WHERE DevID = ? AND Date >= ? ORDER BY Date, Time"),
        {qint64(17), QStringLiteral("2022-07-01")});
    QString plan;
    for (q->first(); !q->atEnd(); q->next())
        plan += q->fieldAsString(QStringLiteral("detail")) + QLatin1Char('\n');
    QVERIFY2(plan.contains(QStringLiteral("USING INDEX")), qPrintable(plan));
    // SQLite reports a temporary B-tree when it has to sort the rows itself. The index must
    // therefore both find the device and dates and deliver the rows in the order of Date and Time.
    QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan));
    QCOMPARE(m_db->rowCount(), 1u);
    QCOMPARE(m_log->count(), 0);
}

void tst_EnergyDatabase::lostFileIsReportedAndRecovered()
{
    m_db->createTable();
    insertRow(*m_db);
    QVERIFY(QFile::remove(path()));
    m_log->clear();
    // Writing on into a file that is gone would lose every row without a word.
    QVERIFY(!insertRow(*m_db));
    QCOMPARE(m_notices.size(), 1);
    QCOMPARE(m_notices.first().shortText, QStringLiteral("Database file not found!"));
    const QStringList lost = m_log->lines();
    // The three entries are the loss noticed by the connection, the refused statement and the
    // error of the insert.
    QCOMPARE(lost.size(), 3);
    QVERIFY2(lost.at(0).endsWith(QStringLiteral(":\r\nOnLost: Sender=sqlite::Connection")),
             qPrintable(lost.at(0)));
    QVERIFY2(isErrorEntry(lost.at(1), QStringLiteral("no database is open")), qPrintable(lost.at(1)));
    QVERIFY(lost.at(2).endsWith(QStringLiteral(":ESQLiteError\r\nno database is open")));

    // Back in place: the next operation connects again.
    m_log->clear();
    {
        // A second object puts a new file at the same path. It is gone at the end of the block, so
        // its connection does not get in the way.
        EnergyDatabase other;
        other.setFileName(path());
        other.setTableName(QStringLiteral("Energy"));
        QVERIFY(other.createIfMissing());
    }
    QVERIFY(insertRow(*m_db));
    const QStringList back = m_log->lines();
    QCOMPARE(back.size(), 2);
    QVERIFY2(back.at(0).contains(
                 QStringLiteral(":\r\nOnRecover: ASender=sqlite::Connection Initi=sqlite::Connection "
                                "Excep:The database file was moved or deleted")),
             qPrintable(back.at(0)));
    QVERIFY2(back.at(1).endsWith(QStringLiteral(":\r\nOnRestored: Sender=sqlite::Connection")),
             qPrintable(back.at(1)));
    // Only the row just inserted is there. The first went with the old file, and the refused one
    // was not kept for later.
    QCOMPARE(m_db->rowCount(), 1u);
}

void tst_EnergyDatabase::failuresWithoutLogDoNotCrash()
{
    m_db->setLog(nullptr);
    m_db->createTable();
    insertRow(*m_db);
    // The number texts are valid, so the failure comes from the missing table and not from a
    // conversion.
    m_db->insert(QStringLiteral("Missing"), QString(), QString(), QStringLiteral("1"), QStringLiteral("1"),
                 QStringLiteral("1"), QStringLiteral("1"), QString(), 1);
    QCOMPARE(m_db->rowCount(QStringLiteral("Missing")), 0u);
    QVERIFY(!m_db->query(QStringLiteral("nonsense"))->isActive());
    // After the failures the connection still works, and the single valid row is in place.
    QCOMPARE(m_db->rowCount(), 1u);
}

// The tests need no windows, so a QCoreApplication is enough. The moc output is included below
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_EnergyDatabase)
#include "tst_energydatabase.moc"
