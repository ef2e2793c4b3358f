#pragma once

#include "fritz/FritzWorker.h"

// Fetches the router's device list; Execute writes FritzTools::LastDeviceList itself.
class TThGetDeviceList : public TFritzWorker
{
    Q_OBJECT

public:
    TThGetDeviceList();
    ~TThGetDeviceList() override;

protected:
    void Execute() override;
};
