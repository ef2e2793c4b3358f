#pragma once

#include "DeviceSet.h"
#include "RestApi.h"
#include "SimCertificate.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// Which challenges login_sid.lua hands out: MD5 only (older firmware), PBKDF2 only, or PBKDF2 to a
// request that asks with version=2 and MD5 otherwise (today's routers).
enum class LoginMode
{
    Md5,
    Pbkdf2,
    Both
};

struct SimConfig
{
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("secret");
    QByteArray devicesXml; // the device set that /_sim/reset returns to
    bool frozen = false;
    int sessionTimeoutSec = 20 * 60;
    LoginMode loginMode = LoginMode::Both;
    bool tls = false; // HTTPS with a self-signed certificate made at start
    bool deviceStats = true; // false: getbasicdevicestats answers 400, as firmware without it does
    bool dataTime = true;    // false: its series carry no datatime, as older firmware sends them
    RestConfig rest;         // the smart-home REST interface, the meter reader, the generator outlet
};

// The router's answer to login_sid.lua: AVM's MD5 response for a challenge.
QString loginResponse(const QString &challenge, const QString &password);
// The same for a "2$<iter1>$<salt1>$<iter2>$<salt2>" challenge: "<salt2>$<hex>" of PBKDF2-HMAC-SHA256
// applied twice, first to the UTF-8 password with salt1, then to that hash with salt2.
QString pbkdf2LoginResponse(const QString &challenge, const QString &password);

// The simulated FRITZ!Box: router pages plus the /_sim/ control endpoint. httplib serves requests from a
// thread pool, so every piece of state below is guarded by m_mutex.
class SimServer
{
public:
    explicit SimServer(const SimConfig &config);
    ~SimServer();

    // Binds 127.0.0.1 (port 0: a free one); returns the port or -1.
    int bind(int port);
    // Serves until stop(); false when the server could not run.
    bool run();
    // Safe from any thread; also wakes delayed answers.
    void stop();
    // The current certificate with tls on; nullptr without.
    const SimCertificate *certificate() const { return m_certificate.get(); }

private:
    using Clock = std::chrono::steady_clock;

    enum class Page
    {
        Login,
        HomeAutoSwitch,
        EnergyQuery,
        HomeAutoData,
        Rest,
        Unknown
    };

    struct Session
    {
        QString sid;
        Clock::time_point lastUse;
        int homeAuto = 2;
    };

    struct Fault
    {
        QString path; // empty: every router page
        int status = 500;
        int count = 0;
    };

    // What a router request has to suffer before (or instead of) its normal answer.
    struct Mischief
    {
        bool drop = false;
        int delayMs = 0;
        int status = 0;
        bool malformed = false;
        bool empty = false;
        QByteArray redirectTo; // empty: no redirect
        int redirectStatus = 302;
        bool ownBody = false; // answer with body and bodyType instead
        QByteArray body;
        QByteArray bodyType;
        int trickleBps = 0; // 0: the answer goes out at once
    };

    void handleControl(const httplib::Request &req, httplib::Response &res);
    void handleRouter(const httplib::Request &req, httplib::Response &res);
    Mischief takeMischief(const QString &path, const QString &query);
    void answerRouter(Page page, const Mischief &mischief, const httplib::Request &req,
                      httplib::Response &res);
    void waitDelay(int ms);
    void trickle(httplib::Response &res, int bytesPerSecond);
    void dropConnection(const httplib::Request &req);

    void answerLogin(const httplib::Request &req, httplib::Response &res);
    void answerHomeAutoSwitch(const httplib::Request &req, httplib::Response &res);
    void answerEnergyQuery(const httplib::Request &req, httplib::Response &res);
    void answerHomeAutoData(const httplib::Request &req, httplib::Response &res);
    void answerRest(const QString &path, const httplib::Request &req, httplib::Response &res);

    // Under m_mutex.
    void resetLocked();
    QString newChallengeLocked(bool pbkdf2);
    Session *validSessionLocked(const QString &sid);
    Session &createSessionLocked();
    QByteArray sessionInfoLocked(const QString &sid, const Session *session, bool pbkdf2);
    int blockTimeLocked() const;
    // A router page asked with a session id that is not (or no longer) valid: 403, and the router
    // ends every session of the address (here: all of them).
    void forbidLocked(httplib::Response &res);
    int liveSessionsLocked() const;
    double secondsSinceStart() const;
    // The router's clock: the real one, or the moment /_sim/clock fixed. Seconds since the start
    // drive the moving readings; Unix seconds date the statistics.
    double routerSecondsLocked() const;
    qint64 routerEpochLocked() const;
    QByteArray statsJsonLocked() const;

    SimConfig m_config;
    std::unique_ptr<SimCertificate> m_certificate; // before m_server, which uses it
    httplib::Server *m_server = nullptr;
    int m_port = 0;
    Clock::time_point m_started;
    qint64 m_startedEpoch = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    quint64 m_resetGeneration = 0;

    DeviceSet m_devices;
    RestApi m_rest;
    std::vector<Session> m_sessions;
    std::deque<QString> m_challenges;
    int m_failedLogins = 0;
    int m_blockedLogins = 0;
    int m_forbidden = 0;
    int m_failedInRow = 0;
    Clock::time_point m_blockedUntil;
    int m_homeAutoRight = 2;
    bool m_noLogin = false;
    std::vector<Fault> m_faults;
    int m_delayMs = 0;
    int m_delayCount = 0;
    int m_malformedCount = 0;
    int m_emptyCount = 0;
    int m_emptySkip = 0; // router requests answered normally before the empty ones
    int m_dropCount = 0;
    QByteArray m_redirectTo;
    int m_redirectStatus = 302;
    int m_redirectCount = 0;
    QString m_redirectPath; // empty: every router page
    QByteArray m_ownBody;
    QByteArray m_ownBodyType;
    int m_ownBodyCount = 0;
    QString m_ownBodyPath; // empty: every router page
    int m_trickleBps = 0;
    int m_trickleCount = 0;
    int m_logins = 0;
    bool m_deviceStats = true;
    bool m_dataTime = true;
    qint64 m_fixedEpoch = 0; // 0: the real clock
    QMap<QString, int> m_requests;
    QMap<QString, int> m_commands; // homeautoswitch.lua requests by switchcmd
    QMap<QString, QString> m_lastQuery;
};
