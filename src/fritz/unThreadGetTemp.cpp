/*
 * Asks the router for one device's temperature and leaves the answer, divided by ten, in
 * FritzTools::LastTemperature.
 */
#include "fritz/unThreadGetTemp.h"

#include "fritz/FritzSession.h"

TThGetTemp::TThGetTemp(const QString &AIN) : TFritzWorker(QStringLiteral("TThGetTemperature")), fAIN(AIN)
{
}

TThGetTemp::~TThGetTemp() = default;

void TThGetTemp::Execute()
{
    // Set before the session check, so a run that finds no session leaves -1 rather than the
    // reading of an earlier device.
    FritzTools::LastTemperature = -1;
    if (!FritzSession::getSid())
        return;
    FritzTools::WriteLog(QStringLiteral("GetTemperature()"), 1);
    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("ain"), fAIN);
    FritzTools::AddParam(QStringLiteral("switchcmd"), QStringLiteral("gettemperature"));
    FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
    const QString answer = FritzSession::sendRequest(QStringLiteral("webservices/homeautoswitch.lua"));
    FritzTools::LastTemperature = FritzSession::parseNumberAnswer(answer) / 10;
}
