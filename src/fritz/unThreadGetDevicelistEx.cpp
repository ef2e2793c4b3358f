/*
 * Requests the extended device list in a worker: it needs a session, sets the request parameters,
 * parses the JSON answer and passes the list to OnResult. Without a session or an answer, OnResult
 * is not called.
 */
#include "fritz/unThreadGetDevicelistEx.h"

#include "fritz/FritzSession.h"

TThGetDevicelistEx::TThGetDevicelistEx() : TFritzWorker(QStringLiteral("ThGetDevicelistEx"))
{
}

TThGetDevicelistEx::~TThGetDevicelistEx() = default;

void TThGetDevicelistEx::Execute()
{
    if (!FritzSession::getSid())
        return;
    FritzTools::WriteLog(QStringLiteral("GetDeviceListEx()"), 1);
    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("startpos"), QStringLiteral("0"));
    FritzTools::AddParam(QStringLiteral("cmd"), QStringLiteral("getData"));
    FritzTools::AddParam(QStringLiteral("ajax_id"), QStringLiteral("0"));
    FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
    const QString answer = FritzSession::sendRequest(QStringLiteral("myfritz/areas/homeauto.lua"));
    if (answer.isEmpty())
        return;
    const FritzDeviceExList result = FritzTools::JsonToDeviceList(answer);
    // result is a local captured by reference, so the callback must have finished before Execute
    // returns.
    if (OnResult)
        FritzSession::runOnGuiThread([this, &result] { OnResult(this, result); });
}
