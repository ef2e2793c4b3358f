#pragma once

#include "core/DeviceRecords.h"
#include "core/Errors.h"
#include "core/Money.h"
#include "database/EnergyLedger.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// Appliance runs (a wash, a kettle boiling) told apart in a device's power readings: a run starts
// when the power rises to a start power and holds there for a while (dips shorter than the stop time
// belong to it), and it ends when the power has stayed below a stop power for the stop time. A
// program waiting for its delayed start draws too little to start one, and an anti-crease tail's
// short turns of the drum never hold long enough, so neither becomes a run of its own.

enum class ApplianceKind
{
    Other,
    WashingMachine,
    Dishwasher,
    Dryer,
    Kettle
};

struct RunRules
{
    qint64 startMw = 20000;   // a run starts at this power...
    qint64 startSeconds = 60; // ...held at least this long
    qint64 stopMw = 5000;     // and ends when the power stays below this...
    qint64 stopSeconds = 300; // ...for this long

    bool operator==(const RunRules &o) const
    {
        return startMw == o.startMw && startSeconds == o.startSeconds && stopMw == o.stopMw &&
               stopSeconds == o.stopSeconds;
    }
};

RunRules defaultRunRules(ApplianceKind kind);
// The key of FritzDevices.ini's RunKind: "washer", "dishwasher", "dryer", "kettle", "other".
QString applianceKindKey(ApplianceKind kind);
std::optional<ApplianceKind> applianceKindFromKey(const QString &key);
// From words in the device's name, English or German ("Washer", "Waschmaschine", "Wasserkocher");
// Other when none fits.
ApplianceKind guessApplianceKind(const QString &deviceName);
// The device's kind as set, else as its name suggests.
ApplianceKind applianceKindOf(const FritzDevice &device);
// The kind's defaults with the device's own thresholds where set; a stop power above the start
// power is taken as the start power.
RunRules runRulesFor(const FritzDevice &device);

// The cost of the watt-hours used between two moments (Unix seconds).
using RunCost = std::function<Money(qint64 fromTime, qint64 toTime, qint64 wattHours)>;
// Every watt-hour at one price.
RunCost fixedPriceCost(Money pricePerKWh);
// The fixed price of a "PricePerKWh" setting as a run's cost; none (an empty function) without a price.
RunCost priceSettingCost(const QString &pricePerKWh);

struct ApplianceRun
{
    QString ain;
    QString name;
    qint64 start = 0; // Unix seconds of the first reading at the start power
    qint64 end = 0;   // Unix seconds of the first reading below the stop power after it
    // The energy counter's rise from the last counter reading before the start to the first one at
    // or after the end: exactly what the device counted, idle moments in between included. Empty
    // when no counter reading lies on either side.
    std::optional<qint64> energyWh;
    qint64 peakMw = 0;
    std::optional<Money> cost; // empty without energy or without a price
    bool fromHistory = false;  // some of its readings came from the router's 10-second history

    qint64 durationSeconds() const { return end - start; }
};

// Finds runs in one device's readings, given in time order, one reading at a time; memory stays
// bounded by the readings of one run.
class RunDetector
{
public:
    explicit RunDetector(const RunRules &rules);

    // The readings of one device in time order; an earlier one than the last is ignored.
    void add(qint64 time, std::optional<qint64> powerMw, std::optional<qint64> energyWh, bool imported);
    void add(const LedgerReading &reading)
    {
        add(reading.time, reading.powerMw, reading.energyWh, reading.imported);
    }
    // The end of the readings: a run whose end is known but that waits for a counter reading after
    // it is given without energy; one that is still going is not given.
    void finish();
    // The runs finished since the last call, oldest first (ain, name and cost left empty).
    QList<ApplianceRun> takeRuns();
    // Whether a run is going on now (started, not yet ended).
    bool running() const { return m_inGroup && m_groupStart.has_value(); }

private:
    void endGroup(qint64 end, std::optional<qint64> endCounter);
    void emitRun(ApplianceRun run);

    RunRules m_rules;
    bool m_any = false;
    qint64 m_lastTime = 0;
    // The last counter reading seen, and the one the current group counts from.
    std::optional<qint64> m_lastCounter;
    bool m_inGroup = false;
    std::optional<qint64> m_groupStart;
    std::optional<qint64> m_startCounter;
    std::optional<qint64> m_offStart;   // the first reading below the stop power in a row of them
    std::optional<qint64> m_offCounter; // the first counter reading since m_offStart
    qint64 m_peak = 0;
    bool m_imported = false;
    // A run whose end is known, waiting for a counter reading at or after it.
    std::optional<ApplianceRun> m_waiting;
    std::optional<qint64> m_waitingStartCounter;
    QList<ApplianceRun> m_done;
};

// Runs in readings of one device (in time order), with the device's AIN, name and the cost.
QList<ApplianceRun> detectRuns(const QList<LedgerReading> &readings, const RunRules &rules,
                               const RunCost &cost = RunCost());

struct RunDevice
{
    QString ain;
    QString name;
    RunRules rules;
};

// The runs of these devices that start in [fromTime, toTime), from the ledger's readings (polled and
// imported) with a margin on both sides, so that a run across either end is seen whole; sorted by
// start, then AIN.
Result<QList<ApplianceRun>> ledgerRuns(EnergyLedger &ledger, const QList<RunDevice> &devices, qint64 fromTime,
                                       qint64 toTime, const RunCost &cost = RunCost());

// The CSV of runs: "start,end,ain,name,energy_wh,peak_w,cost", times as local "yyyy-MM-dd HH:mm:ss"
// in the zone, power in W with two decimals, cost as a decimal of the currency; an unknown energy or
// cost is an empty cell.
QString runsCsv(const QList<ApplianceRun> &runs, const QTimeZone &zone);

// Tells when a run finishes while readings arrive, for alerts ("the washing machine's run finished").
// The devices ticked for recording, each with its run rules: what a recording watches for runs.
QList<RunDevice> recordedRunDevices(const FritzDeviceList &devices);

// Keeps one detector per device; its memory stays bounded by one run per device.
class RunWatcher
{
public:
    using Finished = std::function<void(const ApplianceRun &run)>;

    RunWatcher(QList<RunDevice> devices, RunCost cost, Finished finished);

    // Readings of one cycle (any devices, each device's in time order); devices not watched are
    // skipped. Calls the hook once for every run that finished with these readings.
    void addReadings(const QList<LedgerReading> &readings);

private:
    struct Watched
    {
        RunDevice device;
        RunDetector detector;
    };
    QList<Watched> m_watched;
    RunCost m_cost;
    Finished m_finished;
};
