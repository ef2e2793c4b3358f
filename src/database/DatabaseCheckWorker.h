#pragma once

#include "core/Errors.h"
#include "database/DatabaseCheck.h"
#include "database/EnergyDatabase.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TextLog;
struct DatabaseNotice;

// Runs a DatabaseCheck on a worker thread, through connections of its own to the file (never the
// recording connection), so that the window that started it goes on reacting while it reads. What
// the scan finds, logs and counts is handed to this object's thread in its slots, in batches of a
// bounded size; the worker waits while the batches not yet taken are full, so a slow receiver
// bounds the memory the scan holds. One check at a time.
class DatabaseCheckWorker : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString fileName;
        QString tableName;
        bool checkFormats = true;
        bool copyRows = false;
        bool exclusive = false;
        DatabaseCheckLimits limits;
    };

    explicit DatabaseCheckWorker(QObject *parent = nullptr);
    // Cancels a running check and waits for its worker, which stops at its next row.
    ~DatabaseCheckWorker() override;

    // Where the scan's log lines go, on this object's thread (not owned).
    void setLog(TextLog *log);
    // Told what a person should know, on this object's thread.
    void setNoticeHandler(std::function<void(const DatabaseNotice &)> handler);
    // Called on the worker before each batch of rows is read: lets tests hold the worker.
    void setBatchHook(std::function<void()> hook);

    // Starts a check; false (and nothing started) while one runs.
    bool start(const Request &request);
    // Applies from the scan's next row.
    void setLimits(const DatabaseCheckLimits &limits);
    // The scan ends at its next row; finished() follows with the outcome Stopped.
    void cancel();
    bool isRunning() const;

signals:
    // A batch of the scan's findings in the order of the rows, and how far it has read: rowsRead of
    // rowsCounted (the table's count before the scan; rows stored meanwhile are read too).
    void progressed(const QList<DatabaseCheckFinding> &findings, qint64 rowsRead, qint64 rowsCounted);
    // Every batch has been handed over; result says how the scan ended.
    void finished(const DatabaseCheck::Result &result);

private:
    struct Shared;
    void handOver();
    void workerEnded();

    std::shared_ptr<Shared> m_shared;
    QFutureWatcher<void> m_watcher;
    TextLog *m_log = nullptr;
    std::function<void(const DatabaseNotice &)> m_noticeHandler;
    std::function<void()> m_batchHook;
    bool m_running = false;
    bool m_workerEnded = false;
};

// The tables of readings in a file and their row counts, read on a worker thread through a
// connection of its own: counting the rows of a large table reads all of it. One count at a time.
class TableCounter : public QObject
{
    Q_OBJECT

public:
    struct Table
    {
        QString name;
        quint32 rows = 0;
    };

    explicit TableCounter(QObject *parent = nullptr);
    // Waits for a running count.
    ~TableCounter() override;

    // Starts counting the tables of fileName; false (nothing started) while a count runs.
    bool start(const QString &fileName);
    bool isRunning() const { return m_running; }
    // Called on the worker before it reads: lets tests hold it.
    void setHook(std::function<void()> hook);
    // Where the count's log lines go, and who is told what a person should know; both on this
    // object's thread, before finished().
    void setLog(TextLog *log);
    void setNoticeHandler(std::function<void(const DatabaseNotice &)> handler);

signals:
    // The tables by name with their counts, or the error that kept them from being read.
    void finished(const QList<TableCounter::Table> &tables, const Error &error);

private:
    struct Answer
    {
        QList<Table> tables;
        Error error;
        bool failed = false;
        QStringList logLines;
        QList<DatabaseNotice> notices;
    };
    QFutureWatcher<Answer> m_watcher;
    std::function<void()> m_hook;
    TextLog *m_log = nullptr;
    std::function<void(const DatabaseNotice &)> m_noticeHandler;
    bool m_running = false;
};

Q_DECLARE_METATYPE(DatabaseCheck::Result)
