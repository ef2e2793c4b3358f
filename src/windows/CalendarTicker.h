#pragma once

#include "windows/ChartPlot.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QVector>

// A step between ticks of a time axis, counted on the local calendar: hours and days are those of
// the wall clock, so ticks stay on local midnight across a change of the UTC offset.
struct TimeTickStep
{
    enum Unit
    {
        Minute,
        Hour,
        Day,
        Month,
        Year
    };
    Unit unit = Day;
    int count = 1;

    // About how long the step is; months and years by their average length.
    double seconds() const;
    bool operator==(const TimeTickStep &other) const { return unit == other.unit && count == other.count; }
};

// The smallest of the usual steps (1, 2, 5, 10, 15, 30 minutes; 1, 2, 3, 6, 12 hours; 1, 2, 7, 14 days;
// 1, 2, 3, 6 months; 1, 2, 5, 10... years) that gives at most about `ticks` ticks over the span.
TimeTickStep chooseTimeTickStep(double spanSeconds, int ticks);
// The ticks (Unix seconds) within [from, to]: local midnights, first days of months, of years, or
// whole local hours and minutes that are multiples of the step; weeks start on Monday.
QVector<double> localTimeTicks(double from, double to, const TimeTickStep &step, const QTimeZone &zone);
// A date for steps of days and longer ("1 Apr 2025"); the time for shorter steps ("14:00"), with the
// date below it for the first tick of a day.
QString localTimeTickLabel(double tick, const TimeTickStep &step, const QTimeZone &zone, const QLocale &locale);

// QCustomPlot's date ticker counts its steps in seconds from the epoch, which puts a day's tick on
// UTC midnight; this one places and names ticks with the functions above.
class CalendarTicker : public QCPAxisTicker
{
public:
    explicit CalendarTicker(const QTimeZone &zone) : m_zone(zone) {}

    TimeTickStep step() const { return m_step; }

protected:
    double getTickStep(const QCPRange &range) override;
    int getSubTickCount(double tickStep) override;
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override;
    QVector<double> createTickVector(double tickStep, const QCPRange &range) override;

private:
    QTimeZone m_zone;
    TimeTickStep m_step;
};
