/*
 * Writes the alert history as CSV text: a header row, then one row for each alert in the order
 * given.
 */
#include "reports/AlertReport.h"

#include "reports/CsvWriter.h"

#include <QDateTime>
#include <QLocale>

QString alertsCsv(const QList<AlertRecord> &alerts, const QTimeZone &zone)
{
    CsvWriter csv(CsvFormat{QLatin1Char(','), QLocale::c()});
    csv.text(QStringLiteral("time"))
        .text(QStringLiteral("ain"))
        .text(QStringLiteral("device"))
        .text(QStringLiteral("rule"))
        .text(QStringLiteral("state"))
        .text(QStringLiteral("value"));
    csv.endRow();
    for (const AlertRecord &alert : alerts) {
        // The cells must keep the header's order. The time is held in Unix seconds and becomes
        // local time in the given zone.
        csv.text(QDateTime::fromSecsSinceEpoch(alert.time, zone)
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            .text(alert.ain)
            .text(alert.device)
            .text(alert.rule)
            .text(alert.state)
            .text(alert.value);
        csv.endRow();
    }
    return csv.toString();
}
