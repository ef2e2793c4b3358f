#pragma once

#include "core/TextLog.h"
#include "fritz/FritzClient.h"

#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QThread>

// Watches one router client for a test: its log lines in a TextLog, and everything the replies it
// watched delivered, in arrival order.
class ClientProbe
{
public:
    struct Failure
    {
        ErrorKind kind = ErrorKind::General;
        QString message;
        bool onClientThread = false;
    };

    explicit ClientProbe(FritzClient *client) : client(client)
    {
        QObject::connect(client, &FritzClient::logLine, &log, &TextLog::add);
        QObject::connect(client, &FritzClient::requestFinished, &log, [this] {
            ++finished;
            busyAtFinish = this->client->isBusy();
        });
    }

    // Records what the reply brings; the reply itself, so that a call can be wrapped.
    FritzReply *watch(FritzReply *reply)
    {
        if (!reply)
            return nullptr;
        QObject::connect(reply, &FritzReply::finished, &log, [this, reply](const FritzResult &result) {
            if (!result) {
                failures.append({result.error().kind, result.error().message,
                                 QThread::currentThread() == this->client->thread()});
                certificates.append(reply->certificateOffer());
                return;
            }
            record(reply->command(), result.value());
        });
        return reply;
    }

    // Waits for the request just started to end; false when it was refused or did not end in time.
    // The end is always queued to this thread, so it cannot have come before the wait.
    bool finish(FritzReply *reply, int timeoutMs = 60000)
    {
        if (!watch(reply))
            return false;
        QSignalSpy spy(client, &FritzClient::requestFinished);
        return spy.wait(timeoutMs);
    }

    // Waits for the request started (and watched) before to end.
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

    void record(FritzCommand command, const FritzAnswer &answer)
    {
        switch (command) {
        case FritzCommand::Login:
            logins.append(answer.ok);
            break;
        case FritzCommand::Logout:
            logouts.append(answer.ok);
            break;
        case FritzCommand::DeviceList:
            deviceLists.append(answer.devices);
            break;
        case FritzCommand::DeviceListEx:
            if (answer.delivered)
                deviceListsEx.append(answer.devicesEx);
            break;
        case FritzCommand::EnergyStats:
            if (answer.delivered)
                energyStats.append(answer.energyStats);
            break;
        case FritzCommand::Temperature:
            temperatures.append({answer.ain, answer.number});
            break;
        case FritzCommand::SwitchList:
            switchLists.append(answer.lines);
            break;
        case FritzCommand::SwitchPower:
            switchPowers.append({answer.ain, answer.number});
            break;
        case FritzCommand::Resource:
            resources.append(answer.body);
            break;
        case FritzCommand::DeviceStats:
            histories.append(answer.history);
            break;
        }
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
    QList<CertificateOffer> certificates; // one per failure

    int finished = 0;
    bool busyAtFinish = true;
};
