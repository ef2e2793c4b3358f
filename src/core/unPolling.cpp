/*
 * Turns the router's device answer into measurement rows, stores them, and takes discovered
 * devices into the configured list. BuildMeasurements looks up each polled entry by ID and fills
 * the values that its function flags and the choice allow. StoreMeasurements then inserts the rows
 * marked active within one transaction. Discovery matches by AIN instead, and
 * ApplyDiscoveredDevices replaces the shared DeviceList before saving.
 */
#include "unPolling.h"

#include "unDB.h"
#include "unSettings.h"

namespace {

// Marks a value as not recorded while still converting to a number on insert.
const QString NotRecorded = QStringLiteral("-1");

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// The configured function flags may claim a function that the router's record no longer fills;
// such an empty text would fail the number conversion of the insert and cost the cycle its rows.
QString recordedValue(const QString &text)
{
    return text.trimmed().isEmpty() ? NotRecorded : text;
}

void fillValues(TMesswerte &row, const TFunctions &flags, const TFritzDevice &found,
                const TValueChoice &choice)
{
    if (flags.Energy) {
        if (choice.Volt)
            row.Volt = recordedValue(found.Powermeter.Voltage);
        if (choice.Power)
            row.Power = recordedValue(found.Powermeter.Power);
        if (choice.Current)
            row.Current = recordedValue(found.Powermeter.Energy);
        // A temperature sensor counts here only for a device that also has the energy flag.
        if (flags.Temperature && choice.Temp)
            row.Temp = recordedValue(found.Temperature.Celsius);
    }
    // Runs last, so for a device with both flags the HKR temperature replaces the one set above.
    if (flags.HKR && choice.Temp)
        row.Temp = recordedValue(found.HKR.tIst);
}

// Index of the first device with exactly that AIN (case matters); an empty AIN matches nothing.
int indexOfAIN(const QString &AIN, const TFritzDeviceArray &devices)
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
    explicit TransactionScope(TEnergyDB &db) : m_db(db) { m_db.BeginTransaction(); }
    ~TransactionScope() { m_db.CommitTransaction(); }
    TransactionScope(const TransactionScope &) = delete;
    TransactionScope &operator=(const TransactionScope &) = delete;

private:
    TEnergyDB &m_db;
};

} // namespace

Clock *Clock::system()
{
    // Created on the first call and kept until the program ends; callers must not delete it.
    static SystemClock clock;
    return &clock;
}

int IndexOfDeviceID(quint8 ID, const TFritzDeviceArray &Devices)
{
    for (int i = 0; i < Devices.size(); ++i) {
        if (Devices.at(i).ID == ID)
            return i;
    }
    return -1;
}

QString MeasurementDate(const QDateTime &when)
{
    return when.date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString MeasurementTime(const QDateTime &when)
{
    return when.time().toString(QStringLiteral("HH:mm:ss"));
}

TMesswerteArray BuildMeasurements(const TFritzDeviceArray &configured, const TFritzDeviceArray &answer,
                                  const std::function<TValueChoice()> &choice, const Clock &clock,
                                  const std::function<void()> &beforeEach)
{
    // Events run between the entries; a copy keeps the walk intact if the list is replaced meanwhile.
    const TFritzDeviceArray entries = configured;
    const TFritzDeviceArray devices = answer;
    // One row per configured entry, so both lists share their indexes. Skipped entries keep a
    // default row.
    TMesswerteArray result(entries.size());

    for (int i = 0; i < entries.size(); ++i) {
        // Called for entries that are not polled, too.
        if (beforeEach)
            beforeEach();
        const TFritzDevice &entry = entries.at(i);
        if (!entry.PollActive)
            continue;

        TMesswerte &row = result[i];
        // Set before the lookup, so a value that is not filled later reads as not recorded, not as
        // empty.
        row.Temp = NotRecorded;
        row.Volt = NotRecorded;
        row.Power = NotRecorded;
        row.Current = NotRecorded;

        // Read once for both date and time; two readings around midnight could pair the old date
        // with the new time.
        const QDateTime when = clock.now();
        row.Date = MeasurementDate(when);
        row.Time = MeasurementTime(when);

        const int found = IndexOfDeviceID(entry.ID, devices);
        // A device missing from the answer leaves a row with time and placeholders that is not
        // marked active here.
        if (found < 0)
            continue;
        const TFritzDevice &device = devices.at(found);
        row.active = true;
        row.AIN = device.Identifyer;
        row.ID = device.ID;
        row.Name = device.Name;

        // Asked anew for each device found, so a choice changed during the walk applies to the
        // remaining ones.
        const TValueChoice chosen = choice ? choice() : TValueChoice();
        // The flags come from the configured entry, the values from the answer.
        fillValues(row, entry.FunctionBits, device, chosen);
    }
    return result;
}

int StoreMeasurements(TEnergyDB &db, const TMesswerteArray &measurements,
                      const std::function<void(const TMesswerte &)> &onRow)
{
    int stored = 0;
    TransactionScope transaction(db);
    for (const TMesswerte &row : measurements) {
        if (!row.active)
            continue;
        // Called before the insert, so the callback sees a row even if storing it then fails.
        if (onRow)
            onRow(row);
        db.Insert(row.Date, row.Time, row.Volt, row.Power, row.Current, row.Temp, row.AIN,
                  static_cast<quint8>(row.ID));
        ++stored;
    }
    return stored;
}

TFritzDeviceArray MergeDiscoveredDevices(const TFritzDeviceArray &answer, const TFritzDeviceArray &configured)
{
    // The answer decides which devices remain: a configured device it lacks drops out, and a new
    // one starts unpolled. Only PollActive is carried over from the old list.
    TFritzDeviceArray merged = answer;
    for (TFritzDevice &device : merged)
        device.PollActive = false;
    for (const TFritzDevice &previous : configured) {
        const int index = indexOfAIN(previous.Identifyer, merged);
        if (index >= 0)
            merged[index].PollActive = previous.PollActive;
    }
    return merged;
}

bool ApplyDiscoveredDevices(const TFritzDeviceArray &answer)
{
    // An empty answer must not wipe the configured devices, so nothing is changed or saved.
    if (answer.isEmpty())
        return false;
    DeviceList = MergeDiscoveredDevices(answer, DeviceList);
    Settings::SaveDevices();
    return true;
}
