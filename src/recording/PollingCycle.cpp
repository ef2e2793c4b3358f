#include "recording/PollingCycle.h"

#include "core/Errors.h"
#include "core/PlugLimits.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "fritz/FritzClient.h"
#include "settings/Settings.h"

#include <cmath>
#include <exception>

namespace {

// The configured function flags may claim a function that the router's record no longer has;
// deviceReading leaves such a value empty.
void fillValues(Measurement &row, const DeviceFunctions &flags, const FritzDevice &found,
                const ValueChoice &choice)
{
    if (flags.Energy) {
        if (choice.Volt)
            row.voltage = deviceReading(found, DeviceReading::Voltage);
        if (choice.Power)
            row.power = deviceReading(found, DeviceReading::Power);
        if (choice.Energy)
            row.energy = deviceReading(found, DeviceReading::Energy);
    }
    // A sensor without a meter (a FRITZ!DECT 440) has its temperature all the same.
    if (flags.Temperature && choice.Temp)
        row.temperature = deviceReading(found, DeviceReading::Celsius);
    if (flags.HKR && choice.Temp)
        row.temperature = deviceReading(found, DeviceReading::ThermostatActual);
}

// Index of the first device with exactly that AIN (case matters); an empty AIN matches nothing.
int indexOfAIN(const QString &AIN, const FritzDeviceList &devices)
{
    if (AIN.isEmpty())
        return -1;
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i).ain == AIN)
            return i;
    }
    return -1;
}

// Ends the cycle's transaction however the storing ends, so rows already written are kept.
class TransactionScope
{
public:
    explicit TransactionScope(EnergyDatabase &db) : m_db(db) { m_db.beginTransaction(); }
    ~TransactionScope()
    {
        if (m_open)
            m_db.commitTransaction();
    }
    TransactionScope(const TransactionScope &) = delete;
    TransactionScope &operator=(const TransactionScope &) = delete;

    // False when the rows written since the start did not reach the file.
    bool commit()
    {
        m_open = false;
        return m_db.commitTransaction().ok();
    }

    void rollback()
    {
        m_open = false;
        m_db.rollbackTransaction();
    }

private:
    EnergyDatabase &m_db;
    bool m_open = true;
};

} // namespace

LedgerReading ledgerReading(const Measurement &row)
{
    LedgerReading reading;
    reading.ain = row.AIN;
    reading.name = row.Name;
    reading.time = row.utcTime;
    reading.powerMw = row.powerMw;
    reading.voltageMv = row.voltageMv;
    reading.energyWh = row.energyWh;
    reading.celsiusTenths = row.celsiusTenths;
    return reading;
}

QList<LedgerReading> ledgerReadings(const Measurement &row)
{
    QList<LedgerReading> readings{ledgerReading(row)};
    if (!row.meterReader)
        return readings;
    readings.first().maxPowerW = MaxMeterPowerW;
    if (!row.exportAin.isEmpty()) {
        LedgerReading exported;
        exported.ain = row.exportAin;
        exported.name = row.Name.isEmpty() ? QString() : row.Name + QStringLiteral(" (export)");
        exported.time = row.utcTime;
        exported.powerMw = row.exportPowerMw;
        exported.energyWh = row.exportWh;
        exported.maxPowerW = MaxMeterPowerW;
        readings.append(exported);
    }
    return readings;
}

double temperatureTableValue(const std::optional<RouterReading> &reading)
{
    const double value = tableValue(reading);
    // -1 °C is common in winter, and -1 marks a row without temperature for every program that reads
    // the table: the real one is the next single-precision number below, which reads as -1.0.
    if (reading && value == NoReading)
        return double(std::nextafter(float(NoReading), -2.0f));
    return value;
}

RowValues tableValues(const Measurement &row)
{
    return RowValues{tableValue(row.voltage), tableValue(row.power), tableValue(row.energy),
                     temperatureTableValue(row.temperature)};
}

QString measurementDate(const QDateTime &when)
{
    return when.date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString measurementTime(const QDateTime &when)
{
    return when.time().toString(QStringLiteral("HH:mm:ss"));
}

MeasurementList buildMeasurements(const FritzDeviceList &configured, const FritzDeviceList &answer,
                                  const std::function<ValueChoice()> &choice, const Clock &clock,
                                  const std::function<void()> &beforeEach)
{
    // Events run between the entries; a copy keeps the walk intact if the list is replaced meanwhile.
    const FritzDeviceList entries = configured;
    const FritzDeviceList devices = answer;
    MeasurementList result(entries.size());

    for (int i = 0; i < entries.size(); ++i) {
        if (beforeEach)
            beforeEach();
        const FritzDevice &entry = entries.at(i);
        if (!entry.PollActive)
            continue;

        Measurement &row = result[i];
        const QDateTime when = clock.now();
        row.Date = measurementDate(when);
        row.Time = measurementTime(when);
        row.utcTime = when.toSecsSinceEpoch();

        // Routers give two devices one 8-bit id (ids run past 255), so only the AIN names a device.
        const int found = indexOfAIN(entry.ain, devices);
        if (found < 0)
            continue;
        const FritzDevice &device = devices.at(found);
        row.active = true;
        row.AIN = device.ain;
        row.ID = device.ID;
        row.Name = device.Name;
        row.present = device.Present;
        row.powerMw = device.powerMw;
        row.voltageMv = device.voltageMv;
        row.energyWh = device.energyWh;
        row.celsiusTenths = device.celsiusTenths;

        const ValueChoice chosen = choice ? choice() : ValueChoice();
        fillValues(row, entry.FunctionBits, device, chosen);
        // REST records carry no number of the classic list: the row keeps the configured one.
        if (row.ID == 0)
            row.ID = entry.ID;
        // The REST interface says when a unit has no reading (notConnected, an error): nothing
        // stands in its place, not even the 0 the classic list's empty elements read as.
        if (!device.restUid.isEmpty() || device.meterReader) {
            if (!device.powerMw)
                row.power.reset();
            if (!device.energyWh)
                row.energy.reset();
            if (!device.voltageMv)
                row.voltage.reset();
            if (!device.celsiusTenths)
                row.temperature.reset();
        }
        if (device.meterReader) {
            // Its voltage is 0, and a current derived from it meaningless: neither is recorded.
            row.meterReader = true;
            row.voltage.reset();
            row.voltageMv.reset();
            row.wholeKwhOnly = device.wholeKwhOnly;
            row.exportAin = device.exportAin;
            row.exportWh = device.exportWh;
        }
    }
    return result;
}

StoreCount storeMeasurements(EnergyDatabase &db, const MeasurementList &measurements,
                             const std::function<void(const Measurement &)> &onRow, StoreCount *progress)
{
    StoreCount local;
    StoreCount &count = progress ? *progress : local;
    count = StoreCount();
    count.storedRows.fill(false, measurements.size());
    TransactionScope transaction(db);
    // A row that raises ends the cycle; the rows before it are stored in both tables all the same.
    std::exception_ptr failure;
    try {
        for (qsizetype i = 0; i < measurements.size(); ++i) {
            const Measurement &row = measurements.at(i);
            if (!row.active)
                continue;
            if (onRow)
                onRow(row);
            const bool inserted =
                db.insert(row.Date, row.Time, tableValues(row), row.AIN, static_cast<quint8>(row.ID)).ok();
            count.storedRows[i] = inserted;
            if (inserted)
                ++count.stored;
            else
                ++count.failed;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    QList<LedgerReading> ledgerRows;
    for (qsizetype i = 0; i < measurements.size(); ++i) {
        if (!count.storedRows.at(i))
            continue;
        ledgerRows.append(ledgerReadings(measurements.at(i)));
    }
    // Both or neither: rows the ledger cannot take are not stored in the table either, and are kept
    // for the next cycle like any others that did not reach the file.
    const bool ledgerTookThem = db.ledger().addReadings(ledgerRows).ok();
    if (!ledgerTookThem)
        transaction.rollback();
    if (!ledgerTookThem || !transaction.commit()) {
        count.failed += count.stored;
        count.stored = 0;
        count.storedRows.fill(false);
    }
    if (count.stored > 0) {
        // After the store, the quiet moment of the cycle: one device's day of past readings is
        // packed, so that a file of any age is packed a little each cycle. A failure leaves the
        // rows as they are and is logged by the ledger.
        qint64 newest = 0;
        for (qsizetype i = 0; i < measurements.size(); ++i) {
            if (count.storedRows.at(i))
                newest = std::max(newest, measurements.at(i).utcTime);
        }
        db.ledger().compact(newest);
    }
    if (failure)
        std::rethrow_exception(failure);
    return count;
}

FritzDeviceList mergeDiscoveredDevices(const FritzDeviceList &answer, const FritzDeviceList &configured)
{
    FritzDeviceList merged = answer;
    for (FritzDevice &device : merged)
        device.PollActive = false;
    for (const FritzDevice &previous : configured) {
        const int index = indexOfAIN(previous.ain, merged);
        if (index >= 0) {
            merged[index].PollActive = previous.PollActive;
            merged[index].role = previous.role;
        }
    }
    return merged;
}


bool applyDiscoveredDevices(const FritzDeviceList &answer, Settings *settings, const SettingsStore &store)
{
    if (answer.isEmpty())
        return false;
    settings->devices = mergeDiscoveredDevices(answer, settings->devices);
    store.saveDevices(*settings);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The cycle object

PollingCycle::PollingCycle(FritzClient *client, EnergyDatabase *database, const Settings *settings,
                           QObject *parent)
    : QObject(parent), m_client(client), m_database(database), m_settings(settings)
{
    // The next device's history is asked for once the client is idle again.
    connect(m_client, &FritzClient::requestFinished, this, &PollingCycle::requestFinished);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &PollingCycle::deadlinePassed);
}

void PollingCycle::setClock(const Clock *clock)
{
    m_clock = clock;
}

qint64 PollingCycle::nowSecs() const
{
    return (m_clock ? *m_clock : Clock::system()).now().toSecsSinceEpoch();
}

void PollingCycle::setDeadlineMs(int ms)
{
    m_deadlineMs = qMax(0, ms);
}

int PollingCycle::deadlineMs() const
{
    if (m_deadlineMs > 0)
        return m_deadlineMs;
    const qint64 byInterval = qint64(DeadlineIntervals) * qMax(1, m_settings->Pollinterval) * 1000;
    return int(qBound(qint64(MinDeadlineMs), byInterval, qint64(MaxDeadlineMs)));
}

void PollingCycle::startDeadline()
{
    m_pastDeadline = false;
    m_deadline.start(deadlineMs());
}

void PollingCycle::deadlinePassed()
{
    if (!m_running || m_cancelled)
        return;
    m_pastDeadline = true;
    m_importQueue.clear();
    const QString what =
        m_importOnly ? QStringLiteral("The import of the router's history") : QStringLiteral("The cycle");
    m_result.error =
        QStringLiteral("%1 did not end within %2 seconds and was ended").arg(what).arg(deadlineMs() / 1000.0);
    m_client->abort();
}

bool PollingCycle::start()
{
    if (m_running || m_client->isBusy())
        return false;
    m_result = CycleResult();
    m_cancelled = false;
    m_running = true;
    m_importOnly = false;
    m_importQueue.clear();
    m_importing.clear();
    FritzReply *reply = m_client->requestDeviceList();
    if (!reply) {
        m_running = false;
        return false;
    }
    connect(reply, &FritzReply::finished, this, [this, reply](const FritzResult &result) {
        if (result)
            deviceListArrived(result.value().devices);
        else
            requestFailed(result.error(), reply->certificateOffer());
    });
    startDeadline();
    return true;
}

bool PollingCycle::startImport()
{
    if (m_running || m_client->isBusy())
        return false;
    m_result = CycleResult();
    m_cancelled = false;
    m_importOnly = true;
    m_importing.clear();
    m_importQueue.clear();
    for (const FritzDevice &device : m_settings->devices) {
        if (device.PollActive && !device.ain.isEmpty() && !m_importQueue.contains(device.ain))
            m_importQueue.append(device.ain);
    }
    if (m_importQueue.isEmpty())
        return false;
    m_running = true;
    if (!startNextImport()) {
        m_running = false;
        return false;
    }
    startDeadline();
    return true;
}

bool PollingCycle::isRunning() const
{
    return m_running;
}

void PollingCycle::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    m_client->abort();
}

void PollingCycle::deviceListArrived(const FritzDeviceList &answer)
{
    if (!m_running || m_cancelled || m_pastDeadline)
        return;
    m_result.answered = int(answer.size());
    try {
        store(answer);
    } catch (const Exception &e) {
        m_result.error = e.message();
    } catch (const std::exception &e) {
        m_result.error = QString::fromLocal8Bit(e.what());
    }
}

void PollingCycle::store(const FritzDeviceList &answer)
{
    const ValueChoice choice{m_settings->LogTemp, m_settings->LogVolt, m_settings->LogPower,
                             m_settings->LogEnergy};
    const Clock &clock = m_clock ? *m_clock : Clock::system();
    m_database->ledger().setMaxPlugPowerW(m_settings->MaxPlugPower);
    m_database->ledger().setKeepReadingsDays(m_settings->KeepReadingsDays);
    const MeasurementList built =
        buildMeasurements(m_settings->devices, answer, [&choice] { return choice; }, clock);
    for (const Measurement &row : built) {
        if (row.active)
            m_result.rows.append(row);
    }
    takeMeterDirections(m_result.rows);
    if (m_result.rows.isEmpty() && m_pending.isEmpty())
        return;

    // While the database builds its index a write would wait for the build: the rows wait here
    // instead, behind those kept before them, and are stored once it has ended.
    if (m_database->isBuildingIndex()) {
        m_importQueue.clear();
        m_pending += m_result.rows;
        m_result.held = int(m_result.rows.size());
        keepPendingBounded();
        m_result.pending = int(m_pending.size());
        return;
    }

    // Rows that earlier cycles could not write go first, so the file keeps their order.
    const qsizetype pendingBefore = m_pending.size();
    MeasurementList rows = m_pending + m_result.rows;
    m_pending.clear();
    m_result.retried = int(pendingBefore);
    StoreCount count;
    // A file that is missing (an unplugged disk) or unreadable takes no row; trying each one
    // would only fill the log.
    if (!m_database->open()) {
        m_importQueue.clear();
        m_pending = rows;
        m_result.failed = int(rows.size());
        keepPendingBounded();
        m_result.pending = int(m_pending.size());
        m_client->writeLog(QStringLiteral("Database \"%1\" not available; %2 rows kept for the next cycle")
                               .arg(m_database->fileName())
                               .arg(m_result.pending),
                           0);
        return;
    }
    m_importQueue = devicesWithGap(m_result.rows);
    try {
        storeMeasurements(*m_database, rows, {}, &count);
    } catch (...) {
        // The row that raised and those after it never reached the file; a row the database
        // refuses to convert would be refused again, so none of them is kept.
        m_result.stored = count.stored;
        m_result.failed = int(rows.size()) - count.stored;
        throw;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i >= pendingBefore)
            m_result.rows[i - pendingBefore].stored = count.storedRows.at(i);
        if (!count.storedRows.at(i))
            m_pending.append(rows.at(i));
    }
    m_result.stored = count.stored;
    m_result.failed = count.failed;
    keepPendingBounded();
    m_result.pending = int(m_pending.size());
    if (count.failed > 0)
        m_client->writeLog(QStringLiteral("%1 rows not stored; %2 rows kept for the next cycle")
                               .arg(count.failed)
                               .arg(m_result.pending),
                           0);
}

void PollingCycle::takeMeterDirections(MeasurementList &rows)
{
    QSet<QString> seen;
    for (Measurement &row : rows) {
        if (!row.meterReader || row.AIN.isEmpty())
            continue;
        seen.insert(row.AIN);
        const auto last = m_meterCounters.value(row.AIN);
        const auto moved = [](const std::optional<qint64> &before, const std::optional<qint64> &now) {
            return before && now && *now > *before;
        };
        const bool imported = moved(last.first, row.energyWh);
        const bool exported = moved(last.second, row.exportWh);
        // The power has no sign: it belongs to the counter that moved, and to neither when both or
        // none did (a turn of direction within the interval, or no reading to compare with).
        const std::optional<qint64> power = row.powerMw;
        row.powerMw = imported && !exported ? power : std::nullopt;
        row.exportPowerMw = exported && !imported ? power : std::nullopt;
        if (row.energyWh || row.exportWh)
            m_meterCounters.insert(row.AIN, {row.energyWh ? row.energyWh : last.first,
                                             row.exportWh ? row.exportWh : last.second});
        if (row.wholeKwhOnly) {
            // A counter that stands still tells the ledger nothing: its next kWh step is spread over
            // the time since the last one, not over the last interval alone.
            if (last.first && row.energyWh && *row.energyWh == *last.first)
                row.energyWh.reset();
            if (last.second && row.exportWh && *row.exportWh == *last.second)
                row.exportWh.reset();
            m_result.wholeKwhMeters.append(row.Name);
            if (!m_wholeKwhLogged.contains(row.AIN)) {
                m_wholeKwhLogged.insert(row.AIN);
                m_client->writeLog(
                    QStringLiteral("%1 (%2): whole kWh only: enter the meter's PIN in the router "
                                   "for watt-hours")
                        .arg(row.Name, row.AIN),
                    0);
            }
        } else {
            m_wholeKwhLogged.remove(row.AIN);
        }
    }
    if (m_meterCounters.size() > seen.size() + 16)
        m_meterCounters.removeIf([&seen](const auto &item) { return !seen.contains(item.key()); });
}

int PollingCycle::maxPendingRows() const
{
    const int interval = qMax(1, m_settings->Pollinterval);
    const qint64 perDay = qint64(qMax(1, 86400 / interval)) * qMax(1, m_settings->activePollCount());
    return int(qMin<qint64>(MaxPendingRows, perDay));
}

void PollingCycle::keepPendingBounded()
{
    const int limit = maxPendingRows();
    if (m_pending.size() <= limit) {
        if (m_pending.isEmpty())
            m_dropping = false;
        return;
    }
    const qsizetype excess = m_pending.size() - limit;
    m_pending.remove(0, excess);
    m_result.dropped = int(excess);
    // While the outage lasts every cycle drops a little; the log says so once.
    if (!m_dropping)
        m_client->writeLog(QStringLiteral("Database not writable for a day of cycles; dropping the oldest "
                                          "unstored rows (%1 kept)")
                               .arg(limit),
                           0);
    m_dropping = true;
}

int PollingCycle::pendingRows() const
{
    return int(m_pending.size());
}

int PollingCycle::storeKept()
{
    if (m_running || m_pending.isEmpty() || m_database->isBuildingIndex() || !m_database->open())
        return 0;
    const MeasurementList rows = m_pending;
    m_pending.clear();
    StoreCount count;
    // A row that raises is not kept, as in a cycle: it would be refused again.
    storeMeasurements(*m_database, rows, {}, &count);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!count.storedRows.at(i))
            m_pending.append(rows.at(i));
    }
    keepPendingBounded();
    if (count.failed > 0)
        m_client->writeLog(QStringLiteral("%1 rows not stored; %2 rows kept for the next cycle")
                               .arg(count.failed)
                               .arg(m_pending.size()),
                           0);
    return count.stored;
}

void PollingCycle::requestFailed(const Error &error, const CertificateOffer &offer)
{
    if (m_pastDeadline)
        return;
    if (m_running && !m_cancelled) {
        if (!m_importing.isEmpty())
            importFailed(error);
        else
            m_result.error = error.message;
    }
    emit requestError(error, offer);
}

void PollingCycle::requestFinished()
{
    if (!m_running)
        return;
    m_importing.clear();
    // The client is idle again here: the next device's history may be asked for.
    try {
        if (!m_cancelled && !m_pastDeadline && startNextImport())
            return;
    } catch (const std::exception &e) {
        // The password prompt may raise; the cycle still ends.
        m_importQueue.clear();
        m_result.error = QString::fromLocal8Bit(e.what());
    }
    m_running = false;
    m_deadline.stop();
    if (m_cancelled)
        m_result = CycleResult();
    emit finished(m_result);
}

// ---------------------------------------------------------------------------------------------
// The router's own history

QStringList PollingCycle::devicesWithGap(const MeasurementList &rows)
{
    QStringList due;
    if (m_historyUnsupported)
        return due;
    const qint64 now = nowSecs();
    // A cycle late by a little is no gap; one interval missed is, once it spans the router's grid.
    const qint64 gap = qMax(2 * qint64(qMax(1, m_settings->Pollinterval)), 2 * qint64(HistoryGridSecs));
    EnergyLedger &ledger = m_database->ledger();
    // A meter reader's export series has a history of its own.
    QStringList ains;
    QSet<QString> exportAins;
    for (const Measurement &row : rows) {
        if (!row.active)
            continue;
        ains.append(row.AIN);
        if (!row.exportAin.isEmpty()) {
            ains.append(row.exportAin);
            exportAins.insert(row.exportAin);
        }
    }
    for (const QString &ain : ains) {
        if (ain.isEmpty() || due.contains(ain))
            continue;
        // A ledger that cannot say counts as knowing no reading: the import is then due.
        const std::optional<qint64> last = ledger.lastPolledTime(ain).valueOr();
        const auto asked = m_historyAskedAt.constFind(ain);
        const bool wasAsked = asked != m_historyAskedAt.constEnd();
        // The newest reading or the last import, whichever is later, starts the gap.
        std::optional<qint64> since = last;
        if (wasAsked)
            since = qMax(since.value_or(*asked), *asked);
        bool isDue = !since || now - *since > gap;
        // A failed import is tried again after a gap's length, not at every cycle.
        if (m_importOwed.contains(ain))
            isDue = !wasAsked || now - *asked > gap;
        if (isDue)
            due.append(ain);
    }
    // Devices no longer ticked are forgotten.
    if (m_historyAskedAt.size() > m_settings->devices.size() + exportAins.size()) {
        QSet<QString> ticked = exportAins;
        for (const FritzDevice &device : m_settings->devices)
            ticked.insert(device.ain);
        m_historyAskedAt.removeIf([&ticked](const auto &item) { return !ticked.contains(item.key()); });
    }
    return due;
}

bool PollingCycle::startNextImport()
{
    while (!m_importQueue.isEmpty() && !m_historyUnsupported) {
        const QString ain = m_importQueue.takeFirst();
        FritzReply *reply = m_client->requestDeviceStats(ain);
        if (!reply) {
            m_importQueue.clear();
            return false;
        }
        connect(reply, &FritzReply::finished, this, [this, reply](const FritzResult &result) {
            if (result)
                historyArrived(result.value().history);
            else
                requestFailed(result.error(), reply->certificateOffer());
        });
        m_importing = ain;
        return true;
    }
    m_importQueue.clear();
    return false;
}

void PollingCycle::historyArrived(const DeviceHistory &history)
{
    if (!m_running || m_cancelled || m_importing.isEmpty() || history.ain != m_importing)
        return;
    try {
        const Result<int> imported = m_database->ledger().importHistory(history);
        if (!imported) {
            importFailed(imported.error());
            return;
        }
        const int added = imported.value();
        m_importOwed.remove(history.ain);
        m_historyAskedAt.insert(history.ain, nowSecs());
        m_result.imported += added;
        m_client->writeLog(QStringLiteral("History of %1 (%2) imported from the router: %3 samples added")
                               .arg(deviceName(history.ain), history.ain)
                               .arg(added),
                           1);
    } catch (const std::exception &e) {
        importFailed(Error{ErrorKind::General, QString::fromLocal8Bit(e.what())});
    }
}

void PollingCycle::importFailed(const Error &error)
{
    const QString ain = m_importing;
    m_historyAskedAt.insert(ain, nowSecs());
    const QString &message = error.message;
    if (m_importOnly && m_result.error.isEmpty())
        m_result.error = message;
    if (error.is(ErrorKind::Unsupported)) {
        // Firmware without the command answers so for every device and every cycle.
        m_historyUnsupported = true;
        m_importQueue.clear();
        m_importOwed.clear();
        m_client->writeLog(message + QStringLiteral("; the router's history is not asked for again until the "
                                                    "program restarts"),
                           0);
        return;
    }
    // Asked again at the next cycle; a failure that repeats is logged once.
    if (!m_importOwed.contains(ain))
        m_client->writeLog(QStringLiteral("History of %1 (%2) not imported: %3").arg(deviceName(ain), ain, message),
                           0);
    m_importOwed.insert(ain);
}

QString PollingCycle::deviceName(const QString &ain) const
{
    for (const Measurement &row : m_result.rows) {
        if (row.AIN == ain)
            return row.Name;
    }
    for (const FritzDevice &device : m_settings->devices) {
        if (device.ain == ain)
            return device.Name;
    }
    return QString();
}
