// The chart's loader: which rows a span selects, the left-out rule and its counts, bad rows.
#include "database/ChartData.h"
#include "database/EnergyDatabase.h"

#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {

// One row to store. The device defaults to 17, the one loadToday() asks for, so a test names
// another device only to show that its rows are left aside.
struct Reading
{
    QString date;
    QString time;
    double volt;
    double power;
    double temp;
    quint8 devId = 17;
};

// The insert takes its numbers as text. This writes them in the default locale with up to 15
// significant digits, which keeps test values such as 20.5 exact.
QString number(double value)
{
    return QLocale().toString(value, 'g', 15);
}

// Switches local time for the whole process. tzset() makes the C library read the changed
// variable; without it, later conversions might go on using the old zone.
void setTimeZone(const QByteArray &tz)
{
    qputenv("TZ", tz);
    tzset();
}

} // namespace

// Runs the chart loader against real database files. A test stores its rows with fill(), then
// reads them back either in one pass through ChartLoader::load() or in slices through step(), and
// looks at the points, counters and flags in the resulting ChartData. init() and cleanup() give
// each test its own database and a known time zone; a test that needs another zone sets it itself.
class tst_ChartData : public QObject
{
    Q_OBJECT

private:
    // Declared before the database and so destroyed after it: the file is closed by the time its
    // directory is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<EnergyDatabase> m_db;
    // The TZ found at the start. A null array means the variable was not set, which cleanup()
    // treats differently from an empty one.
    QByteArray m_savedTz;

    // Creates the table first, even for an empty list, so fill({}) leaves an existing table
    // without rows. One transaction around all inserts spares a commit per row.
    void fill(const QList<Reading> &rows, const QString &table = QStringLiteral("Energy"))
    {
        m_db->createTable(table);
        m_db->beginTransaction();
        for (const Reading &r : rows)
            QVERIFY(m_db->insert(table, r.date, r.time, number(r.volt), number(r.power), QStringLiteral("0"),
                                 number(r.temp), QStringLiteral("08761 0000001"), r.devId));
        m_db->commitTransaction();
    }

    // Loads the single day 2026-12-16 with the clock fixed at 15:00, so the result does not depend
    // on when the tests run. Rows of other dates fall outside the span.
    ChartData loadToday(const QString &table = QStringLiteral("Energy"), qint64 devId = 17)
    {
        const QDateTime now(QDate(2026, 12, 16), QTime(15, 0));
        return ChartLoader::load(m_db.get(), table, devId, chartSpan(ChartResolution::Today, now));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Taken once, before the first init() overwrites the variable.
        m_savedTz = qgetenv("TZ");
    }

    // Runs before each test function and again before each data row. The random file name keeps
    // rows stored by one run from turning up in the next, as all files share one directory.
    void init()
    {
        setTimeZone("UTC0");
        m_db = std::make_unique<EnergyDatabase>();
        m_db->setFileName(
            m_dir.filePath(QString::number(QRandomGenerator::global()->generate()) + QStringLiteral(".db")));
        m_db->setTableName(QStringLiteral("Energy"));
    }

    void cleanup()
    {
        m_db.reset();
        // An unset variable is removed again rather than set to an empty text, and tzset() then
        // makes the restored zone take effect.
        if (m_savedTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_savedTz);
        tzset();
    }

    // Each series draws a point only when its value differs from the one before; a repeated value
    // is left out and counted. The first row shows it: power 5, 5, 5, 7 draws 5 and 7 and skips
    // two, while the steady voltage and temperature draw one point and skip three.
    void leftOutRule_data()
    {
        QTest::addColumn<QList<double>>("powers");
        QTest::addColumn<QList<double>>("volts");
        QTest::addColumn<QList<double>>("temps");
        QTest::addColumn<QList<double>>("powerPoints");
        QTest::addColumn<QList<double>>("voltPoints");
        QTest::addColumn<QList<double>>("tempPoints");
        QTest::addColumn<QList<int>>("skipped"); // power, temp, volt
        QTest::addColumn<bool>("voltageMissing");

        QTest::newRow("power 5 5 5 7")
            << QList<double>{5, 5, 5, 7} << QList<double>{230, 230, 230, 230}
            << QList<double>{20.5, 20.5, 20.5, 20.5} << QList<double>{5, 7} << QList<double>{230}
            << QList<double>{20.5} << QList<int>{2, 3, 3} << false;
        // The comparison starts from -10 for power and 0 for voltage and temperature. A first row
        // holding just these values therefore draws nothing and counts one skipped value in each
        // series.
        QTest::newRow("first row -10 0 0")
            << QList<double>{-10, 1} << QList<double>{0, 231} << QList<double>{0, 21} << QList<double>{1}
            << QList<double>{231} << QList<double>{21} << QList<int>{1, 1, 1} << false;
        // A voltage of -1 raises voltageMissing but is still treated as a value: three of them
        // give one point and two skipped.
        QTest::newRow("no voltage recorded")
            << QList<double>{1, 2, 3} << QList<double>{-1, -1, -1} << QList<double>{20, 20, 20}
            << QList<double>{1, 2, 3} << QList<double>{-1} << QList<double>{20} << QList<int>{0, 2, 2}
            << true;
        // In power and temperature -1 is an ordinary value and leaves voltageMissing alone.
        QTest::newRow("-1 drawn as a value")
            << QList<double>{-1, -1, 4} << QList<double>{230, 229, 229} << QList<double>{-1, -1, -1}
            << QList<double>{-1, 4} << QList<double>{230, 229} << QList<double>{-1} << QList<int>{1, 2, 1}
            << false;
        // Only the preceding value matters, not those seen earlier: in 5, 7, 5, 5 the second 5 is
        // drawn again and just the last one is skipped.
        QTest::newRow("back and forth")
            << QList<double>{5, 7, 5, 5} << QList<double>{230, 231, 230, 231} << QList<double>{20, 21, 20, 20}
            << QList<double>{5, 7, 5} << QList<double>{230, 231, 230, 231} << QList<double>{20, 21, 20}
            << QList<int>{1, 1, 0} << false;
    }

    void leftOutRule()
    {
        QFETCH(QList<double>, powers);
        QFETCH(QList<double>, volts);
        QFETCH(QList<double>, temps);
        QFETCH(QList<double>, powerPoints);
        QFETCH(QList<double>, voltPoints);
        QFETCH(QList<double>, tempPoints);
        QFETCH(QList<int>, skipped);
        QFETCH(bool, voltageMissing);

        QList<Reading> rows;
        // Rows lie ten seconds apart from 10:00:00 on, which lets the checks at the end compute
        // the time of a row from its index.
        for (int i = 0; i < powers.size(); ++i)
            rows.append({QStringLiteral("2026-12-16"),
                         QTime(10, 0).addSecs(10 * i).toString(QStringLiteral("HH:mm:ss")), volts.at(i),
                         powers.at(i), temps.at(i)});
        fill(rows);

        const ChartData data = loadToday();
        QVERIFY(!data.queryFailed);
        QCOMPARE(data.rowsRead, powers.size());
        QCOMPARE(QList<double>(data.power.values.begin(), data.power.values.end()), powerPoints);
        QCOMPARE(QList<double>(data.volt.values.begin(), data.volt.values.end()), voltPoints);
        QCOMPARE(QList<double>(data.temp.values.begin(), data.temp.values.end()), tempPoints);
        // The skipped column runs power, temperature, voltage, while the columns of points run
        // power, voltage, temperature; the indexes here follow the former.
        QCOMPARE(data.skippedPower, skipped.at(0));
        QCOMPARE(data.skippedTemp, skipped.at(1));
        QCOMPARE(data.skippedVolt, skipped.at(2));
        QCOMPARE(data.voltageMissing, voltageMissing);
        QCOMPARE(data.countLines(),
                 (QStringList{QStringLiteral("Skipped Power values:") + QString::number(skipped.at(0)),
                              QStringLiteral("Skipped Temp values:") + QString::number(skipped.at(1)),
                              QStringLiteral("Skipped Volt values:") + QString::number(skipped.at(2))}));
        // Each point sits at the local time of its row; the stairs run on to the newest row.
        const int firstDrawn = powers.first() == ChartLoader::InitialPower ? 1 : 0;
        QCOMPARE(chartKeyToDateTime(data.power.keys.first()),
                 QDateTime(QDate(2026, 12, 16), QTime(10, 0).addSecs(10 * firstDrawn)));
        // The newest row sets lastKey even when its value was left out. In "back and forth" the
        // last power point lies at 10:00:20 and lastKey at 10:00:30.
        QCOMPARE(chartKeyToDateTime(data.lastKey),
                 QDateTime(QDate(2026, 12, 16), QTime(10, 0).addSecs(10 * (powers.size() - 1))));
    }

    void rowsComeInTimeOrderOfOneDevice()
    {
        // Stored out of order, with a row of device 18 in between. Power numbers the rows by time,
        // so 1, 2, 3 proves the sorting, and a 99 would reveal the other device.
        fill({{QStringLiteral("2026-12-16"), QStringLiteral("11:00:00"), 230, 3, 20},
              {QStringLiteral("2026-12-16"), QStringLiteral("09:00:00"), 230, 1, 20},
              {QStringLiteral("2026-12-16"), QStringLiteral("10:00:00"), 230, 99, 20, 18},
              {QStringLiteral("2026-12-16"), QStringLiteral("10:00:00"), 230, 2, 20}});
        const ChartData data = loadToday();
        QCOMPARE(data.rowsRead, 3);
        QCOMPARE(data.power.values, (QVector<double>{1, 2, 3}));
        QVERIFY(std::is_sorted(data.power.keys.begin(), data.power.keys.end()));
    }

    // The span is a number of local calendar days ending today, in every time zone.
    void resolutionSelectsLocalDays_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QDateTime>("nowUtc");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QDate>("firstDate");
        QTest::addColumn<QDate>("lastDate");

        // The clock is given in UTC because this table is built before the test sets the zone of
        // the row. Each moment is chosen so that a wrong zone or offset would give a different
        // date or hour.
        const QDateTime eveningWest(QDate(2026, 12, 17), QTime(4, 0), Qt::UTC); // 20:00 on the 16th
        const QDateTime justAfterMidnightEast(QDate(2026, 12, 16), QTime(22, 30),
                                              Qt::UTC);                       // 00:30 on the 17th
        const QDateTime noonEast(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC); // 12:00 on the 17th
        const int today = int(ChartResolution::Today);
        const int week = int(ChartResolution::Week);
        const int month = int(ChartResolution::Month);
        const int quarter = int(ChartResolution::Quarter);

        // In a POSIX TZ text the sign is reversed: XST8 lies eight hours behind UTC and XET-2 two
        // hours ahead. Here UTC already has the 17th while the local date is still the 16th.
        QTest::newRow("UTC-8 evening today")
            << QByteArray("XST8") << eveningWest << today << QDate(2026, 12, 16) << QDate(2026, 12, 16);
        // A week reaches seven days back and includes today, so the 9th to the 16th are eight
        // dates.
        QTest::newRow("UTC-8 evening week")
            << QByteArray("XST8") << eveningWest << week << QDate(2026, 12, 9) << QDate(2026, 12, 16);
        QTest::newRow("UTC-8 evening month")
            << QByteArray("XST8") << eveningWest << month << QDate(2026, 11, 16) << QDate(2026, 12, 16);
        // A quarter is 93 days: 30 back to 16 November, 31 to 16 October, 30 to 16 September and
        // two more to the 14th.
        QTest::newRow("UTC-8 evening quarter")
            << QByteArray("XST8") << eveningWest << quarter << QDate(2026, 9, 14) << QDate(2026, 12, 16);
        // The reverse case: UTC still has the 16th, but the local day is already the 17th.
        QTest::newRow("UTC+2 00:30 today") << QByteArray("XET-2") << justAfterMidnightEast << today
                                           << QDate(2026, 12, 17) << QDate(2026, 12, 17);
        QTest::newRow("UTC+2 noon today")
            << QByteArray("XET-2") << noonEast << today << QDate(2026, 12, 17) << QDate(2026, 12, 17);
        QTest::newRow("UTC+2 00:30 week") << QByteArray("XET-2") << justAfterMidnightEast << week
                                          << QDate(2026, 12, 10) << QDate(2026, 12, 17);
        QTest::newRow("UTC noon quarter")
            << QByteArray("UTC0") << noonEast << quarter << QDate(2026, 9, 15) << QDate(2026, 12, 17);
    }

    void resolutionSelectsLocalDays()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QDateTime, nowUtc);
        QFETCH(int, resolution);
        QFETCH(QDate, firstDate);
        QFETCH(QDate, lastDate);
        setTimeZone(tz);

        // One row at noon on each day from August to two days after the clock's date.
        QList<Reading> rows;
        int i = 0;
        // The days after the clock's date check the upper end of the span, which must not let them
        // in. The growing power gives each row a different value, so no point is left out and the
        // first and last keys are those of the first and last selected days.
        for (QDate day(2026, 8, 1); day <= QDate(2026, 12, 19); day = day.addDays(1))
            rows.append({day.toString(Qt::ISODate), QStringLiteral("12:00:00"), 230, double(++i), 20});
        fill(rows);

        const ChartSpan span = chartSpan(ChartResolution(resolution), nowUtc);
        QCOMPARE(span.firstDate, firstDate);
        QCOMPARE(span.lastDate, lastDate);
        const ChartData data = ChartLoader::load(m_db.get(), QStringLiteral("Energy"), 17, span);
        QVERIFY(!data.queryFailed);
        // Both end dates are included, hence the + 1: from the 9th to the 16th is 7 days apart but
        // 8 rows.
        QCOMPARE(data.rowsRead, int(firstDate.daysTo(lastDate)) + 1);
        QCOMPARE(chartKeyToDateTime(data.power.keys.first()), QDateTime(firstDate, QTime(12, 0)));
        QCOMPARE(chartKeyToDateTime(data.power.keys.last()), QDateTime(lastDate, QTime(12, 0)));
    }

    void axisRangeOfResolutions()
    {
        setTimeZone("XET-2");
        const QDateTime now(QDate(2026, 12, 16), QTime(15, 0));
        // Today's axis begins at midnight, while the longer spans begin at the clock's own time of
        // day, a fixed number of days earlier. Rows are still selected by whole dates.
        QCOMPARE(chartSpan(ChartResolution::Today, now).axisMin, QDateTime(QDate(2026, 12, 16), QTime(0, 0)));
        QCOMPARE(chartSpan(ChartResolution::Today, now).axisMax, now);
        QCOMPARE(chartSpan(ChartResolution::Week, now).axisMin, now.addDays(-7));
        QCOMPARE(chartSpan(ChartResolution::Month, now).axisMin, now.addDays(-30));
        QCOMPARE(chartSpan(ChartResolution::Quarter, now).axisMin, now.addDays(-93));
        // The year is twelve calendar months back, read from its first whole day.
        const ChartSpan year = chartSpan(ChartResolution::Year, now);
        QCOMPARE(year.axisMin, QDateTime(QDate(2025, 12, 16), QTime(15, 0)));
        QCOMPARE(year.firstDate, QDate(2025, 12, 16));
        QCOMPARE(year.lastDate, QDate(2026, 12, 16));
        // 29 February has no counterpart in 2027, so twelve months back ends on the 28th.
        const QDateTime leapDay(QDate(2028, 2, 29), QTime(9, 0));
        QCOMPARE(chartSpan(ChartResolution::Year, leapDay).firstDate, QDate(2027, 2, 28));
    }

    void badTimeTextIsSkipped()
    {
        // The middle row has dots in its time. Its values differ from its neighbours' in all three
        // series, so drawing any of them would show in the lists below.
        fill({{QStringLiteral("2026-12-16"), QStringLiteral("12:00:00"), 230, 5, 20},
              {QStringLiteral("2026-12-16"), QStringLiteral("12.01.00"), 231, 6, 21},
              {QStringLiteral("2026-12-16"), QStringLiteral("12:02:00"), 232, 7, 22}});
        const ChartData data = loadToday();
        QVERIFY(!data.queryFailed);
        QCOMPARE(data.rowsRead, 3);
        QCOMPARE(data.power.values, (QVector<double>{5, 7}));
        QCOMPARE(data.volt.values, (QVector<double>{230, 232}));
        // An unreadable row counts as read and as a failure, but not as skipped; the skipped
        // counts are reserved for repeated values. Its date and time text is kept in failures.
        QCOMPARE(data.skippedPower + data.skippedTemp + data.skippedVolt, 0);
        QCOMPARE(data.failureCount, 1);
        QCOMPARE(data.failures, QStringList{QStringLiteral("2026-12-16 12.01.00")});
    }

    void emptySpan()
    {
        // One row has the right device on the wrong day, the other the right day with device 18.
        // Finding nothing is a normal result, not a failed query.
        fill({{QStringLiteral("2026-12-01"), QStringLiteral("12:00:00"), 230, 5, 20},
              {QStringLiteral("2026-12-16"), QStringLiteral("12:00:00"), 230, 5, 20, 18}});
        const ChartData data = loadToday();
        QVERIFY(!data.queryFailed);
        QCOMPARE(data.rowsRead, 0);
        QVERIFY(data.power.keys.isEmpty() && data.volt.keys.isEmpty() && data.temp.keys.isEmpty());
        QCOMPARE(data.countLines(), (QStringList{QStringLiteral("Skipped Power values:0"),
                                                 QStringLiteral("Skipped Temp values:0"),
                                                 QStringLiteral("Skipped Volt values:0")}));
    }

    void configuredTableNameIsQuoted()
    {
        // A quote inside an SQL identifier has to be doubled within the surrounding quotes. The
        // blanks and the quotes of this name would break a statement that pasted it in bare.
        const QString table = QStringLiteral("My \"odd\" table");
        fill({{QStringLiteral("2026-12-16"), QStringLiteral("12:00:00"), 230, 5, 20}}, table);
        const ChartData data = loadToday(table);
        QVERIFY(!data.queryFailed);
        // Braces choose the list constructor: this is one element of value 5, not five zeros.
        QCOMPARE(data.power.values, QVector<double>{5});
    }

    void missingTableFailsWithItsError()
    {
        // Creates the Energy table, so the file itself is usable and only the requested table is
        // absent.
        fill({});
        const ChartData data = loadToday(QStringLiteral("NoSuchTable"));
        QVERIFY(data.queryFailed);
        QVERIFY(!data.error.isEmpty());
        QVERIFY(data.power.keys.isEmpty());
    }

    void progressCanStopTheLoad()
    {
        QList<Reading> rows;
        // 100 rows past the reporting mark: the callback is due once on the way, and there are
        // still rows left to give up when it says stop.
        for (int i = 0; i < ChartLoader::ProgressRows + 100; ++i)
            rows.append({QStringLiteral("2026-12-16"),
                         QTime(0, 0).addSecs(i * 10).toString(QStringLiteral("HH:mm:ss")), 230, double(i),
                         20});
        fill(rows);
        int calls = 0;
        const ChartData all =
            ChartLoader::load(m_db.get(), QStringLiteral("Energy"), 17,
                              chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0))),
                              [&](const ChartData &soFar) {
                                  ++calls;
                                  // Returning true lets the load go on; false, as in the second
                                  // load below, ends it as cancelled.
                                  return soFar.rowsRead > 0;
                              });
        QCOMPARE(calls, 1);
        QCOMPARE(all.rowsRead, ChartLoader::ProgressRows + 100);
        QVERIFY(!all.cancelled);

        const ChartData stopped =
            ChartLoader::load(m_db.get(), QStringLiteral("Energy"), 17,
                              chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0))),
                              [](const ChartData &) { return false; });
        QVERIFY(stopped.cancelled);
        // The load stops right at the mark, and the rows read up to then stay in the result.
        QCOMPARE(stopped.rowsRead, ChartLoader::ProgressRows);
    }

    // Slices of any size read what one pass reads, failure lines and left-out counts included.
    void slicesReadWhatOnePassReads_data()
    {
        QTest::addColumn<int>("sliceRows");
        QTest::newRow("slices of 1") << 1;
        QTest::newRow("slices of 7") << 7;
        QTest::newRow("slices of 100") << 100;
        QTest::newRow("one slice") << 1000;
    }

    void slicesReadWhatOnePassReads()
    {
        QFETCH(int, sliceRows);
        QList<Reading> rows;
        // The rows mix the cases a slice border could upset: a bad time in row 40, a voltage of -1
        // in each third row, and power i / 2 in whole numbers, which repeats each value once and
        // so makes left-out points that may span two slices.
        for (int i = 0; i < 100; ++i)
            rows.append({QStringLiteral("2026-12-16"),
                         i == 40 ? QStringLiteral("bad")
                                 : QTime(0, 0).addSecs(i * 60).toString(QStringLiteral("HH:mm:ss")),
                         i % 3 == 0 ? -1.0 : 230.0, double(i / 2), 20.0 + i % 5});
        fill(rows);
        const ChartSpan span =
            chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0)));
        const ChartData whole = ChartLoader::load(m_db.get(), QStringLiteral("Energy"), 17, span);

        ChartLoader loader(m_db.get(), QStringLiteral("Energy"), 17, span);
        int steps = 0;
        // step() returns true once the load has ended. With slices of 7, fourteen steps read 98
        // rows and the fifteenth reads the last two and ends; with 1000 the first step ends it and
        // the loop body does not run.
        while (!loader.step(sliceRows)) {
            ++steps;
            QVERIFY(!loader.isFinished());
            QCOMPARE(loader.data().rowsRead, steps * sliceRows);
        }
        QVERIFY(loader.isFinished());
        QVERIFY(loader.step(sliceRows)); // a finished load stays finished
        const ChartData &sliced = loader.data();
        QVERIFY(!sliced.queryFailed && !sliced.cancelled);
        QCOMPARE(sliced.rowsRead, 100);
        QCOMPARE(sliced.rowsRead, whole.rowsRead);
        QCOMPARE(sliced.power.keys, whole.power.keys);
        QCOMPARE(sliced.power.values, whole.power.values);
        QCOMPARE(sliced.volt.values, whole.volt.values);
        QCOMPARE(sliced.temp.keys, whole.temp.keys);
        QCOMPARE(sliced.countLines(), whole.countLines());
        QCOMPARE(sliced.failures, QStringList{QStringLiteral("2026-12-16 bad")});
        QCOMPARE(sliced.lastKey, whole.lastKey);
        // A single -1 among the voltages is enough for this flag, although two thirds of the rows
        // hold 230.
        QVERIFY(sliced.voltageMissing);
    }

    // A step of no rows opens the file and runs the query, reading nothing: the next step begins
    // with the first row. Without rows the load ends there.
    void openingStepReadsNoRow_data()
    {
        QTest::addColumn<int>("rowCount");
        QTest::newRow("20 rows") << 20;
        QTest::newRow("no rows") << 0;
    }

    void openingStepReadsNoRow()
    {
        QFETCH(int, rowCount);
        QList<Reading> rows;
        for (int i = 0; i < rowCount; ++i)
            rows.append({QStringLiteral("2026-12-16"),
                         QTime(0, 0).addSecs(i * 60).toString(QStringLiteral("HH:mm:ss")), 230, double(i),
                         20});
        fill(rows);
        const ChartSpan span =
            chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0)));
        ChartLoader loader(m_db.get(), QStringLiteral("Energy"), 17, span);
        // With no rows the query already shows the end, so the opening step returns true; with 20
        // rows it returns false and leaves all of them unread.
        QCOMPARE(loader.step(0), rowCount == 0);
        QCOMPARE(loader.data().rowsRead, 0);
        if (rowCount == 0)
            return;
        QVERIFY(!loader.data().queryFailed);
        QVERIFY(loader.step(100));
        QCOMPARE(loader.data().rowsRead, rowCount);
        QCOMPARE(loader.data().power.values,
                 ChartLoader::load(m_db.get(), QStringLiteral("Energy"), 17, span).power.values);
        // Row 0 has power 0, so this value as the first point shows that the opening step did not
        // swallow a row.
        QCOMPARE(loader.data().power.values.first(), 0.0);
    }

    // Another reader of the database object queries between two slices: the load reads through a
    // connection of its own and goes on to the end, and the other reader's rows stay.
    void anotherReaderLeavesTheLoadAlone()
    {
        QList<Reading> rows;
        for (int i = 0; i < 20; ++i)
            rows.append({QStringLiteral("2026-12-16"),
                         QTime(0, 0).addSecs(i * 60).toString(QStringLiteral("HH:mm:ss")), 230, double(i),
                         20});
        fill(rows);
        ChartLoader loader(m_db.get(), QStringLiteral("Energy"), 17,
                           chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0))));
        // Five of 20 rows are read, so the load is still under way when the other query starts.
        QVERIFY(!loader.step(5));
        DataQuery *other = m_db->query(QStringLiteral("SELECT rowid, DevID FROM Energy ORDER BY rowid"));
        QVERIFY(loader.step(100));
        QVERIFY(!loader.data().cancelled);
        QVERIFY(!loader.data().queryFailed);
        QCOMPARE(loader.data().rowsRead, 20);
        QVERIFY(other->isActive());
        // The other result set still stands on its first row, whose rowid is 1 in a freshly
        // created table.
        QCOMPARE(other->fieldAsInteger(0), 1);
        loader.cancel(); // nothing left to give up
        QVERIFY(other->isActive());
    }

    // The database object closes between two slices: the load reads on through its own connection.
    void closingTheDatabaseLeavesTheLoadAlone()
    {
        QList<Reading> rows;
        for (int i = 0; i < 20; ++i)
            rows.append({QStringLiteral("2026-12-16"),
                         QTime(0, 0).addSecs(i * 60).toString(QStringLiteral("HH:mm:ss")), 230, double(i),
                         20});
        fill(rows);
        ChartLoader loader(m_db.get(), QStringLiteral("Energy"), 17,
                           chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0))));
        QVERIFY(!loader.step(5));
        // Closed with 15 rows unread; the next step has to deliver all of them.
        m_db->close();
        QVERIFY(loader.step(100));
        QVERIFY(!loader.data().queryFailed);
        QCOMPARE(loader.data().rowsRead, 20);
        QCOMPARE(loader.data().power.values.size(), 20);
        // Finishing the load must not open the database object again behind its owner's back.
        QVERIFY(!m_db->isOpen());
    }

    // A load given up between slices ends as cancelled and leaves other readers' result sets alone.
    void cancelLeavesOtherReadersAlone()
    {
        QList<Reading> rows;
        for (int i = 0; i < 20; ++i)
            rows.append({QStringLiteral("2026-12-16"),
                         QTime(0, 0).addSecs(i * 60).toString(QStringLiteral("HH:mm:ss")), 230, double(i),
                         20});
        fill(rows);
        DataQuery *query = nullptr;
        {
            // The inner block ends the loader's life while the other query is open, so its
            // destruction is tested along with cancel(). The pointer is declared outside to be
            // checked again afterwards.
            ChartLoader loader(
                m_db.get(), QStringLiteral("Energy"), 17,
                chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0))));
            // True only while step() is running; between slices, as here, a caller finds it false.
            QVERIFY(!loader.isInStep());
            QVERIFY(!loader.step(5));
            query = m_db->query(QStringLiteral("SELECT 1"));
            QVERIFY(query->isActive());
            loader.cancel();
            QVERIFY(query->isActive());
            QVERIFY(loader.data().cancelled);
        }
        ChartLoader loader(m_db.get(), QStringLiteral("Energy"), 17,
                           chartSpan(ChartResolution::Today, QDateTime(QDate(2026, 12, 16), QTime(23, 0))));
        QVERIFY(!loader.step(5));
        // Cancelling counts as an end: isFinished() turns true even though 15 rows were not read.
        loader.cancel();
        QVERIFY(loader.isFinished());
        QVERIFY(loader.data().cancelled);
        QVERIFY(query->isActive());
    }

    void readingDateTime_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("valid");
        QTest::newRow("2022-07-20 14:05:09") << "2022-07-20"
                                             << "14:05:09" << true;
        // Months, days and hours may have one digit, and the seconds may be missing. The
        // separators, however, are fixed, and nothing may follow the time.
        QTest::newRow("2022-7-5 1:02") << "2022-7-5"
                                       << "1:02" << true;
        QTest::newRow("time with dots") << "2022-07-20"
                                        << "14.05.09" << false;
        QTest::newRow("date with slashes") << "2022/07/20"
                                           << "14:05:09" << false;
        QTest::newRow("hour 25") << "2022-07-20"
                                 << "25:00:00" << false;
        QTest::newRow("30 February") << "2022-02-30"
                                     << "10:00:00" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
        QTest::newRow("trailing text") << "2022-07-20"
                                       << "14:05:09x" << false;
    }

    void readingDateTime()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(bool, valid);
        double key = 0;
        QCOMPARE(parseReadingDateTime(date, time, &key), valid);
        // The expected time is parsed with a format chosen by length: "1:02" has four characters
        // and no seconds, "14:05:09" has eight. Refused rows make no claim about the key.
        if (valid)
            QCOMPARE(chartKeyToDateTime(key),
                     QDateTime(QDate::fromString(date, QStringLiteral("yyyy-M-d")),
                               QTime::fromString(time, time.size() > 5 ? QStringLiteral("H:mm:ss")
                                                                       : QStringLiteral("H:mm"))));
    }

    // Across a change of the clocks, each reading still lands on its own local time.
    void daylightSavingDays()
    {
        // Central European time: clocks go forward on the last Sunday in March and back on the
        // last Sunday in October. The first two dates are those Sundays in 2026; 1 July is an
        // ordinary summer day.
        setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
        for (const QDate day : {QDate(2026, 3, 29), QDate(2026, 10, 25), QDate(2026, 7, 1)}) {
            // The times stay clear of the hour from 2 to 3, which is missing in March and occurs
            // twice in October. On 29 March 01:30 is 00:30 UTC and 03:30 is 01:30 UTC, so these
            // keys lie one hour apart, not two.
            for (const QTime time : {QTime(0, 30), QTime(1, 30), QTime(3, 30), QTime(23, 59, 59)}) {
                double key = 0;
                QVERIFY(parseReadingDateTime(day.toString(Qt::ISODate),
                                             time.toString(QStringLiteral("HH:mm:ss")), &key));
                // The key is the number of seconds since the epoch, held in a double, which
                // represents whole seconds of this size exactly.
                QCOMPARE(qint64(key), QDateTime(day, time).toSecsSinceEpoch());
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_ChartData)
#include "tst_chartdata.moc"
