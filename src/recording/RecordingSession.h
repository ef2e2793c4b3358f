#pragma once

#include "core/Errors.h"
#include "fritz/FritzClient.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class Clock;
class DatabaseLock;
class EnergyDatabase;
class PollingCycle;
struct Settings;
class SettingsStore;

// One recording session with the router, the same for the window and the recorder: the polling
// cycle and its timer, the database's poll lock, the settings handed to the client, the state of a
// login outage, the user's decisions about the router's certificate, and the logout at the end. Its
// owner shows or logs what it reports and answers its questions (trust a certificate or not); it
// decides nothing about how a person is told.
class RecordingSession : public QObject
{
    Q_OBJECT

public:
    // None is owned; all outlive the session. The cycle works on the same client, database and
    // settings.
    RecordingSession(FritzClient *client, EnergyDatabase *database, Settings *settings,
                     QObject *parent = nullptr);
    ~RecordingSession() override;

    PollingCycle *cycle() const { return m_cycle; }
    FritzClient *client() const { return m_client; }
    // One poller per database: held while this session records into it.
    DatabaseLock &databaseLock() const { return *m_lock; }
    // The deadline of a wait for the lock; not owned, nullptr restores the system clock.
    void setClock(const Clock *clock);

    // The poll timer. While recording, each tick asks its owner for a cycle (cycleDue()); the
    // interval counts from the end of that cycle, so cycles never overlap or pile up.
    void setInterval(int intervalMs);
    int interval() const { return m_pollTimer.interval(); }
    // Recording starts with a tick at once.
    void start();
    void start(int intervalMs);
    void stop();
    bool isRecording() const { return m_recording; }
    // What the timer does when it fires.
    void tick();
    // For looking at only: it is armed by the session alone.
    QTimer *pollTimer() { return &m_pollTimer; }

    // The owner's requests on the client, a cycle or another one (discovery, diagnostics): a tick
    // starts no cycle beside one. A tick that meets a cycle is dropped and the timer armed again
    // when the cycle ends; one that meets another request has its cycle as soon as that ends,
    // rather than a whole interval later. A cycle that cannot start ends at once.
    enum class Request
    {
        Cycle,
        Other
    };
    void requestStarted(Request request);
    void requestEnded();
    bool isRequestRunning() const { return m_requestRunning; }

    // The database's poll lock, taken where it is free. While another process holds it, or while
    // something other than a file stands at its path, no tick starts a cycle.
    static constexpr int PollLockCheckMs = 10000;
    static constexpr int OnceLockWaitMs = 30000;
    static constexpr int LockRetryMs = 100;
    // For a window: looks again every lockCheckMs until the lock is held. A refusal is reported at
    // once (lockHeldElsewhere(), lockUnusable()), once for as long as it stays the same, and
    // lockRegained() follows when the lock is taken after all. A lock that cannot be made (a
    // folder without write access) stops nobody: the database there cannot be written either, and
    // the cycle says so.
    void watchLock(const QString &databaseFile);
    // For a run without a screen: takes the lock now, or, while another process holds it, tries
    // every lockRetryMs for up to waitMs (cron runs that overlap take turns). True when held now;
    // otherwise lockRegained() or lockHeldElsewhere() follows when the wait is over, and
    // lockUnusable() has come already for a lock that no wait helps.
    bool takeLock(const QString &databaseFile, int waitMs);
    bool isPollingAllowed() const { return m_lockState == LockState::Free; }
    void releaseLock();
    // For looking at only: it runs while the session waits for the lock.
    QTimer *lockTimer() { return &m_lockTimer; }
    void setLockIntervals(int checkMs, int retryMs);

    // The router's URL, the credentials, the log level and the trusted key, from the settings.
    void applySettingsToClient();

    // A login outage (the router refused the credentials, or blocks logins) is said once: the
    // rejection by loginRejected(), a blocked login by the first failure that reports() lets
    // through. It ends with a login that succeeds or when the user changes the credentials.
    bool reports(const Error &error);
    void endLoginOutage();

    // The router's certificate: a key the owner declined is not asked about again until the URL
    // changes or the user asks for a query by hand.
    bool isDeclined(const CertificateOffer &offer) const;
    void decline(const CertificateOffer &offer);
    void forgetDeclined();
    // Trusts the key from now on: the settings, the client and the settings file. The error of
    // writing the file, if it could not be written; the key is trusted for this run all the same.
    Result<void> trust(const CertificateOffer &offer, const SettingsStore &store);

    // The end of the session: the router session is logged out (after a request that still runs
    // has ended), and ended() comes when the router answered or LogoutBoundMs at the latest.
    static constexpr int LogoutBoundMs = 3000;
    void end();
    bool isEnding() const { return m_ending; }

signals:
    // The router refused the user name or password; it accepts the next login in blockSeconds.
    // Once per outage.
    void loginRejected(int blockSeconds);
    // The logout at the end failed (the router's session ends by itself later).
    void logoutFailed(const Error &error);
    void ended();
    // An error inside one of the session's slots; it went no further.
    void failed(const Error &error);

    // A tick while recording: the owner starts a cycle now (and says so by requestStarted()).
    void cycleDue();
    // Another process (pid, 0 where its lock file does not tell yet) records into the database.
    void lockHeldElsewhere(qint64 pid);
    // The lock is held after a refusal: polling may go on.
    void lockRegained();
    // No wait makes the lock's path usable: a folder or a link stands there, or, for a run
    // without a screen, the lock file cannot be made.
    void lockUnusable(const Error &error);

private:
    enum class LockState
    {
        Free,
        HeldElsewhere,
        Unusable
    };

    void rejected(int blockSeconds);
    void rearm();
    void lookAtLock();
    void setLockState(LockState state, qint64 pid = 0);
    void continueEnding();
    void finishEnding();

    FritzClient *m_client;
    Settings *m_settings;
    PollingCycle *m_cycle;
    std::unique_ptr<DatabaseLock> m_lock;
    Error m_lockError; // why the lock was refused the last time
    bool m_rejectionSaid = false;
    bool m_blockSaid = false;
    QString m_declinedPin;
    QTimer m_logoutBound;
    bool m_ending = false;
    bool m_logoutSent = false;

    QTimer m_pollTimer;
    bool m_recording = false;
    bool m_requestRunning = false;
    Request m_request = Request::Cycle;
    bool m_rearmTimer = false;
    bool m_cycleDue = false;

    QTimer m_lockTimer;
    const Clock *m_clock;
    int m_lockCheckMs = PollLockCheckMs;
    int m_lockRetryMs = LockRetryMs;
    bool m_watchingLock = false;
    QDateTime m_lockDeadline;
    LockState m_lockState = LockState::Free;
    LockState m_reportedState = LockState::Free;
    qint64 m_reportedHolder = 0;
    QString m_reportedLockFile;
};
