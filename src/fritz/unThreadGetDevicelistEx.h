#pragma once

#include "unFritzWorker.h"

#include <functional>

// Fetches the router's extended (JSON) device list and hands it to OnResult.
class TThGetDevicelistEx : public TFritzWorker
{
    Q_OBJECT

public:
    using TResultEvent = std::function<void(QObject *Sender, const TFritzDeviceArrayEx &aResult)>;

    TThGetDevicelistEx();
    ~TThGetDevicelistEx() override;

    TResultEvent OnResult;

protected:
    void Execute() override;
};
