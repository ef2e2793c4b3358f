#include "database/ChartData.h"

#include "core/Errors.h"
#include "database/EnergyDatabase.h"

#include <QTimeZone>

#include <cmath>

namespace {

// Reads up to maxDigits decimal digits from text at *pos; false when there is none.
bool readNumber(const QString &text, int *pos, int maxDigits, int *value)
{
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
    bool key(const QString &dateText, const QString &timeText, double *key)
    {
        if (dateText != m_dateText) {
            m_dateText = dateText;
            m_valid = parseDate(dateText, &m_date);
            if (m_valid) {
                const QDateTime start = m_date.startOfDay();
                const QDateTime end(m_date, QTime(23, 59, 59));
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
        if (!m_valid || !m_uniform || m_dateBytes.isEmpty() || date != m_dateBytes || time.size() != 8 ||
            time[2] != ':' || time[5] != ':')
            return false;
        int fields[3];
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
    bool m_uniform = false;
    qint64 m_midnight = 0;
};

// One curve's left-out rule: a reading is drawn only when it differs from the last drawn one.
struct CurveFilter
{
    double last;
    ChartSeriesData *series;
    int *skipped;

    void take(double key, double value)
    {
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
    if (query.fieldIsNull(index))
        return std::numeric_limits<double>::quiet_NaN();
    return query.fieldAsFloat(index);
}

void addFailure(ChartData *data, const QString &line)
{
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
        span.axisMin = today.startOfDay();
        break;
    case ChartResolution::Week:
        span.axisMin = local.addDays(-7);
        break;
    case ChartResolution::Month:
        span.axisMin = local.addDays(-30);
        break;
    case ChartResolution::Quarter:
        span.axisMin = local.addDays(-93);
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
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(key * 1000.0))).toLocalTime();
}

bool parseReadingDateTime(const QString &date, const QString &time, double *key)
{
    DayCache cache;
    return cache.key(date, time, key);
}

QStringList ChartData::countLines() const
{
    return {QStringLiteral("Skipped Power values:") + QString::number(skippedPower),
            QStringLiteral("Skipped Temp values:") + QString::number(skippedTemp),
            QStringLiteral("Skipped Volt values:") + QString::number(skippedVolt)};
}

ChartData ChartLoader::load(EnergyDatabase *db, const QString &tableName, qint64 devId, const ChartSpan &span,
                            const Progress &progress)
{
    ChartData data;
    if (!db) {
        data.queryFailed = true;
        return data;
    }
    const QString dateFormat = QStringLiteral("yyyy-MM-dd");
    DataQuery *query = db->query(chartQuery(tableName),
                                         {QVariant(devId), QVariant(span.firstDate.toString(dateFormat)),
                                          QVariant(span.lastDate.toString(dateFormat))});
    if (!query) {
        data.queryFailed = true;
        return data;
    }

    CurveFilter power{InitialPower, &data.power, &data.skippedPower};
    CurveFilter volt{InitialVolt, &data.volt, &data.skippedVolt};
    CurveFilter temp{InitialTemp, &data.temp, &data.skippedTemp};
    DayCache days;

    try {
        // A query that did not run raises here, before any row.
        query->first();
        const int dateIndex = query->fieldIndex(QStringLiteral("Date"));
        const int timeIndex = query->fieldIndex(QStringLiteral("Time"));
        const int voltIndex = query->fieldIndex(QStringLiteral("Volt"));
        const int powerIndex = query->fieldIndex(QStringLiteral("Power"));
        const int tempIndex = query->fieldIndex(QStringLiteral("Temp"));
        while (!query->atEnd()) {
            const QByteArrayView dateBytes = query->fieldAsUtf8(dateIndex);
            double key = 0;
            bool readable = days.quickKey(dateBytes, query->fieldAsUtf8(timeIndex), &key);
            if (!readable) {
                const QByteArray date = dateBytes.toByteArray();
                const QString dateText = query->fieldAsString(dateIndex);
                const QString timeText = query->fieldAsString(timeIndex);
                readable = days.key(dateText, timeText, &key);
                days.setDateBytes(date);
                if (!readable)
                    addFailure(&data, dateText + QLatin1Char(' ') + timeText);
            }
            if (readable) {
                try {
                    const double v = readValue(*query, voltIndex);
                    const double p = readValue(*query, powerIndex);
                    const double t = readValue(*query, tempIndex);
                    power.take(key, p);
                    if (v == -1.0)
                        data.voltageMissing = true;
                    volt.take(key, v);
                    temp.take(key, t);
                    data.lastKey = key;
                } catch (const EConvertError &e) {
                    addFailure(&data, e.className() + QStringLiteral(" - ") + e.message());
                }
            }
            ++data.rowsRead;
            if (progress && data.rowsRead % ProgressRows == 0 && !progress(data)) {
                // The database may be gone by now: touch nothing of it.
                data.cancelled = true;
                return data;
            }
            query->next();
        }
    } catch (const Exception &e) {
        data.queryFailed = true;
        data.error = e.className() + QStringLiteral(" - ") + e.message();
    }
    return data;
}
