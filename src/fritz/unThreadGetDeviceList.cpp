#include "fritz/unThreadGetDeviceList.h"

#include "fritz/FritzSession.h"

TThGetDeviceList::TThGetDeviceList() : TFritzWorker(QStringLiteral("TThGetDeviceList"))
{
}

TThGetDeviceList::~TThGetDeviceList() = default;

void TThGetDeviceList::Execute()
{
    FritzTools::LastDeviceList = FritzDeviceList();
    if (!FritzSession::getSid())
        return;
    FritzTools::WriteLog(QStringLiteral("GetDeviceListInfos()"), 1);
    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("switchcmd"), QStringLiteral("getdevicelistinfos"));
    FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
    const QString answer = FritzSession::sendRequest(QStringLiteral("webservices/homeautoswitch.lua"));
    // An empty answer goes to the reader too: its error tells the user why the list is empty.
    FritzTools::LastDeviceList = FritzTools::XMLToDeviceList(answer);
}
