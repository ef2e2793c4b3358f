#pragma once

#include "core/PlugLimits.h"

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QtGlobal>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

// What a device or the router can report at most. A value beyond is a damaged answer or file: it is
// refused before it is scaled, summed or stored, so that no figure wraps.
namespace ReadingBounds {
constexpr qint64 MaxPowerMw = 1'000'000'000;     // 1 MW: far above any outlet or meter at home
constexpr qint64 MaxVoltageMv = 10'000'000;      // 10 kV
constexpr qint64 MaxCelsiusTenths = 10'000;      // 1000 °C
constexpr qint64 MaxCounterWh = 999'999'999'999; // an energy counter below 10^12 Wh
constexpr qint64 MaxPlugPowerW = 1'000'000;      // the highest plug limit that is taken as set
// Unix seconds: a clock reset to 1970 still reads, a year beyond 9999 is no clock.
constexpr qint64 MinTime = 0;
constexpr qint64 MaxTime = 253'402'300'799;
// A router's total of one day or month may exceed the plug limit over that time by this factor
// (the limit is the user's guess) before it is taken as damaged.
constexpr qint64 TotalMargin = 2;
// The longest time between two readings that energy is spread over: a longer gap is a clock that
// jumped, and the energy goes into the last part of it rather than into years of hourly rows.
constexpr qint64 MaxGapSeconds = 62 * 86400;
// When the clock stood or went back, the time that really passed is unknown; a rise the plug can
// deliver within this time is taken as real.
constexpr qint64 UnknownElapsedSeconds = 3600;

inline bool within(qint64 value, qint64 low, qint64 high)
{
    return value >= low && value <= high;
}
} // namespace ReadingBounds

// The energy a device's counter (Wh) shows between its readings, with the glitches that real plugs
// produce kept out: a counter of 0 or none counts as missing; a drop counts as a reset only when the
// next reading confirms the lower level, else it is skipped; a rise beyond what the plug can deliver
// is never counted, and becomes the new baseline only when the next reading goes on from it.
// Readings are taken in the order they come: one no newer than the baseline (two in one second, a
// clock set back, a row stored late) counts the rise of its counter at its own time, and one whose
// counter the baseline has passed already adds nothing.

struct CounterPoint
{
    qint64 time = 0; // Unix seconds, UTC
    qint64 wh = 0;
};

// Where a device's counting stands; kept in the file so that counting goes on after a restart.
struct CounterState
{
    enum class Pending
    {
        None,
        Drop, // a lower value waits for its confirmation
        Rise  // a jump beyond the plug's power waits for its confirmation
    };
    std::optional<CounterPoint> base; // the last value counted from
    Pending pending = Pending::None;
    CounterPoint pendingPoint;
};

// Energy counted over (from, to], in milliwatt-hours so that spreading it keeps exact sums.
struct CountedInterval
{
    qint64 from = 0;
    qint64 to = 0;
    qint64 milliWh = 0;
};

struct CounterRejection
{
    enum class Kind
    {
        DropSkipped, // a drop the next reading did not confirm
        Reset,       // a drop confirmed: counted from 0
        RiseSkipped, // a jump the next reading did not go on from
        RiseBaseline // a jump confirmed: not counted, the new level is the baseline
    };
    Kind kind = Kind::DropSkipped;
    qint64 time = 0; // of the rejected reading
    qint64 before = 0;
    qint64 after = 0;

    QString describe(const QString &ain) const;
};

class CounterAccounting
{
public:
    explicit CounterAccounting(qint64 maxPowerW = DefaultMaxPlugPowerW)
        : m_maxPowerW(std::clamp<qint64>(maxPowerW, 1, ReadingBounds::MaxPlugPowerW))
    {
    }

    void setState(const CounterState &state) { m_state = state; }
    const CounterState &state() const { return m_state; }

    // Takes the next reading of the device (in time order); appends what became certain.
    void feed(qint64 time, std::optional<qint64> wh, QList<CountedInterval> *counted,
              QList<CounterRejection> *rejected);

private:
    bool plausibleRise(const CounterPoint &from, const CounterPoint &to) const;
    void take(const CounterPoint &point, QList<CountedInterval> *counted);

    qint64 m_maxPowerW;
    CounterState m_state;
};

// One part of a counted interval inside one UTC hour and one local day.
struct EnergyPiece
{
    qint64 hour = 0; // Unix seconds / 3600
    int day = 0;     // yyyymmdd of the local calendar
    qint64 seconds = 0;
    qint64 milliWh = 0;
};

// Local days of a zone, with the last one remembered: readings come in order, so most look-ups hit.
class LocalCalendar
{
public:
    explicit LocalCalendar(const QTimeZone &zone) : m_zone(zone) {}
    const QTimeZone &zone() const { return m_zone; }
    // yyyymmdd of the local day holding `time`; *dayEnd (optional) is the Unix time the day ends.
    int dayOf(qint64 time, qint64 *dayEnd = nullptr);
    // The Unix time a local day (yyyymmdd) starts, and its length in seconds.
    qint64 dayStart(int day) const;
    qint64 dayLength(int day) const;

private:
    QTimeZone m_zone;
    qint64 m_start = 1;
    qint64 m_end = 0;
    int m_day = 0;
};

// Spreads the interval's energy evenly over its seconds, cut at UTC hours and local midnights; the
// pieces' milliwatt-hours sum exactly to the interval's. An interval that does not go forward in time
// is one piece at its end; one longer than MaxGapSeconds is spread over its last MaxGapSeconds.
QList<EnergyPiece> spreadEnergy(const CountedInterval &interval, LocalCalendar &calendar);

// A counted interval at least this long may span a whole local day (one of 23 hours at the change to
// daylight-saving time): a gap between readings whose days the router may know better.
constexpr qint64 MinDaySpanSeconds = 23 * 3600;

// The pieces of spreadEnergy, with the router's figures (Wh by yyyymmdd, figures of whole days only)
// for the days the interval spans wholly: such a day holds the router's figure, and what the counter
// rose beyond them (never below 0) is spread evenly over the rest of the interval. The router knows
// each day exactly, the counter only the gap's sum. An interval that is all such days holds just
// their figures. *routerDays (optional) receives the days that took the router's figure.
QList<EnergyPiece> spreadGapEnergy(const CountedInterval &interval, const std::map<int, qint64> &routerWh,
                                   LocalCalendar &calendar, std::set<int> *routerDays = nullptr);

int dayNumber(const QDate &date); // yyyymmdd
QDate dateOfDayNumber(int day);
