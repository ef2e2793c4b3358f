#include "recording/PollingCycle.h"

#include "database/EnergyDatabase.h"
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

int indexOfDeviceId(quint8 ID, const FritzDeviceList &Devices)
{
    for (int i = 0; i < Devices.size(); ++i) {
        if (Devices.at(i).ID == ID)
            return i;
    }
    return -1;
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
        row.Temp = NotRecorded;
        row.Volt = NotRecorded;
        row.Power = NotRecorded;
        row.Current = NotRecorded;

        const QDateTime when = clock.now();
        row.Date = measurementDate(when);
        row.Time = measurementTime(when);

        const int found = indexOfDeviceId(entry.ID, devices);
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

int storeMeasurements(EnergyDatabase &db, const MeasurementList &measurements,
                      const std::function<void(const Measurement &)> &onRow)
{
    int stored = 0;
    TransactionScope transaction(db);
    for (const Measurement &row : measurements) {
        if (!row.active)
            continue;
        if (onRow)
            onRow(row);
        db.insert(row.Date, row.Time, row.Volt, row.Power, row.Current, row.Temp, row.AIN,
                  static_cast<quint8>(row.ID));
        ++stored;
    }
    return stored;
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

// Placeholder until the cycle object lands.
PollingCycle::PollingCycle(FritzClient *client, EnergyDatabase *database, const Settings *settings,
                           QObject *parent)
    : QObject(parent), m_client(client), m_database(database), m_settings(settings)
{
}
void PollingCycle::setClock(const Clock *clock) { m_clock = clock; }
bool PollingCycle::start() { return false; }
bool PollingCycle::isRunning() const { return m_running; }
void PollingCycle::cancel() {}
void PollingCycle::deviceListArrived(const FritzDeviceList &) {}
void PollingCycle::requestFailed(const QString &, const QString &) {}
void PollingCycle::requestFinished() {}
