#include "fritz/FritzTools.h"

#include "fritz/FritzSession.h"
#include "fritz/unThreadGetDeviceList.h"
#include "fritz/unThreadGetDevicelistEx.h"
#include "fritz/unThreadGetEnergyStat.h"
#include "fritz/unThreadGetTemp.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <memory>

// The router commands: four run in a worker thread while the caller waits, two on the caller's thread.

namespace {

// The running worker of each worker class, while its command waits for it.
TThGetDeviceList *g_thGetDeviceList = nullptr;
TThGetDevicelistEx *g_thGetDevicelistEx = nullptr;
TThGetEnergyStat *g_thGetEnergyStat = nullptr;
TThGetTemp *g_thGetTemp = nullptr;

// Starts the worker and waits for its end on the calling thread. When that thread runs events
// (the GUI thread) they keep running, and the worker's end notice ends the wait.
void startAndWait(TFritzWorker *worker)
{
    worker->start();
    if (QCoreApplication::instance() && QAbstractEventDispatcher::instance() &&
        worker->thread() == QThread::currentThread()) {
        while (!worker->isTerminated)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        worker->wait();
        worker->isTerminated = true;
    }
}

ExceptionCallback workerExceptionEvent()
{
    return [](QObject *sender, const Exception &error) { FritzSession::deliverException(sender, error); };
}

QStringList splitLines(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // A text ending in a line break has no empty last line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

FritzDeviceList FritzTools::GetDeviceList()
{
    FritzSession::OperationGuard guard(QStringLiteral("GetDeviceListInfos()"));
    if (!guard.acquired())
        return FritzDeviceList();
    auto worker = std::make_unique<TThGetDeviceList>();
    g_thGetDeviceList = worker.get();
    worker->OnException = workerExceptionEvent();
    startAndWait(worker.get());
    const FritzDeviceList result = LastDeviceList;
    g_thGetDeviceList = nullptr;
    return result;
}

FritzDeviceExList FritzTools::GetDeviceListEx()
{
    FritzSession::OperationGuard guard(QStringLiteral("GetDeviceListEx()"));
    if (!guard.acquired())
        return FritzSession::isGuiThread() ? LastDeviceListEx : FritzDeviceExList();
    auto worker = std::make_unique<TThGetDevicelistEx>();
    g_thGetDevicelistEx = worker.get();
    worker->OnException = workerExceptionEvent();
    worker->OnResult = [](QObject *, const FritzDeviceExList &aResult) { LastDeviceListEx = aResult; };
    startAndWait(worker.get());
    const FritzDeviceExList result = LastDeviceListEx;
    g_thGetDevicelistEx = nullptr;
    return result;
}

EnergyStats FritzTools::GetEnergyStat(quint8 id)
{
    const QString what = QStringLiteral("GetEnergyStats(") + QString::number(id) + QStringLiteral(")");
    FritzSession::OperationGuard guard(what);
    // The last delivery is written on the GUI thread only, so only there may a refusal return it.
    if (!guard.acquired())
        return FritzSession::isGuiThread() ? LastEnergyStats : EnergyStats();
    auto worker = std::make_unique<TThGetEnergyStat>(id);
    g_thGetEnergyStat = worker.get();
    worker->OnException = workerExceptionEvent();
    worker->OnResult = [](QObject *, const EnergyStats &aResult) { LastEnergyStats = aResult; };
    startAndWait(worker.get());
    const EnergyStats result = LastEnergyStats;
    g_thGetEnergyStat = nullptr;
    return result;
}

float FritzTools::GetTemperature(const QString &AIN)
{
    FritzSession::OperationGuard guard(QStringLiteral("GetTemperature()"));
    if (!guard.acquired())
        return -1;
    auto worker = std::make_unique<TThGetTemp>(AIN);
    g_thGetTemp = worker.get();
    worker->OnException = workerExceptionEvent();
    startAndWait(worker.get());
    const float result = LastTemperature;
    g_thGetTemp = nullptr;
    return result;
}

QStringList FritzTools::GetSwitchList()
{
    FritzSession::OperationGuard guard(QStringLiteral("GetSwitchList()"));
    if (!guard.acquired())
        return QStringList();
    QStringList list;
    if (FritzSession::getSid()) {
        WriteLog(QStringLiteral("GetSwitchList()"), 1);
        ClearParams();
        AddParam(QStringLiteral("switchcmd"), QStringLiteral("getswitchlist"));
        AddParam(QStringLiteral("sid"), SID);
        list = splitLines(FritzSession::sendRequest(QStringLiteral("webservices/homeautoswitch.lua")));
    }
    return list;
}

float FritzTools::GetSwitchPower(const QString &AIN)
{
    FritzSession::OperationGuard guard(QStringLiteral("GetSwitchPower()"));
    if (!guard.acquired())
        return -1;
    float result = -1;
    if (FritzSession::getSid()) {
        WriteLog(QStringLiteral("GetSwitchPower()"), 1);
        ClearParams();
        AddParam(QStringLiteral("ain"), AIN);
        AddParam(QStringLiteral("switchcmd"), QStringLiteral("getswitchpower"));
        AddParam(QStringLiteral("sid"), SID);
        result = FritzSession::parseNumberAnswer(
                     FritzSession::sendRequest(QStringLiteral("webservices/homeautoswitch.lua"))) /
                 1000;
    }
    return result;
}
