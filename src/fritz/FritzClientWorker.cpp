#include "fritz/FritzClientWorker.h"

#include "core/Errors.h"
#include "fritz/CertificatePin.h"
#include "fritz/DeviceListReader.h"
#include "fritz/DeviceStatsReader.h"
#include "fritz/JsonReaders.h"
#include "fritz/LoginAnswer.h"
#include "fritz/RestReader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <functional>

namespace {

using RequestText::QueryParams;

// A router answer larger than this is refused rather than held in memory.
constexpr qsizetype MaxAnswerBytes = 32 * 1024 * 1024;
// Redirects within the router's origin followed for one request, as libcurl's default allowed.
constexpr int MaxRedirects = 10;

const QString HomeAutoSwitch = QStringLiteral("webservices/homeautoswitch.lua");
const QString LoginPage = QStringLiteral("login_sid.lua");

struct HttpAnswer
{
    long status = 0;
    QByteArray statusLine;
    QByteArray body;
    QString contentType;
    QString redirectUrl; // where a 3xx answer's Location points, made absolute
    qsizetype maxBytes = MaxAnswerBytes;
    bool tooLarge = false;
};

// The limits of one request that the progress check watches: an abort from the client's thread and
// the overall deadline, which holds for every transfer of the request including its redirects.
struct TransferWatch
{
    const std::atomic<bool> *abort = nullptr;
    QElapsedTimer started;
    qint64 deadlineMs = 0;
    bool aborted = false;
    bool pastDeadline = false;
};

size_t onBody(char *data, size_t size, size_t count, void *userData)
{
    auto *answer = static_cast<HttpAnswer *>(userData);
    const size_t bytes = size * count;
    if (answer->body.size() + qsizetype(bytes) > answer->maxBytes) {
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
    // An interim answer (100 Continue) comes with its own status line; the last one counts.
    if (line.startsWith("HTTP/")) {
        answer->statusLine = line.trimmed();
        answer->body.clear();
    }
    return bytes;
}

// libcurl calls this at least once a second while a transfer runs, also when nothing arrives.
int onProgress(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *watch = static_cast<TransferWatch *>(data);
    if (watch->abort->load()) {
        watch->aborted = true;
        return 1;
    }
    if (watch->started.hasExpired(watch->deadlineMs)) {
        watch->pastDeadline = true;
        return 1;
    }
    return 0;
}

bool isHttps(const QString &url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A pinned key is the whole check: the router's self-signed certificate names fritz.box and its own
// addresses, so neither its chain nor its name can pass. libcurl checks the pin with VERIFYPEER off
// and ends the handshake before any request is sent. Without a pin the usual CA checks hold.
void setCertificateChecks(CURL *curl, const QByteArray &pin)
{
    if (pin.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.constData());
    }
}

// The DER certificate the server at url offers, read in a handshake of its own that sends no request
// (CONNECT_ONLY), so that the user can be asked about it; empty when none could be read.
QByteArray offeredCertificate(const QByteArray &url, long connectTimeoutMs, TransferWatch &watch)
{
    CURL *probe = curl_easy_init();
    if (!probe)
        return QByteArray();
    curl_easy_setopt(probe, CURLOPT_URL, url.constData());
    curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(probe, CURLOPT_PROXY, "");
    curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // Only to read the certificate: this connection carries nothing and is closed at once.
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(probe, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(probe, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(probe, CURLOPT_XFERINFODATA, &watch);
    QByteArray der;
    curl_certinfo *chain = nullptr;
    if (curl_easy_perform(probe) == CURLE_OK &&
        curl_easy_getinfo(probe, CURLINFO_CERTINFO, &chain) == CURLE_OK && chain && chain->num_of_certs > 0) {
        for (curl_slist *field = chain->certinfo[0]; field; field = field->next) {
            const QByteArray text(field->data);
            if (text.startsWith("Cert:"))
                der = CertificatePin::derFromPem(text.mid(5));
        }
    }
    curl_easy_cleanup(probe);
    return der;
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

// A plain-text number answer: line feeds removed, read in the user's number format; -1 when the
// rest is not a number.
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

QStringList splitLines(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // A text ending in a line break has no empty last line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One request on the worker's thread: its copy of the settings, the session it works on, and the
// login, transport and log it needs.
class RequestRun
{
public:
    RequestRun(CURL *curl, const std::atomic<bool> &abort, const FritzRequest &request,
               std::function<void(const QString &)> writeLine)
        : session(request.session), m_curl(curl), m_abort(abort), m_settings(request.settings),
          m_writeLine(std::move(writeLine)), m_checkSession(request.checkSession),
          m_loginBlockedMs(request.loginBlockedMs), m_rejected(request.rejected)
    {
    }

    FritzSessionState session;
    // What the request learnt about the login; see FritzRequestOutcome.
    bool blockTimeRead = false;
    bool loginRejected = false;
    bool loggedIn = false;
    bool sessionConfirmed = false;

    // True once after a request was answered 403.
    bool takeForbidden()
    {
        const bool forbidden = m_forbidden;
        m_forbidden = false;
        return forbidden;
    }
    // The last request was answered, and not with 403: the session lives.
    bool lastAnswerKeptSession() const { return m_lastStatus > 0 && m_lastStatus != 403; }
    // The HTTP status of the last answer sendRequest() got; 0 when none arrived.
    long lastStatus() const { return m_lastStatus; }

    void log(const QString &line, qint32 level) const
    {
        if (level <= m_settings.logLevel)
            m_writeLine(line);
    }

    ReaderLog readerLog() const
    {
        return [this](const QString &line, qint32 level) { log(line, level); };
    }

    QString sendRequest(const QString &resource, const QueryParams &params,
                        qsizetype maxBytes = MaxAnswerBytes);
    // GET of a path of the smart-home REST interface with the session in its header. The answer
    // whatever its status (an error answer carries the router's reasons); status 0 when none came,
    // the log says why. 401 and 403 end the session as sendRequest's 403 does. A 404 is logged only
    // at level 3 when quiet404: asking a router for an interface it may lack is no error.
    HttpAnswer sendRest(const QString &path, bool quiet404 = false);
    bool getSid();
    bool logOut();

private:
    HttpAnswer performGet(const QString &url, TransferWatch &watch, qsizetype maxBytes);
    HttpAnswer getWithinOrigin(const QString &url, qsizetype maxBytes);
    // Header lines every GET of this request sends (the REST interface's session); none by default.
    QList<QByteArray> m_headers;
    void onProtocolError(long status, const QString &statusText, const QString &maskedUrl);

    CURL *m_curl;
    const std::atomic<bool> &m_abort;
    const FritzRequestSettings m_settings;
    std::function<void(const QString &)> m_writeLine;
    // The base URL as last given to the transport (normalised).
    QString m_baseUrl;
    bool m_checkSession;
    const qint64 m_loginBlockedMs;
    const bool m_rejected;
    bool m_forbidden = false;
    long m_lastStatus = 0;
};

QString loginBlockedMessage(qint64 ms, bool rejected)
{
    const qint64 seconds = qMax<qint64>(1, (ms + 999) / 1000);
    if (rejected)
        return QStringLiteral("The router rejected the user name or password. It accepts the next login in "
                              "%1 s.")
            .arg(seconds);
    return QStringLiteral("The router blocks logins after failed ones. It accepts the next login in %1 s.")
        .arg(seconds);
}

// A BlockTime the router sent; one that is no number counts as none.
qint32 blockTimeOf(const LoginAnswer &answer)
{
    try {
        return qMax(0, readLoginNumber(answer.blockTime));
    } catch (const Exception &) {
        return 0;
    }
}

// One GET, redirects not followed; a connection failure, a time-out, an abort or an answer over
// maxBytes raises ETransportError whose text names the limit that ended it.
HttpAnswer RequestRun::performGet(const QString &url, TransferWatch &watch, qsizetype maxBytes)
{
    if (!m_curl)
        throw ETransportError(QStringLiteral("The HTTP transport could not be created"));
    HttpAnswer answer;
    answer.maxBytes = maxBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = url.toUtf8();
    // The read time-out counts whole seconds, at least one.
    const long readSeconds = qMax<long>(1, (m_settings.readTimeoutMs + 999) / 1000);
    const bool https = isHttps(url);
    // Only a pin of the right form reaches libcurl, which would take anything else for a file name.
    const QString &storedPin = m_settings.certificatePin;
    const QByteArray pin = CertificatePin::isValidPin(storedPin) ? storedPin.toLatin1() : QByteArray();

    curl_easy_reset(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are checked against the router's origin before they are followed.
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The program takes nothing from the environment, proxies included.
    curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_settings.connectTimeoutMs));
    // A read time-out: fail when (almost) nothing arrives for that long.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, readSeconds);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, &watch);
    if (https)
        setCertificateChecks(m_curl, pin);
    curl_slist *headers = nullptr;
    for (const QByteArray &line : m_headers)
        headers = curl_slist_append(headers, line.constData());
    if (headers)
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (watch.aborted)
        throw ETransportError(QStringLiteral("Request aborted"));
    if (watch.pastDeadline)
        throw ETransportError(
            QStringLiteral("Overall deadline: no complete answer within %1 ms").arg(m_settings.deadlineMs));
    if (answer.tooLarge)
        throw ETransportError(QStringLiteral("Answer larger than %1 bytes").arg(maxBytes));
    if (https && (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH)) {
        const QString detail = errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer)
                                              : QString::fromLatin1(curl_easy_strerror(code));
        const QByteArray der = offeredCertificate(urlBytes, long(m_settings.connectTimeoutMs), watch);
        const QString offeredPin = CertificatePin::pinOfCertificate(der);
        if (offeredPin.isEmpty())
            throw ETransportError(detail + QStringLiteral(" (the router's certificate could not be read)"));
        const bool changed = !storedPin.isEmpty();
        throw ECertificateUntrusted(changed
                                        ? QStringLiteral("The key of the router's certificate has changed")
                                        : QStringLiteral("The router's certificate is not trusted yet (") +
                                              detail + QLatin1Char(')'),
                                    offeredPin, CertificatePin::fingerprintOfCertificate(der), changed);
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connectedAfter = 0;
        curl_easy_getinfo(m_curl, CURLINFO_CONNECT_TIME_T, &connectedAfter);
        if (connectedAfter == 0)
            throw ETransportError(QStringLiteral("Connect time-out: no connection within %1 ms")
                                      .arg(m_settings.connectTimeoutMs));
        throw ETransportError(QStringLiteral("Read time-out: nothing received for %1 s").arg(readSeconds));
    }
    if (code != CURLE_OK) {
        const QString detail = errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer)
                                              : QString::fromLatin1(curl_easy_strerror(code));
        throw ETransportError(detail);
    }
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char *contentType = nullptr;
    if (curl_easy_getinfo(m_curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        answer.contentType = QString::fromLatin1(contentType);
    char *redirectUrl = nullptr;
    if (curl_easy_getinfo(m_curl, CURLINFO_REDIRECT_URL, &redirectUrl) == CURLE_OK && redirectUrl)
        answer.redirectUrl = QString::fromUtf8(redirectUrl);
    return answer;
}

// GET url, following redirects that stay with the router's origin (scheme, host and port); one that
// leaves it is refused with ETransportError, as is a chain longer than MaxRedirects.
HttpAnswer RequestRun::getWithinOrigin(const QString &url, qsizetype maxBytes)
{
    TransferWatch watch;
    watch.abort = &m_abort;
    watch.deadlineMs = m_settings.deadlineMs;
    watch.started.start();
    QString target = url;
    for (int redirects = 0;; ++redirects) {
        HttpAnswer answer = performGet(target, watch, maxBytes);
        if (answer.status < 300 || answer.status > 399 || answer.redirectUrl.isEmpty())
            return answer;
        // Only the origin goes into the text: the rest of a Location may carry anything.
        if (!RequestText::isSameOrigin(answer.redirectUrl, m_baseUrl)) {
            const QString origin = RequestText::originOf(answer.redirectUrl);
            throw ETransportError(QStringLiteral("Redirect refused: %1 leaves the router at %2")
                                      .arg(origin.isEmpty() ? QStringLiteral("a malformed address") : origin,
                                           RequestText::originOf(m_baseUrl)));
        }
        if (redirects == MaxRedirects)
            throw ETransportError(
                QStringLiteral("Redirect refused: more than %1 in a row").arg(MaxRedirects));
        target = answer.redirectUrl;
    }
}

// The router's answer to an error status from 300 to 499.
void RequestRun::onProtocolError(long status, const QString &statusText, const QString &maskedUrl)
{
    if (status == 400 || status == 404) {
        log(QStringLiteral("ProtocolError - StatusCode: ") + QString::number(status) +
                QStringLiteral("\r\nStatusText: ") + statusText + QStringLiteral("\r\nRequestUrl: ") +
                maskedUrl,
            0);
    } else if (status == 403) {
        // The session is gone: forget it, so that the next request logs in anew.
        m_forbidden = true;
        const QString text =
            QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=") +
            RequestText::secretMask();
        log(text + QStringLiteral("\r\n  Retry to request new SID..."), 0);
        session.sid.clear();
        throw Exception(text);
    } else {
        log(QStringLiteral("Unknown error!\r\nREST-Response:") + statusText, 0);
    }
}

// GET baseUrl/resource?params; the answer body on status 200, otherwise an empty text. Never raises.
QString RequestRun::sendRequest(const QString &resource, const QueryParams &params, qsizetype maxBytes)
{
    QString result;
    m_lastStatus = 0;
    try {
        m_baseUrl = RequestText::normalizeBaseUrl(m_settings.baseUrl);
        const QString url = RequestText::requestUrl(m_baseUrl, resource, params, false);
        const QString maskedUrl = RequestText::requestUrl(m_baseUrl, resource, params, true);

        QElapsedTimer timer;
        timer.start();
        const HttpAnswer answer = getWithinOrigin(url, maxBytes);
        const qint64 elapsed = timer.elapsed();
        m_lastStatus = answer.status;

        if (answer.status >= 500)
            throw ETransportError(QString::fromLatin1(answer.statusLine));
        if (answer.status >= 300)
            onProtocolError(answer.status, statusTextOf(answer.statusLine), maskedUrl);
        log(maskedUrl + QStringLiteral(" (") + QString::number(elapsed) + QStringLiteral(" ms)"), 2);
        // Cut before it is masked and logged: a log at this level once held whole 31 MB answers.
        if (m_settings.logLevel >= 2)
            log(QString::number(answer.status) + QStringLiteral(" - ") +
                    RequestText::answerForLog(answer.body, answer.contentType),
                2);
        if (answer.status == 200)
            result = RequestText::decodeAnswer(answer.body, answer.contentType);
    } catch (const ECertificateUntrusted &e) {
        // Ends the whole request: nothing more may go to a router whose key is not trusted.
        log(QStringLiteral("Exception in SendRequest() - ") + e.className() + QStringLiteral(" - ") +
                e.message() + QStringLiteral("\r\nBaseUrl= ") + m_baseUrl,
            0);
        throw;
    } catch (const Exception &e) {
        result.clear();
        log(QStringLiteral("Exception in SendRequest() - ") + e.className() + QStringLiteral(" - ") +
                e.message() + QStringLiteral("\r\nBaseUrl= ") + m_baseUrl +
                QStringLiteral("\r\nParamCount= 0\r\nParams= "),
            0);
    } catch (const std::exception &e) {
        result.clear();
        log(QStringLiteral("Exception in SendRequest() - Exception - ") + QString::fromLocal8Bit(e.what()) +
                QStringLiteral("\r\nBaseUrl= ") + m_baseUrl + QStringLiteral("\r\nParamCount= 0\r\nParams= "),
            0);
    }
    log(QString(), 2);
    return result;
}

HttpAnswer RequestRun::sendRest(const QString &path, bool quiet404)
{
    HttpAnswer answer;
    m_lastStatus = 0;
    // The session goes in a header, never into the URL and so never into the log.
    m_headers = {QByteArrayLiteral("Accept: application/json"),
                 QByteArrayLiteral("Authorization: AVM-SID ") + session.sid.toLatin1()};
    try {
        m_baseUrl = RequestText::normalizeBaseUrl(m_settings.baseUrl);
        const QString url = m_baseUrl + QLatin1Char('/') + path;
        QElapsedTimer timer;
        timer.start();
        answer = getWithinOrigin(url, MaxAnswerBytes);
        m_lastStatus = answer.status;
        const bool quiet = quiet404 && answer.status == 404;
        log(url + QStringLiteral(" (") + QString::number(timer.elapsed()) + QStringLiteral(" ms)"),
            quiet ? 3 : 2);
        if (m_settings.logLevel >= (quiet ? 3 : 2))
            log(QString::number(answer.status) + QStringLiteral(" - ") +
                    RequestText::answerForLog(answer.body, answer.contentType),
                quiet ? 3 : 2);
        if (answer.status == 401 || answer.status == 403) {
            m_forbidden = true;
            session.sid.clear();
            log(QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=") +
                    RequestText::secretMask() + QStringLiteral("\r\n  Retry to request new SID..."),
                0);
        }
    } catch (const ECertificateUntrusted &e) {
        m_headers.clear();
        log(QStringLiteral("Exception in SendRequest() - ") + e.className() + QStringLiteral(" - ") +
                e.message() + QStringLiteral("\r\nBaseUrl= ") + m_baseUrl,
            0);
        throw;
    } catch (const Exception &e) {
        answer = HttpAnswer();
        log(QStringLiteral("Exception in SendRequest() - ") + e.className() + QStringLiteral(" - ") +
                e.message() + QStringLiteral("\r\nBaseUrl= ") + m_baseUrl +
                QStringLiteral("\r\nParamCount= 0\r\nParams= "),
            0);
    }
    m_headers.clear();
    log(QString(), quiet404 && answer.status == 404 ? 3 : 2);
    return answer;
}

// Logs in unless the session is still valid. The password prompt has been asked by the client.
bool RequestRun::getSid()
{
    if (m_settings.username.trimmed().isEmpty())
        throw Exception(QStringLiteral("Username empty!"));
    if (m_settings.password.trimmed().isEmpty())
        throw Exception(QStringLiteral("Password empty!"));

    QString first;
    if (RequestText::isSessionIdValid(session.sid)) {
        if (!m_checkSession) {
            log(QStringLiteral("GetSid - Valid Sid in Level 1"), 2);
            return true;
        }
        // Idle for long: a router that restarted or ended it would answer the command with 403,
        // and a router ends all sessions of an address after one 403.
        m_checkSession = false;
        log(QStringLiteral("GetSID() Checking the idle session"), 2);
        first = sendRequest(LoginPage, {{QStringLiteral("version"), QStringLiteral("2")},
                                        {QStringLiteral("sid"), session.sid}},
                            MaxLoginAnswerLength);
        if (first.isEmpty()) {
            log(QStringLiteral("GetSid() Response empty! Exit!"), 2);
            return false;
        }
        LoginAnswer check;
        try {
            check = readLoginAnswer(first);
        } catch (const Exception &e) {
            throw Exception(QStringLiteral("GetSID(): ") + e.message());
        }
        if (check.sid == session.sid) {
            sessionConfirmed = true;
            log(QStringLiteral("GetSid - Valid Sid in Level 1"), 2);
            return true;
        }
        // The answer carries a challenge: it serves as the login's first answer.
        session.sid.clear();
        log(QStringLiteral("GetSID() The router ended the session"), 2);
    }

    // Nothing is sent while the router refuses attempts: each one would only make the block longer.
    if (m_loginBlockedMs > 0)
        throw ELoginBlocked(loginBlockedMessage(m_loginBlockedMs, m_rejected));

    log(QStringLiteral("GetSID()"), 2);
    if (first.isEmpty()) {
        // Login answers are bounded already in transfer: one far larger is no router's.
        // version=2 asks a router that knows PBKDF2 for that challenge; older ones ignore it.
        first = sendRequest(LoginPage, {{QStringLiteral("version"), QStringLiteral("2")}},
                            MaxLoginAnswerLength);
        if (first.isEmpty()) {
            log(QStringLiteral("GetSid() Response empty! Exit!"), 2);
            return false;
        }
    }
    LoginAnswer answer;
    try {
        answer = readLoginAnswer(first);
    } catch (const Exception &e) {
        throw Exception(QStringLiteral("GetSID(): ") + e.message());
    }

    const QString firstSid = answer.sid;
    const QString challenge = answer.challenge;
    session.blockTime = readLoginNumber(answer.blockTime);
    blockTimeRead = true;
    log(QStringLiteral("BlockTime=") + QString::number(session.blockTime), 2);

    if (RequestText::isSessionIdValid(firstSid)) {
        session.sid = firstSid;
        sessionConfirmed = true;
        loggedIn = true;
        log(QStringLiteral("GetSid() Valid SID in Level 2! Exit. "), 2);
        return true;
    }
    // A router that still blocks refuses even the right answer, and counts it against the user.
    if (session.blockTime > 0)
        throw ELoginBlocked(loginBlockedMessage(qint64(session.blockTime) * 1000, m_rejected));

    // Decided anew at every login: a router's firmware update may change the method.
    QString response;
    QueryParams login;
    if (RequestText::isPbkdf2Challenge(challenge)) {
        // The router's own login page sends the PBKDF2 answer to the version=2 page as well.
        login.append({QStringLiteral("version"), QStringLiteral("2")});
        log(QStringLiteral("GetSID() login method PBKDF2"), 2);
        response = RequestText::pbkdf2LoginResponse(challenge, m_settings.password);
        if (response.isEmpty())
            throw Exception(QStringLiteral("GetSID(): The router's PBKDF2 challenge is malformed"));
    } else {
        log(QStringLiteral("GetSID() login method MD5"), 2);
        response =
            challenge + QStringLiteral("-") + RequestText::md5LoginHash(challenge, m_settings.password);
    }
    login.append({QStringLiteral("username"), m_settings.username});
    login.append({QStringLiteral("response"), response});
    const QString second = sendRequest(LoginPage, login, MaxLoginAnswerLength);
    if (second.isEmpty()) {
        // Nothing to read a session from: the login failed, and the log says why.
        log(QStringLiteral("GetSid() Login response empty! Exit!"), 0);
        return false;
    }
    answer = readLoginAnswer(second);
    const QString newSid = answer.sid;

    session.homeAutoRight = -1;
    log(QStringLiteral("GetSID() Reading user rights..."), 3);
    session.homeAutoRight = readHomeAutoRight(answer);
    log(QStringLiteral("GetSID() RightHomeAuto=") + QString::number(session.homeAutoRight), 3);

    bool result = false;
    if (RequestText::isSessionIdValid(newSid)) {
        session.sid = newSid;
        sessionConfirmed = true;
        loggedIn = true;
        log(QStringLiteral("GetSid() Success!"), 2);
        result = true;
    } else {
        // Not tried again in this request: the next attempt waits for the block time it names.
        loginRejected = true;
        session.blockTime = blockTimeOf(answer);
        // The stored id is empty or all zeros here: nothing secret follows the break.
        log(QStringLiteral("GetSid() Sid invalid! Wrong user/password?\r\n") + session.sid, 0);
    }
    if (session.homeAutoRight < 2)
        log(QStringLiteral("GetSid() Missing user rights for accessing home automation!"), 0);
    return result;
}

bool RequestRun::logOut()
{
    QString answerSid;
    if (RequestText::isSessionIdValid(session.sid)) {
        const QueryParams params = {{QStringLiteral("logout"), QStringLiteral("1")},
                                    {QStringLiteral("sid"), session.sid}};
        const QString answer = sendRequest(LoginPage, params, MaxLoginAnswerLength);
        if (answer.isEmpty()) {
            log(QStringLiteral("LogOut() Response empty! Exit!"), 0);
            return false;
        }
        answerSid = readLoginAnswer(answer).sid;
    }
    if (RequestText::isSessionIdValid(answerSid))
        return false;
    session.sid.clear();
    log(QStringLiteral("Logut succesful"), 2);
    return true;
}

// Sends a request that needs the session, logging in first when there is none. After a 403 (a
// router that restarted or ended the session) one new login and one more try, no more. False when
// no session could be had; *answer is then what came before, if anything.
bool sendWithSession(RequestRun &run, const std::function<QString()> &send, QString *answer)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!run.getSid())
            return false;
        *answer = send();
        if (!run.takeForbidden()) {
            if (run.lastAnswerKeptSession())
                run.sessionConfirmed = true;
            return true;
        }
    }
    return true;
}

const QString RestUnits = QStringLiteral("api/v0/smarthome/overview/units");
const QString RestDevices = QStringLiteral("api/v0/smarthome/overview/devices");
constexpr int MaxRestLogEntries = 500;

// Logs a line of the REST interface once while it lasts: `current` collects this answer's keys, and
// what the last answer had but this one lacks may come again.
void logWhileNew(RequestRun &run, FritzClientWorker::RestLogState &state, QSet<QString> &current,
                 const QString &key, const QString &line, qint32 level)
{
    current.insert(key);
    if (state.active.contains(key) || state.active.size() >= MaxRestLogEntries)
        return;
    run.log(line, level);
}

// Reads the devices through the REST interface. False when the router lacks it (404) and the choice
// lets the classic list answer instead; raises when the router cannot be read through it.
bool readRestDevices(RequestRun &run, const FritzRequest &request, FritzRequestOutcome &outcome,
                     FritzClientWorker::RestLogState &restLog)
{
    const bool forced = request.interfaceChoice == InterfaceChoice::Rest;
    HttpAnswer units;
    QString ignored;
    const bool sent = sendWithSession(
        run,
        [&run, &units, forced] {
            // Asking a router that may lack the interface is a detail of the details.
            run.log(QStringLiteral("GetSmartHomeUnits()"), forced ? 2 : 3);
            units = run.sendRest(RestUnits, !forced);
            return QString();
        },
        &ignored);
    if (!sent)
        return true;
    if (units.status == 0) {
        // No answer at all (the log says why): the error is the one the classic list's reader gives
        // an empty answer, so that an unreachable router reads the same whichever interface it has.
        if (!forced)
            outcome.answer.devices = readDeviceList(QString(), run.readerLog());
        throw ETransportError(QStringLiteral("The router's smart-home REST interface gave no answer"));
    }
    const QList<RestError> unitErrors = readRestErrors(units.body);
    if (units.status != 200 && unitErrors.isEmpty()) {
        // 404 and the like: firmware without the interface.
        if (forced)
            throw EUnsupported(QStringLiteral("The router does not offer the smart-home REST interface "
                                              "(HTTP %1); choose the interface \"auto\" or \"classic\"")
                                   .arg(units.status));
        return false;
    }
    outcome.answer.interface = FritzInterface::Rest;
    QByteArray devicesBody;
    if (units.status == 200) {
        run.log(QStringLiteral("GetSmartHomeDevices()"), 2);
        const HttpAnswer devices = run.sendRest(RestDevices);
        // Without the devices the units stand for themselves: the readings are all there.
        if (devices.status == 200)
            devicesBody = devices.body;
    }
    const RestOverview overview = readRestOverview(devicesBody, units.body);
    QSet<QString> current;
    for (const RestError &error : overview.errors) {
        const QString what = error.ain.isEmpty() ? QStringLiteral("all devices") : error.ain;
        logWhileNew(run, restLog, current, QStringLiteral("error %1 %2").arg(error.code).arg(error.ain),
                    QStringLiteral("The router's REST interface reports error %1 (%2) for %3; no readings "
                                   "of it in this cycle")
                        .arg(error.code)
                        .arg(error.message, what),
                    0);
    }
    for (const QString &note : overview.notes)
        logWhileNew(run, restLog, current, note, QStringLiteral("REST interface: ") + note, 1);
    restLog.active = current;
    for (const QString &field : overview.unknownFields) {
        if (restLog.unknownFields.contains(field) || restLog.unknownFields.size() >= MaxRestLogEntries)
            continue;
        restLog.unknownFields.insert(field);
        run.log(QStringLiteral("REST interface: member %1 not known to this program; left out").arg(field),
                1);
    }
    outcome.answer.devices = overview.devices;
    return true;
}

// The devices of the classic list that the REST interface did not give; the meter reader's entry
// there ("... -1", or without suffix) is the same device as its units.
void addClassicDevices(FritzDeviceList &devices, const FritzDeviceList &classic)
{
    QSet<QString> covered;
    for (const FritzDevice &device : devices) {
        covered.insert(device.ain);
        if (device.meterReader) {
            covered.insert(device.exportAin);
            covered.insert(device.ain.section(QLatin1Char('-'), 0, 0));
        }
    }
    for (const FritzDevice &device : classic) {
        if (!covered.contains(device.ain) && !covered.contains(device.ain.section(QLatin1Char('-'), 0, 0)))
            devices.append(device);
    }
}

// The statistics of one unit through the REST interface.
void readRestHistory(RequestRun &run, const FritzRequest &request, FritzRequestOutcome &outcome)
{
    HttpAnswer unit;
    QString ignored;
    // The id is the router's text: encoded, it stays one segment of the path.
    const QString path =
        RestUnits + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(request.restUid));
    if (!sendWithSession(
            run,
            [&run, &unit, &path] {
                run.log(QStringLiteral("GetSmartHomeUnitStatistics()"), 2);
                unit = run.sendRest(path);
                return QString();
            },
            &ignored))
        return;
    if (unit.status != 200) {
        const QList<RestError> errors = readRestErrors(unit.body);
        throw Exception(QStringLiteral("The router gives no statistics of %1 (HTTP %2%3)")
                            .arg(request.ain)
                            .arg(unit.status)
                            .arg(errors.isEmpty() ? QString()
                                                  : QStringLiteral(", error %1 %2")
                                                        .arg(errors.first().code)
                                                        .arg(errors.first().message)));
    }
    QStringList notes;
    outcome.answer.history =
        readRestStatistics(unit.body, request.ain, QDateTime::currentSecsSinceEpoch(), &notes);
    for (const QString &note : notes)
        run.log(QStringLiteral("REST interface: ") + note, 1);
    outcome.answer.delivered = true;
}

// The command itself; outcome gets its result, and run.session the session it leaves.
void runCommand(RequestRun &run, const FritzRequest &request, FritzRequestOutcome &outcome,
                FritzClientWorker::RestLogState &restLog)
{
    QString answer;
    switch (request.command) {
    case FritzCommand::Login:
        outcome.answer.ok = run.getSid();
        outcome.answer.delivered = true;
        break;
    case FritzCommand::Logout:
        outcome.answer.ok = run.logOut();
        outcome.answer.delivered = true;
        break;
    case FritzCommand::DeviceList: {
        outcome.answer.delivered = true;
        const bool tryRest = request.interfaceChoice == InterfaceChoice::Rest ||
                             (request.interfaceChoice == InterfaceChoice::Auto && request.probeRest);
        bool restAnswered = false;
        if (tryRest && readRestDevices(run, request, outcome, restLog)) {
            // A router that offers only some devices through the REST interface (the meter reader)
            // gives the others in its classic list; one that answered with an error gives none.
            if (request.interfaceChoice == InterfaceChoice::Rest || outcome.answer.devices.isEmpty())
                break;
            restAnswered = true;
        }
        const bool sent = sendWithSession(
            run,
            [&run] {
                run.log(QStringLiteral("GetDeviceListInfos()"), 2);
                return run.sendRequest(HomeAutoSwitch,
                                       {{QStringLiteral("switchcmd"), QStringLiteral("getdevicelistinfos")},
                                        {QStringLiteral("sid"), run.session.sid}});
            },
            &answer);
        if (!sent)
            break;
        if (restAnswered) {
            try {
                addClassicDevices(outcome.answer.devices, readDeviceList(answer, run.readerLog()));
            } catch (const Exception &e) {
                run.log(QStringLiteral("The classic device list beside the REST interface: ") + e.message(),
                        1);
            }
            break;
        }
        // An empty answer goes to the reader too: its error tells the user why the list is empty.
        outcome.answer.devices = readDeviceList(answer, run.readerLog());
        outcome.answer.interface = FritzInterface::Classic;
        break;
    }
    case FritzCommand::DeviceListEx: {
        const bool sent = sendWithSession(
            run,
            [&run] {
                run.log(QStringLiteral("GetDeviceListEx()"), 2);
                return run.sendRequest(QStringLiteral("myfritz/areas/homeauto.lua"),
                                       {{QStringLiteral("startpos"), QStringLiteral("0")},
                                        {QStringLiteral("cmd"), QStringLiteral("getData")},
                                        {QStringLiteral("ajax_id"), QStringLiteral("0")},
                                        {QStringLiteral("sid"), run.session.sid}});
            },
            &answer);
        if (!sent || answer.isEmpty())
            break;
        outcome.answer.devicesEx = readDeviceListEx(answer);
        outcome.answer.delivered = true;
        break;
    }
    case FritzCommand::EnergyStats: {
        const QString id = QString::number(request.id);
        const bool sent = sendWithSession(
            run,
            [&run, &id] {
                run.log(QStringLiteral("GetEnergyStats(") + id + QStringLiteral(")"), 2);
                return run.sendRequest(QStringLiteral("net/home_auto_query.lua"),
                                       {{QStringLiteral("command"), QStringLiteral("EnergyStats_10")},
                                        {QStringLiteral("id"), id},
                                        {QStringLiteral("useajax"), QStringLiteral("1")},
                                        {QStringLiteral("xhr"), QStringLiteral("0")},
                                        {QStringLiteral("sid"), run.session.sid}});
            },
            &answer);
        if (!sent || answer.isEmpty())
            break;
        outcome.answer.energyStats = readEnergyStats(answer);
        outcome.answer.delivered = true;
        break;
    }
    case FritzCommand::Temperature:
        outcome.answer.ain = request.ain;
        outcome.answer.number = -1;
        outcome.answer.delivered = true;
        if (!sendWithSession(
                run,
                [&run, &request] {
                    run.log(QStringLiteral("GetTemperature()"), 2);
                    return run.sendRequest(HomeAutoSwitch,
                                           {{QStringLiteral("ain"), request.ain},
                                            {QStringLiteral("switchcmd"), QStringLiteral("gettemperature")},
                                            {QStringLiteral("sid"), run.session.sid}});
                },
                &answer))
            break;
        outcome.answer.number = parseNumberAnswer(answer) / 10;
        break;
    case FritzCommand::SwitchList:
        outcome.answer.delivered = true;
        if (!sendWithSession(
                run,
                [&run] {
                    run.log(QStringLiteral("GetSwitchList()"), 2);
                    return run.sendRequest(HomeAutoSwitch,
                                           {{QStringLiteral("switchcmd"), QStringLiteral("getswitchlist")},
                                            {QStringLiteral("sid"), run.session.sid}});
                },
                &answer))
            break;
        outcome.answer.lines = splitLines(answer);
        break;
    case FritzCommand::SwitchPower:
        outcome.answer.ain = request.ain;
        outcome.answer.number = -1;
        outcome.answer.delivered = true;
        if (!sendWithSession(
                run,
                [&run, &request] {
                    run.log(QStringLiteral("GetSwitchPower()"), 2);
                    return run.sendRequest(HomeAutoSwitch,
                                           {{QStringLiteral("ain"), request.ain},
                                            {QStringLiteral("switchcmd"), QStringLiteral("getswitchpower")},
                                            {QStringLiteral("sid"), run.session.sid}});
                },
                &answer))
            break;
        outcome.answer.number = parseNumberAnswer(answer) / 1000;
        break;
    case FritzCommand::Resource:
        outcome.answer.body = run.sendRequest(request.resource, request.params);
        outcome.answer.delivered = true;
        break;
    case FritzCommand::DeviceStats: {
        if (!request.restUid.isEmpty()) {
            readRestHistory(run, request, outcome);
            break;
        }
        if (!sendWithSession(
                run,
                [&run, &request] {
                    run.log(QStringLiteral("GetBasicDeviceStats()"), 2);
                    return run.sendRequest(
                        HomeAutoSwitch,
                        {{QStringLiteral("switchcmd"), QStringLiteral("getbasicdevicestats")},
                         {QStringLiteral("ain"), request.ain},
                         {QStringLiteral("sid"), run.session.sid}},
                        MaxDeviceStatsLength);
                },
                &answer))
            break;
        if (run.lastStatus() == 400)
            throw EUnsupported(QStringLiteral("The router does not give the statistics of %1 "
                                              "(getbasicdevicestats answered 400)")
                                   .arg(request.ain));
        // An empty answer goes to the reader too: its error says why nothing was imported.
        outcome.answer.history =
            readDeviceStats(answer, request.ain, QDateTime::currentSecsSinceEpoch(), run.readerLog());
        outcome.answer.delivered = true;
        break;
    }
    }
}

} // namespace

FritzClientWorker::FritzClientWorker()
{
    // Reference-counted; paired with the cleanup in the destructor.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_curl = curl_easy_init();
}

FritzClientWorker::~FritzClientWorker()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    curl_global_cleanup();
}

void FritzClientWorker::run(const FritzRequest &request)
{
    FritzRequestOutcome outcome;
    outcome.command = request.command;
    outcome.session = request.session;
    try {
        RequestRun run(m_curl, m_abort, request, [this](const QString &line) { emit logLine(line); });
        // The session and what the login learnt as far as the request got, also when an error ended it.
        const auto keep = [&outcome, &run] {
            outcome.session = run.session;
            outcome.blockTimeRead = run.blockTimeRead;
            outcome.loginRejected = run.loginRejected;
            outcome.loggedIn = run.loggedIn;
            outcome.sessionConfirmed = run.sessionConfirmed;
        };
        try {
            runCommand(run, request, outcome, m_restLog);
        } catch (...) {
            keep();
            throw;
        }
        keep();
    } catch (const ECertificateUntrusted &e) {
        outcome.error = e.error();
        outcome.certificate = {e.offeredPin(), e.fingerprint(), e.changed()};
    } catch (const Exception &e) {
        outcome.error = e.error();
    } catch (const std::exception &e) {
        outcome.error = Error{ErrorKind::General, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        outcome.error = Error{ErrorKind::General, QStringLiteral("Unknown error")};
    }
    if (outcome.error)
        outcome.answer.delivered = false;
    emit requestDone(outcome);
}
