/*
 * Reads batches of readings from the ledger, turns them into lines, compresses them and posts them
 * to the target, then stores the cursor that marks what was accepted. PushFeed is the owner's
 * side: it runs a PushWorker on its own thread and reaches it through queued calls. In the worker,
 * step() does one round and then sets the timer for the next: at once after a batch, after an idle
 * pause when nothing is waiting, after a growing pause when the engine fails. The two sides share
 * the atomics m_stopped, m_sent and m_backlog; database, curl handle and cursor belong to the
 * worker's thread.
 */
#include "recording/PushFeed.h"

#include "core/Clock.h"
#include "database/LedgerFeed.h"
#include "database/Sqlite.h"

#include <QDateTime>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>
#include <sqlite3.h>
#include <zlib.h>

#include <memory>
#include <mutex>

namespace {

constexpr int FirstRetryMs = 2000;
constexpr int LongestRetryMs = 300000;
constexpr int IdleLookMs = 30000;
constexpr long ConnectTimeoutMs = 10000;
constexpr long RequestTimeoutMs = 60000;

// An empty result means failure. It cannot be mistaken for success, since even empty input
// compresses to a header and trailer.
QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 + 16: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    // deflateBound() gives the worst case for this size, so the single deflate() call with
    // Z_FINISH has room to reach the end of the stream.
    out.resize(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return QByteArray();
    out.resize(written);
    return out;
}

// libcurl may call this several times per answer, with a piece each time. It must return the full
// size of the piece even when part is dropped, as a smaller count makes libcurl fail the transfer.
// With 4000 bytes held and 1000 arriving, 96 are appended and 1000 returned.
size_t collectBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<QByteArray *>(user);
    const size_t bytes = size * count;
    // Only the start of an answer is ever shown; a long one is not kept.
    if (body->size() < 4096)
        body->append(data, qsizetype(qMin<size_t>(bytes, size_t(4096 - body->size()))));
    return bytes;
}

struct HttpAnswer
{
    long status = 0;
    QByteArray body;
    QString transportError; // set when no answer came
};

// Ends a request when the feed is stopped, so that stopping never waits for a slow engine.
int abortWhenStopped(void *stopped, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any value but 0 makes curl_easy_perform() return with an error, which post() hands on as a
    // transport error.
    return static_cast<std::atomic<bool> *>(stopped)->load() ? 1 : 0;
}

// Statuses that may pass with time. 503 is tried again, while 401 or 404 stops the feed in step().
bool retryable(long status)
{
    return status == 408 || status == 429 || status >= 500;
}

QString answerText(const QByteArray &body)
{
    QString text = QString::fromUtf8(body.left(300)).simplified();
    return text.isEmpty() ? QStringLiteral("no text") : text;
}

} // namespace

QString PushTarget::displayUrl() const
{
    return QUrl(url).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString PushTarget::cursorKey() const
{
    QUrl key(url);
    key.setUserInfo(QString());
    QUrlQuery query(key);
    for (const char *secret : {"u", "p", "token", "password"})
        query.removeAllQueryItems(QString::fromLatin1(secret));
    key.setQuery(query);
    key.setFragment(QString());
    return key.toString();
}

QString PushTarget::problem() const
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.trimmed().isEmpty())
        return QStringLiteral("no URL is set");
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QStringLiteral("\"%1\" is no URL").arg(displayUrl());
    if (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
        return QStringLiteral("\"%1\" is neither http:// nor https://").arg(displayUrl());
    if (!certificatePin.isEmpty() && !certificatePin.startsWith(QLatin1String("sha256//")))
        return QStringLiteral("the certificate pin does not start with \"sha256//\"");
    return QString();
}

class PushWorker : public QObject
{
public:
    // Runs on the creator's thread, so neither the database nor curl is touched here; both are
    // opened from step() on the worker's thread.
    PushWorker(PushFeed *feed, const QString &file, const PushTarget &target)
        : m_feed(feed), m_file(file), m_target(target), m_lines(target.home.isEmpty() ? QSysInfo::machineHostName()
                                                                                      : target.home)
    {
        m_timer.setSingleShot(true);
        // The timer is a child of the worker, so moveToThread() takes it along and its timeouts
        // run step() on the push thread.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
    }

    ~PushWorker() override
    {
        if (m_curl)
            curl_easy_cleanup(m_curl);
        // The ledger feed was built on the connection and has to go first.
        m_ledgerFeed.reset();
        if (m_connection.isOpen())
            m_connection.abandon();
    }

    void begin(std::optional<qint64> backfillFrom)
    {
        m_backfillFrom = backfillFrom;
        schedule(0);
    }

    void setTags(const QHash<QString, DeviceTags> &tags) { m_lines.setDeviceTags(tags); }

    // A pause after a database problem is not held: m_failing stands for the engine alone, so a
    // wake then brings the next look forward.
    void wake()
    {
        // While the engine is away the retry pause holds; new readings simply join the backlog.
        if (!m_failing && !m_feed->m_stopped.load())
            schedule(0);
    }

private:
    // Starting a running timer restarts it, so at most one round is pending. Even with 0 the round
    // comes from the event loop, which lets queued calls such as setTags() in between two batches.
    void schedule(int ms) { m_timer.start(ms); }

    void log(const QString &line, qint32 level) { emit m_feed->logLine(line, level); }

    void stopFor(const Error &error)
    {
        // Set before the signal goes out, so that a slot asking isStopped() gets true. The thread
        // itself idles on until PushFeed::stop().
        m_feed->m_stopped = true;
        m_timer.stop();
        log(QStringLiteral("Push to %1 stopped: %2").arg(m_target.displayUrl(), error.message), 0);
        emit m_feed->targetStopped(error);
    }

    // A database problem: said once, tried again a little later.
    void databaseTrouble(const Error &error)
    {
        if (!m_databaseFailing)
            log(QStringLiteral("Push to %1 cannot read the database: %2; trying again")
                    .arg(m_target.displayUrl(), error.message),
                0);
        m_databaseFailing = true;
        // Feed first, then connection. openDatabase() creates both together and only while the
        // connection is not open, so dropping one without the other would leave step() with no
        // feed to use.
        m_ledgerFeed.reset();
        if (m_connection.isOpen())
            m_connection.abandon();
        schedule(IdleLookMs);
    }

    bool openDatabase()
    {
        if (m_connection.isOpen())
            return true;
        try {
            // Without the create flag a missing file is an error, not a new empty database.
            // Writing is needed because the cursor is saved in the same file.
            m_connection.open(m_file, SQLITE_OPEN_READWRITE);
            // Waits up to 5 s for another connection's lock before a statement fails as busy.
            sqlite3_busy_timeout(m_connection.handle(), 5000);
            m_ledgerFeed = std::make_unique<LedgerFeed>(m_connection);
        } catch (const Exception &e) {
            databaseTrouble(e.error());
            return false;
        }
        return true;
    }

    bool loadCursor()
    {
        // Once loaded, the cursor in memory counts, even after the database was reopened. A
        // backfill start is thus applied once and does not send the feed back later.
        if (m_haveCursor)
            return true;
        const auto stored = m_ledgerFeed->cursor(m_target.cursorKey());
        if (!stored) {
            databaseTrouble(stored.error());
            return false;
        }
        if (stored.value() && !m_backfillFrom) {
            m_cursor = *stored.value();
        } else {
            const qint64 from = m_backfillFrom ? *m_backfillFrom : QDateTime::currentSecsSinceEpoch();
            m_cursor = FeedCursor::at(from);
            // Saved before anything is sent, so a restart keeps the starting point. A feed first
            // started at 1000 with its engine away and restarted at 5000 still sends the readings
            // from 1000 on.
            if (auto saved = m_ledgerFeed->saveCursor(m_target.cursorKey(), m_cursor); !saved) {
                databaseTrouble(saved.error());
                return false;
            }
            if (m_backfillFrom)
                log(QStringLiteral("Push to %1: sending the readings from %2 on")
                        .arg(m_target.displayUrl(), QDateTime::fromSecsSinceEpoch(from).toString(Qt::ISODate)),
                    1);
        }
        const auto backlog = m_ledgerFeed->backlog(m_cursor);
        if (!backlog) {
            databaseTrouble(backlog.error());
            return false;
        }
        m_feed->m_backlog = backlog.value();
        // Set last: if any step above fails, the next round repeats the whole load.
        m_haveCursor = true;
        return true;
    }

    // Blocks the push thread until the answer, a timeout or a stop. Either transportError is set
    // or status holds the HTTP code; an error status such as 500 is still an answer here, as
    // libcurl reports CURLE_OK for it.
    HttpAnswer post(const QByteArray &body)
    {
        HttpAnswer answer;
        if (!m_curl)
            m_curl = curl_easy_init();
        if (!m_curl) {
            answer.transportError = QStringLiteral("libcurl could not be started");
            return answer;
        }
        CURL *curl = m_curl;
        // Clears the options of the last request but keeps open connections, so the batches of a
        // backlog need not connect anew each time.
        curl_easy_reset(curl);
        const QByteArray url = m_target.url.toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        // Keeps libcurl from using signals for timeouts, which do not go well with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // An engine on this machine is reached directly even if the environment names a proxy.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RequestTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        const QByteArray pin = m_target.certificatePin.toLatin1();
        // The system's CAs always hold; a pin adds the engine's own key on top.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!pin.isEmpty()) {
            // A pinned engine with a self-signed certificate: the pin is the whole check, as for the router.
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.constData());
        }
        curl_slist *headers = nullptr;
        headers = curl_slist_append(headers, "Content-Type: text/plain; charset=utf-8");
        headers = curl_slist_append(headers, "Content-Encoding: gzip");
        QByteArray authorization;
        if (!m_target.token.isEmpty()) {
            authorization = "Authorization: Token " + m_target.token.toUtf8();
            headers = curl_slist_append(headers, authorization.constData());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        // The explicit size is needed because gzip data contains zero bytes, at which libcurl
        // would otherwise end the body. It does not copy the body either, so body must live until
        // the request is done.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        // The progress callback is off by default; without this abortWhenStopped() would not be
        // called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_feed->m_stopped);
        const CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        authorization.fill('\0');
        if (rc != CURLE_OK)
            answer.transportError = QString::fromUtf8(curl_easy_strerror(rc));
        else
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }

    // One round: at most one batch, and the cursor moves as its last act. Every way out either
    // sets the timer or leaves the feed stopped.
    void step()
    {
        if (m_feed->m_stopped.load())
            return;
        try {
            if (!openDatabase() || !loadCursor())
                return;
            auto next = m_ledgerFeed->next(m_cursor, PushFeed::BatchSize);
            if (!next) {
                databaseTrouble(next.error());
                return;
            }
            if (m_databaseFailing) {
                m_databaseFailing = false;
                log(QStringLiteral("Push to %1 reads the database again").arg(m_target.displayUrl()), 1);
            }
            const FeedBatch &batch = next.value();
            if (batch.readings.isEmpty()) {
                m_feed->m_backlog = 0;
                // Keeps caughtUp() to one signal per backlog: further empty looks are silent until
                // a batch has been found again.
                if (!m_caughtUp) {
                    m_caughtUp = true;
                    emit m_feed->caughtUp();
                }
                schedule(IdleLookMs);
                return;
            }
            m_caughtUp = false;
            QByteArray lines;
            // 120 bytes a reading is an estimate that saves reallocations; longer lines just make
            // the array grow.
            lines.reserve(batch.readings.size() * 120);
            for (const FeedReading &reading : batch.readings)
                m_lines.append(lines, reading);
            // A batch may yield no lines at all. The cursor still moves past it without a request,
            // or the same readings would come back each round.
            if (!lines.isEmpty()) {
                const QByteArray body = gzip(lines);
                if (body.isEmpty()) {
                    stopFor(Error{ErrorKind::General, QStringLiteral("the readings could not be compressed")});
                    return;
                }
                const HttpAnswer answer = post(body);
                // The cursor stays where it is, so the next try reads the same place in the ledger
                // again.
                if (!answer.transportError.isEmpty() || retryable(answer.status)) {
                    failed(answer.transportError.isEmpty()
                               ? QStringLiteral("the engine answered %1 (%2)").arg(answer.status).arg(answerText(answer.body))
                               : answer.transportError);
                    return;
                }
                // 204 passes; 401 stops the feed, and so does 302, since libcurl does not follow
                // redirects unless told to.
                if (answer.status < 200 || answer.status >= 300) {
                    stopFor(Error{ErrorKind::Transport,
                                  QStringLiteral("the engine answered %1 (%2); fix this and start the recorder again, "
                                                 "the readings wait in the database")
                                      .arg(answer.status)
                                      .arg(answerText(answer.body))});
                    return;
                }
            }
            if (auto saved = m_ledgerFeed->saveCursor(m_target.cursorKey(), batch.next); !saved) {
                // Acknowledged but not remembered: the next start sends these again rather than losing any.
                databaseTrouble(saved.error());
                return;
            }
            // Moves after the save has worked, so memory does not run ahead of the database.
            m_cursor = batch.next;
            // Said before the counts move, so that whoever sees them moved finds the line too.
            if (m_failing) {
                m_failing = false;
                m_retryMs = 0;
                log(QStringLiteral("Push to %1 works again").arg(m_target.displayUrl()), 1);
            }
            m_feed->m_sent += batch.readings.size();
            // Readings stored after loadCursor() counted are sent too but were not in the count:
            // with 100 counted and 120 sent the result would be -20, hence the floor of 0.
            m_feed->m_backlog = qMax<qint64>(0, m_feed->m_backlog.load() - batch.readings.size());
            schedule(0);
        } catch (const std::exception &e) {
            stopFor(Error{ErrorKind::General, QString::fromUtf8(e.what())});
        }
    }

    void failed(const QString &why)
    {
        if (!m_failing)
            log(QStringLiteral("Push to %1 failed: %2; the readings wait in the database and are sent when it "
                               "answers again")
                    .arg(m_target.displayUrl(), why),
                0);
        m_failing = true;
        // The pauses run 2, 4, 8 and so on to 256 s, then stay at 300 s. A batch that gets through
        // resets m_retryMs to 0, so the next outage begins at 2 s again.
        m_retryMs = m_retryMs == 0 ? FirstRetryMs : qMin(LongestRetryMs, m_retryMs * 2);
        schedule(m_retryMs);
    }

    // Not owned. The feed outlives the worker because its destructor waits for the thread.
    PushFeed *m_feed;
    QString m_file;
    PushTarget m_target;
    LineProtocol m_lines;
    QTimer m_timer{this};
    sqlite::Connection m_connection;
    std::unique_ptr<LedgerFeed> m_ledgerFeed;
    FeedCursor m_cursor;
    bool m_haveCursor = false;
    std::optional<qint64> m_backfillFrom;
    CURL *m_curl = nullptr;
    bool m_failing = false;
    bool m_databaseFailing = false;
    bool m_caughtUp = false;
    int m_retryMs = 0;
};

PushFeed::PushFeed(const QString &databaseFile, const PushTarget &target, QObject *parent) : QObject(parent)
{
    static std::once_flag curlReady;
    // libcurl's global setup belongs to the process, so several feeds share this one call.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Given no parent, since Qt refuses to move an object with a parent to another thread.
    m_worker = new PushWorker(this, databaseFile, target);
    m_worker->moveToThread(&m_thread);
    // Deferred deletion is still carried out as the thread finishes, so the worker's timer,
    // connection and curl handle are released on the thread that used them.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("push"));
}

PushFeed::~PushFeed()
{
    stop();
}

void PushFeed::setDeviceTags(const QHash<QString, DeviceTags> &tags)
{
    // The worker's thread differs from the caller's, so the call is queued with its own copy of
    // the tags. Tags set before start() wait in the queue and are applied before begin().
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, tags] { worker->setTags(tags); });
}

void PushFeed::start(std::optional<qint64> backfillFrom)
{
    if (m_thread.isRunning())
        return;
    m_thread.start();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, backfillFrom] { worker->begin(backfillFrom); });
}

void PushFeed::wake()
{
    if (m_thread.isRunning())
        QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->wake(); });
}

void PushFeed::stop()
{
    if (!m_thread.isRunning()) {
        // A thread that was never started sends no finished(), so the worker is deleted here.
        // After a finished run deleteLater() has already taken care of it.
        if (m_worker && !m_thread.isFinished()) {
            delete m_worker;
        }
        m_worker = nullptr;
        return;
    }
    // Has to come before the wait: it cuts short a running request, which could otherwise hold
    // wait() up to its 60 s timeout.
    m_stopped = true;
    m_thread.quit();
    m_thread.wait();
    m_worker = nullptr;
}
