#include "fritz/FritzTools.h"

#include "core/TextLog.h"
#include "fritz/DeviceListReader.h"
#include "fritz/FritzSession.h"
#include "fritz/JsonReaders.h"
#include "fritz/RequestText.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QLocale>
#include <QThread>

#include <curl/curl.h>

#include <atomic>
#include <mutex>

QString FritzTools::SID;
QString FritzTools::BaseUrl;
QString FritzTools::Username;
QString FritzTools::Password;
qint32 FritzTools::BlockTime = 0;
qint32 FritzTools::RightHomeAuto = 0;
qint32 FritzTools::LogLevel = 2;
TextLog *FritzTools::LogLines = nullptr;

FritzDeviceList FritzTools::LastDeviceList;
FritzDeviceExList FritzTools::LastDeviceListEx;
EnergyStats FritzTools::LastEnergyStats;
float FritzTools::LastTemperature = 0;

namespace {

// A router answer larger than this is refused rather than held in memory.
constexpr qsizetype MaxAnswerBytes = 32 * 1024 * 1024;

PasswordPrompt g_passwordPrompt;
ExceptionCallback g_exceptionHandler;
QList<QPair<QString, QString>> g_params;
// The base URL as last given to the transport (normalised).
QString g_clientBaseUrl;

// Lives on the thread that called Startup(); GUI work of other threads is queued to it.
std::atomic<QObject *> g_guiContext{nullptr};

std::atomic<bool> g_busy{false};
std::atomic<bool> g_abort{false};
std::atomic<qint32> g_connectTimeoutMs{30000};
std::atomic<qint32> g_readTimeoutMs{30000};

CURL *g_curl = nullptr;
std::once_flag g_curlGlobalInit;

struct HttpAnswer
{
    long status = 0;
    QByteArray statusLine;
    QByteArray body;
    QString contentType;
    bool tooLarge = false;
};

size_t onBody(char *data, size_t size, size_t count, void *userData)
{
    auto *answer = static_cast<HttpAnswer *>(userData);
    const size_t bytes = size * count;
    if (answer->body.size() + qsizetype(bytes) > MaxAnswerBytes) {
        answer->tooLarge = true;
        return 0;
    }
    answer->body.append(data, qsizetype(bytes));
    return bytes;
}

size_t onHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *answer = static_cast<HttpAnswer *>(userData);
    const size_t bytes = size * count;
    const QByteArray line(data, qsizetype(bytes));
    // Each answer of a redirect chain starts with its own status line; the last one counts.
    if (line.startsWith("HTTP/")) {
        answer->statusLine = line.trimmed();
        answer->body.clear();
    }
    return bytes;
}

int onProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return g_abort.load() ? 1 : 0;
}

void ensureCurl()
{
    std::call_once(g_curlGlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!g_curl)
        g_curl = curl_easy_init();
    if (!g_curl)
        throw ETransportError(QStringLiteral("The HTTP transport could not be created"));
}

QString statusTextOf(const QByteArray &statusLine)
{
    // "HTTP/1.1 404 Not Found": the reason follows the second blank.
    const int first = statusLine.indexOf(' ');
    if (first < 0)
        return QString();
    const int second = statusLine.indexOf(' ', first + 1);
    return second < 0 ? QString() : QString::fromLatin1(statusLine.mid(second + 1));
}

// One GET on the shared handle; a connection failure, time-out or abort raises ETransportError.
HttpAnswer performGet(const QString &url)
{
    ensureCurl();
    HttpAnswer answer;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = url.toUtf8();
    const long readSeconds = qMax<long>(1, (g_readTimeoutMs.load() + 999) / 1000);

    curl_easy_reset(g_curl);
    curl_easy_setopt(g_curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(g_curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(g_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(g_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(g_curl, CURLOPT_MAXREDIRS, 10L);
    // The program takes nothing from the environment, proxies included.
    curl_easy_setopt(g_curl, CURLOPT_PROXY, "");
    curl_easy_setopt(g_curl, CURLOPT_CONNECTTIMEOUT_MS, long(g_connectTimeoutMs.load()));
    // A read time-out: fail when (almost) nothing arrives for that long.
    curl_easy_setopt(g_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(g_curl, CURLOPT_LOW_SPEED_TIME, readSeconds);
    curl_easy_setopt(g_curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(g_curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(g_curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(g_curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(g_curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(g_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(g_curl, CURLOPT_XFERINFOFUNCTION, onProgress);

    const CURLcode code = curl_easy_perform(g_curl);
    curl_easy_setopt(g_curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw ETransportError(QStringLiteral("Request aborted"));
    if (answer.tooLarge)
        throw ETransportError(QStringLiteral("Answer larger than %1 bytes").arg(MaxAnswerBytes));
    if (code != CURLE_OK) {
        const QString detail = errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer)
                                              : QString::fromLatin1(curl_easy_strerror(code));
        throw ETransportError(detail);
    }
    curl_easy_getinfo(g_curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char *contentType = nullptr;
    if (curl_easy_getinfo(g_curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        answer.contentType = QString::fromLatin1(contentType);
    return answer;
}

// The router's answer to an error status from 300 to 499. Runs on the GUI thread.
void onProtocolError(long status, const QString &statusText, const QString &maskedUrl)
{
    if (status == 400 || status == 404) {
        FritzTools::WriteLog(QStringLiteral("ProtocolError - StatusCode: ") + QString::number(status) +
                                 QStringLiteral("\r\nStatusText: ") + statusText +
                                 QStringLiteral("\r\nRequestUrl: ") + maskedUrl,
                             0);
    } else if (status == 403) {
        const QString text =
            QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=") +
            FritzTools::SecretMask();
        FritzTools::WriteLog(text + QStringLiteral("\r\n  Retry to request new SID..."), 0);
        FritzTools::SID.clear();
        throw Exception(text);
    } else {
        FritzTools::WriteLog(QStringLiteral("Unknown error!\r\nREST-Response:") + statusText, 0);
    }
}

qint32 toInteger(const QString &text)
{
    bool ok = false;
    const qint32 value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value"));
    return value;
}

QString childText(const QDomDocument &document, const QString &name)
{
    return document.documentElement().firstChildElement(name).text();
}

// Parses a login answer; an unreadable one raises EXmlError with the parser's message.
void parseAnswer(QDomDocument &document, const QString &text)
{
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(text, &message, &line, &column))
        throw EXmlError(message + QStringLiteral(" (line %1, column %2)").arg(line).arg(column));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Inner operations

namespace FritzSession {

OperationGuard::OperationGuard(const QString &what)
{
    bool expected = false;
    if (g_busy.compare_exchange_strong(expected, true)) {
        m_acquired = true;
        g_abort = false;
    } else {
        FritzTools::WriteLog(what + QStringLiteral(" refused - another request is in progress"), 1);
    }
}

OperationGuard::~OperationGuard()
{
    if (m_acquired)
        g_busy = false;
}

bool isGuiThread()
{
    QObject *context = g_guiContext.load();
    return !context || context->thread() == QThread::currentThread();
}

void runOnGuiThread(const std::function<void()> &fn)
{
    QObject *context = g_guiContext.load();
    if (!context || context->thread() == QThread::currentThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        context,
        [&fn, &error] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

void deliverException(QObject *sender, const Exception &error)
{
    try {
        const ExceptionCallback handler = g_exceptionHandler;
        if (handler)
            handler(sender, error);
        else
            FritzTools::WriteLog(QStringLiteral("Error:") + error.message(), 0);
    } catch (...) {
        // The handler is the last stop of an error; it may not throw one of its own.
    }
}

float parseNumberAnswer(const QString &answer)
{
    QString text = answer;
    text.remove(QLatin1Char('\n'));
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const float value = locale.toFloat(text.trimmed(), &ok);
    return ok ? value : -1.0f;
}

QString sendRequest(const QString &Resource)
{
    QString result;
    try {
        g_clientBaseUrl = FritzTools::NormalizeBaseUrl(FritzTools::BaseUrl);
        const QString url = FritzTools::RequestUrl(g_clientBaseUrl, Resource, g_params, false);
        const QString maskedUrl = FritzTools::RequestUrl(g_clientBaseUrl, Resource, g_params, true);

        QElapsedTimer timer;
        timer.start();
        const HttpAnswer answer = performGet(url);
        const qint64 elapsed = timer.elapsed();

        if (answer.status >= 500)
            throw ETransportError(QString::fromLatin1(answer.statusLine));
        if (answer.status >= 300) {
            const QString statusText = statusTextOf(answer.statusLine);
            runOnGuiThread([&] { onProtocolError(answer.status, statusText, maskedUrl); });
        }
        const QString body = FritzTools::DecodeAnswer(answer.body, answer.contentType);
        FritzTools::WriteLog(
            maskedUrl + QStringLiteral(" (") + QString::number(elapsed) + QStringLiteral(" ms)"), 1);
        FritzTools::WriteLog(
            QString::number(answer.status) + QStringLiteral(" - ") + FritzTools::MaskAnswer(body), 2);
        if (answer.status == 200)
            result = body;
    } catch (const Exception &e) {
        result.clear();
        FritzTools::WriteLog(QStringLiteral("Exception in SendRequest() - ") + e.className() +
                                 QStringLiteral(" - ") + e.message() + QStringLiteral("\r\nBaseUrl= ") +
                                 g_clientBaseUrl + QStringLiteral("\r\nParamCount= 0\r\nParams= "),
                             0);
    } catch (const std::exception &e) {
        result.clear();
        FritzTools::WriteLog(QStringLiteral("Exception in SendRequest() - Exception - ") +
                                 QString::fromLocal8Bit(e.what()) + QStringLiteral("\r\nBaseUrl= ") +
                                 g_clientBaseUrl + QStringLiteral("\r\nParamCount= 0\r\nParams= "),
                             0);
    }
    FritzTools::WriteLog(QString(), 1);
    return result;
}

bool getSid()
{
    if (FritzTools::Password.trimmed().isEmpty()) {
        const PasswordPrompt prompt = g_passwordPrompt;
        // Without a prompt (a program without windows) the password stays empty.
        if (prompt)
            runOnGuiThread([&prompt] { FritzTools::Password = prompt(); });
    }
    if (FritzTools::Username.trimmed().isEmpty())
        throw Exception(QStringLiteral("Username empty!"));
    if (FritzTools::Password.trimmed().isEmpty())
        throw Exception(QStringLiteral("Password empty!"));

    if (FritzTools::isSIDValid(FritzTools::SID)) {
        FritzTools::WriteLog(QStringLiteral("GetSid - Valid Sid in Level 1"), 2);
        return true;
    }

    FritzTools::WriteLog(QStringLiteral("GetSID()"), 1);
    FritzTools::ClearParams();
    const QString first = sendRequest(QStringLiteral("login_sid.lua"));
    if (first.isEmpty()) {
        FritzTools::WriteLog(QStringLiteral("GetSid() Response empty! Exit!"), 2);
        return false;
    }
    QDomDocument document;
    try {
        parseAnswer(document, first);
    } catch (const Exception &e) {
        throw Exception(QStringLiteral("GetSID(): ") + e.message());
    }

    const QString firstSid = childText(document, QStringLiteral("SID"));
    const QString challenge = childText(document, QStringLiteral("Challenge"));
    FritzTools::BlockTime = toInteger(childText(document, QStringLiteral("BlockTime")));
    FritzTools::WriteLog(QStringLiteral("BlockTime=") + QString::number(FritzTools::BlockTime), 2);

    if (FritzTools::isSIDValid(firstSid)) {
        FritzTools::SID = firstSid;
        FritzTools::WriteLog(QStringLiteral("GetSid() Valid SID in Level 2! Exit. "), 2);
        return true;
    }

    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("username"), FritzTools::Username);
    FritzTools::AddParam(QStringLiteral("response"),
                         challenge + QStringLiteral("-") +
                             FritzTools::HashLoginData(challenge, FritzTools::Password));
    const QString second = sendRequest(QStringLiteral("login_sid.lua"));
    if (second.isEmpty()) {
        // Nothing to read a session from: the login failed, and the log says why.
        FritzTools::WriteLog(QStringLiteral("GetSid() Login response empty! Exit!"), 0);
        return false;
    }
    parseAnswer(document, second);
    const QString newSid = childText(document, QStringLiteral("SID"));

    FritzTools::RightHomeAuto = -1;
    FritzTools::WriteLog(QStringLiteral("GetSID() Reading user rights..."), 3);
    const QDomElement rights = document.documentElement().firstChildElement(QStringLiteral("Rights"));
    for (QDomElement entry = rights.firstChildElement(); !entry.isNull();
         entry = entry.nextSiblingElement()) {
        const QDomElement level = entry.nextSiblingElement();
        if (entry.text() == QStringLiteral("HomeAuto") && !level.isNull())
            FritzTools::RightHomeAuto = toInteger(level.text());
    }
    FritzTools::WriteLog(
        QStringLiteral("GetSID() RightHomeAuto=") + QString::number(FritzTools::RightHomeAuto), 3);

    bool result = false;
    if (FritzTools::isSIDValid(newSid)) {
        FritzTools::SID = newSid;
        FritzTools::WriteLog(QStringLiteral("GetSid() Success!"), 1);
        result = true;
    } else {
        FritzTools::WriteLog(
            QStringLiteral("GetSid() Sid invalid! Wrong user/password?\r\n") + FritzTools::SID, 0);
    }
    if (FritzTools::RightHomeAuto < 2)
        FritzTools::WriteLog(QStringLiteral("GetSid() Missing user rights for accessing home automation!"),
                             0);
    return result;
}

bool logOut()
{
    QString answerSid;
    if (FritzTools::isSIDValid(FritzTools::SID)) {
        FritzTools::ClearParams();
        FritzTools::AddParam(QStringLiteral("logout"), QStringLiteral("1"));
        FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
        const QString answer = sendRequest(QStringLiteral("login_sid.lua"));
        if (answer.isEmpty()) {
            FritzTools::WriteLog(QStringLiteral("LogOut() Response empty! Exit!"), 0);
            return false;
        }
        QDomDocument document;
        parseAnswer(document, answer);
        answerSid = childText(document, QStringLiteral("SID"));
    }
    if (FritzTools::isSIDValid(answerSid))
        return false;
    FritzTools::SID.clear();
    FritzTools::WriteLog(QStringLiteral("Logut succesful"), 1);
    return true;
}

} // namespace FritzSession

// ---------------------------------------------------------------------------------------------
// Start-up, hooks and texts

void FritzTools::Startup()
{
    ensureCurl();
    if (!g_guiContext.load())
        g_guiContext = new QObject;
    LogLevel = 2;
}

void FritzTools::Shutdown()
{
    delete g_guiContext.exchange(nullptr);
    if (g_curl) {
        curl_easy_cleanup(g_curl);
        g_curl = nullptr;
    }
    SID.clear();
    LastDeviceList.clear();
    LastDeviceListEx.clear();
    LastEnergyStats = EnergyStats();
    g_params.clear();
}

void FritzTools::SetPasswordPrompt(PasswordPrompt prompt)
{
    g_passwordPrompt = std::move(prompt);
}

void FritzTools::SetExceptionHandler(ExceptionCallback handler)
{
    g_exceptionHandler = std::move(handler);
}

ExceptionCallback FritzTools::ExceptionHandler()
{
    return g_exceptionHandler;
}

void FritzTools::SetTimeouts(qint32 connectMs, qint32 readMs)
{
    g_connectTimeoutMs = qMax(1, connectMs);
    g_readTimeoutMs = qMax(1, readMs);
}

void FritzTools::WriteLog(const QString &str, qint32 Level)
{
    if (Level > LogLevel)
        return;
    try {
        FritzSession::runOnGuiThread([&str] {
            if (LogLines)
                LogLines->add(str);
        });
    } catch (...) {
        // A log line is not worth ending a request for.
    }
}

bool FritzTools::isSIDValid(const QString &value)
{
    return RequestText::isSessionIdValid(value);
}

QString FritzTools::HashLoginData(const QString &Challenge, const QString &Password)
{
    return RequestText::md5LoginHash(Challenge, Password);
}

QString FritzTools::SecretMask()
{
    return RequestText::secretMask();
}

QString FritzTools::NormalizeBaseUrl(const QString &url)
{
    return RequestText::normalizeBaseUrl(url);
}

QString FritzTools::EncodeQuery(const QList<QPair<QString, QString>> &params)
{
    return RequestText::encodeQuery(params);
}

QString FritzTools::RequestUrl(const QString &baseUrl, const QString &Resource,
                               const QList<QPair<QString, QString>> &params, bool maskSecrets)
{
    return RequestText::requestUrl(baseUrl, Resource, params, maskSecrets);
}

QString FritzTools::DecodeAnswer(const QByteArray &body, const QString &contentType)
{
    return RequestText::decodeAnswer(body, contentType);
}

QString FritzTools::MaskAnswer(const QString &body)
{
    return RequestText::maskAnswer(body);
}

DeviceFunctions FritzTools::decodeFunctionBits(qint32 FunctionBits)
{
    return ::decodeFunctionBits(FunctionBits);
}

FritzDeviceList FritzTools::XMLToDeviceList(const QString &Xml)
{
    return readDeviceList(Xml, [](const QString &line, qint32 level) { WriteLog(line, level); });
}

EnergyStats FritzTools::JsonToEnergyStat(const QString &strJson)
{
    return readEnergyStats(strJson);
}

FritzDeviceExList FritzTools::JsonToDeviceList(const QString &strJson)
{
    return readDeviceListEx(strJson);
}

// ---------------------------------------------------------------------------------------------
// Transport and session, guarded

QString FritzTools::SendRequest(const QString &Resource)
{
    FritzSession::OperationGuard guard(QStringLiteral("SendRequest()"));
    if (!guard.acquired())
        return QString();
    return FritzSession::sendRequest(Resource);
}

bool FritzTools::GetSID()
{
    FritzSession::OperationGuard guard(QStringLiteral("GetSID()"));
    if (!guard.acquired())
        return false;
    return FritzSession::getSid();
}

bool FritzTools::LogOut()
{
    FritzSession::OperationGuard guard(QStringLiteral("LogOut()"));
    if (!guard.acquired())
        return false;
    return FritzSession::logOut();
}

void FritzTools::ClearParams()
{
    g_params.clear();
}

void FritzTools::AddParam(const QString &name, const QString &value)
{
    g_params.append({name, value});
}

QList<QPair<QString, QString>> FritzTools::Params()
{
    return g_params;
}

bool FritzTools::isBusy()
{
    return g_busy.load();
}

void FritzTools::Abort()
{
    if (g_busy.load())
        g_abort = true;
}

void SetFritzBoxUrl(const QString &url)
{
    FritzTools::BaseUrl = url;
    // While a request runs, its worker owns the transport's copy; the next request takes the new one.
    if (!FritzTools::isBusy())
        g_clientBaseUrl = FritzTools::NormalizeBaseUrl(url);
}
