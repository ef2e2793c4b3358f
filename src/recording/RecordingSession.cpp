/*
 * Decides when a polling cycle is due, whether the database's lock permits it, and how the session
 * logs out at the end. tick() emits cycleDue(); whoever does the work brackets it with
 * requestStarted() and requestEnded(), and the end arms the timer for the next interval.
 * lookAtLock() turns each try for the lock into a state, and a return to Free starts polling
 * again. Ending runs through end(), continueEnding() and finishEnding(), driven by the client's
 * finished requests and bounded by a timer.
 */
#include "recording/RecordingSession.h"

#include "core/Clock.h"
#include "core/Guard.h"
#include "database/DatabaseLock.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"

RecordingSession::RecordingSession(FritzClient *client, EnergyDatabase *database, Settings *settings,
                                   QObject *parent)
    : QObject(parent), m_client(client), m_settings(settings),
      m_cycle(new PollingCycle(client, database, settings, this)), m_lock(std::make_unique<DatabaseLock>()),
      m_clock(&Clock::system())
{
    m_logoutBound.setSingleShot(true);
    const auto report = [this](const Error &error) { emit failed(error); };
    m_pollTimer.setObjectName(QStringLiteral("pollTimer"));
    // Single shot, so the interval counts from the end of a cycle: with 10 s and a cycle of 3 s,
    // cycles start 13 s apart.
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this, report] { guarded([this] { tick(); }, report); });
    m_lockTimer.setObjectName(QStringLiteral("pollLockTimer"));
    m_lockTimer.setSingleShot(true);
    connect(&m_lockTimer, &QTimer::timeout, this,
            [this, report] { guarded([this] { lookAtLock(); }, report); });
    connect(&m_logoutBound, &QTimer::timeout, this,
            [this, report] { guarded([this] { finishEnding(); }, report); });
    connect(m_client, &FritzClient::loginRejected, this,
            [this, report](int blockSeconds) { guarded([&] { rejected(blockSeconds); }, report); });
    connect(m_client, &FritzClient::loginSucceeded, this, &RecordingSession::endLoginOutage);
    // Comes for every request of the client; continueEnding() returns at once unless an ending is
    // under way.
    connect(m_client, &FritzClient::requestFinished, this,
            [this, report] { guarded([this] { continueEnding(); }, report); });
}

RecordingSession::~RecordingSession() = default;

void RecordingSession::applySettingsToClient()
{
    m_client->setBaseUrl(m_settings->FritzBoxUrl);
    m_client->setUsername(m_settings->Username);
    m_client->setPassword(m_settings->Password);
    m_client->setLogLevel(m_settings->LogLevel);
    m_client->setCertificatePin(m_settings->CertificatePin);
    m_client->setInterfaceChoice(interfaceChoiceFromText(m_settings->Interface));
}

void RecordingSession::rejected(int blockSeconds)
{
    if (m_rejectionSaid)
        return;
    m_rejectionSaid = true;
    // The failed requests of the outage that follow are said by this.
    m_blockSaid = true;
    emit loginRejected(blockSeconds);
}

// Says whether an error should be shown, and remembers the answer: a blocked login gives true
// once, then false until a login succeeds. Ask once per error, since asking uses up the true.
bool RecordingSession::reports(const Error &error)
{
    // A blocked login fails every cycle until the block time has passed.
    if (!error.is(ErrorKind::LoginBlocked))
        return true;
    const bool first = !m_blockSaid;
    m_blockSaid = true;
    return first;
}

void RecordingSession::endLoginOutage()
{
    m_rejectionSaid = false;
    m_blockSaid = false;
}

bool RecordingSession::isDeclined(const CertificateOffer &offer) const
{
    // An empty m_declinedPin means nothing was declined, so it must not match an offer whose pin
    // is empty. One pin is remembered; an offer with another is not treated as declined.
    return !m_declinedPin.isEmpty() && offer.pin == m_declinedPin;
}

void RecordingSession::decline(const CertificateOffer &offer)
{
    m_declinedPin = offer.pin;
}

void RecordingSession::forgetDeclined()
{
    m_declinedPin.clear();
}

// The pin takes effect before it is saved. If saving fails, the error is returned but the pin
// still holds for this run.
Result<void> RecordingSession::trust(const CertificateOffer &offer, const SettingsStore &store)
{
    m_settings->CertificatePin = offer.pin;
    m_client->setCertificatePin(offer.pin);
    try {
        store.saveSettings(*m_settings);
    } catch (const Exception &e) {
        return e.error();
    }
    return {};
}

void RecordingSession::end()
{
    if (m_ending)
        return;
    // Without a session there is nothing to log out of; a request being cut short ends by itself.
    if (!m_client->hasSession()) {
        emit ended();
        return;
    }
    m_ending = true;
    m_logoutSent = false;
    // Started before the logout is sent, so the bound also covers the wait for a request that is
    // still running.
    m_logoutBound.start(LogoutBoundMs);
    continueEnding();
}

// Passed more than once per ending: the first time the client is idle it sends the logout, and
// when that has finished, m_logoutSent leads on to finishEnding().
void RecordingSession::continueEnding()
{
    // A request being cut short ends first; its end sends the logout.
    if (!m_ending || m_client->isBusy())
        return;
    if (!m_logoutSent && m_client->hasSession()) {
        m_logoutSent = true;
        // Without a reply object no end of a request would follow, so the ending is finished right
        // below.
        if (FritzReply *logout = m_client->requestLogout()) {
            connect(logout, &FritzReply::finished, this, [this](const FritzResult &result) {
                if (!result)
                    guarded([&] { emit logoutFailed(result.error()); },
                            [this](const Error &error) { emit failed(error); });
            });
            return;
        }
    }
    finishEnding();
}

void RecordingSession::finishEnding()
{
    if (!m_ending)
        return;
    // Cleared before abort(): if that makes the client report a finished request, continueEnding()
    // finds nothing to do and ended() is not emitted twice.
    m_ending = false;
    m_logoutBound.stop();
    // A router that does not answer must not keep the program from ending.
    if (m_client->isBusy())
        m_client->abort();
    emit ended();
}

void RecordingSession::setClock(const Clock *clock)
{
    // The clock is borrowed and must outlive its use here; null goes back to the system's.
    m_clock = clock ? clock : &Clock::system();
}

// ---------------------------------------------------------------------------------------------
// The poll timer

void RecordingSession::setInterval(int intervalMs)
{
    m_pollTimer.setInterval(intervalMs);
}

void RecordingSession::start(int intervalMs)
{
    setInterval(intervalMs);
    start();
}

void RecordingSession::start()
{
    m_recording = true;
    tick();
}

// Clearing both flags matters while a request is running: its requestEnded() then neither arms the
// timer nor starts a cycle.
void RecordingSession::stop()
{
    m_recording = false;
    m_rearmTimer = false;
    m_cycleDue = false;
    m_pollTimer.stop();
}

void RecordingSession::tick()
{
    if (!m_recording)
        return;
    m_pollTimer.stop();
    // Ticks never pile up.
    if (m_requestRunning) {
        // A running cycle already serves this tick, so just the timer is armed after it. Any other
        // request delays the cycle, which then starts as soon as that request ends.
        if (m_request == Request::Cycle)
            m_rearmTimer = true;
        else
            m_cycleDue = true;
        return;
    }
    // The lock's return ticks again.
    if (!isPollingAllowed())
        return;
    // Set before the signal, because a slot may start and end the cycle within the emit, and
    // requestEnded() needs the flag to arm the timer. The rearm() below then finds it cleared and
    // does nothing.
    m_rearmTimer = true;
    emit cycleDue();
    // No cycle could start: the next interval tries again.
    if (!m_requestRunning)
        rearm();
}

void RecordingSession::rearm()
{
    if (!m_rearmTimer)
        return;
    m_rearmTimer = false;
    if (m_recording && isPollingAllowed())
        m_pollTimer.start();
}

void RecordingSession::requestStarted(Request request)
{
    m_requestRunning = true;
    m_request = request;
}

// A cycle that had to wait goes before the timer; tick() sets m_rearmTimer anew if it can start
// one.
void RecordingSession::requestEnded()
{
    if (!m_requestRunning)
        return;
    m_requestRunning = false;
    if (m_cycleDue) {
        m_cycleDue = false;
        m_rearmTimer = false;
        tick();
        return;
    }
    rearm();
}

// ---------------------------------------------------------------------------------------------
// The database's poll lock

void RecordingSession::setLockIntervals(int checkMs, int retryMs)
{
    m_lockCheckMs = checkMs;
    m_lockRetryMs = retryMs;
}

void RecordingSession::watchLock(const QString &databaseFile)
{
    m_watchingLock = true;
    m_lock->setDatabaseFile(databaseFile);
    lookAtLock();
}

// Tries once right away and returns that result. With a positive waitMs, false is not final: the
// timer keeps trying until the deadline, and success is then told by lockRegained().
bool RecordingSession::takeLock(const QString &databaseFile, int waitMs)
{
    m_watchingLock = false;
    m_lockDeadline = m_clock->now().addMSecs(qMax(0, waitMs));
    m_lock->setDatabaseFile(databaseFile);
    lookAtLock();
    return m_lock->isLocked();
}

void RecordingSession::releaseLock()
{
    m_lockTimer.stop();
    m_watchingLock = false;
    m_lock->unlock();
}

void RecordingSession::lookAtLock()
{
    m_lockTimer.stop();
    const Result<void> locked = m_lock->tryLock();
    if (locked) {
        setLockState(LockState::Free);
        return;
    }
    m_lockError = locked.error();
    const DatabaseLock::Failure failure = m_lock->failure();
    // While watching, a holder with a known pid or an unusable path stops polling and is looked at
    // again each m_lockCheckMs. Other failures count as Free, so polling goes on without the lock.
    if (m_watchingLock) {
        // A folder or a link at the lock's path would let a recorder poll beside the window unseen.
        if (failure == DatabaseLock::Failure::NotAFile) {
            setLockState(LockState::Unusable);
        } else if (failure == DatabaseLock::Failure::HeldByOther && m_lock->holderPid() > 0) {
            setLockState(LockState::HeldElsewhere, m_lock->holderPid());
        } else {
            setLockState(LockState::Free);
            return;
        }
        m_lockTimer.start(m_lockCheckMs);
        return;
    }
    // Nobody ever removes a folder or a link there by itself: waiting for it would mislead.
    if (failure != DatabaseLock::Failure::HeldByOther) {
        setLockState(LockState::Unusable);
        return;
    }
    // With a wait of 5000 ms and a retry of 1000 ms, the tries before the deadline stay silent and
    // the first one at or after 5000 ms reports the holder. The state is set directly, not through
    // setLockState(), which would emit; being no longer Free, it still lets a later success emit
    // lockRegained().
    if (m_clock->now() < m_lockDeadline) {
        // Waited for quietly: the holder's cycle may end in a moment.
        m_lockState = LockState::HeldElsewhere;
        m_lockTimer.start(m_lockRetryMs);
        return;
    }
    setLockState(LockState::HeldElsewhere, m_lock->holderPid());
}

void RecordingSession::setLockState(LockState state, qint64 pid)
{
    const LockState before = m_lockState;
    m_lockState = state;
    if (state == LockState::Free) {
        // Forgetting the last report lets the same holder be reported again if it comes back after
        // a free spell.
        m_reportedState = LockState::Free;
        m_reportedHolder = 0;
        m_reportedLockFile.clear();
        if (before == LockState::Free)
            return;
        emit lockRegained();
        // Polling goes on where it stopped.
        if (m_recording && !m_pollTimer.isActive())
            tick();
        return;
    }
    // Said once for as long as the same thing stands in the way.
    const QString lockFile = m_lock->lockFileName();
    // State, holder and file must all match to stay silent: if process 410 was reported and 512
    // now holds the lock, that is said anew.
    if (state == m_reportedState && pid == m_reportedHolder && lockFile == m_reportedLockFile)
        return;
    m_reportedState = state;
    m_reportedHolder = pid;
    m_reportedLockFile = lockFile;
    if (state == LockState::HeldElsewhere)
        emit lockHeldElsewhere(pid);
    else
        emit lockUnusable(m_lockError);
}
