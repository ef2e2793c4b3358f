#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <limits>
#include <memory>

class EnergyDatabase;

// The time spans that the chart window offers.
enum class ChartResolution
{
    Today,
    Week,
    Month,
    Quarter,
    Year // the last twelve months
};

// What one resolution selects and shows, computed from a local clock reading. Rows are selected
// by their local date text, so the span means the same in every time zone.
struct ChartSpan
{
    QDate firstDate; // the oldest day whose rows are read
    QDate lastDate;  // today
    QDateTime axisMin;
    QDateTime axisMax;
};

ChartSpan chartSpan(ChartResolution resolution, const QDateTime &now);

// The SELECT for one device and span of the given table; binds DevID, first and last date.
QString chartQuery(const QString &tableName);

// Seconds since the epoch with fractions, the X values of the chart.
double chartKey(const QDateTime &dateTime);
QDateTime chartKeyToDateTime(double key);

// Reads "YYYY-MM-DD" and "HH:MM:SS" (one or two digit fields, seconds optional) as a local time.
// False when either text is not a valid date or time.
bool parseReadingDateTime(const QString &date, const QString &time, double *key);

struct ChartSeriesData
{
    QVector<double> keys;
    QVector<double> values;
};

// The readings of one device and span, with unchanged readings left out.
struct ChartData
{
    static constexpr int MaxFailureLines = 100;

    ChartSeriesData power;
    ChartSeriesData volt;
    ChartSeriesData temp;
    int skippedPower = 0;
    int skippedTemp = 0;
    int skippedVolt = 0;
    int rowsRead = 0;
    // X of the newest readable row; the stairs run on to it, since unchanged readings add no point.
    double lastKey = std::numeric_limits<double>::quiet_NaN();
    bool voltageMissing = false; // a row held -1 for the voltage: the window beeps once
    QStringList failures;        // one line per unreadable row, the first MaxFailureLines of them
    int failureCount = 0;
    bool queryFailed = false; // the statement did not run or reading stopped on a database error
    QString error;            // that error: its class name, " - " and its message
    bool cancelled = false;

    // "Skipped Power values:", "Skipped Temp values:" and "Skipped Volt values:" with their counts.
    QStringList countLines() const;
};

class DataQuery;
class ReadConnection;

// Reads the rows of the file of a EnergyDatabase through a connection of its own and applies the
// left-out rule, a slice of rows at a time, so that a window can run its event loop between slices.
// Other readers and the recording connection neither disturb it nor are disturbed. Widget-free, so
// tests call it.
class ChartLoader
{
public:
    // Called every ProgressRows rows with the data read so far; returning false stops the load.
    using Progress = std::function<bool(const ChartData &soFar)>;
    // Rows per slice: a few milliseconds of reading.
    static constexpr int ProgressRows = 4096;

    // Last drawn values before the first row.
    static constexpr double InitialPower = -10.0;
    static constexpr double InitialVolt = 0.0;
    static constexpr double InitialTemp = 0.0;

    // Nothing is read before the first step. db is not owned.
    ChartLoader(EnergyDatabase *db, const QString &tableName, qint64 devId, const ChartSpan &span);
    ~ChartLoader();
    ChartLoader(const ChartLoader &) = delete;
    ChartLoader &operator=(const ChartLoader &) = delete;

    // Reads up to maxRows more rows (the first step opens the connection and runs the query; with
    // maxRows 0 it reads no row, so that opening can be a slice of its own); true once the load has
    // ended, with data() complete, failed or cancelled.
    bool step(int maxRows = ProgressRows);
    bool isFinished() const { return m_finished; }
    bool isInStep() const { return m_inStep; }
    const ChartData &data() const { return m_data; }
    // Hands the data of a finished load over without copying its series; data() is empty after.
    ChartData takeData() { return std::move(m_data); }

    // Ends an unfinished load between steps, closing its connection.
    void cancel();

    // The whole load in one call.
    static ChartData load(EnergyDatabase *db, const QString &tableName, qint64 devId, const ChartSpan &span,
                          const Progress &progress = Progress());

private:
    struct Reader;
    void finish();

    EnergyDatabase *m_db;
    QString m_tableName;
    qint64 m_devId;
    ChartSpan m_span;
    ChartData m_data;
    std::unique_ptr<ReadConnection> m_connection;
    DataQuery *m_query = nullptr;
    std::unique_ptr<Reader> m_reader;
    bool m_finished = false;
    bool m_inStep = false;
    bool m_rowPending = false; // the query stands on a row not read yet
};
