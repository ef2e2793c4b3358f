#include "fritz/FritzClient.h"

// Placeholder until the worker-thread client lands.
struct FritzClient::Private
{
    FritzRequestSettings settings;
    FritzSessionState session;
    PasswordPrompt prompt;
};

FritzClient::FritzClient(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}
FritzClient::~FritzClient() = default;
void FritzClient::setBaseUrl(const QString &url) { d->settings.baseUrl = url; }
QString FritzClient::baseUrl() const { return d->settings.baseUrl; }
void FritzClient::setUsername(const QString &username) { d->settings.username = username; }
QString FritzClient::username() const { return d->settings.username; }
void FritzClient::setPassword(const QString &password) { d->settings.password = password; }
QString FritzClient::password() const { return d->settings.password; }
void FritzClient::setLogLevel(qint32 level) { d->settings.logLevel = level; }
qint32 FritzClient::logLevel() const { return d->settings.logLevel; }
void FritzClient::setTimeouts(qint32 connectMs, qint32 readMs)
{
    d->settings.connectTimeoutMs = connectMs;
    d->settings.readTimeoutMs = readMs;
}
void FritzClient::setPasswordPrompt(PasswordPrompt prompt) { d->prompt = std::move(prompt); }
FritzSessionState FritzClient::session() const { return d->session; }
void FritzClient::clearSession() { d->session.sid.clear(); }
bool FritzClient::isBusy() const { return false; }
void FritzClient::abort() {}
bool FritzClient::requestLogin() { return false; }
bool FritzClient::requestLogout() { return false; }
bool FritzClient::requestDeviceList() { return false; }
bool FritzClient::requestDeviceListEx() { return false; }
bool FritzClient::requestEnergyStats(quint8) { return false; }
bool FritzClient::requestTemperature(const QString &) { return false; }
bool FritzClient::requestSwitchList() { return false; }
bool FritzClient::requestSwitchPower(const QString &) { return false; }
bool FritzClient::requestResource(const QString &, const QList<QPair<QString, QString>> &) { return false; }
void FritzClient::writeLog(const QString &line, qint32 level)
{
    if (level <= d->settings.logLevel)
        emit logLine(line);
}
