#pragma once

#include "core/DeviceHistory.h"
#include "core/DeviceRecords.h"
#include "core/Errors.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct FritzRequest;
struct FritzRequestOutcome;
class FritzClientWorker;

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

// The router's two ways of giving its smart-home devices: the classic device list
// (getdevicelistinfos, every FRITZ!OS) and the smart-home REST interface (FRITZ!OS 8.20 and later),
// the only one that gives the FRITZ!Smart Energy 250's power.
enum class FritzInterface
{
    Unknown, // no device list read yet
    Classic,
    Rest
};

// Which interface the user wants: the REST one where the router offers it (auto), or one of them.
enum class InterfaceChoice
{
    Auto,
    Classic,
    Rest
};

// "auto", "classic", "rest" as the settings file holds them; anything else reads as auto.
InterfaceChoice interfaceChoiceFromText(const QString &text);
QString interfaceChoiceText(InterfaceChoice choice);

// The commands of the client.
enum class FritzCommand
{
    Login,
    Logout,
    DeviceList,
    DeviceListEx,
    EnergyStats,
    Temperature,
    SwitchList,
    SwitchPower,
    Resource,
    DeviceStats,
};

// What a request brought back; the member that holds it depends on the command.
struct FritzAnswer
{
    // False when the router gave nothing to deliver (DeviceListEx, EnergyStats): the receiver then
    // keeps what it has.
    bool delivered = false;
    bool ok = false;         // Login, Logout
    FritzDeviceList devices; // DeviceList: empty when the router gave none; the log says why
    FritzDeviceExList devicesEx;
    EnergyStats energyStats;
    QString ain;           // Temperature, SwitchPower
    float number = 0;      // Temperature (°C), SwitchPower (W)
    QStringList lines;     // SwitchList
    QString body;          // Resource
    DeviceHistory history; // DeviceStats
    FritzInterface interface = FritzInterface::Unknown; // DeviceList: the one that gave the devices
};

using FritzResult = Result<FritzAnswer>;

// The key of a certificate the router offered and the client did not trust.
struct CertificateOffer
{
    QString pin;          // as FritzClient::setCertificatePin() takes it
    QString fingerprint;  // the certificate's SHA-256 in hex pairs
    bool changed = false; // a key was pinned and the router offered another one
    bool isEmpty() const { return pin.isEmpty(); }
};

// One request of the client. It ends in exactly one finished() with its answer or the error that
// ended it, and deletes itself afterwards (from the event loop): keep it in a QPointer, or take
// what it brings in the slot.
class FritzReply : public QObject
{
    Q_OBJECT

public:
    FritzCommand command() const { return m_command; }
    bool isFinished() const { return m_result.has_value(); }
    // After finished(): the offered key when the error is ErrorKind::CertificateUntrusted.
    CertificateOffer certificateOffer() const { return m_certificate; }

signals:
    void finished(const FritzResult &result);

private:
    friend class FritzClient;
    FritzReply(FritzCommand command, QObject *parent) : QObject(parent), m_command(command) {}

    FritzCommand m_command;
    std::optional<FritzResult> m_result;
    CertificateOffer m_certificate;
};

// The client of the router's home-automation interface. One object per program, owned by whoever
// starts the program and handed to who needs it. Requests run one at a time on the client's own
// worker thread; each has its own FritzReply, which ends with its result, and then the client says
// requestFinished(). A request started while another runs is refused: the call returns nullptr and
// the log gets one line at level 1 ("<command> refused - another request is in progress"). A
// request that needs a login while no password is set is not sent: its reply ends at once with
// ErrorKind::PasswordNeeded (ask the user first). Used from the thread that created it.
class FritzClient : public QObject
{
    Q_OBJECT

public:
    explicit FritzClient(QObject *parent = nullptr);
    // Aborts a running request and waits for the worker thread to end.
    ~FritzClient() override;

    void setBaseUrl(const QString &url);
    QString baseUrl() const;
    void setUsername(const QString &username);
    QString username() const;
    void setPassword(const QString &password);
    QString password() const;
    // True when a request that logs in would end with ErrorKind::PasswordNeeded.
    bool needsPassword() const;
    // 0 errors, 1 information, 2 details, 3 all; lines above the level are not written. Information
    // is what a user follows (readings stored, imports); the request lines, with their URLs and
    // function names, start at details, the router's answers too.
    void setLogLevel(qint32 level);
    qint32 logLevel() const;
    // Connect and read time-outs in milliseconds (30 s each unless changed; tests shorten them).
    void setTimeouts(qint32 connectMs, qint32 readMs);
    // The overall deadline of one HTTP request in milliseconds (60 s unless changed); a request
    // still running then ends within a second, as a failed transfer does.
    void setDeadline(qint32 ms);
    qint32 deadline() const;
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
    // needs a login before then fails at once with ErrorKind::LoginBlocked and sends nothing.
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

    // The interface the device list is read through (auto unless set). With auto a router is asked
    // for the REST interface first: one that offers it is read through it, one that answers 404 is
    // read through the classic list, and asked again after restProbeInterval().
    void setInterfaceChoice(InterfaceChoice choice);
    InterfaceChoice interfaceChoice() const;
    // The interface the last device list came through.
    FritzInterface currentInterface() const;
    static constexpr qint64 DefaultRestProbeIntervalMs = 10 * 60 * 1000;
    void setRestProbeInterval(qint64 ms);

    // The commands. Each gives the request's reply, or nullptr when it was refused.
    FritzReply *requestLogin();
    FritzReply *requestLogout();
    FritzReply *requestDeviceList();
    FritzReply *requestDeviceListEx();
    FritzReply *requestEnergyStats(quint8 id);
    FritzReply *requestTemperature(const QString &ain);
    FritzReply *requestSwitchList();
    FritzReply *requestSwitchPower(const QString &ain);
    // The router's own history of one device (getbasicdevicestats). A router that answers 400 (its
    // firmware lacks the command, or the device keeps no statistics) ends it with
    // ErrorKind::Unsupported.
    FritzReply *requestDeviceStats(const QString &ain);
    // A plain GET of BaseUrl/resource?params (no login); the body on status 200, else empty.
    FritzReply *requestResource(const QString &resource, const QList<QPair<QString, QString>> &params);

    // The line as the client's log would get it, or nothing when level is above the log level.
    // For the program's own lines that belong with the router's (the recorder, the cycle).
    void writeLog(const QString &line, qint32 level);

signals:
    // One log entry (it may hold CR LF breaks), already filtered by the log level. Secrets masked.
    void logLine(const QString &line);

    // The router refused the user name or password; it takes the next attempt after blockSeconds.
    // Comes before the request's reply ends.
    void loginRejected(int blockSeconds);
    // The device list came through another interface than the last one (a firmware update, the
    // setting changed).
    void interfaceChanged(FritzInterface current);
    // A login gave a new session (also after a rejection: the outage is over).
    void loginSucceeded();

    // The client is idle again; comes after the request's reply has ended.
    void requestFinished();

private:
    FritzReply *startRequest(const QString &what, FritzRequest request, bool needsLogin);
    void deliverOutcome(const FritzRequestOutcome &outcome);

    struct Private;
    std::unique_ptr<Private> d;
};
