#pragma once

#include "core/DeviceRole.h"
#include "core/Readings.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Readings travel as the router's integers in its units (see RouterUnit); they become numbers in
// W, V, kWh and °C only in the table and on screen.

struct HkrNextChange
{
    QString Endperiod;
    QString tChange; // unscaled, as the router sends it
};

struct HkrState
{
    // The router's half degrees ("tist", "tsoll", "absenk", "komfort"); empty where the element is
    // missing, empty or not a number. Targets of 253 and 254 mean off and on.
    std::optional<qint64> actualHalfDegrees, targetHalfDegrees, economyHalfDegrees, comfortHalfDegrees;
    bool BattLow = false;
    quint8 Batt = 0;
    bool WindowOpenActive = false;
    QString WindowOpenActiveEnd;
    bool BoostActive = false;
    QString BoostActiveEnd;
    bool HolidayActive = false;
    bool SummerActive = false;
    bool Lock = false;
    bool Devicelock = false;
    HkrNextChange NextChange;
    quint8 Errorcode = 0;
};

// Only the low five bits of Bit count, so bit 32 tests bit 0.
bool isBitSet(qint32 Value, quint8 Bit);

// Decoded from the router's function bit mask; the field order is not the bit order.
struct DeviceFunctions
{
    bool HanfunDevice = false; // bit 0
    bool Alarm = false;        // bit 4
    bool HKR = false;          // bit 6
    bool Energy = false;       // bit 7
    bool Temperature = false;  // bit 8
    bool Button = false;       // bit 5
    bool Outlet = false;       // bit 9
    bool DectRepeater = false; // bit 10
    bool Microphone = false;   // bit 11
    bool HanfunUnit = false;   // bit 13

    bool operator==(const DeviceFunctions &o) const
    {
        return HanfunDevice == o.HanfunDevice && Alarm == o.Alarm && HKR == o.HKR && Energy == o.Energy &&
               Temperature == o.Temperature && Button == o.Button && Outlet == o.Outlet &&
               DectRepeater == o.DectRepeater && Microphone == o.Microphone && HanfunUnit == o.HanfunUnit;
    }
    bool operator!=(const DeviceFunctions &o) const { return !(*this == o); }
};

struct FritzDevice
{
    QString ain; // the AIN, spaces included
    quint8 ID = 0;      // only the low eight bits of the router's id
    QString fwVersion;
    QString Manufacturer;
    QString ProductName;
    qint32 FunctionBitMask = 0;
    qint32 DeviceType = 0;
    bool Present = false;
    QString Name;
    HkrState HKR;
    QString grouptype;
    qint32 Battery = 0;
    bool BatteryLow = false;
    bool UpdatePresent = false;
    QString SubModel;
    QString Model;
    bool PollActive = false;
    // Set by the user ("Role" in the device file); empty: the role of the device's kind (roleOf).
    std::optional<DeviceRole> role;
    DeviceFunctions FunctionBits;
    bool AlertState = false;
    QString AlertLast;
    QString GroupMaster;
    QString GroupMembers;
    // The router's integers; empty where the element is missing, empty or not a number, and where
    // the function bits do not announce the function.
    std::optional<qint64> powerMw, voltageMv;
    std::optional<qint64> energyWh; // the energy counter: "Total power" on screen, column "Current"
    std::optional<qint64> celsiusTenths, offsetTenths;
    qint64 fullId = 0; // the router's device id, all its bits
    // How its appliance runs are told apart (keys in FritzDevices.ini, written only when set): the
    // kind ("washer", "dishwasher", "dryer", "kettle", "other"; empty: guessed from the name) and
    // its thresholds; 0 keeps the kind's default.
    QString RunKind;
    qint32 RunStartWatts = 0;
    qint32 RunStopWatts = 0;
    qint32 RunStartSeconds = 0;
    qint32 RunStopSeconds = 0;
    // A FRITZ!Smart Energy 250 reading the house's electricity meter: one device with two counters.
    // ain and energyWh are the unit that counts energy drawn from the grid ("... -1"), exportAin and
    // exportWh the one that counts energy fed into it ("... -2"). Its power has no sign, and it has
    // no voltage worth recording.
    bool meterReader = false;
    QString exportAin;
    std::optional<qint64> exportWh;
    // The meter's PIN is not entered in the router: the counters move in whole kWh, and no power.
    bool wholeKwhOnly = false;
    // Read through the router's smart-home REST interface: the units' ids, for their statistics.
    QString restUid, exportRestUid;
};

// A meter reader without the meter's PIN: no power, and counters on whole kWh (a counter of 0 says
// nothing). A reader with the PIN shows whole kWh only once in a thousand readings, and then a power.
bool readsWholeKwhOnly(const FritzDevice &device);

// The product name FRITZ!OS gives the meter reader, in both of its interfaces.
inline bool isMeterReaderProduct(const QString &productName)
{
    return productName.contains(QLatin1String("Smart Energy 250"), Qt::CaseInsensitive);
}

// Its members move by their bytes: a long list grows in place instead of holding its devices twice.
Q_DECLARE_TYPEINFO(FritzDevice, Q_RELOCATABLE_TYPE);

// Copies share their elements until one side changes (implicit sharing).
using FritzDeviceList = QList<FritzDevice>;

struct StatsSeries
{
    quint8 level = 0;
    quint8 count = 0;
    QList<quint32> Values;
    quint8 TimesType = 0;
    quint8 ID = 0;
};

struct EnergyStats
{
    StatsSeries VoltageStat;
    qint32 MMValueAmp = 0;
    quint32 SumYear = 0;
    quint32 SumDay = 0;
    qint32 MMValueVolt = 0;
    qint32 MMValuePower = 0; // hundredths of a watt
    quint8 TabType = 0;
    quint8 DeviceID = 0;
    quint8 DeviceSwitchState = 0;
    StatsSeries EnergyStat;
    quint32 CurrentDate = 0;
    quint32 SumMonth = 0;
    bool RequestResult = false;
};

struct FritzDeviceEx
{
    bool isConfigSupported = false;
    qint32 PollTimeout = 0;
    bool isDeleteSupported = false;
    qint32 FunctionBitMask = 0;
    qint32 DeviceType = 0;
    qint32 Temp = 0; // unscaled; -1 when the device reports none
    QString Grouphash;
    QString PowerNow;
    quint8 ID = 0;
    QString Manufacturer;
    quint8 ParentDeviceID = 0;
    quint8 Valid = 0;
    QString ain;
    QString GroupType;
    bool BatteryLow = false;
    QString ProductName;
    quint8 Battery = 0;
    QString LastValidChangeTime;
    bool ShowDevice = false;
    bool UpdatePresent = false;
    QString Name;
    quint8 SortIndex = 0;
    QString fwVersion;
    qint32 PollIntervall = 0;
    QString SubModel;
    QString Model;
    bool PollActive = false;
    DeviceFunctions FunctionBits;
};

using FritzDeviceExList = QList<FritzDeviceEx>;

// Function bits as the router numbers them.
namespace FunctionBit {
constexpr quint8 HanfunDevice = 0;
constexpr quint8 Alarm = 4;
constexpr quint8 Button = 5;
constexpr quint8 HKR = 6;
constexpr quint8 Energy = 7;
constexpr quint8 Temperature = 8;
constexpr quint8 Outlet = 9;
constexpr quint8 DectRepeater = 10;
constexpr quint8 Microphone = 11;
constexpr quint8 HanfunUnit = 13;
} // namespace FunctionBit

// The functions a device's functionbitmask announces.
DeviceFunctions decodeFunctionBits(qint32 FunctionBits);

// The readings a device record holds.
enum class DeviceReading
{
    Power,
    Voltage,
    Energy,
    Celsius,
    Offset,
    ThermostatActual,
    ThermostatTarget,
    ThermostatEconomy,
    ThermostatComfort,
};

// A reading of the device as the table and the screen take it: empty when the device's function
// bits lack its function; a device that has the function but sent no number reads 0.
std::optional<RouterReading> deviceReading(const FritzDevice &device, DeviceReading which);
