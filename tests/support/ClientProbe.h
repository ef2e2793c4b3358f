#pragma once

#include "core/TextLog.h"
#include "fritz/FritzClient.h"

#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QThread>

// Watches one router client for a test: its log lines in a TextLog, and everything its signals
// delivered, in arrival order.
class ClientProbe
{
public:
    struct Failure
    {
        QString errorClass;
        QString message;
        bool onClientThread = false;
    };

    explicit ClientProbe(FritzClient *client) : client(client)
    {
        QObject::connect(client, &FritzClient::logLine, &log, &TextLog::add);
        QObject::connect(client, &FritzClient::loginFinished, &log, [this](bool ok) { logins.append(ok); });
        QObject::connect(client, &FritzClient::logoutFinished, &log, [this](bool ok) { logouts.append(ok); });
        QObject::connect(client, &FritzClient::deviceListReady, &log,
                         [this](const FritzDeviceList &devices) { deviceLists.append(devices); });
        QObject::connect(client, &FritzClient::deviceListExReady, &log,
                         [this](const FritzDeviceExList &devices) { deviceListsEx.append(devices); });
        QObject::connect(client, &FritzClient::energyStatsReady, &log,
                         [this](const EnergyStats &stats) { energyStats.append(stats); });
        QObject::connect(client, &FritzClient::temperatureReady, &log,
                         [this](const QString &ain, float celsius) {
                             temperatures.append({ain, celsius});
                         });
        QObject::connect(client, &FritzClient::switchListReady, &log,
                         [this](const QStringList &ains) { switchLists.append(ains); });
        QObject::connect(client, &FritzClient::switchPowerReady, &log,
                         [this](const QString &ain, float watts) {
                             switchPowers.append({ain, watts});
                         });
        QObject::connect(client, &FritzClient::resourceReady, &log,
                         [this](const QString &body) { resources.append(body); });
        QObject::connect(client, &FritzClient::deviceStatsReady, &log,
                         [this](const DeviceHistory &history) { histories.append(history); });
        QObject::connect(
            client, &FritzClient::requestFailed, &log,
            [this](const QString &errorClass, const QString &message) {
                failures.append({errorClass, message, QThread::currentThread() == this->client->thread()});
            });
        QObject::connect(client, &FritzClient::requestFinished, &log, [this] {
            ++finished;
            busyAtFinish = this->client->isBusy();
        });
    }

    // Waits for the request just started to end; false when it was refused or did not end in time.
    // The end is always queued to this thread, so it cannot have come before the wait.
    bool finish(bool started, int timeoutMs = 60000)
    {
        if (!started)
            return false;
        QSignalSpy spy(client, &FritzClient::requestFinished);
        return spy.wait(timeoutMs);
    }

    QStringList lines() const { return log.lines(); }
    QString logText() const { return log.lines().join(QStringLiteral("\n")); }
    // The number of things delivered by any result signal.
    int deliveries() const
    {
        return int(logins.size() + logouts.size() + deviceLists.size() + deviceListsEx.size() +
                   energyStats.size() + temperatures.size() + switchLists.size() + switchPowers.size() +
                   resources.size() + histories.size());
    }

    FritzClient *client;
    TextLog log;
    QList<bool> logins;
    QList<bool> logouts;
    QList<FritzDeviceList> deviceLists;
    QList<FritzDeviceExList> deviceListsEx;
    QList<EnergyStats> energyStats;
    QList<QPair<QString, float>> temperatures;
    QList<QStringList> switchLists;
    QList<QPair<QString, float>> switchPowers;
    QList<QString> resources;
    QList<DeviceHistory> histories;
    QList<Failure> failures;
    int finished = 0;
    bool busyAtFinish = true;
};
