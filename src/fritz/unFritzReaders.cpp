#include "unFritzTools.h"

TFunctions FritzTools::DecodeFunctionsBits(qint32 FunctionBits)
{
    return ::DecodeFunctionsBits(FunctionBits);
}
