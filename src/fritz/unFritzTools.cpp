/*
 * Holds the state that FritzTools shares across the program: session and login data, the log
 * target and the last results. The callbacks and the request parameters stay private to this unit
 * and are reached only through the setters and getters here. A request is prepared by clearing the
 * parameters and then adding them one by one.
 */
#include "unFritzTools.h"

#include "TextLog.h"

QString FritzTools::SID;
QString FritzTools::BaseUrl;
QString FritzTools::Username;
QString FritzTools::Password;
qint32 FritzTools::BlockTime = 0;
qint32 FritzTools::RightHomeAuto = 0;
qint32 FritzTools::LogLevel = 2;
TextLog *FritzTools::LogLines = nullptr;

TFritzDeviceArray FritzTools::LastDeviceList;
TFritzDeviceArrayEx FritzTools::LastDeviceListEx;
TEnergyStats FritzTools::LastEnergyStats;
float FritzTools::LastTemperature = 0;

namespace {
TPasswordPrompt g_passwordPrompt;
TExceptionEvent g_exceptionHandler;
QList<QPair<QString, QString>> g_params;
} // namespace

// Sets the level back to its initial 2, discarding any change made before the call.
void FritzTools::Startup() { LogLevel = 2; }
void FritzTools::Shutdown() {}
void FritzTools::SetPasswordPrompt(TPasswordPrompt prompt) { g_passwordPrompt = std::move(prompt); }
void FritzTools::SetExceptionHandler(TExceptionEvent handler) { g_exceptionHandler = std::move(handler); }
TExceptionEvent FritzTools::ExceptionHandler() { return g_exceptionHandler; }

void FritzTools::WriteLog(const QString &str, qint32 Level)
{
    // A higher Level means more detail: at LogLevel 2, levels 0 to 2 are written and 3 is dropped.
    // Until LogLines is set, messages are lost silently.
    if (Level <= LogLevel && LogLines)
        LogLines->Add(str);
}

bool FritzTools::isSIDValid(const QString &value)
{
    return !value.isEmpty() && value != QStringLiteral("0000000000000000");
}

bool FritzTools::GetSID() { return false; }
QString FritzTools::HashLoginData(const QString &, const QString &) { return QString(); }
bool FritzTools::LogOut() { return false; }
QString FritzTools::SendRequest(const QString &) { return QString(); }
void FritzTools::ClearParams() { g_params.clear(); }
// Keeps the order of the calls and does not replace an earlier entry of the same name.
void FritzTools::AddParam(const QString &name, const QString &value) { g_params.append({name, value}); }
QList<QPair<QString, QString>> FritzTools::Params() { return g_params; }
bool FritzTools::isBusy() { return false; }
void FritzTools::Abort() {}

TFritzDeviceArray FritzTools::GetDeviceList() { return {}; }
TFritzDeviceArrayEx FritzTools::GetDeviceListEx() { return {}; }
TEnergyStats FritzTools::GetEnergyStat(quint8) { return {}; }
float FritzTools::GetTemperature(const QString &) { return -1; }
QStringList FritzTools::GetSwitchList() { return {}; }
float FritzTools::GetSwitchPower(const QString &) { return -1; }

void SetFritzBoxUrl(const QString &url) { FritzTools::BaseUrl = url; }
