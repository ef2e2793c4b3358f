#pragma once

#include "core/PlugLimits.h"

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QtGlobal>

#include <optional>

// The energy a device's counter (Wh) shows between its readings, with the glitches that real plugs
// produce kept out: a counter of 0 or none counts as missing; a drop counts as a reset only when the
// next reading confirms the lower level, else it is skipped; a rise beyond what the plug can deliver
// is never counted, and becomes the new baseline only when the next reading goes on from it.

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
    explicit CounterAccounting(qint64 maxPowerW = DefaultMaxPlugPowerW) : m_maxPowerW(maxPowerW) {}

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
// pieces' milliwatt-hours sum exactly to the interval's.
QList<EnergyPiece> spreadEnergy(const CountedInterval &interval, LocalCalendar &calendar);

int dayNumber(const QDate &date); // yyyymmdd
QDate dateOfDayNumber(int day);
