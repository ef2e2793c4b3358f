#pragma once

#include "core/DeviceHistory.h"
#include "core/DeviceRecords.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct FritzRequest;
struct FritzRequestOutcome;

// What one request needs from the client, copied when the request starts: a change of the URL or
// the password while a request runs takes effect at the next one.
struct FritzRequestSettings
{
    QString baseUrl; // as the user typed it; normalised when the request starts
    QString username;
    QString password; // in the clear; only ever sent hashed
    qint32 logLevel = 2;
    qint32 connectTimeoutMs = 30000;
    qint32 readTimeoutMs = 30000;
    // For one HTTP request from its start to its last byte, redirects included: a router that
    // trickles its answer would otherwise hold a request for as long as it likes.
    qint32 deadlineMs = 60000;
};

// The session as the router last granted it. Lives in the client; each request takes a copy and
// hands back the session it ended with.
struct FritzSessionState
{
    QString sid; // empty or all zeros: no session
    qint32 blockTime = 0;
    qint32 homeAutoRight = 0;
};

// The client of the router's home-automation interface. One object per program, owned by whoever
// starts the program and handed to who needs it. Requests run one at a time on the client's own
// worker thread; each one ends with its result signal, or with requestFailed() when an error ended
// it, and then with requestFinished(). A request started while another runs is refused: the call
// returns false and the log gets one line at level 1 ("<command> refused - another request is in
// progress"). Used from the thread that created it.
class FritzClient : public QObject
{
    Q_OBJECT

public:
    // Asks the user for the router password; the entry, or an empty text when cancelled.
    using PasswordPrompt = std::function<QString()>;

    explicit FritzClient(QObject *parent = nullptr);
    // Aborts a running request and waits for the worker thread to end.
    ~FritzClient() override;

    void setBaseUrl(const QString &url);
    QString baseUrl() const;
    void setUsername(const QString &username);
    QString username() const;
    void setPassword(const QString &password);
    QString password() const;
    // 0 errors, 1 information, 2 details, 3 all; lines above the level are not written.
    void setLogLevel(qint32 level);
    qint32 logLevel() const;
    // Connect and read time-outs in milliseconds (30 s each unless changed; tests shorten them).
    void setTimeouts(qint32 connectMs, qint32 readMs);
    // The overall deadline of one HTTP request in milliseconds (60 s unless changed); a request
    // still running then ends within a second, as a failed transfer does.
    void setDeadline(qint32 ms);
    qint32 deadline() const;
    // Asked on this thread when a login needs the password and none is set; the entry is kept.
    void setPasswordPrompt(PasswordPrompt prompt);

    FritzSessionState session() const;
    // Forgets the session id, so that the next request logs in anew.
    void clearSession();

    // True from the start of a request until its requestFinished(); start the next one from there.
    bool isBusy() const;
    // Ends a running transfer within a second; the request then ends as a failed transfer does.
    void abort();

    // The commands. Each returns false when it was refused.
    bool requestLogin();                          // loginFinished
    bool requestLogout();                         // logoutFinished
    bool requestDeviceList();                     // deviceListReady
    bool requestDeviceListEx();                   // deviceListExReady
    bool requestEnergyStats(quint8 id);           // energyStatsReady
    bool requestTemperature(const QString &ain);  // temperatureReady
    bool requestSwitchList();                     // switchListReady
    bool requestSwitchPower(const QString &ain);  // switchPowerReady
    // The router's own history of one device (getbasicdevicestats). A router that answers 400 (its
    // firmware lacks the command, or the device keeps no statistics) ends it with requestFailed()
    // of the error class "EUnsupported".
    bool requestDeviceStats(const QString &ain); // deviceStatsReady
    // A plain GET of BaseUrl/resource?params (no login); the body on status 200, else empty.
    bool requestResource(const QString &resource, const QList<QPair<QString, QString>> &params); // resourceReady

    // The line as the client's log would get it, or nothing when level is above the log level.
    // For the program's own lines that belong with the router's (the recorder, the cycle).
    void writeLog(const QString &line, qint32 level);

signals:
    // One log entry (it may hold CR LF breaks), already filtered by the log level. Secrets masked.
    void logLine(const QString &line);

    void loginFinished(bool loggedIn);
    void logoutFinished(bool loggedOut);
    // An empty list when the router gave none; the log says why.
    void deviceListReady(const FritzDeviceList &devices);
    // These two come only when the router answered; otherwise the receiver keeps what it has.
    void deviceListExReady(const FritzDeviceExList &devices);
    void energyStatsReady(const EnergyStats &stats);
    void temperatureReady(const QString &ain, float celsius);
    void switchListReady(const QStringList &ains);
    void switchPowerReady(const QString &ain, float watts);
    void deviceStatsReady(const DeviceHistory &history);
    void resourceReady(const QString &body);

    // An error ended the request; message is the error's text (e.g. the reader's message). With
    // nothing connected here, the log gets "Error:<message>" at level 0 instead.
    void requestFailed(const QString &errorClass, const QString &message);
    // The client is idle again; comes after the request's result or failure.
    void requestFinished();

private:
    bool startRequest(const QString &what, FritzRequest request, bool needsLogin);
    void deliverOutcome(const FritzRequestOutcome &outcome);

    struct Private;
    std::unique_ptr<Private> d;
};
