#pragma once

#include "fritz/FritzWorker.h"

// Fetches the temperature of one device; Execute writes FritzTools::LastTemperature itself.
class TThGetTemp : public TFritzWorker
{
    Q_OBJECT

public:
    explicit TThGetTemp(const QString &AIN);
    ~TThGetTemp() override;

protected:
    void Execute() override;

private:
    QString fAIN;
};
