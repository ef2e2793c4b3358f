#pragma once

#include "fritz/FritzWorker.h"

#include <functional>

// Fetches the energy statistics of one device and hands them to OnResult.
class TThGetEnergyStat : public TFritzWorker
{
    Q_OBJECT

public:
    using ResultCallback = std::function<void(QObject *Sender, const EnergyStats &aResult)>;

    explicit TThGetEnergyStat(quint8 aID);
    ~TThGetEnergyStat() override;

    ResultCallback OnResult;

protected:
    void Execute() override;

private:
    quint8 fID;
};
