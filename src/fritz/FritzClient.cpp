#include "fritz/FritzClient.h"

#include "fritz/FritzClientWorker.h"
#include "fritz/RequestText.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QThread>

#include <openssl/crypto.h>

struct FritzClient::Private
{
    FritzRequestSettings settings;
    FritzSessionState session;
    PasswordPrompt prompt;
    MonotonicClock clock;
    QElapsedTimer steady;
    qint64 idleLimitMs = DefaultSessionIdleLimitMs;
    // Login attempts wait until then (clock time); valid while blocked.
    bool blocked = false;
    qint64 blockedUntilMs = 0;
    // The router refused these credentials; a new user name or password forgets it.
    bool rejected = false;
    qint64 lastUsedMs = 0;
    bool busy = false;

    qint64 now() const { return clock ? clock() : steady.elapsed(); }
    QThread thread;
    std::unique_ptr<FritzClientWorker> worker;
};

FritzClient::FritzClient(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->steady.start();
    d->worker = std::make_unique<FritzClientWorker>();
    d->worker->moveToThread(&d->thread);
    d->thread.setObjectName(QStringLiteral("FritzClient"));
    // Both reach this thread queued, in the order the worker sent them: a request's lines come
    // before its outcome.
    connect(d->worker.get(), &FritzClientWorker::logLine, this, &FritzClient::logLine);
    connect(d->worker.get(), &FritzClientWorker::requestDone, this, &FritzClient::deliverOutcome);
    // OpenSSL keeps random generators per thread and frees them only when the thread ends, which
    // may be after the program has ended; the worker's are freed on its thread as it finishes.
    connect(
        &d->thread, &QThread::finished, d->worker.get(), [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
    d->thread.start();
}

FritzClient::~FritzClient()
{
    d->worker->abort();
    d->thread.quit();
    d->thread.wait();
    // The thread has ended: the worker may go from here, and its outcome events go with this object.
    d->worker.reset();
}

void FritzClient::setBaseUrl(const QString &url)
{
    d->settings.baseUrl = url;
}

QString FritzClient::baseUrl() const
{
    return d->settings.baseUrl;
}

void FritzClient::setUsername(const QString &username)
{
    if (username != d->settings.username)
        d->rejected = false;
    d->settings.username = username;
}

QString FritzClient::username() const
{
    return d->settings.username;
}

void FritzClient::setPassword(const QString &password)
{
    if (password != d->settings.password)
        d->rejected = false;
    d->settings.password = password;
}

QString FritzClient::password() const
{
    return d->settings.password;
}

void FritzClient::setLogLevel(qint32 level)
{
    d->settings.logLevel = level;
}

qint32 FritzClient::logLevel() const
{
    return d->settings.logLevel;
}

void FritzClient::setTimeouts(qint32 connectMs, qint32 readMs)
{
    d->settings.connectTimeoutMs = qMax(1, connectMs);
    d->settings.readTimeoutMs = qMax(1, readMs);
}

void FritzClient::setDeadline(qint32 ms)
{
    d->settings.deadlineMs = qMax(1, ms);
}

qint32 FritzClient::deadline() const
{
    return d->settings.deadlineMs;
}

void FritzClient::setPasswordPrompt(PasswordPrompt prompt)
{
    d->prompt = std::move(prompt);
}

void FritzClient::setCertificatePin(const QString &pin)
{
    d->settings.certificatePin = pin;
}

QString FritzClient::certificatePin() const
{
    return d->settings.certificatePin;
}

void FritzClient::setMonotonicClock(MonotonicClock clock)
{
    d->clock = std::move(clock);
}

void FritzClient::setSessionIdleLimit(qint64 ms)
{
    d->idleLimitMs = qMax<qint64>(0, ms);
}

qint64 FritzClient::sessionIdleLimit() const
{
    return d->idleLimitMs;
}

qint64 FritzClient::loginBlockedForMs() const
{
    return d->blocked ? qMax<qint64>(0, d->blockedUntilMs - d->now()) : 0;
}

bool FritzClient::hasSession() const
{
    return RequestText::isSessionIdValid(d->session.sid);
}

FritzSessionState FritzClient::session() const
{
    return d->session;
}

void FritzClient::clearSession()
{
    d->session.sid.clear();
}

bool FritzClient::isBusy() const
{
    return d->busy;
}

void FritzClient::abort()
{
    if (d->busy)
        d->worker->abort();
}

bool FritzClient::startRequest(const QString &what, FritzRequest request, bool needsLogin)
{
    if (d->busy) {
        writeLog(what + QStringLiteral(" refused - another request is in progress"), 1);
        return false;
    }
    // Busy already while the prompt is open, so that nothing starts beside it.
    d->busy = true;
    d->worker->clearAbort();
    if (needsLogin && d->prompt && d->settings.password.trimmed().isEmpty()) {
        try {
            d->settings.password = d->prompt();
        } catch (...) {
            d->busy = false;
            throw;
        }
    }
    request.settings = d->settings;
    request.session = d->session;
    if (needsLogin) {
        request.loginBlockedMs = loginBlockedForMs();
        request.rejected = d->rejected;
        request.checkSession = hasSession() && d->now() - d->lastUsedMs > d->idleLimitMs;
    }
    FritzClientWorker *worker = d->worker.get();
    QMetaObject::invokeMethod(
        worker, [worker, request] { worker->run(request); }, Qt::QueuedConnection);
    return true;
}

void FritzClient::deliverOutcome(const FritzRequestOutcome &outcome)
{
    d->session = outcome.session;
    const qint64 now = d->now();
    // Counted from when the answer came: the router's block may only end later than ours.
    if (outcome.blockTimeRead) {
        d->blocked = outcome.session.blockTime > 0;
        d->blockedUntilMs = now + qint64(outcome.session.blockTime) * 1000;
    }
    if (outcome.sessionConfirmed)
        d->lastUsedMs = now;
    if (outcome.loginRejected)
        d->rejected = true;
    if (outcome.loggedIn)
        d->rejected = false;
    try {
        if (outcome.loginRejected)
            emit loginRejected(outcome.session.blockTime);
        if (outcome.loggedIn)
            emit loginSucceeded();
        if (outcome.failed) {
            // Without a receiver the error would go unseen; the log keeps it instead.
            if (!outcome.certificatePin.isEmpty())
                emit certificateNotTrusted(outcome.certificatePin, outcome.certificateFingerprint,
                                           outcome.certificateChanged);
            if (!isSignalConnected(QMetaMethod::fromSignal(&FritzClient::requestFailed)))
                writeLog(QStringLiteral("Error:") + outcome.errorMessage, 0);
            emit requestFailed(outcome.errorClass, outcome.errorMessage);
        } else if (outcome.delivered) {
            switch (outcome.command) {
            case FritzCommand::Login:
                emit loginFinished(outcome.ok);
                break;
            case FritzCommand::Logout:
                emit logoutFinished(outcome.ok);
                break;
            case FritzCommand::DeviceList:
                emit deviceListReady(outcome.devices);
                break;
            case FritzCommand::DeviceListEx:
                emit deviceListExReady(outcome.devicesEx);
                break;
            case FritzCommand::EnergyStats:
                emit energyStatsReady(outcome.energyStats);
                break;
            case FritzCommand::Temperature:
                emit temperatureReady(outcome.ain, outcome.number);
                break;
            case FritzCommand::SwitchList:
                emit switchListReady(outcome.lines);
                break;
            case FritzCommand::SwitchPower:
                emit switchPowerReady(outcome.ain, outcome.number);
                break;
            case FritzCommand::Resource:
                emit resourceReady(outcome.body);
                break;
            case FritzCommand::DeviceStats:
                emit deviceStatsReady(outcome.history);
                break;
            }
        }
    } catch (const std::exception &e) {
        // A receiver's error must not keep the client busy for good.
        writeLog(QStringLiteral("Error:") + QString::fromLocal8Bit(e.what()), 0);
    } catch (...) {
        writeLog(QStringLiteral("Error:Unknown error"), 0);
    }
    d->busy = false;
    emit requestFinished();
}

bool FritzClient::requestLogin()
{
    FritzRequest request;
    request.command = FritzCommand::Login;
    return startRequest(QStringLiteral("GetSID()"), request, true);
}

bool FritzClient::requestLogout()
{
    FritzRequest request;
    request.command = FritzCommand::Logout;
    return startRequest(QStringLiteral("LogOut()"), request, false);
}

bool FritzClient::requestDeviceList()
{
    FritzRequest request;
    request.command = FritzCommand::DeviceList;
    return startRequest(QStringLiteral("GetDeviceListInfos()"), request, true);
}

bool FritzClient::requestDeviceListEx()
{
    FritzRequest request;
    request.command = FritzCommand::DeviceListEx;
    return startRequest(QStringLiteral("GetDeviceListEx()"), request, true);
}

bool FritzClient::requestEnergyStats(quint8 id)
{
    FritzRequest request;
    request.command = FritzCommand::EnergyStats;
    request.id = id;
    return startRequest(QStringLiteral("GetEnergyStats(") + QString::number(id) + QStringLiteral(")"),
                        request, true);
}

bool FritzClient::requestTemperature(const QString &ain)
{
    FritzRequest request;
    request.command = FritzCommand::Temperature;
    request.ain = ain;
    return startRequest(QStringLiteral("GetTemperature()"), request, true);
}

bool FritzClient::requestSwitchList()
{
    FritzRequest request;
    request.command = FritzCommand::SwitchList;
    return startRequest(QStringLiteral("GetSwitchList()"), request, true);
}

bool FritzClient::requestSwitchPower(const QString &ain)
{
    FritzRequest request;
    request.command = FritzCommand::SwitchPower;
    request.ain = ain;
    return startRequest(QStringLiteral("GetSwitchPower()"), request, true);
}

bool FritzClient::requestDeviceStats(const QString &ain)
{
    FritzRequest request;
    request.command = FritzCommand::DeviceStats;
    request.ain = ain;
    return startRequest(QStringLiteral("GetBasicDeviceStats()"), request, true);
}

bool FritzClient::requestResource(const QString &resource, const QList<QPair<QString, QString>> &params)
{
    FritzRequest request;
    request.command = FritzCommand::Resource;
    request.resource = resource;
    request.params = params;
    return startRequest(QStringLiteral("SendRequest()"), request, false);
}

void FritzClient::writeLog(const QString &line, qint32 level)
{
    if (level <= d->settings.logLevel)
        emit logLine(line);
}
