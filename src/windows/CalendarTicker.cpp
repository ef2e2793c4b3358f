/*
 * Places chart axis ticks on round local times and dates instead of at equal numbers of seconds.
 * For an axis range, getTickStep() picks a calendar step and keeps it in m_step; the tick,
 * sub-tick and label functions then work from that member, because a plain number of seconds
 * cannot tell a month from 30.4 days. QCustomPlot asks for the step first, and calling the others
 * before it would use the step of an earlier range. The free functions hold the calendar
 * arithmetic and depend only on their arguments.
 */
#include "windows/CalendarTicker.h"

#include <QDateTime>

#include <cmath>

namespace {

// A nominal day. Days with a clock change last 23 or 25 hours, so this serves to size steps, not
// to place ticks.
constexpr double DaySeconds = 86400.0;

// Rounds down rather than towards zero, so that half a second before the epoch still belongs to
// the earlier second.
QDate localDate(double time, const QTimeZone &zone)
{
    return QDateTime::fromSecsSinceEpoch(qint64(std::floor(time)), zone).date();
}

// Lets callers start before the range and overshoot it, and keeps the ticks strictly ascending
// without duplicates.
void keepWithin(QVector<double> &ticks, double tick, double from, double to)
{
    if (tick >= from && tick <= to && (ticks.isEmpty() || ticks.last() < tick))
        ticks << tick;
}

} // namespace

double TimeTickStep::seconds() const
{
    switch (unit) {
    case Minute:
        return count * 60.0;
    case Hour:
        return count * 3600.0;
    case Day:
        return count * DaySeconds;
    case Month:
        // An average month, 30.436875 days; good enough for comparing steps and estimating
        // spacing.
        return count * 365.2425 / 12 * DaySeconds;
    case Year:
        return count * 365.2425 * DaySeconds;
    }
    return DaySeconds;
}

// Returns the first step that divides the span into no more than the wanted number of intervals,
// so the table must stay sorted from short to long. One day with 5 ticks: 3 hours gives 8, 6 hours
// gives 4, so 6 hours is chosen.
TimeTickStep chooseTimeTickStep(double spanSeconds, int ticks)
{
    static const TimeTickStep steps[] = {
        {TimeTickStep::Minute, 1}, {TimeTickStep::Minute, 2},  {TimeTickStep::Minute, 5}, {TimeTickStep::Minute, 10},
        {TimeTickStep::Minute, 15}, {TimeTickStep::Minute, 30}, {TimeTickStep::Hour, 1},   {TimeTickStep::Hour, 2},
        {TimeTickStep::Hour, 3},    {TimeTickStep::Hour, 6},    {TimeTickStep::Hour, 12},  {TimeTickStep::Day, 1},
        {TimeTickStep::Day, 2},     {TimeTickStep::Day, 7},     {TimeTickStep::Day, 14},   {TimeTickStep::Month, 1},
        {TimeTickStep::Month, 2},   {TimeTickStep::Month, 3},   {TimeTickStep::Month, 6},  {TimeTickStep::Year, 1},
    };
    const double most = std::max(1, ticks);
    for (const TimeTickStep &step : steps) {
        if (spanSeconds / step.seconds() <= most)
            return step;
    }
    // Longer spans: 2, 5, 10, 20, 50... years.
    TimeTickStep years{TimeTickStep::Year, 1};
    // Thirty years with 5 ticks: 5 years gives 6 intervals, 10 years gives 3, so 10 is taken. The
    // limit of 100000 years ends the loop for any span, even an infinite one, before the factor
    // can overflow.
    for (int factor = 1;; factor *= 10) {
        for (const int count : {2, 5, 10}) {
            years.count = count * factor;
            if (spanSeconds / years.seconds() <= most || years.count >= 100000)
                return years;
        }
    }
}

QVector<double> localTimeTicks(double from, double to, const TimeTickStep &step, const QTimeZone &zone)
{
    QVector<double> ticks;
    // Written as a negation so that NaN bounds are rejected along with reversed ones. A count of
    // zero or less would loop forever or divide by zero below.
    if (!(from <= to) || step.count <= 0)
        return ticks;
    const QDate first = localDate(from, zone);
    const QDate last = localDate(to, zone);
    switch (step.unit) {
    case TimeTickStep::Minute:
    case TimeTickStep::Hour: {
        // Counts wall-clock minutes from each midnight, so 6-hour ticks stay at 00:00, 06:00,
        // 12:00 and 18:00 on days with a clock change too. The table's minute and hour steps all
        // divide a day evenly, which keeps the pattern regular across midnight.
        const int minutes = step.unit == TimeTickStep::Hour ? step.count * 60 : step.count;
        for (QDate day = first; day <= last; day = day.addDays(1)) {
            for (int minute = 0; minute < 24 * 60; minute += minutes) {
                const QTime wanted(minute / 60, minute % 60);
                const QDateTime at(day, wanted, zone);
                // A time the clock skips when it goes forward is left out rather than moved onto the next.
                if (at.time() == wanted)
                    keepWithin(ticks, double(at.toSecsSinceEpoch()), from, to);
            }
        }
        break;
    }
    case TimeTickStep::Day:
        for (QDate day = first; day <= last; day = day.addDays(1)) {
            // Julian day 0 was a Monday, so steps of 7 and 14 days start on Mondays.
            if (day.toJulianDay() % step.count == 0)
                keepWithin(ticks, double(day.startOfDay(zone).toSecsSinceEpoch()), from, to);
        }
        break;
    case TimeTickStep::Month:
        for (QDate month(first.year(), first.month(), 1); month <= last; month = month.addMonths(1)) {
            // Counted from January, so a step of 3 gives January, April, July and October wherever
            // the range begins.
            if ((month.month() - 1) % step.count == 0)
                keepWithin(ticks, double(month.startOfDay(zone).toSecsSinceEpoch()), from, to);
        }
        break;
    case TimeTickStep::Year: {
        // Rounds down to a multiple of the step, 2023 with step 5 giving 2020. The second modulo
        // is needed because % yields a negative remainder for negative years.
        int year = first.year() - ((first.year() % step.count) + step.count) % step.count;
        for (; year <= last.year(); year += step.count)
            keepWithin(ticks, double(QDate(year, 1, 1).startOfDay(zone).toSecsSinceEpoch()), from, to);
        break;
    }
    }
    return ticks;
}

QString localTimeTickLabel(double tick, const TimeTickStep &step, const QTimeZone &zone, const QLocale &locale)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(qint64(std::llround(tick)), zone);
    const QString date = locale.toString(at.date(), QStringLiteral("d MMM yyyy"));
    if (step.unit != TimeTickStep::Minute && step.unit != TimeTickStep::Hour)
        return date;
    const QString time = locale.toString(at.time(), QStringLiteral("HH:mm"));
    // By the wall clock: on the day the clock goes forward, noon is 11 hours after midnight.
    const double intoDay = at.time().msecsSinceStartOfDay() / 1000.0;
    // Adds the date to ticks less than one step after midnight: with 6-hour steps 00:00 gets it
    // and 06:00 does not.
    return intoDay < step.seconds() ? time + QLatin1Char('\n') + date : time;
}

double CalendarTicker::getTickStep(const QCPRange &range)
{
    m_step = chooseTimeTickStep(range.size(), tickCount());
    return m_step.seconds();
}

int CalendarTicker::getSubTickCount(double tickStep)
{
    Q_UNUSED(tickStep)
    // Sub-ticks fall evenly between two ticks, so only where that lands on whole units of the clock.
    const int count = m_step.count;
    switch (m_step.unit) {
    case TimeTickStep::Minute:
        // Steps of 30, 15 and 10 minutes are all divided into 5-minute parts, shorter ones into
        // single minutes.
        return count == 30 ? 5 : count == 15 ? 2 : count == 10 ? 1 : count - 1;
    case TimeTickStep::Hour:
        return count == 1 ? 3 : count == 12 ? 3 : count - 1;
    case TimeTickStep::Day:
        return count == 1 ? 3 : count == 14 ? 1 : count - 1;
    case TimeTickStep::Month:
        // Months differ in length, so even divisions would not fall on day boundaries.
        return 0;
    case TimeTickStep::Year:
        // From 5 years up, four sub-ticks split the step into fifths: single years for 5, two
        // years for 10.
        return count <= 2 ? count - 1 : 4;
    }
    return 0;
}

QString CalendarTicker::getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision)
{
    Q_UNUSED(formatChar)
    Q_UNUSED(precision)
    return localTimeTickLabel(tick, m_step, m_zone, locale);
}

// The margin is one and a half steps because tickStep is an average: a 31-day month is longer than
// the 30.4 days assumed, and a margin of exactly one step could miss the neighbouring tick.
QVector<double> CalendarTicker::createTickVector(double tickStep, const QCPRange &range)
{
    // One tick beyond each end, so that the sub-ticks reach the edges.
    return localTimeTicks(range.lower - 1.5 * tickStep, range.upper + 1.5 * tickStep, m_step, m_zone);
}
