/*
 * Asks the router for one device's energy statistics with a query built in FritzTools' shared
 * parameter list, parses the JSON answer and passes the result to OnResult through the GUI thread.
 */
#include "fritz/unThreadGetEnergyStat.h"

#include "fritz/FritzSession.h"

TThGetEnergyStat::TThGetEnergyStat(quint8 aID) : TFritzWorker(QStringLiteral("thEnergyStat")), fID(aID)
{
}

TThGetEnergyStat::~TThGetEnergyStat() = default;

void TThGetEnergyStat::Execute()
{
    if (!FritzSession::getSid())
        return;
    const QString id = QString::number(fID);
    FritzTools::WriteLog(QStringLiteral("GetEnergyStats(") + id + QStringLiteral(")"), 1);
    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("command"), QStringLiteral("EnergyStats_10"));
    FritzTools::AddParam(QStringLiteral("id"), id);
    FritzTools::AddParam(QStringLiteral("useajax"), QStringLiteral("1"));
    FritzTools::AddParam(QStringLiteral("xhr"), QStringLiteral("0"));
    FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
    const QString answer = FritzSession::sendRequest(QStringLiteral("net/home_auto_query.lua"));
    // Without a session or an answer OnResult is not called, so a caller gets no sign of the
    // failure here.
    if (answer.isEmpty())
        return;
    const EnergyStats result = FritzTools::JsonToEnergyStat(answer);
    if (OnResult)
        FritzSession::runOnGuiThread([this, &result] { OnResult(this, result); });
}
