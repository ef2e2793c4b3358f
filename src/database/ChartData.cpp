/*
 * Turns the stored rows of one device and date range into three thinned curves. Each row goes from
 * the query through DayCache, which makes its date and time a key in seconds, to one CurveFilter
 * per curve, which writes into the loader's ChartData. ChartLoader::step does this in slices: its
 * first call opens the connection and runs the query, later calls carry on from where the last one
 * stopped, and the Reader keeps filters and day between them. Unreadable rows are counted and
 * passed over, while a database error ends the load and keeps what was read so far.
 */
#include "database/ChartData.h"
#include "database/ReadingColumns.h"

#include "core/Errors.h"
#include "database/EnergyDatabase.h"
#include "database/ReadConnection.h"

#include <QTimeZone>

#include <cmath>

namespace {

// Reads up to maxDigits decimal digits from text at *pos; false when there is none.
bool readNumber(const QString &text, int *pos, int maxDigits, int *value)
{
    // Stops at the first other character or after maxDigits, leaving *pos there: "2022-07-20" with
    // four digits gives 2022 and *pos 4. A longer run of digits then fails at the caller's
    // separator or end test.
    int digits = 0;
    int result = 0;
    while (*pos < text.size() && digits < maxDigits) {
        const QChar c = text.at(*pos);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        result = result * 10 + (c.unicode() - '0');
        ++digits;
        ++*pos;
    }
    *value = result;
    return digits > 0;
}

bool readSeparator(const QString &text, int *pos, QChar separator)
{
    if (*pos >= text.size() || text.at(*pos) != separator)
        return false;
    ++*pos;
    return true;
}

bool parseDate(const QString &text, QDate *date)
{
    const QString trimmed = text.trimmed();
    int pos = 0;
    int y = 0;
    int m = 0;
    int d = 0;
    if (!readNumber(trimmed, &pos, 4, &y) || !readSeparator(trimmed, &pos, QLatin1Char('-')) ||
        !readNumber(trimmed, &pos, 2, &m) || !readSeparator(trimmed, &pos, QLatin1Char('-')) ||
        !readNumber(trimmed, &pos, 2, &d) || pos != trimmed.size())
        return false;
    *date = QDate(y, m, d);
    // Digits alone do not make a date: 2022-02-30 gets this far and is refused here.
    return date->isValid();
}

bool parseTime(const QString &text, int *secondsOfDay)
{
    const QString trimmed = text.trimmed();
    int pos = 0;
    int h = 0;
    int m = 0;
    int s = 0;
    if (!readNumber(trimmed, &pos, 2, &h) || !readSeparator(trimmed, &pos, QLatin1Char(':')) ||
        !readNumber(trimmed, &pos, 2, &m))
        return false;
    // Seconds are read only if text is left, so "14:05" gives 50700 and "14:05:09" gives 50709,
    // while "14:05:" fails for want of digits.
    if (pos < trimmed.size() &&
        (!readSeparator(trimmed, &pos, QLatin1Char(':')) || !readNumber(trimmed, &pos, 2, &s)))
        return false;
    if (pos != trimmed.size() || h > 23 || m > 59 || s > 59)
        return false;
    *secondsOfDay = h * 3600 + m * 60 + s;
    return true;
}

// Local midnight of one date, remembered while the rows stay on that date (they come sorted).
// Days with a change of the UTC offset take the slow, exact way per row.
class DayCache
{
public:
    // Writes *key only on success. An invalid date is remembered like a valid one, so its further
    // rows fail without being parsed again.
    bool key(const QString &dateText, const QString &timeText, double *key)
    {
        // An empty text equals the initial m_dateText, so it skips this block and fails below on
        // m_valid, which is still false.
        if (dateText != m_dateText) {
            m_dateText = dateText;
            m_valid = parseDate(dateText, &m_date);
            if (m_valid) {
                const QDateTime start = m_date.startOfDay();
                const QDateTime end(m_date, QTime(23, 59, 59));
                // Midnight plus seconds is right only if the day starts at 00:00 and keeps one
                // offset to its end. On a day whose clocks go forward at 02:00, 12:00 is only 11
                // hours after midnight.
                m_uniform = start.time() == QTime(0, 0) && start.offsetFromUtc() == end.offsetFromUtc();
                m_midnight = start.toSecsSinceEpoch();
            }
        }
        int seconds = 0;
        if (!m_valid || !parseTime(timeText, &seconds))
            return false;
        if (m_uniform) {
            *key = double(m_midnight + seconds);
            return true;
        }
        const QDateTime exact(m_date, QTime(0, 0).addSecs(seconds));
        if (!exact.isValid())
            return false;
        *key = double(exact.toSecsSinceEpoch());
        return true;
    }

    // The same for a row in the exact form the polling cycle writes ("HH:MM:SS", the date of the row
    // before), read from the engine's bytes: a quarter has 780,000 rows, and a string per row costs
    // more than the rest of the reading. False sends the row the general way.
    bool quickKey(QByteArrayView date, QByteArrayView time, double *key) const
    {
        // The size is tested before the characters are indexed. The isEmpty test keeps an empty
        // view, which fieldAsUtf8 gives for a value that is not text, from matching before any
        // date was remembered.
        if (!m_valid || !m_uniform || m_dateBytes.isEmpty() || date != m_dateBytes || time.size() != 8 ||
            time[2] != ':' || time[5] != ':')
            return false;
        int fields[3];
        // The fields start at 0, 3 and 6, so 3 * f finds the tens digit of each.
        for (int f = 0; f < 3; ++f) {
            const char tens = time[3 * f];
            const char ones = time[3 * f + 1];
            if (tens < '0' || tens > '9' || ones < '0' || ones > '9')
                return false;
            fields[f] = (tens - '0') * 10 + (ones - '0');
        }
        if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59)
            return false;
        *key = double(m_midnight + fields[0] * 3600 + fields[1] * 60 + fields[2]);
        return true;
    }

    // The bytes of the date text that key() saw last.
    void setDateBytes(QByteArrayView date) { m_dateBytes = date.toByteArray(); }

private:
    QByteArray m_dateBytes;
    QString m_dateText;
    QDate m_date;
    bool m_valid = false;
    // True when the day's keys may be computed as m_midnight plus the seconds of the day.
    bool m_uniform = false;
    qint64 m_midnight = 0;
};

// One curve's left-out rule: a reading is drawn only when it differs from the last drawn one.
struct CurveFilter
{
    double last;
    // Both pointers lead into the loader's ChartData, so the filter must not outlive it.
    ChartSeriesData *series;
    int *skipped;

    void take(double key, double value)
    {
        // A NaN stands for a null value and leaves last alone: 5, null, 5, 7 draws 5 and 7 and
        // counts two skipped.
        if (std::isnan(value) || value == last) {
            ++*skipped;
            return;
        }
        series->keys.append(key);
        series->values.append(value);
        last = value;
    }
};

double readValue(const DataQuery &query, int index)
{
    // fieldAsFloat gives 0 for a null, which would be drawn as a real zero, so nulls are told
    // apart first.
    if (query.fieldIsNull(index))
        return std::numeric_limits<double>::quiet_NaN();
    return query.fieldAsFloat(index);
}

void addFailure(ChartData *data, const QString &line)
{
    // The count goes on after the list of lines is full, so the total stays right.
    ++data->failureCount;
    if (data->failures.size() < ChartData::MaxFailureLines)
        data->failures.append(line);
}

} // namespace

ChartSpan chartSpan(ChartResolution resolution, const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    const QDate today = local.date();
    ChartSpan span;
    span.lastDate = today;
    span.axisMax = local;
    switch (resolution) {
    case ChartResolution::Today:
        // startOfDay, not 00:00, because in some time zones a clock change skips midnight.
        span.axisMin = today.startOfDay();
        break;
    case ChartResolution::Week:
        // At 14:05 on 20 July the axis starts at 14:05 on 13 July, but firstDate is the whole of
        // 13 July, so eight dates are read.
        span.axisMin = local.addDays(-7);
        break;
    case ChartResolution::Month:
        span.axisMin = local.addDays(-30);
        break;
    case ChartResolution::Quarter:
        span.axisMin = local.addDays(-93);
        break;
    case ChartResolution::Year:
        span.axisMin = local.addYears(-1);
        break;
    }
    // Whole local days, from the day the axis starts on: no reading in view is left unread.
    span.firstDate = span.axisMin.date();
    return span;
}

QString chartQuery(const QString &tableName)
{
    // Shaped for the index on (DevID, Date, Time): one device, a date range, in time order.
    return QStringLiteral("SELECT Date, Time, Volt, Power, Temp FROM ") +
           EnergyDatabase::quoteIdentifier(tableName) +
           QStringLiteral(" WHERE DevID = ? AND Date >= ? AND Date <= ? ORDER BY Date, Time");
}

double chartKey(const QDateTime &dateTime)
{
    return dateTime.toMSecsSinceEpoch() / 1000.0;
}

QDateTime chartKeyToDateTime(double key)
{
    // Rounds rather than truncates: key * 1000 can land just below the whole millisecond that
    // chartKey started from.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(key * 1000.0))).toLocalTime();
}

bool parseReadingDateTime(const QString &date, const QString &time, double *key)
{
    // A fresh cache per call works out the day each time; the loader keeps one across its rows
    // instead.
    DayCache cache;
    return cache.key(date, time, key);
}

QStringList ChartData::countLines() const
{
    return {QStringLiteral("Skipped Power values:") + QString::number(skippedPower),
            QStringLiteral("Skipped Temp values:") + QString::number(skippedTemp),
            QStringLiteral("Skipped Volt values:") + QString::number(skippedVolt)};
}

// What a load keeps between its slices: the column positions, the left-out rule's last values and
// the day of the rows.
struct ChartLoader::Reader
{
    explicit Reader(ChartData *data)
        : power{InitialPower, &data->power, &data->skippedPower},
          volt{InitialVolt, &data->volt, &data->skippedVolt}, temp{InitialTemp, &data->temp,
                                                                   &data->skippedTemp}
    {
    }

    CurveFilter power;
    CurveFilter volt;
    CurveFilter temp;
    DayCache days;
    int dateIndex = -1;
    int timeIndex = -1;
    int voltIndex = -1;
    int powerIndex = -1;
    int tempIndex = -1;
};

ChartLoader::ChartLoader(EnergyDatabase *db, const QString &tableName, qint64 devId, const ChartSpan &span)
    : m_db(db), m_tableName(tableName), m_devId(devId), m_span(span)
{
}

ChartLoader::~ChartLoader() = default;

void ChartLoader::finish()
{
    // m_data stays for the caller. The query came from the connection and the reader points into
    // m_data, so both are let go before the connection closes.
    m_finished = true;
    m_query = nullptr;
    m_reader.reset();
    m_connection.reset();
}

void ChartLoader::cancel()
{
    // A load that has ended keeps its outcome. During a step this must not be called, since
    // finish() would destroy the reader that the loop is using.
    if (m_finished)
        return;
    m_data.cancelled = true;
    finish();
}

bool ChartLoader::step(int maxRows)
{
    if (m_finished)
        return true;
    // Clears the flag on every way out of the step, early returns included.
    struct InStep
    {
        bool &flag;
        explicit InStep(bool &f) : flag(f) { flag = true; }
        ~InStep() { flag = false; }
    } inStep(m_inStep);

    try {
        if (!m_query) {
            if (!m_db) {
                m_data.queryFailed = true;
                finish();
                return true;
            }
            m_connection = std::make_unique<ReadConnection>();
            m_connection->setLog(m_db->log());
            // Thrown so that a failed opening takes the same path as a failed query, through the
            // catch at the end of this method.
            if (const Result<void> opened = m_connection->open(m_db->fileName()); !opened)
                throw ESQLiteError(opened.error().message);
            const QString dateFormat = QStringLiteral("yyyy-MM-dd");
            // Dates are bound as yyyy-MM-dd text, whose alphabetical order is also the order in
            // time, so the range test in the statement works on plain text.
            m_query = m_connection->query(chartQuery(m_tableName),
                                          {QVariant(m_devId), QVariant(m_span.firstDate.toString(dateFormat)),
                                           QVariant(m_span.lastDate.toString(dateFormat))});
            m_reader = std::make_unique<Reader>(&m_data);
            // A query that did not run raises here, before any row.
            m_query->first();
            m_reader->dateIndex = m_query->fieldIndex(ReadingColumn::Date);
            m_reader->timeIndex = m_query->fieldIndex(ReadingColumn::Time);
            m_reader->voltIndex = m_query->fieldIndex(ReadingColumn::Volt);
            m_reader->powerIndex = m_query->fieldIndex(ReadingColumn::Power);
            m_reader->tempIndex = m_query->fieldIndex(ReadingColumn::Temp);
            // The query already stands on its first row. The flag keeps the next step from moving
            // on and losing it; an empty result falls through and finishes at once.
            if (maxRows <= 0 && !m_query->atEnd()) {
                m_rowPending = true;
                return false;
            }
        } else if (m_rowPending) {
            m_rowPending = false;
        } else {
            // The previous slice stopped on a row it had read.
            m_query->next();
        }

        Reader &r = *m_reader;
        DataQuery &query = *m_query;
        int rows = 0;
        while (!query.atEnd()) {
            const QByteArrayView dateBytes = query.fieldAsUtf8(r.dateIndex);
            double key = 0;
            // Fails for the first row of each date, which then goes through key() and
            // setDateBytes(); the following rows of that date can take this quick way.
            bool readable = r.days.quickKey(dateBytes, query.fieldAsUtf8(r.timeIndex), &key);
            if (!readable) {
                // Copied before the string reads, because a view of the engine's text may not
                // survive a conversion of that column.
                const QByteArray date = dateBytes.toByteArray();
                const QString dateText = query.fieldAsString(r.dateIndex);
                const QString timeText = query.fieldAsString(r.timeIndex);
                readable = r.days.key(dateText, timeText, &key);
                // Set even when the row was unreadable, so that the bytes match the date key()
                // holds; quickKey still refuses them if that date is invalid.
                r.days.setDateBytes(date);
                if (!readable)
                    addFailure(&m_data, dateText + QLatin1Char(' ') + timeText);
            }
            if (readable) {
                try {
                    // All three values are read before the first take(), so a text that is no
                    // number leaves no curve with part of the row.
                    const double v = readValue(query, r.voltIndex);
                    const double p = readValue(query, r.powerIndex);
                    const double t = readValue(query, r.tempIndex);
                    r.power.take(key, p);
                    // Noted for a repeated -1 too, which the filter leaves out of the curve.
                    if (v == -1.0)
                        m_data.voltageMissing = true;
                    r.volt.take(key, v);
                    r.temp.take(key, t);
                    m_data.lastKey = key;
                } catch (const EConvertError &e) {
                    addFailure(&m_data, e.className() + QStringLiteral(" - ") + e.message());
                }
            }
            ++m_data.rowsRead;
            // Returns while still on the row just read. With exactly 4096 rows, the first full
            // slice gives false and the next one finds the end and gives true.
            if (++rows >= maxRows)
                return false;
            query.next();
        }
    } catch (const Exception &e) {
        // Points gathered before the error stay in m_data; callers tell such a partial load by
        // queryFailed.
        m_data.queryFailed = true;
        m_data.error = e.className() + QStringLiteral(" - ") + e.message();
    }
    finish();
    return true;
}

ChartData ChartLoader::load(EnergyDatabase *db, const QString &tableName, qint64 devId, const ChartSpan &span,
                            const Progress &progress)
{
    ChartLoader loader(db, tableName, devId, span);
    // Progress is asked between slices only: 10,000 rows come as 4096, 4096 and 1808, with two
    // calls.
    while (!loader.step(ProgressRows)) {
        if (progress && !progress(loader.data())) {
            // The database may be gone by now: touch nothing of it.
            ChartData data = loader.data();
            data.cancelled = true;
            return data;
        }
    }
    return loader.data();
}
