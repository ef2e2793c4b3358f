#pragma once

#include "unFritzWorker.h"

#include <functional>

// Fetches the energy statistics of one device and hands them to OnResult.
class TThGetEnergyStat : public TFritzWorker
{
    Q_OBJECT

public:
    using TResultEvent = std::function<void(QObject *Sender, const TEnergyStats &aResult)>;

    explicit TThGetEnergyStat(quint8 aID);
    ~TThGetEnergyStat() override;

    TResultEvent OnResult;

protected:
    void Execute() override;

private:
    quint8 fID;
};
