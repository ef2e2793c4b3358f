#pragma once

#include "core/Errors.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

class EnergyDatabase;

// Adds the readings index that open() found missing (EnergyDatabase::isIndexMissing()) on a worker
// thread, through a connection of its own, so that the thread that asked goes on reacting: on an old
// file of millions of rows the build takes minutes. While it runs the database says
// isBuildingIndex(), and the polling cycle keeps its rows until the build has ended. One build at a
// time; a cancelled one leaves the file as it was.
class IndexBuilder : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Built,
        Cancelled,
        Failed,
    };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        Error error;          // for Failed
        qint64 elapsedMs = 0; // from start() to the end of the build
        QString fileName;
        QString tableName;
    };

    // Not owned; outlives the builder and is used on this object's thread only.
    explicit IndexBuilder(EnergyDatabase *database, QObject *parent = nullptr);
    // Cancels a running build and waits for its worker, which stops within milliseconds.
    ~IndexBuilder() override;

    // Builds the index of the database's table in its file; false (nothing started) while a build
    // runs, or when the index is there: as the database's last open() found it, or, while the
    // database is closed, as a look at the file finds it.
    bool start();
    // The build stops at its next step; finished() follows with Cancelled.
    void cancel();
    bool isRunning() const { return m_running; }
    // Waits for the worker of a running build (after cancel(): milliseconds); finished() has come
    // when it returns.
    void waitForFinished();
    // 0..100, as far as the build can tell.
    int percent() const { return m_percent; }
    // Called on the worker at each step the build reports, with the share done: lets tests hold it.
    void setStepHook(std::function<void(int percent)> hook);

signals:
    // The share done went up (0..99); at most once per percent.
    void progressed(int percent);
    void finished(const IndexBuilder::Result &result);

private:
    struct Shared;
    bool indexMissing() const;
    void workerEnded();
    void takeProgress();

    EnergyDatabase *m_database;
    std::shared_ptr<Shared> m_shared;
    // A thread of its own: a build of minutes would hold one of the few shared ones the other
    // workers (the database check, the table counts) run on.
    QThreadPool m_pool;
    QFutureWatcher<void> m_watcher;
    std::function<void(int)> m_stepHook;
    bool m_running = false;
    int m_percent = 0;
};

Q_DECLARE_METATYPE(IndexBuilder::Result)
