#pragma once

#include "fritz/FritzWorker.h"

#include <functional>

// Fetches the router's extended (JSON) device list and hands it to OnResult.
class TThGetDevicelistEx : public TFritzWorker
{
    Q_OBJECT

public:
    using ResultCallback = std::function<void(QObject *Sender, const FritzDeviceExList &aResult)>;

    TThGetDevicelistEx();
    ~TThGetDevicelistEx() override;

    ResultCallback OnResult;

protected:
    void Execute() override;
};
