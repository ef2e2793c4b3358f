#include "core/DeviceRecords.h"

#include "core/Messages.h"

DeviceFunctions decodeFunctionBits(qint32 FunctionBits)
{
    DeviceFunctions f;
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
