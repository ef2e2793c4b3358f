/*
 * Unpacks an integer of function bits into a TFunctions, one flag per bit tested with IsBitSet;
 * the flags are independent, so several can be true at once, and set bits that are not tested here
 * leave no trace.
 */
#include "unTypes.h"

#include "unMyTools.h"

TFunctions DecodeFunctionsBits(qint32 FunctionBits)
{
    TFunctions f;
    f.HanfunDevice = IsBitSet(FunctionBits, FunctionBit::HanfunDevice);
    f.Alarm = IsBitSet(FunctionBits, FunctionBit::Alarm);
    f.HKR = IsBitSet(FunctionBits, FunctionBit::HKR);
    f.Energy = IsBitSet(FunctionBits, FunctionBit::Energy);
    f.Temperature = IsBitSet(FunctionBits, FunctionBit::Temperature);
    f.Button = IsBitSet(FunctionBits, FunctionBit::Button);
    f.Outlet = IsBitSet(FunctionBits, FunctionBit::Outlet);
    f.DectRepeater = IsBitSet(FunctionBits, FunctionBit::DectRepeater);
    f.Microphone = IsBitSet(FunctionBits, FunctionBit::Microphone);
    f.HanfunUnit = IsBitSet(FunctionBits, FunctionBit::HanfunUnit);
    return f;
}
