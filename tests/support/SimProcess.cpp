/*
 * Launches the simulator as a child process, learns from its standard output which port and
 * certificate key it uses, and then talks to it over HTTP with libcurl. A successful start() sets
 * the port that baseUrl() and get() depend on; control() is built on get(), and renewCertificate()
 * on control(). stop() wipes port, pin and fingerprint, so get() refuses locally until the next
 * start. A failure leaves its reason in m_error, which start() clears but a later successful
 * request does not.
 */
#include "support/SimProcess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

namespace {

constexpr int kStartTimeoutMs = 10000;
// Goes to CURLOPT_TIMEOUT and so caps the whole transfer, not just the connect: an answer slowed
// down on purpose has to end within it.
constexpr long kRequestTimeoutSec = 60;

// The environment variable wins over the path compiled in; with neither, the bare name is left for
// QProcess to find in PATH.
QString defaultProgram()
{
    const QString fromEnvironment = qEnvironmentVariable("WATTROVE_SIM_PATH");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef WATTROVE_SIM_PATH
    return QStringLiteral(WATTROVE_SIM_PATH);
#else
    return QStringLiteral("fritzbox-sim");
#endif
}

// libcurl may call this several times for one answer, hence the append. Returning anything but
// size * count would make it abort the transfer.
size_t appendBody(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

} // namespace

SimProcess::SimProcess() = default;

SimProcess::SimProcess(const Options &options) : m_options(options)
{
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start()
{
    // A second start() replaces a running simulator. It also resets m_port, without which the loop
    // below could return with the old port.
    stop();
    m_error.clear();
    const QString program = m_options.program.isEmpty() ? defaultProgram() : m_options.program;
    // Port 0 lets the system choose a free port, which is why the real number has to be read from
    // the output.
    QStringList args = {QStringLiteral("--port"),
                        QStringLiteral("0"),
                        QStringLiteral("--user"),
                        m_options.user,
                        QStringLiteral("--password"),
                        m_options.password,
                        QStringLiteral("--exit-with-parent")};
    if (!m_options.devicesFile.isEmpty())
        args << QStringLiteral("--devices") << m_options.devicesFile;
    if (m_options.frozen)
        args << QStringLiteral("--static");
    if (m_options.tls)
        args << QStringLiteral("--tls");
    args << m_options.extraArgs;

    m_process = new QProcess;
    // Standard output is matched line by line, so error text must not mix into it; it is kept
    // apart for the failure message.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(program, args);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        // Built before stop(), which deletes the process object that the message reads from.
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process->errorString());
        stop();
        return false;
    }

    static const QRegularExpression listening(
        QStringLiteral("^listening on https?://127\\.0\\.0\\.1:(\\d+)"));
    static const QRegularExpression certificate(QStringLiteral("^certificate pin (\\S+) fingerprint (\\S+)"));
    // One deadline covers the whole wait: each pass waits only for the time left, so a simulator
    // that prints other lines cannot extend it.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // Buffered lines are used up first, because waitForReadyRead() waits for new data.
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            const QRegularExpressionMatch match = listening.match(line);
            if (match.hasMatch())
                m_port = quint16(match.captured(1).toUInt());
            const QRegularExpressionMatch pin = certificate.match(line);
            if (pin.hasMatch()) {
                m_pin = pin.captured(1);
                m_fingerprint = pin.captured(2);
            }
            // With tls the certificate's line follows the port's.
            if (m_port != 0 && (!m_options.tls || !m_pin.isEmpty()))
                return true;
        }
        // A simulator that quits, say over a bad argument, ends the wait here instead of running
        // out the deadline.
        if (m_process->state() != QProcess::Running)
            break;
    }
    m_error = QStringLiteral("simulator did not report its port: %1")
                  .arg(QString::fromLocal8Bit(m_process->readAllStandardError()).trimmed());
    stop();
    return false;
}

void SimProcess::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            // Up to five seconds for an orderly end, then the process is killed.
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        delete m_process;
        m_process = nullptr;
    }
    m_port = 0;
    m_pin.clear();
    m_fingerprint.clear();
}

QString SimProcess::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_options.tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

bool SimProcess::renewCertificate()
{
    // This request is still checked against the old pin, since get() reads m_pin; the pin in the
    // answer applies from the next request on.
    const QString answer = control(QStringLiteral("newcert"));
    if (answer.isNull())
        return false;
    const QJsonObject body = QJsonDocument::fromJson(answer.toUtf8()).object();
    m_pin = body.value(QStringLiteral("pin")).toString();
    m_fingerprint = body.value(QStringLiteral("fingerprint")).toString();
    if (m_pin.isEmpty()) {
        m_error = QStringLiteral("newcert answered no pin: %1").arg(answer);
        return false;
    }
    return true;
}

QString SimProcess::control(const QString &command, const QList<QPair<QString, QString>> &query)
{
    QString path = QStringLiteral("_sim/") + command;
    QStringList pairs;
    // Keys and values are encoded separately, so an '&' or '=' inside a value cannot split the
    // query; "08761 0000435" becomes "08761%200000435".
    for (const auto &[key, value] : query)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
    if (!pairs.isEmpty())
        path += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    int status = 0;
    const QByteArray body = get(path, &status);
    if (body.isNull() || status != 200) {
        // After a null body get() has already set m_error; only a refusal by status needs its
        // message here.
        if (!body.isNull())
            m_error = QStringLiteral("control %1 answered %2: %3")
                          .arg(command)
                          .arg(status)
                          .arg(QString::fromUtf8(body));
        return QString();
    }
    return QString::fromUtf8(body);
}

QByteArray SimProcess::get(const QString &pathAndQuery, int *status, QByteArray *headers)
{
    if (status)
        *status = 0;
    if (headers)
        headers->clear();
    if (m_port == 0) {
        m_error = QStringLiteral("simulator not running");
        return QByteArray();
    }
    // A new handle for each call means a new connection, so a renewed certificate is met by the
    // very next request.
    CURL *curl = curl_easy_init();
    if (!curl) {
        m_error = QStringLiteral("curl_easy_init failed");
        return QByteArray();
    }
    const QByteArray url = (baseUrl() + QLatin1Char('/') + pathAndQuery).toUtf8();
    QByteArray body(""); // not null: an empty answer is still an answer
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestTimeoutSec);
    // Proxy settings in the environment must not divert requests for the loopback address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const QByteArray pin = m_pin.toLatin1();
    if (m_options.tls) {
        // The simulator's certificate is self-signed: its key, read from its own output, is the check.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.constData());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    QByteArray headerLines;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerLines);
    const CURLcode result = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        m_error = QStringLiteral("GET %1 failed: %2")
                      .arg(QString::fromUtf8(url), QString::fromUtf8(curl_easy_strerror(result)));
        return QByteArray();
    }
    // Transport failures have returned above and leave *status at 0; an HTTP refusal such as 403
    // gets here and comes back with its body.
    if (status)
        *status = int(code);
    if (headers)
        *headers = headerLines;
    return body;
}
