/*
 * Turns the router's function bit mask into named flags and uses those flags to decide which raw
 * integers of a device record count as readings. deviceReading looks at the decoded FunctionBits
 * and not at FunctionBitMask, so a record must have its mask decoded before it is asked for
 * readings. The whole-kWh test stands apart and judges by power and counters alone.
 */
#include "core/DeviceRecords.h"

bool isBitSet(qint32 Value, quint8 Bit)
{
    // The unsigned cast makes a negative mask shift in zeros, and masking Bit keeps the shift
    // below 32, beyond which it would be undefined.
    return (static_cast<quint32>(Value) >> (Bit & 31u)) & 1u;
}

DeviceFunctions decodeFunctionBits(qint32 FunctionBits)
{
    DeviceFunctions f;
    // A mask of 2944 (2048 + 512 + 256 + 128) sets Microphone, Outlet, Temperature and Energy.
    f.HanfunDevice = isBitSet(FunctionBits, FunctionBit::HanfunDevice);
    f.Alarm = isBitSet(FunctionBits, FunctionBit::Alarm);
    f.HKR = isBitSet(FunctionBits, FunctionBit::HKR);
    f.Energy = isBitSet(FunctionBits, FunctionBit::Energy);
    f.Temperature = isBitSet(FunctionBits, FunctionBit::Temperature);
    f.Button = isBitSet(FunctionBits, FunctionBit::Button);
    f.Outlet = isBitSet(FunctionBits, FunctionBit::Outlet);
    f.DectRepeater = isBitSet(FunctionBits, FunctionBit::DectRepeater);
    f.Microphone = isBitSet(FunctionBits, FunctionBit::Microphone);
    f.HanfunUnit = isBitSet(FunctionBits, FunctionBit::HanfunUnit);
    return f;
}

namespace {

std::optional<RouterReading> announced(bool hasFunction, const std::optional<qint64> &raw, RouterUnit unit)
{
    if (!hasFunction)
        return std::nullopt;
    // A missing number becomes 0 here, so callers cannot tell it from a measured 0.
    return RouterReading{raw.value_or(0), unit};
}

} // namespace

std::optional<RouterReading> deviceReading(const FritzDevice &device, DeviceReading which)
{
    const DeviceFunctions &f = device.FunctionBits;
    const HkrState &hkr = device.HKR;
    switch (which) {
    case DeviceReading::Power:
        return announced(f.Energy, device.powerMw, RouterUnit::Milliwatt);
    case DeviceReading::Voltage:
        return announced(f.Energy, device.voltageMv, RouterUnit::Millivolt);
    case DeviceReading::Energy:
        return announced(f.Energy, device.energyWh, RouterUnit::WattHour);
    case DeviceReading::Celsius:
        return announced(f.Temperature, device.celsiusTenths, RouterUnit::TenthDegree);
    case DeviceReading::Offset:
        return announced(f.Temperature, device.offsetTenths, RouterUnit::TenthDegree);
    case DeviceReading::ThermostatActual:
        return announced(f.HKR, hkr.actualHalfDegrees, RouterUnit::HalfDegree);
    case DeviceReading::ThermostatTarget:
        return announced(f.HKR, hkr.targetHalfDegrees, RouterUnit::HalfDegree);
    case DeviceReading::ThermostatEconomy:
        return announced(f.HKR, hkr.economyHalfDegrees, RouterUnit::HalfDegree);
    case DeviceReading::ThermostatComfort:
        return announced(f.HKR, hkr.comfortHalfDegrees, RouterUnit::HalfDegree);
    }
    return std::nullopt;
}

bool readsWholeKwhOnly(const FritzDevice &device)
{
    // Missing power counts as 0; any other power, even a negative one, rules the state out.
    if (!device.meterReader || device.powerMw.value_or(0) != 0)
        return false;
    bool anyCounter = false;
    for (const std::optional<qint64> &counter : {device.energyWh, device.exportWh}) {
        if (!counter || *counter <= 0)
            continue;
        // One counter off the whole kWh settles it: 5000 and 1234 give false, 12000 and 0 give
        // true.
        if (*counter % 1000 != 0)
            return false;
        anyCounter = true;
    }
    return anyCounter;
}
