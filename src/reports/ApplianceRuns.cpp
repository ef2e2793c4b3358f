/*
 * Turns a device's power and energy counter readings into appliance runs with their energy, peak
 * and cost. The run rules come from the device's kind, set or guessed from its name, and from its
 * own thresholds. RunDetector is a state machine fed in time order: add() opens a group at the
 * start power, endGroup() closes it and finishes the run or leaves it waiting for a counter
 * reading, and takeRuns() hands finished runs out. detectRuns() and ledgerRuns() go over stored
 * readings and call finish() at their end, while RunWatcher keeps its detectors between batches.
 */
#include "reports/ApplianceRuns.h"

#include "reports/CsvWriter.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <utility>

namespace {

// Readings further apart than this say nothing of what the device did between them: a run going on
// ends at the last reading before such a gap, and no counter reading before it starts a run's count.
constexpr qint64 kMaxGapSeconds = 3 * 3600;
// Readings loaded before and after a range, so that a run across its ends is seen whole.
constexpr qint64 kMarginSeconds = 12 * 3600;
// Readings loaded at a time: a year of one device at 10 s would not fit in memory twice.
constexpr qint64 kChunkSeconds = 7 * 86400;

// One row ties a kind to its settings key and its rules, given as start mW, start seconds, stop mW
// and stop seconds: a washer starts at 15 W held for 120 s and ends below 5 W for 180 s. The first
// row must stay Other, since the lookups by kind fall back to it.
struct KindEntry
{
    ApplianceKind kind;
    const char *key;
    RunRules rules;
};

// Thresholds as a washing machine, a dishwasher ... draw them: a washer pauses between turns of its
// drum for seconds and between its anti-crease turns for minutes; a dishwasher dries for many
// minutes on next to nothing; a kettle boils for a few minutes at full power.
const KindEntry kKinds[] = {
    {ApplianceKind::Other, "other", {20000, 60, 5000, 300}},
    {ApplianceKind::WashingMachine, "washer", {15000, 120, 5000, 180}},
    {ApplianceKind::Dishwasher, "dishwasher", {15000, 120, 5000, 1200}},
    {ApplianceKind::Dryer, "dryer", {50000, 120, 10000, 180}},
    {ApplianceKind::Kettle, "kettle", {500000, 15, 50000, 30}},
};

} // namespace

RunRules defaultRunRules(ApplianceKind kind)
{
    for (const KindEntry &entry : kKinds) {
        if (entry.kind == kind)
            return entry.rules;
    }
    return kKinds[0].rules;
}

QString applianceKindKey(ApplianceKind kind)
{
    for (const KindEntry &entry : kKinds) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.key);
    }
    return QString::fromLatin1(kKinds[0].key);
}

std::optional<ApplianceKind> applianceKindFromKey(const QString &key)
{
    for (const KindEntry &entry : kKinds) {
        if (key.trimmed().compare(QLatin1String(entry.key), Qt::CaseInsensitive) == 0)
            return entry.kind;
    }
    return std::nullopt;
}

ApplianceKind guessApplianceKind(const QString &deviceName)
{
    const QString name = deviceName.toLower();
    const auto has = [&name](std::initializer_list<const char *> words) {
        return std::any_of(words.begin(), words.end(),
                           [&name](const char *word) { return name.contains(QString::fromUtf8(word)); });
    };
    // Dishwashers before washers: "dishwasher" holds "washer", "Spülmaschine" no washing word.
    if (has({"dishwasher", "dish washer", "spülmaschine", "spuelmaschine", "geschirrspüler",
             "geschirrspueler", "spüler"}))
        return ApplianceKind::Dishwasher;
    // Dryers come before washers, so a name with both words, such as "Washer-Dryer", is taken as a
    // dryer.
    if (has({"dryer", "drier", "trockner"}))
        return ApplianceKind::Dryer;
    if (has({"washer", "washing", "waschmaschine", "waschautomat"}))
        return ApplianceKind::WashingMachine;
    if (has({"kettle", "wasserkocher"}))
        return ApplianceKind::Kettle;
    return ApplianceKind::Other;
}

ApplianceKind applianceKindOf(const FritzDevice &device)
{
    if (const std::optional<ApplianceKind> kind = applianceKindFromKey(device.RunKind))
        return *kind;
    return guessApplianceKind(device.Name);
}

RunRules runRulesFor(const FritzDevice &device)
{
    RunRules rules = defaultRunRules(applianceKindOf(device));
    if (device.RunStartWatts > 0)
        rules.startMw = qint64(device.RunStartWatts) * 1000;
    if (device.RunStopWatts > 0)
        rules.stopMw = qint64(device.RunStopWatts) * 1000;
    if (device.RunStartSeconds > 0)
        rules.startSeconds = device.RunStartSeconds;
    if (device.RunStopSeconds > 0)
        rules.stopSeconds = device.RunStopSeconds;
    // With a start power of 3 W set on the kind Other, the default stop power of 5 W drops to 3 W.
    // Otherwise a steady 4 W would open a group and count as below the stop power at the next
    // reading.
    rules.stopMw = std::min(rules.stopMw, rules.startMw);
    return rules;
}

RunCost fixedPriceCost(Money pricePerKWh)
{
    return [pricePerKWh](qint64, qint64, qint64 wattHours) { return costOfEnergy(wattHours, pricePerKWh); };
}

RunCost priceSettingCost(const QString &pricePerKWh)
{
    // A price that cannot be read gives an empty function, which completeRun() takes as an unknown
    // cost instead of zero.
    const std::optional<Money> price = Money::fromDecimal(pricePerKWh.trimmed());
    return price ? fixedPriceCost(*price) : RunCost();
}

QList<RunDevice> recordedRunDevices(const FritzDeviceList &devices)
{
    QList<RunDevice> watched;
    for (const FritzDevice &device : devices) {
        if (device.PollActive)
            watched.append({device.ain, device.Name, runRulesFor(device)});
    }
    return watched;
}

RunDetector::RunDetector(const RunRules &rules) : m_rules(rules)
{
}

void RunDetector::add(qint64 time, std::optional<qint64> powerMw, std::optional<qint64> energyWh,
                      bool imported)
{
    if (m_any && time < m_lastTime)
        return;
    // After a gap the group ends where the power was last known: at the start of a dip already
    // under way, else at the last reading before the gap. The counter is forgotten only after
    // endGroup() has used it, so that the next run does not count from before the gap.
    if (m_any && time - m_lastTime > kMaxGapSeconds) {
        if (m_inGroup)
            endGroup(m_offStart.value_or(m_lastTime), m_offStart ? m_offCounter : m_lastCounter);
        m_lastCounter.reset();
    }
    m_any = true;
    m_lastTime = time;

    // This comes before the power is looked at, so that a waiting run joins m_done ahead of one
    // that ends with this reading. A counter lower than at the start leaves the energy empty.
    if (energyWh && m_waiting && time >= m_waiting->end) {
        ApplianceRun run = *std::exchange(m_waiting, std::nullopt);
        if (m_waitingStartCounter && *energyWh >= *m_waitingStartCounter)
            run.energyWh = *energyWh - *m_waitingStartCounter;
        m_done.append(run);
    }

    // A reading with a counter alone cannot open or close a group by power; it serves as the first
    // counter of a dip that has none yet, and as the latest one.
    if (!powerMw) {
        if (energyWh) {
            if (m_inGroup && m_offStart && !m_offCounter)
                m_offCounter = energyWh;
            m_lastCounter = energyWh;
        }
        return;
    }

    if (!m_inGroup) {
        if (*powerMw >= m_rules.startMw) {
            m_inGroup = true;
            m_groupStart = time;
            // The counter before the first reading at power: what it counts next is the run's.
            m_startCounter = m_lastCounter ? m_lastCounter : energyWh;
            m_peak = *powerMw;
            m_imported = imported;
            m_offStart.reset();
            m_offCounter.reset();
        }
    } else if (*powerMw < m_rules.stopMw) {
        // m_offStart keeps the first reading of the dip, and later ones leave it alone. With a
        // stop time of 300 s, a dip from second 1000 is still open at 1290 and ends the group at
        // 1300, with 1000 as the run's end.
        if (!m_offStart) {
            m_offStart = time;
            m_offCounter = energyWh;
        } else if (!m_offCounter) {
            m_offCounter = energyWh;
        }
        if (time - *m_offStart >= m_rules.stopSeconds)
            endGroup(*m_offStart, m_offCounter);
    } else {
        // A reading at or above the stop power cancels the dip, even when it is below the start
        // power: a washer at 8 W goes on with its run.
        m_offStart.reset();
        m_offCounter.reset();
        m_peak = std::max(m_peak, *powerMw);
        m_imported = m_imported || imported;
    }
    // Stored last, because the start of a group above needs the counter from before this reading.
    if (energyWh)
        m_lastCounter = energyWh;
}

void RunDetector::endGroup(qint64 end, std::optional<qint64> endCounter)
{
    const qint64 start = m_groupStart.value_or(end);
    const std::optional<qint64> startCounter = m_startCounter;
    m_inGroup = false;
    m_groupStart.reset();
    m_startCounter.reset();
    m_offStart.reset();
    m_offCounter.reset();
    if (end - start < m_rules.startSeconds)
        return; // too short to be a run: a turn of an anti-crease tail, a button pressed
    // A run still waiting for its counter is given as it is: the next run's count would be in it.
    if (m_waiting)
        m_done.append(*std::exchange(m_waiting, std::nullopt));

    ApplianceRun run;
    run.start = start;
    run.end = end;
    run.peakMw = m_peak;
    run.fromHistory = m_imported;
    // A counter going from 1200 to 1950 Wh gives 750 Wh. Without a counter at the end, the run
    // waits with its start counter until add() meets one, the next run pushes it out, or finish()
    // gives it up.
    if (endCounter) {
        if (startCounter && *endCounter >= *startCounter)
            run.energyWh = *endCounter - *startCounter;
        m_done.append(run);
    } else {
        m_waiting = run;
        m_waitingStartCounter = startCounter;
    }
}

void RunDetector::finish()
{
    if (m_waiting)
        m_done.append(*std::exchange(m_waiting, std::nullopt));
}

QList<ApplianceRun> RunDetector::takeRuns()
{
    return std::exchange(m_done, {});
}

namespace {

void completeRun(ApplianceRun *run, const QString &ain, const QString &name, const RunCost &cost)
{
    run->ain = ain;
    run->name = name;
    // The cost needs the energy, and an empty cost function must not be called: std::function
    // would throw.
    if (cost && run->energyWh)
        run->cost = cost(run->start, run->end, *run->energyWh);
}

} // namespace

QList<ApplianceRun> detectRuns(const QList<LedgerReading> &readings, const RunRules &rules,
                               const RunCost &cost)
{
    RunDetector detector(rules);
    for (const LedgerReading &reading : readings)
        detector.add(reading);
    detector.finish();
    QList<ApplianceRun> runs = detector.takeRuns();
    const QString ain = readings.isEmpty() ? QString() : readings.first().ain;
    QString name;
    for (const LedgerReading &reading : readings) {
        if (!reading.name.isEmpty())
            name = reading.name;
    }
    for (ApplianceRun &run : runs)
        completeRun(&run, ain, name, cost);
    return runs;
}

Result<QList<ApplianceRun>> ledgerRuns(EnergyLedger &ledger, const QList<RunDevice> &devices, qint64 fromTime,
                                       qint64 toTime, const RunCost &cost)
{
    QList<ApplianceRun> result;
    for (const RunDevice &device : devices) {
        RunDetector detector(device.rules);
        const qint64 loadTo = toTime + kMarginSeconds;
        // One detector goes through all chunks, so a run across a chunk's edge stays whole. A
        // range of 30 days is 31 with its margins and loads in five chunks, the last one of three
        // days.
        for (qint64 chunk = fromTime - kMarginSeconds; chunk < loadTo; chunk += kChunkSeconds) {
            const Result<QList<LedgerReading>> readings =
                ledger.readings(device.ain, chunk, std::min(loadTo, chunk + kChunkSeconds));
            if (!readings)
                return readings.error();
            for (const LedgerReading &reading : readings.value())
                detector.add(reading);
        }
        detector.finish();
        for (ApplianceRun &run : detector.takeRuns()) {
            // The start alone decides, so with adjoining ranges a run past midnight falls in the
            // day it began and is counted once.
            if (run.start < fromTime || run.start >= toTime)
                continue;
            completeRun(&run, device.ain, device.name, cost);
            result.append(run);
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const ApplianceRun &a, const ApplianceRun &b) {
        return a.start != b.start ? a.start < b.start : a.ain < b.ain;
    });
    return result;
}

QString runsCsv(const QList<ApplianceRun> &runs, const QTimeZone &zone)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    CsvWriter csv(CsvFormat{QLatin1Char(','), QLocale::c()});
    for (const char *column : {"start", "end", "ain", "name", "energy_wh", "peak_w", "cost"})
        csv.text(QString::fromLatin1(column));
    csv.endRow();
    for (const ApplianceRun &run : runs) {
        csv.text(QDateTime::fromSecsSinceEpoch(run.start, zone).toString(format))
            .text(QDateTime::fromSecsSinceEpoch(run.end, zone).toString(format))
            .text(run.ain)
            .text(run.name);
        if (run.energyWh)
            csv.number(*run.energyWh);
        else
            csv.empty();
        csv.number(double(run.peakMw) / 1000.0, 2);
        if (run.cost)
            csv.text(run.cost->toDecimal());
        else
            csv.empty();
        csv.endRow();
    }
    return csv.toString();
}

RunWatcher::RunWatcher(QList<RunDevice> devices, RunCost cost, Finished finished)
    : m_cost(std::move(cost)), m_finished(std::move(finished))
{
    for (const RunDevice &device : std::as_const(devices))
        m_watched.append(Watched{device, RunDetector(device.rules)});
}

void RunWatcher::addReadings(const QList<LedgerReading> &readings)
{
    for (Watched &watched : m_watched) {
        for (const LedgerReading &reading : readings) {
            if (reading.ain == watched.device.ain)
                watched.detector.add(reading);
        }
        // The hook is called device by device, not in order of time across devices. finish() is
        // not called here, so a run without a counter at its end is reported only once a later
        // counter reading or the next run completes it.
        for (ApplianceRun &run : watched.detector.takeRuns()) {
            completeRun(&run, watched.device.ain, watched.device.name, m_cost);
            if (m_finished)
                m_finished(run);
        }
    }
}
