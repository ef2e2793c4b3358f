/*
 * Runs EnergyDatabase::buildIndex() on a pool of one thread and brings its progress and outcome
 * back to the thread that owns the object. start() makes a fresh Shared that both sides hold; the
 * worker fills it, and queued calls and the watcher's signal lead to takeProgress() and
 * workerEnded(). The object's own members change on the owner's thread only, so just what lies in
 * Shared needs atomics or the mutex. A build ends in workerEnded(), or in the destructor, which
 * sends no finished().
 */
#include "database/IndexBuilder.h"

#include "core/Guard.h"
#include "database/EnergyDatabase.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

// What the worker and this object share; the mutex guards the result.
struct IndexBuilder::Shared
{
    std::atomic<bool> cancelled{false};
    std::atomic<int> percent{0};
    // A progress report is queued on the owner's thread; the worker queues no second one.
    std::atomic<bool> reportQueued{false};
    QElapsedTimer elapsed;
    QMutex mutex;
    Result result;
};

IndexBuilder::IndexBuilder(EnergyDatabase *database, QObject *parent) : QObject(parent), m_database(database)
{
    m_pool.setMaxThreadCount(1);
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, &IndexBuilder::workerEnded);
}

IndexBuilder::~IndexBuilder()
{
    // The order matters: the worker holds a plain pointer to this object for its reports, so it
    // has to be gone before the members are.
    cancel();
    m_watcher.waitForFinished();
    // The watcher's signal arrives through the event loop, so workerEnded() may not have run yet;
    // the database's flag is then cleared here.
    if (m_running)
        m_database->setBuildingIndex(false);
}

void IndexBuilder::setStepHook(std::function<void(int)> hook)
{
    m_stepHook = std::move(hook);
}

void IndexBuilder::cancel()
{
    if (m_shared)
        m_shared->cancelled = true;
}

bool IndexBuilder::indexMissing() const
{
    if (m_database->isOpen())
        return m_database->isIndexMissing();
    // The program's connection stays as it is: a look through one of its own, which writes nothing.
    EnergyDatabase probe;
    probe.setFileName(m_database->fileName());
    probe.setTableName(m_database->tableName());
    probe.setCreatesLedger(false);
    // The file test comes first, so a path without a file is not opened at all and start() returns
    // false.
    return QFileInfo(probe.fileName()).isFile() && probe.open() && probe.isIndexMissing();
}

bool IndexBuilder::start()
{
    if (m_running || m_database->isBuildingIndex() || !indexMissing())
        return false;
    auto shared = std::make_shared<Shared>();
    shared->result.fileName = m_database->fileName();
    shared->result.tableName = m_database->tableName();
    shared->elapsed.start();
    m_shared = shared;
    m_running = true;
    m_percent = 0;
    m_database->setBuildingIndex(true);

    IndexBuilder *receiver = this;
    // The worker gets copies of the hook and the names: a later setStepHook() or a change of the
    // database's file counts for the next build only.
    const std::function<void(int)> hook = m_stepHook;
    const QString fileName = shared->result.fileName;
    const QString tableName = shared->result.tableName;
    m_watcher.setFuture(QtConcurrent::run(&m_pool, [shared, receiver, hook, fileName, tableName] {
        const auto report = [&](int percent) {
            if (hook)
                hook(percent);
            // The exchange stores the new share even when a report is already queued; that report
            // reads the latest value, so 5, 6 and 7 in quick succession may arrive as a single 7.
            if (percent > shared->percent.exchange(percent) && !shared->reportQueued.exchange(true))
                // The owner waits for the worker before it goes, so it is there to take the call; a
                // call still queued when it goes is dropped with it.
                QMetaObject::invokeMethod(
                    receiver,
                    [receiver, shared] {
                        // A call left over from an earlier build finds another Shared here and
                        // does nothing.
                        if (receiver->m_shared == shared)
                            receiver->takeProgress();
                    },
                    Qt::QueuedConnection);
            // False tells buildIndex() to stop; this is the way cancel() reaches a running build.
            return !shared->cancelled.load();
        };
        Result result;
        guarded(
            [&] {
                // cancel() may have come before the worker got its thread.
                if (shared->cancelled) {
                    result.outcome = Outcome::Cancelled;
                    return;
                }
                // Plain Result means IndexBuilder::Result here, so the general template needs the
                // leading colons.
                const ::Result<EnergyDatabase::IndexBuild> built =
                    EnergyDatabase::buildIndex(fileName, tableName, report);
                if (!built) {
                    result.outcome = Outcome::Failed;
                    result.error = built.error();
                } else if (built.value() == EnergyDatabase::IndexBuild::Cancelled) {
                    result.outcome = Outcome::Cancelled;
                } else {
                    result.outcome = Outcome::Built;
                }
            },
            [&](const Error &error) {
                result.outcome = Outcome::Failed;
                result.error = error;
            });
        // Only these three fields are written: the file and table names were set in start() before
        // the worker existed.
        QMutexLocker lock(&shared->mutex);
        shared->result.outcome = result.outcome;
        shared->result.error = result.error;
        shared->result.elapsedMs = shared->elapsed.elapsed();
    }));
    return true;
}

void IndexBuilder::waitForFinished()
{
    if (!m_running)
        return;
    m_watcher.waitForFinished();
    // Called directly, without waiting for the event loop; when the watcher's own signal comes
    // later, m_running is false and it does nothing.
    workerEnded();
}

void IndexBuilder::takeProgress()
{
    // Cleared before the share is read: a step stored after the read can then queue a new report,
    // whereas the other order could lose it.
    m_shared->reportQueued = false;
    const int percent = m_shared->percent.load();
    if (!m_running || percent <= m_percent)
        return;
    m_percent = percent;
    emit progressed(percent);
}

void IndexBuilder::workerEnded()
{
    if (!m_running || !m_shared)
        return;
    const std::shared_ptr<Shared> shared = m_shared;
    Result result;
    {
        QMutexLocker lock(&shared->mutex);
        result = shared->result;
    }
    // Both flags are down before finished() goes out, so a slot connected to it can call start()
    // again.
    m_running = false;
    m_database->setBuildingIndex(false);
    if (result.outcome == Outcome::Built) {
        m_percent = 100;
        // The database may have been pointed at another file meanwhile; its next open looks again.
        if (m_database->fileName() == result.fileName && m_database->tableName() == result.tableName)
            m_database->indexBuilt();
    }
    emit finished(result);
}
