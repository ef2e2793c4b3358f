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
    // For an https:// URL: the trusted key of the router's certificate, "sha256//<base64>" as
    // libcurl pins it. Empty: the certificate must pass the usual CA and host-name checks.
    QString certificatePin;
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
    // The pinned key of the router's certificate for https:// URLs (see FritzRequestSettings); the
    // next request uses it.
    void setCertificatePin(const QString &pin);
    QString certificatePin() const;

    // Milliseconds of a steady clock: when the router accepts the next login, when the session was
    // last used. A steady timer of the client's own unless set (tests step it by hand).
    using MonotonicClock = std::function<qint64()>;
    void setMonotonicClock(MonotonicClock clock);
    // Routers end sessions idle for 20 minutes; one idle longer than this is asked about first.
    static constexpr qint64 DefaultSessionIdleLimitMs = 10 * 60 * 1000;
    void setSessionIdleLimit(qint64 ms);
    qint64 sessionIdleLimit() const;
    // How long the router still refuses login attempts; 0 when it takes one now. A command that
    // needs a login before then fails at once with the class "ELoginBlocked" and sends nothing.
    qint64 loginBlockedForMs() const;
    // True while the client holds a session the router granted (as far as it knows).
    bool hasSession() const;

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

    // The router refused the user name or password; it takes the next attempt after blockSeconds.
    // Comes before the request's result.
    void loginRejected(int blockSeconds);
    // A login gave a new session (also after a rejection: the outage is over).
    void loginSucceeded();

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
    // The router's certificate is not trusted: no key is pinned and the CA check failed, or the key
    // differs from the pinned one (changed). Nothing was sent to the router. Comes before the
    // request's requestFailed() with the class "ECertificateUntrusted". offeredPin is the key's pin
    // as setCertificatePin() takes it, fingerprint the certificate's SHA-256 in hex pairs.
    void certificateNotTrusted(const QString &offeredPin, const QString &fingerprint, bool changed);
    // The client is idle again; comes after the request's result or failure.
    void requestFinished();

private:
    bool startRequest(const QString &what, FritzRequest request, bool needsLogin);
    void deliverOutcome(const FritzRequestOutcome &outcome);

    struct Private;
    std::unique_ptr<Private> d;
};
