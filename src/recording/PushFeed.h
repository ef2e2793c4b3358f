#pragma once

#include "core/Errors.h"
#include "recording/LineProtocol.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

class PushWorker;

// Where readings are pushed to: any engine that takes InfluxDB line protocol over HTTP(S).
struct PushTarget
{
    QString url;            // InfluxDB 1.x ".../write?db=NAME", 2.x ".../api/v2/write?org=O&bucket=B",
                            // VictoriaMetrics ".../write"
    QString token;          // InfluxDB 2.x API token, sent as "Authorization: Token ..."; empty: none
    QString certificatePin; // "sha256//<base64>" of an https:// engine's key; empty: the system's CAs
    QString home;           // the "home" tag; empty: the host name

    // scheme://host:port/path: what the log may name (no user, password or query with secrets).
    QString displayUrl() const;
    // The cursor's key in the database: the URL without user, password and token parameters.
    QString cursorKey() const;
    // Empty when the URL can be pushed to, else why not.
    QString problem() const;
};

// Pushes the ledger's readings to one engine, in order, each once: a cursor in the database says what
// the engine has acknowledged (HTTP 2xx). While the engine cannot be reached the ledger is the queue;
// the feed retries with a growing pause (2 s up to 5 min) and sends the backlog when it answers again,
// after a restart from the cursor. An answer of 4xx that cannot succeed by trying again (a bad token,
// a missing database, a line the engine refuses) stops the feed with one log line: nothing is skipped.
// Works on a thread of its own with a database connection of its own, so neither a slow engine nor a
// long backlog ever holds up a recording cycle.
class PushFeed : public QObject
{
    Q_OBJECT

public:
    // Lines per request; bounds the memory of a backlog of any length.
    static constexpr int BatchSize = 5000;

    PushFeed(const QString &databaseFile, const PushTarget &target, QObject *parent = nullptr);
    ~PushFeed() override;

    void setDeviceTags(const QHash<QString, DeviceTags> &tags);
    // Starts pushing. A target without a cursor starts at backfillFrom, else at now; with
    // backfillFrom a target that has a cursor goes back there too (Unix seconds).
    void start(std::optional<qint64> backfillFrom = std::nullopt);
    // New readings were stored: look now rather than at the next idle check.
    void wake();
    // Ends the worker; what was acknowledged is in the cursor.
    void stop();

    // Readings known to be waiting for the engine (updated after each request).
    qint64 backlog() const { return m_backlog.load(); }
    // Readings the engine has acknowledged since start.
    qint64 sent() const { return m_sent.load(); }
    bool isStopped() const { return m_stopped.load(); }

signals:
    void logLine(const QString &line, qint32 level);
    // The backlog reached zero (after a request or at a look that found nothing).
    void caughtUp();
    // Pushing ended for good (a 4xx answer, a database that cannot be read).
    void targetStopped(const Error &error);

private:
    friend class PushWorker;
    QThread m_thread;
    PushWorker *m_worker = nullptr;
    std::atomic<qint64> m_backlog{0};
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_stopped{false};
};
