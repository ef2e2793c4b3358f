#pragma once

#include "core/Errors.h"
#include "core/DeviceRecords.h"

#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class TextLog;

// Called with the worker (or nullptr for a direct command) and the error that ended its work.
using ExceptionCallback = std::function<void(QObject *Sender, const Exception &E)>;
// Asks the user for the router password; returns the entry, or an empty text when cancelled.
using PasswordPrompt = std::function<QString()>;

// The process-wide client of the router's home-automation interface. Only one request is in
// progress at any time: a command called while another is in flight is refused at once.
class FritzTools
{
public:
    FritzTools() = delete;

    // --- session state ---
    static QString SID;
    static QString BaseUrl;
    static QString Username;
    static QString Password;
    static qint32 BlockTime;
    static qint32 RightHomeAuto;
    static qint32 LogLevel;
    static TextLog *LogLines; // not owned; lines are dropped while it is null

    // --- result slots ---
    static FritzDeviceList LastDeviceList;
    static FritzDeviceExList LastDeviceListEx;
    static EnergyStats LastEnergyStats;
    static float LastTemperature;

    // Creates the shared transport objects and sets LogLevel to 2; Shutdown releases them.
    // Startup runs on the thread that will run the GUI (the thread callbacks are handed to).
    static void Startup();
    static void Shutdown();

    // --- hooks installed by a GUI (or left empty by a program without one) ---
    static void SetPasswordPrompt(PasswordPrompt prompt);
    static void SetExceptionHandler(ExceptionCallback handler);
    static ExceptionCallback ExceptionHandler();

    // --- transport and session ---
    // Appends to LogLines when Level <= LogLevel; safe from any thread (the line is handed to the
    // GUI thread and the caller waits until it is written).
    static void WriteLog(const QString &str, qint32 Level);
    static bool isSIDValid(const QString &value);
    static bool GetSID();
    static QString HashLoginData(const QString &Challenge, const QString &Password);
    static bool LogOut();
    // GET BaseUrl/Resource?params; the answer body on status 200, otherwise an empty text. Never raises.
    static QString SendRequest(const QString &Resource);
    // The ordered query parameters of the shared request.
    static void ClearParams();
    static void AddParam(const QString &name, const QString &value);
    static QList<QPair<QString, QString>> Params();

    // True while a command or login is in flight.
    static bool isBusy();
    // Ends an in-flight transfer within a second; the command then ends as a failed request does.
    static void Abort();

    // Connect and read time-outs in milliseconds (30 s each unless changed; tests shorten them).
    // The read time-out counts whole seconds, at least one.
    static void SetTimeouts(qint32 connectMs, qint32 readMs);

    // --- texts of a request, as sent and as logged ---
    // Surrounding blanks removed, "http://" added when no scheme is named, trailing "/" removed.
    static QString NormalizeBaseUrl(const QString &url);
    // name=value pairs joined by "&", form-encoded (a blank becomes "+").
    static QString EncodeQuery(const QList<QPair<QString, QString>> &params);
    // The full request URL; with maskSecrets the values of "sid" and "response" are masked.
    static QString RequestUrl(const QString &baseUrl, const QString &Resource,
                              const QList<QPair<QString, QString>> &params, bool maskSecrets);
    // An answer body as text, by the character set its Content-Type declares (UTF-8 when none).
    static QString DecodeAnswer(const QByteArray &body, const QString &contentType);
    // An answer body with the text of each "SID" element masked, unless it is the all-zero id.
    static QString MaskAnswer(const QString &body);
    // What stands in for a secret in log lines and error texts.
    static QString SecretMask();

    // --- readers ---
    static DeviceFunctions decodeFunctionBits(qint32 FunctionBits);
    static FritzDeviceList XMLToDeviceList(const QString &Xml);
    static EnergyStats JsonToEnergyStat(const QString &strJson);
    static FritzDeviceExList JsonToDeviceList(const QString &strJson);

    // --- commands ---
    static FritzDeviceList GetDeviceList();
    static FritzDeviceExList GetDeviceListEx();
    static EnergyStats GetEnergyStat(quint8 id);
    static float GetTemperature(const QString &AIN);
    static QStringList GetSwitchList();
    static float GetSwitchPower(const QString &AIN);
};

void SetFritzBoxUrl(const QString &url);
