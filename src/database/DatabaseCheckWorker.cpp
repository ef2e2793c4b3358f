/*
 * Runs database scans and table counts on pool threads and brings what they produce back to the
 * thread of the object that started them. The scan's worker collects findings and log lines
 * privately, appends them to a mutex-guarded block after each batch and queues a single hand-over
 * call. That call takes a slice, emits it and wakes the worker if it waits for room. The end of
 * the scan is told only once the shared findings are used up. The table count shares nothing while
 * it runs: its whole answer travels back through the future.
 */
#include "database/DatabaseCheckWorker.h"

#include "core/Guard.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QWaitCondition>

#include <atomic>

namespace {

// Rows the worker reads between two hand-overs: a few milliseconds.
constexpr int BatchRows = 4096;
// Findings the worker may read ahead of the receiver before it waits: bounds the scan's memory
// when every row is a finding and the list that shows them falls behind.
constexpr qsizetype MaxPendingFindings = 8192;
// Findings handed over in one slot: adding entries to a list costs the receiver's thread time.
constexpr qsizetype FindingsPerHandOver = 2048;

} // namespace

// What the worker and the receiver share; the mutex guards everything that is not atomic.
struct DatabaseCheckWorker::Shared
{
    QMutex mutex;
    QWaitCondition taken; // findings were taken, or the scan was cancelled
    // Set under the mutex so that a waiting worker can't miss it, but read without the lock before
    // each row.
    std::atomic<bool> cancelled{false};
    // A hand-over is queued on the receiver's thread; the worker queues no second one.
    std::atomic<bool> handOverQueued{false};
    // Raised with each change of the limits, so that the worker takes the mutex only when there is
    // something new to copy.
    std::atomic<quint64> limitsVersion{0};
    DatabaseCheckLimits limits;

    QList<DatabaseCheckFinding> findings;
    QStringList logLines;
    QList<DatabaseNotice> notices;
    qint64 rowsRead = 0;
    qint64 rowsCounted = 0;
    // Written by the worker as its last act and read only after the future has finished.
    DatabaseCheck::Result result;
};

DatabaseCheckWorker::DatabaseCheckWorker(QObject *parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, &DatabaseCheckWorker::workerEnded);
}

DatabaseCheckWorker::~DatabaseCheckWorker()
{
    // The cancel must come first: a worker waiting for room is woken only by this thread, which is
    // about to block. The wait is needed because the worker holds a plain pointer to this object.
    cancel();
    m_watcher.waitForFinished();
}

void DatabaseCheckWorker::setLog(TextLog *log)
{
    m_log = log;
}

void DatabaseCheckWorker::setNoticeHandler(std::function<void(const DatabaseNotice &)> handler)
{
    m_noticeHandler = std::move(handler);
}

void DatabaseCheckWorker::setBatchHook(std::function<void()> hook)
{
    m_batchHook = std::move(hook);
}

// Stays true after the worker has returned until the last findings are handed over, and is false
// again when finished() is emitted.
bool DatabaseCheckWorker::isRunning() const
{
    return m_running;
}

void DatabaseCheckWorker::setLimits(const DatabaseCheckLimits &limits)
{
    // Before the first start there is nothing to change; start() takes its limits from the
    // request.
    if (!m_shared)
        return;
    QMutexLocker lock(&m_shared->mutex);
    m_shared->limits = limits;
    m_shared->limitsVersion.fetch_add(1, std::memory_order_release);
}

void DatabaseCheckWorker::cancel()
{
    if (!m_shared)
        return;
    QMutexLocker lock(&m_shared->mutex);
    // With the mutex held, the flag can't change between the worker's test of it and its wait,
    // which would lose the wake-up.
    m_shared->cancelled = true;
    m_shared->taken.wakeAll();
}

bool DatabaseCheckWorker::start(const Request &request)
{
    if (m_running)
        return false;
    // Whatever an earlier check left queued belongs to it and is dropped with its shared state.
    auto shared = std::make_shared<Shared>();
    shared->limits = request.limits;
    m_shared = shared;
    m_running = true;
    m_workerEnded = false;

    DatabaseCheckWorker *receiver = this;
    auto notify = [shared, receiver] {
        // The exchange returns the old value, so only the caller that turns false into true queues
        // a call.
        if (shared->handOverQueued.exchange(true))
            return;
        // The receiver waits for the worker before it goes, so it is there to take the call; a call
        // still queued when it goes is dropped with it.
        QMetaObject::invokeMethod(
            receiver,
            [receiver, shared] {
                // A call left over from an earlier check carries that check's block, no longer
                // matches and does nothing.
                if (receiver->m_shared == shared)
                    receiver->handOver();
            },
            Qt::QueuedConnection);
    };
    const std::function<void()> hook = m_batchHook;

    m_watcher.setFuture(QtConcurrent::run([shared, request, notify, hook] {
        // Only the worker uses these; the receiver gets their contents in its slots.
        TextLog log;
        QList<DatabaseCheckFinding> batch;
        DatabaseCheck check;
        // The version is read before the limits. A change between the two reads then shows as a
        // mismatch at the first row and is copied again; in the reverse order it would be lost.
        quint64 limitsVersion = shared->limitsVersion.load(std::memory_order_acquire);
        DatabaseCheckLimits limits;
        {
            QMutexLocker lock(&shared->mutex);
            limits = shared->limits;
        }

        // Waits while the receiver has not taken enough of what was handed to it.
        auto publish = [&](bool wait) {
            QMutexLocker lock(&shared->mutex);
            // A batch is added whole, so the list can pass the bound: 8191 pending don't wait, and
            // 4096 more make 12287. The next publish then waits for two hand-overs of 2048 (10239,
            // then 8191), testing again after each wake-up.
            while (wait && shared->findings.size() >= MaxPendingFindings && !shared->cancelled)
                shared->taken.wait(&shared->mutex);
            shared->findings.append(batch);
            batch.clear();
            if (log.count() > 0) {
                shared->logLines.append(log.lines());
                log.clear();
            }
            shared->rowsRead = check.result().rowsRead;
            shared->rowsCounted = check.result().counted;
            lock.unlock();
            notify();
        };

        guarded(
            [&] {
                EnergyDatabase source;
                source.setFileName(request.fileName);
                source.setTableName(request.tableName);
                source.setLog(&log);
                // Notices go straight into the shared block without queuing a call; the next
                // hand-over takes them along.
                source.setNoticeHandler([&shared](const DatabaseNotice &notice) {
                    QMutexLocker lock(&shared->mutex);
                    shared->notices.append(notice);
                });

                check.checkFormats = request.checkFormats;
                check.copyRows = request.copyRows;
                check.exclusive = request.exclusive;
                check.limits = [&] {
                    const quint64 version = shared->limitsVersion.load(std::memory_order_acquire);
                    if (version != limitsVersion) {
                        QMutexLocker lock(&shared->mutex);
                        limits = shared->limits;
                        // Stores the version read before the lock. If the limits changed again
                        // meanwhile, the numbers still differ at the next row and the copy is
                        // merely repeated.
                        limitsVersion = version;
                    }
                    return limits;
                };
                check.onFinding = [&batch](const DatabaseCheckFinding &finding) { batch.append(finding); };
                check.keepGoing = [&shared] { return !shared->cancelled.load(std::memory_order_relaxed); };

                if (hook)
                    hook();
                // A check cancelled before its worker got this far ends here without starting the
                // scan.
                if (shared->cancelled) {
                    QMutexLocker lock(&shared->mutex);
                    shared->result.outcome = DatabaseCheck::Outcome::Stopped;
                    return;
                }
                check.start(source, request.tableName);
                // Tells the receiver the table's row count before the first batch is read. A scan
                // that could not start is already finished and skips the loop.
                publish(false);
                while (!check.isFinished()) {
                    if (hook)
                        hook();
                    // The findings of the last step stay in the batch for the publish after the
                    // loop.
                    if (check.step(BatchRows))
                        break;
                    publish(true);
                }
                publish(false);
                QMutexLocker lock(&shared->mutex);
                shared->result = check.result();
            },
            [&](const Error &error) {
                // Stopping ends the scan, so that result() holds its row counts; the outcome is
                // then replaced by Failed. No call is queued for the findings added here, as the
                // end of the future triggers a hand-over itself.
                check.stop();
                QMutexLocker lock(&shared->mutex);
                shared->findings.append(batch);
                shared->result = check.result();
                shared->result.outcome = DatabaseCheck::Outcome::Failed;
                shared->result.error = error.kindName() + QStringLiteral(" - ") + error.message;
            });
    }));
    return true;
}

void DatabaseCheckWorker::handOver()
{
    // This copy keeps the block alive should a slot start another check or delete this object.
    const std::shared_ptr<Shared> shared = m_shared;
    if (!shared || !m_running)
        return;
    QList<DatabaseCheckFinding> findings;
    QStringList lines;
    QList<DatabaseNotice> notices;
    qint64 rowsRead = 0;
    qint64 rowsCounted = 0;
    bool more = false;
    {
        QMutexLocker lock(&shared->mutex);
        // Cleared under the same lock as the taking: whatever the worker appends later finds the
        // flag down and queues a new call, so nothing is left lying.
        shared->handOverQueued = false;
        // With 5000 findings pending, successive hand-overs take 2048, 2048 and 904; the last
        // takes the list by swapping and leaves more false.
        if (shared->findings.size() > FindingsPerHandOver) {
            findings = shared->findings.first(FindingsPerHandOver);
            shared->findings.remove(0, FindingsPerHandOver);
            more = true;
        } else {
            findings.swap(shared->findings);
        }
        lines.swap(shared->logLines);
        notices.swap(shared->notices);
        rowsRead = shared->rowsRead;
        rowsCounted = shared->rowsCounted;
        shared->taken.wakeAll();
    }
    // From here on the mutex is free, so handlers and slots can call setLimits() or cancel(),
    // which lock it themselves.
    for (const QString &line : std::as_const(lines)) {
        if (m_log)
            m_log->add(line);
    }
    for (const DatabaseNotice &notice : std::as_const(notices)) {
        if (m_noticeHandler)
            m_noticeHandler(notice);
    }
    // A receiver may end the check, or this object, in its slot.
    const QPointer<DatabaseCheckWorker> self(this);
    // An empty list is emitted too, so the progress moves on while no row fails.
    if (!findings.isEmpty() || !more)
        emit progressed(findings, rowsRead, rowsCounted);
    // The pointer is tested first, since the member can't be read once the object is gone.
    if (!self || m_shared != shared)
        return;
    // The rest is queued instead of looped over, which lets the receiver's event loop run in
    // between. It can't be left to the worker, which may be waiting for room or have ended.
    if (more) {
        if (!shared->handOverQueued.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [self, shared] {
                    if (self && self->m_shared == shared)
                        self->handOver();
                },
                Qt::QueuedConnection);
        return;
    }
    // Reached only with the list emptied, so finished() follows the last progressed(). m_running
    // is tested again because a slot that runs an event loop may have let a nested hand-over tell
    // the end.
    if (m_workerEnded && m_running) {
        // Cleared before the signal so that its slot can start the next check.
        m_running = false;
        DatabaseCheck::Result result;
        {
            QMutexLocker lock(&shared->mutex);
            result = shared->result;
        }
        emit finished(result);
    }
}

void DatabaseCheckWorker::workerEnded()
{
    if (!m_running)
        return;
    m_workerEnded = true;
    // What the worker left is handed over before the end is told.
    handOver();
}

// ---------------------------------------------------------------------------------------------

TableCounter::TableCounter(QObject *parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<Answer>::finished, this, [this] {
        m_running = false;
        // A copy of the answer, which stays valid if a handler or slot starts another count and so
        // replaces the future.
        const Answer answer = m_watcher.result();
        for (const QString &line : answer.logLines) {
            if (m_log)
                m_log->add(line);
        }
        for (const DatabaseNotice &notice : answer.notices) {
            if (m_noticeHandler)
                m_noticeHandler(notice);
        }
        emit finished(answer.tables, answer.failed ? answer.error : Error{});
    });
}

TableCounter::~TableCounter()
{
    // A count can't be cancelled, so this blocks until the last table is counted.
    m_watcher.waitForFinished();
}

void TableCounter::setHook(std::function<void()> hook)
{
    m_hook = std::move(hook);
}

void TableCounter::setLog(TextLog *log)
{
    m_log = log;
}

void TableCounter::setNoticeHandler(std::function<void(const DatabaseNotice &)> handler)
{
    m_noticeHandler = std::move(handler);
}

bool TableCounter::start(const QString &fileName)
{
    if (m_running)
        return false;
    m_running = true;
    const std::function<void()> hook = m_hook;
    // The worker gets copies only and no pointer to this object, so setHook() during a count
    // affects the next one.
    m_watcher.setFuture(QtConcurrent::run([fileName, hook] {
        Answer answer;
        guarded(
            [&] {
                if (hook)
                    hook();
                // Only the worker uses these; the owner gets their contents with the answer.
                TextLog log;
                EnergyDatabase source;
                source.setFileName(fileName);
                source.setLog(&log);
                source.setNoticeHandler(
                    [&answer](const DatabaseNotice &notice) { answer.notices.append(notice); });
                source.setCreatesLedger(false);
                const Result<QStringList> names = source.tableNames();
                // This failure comes back as a value, while others are raised and reach the second
                // function; both end as failed with an error. A raised error keeps the tables
                // counted before it in the answer.
                if (!names) {
                    answer.failed = true;
                    answer.error = names.error();
                } else {
                    for (const QString &name : names.value())
                        answer.tables.append(Table{name, source.rowCount(name)});
                }
                // Closed before the lines are collected, so that anything logged while closing is
                // included.
                source.close();
                answer.logLines = log.lines();
            },
            [&](const Error &error) {
                answer.failed = true;
                answer.error = error;
            });
        return answer;
    }));
    return true;
}
