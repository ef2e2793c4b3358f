#include "fritz/FritzClient.h"

#include "fritz/FritzClientWorker.h"
#include "fritz/RequestText.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaMethod>
#include <QPointer>
#include <QThread>

#include <openssl/crypto.h>

#include <optional>

struct FritzClient::Private
{
    FritzRequestSettings settings;
    FritzSessionState session;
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
    // The running request's reply; gone when its receiver deleted it early.
    QPointer<FritzReply> reply;

    InterfaceChoice interfaceChoice = InterfaceChoice::Auto;
    FritzInterface interface = FritzInterface::Unknown;
    qint64 restProbeIntervalMs = DefaultRestProbeIntervalMs;
    std::optional<qint64> lastClassicMs; // when the router last answered 404 to the REST interface
    // The REST units' ids of the devices last read through it, by AIN (bounded by the router's list).
    QHash<QString, QString> restUidByAin;

    qint64 now() const { return clock ? clock() : steady.elapsed(); }
    QThread thread;
    std::unique_ptr<FritzClientWorker> worker;
};

InterfaceChoice interfaceChoiceFromText(const QString &text)
{
    const QString choice = text.trimmed().toLower();
    if (choice == QLatin1String("classic"))
        return InterfaceChoice::Classic;
    if (choice == QLatin1String("rest"))
        return InterfaceChoice::Rest;
    return InterfaceChoice::Auto;
}

QString interfaceChoiceText(InterfaceChoice choice)
{
    switch (choice) {
    case InterfaceChoice::Classic:
        return QStringLiteral("classic");
    case InterfaceChoice::Rest:
        return QStringLiteral("rest");
    case InterfaceChoice::Auto:
        break;
    }
    return QStringLiteral("auto");
}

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

bool FritzClient::needsPassword() const
{
    return d->settings.password.trimmed().isEmpty();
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

void FritzClient::setInterfaceChoice(InterfaceChoice choice)
{
    if (choice != d->interfaceChoice)
        d->lastClassicMs.reset();
    d->interfaceChoice = choice;
}

InterfaceChoice FritzClient::interfaceChoice() const
{
    return d->interfaceChoice;
}

FritzInterface FritzClient::currentInterface() const
{
    return d->interface;
}

void FritzClient::setRestProbeInterval(qint64 ms)
{
    d->restProbeIntervalMs = qMax<qint64>(0, ms);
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

FritzReply *FritzClient::startRequest(const QString &what, FritzRequest request, bool needsLogin)
{
    if (d->busy) {
        writeLog(what + QStringLiteral(" refused - another request is in progress"), 2);
        return nullptr;
    }
    d->busy = true;
    d->worker->clearAbort();
    d->reply = new FritzReply(request.command, this);
    FritzReply *reply = d->reply;
    // The user name is asked about first, as the login does.
    if (needsLogin && needsPassword() && !d->settings.username.trimmed().isEmpty()) {
        FritzRequestOutcome refused;
        refused.command = request.command;
        refused.session = d->session;
        refused.error = Error{ErrorKind::PasswordNeeded, QStringLiteral("Password empty!")};
        // Queued, so that the caller can connect to the reply first.
        QMetaObject::invokeMethod(
            this, [this, refused] { deliverOutcome(refused); }, Qt::QueuedConnection);
        return reply;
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
    return reply;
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
    const FritzInterface interface = outcome.error ? FritzInterface::Unknown : outcome.answer.interface;
    bool interfaceChanged = false;
    if (interface != FritzInterface::Unknown) {
        if (interface == FritzInterface::Classic)
            d->lastClassicMs = now;
        if (interface == FritzInterface::Rest) {
            d->restUidByAin.clear();
            // Only the meter reader's statistics come through the REST interface; the other
            // devices' history stays with getbasicdevicestats, which FRITZ!OS 8 still answers.
            for (const FritzDevice &device : outcome.answer.devices) {
                if (!device.meterReader)
                    continue;
                if (!device.restUid.isEmpty())
                    d->restUidByAin.insert(device.ain, device.restUid);
                if (!device.exportRestUid.isEmpty())
                    d->restUidByAin.insert(device.exportAin, device.exportRestUid);
            }
        }
        interfaceChanged = interface != d->interface;
        d->interface = interface;
    }
    QPointer<FritzReply> reply = d->reply;
    d->reply.clear();
    try {
        if (outcome.loginRejected)
            emit loginRejected(outcome.session.blockTime);
        if (outcome.loggedIn)
            emit loginSucceeded();
        if (interfaceChanged)
            emit this->interfaceChanged(interface);
        if (reply) {
            reply->m_result = outcome.error ? FritzResult(*outcome.error) : FritzResult(outcome.answer);
            reply->m_certificate = outcome.certificate;
            // Without a receiver the error would go unseen; the log keeps it instead.
            if (outcome.error && !reply->isSignalConnected(QMetaMethod::fromSignal(&FritzReply::finished)))
                writeLog(QStringLiteral("Error:") + outcome.error->message, 0);
            emit reply->finished(*reply->m_result);
        } else if (outcome.error) {
            writeLog(QStringLiteral("Error:") + outcome.error->message, 0);
        }
    } catch (const std::exception &e) {
        // A receiver's error must not keep the client busy for good.
        writeLog(QStringLiteral("Error:") + QString::fromLocal8Bit(e.what()), 0);
    } catch (...) {
        writeLog(QStringLiteral("Error:Unknown error"), 0);
    }
    if (reply)
        reply->deleteLater();
    d->busy = false;
    emit requestFinished();
}

FritzReply *FritzClient::requestLogin()
{
    FritzRequest request;
    request.command = FritzCommand::Login;
    return startRequest(QStringLiteral("GetSID()"), request, true);
}

FritzReply *FritzClient::requestLogout()
{
    FritzRequest request;
    request.command = FritzCommand::Logout;
    return startRequest(QStringLiteral("LogOut()"), request, false);
}

FritzReply *FritzClient::requestDeviceList()
{
    FritzRequest request;
    request.command = FritzCommand::DeviceList;
    request.interfaceChoice = d->interfaceChoice;
    // A router read through the classic list is asked again now and then: a firmware update may
    // bring the REST interface while the program runs.
    request.probeRest = d->interface != FritzInterface::Classic || !d->lastClassicMs ||
                        d->now() - *d->lastClassicMs >= d->restProbeIntervalMs;
    return startRequest(QStringLiteral("GetDeviceListInfos()"), request, true);
}

FritzReply *FritzClient::requestDeviceListEx()
{
    FritzRequest request;
    request.command = FritzCommand::DeviceListEx;
    return startRequest(QStringLiteral("GetDeviceListEx()"), request, true);
}

FritzReply *FritzClient::requestEnergyStats(quint8 id)
{
    FritzRequest request;
    request.command = FritzCommand::EnergyStats;
    request.id = id;
    return startRequest(QStringLiteral("GetEnergyStats(") + QString::number(id) + QStringLiteral(")"),
                        request, true);
}

FritzReply *FritzClient::requestTemperature(const QString &ain)
{
    FritzRequest request;
    request.command = FritzCommand::Temperature;
    request.ain = ain;
    return startRequest(QStringLiteral("GetTemperature()"), request, true);
}

FritzReply *FritzClient::requestSwitchList()
{
    FritzRequest request;
    request.command = FritzCommand::SwitchList;
    return startRequest(QStringLiteral("GetSwitchList()"), request, true);
}

FritzReply *FritzClient::requestSwitchPower(const QString &ain)
{
    FritzRequest request;
    request.command = FritzCommand::SwitchPower;
    request.ain = ain;
    return startRequest(QStringLiteral("GetSwitchPower()"), request, true);
}

FritzReply *FritzClient::requestDeviceStats(const QString &ain)
{
    FritzRequest request;
    request.command = FritzCommand::DeviceStats;
    request.ain = ain;
    if (d->interface == FritzInterface::Rest)
        request.restUid = d->restUidByAin.value(ain);
    return startRequest(QStringLiteral("GetBasicDeviceStats()"), request, true);
}

FritzReply *FritzClient::requestResource(const QString &resource,
                                         const QList<QPair<QString, QString>> &params)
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
