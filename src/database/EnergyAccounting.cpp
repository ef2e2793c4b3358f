#include "database/EnergyAccounting.h"

#include <QDateTime>

#include <algorithm>

namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

QString CounterRejection::describe(const QString &ain) const
{
    switch (kind) {
    case Kind::DropSkipped:
        return QStringLiteral("Energy counter of %1 fell from %2 Wh to %3 Wh and the next reading did not "
                              "confirm it: skipped as a glitch")
            .arg(ain)
            .arg(before)
            .arg(after);
    case Kind::Reset:
        return QStringLiteral("Energy counter of %1 fell from %2 Wh to %3 Wh and the next reading confirmed "
                              "it: counted as a reset, from 0 Wh")
            .arg(ain)
            .arg(before)
            .arg(after);
    case Kind::RiseSkipped:
        return QStringLiteral("Energy counter of %1 jumped from %2 Wh to %3 Wh, more than the plug can "
                              "deliver, and the next reading fell back: skipped as a glitch")
            .arg(ain)
            .arg(before)
            .arg(after);
    case Kind::RiseBaseline:
        return QStringLiteral("Energy counter of %1 jumped from %2 Wh to %3 Wh, more than the plug can "
                              "deliver: the jump is not counted, counting goes on from %3 Wh")
            .arg(ain)
            .arg(before)
            .arg(after);
    }
    return QString();
}

bool CounterAccounting::plausibleRise(const CounterPoint &from, const CounterPoint &to) const
{
    // The counter shows whole Wh: one more than the power allows is only the last digit turning.
    const __int128 rise = __int128(to.wh) - from.wh;
    const __int128 seconds =
        to.time > from.time ? __int128(to.time) - from.time : __int128(ReadingBounds::UnknownElapsedSeconds);
    return (rise - 1) * 3600 <= __int128(m_maxPowerW) * seconds;
}

void CounterAccounting::take(const CounterPoint &point, QList<CountedInterval> *counted)
{
    const CounterPoint base = *m_state.base;
    const bool newer = point.time > base.time;
    // A reading from before the baseline whose counter it has passed already tells nothing new; only
    // a newer reading can announce a drop.
    if (!newer && point.wh <= base.wh)
        return;
    if (point.wh < base.wh) {
        m_state.pending = CounterState::Pending::Drop;
        m_state.pendingPoint = point;
    } else if (!plausibleRise(base, point)) {
        m_state.pending = CounterState::Pending::Rise;
        m_state.pendingPoint = point;
    } else {
        counted->append({base.time, point.time, (point.wh - base.wh) * 1000});
        m_state.base = point;
    }
}

void CounterAccounting::feed(qint64 time, std::optional<qint64> wh, QList<CountedInterval> *counted,
                             QList<CounterRejection> *rejected)
{
    // A plug that is present but sends 0 or nothing has not lost its counter.
    if (!wh || *wh <= 0 || *wh > ReadingBounds::MaxCounterWh)
        return;
    const CounterPoint point{time, *wh};
    if (!m_state.base) {
        m_state.base = point;
        return;
    }
    const CounterPoint base = *m_state.base;
    const CounterPoint waiting = m_state.pendingPoint;
    // The same reading again confirms nothing.
    if (m_state.pending != CounterState::Pending::None && point.time == waiting.time &&
        point.wh == waiting.wh)
        return;

    switch (m_state.pending) {
    case CounterState::Pending::None:
        break;
    case CounterState::Pending::Drop:
        m_state.pending = CounterState::Pending::None;
        if (point.wh >= waiting.wh && point.wh < base.wh) {
            rejected->append({CounterRejection::Kind::Reset, waiting.time, base.wh, waiting.wh});
            // After the reset the counter started at 0; a level the plug could not have reached is not
            // counted, but the level still is the new baseline.
            const qint64 sinceReset =
                plausibleRise(CounterPoint{base.time, 0}, waiting) ? waiting.wh * 1000 : 0;
            counted->append({base.time, waiting.time, sinceReset});
            m_state.base = waiting;
        } else {
            rejected->append({CounterRejection::Kind::DropSkipped, waiting.time, base.wh, waiting.wh});
        }
        break;
    case CounterState::Pending::Rise:
        m_state.pending = CounterState::Pending::None;
        if (point.wh >= waiting.wh) {
            rejected->append({CounterRejection::Kind::RiseBaseline, waiting.time, base.wh, waiting.wh});
            m_state.base = waiting;
        } else {
            rejected->append({CounterRejection::Kind::RiseSkipped, waiting.time, base.wh, waiting.wh});
        }
        break;
    }
    take(point, counted);
}

int dayNumber(const QDate &date)
{
    return date.year() * 10000 + date.month() * 100 + date.day();
}

QDate dateOfDayNumber(int day)
{
    return QDate(day / 10000, day / 100 % 100, day % 100);
}

int LocalCalendar::dayOf(qint64 time, qint64 *dayEnd)
{
    if (time < m_start || time >= m_end) {
        const QDate date = QDateTime::fromSecsSinceEpoch(time, m_zone).date();
        m_start = date.startOfDay(m_zone).toSecsSinceEpoch();
        m_end = date.addDays(1).startOfDay(m_zone).toSecsSinceEpoch();
        m_day = dayNumber(date);
    }
    if (dayEnd)
        *dayEnd = m_end;
    return m_day;
}

qint64 LocalCalendar::dayStart(int day) const
{
    return dateOfDayNumber(day).startOfDay(m_zone).toSecsSinceEpoch();
}

qint64 LocalCalendar::dayLength(int day) const
{
    const QDate date = dateOfDayNumber(day);
    return date.addDays(1).startOfDay(m_zone).toSecsSinceEpoch() - date.startOfDay(m_zone).toSecsSinceEpoch();
}

QList<EnergyPiece> spreadEnergy(const CountedInterval &interval, LocalCalendar &calendar)
{
    QList<EnergyPiece> pieces;
    if (interval.to <= interval.from) {
        // The clock stood or went back: the energy belongs to the moment it was seen.
        if (interval.milliWh != 0)
            pieces.append({floorDiv(interval.to, 3600), calendar.dayOf(interval.to), 0, interval.milliWh});
        return pieces;
    }
    const qint64 from = interval.to - interval.from > ReadingBounds::MaxGapSeconds
                            ? interval.to - ReadingBounds::MaxGapSeconds
                            : interval.from;
    const qint64 total = interval.to - from;
    for (qint64 t = from; t < interval.to;) {
        qint64 dayEnd = 0;
        const int day = calendar.dayOf(t, &dayEnd);
        const qint64 hour = floorDiv(t, 3600);
        const qint64 end = std::min({interval.to, (hour + 1) * 3600, dayEnd});
        pieces.append({hour, day, end - t, 0});
        t = end;
    }
    // Each piece ends where the interval's energy stands at its end, rounded down: the pieces add up
    // exactly, and any run of pieces (a day) holds its even share to within a milliwatt-hour.
    qint64 elapsed = 0;
    qint64 given = 0;
    for (EnergyPiece &piece : pieces) {
        elapsed += piece.seconds;
        const qint64 upTo = qint64(__int128(interval.milliWh) * elapsed / total);
        piece.milliWh = upTo - given;
        given = upTo;
    }
    return pieces;
}

QList<EnergyPiece> spreadGapEnergy(const CountedInterval &interval, const std::map<int, qint64> &routerWh,
                                   LocalCalendar &calendar, std::set<int> *routerDays)
{
    QList<EnergyPiece> pieces = spreadEnergy(interval, calendar);
    if (routerWh.empty() || pieces.isEmpty() || interval.to - interval.from < MinDaySpanSeconds)
        return pieces;
    std::map<int, qint64> secondsOfDay;
    for (const EnergyPiece &piece : pieces)
        secondsOfDay[piece.day] += piece.seconds;
    std::set<int> taken;
    qint64 takenMilliWh = 0;
    for (const auto &[day, seconds] : secondsOfDay) {
        const auto figure = routerWh.find(day);
        if (figure == routerWh.end() || seconds < calendar.dayLength(day))
            continue;
        taken.insert(day);
        takenMilliWh += figure->second * 1000;
    }
    if (taken.empty())
        return pieces;
    if (routerDays)
        routerDays->insert(taken.begin(), taken.end());

    // Each share is laid over its pieces as spreadEnergy does: cut at the running total, rounded
    // down, so that it sums exactly.
    struct Share
    {
        qint64 milliWh = 0;
        qint64 seconds = 0;
        qint64 elapsed = 0;
        qint64 given = 0;
    };
    std::map<int, Share> shares; // by day; the rest of the interval under day 0
    for (const EnergyPiece &piece : pieces)
        shares[taken.count(piece.day) ? piece.day : 0].seconds += piece.seconds;
    for (const int day : taken)
        shares[day].milliWh = routerWh.at(day) * 1000;
    if (shares.count(0))
        shares[0].milliWh = std::max<qint64>(0, interval.milliWh - takenMilliWh);
    for (EnergyPiece &piece : pieces) {
        Share &share = shares[taken.count(piece.day) ? piece.day : 0];
        share.elapsed += piece.seconds;
        const qint64 upTo = share.seconds > 0
                                ? qint64(__int128(share.milliWh) * share.elapsed / share.seconds)
                                : share.milliWh;
        piece.milliWh = upTo - share.given;
        share.given = upTo;
    }
    return pieces;
}
