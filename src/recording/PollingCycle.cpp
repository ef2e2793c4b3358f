#include "recording/PollingCycle.h"

#include "core/Errors.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "settings/Settings.h"
#include "settings/SettingsGlobals.h"

namespace {

const QString NotRecorded = QStringLiteral("-1");

// The configured function flags may claim a function that the router's record no longer fills;
// such an empty text would fail the number conversion of the insert and cost the cycle its rows.
QString recordedValue(const QString &text)
{
    return text.trimmed().isEmpty() ? NotRecorded : text;
}

void fillValues(Measurement &row, const DeviceFunctions &flags, const FritzDevice &found,
                const ValueChoice &choice)
{
    if (flags.Energy) {
        if (choice.Volt)
            row.Volt = recordedValue(found.Powermeter.Voltage);
        if (choice.Power)
            row.Power = recordedValue(found.Powermeter.Power);
        if (choice.Current)
            row.Current = recordedValue(found.Powermeter.Energy);
        if (flags.Temperature && choice.Temp)
            row.Temp = recordedValue(found.Temperature.Celsius);
    }
    if (flags.HKR && choice.Temp)
        row.Temp = recordedValue(found.HKR.tIst);
}

// Index of the first device with exactly that AIN (case matters); an empty AIN matches nothing.
int indexOfAIN(const QString &AIN, const FritzDeviceList &devices)
{
    if (AIN.isEmpty())
        return -1;
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i).Identifyer == AIN)
            return i;
    }
    return -1;
}

// Ends the cycle's transaction however the storing ends, so rows already written are kept.
class TransactionScope
{
public:
    explicit TransactionScope(EnergyDatabase &db) : m_db(db) { m_db.beginTransaction(); }
    ~TransactionScope() { m_db.commitTransaction(); }
    TransactionScope(const TransactionScope &) = delete;
    TransactionScope &operator=(const TransactionScope &) = delete;

private:
    EnergyDatabase &m_db;
};

} // namespace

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
        row.Temp = NotRecorded;
        row.Volt = NotRecorded;
        row.Power = NotRecorded;
        row.Current = NotRecorded;

        const QDateTime when = clock.now();
        row.Date = measurementDate(when);
        row.Time = measurementTime(when);

        // Routers give two devices one 8-bit id (ids run past 255), so only the AIN names a device.
        const int found = indexOfAIN(entry.Identifyer, devices);
        if (found < 0)
            continue;
        const FritzDevice &device = devices.at(found);
        row.active = true;
        row.AIN = device.Identifyer;
        row.ID = device.ID;
        row.Name = device.Name;

        const ValueChoice chosen = choice ? choice() : ValueChoice();
        fillValues(row, entry.FunctionBits, device, chosen);
    }
    return result;
}

StoreCount storeMeasurements(EnergyDatabase &db, const MeasurementList &measurements,
                             const std::function<void(const Measurement &)> &onRow, StoreCount *progress)
{
    StoreCount local;
    StoreCount &count = progress ? *progress : local;
    count = StoreCount();
    TransactionScope transaction(db);
    for (const Measurement &row : measurements) {
        if (!row.active)
            continue;
        if (onRow)
            onRow(row);
        if (db.insert(row.Date, row.Time, row.Volt, row.Power, row.Current, row.Temp, row.AIN,
                      static_cast<quint8>(row.ID)))
            ++count.stored;
        else
            ++count.failed;
    }
    return count;
}

FritzDeviceList mergeDiscoveredDevices(const FritzDeviceList &answer, const FritzDeviceList &configured)
{
    FritzDeviceList merged = answer;
    for (FritzDevice &device : merged)
        device.PollActive = false;
    for (const FritzDevice &previous : configured) {
        const int index = indexOfAIN(previous.Identifyer, merged);
        if (index >= 0)
            merged[index].PollActive = previous.PollActive;
    }
    return merged;
}

bool applyDiscoveredDevices(const FritzDeviceList &answer)
{
    if (answer.isEmpty())
        return false;
    DeviceList = mergeDiscoveredDevices(answer, DeviceList);
    LegacySettings::SaveDevices();
    return true;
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
    // The client answers whoever asked; the cycle only listens while its own request runs.
    connect(m_client, &FritzClient::deviceListReady, this, &PollingCycle::deviceListArrived);
    connect(m_client, &FritzClient::requestFailed, this, &PollingCycle::requestFailed);
    connect(m_client, &FritzClient::requestFinished, this, &PollingCycle::requestFinished);
}

void PollingCycle::setClock(const Clock *clock)
{
    m_clock = clock;
}

bool PollingCycle::start()
{
    if (m_running || m_client->isBusy())
        return false;
    m_result = CycleResult();
    m_cancelled = false;
    m_running = true;
    if (!m_client->requestDeviceList()) {
        m_running = false;
        return false;
    }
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
    if (!m_running || m_cancelled)
        return;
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
                             m_settings->LogCurrent};
    const Clock &clock = m_clock ? *m_clock : Clock::system();
    const MeasurementList built =
        buildMeasurements(m_settings->devices, answer, [&choice] { return choice; }, clock);
    for (const Measurement &row : built) {
        if (row.active)
            m_result.rows.append(row);
    }
    if (m_result.rows.isEmpty())
        return;

    StoreCount count;
    try {
        storeMeasurements(*m_database, m_result.rows, {}, &count);
    } catch (...) {
        // The row that raised and those after it never reached the file.
        count.failed = int(m_result.rows.size()) - count.stored;
        m_result.stored = count.stored;
        m_result.failed = count.failed;
        throw;
    }
    m_result.stored = count.stored;
    m_result.failed = count.failed;
}

void PollingCycle::requestFailed(const QString &errorClass, const QString &message)
{
    Q_UNUSED(errorClass);
    if (m_running && !m_cancelled)
        m_result.error = message;
}

void PollingCycle::requestFinished()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_cancelled)
        m_result = CycleResult();
    emit finished(m_result);
}
