/*
 * Estimates what devices draw when idle and what that comes to in a year. ledgerStandby collects
 * each device's power readings at night, takes a low percentile of them as the standby power and
 * scales it to a year; standbyCsv writes the rows, leaving cells empty where an optional figure is
 * absent.
 */
#include "reports/Standby.h"

#include "reports/CsvWriter.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kHoursPerYear = 8760;
constexpr qint64 kChunkSeconds = 7 * 86400;

} // namespace

bool isHouseMeter(const QString &ain, const QString &productName)
{
    if (!ain.trimmed().endsWith(QLatin1String("-1")))
        return false;
    return productName.isEmpty() || productName.trimmed() == QLatin1String("FRITZ!Smart Energy 250");
}

std::optional<qint64> lowPercentile(QList<qint64> values, int percentile)
{
    if (values.isEmpty())
        return std::nullopt;
    const qsizetype n = values.size();
    // The rank is percentile * n / 100 rounded up: 10 percent of 25 values gives (250 + 99) / 100
    // = 3, the third smallest. The clamp makes percentile 0 mean the smallest value.
    const qint64 rank = std::clamp<qint64>((qint64(std::clamp(percentile, 0, 100)) * n + 99) / 100, 1, n);
    std::nth_element(values.begin(), values.begin() + (rank - 1), values.end());
    return values.at(rank - 1);
}

Result<QList<DeviceStandby>> ledgerStandby(EnergyLedger &ledger, const QList<StandbyDevice> &devices,
                                           qint64 now, const QTimeZone &zone, const StandbyRules &rules,
                                           const StandbyCost &cost)
{
    QList<DeviceStandby> result;
    const qint64 from = now - qint64(rules.days) * 86400;
    for (const StandbyDevice &device : devices) {
        QList<qint64> night;
        // Only one chunk's readings are held at a time, while the night values build up across
        // chunks. For 30 days that is four full weeks and a last chunk of two days, cut at now.
        for (qint64 chunk = from; chunk < now; chunk += kChunkSeconds) {
            const Result<QList<LedgerReading>> readings =
                ledger.readings(device.ain, chunk, std::min(now, chunk + kChunkSeconds));
            if (!readings)
                return readings.error();
            for (const LedgerReading &reading : readings.value()) {
                if (!reading.powerMw)
                    continue;
                const int hour = QDateTime::fromSecsSinceEpoch(reading.time, zone).time().hour();
                // Both tests must hold, so the window has to lie within one local day. Negative
                // power counts as 0.
                if (hour >= rules.nightFromHour && hour < rules.nightToHour)
                    night.append(std::max<qint64>(0, *reading.powerMw));
            }
        }
        DeviceStandby row;
        row.ain = device.ain;
        row.name = device.name;
        row.houseMeter = isHouseMeter(device.ain, device.productName);
        // Has to be read before the list is moved away in the next statement.
        row.nightReadings = int(night.size());
        row.standbyMw = lowPercentile(std::move(night), rules.percentile);
        if (row.standbyMw) {
            // mW for a year's hours are mWh; a thousandth of that in Wh, rounded half up.
            row.yearWh = (*row.standbyMw * kHoursPerYear + 500) / 1000;
            if (cost)
                row.yearCost = cost(now - kHoursPerYear * 3600, now, *row.yearWh);
        }
        result.append(row);
    }
    return result;
}

QString standbyCsv(const QList<DeviceStandby> &rows)
{
    CsvWriter csv(CsvFormat{QLatin1Char(','), QLocale::c()});
    for (const char *column :
         {"ain", "name", "house_meter", "night_readings", "standby_w", "year_kwh", "year_cost"})
        csv.text(QString::fromLatin1(column));
    csv.endRow();
    for (const DeviceStandby &row : rows) {
        csv.text(row.ain)
            .text(row.name)
            .number(qint64(row.houseMeter ? 1 : 0))
            .number(qint64(row.nightReadings));
        if (row.standbyMw)
            csv.number(double(*row.standbyMw) / 1000.0, 2);
        else
            csv.empty();
        if (row.yearWh)
            csv.number(double(*row.yearWh) / 1000.0, 3);
        else
            csv.empty();
        if (row.yearCost)
            csv.text(row.yearCost->toDecimal());
        else
            csv.empty();
        csv.endRow();
    }
    return csv.toString();
}
