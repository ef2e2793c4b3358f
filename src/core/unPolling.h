#pragma once

#include "unTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class TEnergyDB;

// One measurement row of a polling cycle; the value texts hold a number or "-1".
struct TMesswerte
{
    QString Date; // 2022-07-20, local time
    QString Time; // 14:05:09, local time
    QString Name;
    QString Temp;
    QString Power;
    QString Volt;
    QString Current;
    qint32 ID = 0;
    QString AIN;
    bool active = false;
};

using TMesswerteArray = QList<TMesswerte>;

// Which values the user chose to record.
struct TValueChoice
{
    bool Temp = true;
    bool Volt = true;
    bool Power = true;
    bool Current = false;
};

// The time source of the cycle; tests replace it to stand at midnight.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    static Clock *system();
};

// Index of the first device with that id, or -1.
int IndexOfDeviceID(quint8 ID, const TFritzDeviceArray &Devices);

QString MeasurementDate(const QDateTime &when); // "yyyy-MM-dd"
QString MeasurementTime(const QDateTime &when); // "HH:mm:ss", always with colons

// Builds one element per entry of `configured` (same index) from the router's `answer`.
// `choice` is asked once per ticked device found in the answer (the window reads its check boxes
// then); `beforeEach` runs before each entry (the window lets events through there). A value that
// the configured functions promise but the answer leaves empty is given as "-1".
TMesswerteArray BuildMeasurements(const TFritzDeviceArray &configured, const TFritzDeviceArray &answer,
                                  const std::function<TValueChoice()> &choice, const Clock &clock,
                                  const std::function<void()> &beforeEach = {});

// Stores the active elements with db.Insert (one transaction for the cycle's rows) and returns
// how many were stored. `onRow` runs before each active row is stored (the window shows it).
// An error raised by Insert ends the storing at that row; the rows before it stay stored.
int StoreMeasurements(TEnergyDB &db, const TMesswerteArray &measurements,
                      const std::function<void(const TMesswerte &)> &onRow = {});

// Device discovery: the router's list in its order, every entry unticked except those whose AIN
// (exact text, first match) was ticked in `configured`.
TFritzDeviceArray MergeDiscoveredDevices(const TFritzDeviceArray &answer,
                                         const TFritzDeviceArray &configured);

// Replaces DeviceList by MergeDiscoveredDevices(answer, DeviceList) and writes the device file.
// An empty answer (the request failed) changes nothing and gives false. SaveDevices' EIniError
// reaches the caller.
bool ApplyDiscoveredDevices(const TFritzDeviceArray &answer);
