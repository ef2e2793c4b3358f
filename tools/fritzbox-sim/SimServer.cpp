#include "SimServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>

namespace {

// The sid in answers that carry no session; createSessionLocked() draws again if it comes up by
// chance.
const QString kNoSession = QStringLiteral("0000000000000000");
constexpr size_t kMaxSessions = 64;
// Each login answer issues a challenge, so this bounds what clients that never log in can pile up.
constexpr size_t kMaxChallenges = 32;
// Fewer rounds than a router's (tens of thousands): tests log in often, and the sum is the same.
constexpr int kPbkdf2Iterations1 = 10000;
constexpr int kPbkdf2Iterations2 = 1000;
constexpr int kMaxBlockTime = 3600;
// Caps the distinct keys in the request and command counters; once it is reached, new names are
// counted together under "other".
constexpr int kMaxStatPaths = 100;
constexpr size_t kMaxFaults = 100;
// A delayed or trickled answer holds its thread for the whole time, so the pool needs room to
// serve other requests meanwhile.
constexpr int kThreads = 32;
// Bodies a test hands over to be served; a little above the client's answer cap.
constexpr qint64 kMaxOwnBody = 64 * 1024 * 1024;

const char kXmlType[] = "text/xml; charset=utf-8";
const char kTextType[] = "text/plain; charset=utf-8";
const char kJsonType[] = "application/json; charset=utf-8";

QString param(const httplib::Request &req, const char *name)
{
    return QString::fromStdString(req.get_param_value(name));
}

// A missing parameter yields the fallback and succeeds; one that is present but empty or not a
// number fails, so "count=" is an error and not the default.
bool intParam(const httplib::Request &req, const char *name, int fallback, int *value)
{
    if (!req.has_param(name)) {
        *value = fallback;
        return true;
    }
    bool ok = false;
    *value = param(req, name).toInt(&ok);
    return ok;
}

// One engine for the whole process, without a lock of its own: the callers below draw from it
// while holding the server's mutex.
std::mt19937 &randomEngine()
{
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

QString randomHex(int digits)
{
    static const char hex[] = "0123456789abcdef";
    std::uniform_int_distribution<int> pick(0, 15);
    QString text;
    for (int i = 0; i < digits; ++i)
        text.append(QLatin1Char(hex[pick(randomEngine())]));
    return text;
}

void answer(httplib::Response &res, int status, const QByteArray &body, const char *type)
{
    res.status = status;
    res.set_content(body.constData(), size_t(body.size()), type);
}

// Lets a test name a path with or without its leading slash: "/login_sid.lua" and "login_sid.lua"
// compare equal. An empty path stays empty, which the disturbances take to mean every page.
QString normalisedPath(QString path)
{
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

} // namespace

// The MD5 login: the answer is the challenge, a dash and the hex hash of "<challenge>-<password>".
// answerLogin() compares a client's response with this text.
QString loginResponse(const QString &challenge, const QString &password)
{
    // AVM hashes UTF-16LE and replaces every character beyond Latin-1 by a dot first.
    QString text = challenge + QLatin1Char('-') + password;
    // A password "a€" is hashed as "a.", while "é" (0xE9) still fits in Latin-1 and stays.
    for (QChar &c : text) {
        if (c.unicode() > 0xff)
            c = QLatin1Char('.');
    }
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    // Low byte first, so "a" becomes 61 00. After the replacement above the high byte is zero
    // throughout, but it must still be hashed.
    for (const QChar c : std::as_const(text)) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return challenge + QLatin1Char('-') +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The PBKDF2 login in two rounds. A challenge "2$<iterations1>$<salt1>$<iterations2>$<salt2>"
// splits into five parts; the password is derived with the first salt, and that result serves as
// the key for the second. The answer is "<salt2>$<hash>". Any other number of parts gives an empty
// string.
QString pbkdf2LoginResponse(const QString &challenge, const QString &password)
{
    const auto derive = [](const QByteArray &key, const QByteArray &salt, int iterations) {
        // PBKDF2 appends the block number, 1 in big-endian, to the salt. One block is enough, as
        // the 32 bytes wanted are just the length of a SHA-256 result.
        QByteArray u = QMessageAuthenticationCode::hash(salt + QByteArray("\0\0\0\1", 4), key,
                                                        QCryptographicHash::Sha256);
        QByteArray sum = u;
        // Starts at 1 because the first HMAC is already in the sum: 1000 iterations mean 1000
        // HMACs in total.
        for (int i = 1; i < iterations; ++i) {
            u = QMessageAuthenticationCode::hash(u, key, QCryptographicHash::Sha256);
            for (int j = 0; j < sum.size(); ++j)
                sum[j] = char(sum[j] ^ u[j]);
        }
        return sum;
    };
    const QStringList parts = challenge.split(QLatin1Char('$'));
    if (parts.size() != 5)
        return QString();
    const QByteArray hash1 =
        derive(password.toUtf8(), QByteArray::fromHex(parts[2].toLatin1()), parts[1].toInt());
    const QByteArray hash2 = derive(hash1, QByteArray::fromHex(parts[4].toLatin1()), parts[3].toInt());
    return parts[4] + QLatin1Char('$') + QString::fromLatin1(hash2.toHex());
}

namespace {

// The server's TLS context keeps a pointer to the certificate, which must therefore outlive the
// server. The caller owns the returned server; when the setup fails it is deleted here before the
// exception leaves.
httplib::Server *newTlsServer(SimCertificate *certificate)
{
    auto *server =
        new httplib::SSLServer([certificate](SSL_CTX &context) { return certificate->attachTo(context); });
    if (!server->is_valid()) {
        delete server;
        throw std::runtime_error("cannot set up TLS");
    }
    return server;
}

} // namespace

// newTlsServer() uses the finished certificate, so m_certificate must be initialised before
// m_server, which the order of their declaration decides. resetLocked() runs without the lock
// here, since no other thread knows the object yet.
SimServer::SimServer(const SimConfig &config)
    : m_config(config), m_certificate(config.tls ? std::make_unique<SimCertificate>() : nullptr),
      m_server(config.tls ? newTlsServer(m_certificate.get()) : new httplib::Server), m_started(Clock::now()),
      m_startedEpoch(QDateTime::currentSecsSinceEpoch()), m_rest(config.rest, config.frozen)
{
    resetLocked();

    m_server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // httplib tries the patterns in the order they were added, so the control pattern must stand
    // before the catch-all GET. A POST to /_sim/ has no such entry and goes to the router pages.
    m_server->Get(R"(/_sim/([A-Za-z]+))",
                  [this](const httplib::Request &req, httplib::Response &res) { handleControl(req, res); });
    m_server->Get(R"(.*)",
                  [this](const httplib::Request &req, httplib::Response &res) { handleRouter(req, res); });
    m_server->Post(R"(.*)",
                   [this](const httplib::Request &req, httplib::Response &res) { handleRouter(req, res); });
}

SimServer::~SimServer()
{
    // Deleted in the body, while the members still live: the server's TLS context and handlers
    // point at them.
    delete m_server;
}

// Port 0 lets the system choose a free port. Returns the port bound, or -1 on failure.
int SimServer::bind(int port)
{
    if (port == 0)
        m_port = m_server->bind_to_any_port("127.0.0.1");
    else
        m_port = m_server->bind_to_port("127.0.0.1", port) ? port : -1;
    return m_port;
}

bool SimServer::run()
{
    return m_server->listen_after_bind();
}

void SimServer::stop()
{
    {
        // The flag is set under the mutex, so a thread that has just tested it and is about to
        // sleep cannot miss the wake-up. The waiters are woken before the server stops, since
        // their threads would otherwise sleep out the full delay.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server->stop();
}

double SimServer::secondsSinceStart() const
{
    return std::chrono::duration<double>(Clock::now() - m_started).count();
}

// Seconds since the start on the router's clock. A fixed clock stands still: started at epoch 1000
// and fixed at 1600, it gives 600 at each call, and an epoch before the start gives a negative
// number. Zero in m_fixedEpoch means the real clock.
double SimServer::routerSecondsLocked() const
{
    return m_fixedEpoch ? double(m_fixedEpoch - m_startedEpoch) : secondsSinceStart();
}

qint64 SimServer::routerEpochLocked() const
{
    return m_fixedEpoch ? m_fixedEpoch : QDateTime::currentSecsSinceEpoch();
}

// Puts everything a test can change back to the configured start state. The certificate and the
// start time stay, so a pin a client has learnt still holds. Waking the sleeping threads is left
// to the caller.
void SimServer::resetLocked()
{
    m_devices = DeviceSet();
    m_devices.setStatic(m_config.frozen);
    QString error;
    m_devices.load(m_config.devicesXml, &error); // checked once at start-up
    m_rest.reset();
    m_sessions.clear();
    m_challenges.clear();
    m_failedLogins = 0;
    m_blockedLogins = 0;
    m_forbidden = 0;
    m_failedInRow = 0;
    m_blockedUntil = Clock::time_point();
    // The pages ask for at least 1, so sessions have the smart-home right until a test lowers it.
    m_homeAutoRight = 2;
    m_noLogin = false;
    m_faults.clear();
    m_delayMs = 0;
    m_delayCount = 0;
    m_malformedCount = 0;
    m_emptyCount = 0;
    m_emptySkip = 0;
    m_dropCount = 0;
    m_redirectTo.clear();
    m_redirectStatus = 302;
    m_redirectCount = 0;
    m_redirectPath.clear();
    m_ownBody.clear();
    m_ownBodyType.clear();
    m_ownBodyCount = 0;
    m_ownBodyPath.clear();
    m_trickleBps = 0;
    m_trickleCount = 0;
    m_logins = 0;
    m_deviceStats = m_config.deviceStats;
    m_dataTime = m_config.dataTime;
    m_fixedEpoch = 0;
    m_requests.clear();
    m_commands.clear();
    m_lastQuery.clear();
    // Waiting threads compare this number with the one they saw at first. A counter works where a
    // flag would not, because nobody has to clear it after the last waiter has gone.
    ++m_resetGeneration;
}

// ---- control endpoint ----

void SimServer::handleControl(const httplib::Request &req, httplib::Response &res)
{
    // Exceptions, such as those a failed renewal throws, become a 500 with their text, so the test
    // sees the reason.
    try {
        const QString command = QString::fromStdString(req.matches[1]);
        // Zero is allowed: for commands that just set a counter, such as drop, delay or redirect,
        // it cancels what is still pending.
        int count = 1;
        if (!intParam(req, "count", 1, &count) || count < 0)
            return answer(res, 400, "bad count\n", kTextType);

        // Held for the whole command, so no request sees half of its settings. It is a unique_lock
        // because reset releases it early.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (command == QLatin1String("reset")) {
            resetLocked();
            // Unlocked before notifying, so the woken threads do not run straight into the held
            // mutex.
            lock.unlock();
            m_wake.notify_all();
        } else if (command == QLatin1String("fault")) {
            int status = 0;
            if (!req.has_param("status") || !intParam(req, "status", 0, &status) || status < 100 ||
                status > 599)
                return answer(res, 400, "bad status\n", kTextType);
            if (m_faults.size() >= kMaxFaults)
                return answer(res, 400, "too many faults\n", kTextType);
            // Faults queue up, and the first one matching a request's path is taken. The other
            // disturbances have one slot each, which a new command overwrites.
            m_faults.push_back({normalisedPath(param(req, "path")), status, count});
        } else if (command == QLatin1String("delay")) {
            int ms = 0;
            if (!intParam(req, "ms", 0, &ms) || ms < 0)
                return answer(res, 400, "bad ms\n", kTextType);
            m_delayMs = ms;
            m_delayCount = count;
        } else if (command == QLatin1String("malformed")) {
            m_malformedCount = count;
        } else if (command == QLatin1String("empty")) {
            int skip = 0;
            if (!intParam(req, "skip", 0, &skip) || skip < 0)
                return answer(res, 400, "bad skip\n", kTextType);
            // With skip=2 and count=1 two requests pass as usual and the third gets the empty
            // answer.
            m_emptyCount = count;
            m_emptySkip = skip;
        } else if (command == QLatin1String("drop")) {
            m_dropCount = count;
        } else if (command == QLatin1String("redirect")) {
            int status = 302;
            if (!intParam(req, "status", 302, &status) || status < 300 || status > 399)
                return answer(res, 400, "bad status\n", kTextType);
            if (!req.has_param("to") || req.get_param_value("to").empty())
                return answer(res, 400, "bad to\n", kTextType);
            m_redirectTo = QByteArray::fromStdString(req.get_param_value("to"));
            m_redirectStatus = status;
            m_redirectCount = count;
            m_redirectPath = normalisedPath(param(req, "path"));
        } else if (command == QLatin1String("body")) {
            // Read now, so that a test may remove its file at once.
            QFile file(param(req, "file"));
            // The size is checked before reading, so a huge file is never loaded.
            if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxOwnBody)
                return answer(res, 400, "bad file\n", kTextType);
            m_ownBody = file.readAll();
            m_ownBodyType = req.has_param("type") ? QByteArray::fromStdString(req.get_param_value("type"))
                                                  : QByteArray(kXmlType);
            m_ownBodyCount = count;
            m_ownBodyPath = normalisedPath(param(req, "path"));
        } else if (command == QLatin1String("trickle")) {
            int bps = 0;
            if (!intParam(req, "bps", 0, &bps) || bps < 1)
                return answer(res, 400, "bad bps\n", kTextType);
            m_trickleBps = bps;
            m_trickleCount = count;
        } else if (command == QLatin1String("expire")) {
            // Leaves the challenges alone, so a client can still log in with one it already holds;
            // reboot drops both.
            m_sessions.clear();
        } else if (command == QLatin1String("reboot")) {
            // A router that restarts forgets its sessions and the challenges it handed out.
            m_sessions.clear();
            m_challenges.clear();
        } else if (command == QLatin1String("blocktime")) {
            int seconds = 0;
            if (!req.has_param("sec") || !intParam(req, "sec", 0, &seconds) || seconds < 0 ||
                seconds > kMaxBlockTime)
                return answer(res, 400, "bad sec\n", kTextType);
            // Zero lifts the block at once. The count of failures in a row is untouched, so the
            // next wrong login goes on doubling from where it stood.
            m_blockedUntil =
                seconds == 0 ? Clock::time_point() : Clock::now() + std::chrono::seconds(seconds);
        } else if (command == QLatin1String("rights")) {
            int level = 0;
            if (!req.has_param("homeauto") || !intParam(req, "homeauto", 0, &level))
                return answer(res, 400, "bad homeauto\n", kTextType);
            // Holds for sessions created from now on, as each one copies the level at login. Zero
            // makes the pages refuse; a negative level also leaves the right out of the login
            // answer.
            m_homeAutoRight = level;
        } else if (command == QLatin1String("nologin")) {
            m_noLogin = param(req, "on") == QLatin1String("1");
        } else if (command == QLatin1String("set")) {
            QList<QPair<QString, QString>> values;
            // "ain" selects the device; the remaining parameters are the values to change on it.
            for (const auto &[key, value] : req.params) {
                if (key != "ain")
                    values.append({QString::fromStdString(key), QString::fromStdString(value)});
            }
            QString error;
            // The status hangs on the exact error text: "unknown ain" becomes 404, anything else
            // 400. Rewording that message in the device set would change the answer here and in
            // glitch and profile below.
            if (!m_devices.set(param(req, "ain"), values, &error))
                return answer(res, error == QLatin1String("unknown ain") ? 404 : 400, error.toUtf8() + '\n',
                              kTextType);
        } else if (command == QLatin1String("newcert") || command == QLatin1String("cert")) {
            if (!m_certificate)
                return answer(res, 404, "not serving https (start with --tls)\n", kTextType);
            // Takes the certificate's own mutex while the server's is held. The handshake callback
            // takes the certificate's alone, so the two cannot deadlock. The pin read afterwards
            // is already the new one.
            if (command == QLatin1String("newcert"))
                m_certificate->renew();
            QJsonObject body;
            body.insert(QStringLiteral("pin"), m_certificate->pin());
            body.insert(QStringLiteral("fingerprint"), m_certificate->fingerprint());
            return answer(res, 200, QJsonDocument(body).toJson(QJsonDocument::Compact), kJsonType);
        } else if (command == QLatin1String("glitch")) {
            const bool spike = param(req, "kind") == QLatin1String("spike");
            bool ok = true;
            // Without "wh" a spike is 100000 and any other kind 1000; ok then keeps its initial
            // true.
            const qint64 wh = req.has_param("wh") ? param(req, "wh").toLongLong(&ok) : spike ? 100000 : 1000;
            if (!ok || wh < 0)
                return answer(res, 400, "bad wh\n", kTextType);
            QString error;
            if (!m_devices.addGlitch(param(req, "ain"), param(req, "kind"), wh, count, &error))
                return answer(res, error == QLatin1String("unknown ain") ? 404 : 400, error.toUtf8() + '\n',
                              kTextType);
        } else if (command == QLatin1String("firmware")) {
            // A switch the request does not mention keeps its setting.
            if (req.has_param("devicestats"))
                m_deviceStats = param(req, "devicestats") == QLatin1String("1");
            if (req.has_param("datatime"))
                m_dataTime = param(req, "datatime") == QLatin1String("1");
        } else if (command == QLatin1String("profile")) {
            // Starts now on the router's clock, or at `at` (Unix seconds).
            bool ok = true;
            const double delay = req.has_param("delay") ? param(req, "delay").toDouble(&ok) : 0;
            const qint64 at = req.has_param("at") ? param(req, "at").toLongLong(&ok) : routerEpochLocked();
            if (!ok || delay < 0 || delay > 86400 || at < 0)
                return answer(res, 400, "bad delay or at\n", kTextType);
            QString error;
            const std::optional<PowerProfile> profile =
                PowerProfile::named(param(req, "name"), delay, &error);
            if (!profile)
                return answer(res, 400, error.toUtf8() + '\n', kTextType);
            // Turns the epoch into seconds on the router's clock. If the router stands at epoch
            // 1000000 and second 500, at=999900 gives 400, a profile already 100 seconds old, and
            // at=1000060 gives 560, one that starts in a minute.
            const double start = routerSecondsLocked() - double(routerEpochLocked() - at);
            if (!m_devices.playProfile(param(req, "ain"), *profile, start, &error))
                return answer(res, error == QLatin1String("unknown ain") ? 404 : 400, error.toUtf8() + '\n',
                              kTextType);
        } else if (command == QLatin1String("clock")) {
            bool ok = false;
            const qint64 at = param(req, "at").toLongLong(&ok);
            if (!ok || at < 0)
                return answer(res, 400, "bad at\n", kTextType);
            // Zero goes back to the real clock, since it stands for "not fixed".
            m_fixedEpoch = at;
        } else if (command == QLatin1String("stats")) {
            return answer(res, 200, statsJsonLocked(), kJsonType);
        } else if (command == QLatin1String("interface") || command == QLatin1String("meter") ||
                   command == QLatin1String("resterror")) {
            // The result of control() is not needed, because the branch lets through just the
            // three commands it knows. A new REST command must be added to this condition too.
            RestApi::Params params;
            for (const auto &[key, value] : req.params)
                params.append({QString::fromStdString(key), QString::fromStdString(value)});
            int status = 200;
            QByteArray body;
            m_rest.control(command, params, &status, &body);
            return answer(res, status, body, kTextType);
        } else {
            return answer(res, 404, "unknown command\n", kTextType);
        }
        // Reached by the commands that only change state; those with an answer of their own have
        // returned.
        answer(res, 200, "OK", kTextType);
    } catch (const std::exception &e) {
        answer(res, 500, QByteArray(e.what()) + '\n', kTextType);
    }
}

// Block time and session count are worked out at the moment of the call; the rest are plain
// counters since the last reset.
QByteArray SimServer::statsJsonLocked() const
{
    QJsonObject requests;
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it)
        requests.insert(it.key(), it.value());
    QJsonObject lastQuery;
    for (auto it = m_lastQuery.cbegin(); it != m_lastQuery.cend(); ++it)
        lastQuery.insert(it.key(), it.value());
    QJsonObject root;
    root.insert(QStringLiteral("requests"), requests);
    QJsonObject commands;
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        commands.insert(it.key(), it.value());
    root.insert(QStringLiteral("commands"), commands);
    root.insert(QStringLiteral("logins"), m_logins);
    root.insert(QStringLiteral("failedLogins"), m_failedLogins);
    root.insert(QStringLiteral("blockedLogins"), m_blockedLogins);
    root.insert(QStringLiteral("forbidden"), m_forbidden);
    root.insert(QStringLiteral("blockTime"), blockTimeLocked());
    root.insert(QStringLiteral("sessions"), liveSessionsLocked());
    root.insert(QStringLiteral("lastQuery"), lastQuery);
    if (m_certificate)
        root.insert(QStringLiteral("pin"), m_certificate->pin());
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// ---- router pages ----

void SimServer::handleRouter(const httplib::Request &req, httplib::Response &res)
{
    // The mutex is taken step by step and not for the whole request: a delay or a cut connection
    // must not hold up the other clients.
    try {
        const QString path = normalisedPath(QString::fromStdString(req.path));
        // The classic pages need their exact path, whereas everything below "api/" counts as REST
        // and is told apart later.
        const Page page = path == QLatin1String("login_sid.lua")                    ? Page::Login
                          : path == QLatin1String("webservices/homeautoswitch.lua") ? Page::HomeAutoSwitch
                          : path == QLatin1String("net/home_auto_query.lua")        ? Page::EnergyQuery
                          : path == QLatin1String("myfritz/areas/homeauto.lua")     ? Page::HomeAutoData
                          : path.startsWith(QLatin1String("api/"))                  ? Page::Rest
                                                                                    : Page::Unknown;
        // The raw query is kept for the statistics and for counting commands; the page methods
        // read the parameters httplib has parsed. A POST without a query in its URL gives its body
        // instead.
        const std::string &target = req.target;
        const size_t mark = target.find('?');
        QString query =
            mark == std::string::npos ? QString() : QString::fromStdString(target.substr(mark + 1));
        if (query.isEmpty() && req.method == "POST")
            query = QString::fromStdString(req.body);
        // A router without the REST interface answers 404 whatever else a test has in store for the
        // classic pages.
        bool restServed = true;
        if (page == Page::Rest) {
            std::lock_guard<std::mutex> lock(m_mutex);
            restServed = m_rest.servesRest();
        }
        if (!restServed) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Counted here because this answer comes before takeMischief(), which otherwise
                // does it. A path already listed keeps its own count when the table is full.
                ++m_requests[m_requests.contains(path) || m_requests.size() < kMaxStatPaths
                                 ? path
                                 : QStringLiteral("other")];
            }
            return answer(res, 404, "Not Found\n", kTextType);
        }
        const Mischief mischief = takeMischief(path, query);
        if (mischief.drop) {
            dropConnection(req);
            // The client has lost its connection by now and does not see this. If the socket could
            // not be found, the 500 is what it gets.
            res.status = 500;
            return;
        }
        // The delay comes before the other outcomes, so it can be combined with them: a pending
        // delay and a 503 fault give a late 503.
        if (mischief.delayMs > 0)
            waitDelay(mischief.delayMs);
        if (mischief.status) {
            // Counted like a refusal of the router's own, but unlike forbidLocked() it leaves the
            // sessions alive, so a client's retry with the same sid can succeed.
            if (mischief.status == 403) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_forbidden;
            }
            res.status = mischief.status;
            return;
        }
        if (!mischief.redirectTo.isEmpty()) {
            res.status = mischief.redirectStatus;
            res.set_header("Location", mischief.redirectTo.toStdString());
            return;
        }
        answerRouter(page, mischief, req, res);
        // Comes last because it takes over whatever body was set, a page's own or one a test
        // chose.
        if (mischief.trickleBps > 0)
            trickle(res, mischief.trickleBps);
    } catch (const std::exception &e) {
        answer(res, 500, QByteArray(e.what()) + '\n', kTextType);
    }
}

// The answer a router page gives after drop, delay, fault and redirect: one a test chose, a broken
// one, an empty one, or the page's own.
void SimServer::answerRouter(Page page, const Mischief &mischief, const httplib::Request &req,
                             httplib::Response &res)
{
    // Works on the request's own copy of the settings, so no lock is needed. takeMischief() sets
    // at most one of ownBody, malformed and empty.
    if (mischief.ownBody)
        return answer(res, 200, mischief.body, mischief.bodyType.constData());
    if (mischief.malformed) {
        // Each text breaks off in the middle of the format the page normally uses. The status
        // stays 200, so the client has to notice the damage while parsing.
        switch (page) {
        case Page::Login:
            return answer(res, 200, "<?xml version=\"1.0\" encoding=\"utf-8\"?><SessionInfo><SID>0000",
                          kXmlType);
        case Page::HomeAutoSwitch:
            return answer(res, 200,
                          "<?xml version=\"1.0\"?><devicelist version=\"1\"><device identifier=", kXmlType);
        case Page::EnergyQuery:
        case Page::HomeAutoData:
        case Page::Rest:
            return answer(res, 200, "{\"devices\":[{\"ID\":16,", kJsonType);
        case Page::Unknown:
            return answer(res, 200, "<<<", kTextType);
        }
    }
    if (mischief.empty)
        return answer(res, 200, QByteArray(), page == Page::Login ? kXmlType : kTextType);

    switch (page) {
    case Page::Login:
        return answerLogin(req, res);
    case Page::HomeAutoSwitch:
        return answerHomeAutoSwitch(req, res);
    case Page::EnergyQuery:
        return answerEnergyQuery(req, res);
    case Page::HomeAutoData:
        return answerHomeAutoData(req, res);
    case Page::Rest:
        return answerRest(normalisedPath(QString::fromStdString(req.path)), req, res);
    case Page::Unknown:
        return answer(res, 404, "Not Found\n", kTextType);
    }
}

void SimServer::answerRest(const QString &path, const httplib::Request &req, httplib::Response &res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The session comes in the header "Authorization: AVM-SID <sid>", never in the URL.
    const QString authorization = QString::fromStdString(req.get_header_value("Authorization"));
    const QString prefix = QStringLiteral("AVM-SID ");
    // The prefix ends in a blank, which separates the scheme from the sid. A missing header reads
    // as an empty string and ends in the 401 below, as does another scheme.
    Session *session = authorization.startsWith(prefix)
                           ? validSessionLocked(authorization.mid(prefix.size()).trimmed())
                           : nullptr;
    if (!session || session->homeAuto < 1) {
        // Refuses this request alone; unlike forbidLocked() it does not end the other sessions.
        ++m_forbidden;
        return answer(res, 401, "{\"errors\":[{\"code\":1001,\"message\":\"unauthorized\",\"field\":\"\"}]}",
                      kJsonType);
    }
    QByteArray body;
    const int status =
        m_rest.answer(path, m_devices.deviceListXml(), routerSecondsLocked(), routerEpochLocked(), &body);
    // A 404 whose body is not a JSON object goes out as plain text, everything else as JSON.
    answer(res, status, body, status == 404 && !body.startsWith('{') ? kTextType : kJsonType);
}

// Decides under one lock what happens to a request and uses up the counters, so two parallel
// requests cannot both take the last one. The order of the tests is the precedence, and what an
// early return passes over stays pending: with one fault and one malformed answer set, the first
// request gets the fault's status and the second the broken body.
SimServer::Mischief SimServer::takeMischief(const QString &path, const QString &query)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted and remembered before any fault, so a test sees that a failed request was sent.
    const QString key =
        m_requests.contains(path) || m_requests.size() < kMaxStatPaths ? path : QStringLiteral("other");
    ++m_requests[key];
    m_lastQuery[key] = query;
    if (path == QLatin1String("webservices/homeautoswitch.lua")) {
        // A request without the parameter is counted under an empty name.
        const QString command = QUrlQuery(query).queryItemValue(QStringLiteral("switchcmd"));
        ++m_commands[m_commands.contains(command) || m_commands.size() < kMaxStatPaths ? command
                                                                                       : QStringLiteral("other")];
    }

    Mischief m;
    if (m_dropCount > 0) {
        --m_dropCount;
        m.drop = true;
        return m;
    }
    // Does not return, so a delay may go with any of the outcomes below.
    if (m_delayCount > 0) {
        --m_delayCount;
        m.delayMs = m_delayMs;
    }
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // A fault without a path fits every request. Older faults are tried first, so one for all
        // pages hides a later one for a single page until it is used up.
        if (it->path.isEmpty() || it->path == path) {
            m.status = it->status;
            // Erasing invalidates the iterator, so the function must return without going on with
            // the loop.
            if (--it->count <= 0)
                m_faults.erase(it);
            return m;
        }
    }
    if (m_trickleCount > 0) {
        --m_trickleCount;
        m.trickleBps = m_trickleBps;
    }
    // A request for another path leaves the count as it is, so the redirect waits for its own
    // page.
    if (m_redirectCount > 0 && (m_redirectPath.isEmpty() || m_redirectPath == path)) {
        --m_redirectCount;
        m.redirectTo = m_redirectTo;
        m.redirectStatus = m_redirectStatus;
        return m;
    }
    if (m_ownBodyCount > 0 && (m_ownBodyPath.isEmpty() || m_ownBodyPath == path)) {
        --m_ownBodyCount;
        m.ownBody = true;
        m.body = m_ownBody;
        m.bodyType = m_ownBodyType;
        return m;
    }
    if (m_malformedCount > 0) {
        --m_malformedCount;
        m.malformed = true;
    } else if (m_emptyCount > 0 && m_emptySkip > 0) {
        // This request passes normally and just brings the empty answers one step nearer.
        --m_emptySkip;
    } else if (m_emptyCount > 0) {
        --m_emptyCount;
        m.empty = true;
    }
    return m;
}

void SimServer::waitDelay(int ms)
{
    // wait_for() releases the mutex while it sleeps, so other requests go on. The predicate also
    // covers spurious wake-ups: just a stop, a reset or the full time ends the wait.
    std::unique_lock<std::mutex> lock(m_mutex);
    const quint64 generation = m_resetGeneration;
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return m_stopping || m_resetGeneration != generation; });
}

// Sends the answer's body a piece of bytesPerSecond bytes at a time, one piece a second; a reset or
// the end of the simulator sends the rest at once.
void SimServer::trickle(httplib::Response &res, int bytesPerSecond)
{
    if (res.body.empty())
        return;
    // httplib calls the provider after this function has returned, so the body must live on the
    // heap. It is shared and not unique because the provider is kept in a std::function, which has
    // to be copyable.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    // set_content_provider() sets the header again, and the answer would otherwise carry it twice.
    res.headers.erase("Content-Type");
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        generation = m_resetGeneration;
    }
    res.set_content_provider(
        body->size(), type,
        [this, body, bytesPerSecond, generation](size_t offset, size_t length, httplib::DataSink &sink) {
            bool woken = false;
            // The first piece goes out at once and each later one after a second: 2500 bytes at
            // 1000 per second leave as 1000, 1000 and 500, taking about two seconds.
            if (offset > 0) {
                std::unique_lock<std::mutex> lock(m_mutex);
                woken = m_wake.wait_for(lock, std::chrono::seconds(1),
                                        [&] { return m_stopping || m_resetGeneration != generation; });
            }
            // length is what is still to be sent, so the last piece may be shorter, and after a
            // wake-up the whole rest goes in one write.
            const size_t piece = woken ? length : std::min(length, size_t(bytesPerSecond));
            return sink.write(body->data() + offset, piece);
        });
}

// httplib keeps the socket to itself; find it by the request's two ports and cut it, so the client sees
// the connection end without any answer.
void SimServer::dropConnection(const httplib::Request &req)
{
    // Relies on Linux's /proc. Where it cannot be opened nothing is cut.
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        bool ok = false;
        // The entries are named after the descriptor numbers; "." and ".." fail the conversion and
        // are skipped.
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        if (!ok)
            continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof(local);
        socklen_t peerSize = sizeof(peer);
        // Files and pipes fail here. Looking at IPv4 alone is enough, as the server binds to
        // 127.0.0.1.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET)
            continue;
        // The listening socket has no peer and drops out here.
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
            continue;
        // Both ports must match, since every connection shares the server's port. A client inside
        // the same process has the two swapped and is not hit.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            // shutdown() ends the connection but leaves the descriptor open. httplib still owns
            // and closes it; closing it here could let another thread be given the same number.
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

// ---- sessions ----

QString SimServer::newChallengeLocked(bool pbkdf2)
{
    // Salts in capitals, as in AVM's own example.
    const QString challenge = pbkdf2 ? QStringLiteral("2$%1$%2$%3$%4")
                                           .arg(kPbkdf2Iterations1)
                                           .arg(randomHex(32).toUpper())
                                           .arg(kPbkdf2Iterations2)
                                           .arg(randomHex(32).toUpper())
                                     : randomHex(8);
    // The oldest goes first: the 33rd challenge pushes out the first, and a login with that one
    // then fails like a wrong password.
    m_challenges.push_back(challenge);
    while (m_challenges.size() > kMaxChallenges)
        m_challenges.pop_front();
    return challenge;
}

// Drops the expired sessions, then looks up the sid and renews its time, so a session lives as
// long as it is used. The pointer leads into m_sessions: use it only under the lock and before
// sessions are added or removed.
SimServer::Session *SimServer::validSessionLocked(const QString &sid)
{
    const auto now = Clock::now();
    const auto timeout = std::chrono::seconds(m_config.sessionTimeoutSec);
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [&](const Session &s) { return now - s.lastUse > timeout; }),
                     m_sessions.end());
    for (Session &session : m_sessions) {
        // A request without a sid arrives with an empty one, which must match nothing.
        if (!sid.isEmpty() && session.sid == sid) {
            session.lastUse = now;
            return &session;
        }
    }
    return nullptr;
}

// When the table is full, the session unused for the longest time makes room. The returned
// reference is subject to the same limits as the pointer from validSessionLocked().
SimServer::Session &SimServer::createSessionLocked()
{
    if (m_sessions.size() >= kMaxSessions) {
        auto oldest =
            std::min_element(m_sessions.begin(), m_sessions.end(),
                             [](const Session &a, const Session &b) { return a.lastUse < b.lastUse; });
        m_sessions.erase(oldest);
    }
    Session session;
    do {
        session.sid = randomHex(16);
    } while (session.sid == kNoSession);
    session.lastUse = Clock::now();
    // Copied, so a later change of the right does not reach sessions already open.
    session.homeAuto = m_homeAutoRight;
    m_sessions.push_back(session);
    ++m_logins;
    return m_sessions.back();
}

// Applies the same time limit as validSessionLocked(), but skips expired sessions and does not
// erase them, so asking for the statistics changes nothing.
int SimServer::liveSessionsLocked() const
{
    const auto now = Clock::now();
    const auto timeout = std::chrono::seconds(m_config.sessionTimeoutSec);
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                             [&](const Session &s) { return now - s.lastUse <= timeout; }));
}

// For a missing, unknown or expired sid. It ends all sessions, so other clients have to log in
// again too. A valid session that merely lacks the right gets its 403 without this.
void SimServer::forbidLocked(httplib::Response &res)
{
    ++m_forbidden;
    m_sessions.clear();
    answer(res, 403, QByteArray(), kTextType);
}

int SimServer::blockTimeLocked() const
{
    const auto left = m_blockedUntil - Clock::now();
    // A cleared block lies at the clock's epoch, long past, and gives 0.
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so 0.2 seconds left count as 1. answerLogin() takes anything above 0 as blocked,
    // and rounding down would open the login too early.
    return int(std::ceil(std::chrono::duration<double>(left).count()));
}

// Each call issues a new challenge, also for a client that is logged in. Without a session the
// rights stay empty.
QByteArray SimServer::sessionInfoLocked(const QString &sid, const Session *session, bool pbkdf2)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><SessionInfo><SID>") + sid +
                  QStringLiteral("</SID><Challenge>") + newChallengeLocked(pbkdf2) +
                  QStringLiteral("</Challenge><BlockTime>") + QString::number(blockTimeLocked()) +
                  QStringLiteral("</BlockTime><Rights>");
    if (session) {
        xml += QStringLiteral("<Name>NAS</Name><Access>2</Access>");
        // A negative level leaves the right out, as for a user who was never given it.
        if (session->homeAuto >= 0)
            xml += QStringLiteral("<Name>HomeAuto</Name><Access>") + QString::number(session->homeAuto) +
                   QStringLiteral("</Access>");
    }
    xml += QStringLiteral("</Rights></SessionInfo>");
    return xml.toUtf8();
}

void SimServer::answerLogin(const httplib::Request &req, httplib::Response &res)
{
    // Handles logout, a login attempt, a known session, the mode without login and the bare
    // request for a challenge, in that order. All of them answer 200, so a client recognises a
    // refusal by the sid in the body.
    std::lock_guard<std::mutex> lock(m_mutex);
    const QString sid = param(req, "sid");
    // Decides the kind of challenge in the answer. The client's version=2 matters only in the mode
    // that offers both; the other modes are fixed.
    const bool pbkdf2 =
        m_config.loginMode == LoginMode::Pbkdf2 ||
        (m_config.loginMode == LoginMode::Both && param(req, "version") == QLatin1String("2"));

    if (req.has_param("logout")) {
        // Removes this session alone. An unknown sid removes nothing and gets the same answer.
        m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                        [&](const Session &s) { return s.sid == sid; }),
                         m_sessions.end());
        return answer(res, 200, sessionInfoLocked(kNoSession, nullptr, pbkdf2), kXmlType);
    }

    if (req.has_param("response")) {
        const QString response = param(req, "response");
        // The response's form names its method: "<salt2>$<hash>" or "<challenge>-<hash>". Each
        // challenge takes only the response of its own method.
        const bool pbkdf2Response = response.contains(QLatin1Char('$'));
        // For "abcd1234-<hash>" the key is the whole challenge "abcd1234"; a PBKDF2 response
        // carries just the second salt.
        const QString key = pbkdf2Response ? response.section(QLatin1Char('$'), 0, 0)
                                           : response.section(QLatin1Char('-'), 0, 0);
        const auto issued =
            std::find_if(m_challenges.begin(), m_challenges.end(), [&](const QString &challenge) {
                // In "2$10000$<salt1>$1000$<salt2>" the second salt is field 4, counted from zero.
                const bool pbkdf2Challenge = challenge.startsWith(QLatin1String("2$"));
                return pbkdf2Response ? pbkdf2Challenge && challenge.section(QLatin1Char('$'), 4, 4) == key
                                      : !pbkdf2Challenge && challenge == key;
            });
        bool accepted = false;
        const bool blocked = blockTimeLocked() > 0;
        if (issued != m_challenges.end()) {
            // Copied first, because erasing invalidates the iterator. The challenge is spent also
            // when the login is wrong or blocked, so a client must go on with the one in the
            // answer.
            const QString challenge = *issued;
            m_challenges.erase(issued); // a challenge answers one login only
            const QString expected = pbkdf2Response ? pbkdf2LoginResponse(challenge, m_config.password)
                                                    : loginResponse(challenge, m_config.password);
            accepted = param(req, "username") == m_config.user && response == expected;
        }
        // While the block time runs every attempt is refused, the right one too, and the block stays.
        if (blocked) {
            ++m_blockedLogins;
            return answer(res, 200, sessionInfoLocked(kNoSession, nullptr, pbkdf2), kXmlType);
        }
        if (accepted) {
            // A success ends the run of failures, so the next wrong password costs one second
            // again.
            m_failedInRow = 0;
            m_blockedUntil = Clock::time_point();
            const Session &session = createSessionLocked();
            return answer(res, 200, sessionInfoLocked(session.sid, &session, pbkdf2), kXmlType);
        }
        ++m_failedLogins;
        ++m_failedInRow;
        // Doubles with each failure in a row: 1, 2, 4 seconds and so on up to 2048 at the twelfth.
        // The thirteenth would give 4096 and is cut to 3600. Limiting the shift to 12 keeps it
        // from overflowing however many failures follow.
        const int block = std::min(1 << std::min(m_failedInRow - 1, 12), kMaxBlockTime);
        m_blockedUntil = Clock::now() + std::chrono::seconds(block);
        return answer(res, 200, sessionInfoLocked(kNoSession, nullptr, pbkdf2), kXmlType);
    }

    // Asking with a valid sid also counts as use and extends the session.
    if (const Session *session = validSessionLocked(sid))
        return answer(res, 200, sessionInfoLocked(session->sid, session, pbkdf2), kXmlType);

    // Hands out a session without any password, a new one for each request that brings no valid
    // sid.
    if (m_noLogin) {
        const Session &session = createSessionLocked();
        return answer(res, 200, sessionInfoLocked(session.sid, &session, pbkdf2), kXmlType);
    }
    answer(res, 200, sessionInfoLocked(kNoSession, nullptr, pbkdf2), kXmlType);
}

void SimServer::answerHomeAutoSwitch(const httplib::Request &req, httplib::Response &res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session *session = validSessionLocked(param(req, "sid"));
    // No session and too few rights both end in 403, but the first also drops all sessions, while
    // the second keeps them.
    if (!session)
        return forbidLocked(res);
    if (session->homeAuto < 1) {
        ++m_forbidden;
        return answer(res, 403, QByteArray(), kTextType);
    }

    // Brings the devices up to the router's clock before any command reads them.
    m_devices.advance(routerSecondsLocked());
    const QString command = param(req, "switchcmd");
    if (command == QLatin1String("getdevicelistinfos")) {
        QByteArray xml = m_devices.takeDeviceListXml();
        const QByteArray house = m_rest.classicEntries(routerSecondsLocked(), routerEpochLocked());
        const qsizetype end = xml.lastIndexOf("</devicelist>");
        // Goes in before the closing tag, so the list stays well-formed. Without that tag the list
        // is sent unchanged.
        if (!house.isEmpty() && end >= 0)
            xml.insert(end, house);
        return answer(res, 200, xml, kXmlType);
    }
    // The meter reader and the generator outlet live beside the device set: the older commands fail
    // for the meter as on a real router, and the outlet keeps no statistics here.
    const QString ain = param(req, "ain").remove(QLatin1Char(' '));
    if (m_rest.hasHouseDevices() && !ain.isEmpty()) {
        // A prefix test, because the meter's units add a suffix such as "-1" to its AIN.
        if (ain.startsWith(QString(RestApi::MeterAin).remove(QLatin1Char(' '))))
            return answer(res, 500, "Internal Server Error\n", kTextType);
        if (ain == QString(RestApi::GeneratorAin).remove(QLatin1Char(' ')))
            return answer(res, 200,
                          command == QLatin1String("getbasicdevicestats") ? "<devicestats></devicestats>"
                                                                          : "inval\n",
                          command == QLatin1String("getbasicdevicestats") ? kXmlType : kTextType);
    }
    if (command == QLatin1String("getbasicdevicestats")) {
        const QByteArray xml =
            m_deviceStats ? m_devices.deviceStatsXml(param(req, "ain"), routerSecondsLocked(), routerEpochLocked(),
                                                     m_dataTime)
                          : QByteArray();
        // The router's answer to an unknown AIN, a device without statistics and firmware without them.
        if (xml.isEmpty())
            return answer(res, 400, QByteArray(), kTextType);
        return answer(res, 200, xml, kXmlType);
    }
    if (command == QLatin1String("getswitchlist")) {
        const QStringList ains = m_devices.switchAins();
        return answer(res, 200, ains.join(QLatin1Char(',')).toUtf8() + '\n', kTextType);
    }
    if (command == QLatin1String("gettemperature") || command == QLatin1String("getswitchpower")) {
        const QDomElement device = m_devices.findByAin(param(req, "ain"));
        // An unknown AIN is a 400, whereas a known device without a usable value answers 200 with
        // "inval" below.
        if (device.isNull())
            return answer(res, 400, QByteArray(), kTextType);
        const QString value =
            command == QLatin1String("gettemperature")
                ? DeviceSet::childText(device, QStringLiteral("temperature"), QStringLiteral("celsius"))
                : DeviceSet::childText(device, QStringLiteral("powermeter"), QStringLiteral("power"));
        // The number is parsed just to test it, and the device's own text is sent. A device
        // without that element gives an empty string, which fails the test.
        bool isNumber = false;
        value.trimmed().toLongLong(&isNumber);
        if (!isNumber || !DeviceSet::isPresent(device))
            return answer(res, 200, "inval\n", kTextType);
        return answer(res, 200, value.trimmed().toUtf8() + '\n', kTextType);
    }
    // Reached by a switchcmd not handled above, or by none.
    answer(res, 400, QByteArray(), kTextType);
}

void SimServer::answerEnergyQuery(const httplib::Request &req, httplib::Response &res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session *session = validSessionLocked(param(req, "sid"));
    if (!session)
        return forbidLocked(res);
    if (session->homeAuto < 1) {
        ++m_forbidden;
        return answer(res, 403, QByteArray(), kTextType);
    }
    if (param(req, "command") != QLatin1String("EnergyStats_10"))
        return answer(res, 400, QByteArray(), kTextType);
    bool ok = false;
    const int id = param(req, "id").toInt(&ok);
    // An id that is not a number never reaches the device set and gets the same answer as one it
    // has no data for: status 200 with RequestResult false, so a client has to read the body.
    const QByteArray json =
        ok ? m_devices.energyStatsJson(id, routerSecondsLocked(), routerEpochLocked())
           : QByteArray();
    if (json.isEmpty())
        return answer(res, 200, "{\"RequestResult\":false}", kJsonType);
    answer(res, 200, json, kJsonType);
}

void SimServer::answerHomeAutoData(const httplib::Request &req, httplib::Response &res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session *session = validSessionLocked(param(req, "sid"));
    if (!session)
        return forbidLocked(res);
    if (session->homeAuto < 1) {
        ++m_forbidden;
        return answer(res, 403, QByteArray(), kTextType);
    }
    if (param(req, "cmd") != QLatin1String("getData"))
        return answer(res, 400, QByteArray(), kTextType);
    // Must come before the JSON is built: deviceListExJson() is given no time and shows the
    // devices as they stand.
    m_devices.advance(routerSecondsLocked());
    answer(res, 200, m_devices.deviceListExJson(), kJsonType);
}
