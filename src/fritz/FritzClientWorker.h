#pragma once

#include "core/DeviceRecords.h"
#include "core/Errors.h"
#include "fritz/FritzClient.h"
#include "fritz/RequestText.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

#include <atomic>
#include <optional>

// One request as the client started it: the command, its arguments, and the settings and session
// as they were at that moment.
struct FritzRequest
{
    FritzCommand command = FritzCommand::Login;
    FritzRequestSettings settings;
    FritzSessionState session;
    quint8 id = 0;                   // EnergyStats
    QString ain;                     // Temperature, SwitchPower, DeviceStats
    QString resource;                // Resource
    RequestText::QueryParams params; // Resource
    // The session has been idle past the limit: ask the router whether it still lives before use.
    bool checkSession = false;
    // How long the router still refuses logins, and whether it refused these credentials before.
    qint64 loginBlockedMs = 0;
    bool rejected = false;
    // DeviceList: the interface wanted, and with auto whether to ask for the REST interface first.
    InterfaceChoice interfaceChoice = InterfaceChoice::Auto;
    bool probeRest = true;
    // DeviceStats of a device read through the REST interface: its unit's id there.
    QString restUid;
};

// How a request ended: the session it left behind, and its answer or the error that ended it.
struct FritzRequestOutcome
{
    FritzCommand command = FritzCommand::Login;
    FritzSessionState session;
    std::optional<Error> error;
    // CertificateUntrusted: the key the router offered.
    CertificateOffer certificate;
    // What the request learnt about the login: a BlockTime from the router (session.blockTime), a
    // refusal of the credentials, a new session, the session answered with.
    bool blockTimeRead = false;
    bool loginRejected = false;
    bool loggedIn = false;
    bool sessionConfirmed = false;
    FritzAnswer answer;
};

// The client's half on its worker thread: runs one request at a time with its own HTTP handle
// and reports its log lines and its outcome through signals, which reach the client queued.
class FritzClientWorker : public QObject
{
    Q_OBJECT

public:
    FritzClientWorker();
    ~FritzClientWorker() override;
    FritzClientWorker(const FritzClientWorker &) = delete;
    FritzClientWorker &operator=(const FritzClientWorker &) = delete;

    // From any thread: the running transfer, and every later one of this request, fails at its
    // next progress check.
    void abort() { m_abort = true; }
    // From the client's thread, before a request is handed over.
    void clearAbort() { m_abort = false; }

    // What the REST interface reported that the log has already got: errors and notes while they last,
    // members the program does not know for as long as it runs. Bounded.
    struct RestLogState
    {
        QSet<QString> active;
        QSet<QString> unknownFields;
    };

    // On the worker's thread. Emits requestDone() whatever happens.
    void run(const FritzRequest &request);

signals:
    // Already filtered by the request's log level; secrets masked.
    void logLine(const QString &line);
    void requestDone(const FritzRequestOutcome &outcome);

private:
    CURL *m_curl = nullptr;
    RestLogState m_restLog;
    std::atomic<bool> m_abort{false};
};
