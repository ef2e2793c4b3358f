#pragma once

#include "core/DeviceRecords.h"
#include "core/TextLog.h"
#include "database/DatabaseLock.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/AlertCommand.h"
#include "recording/AlertMonitor.h"
#include "recording/PollingCycle.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

// What the command line asks for; the setup steps run first, in the order of the fields.
struct RecorderOptions
{
    QString configDir;
    bool setPassword = false;
    bool discover = false;
    QStringList tick;
    QStringList untick;
    bool listDevices = false;
    bool once = false;
    bool trustCertificate = false;
    // --energy day|month: answers from the ledger and does nothing else.
    QString energy;
    QString energyFrom, energyTo, energyAin;
    bool alerts = false;        // --alerts: the alerts' history as CSV (--from, --to), nothing else
    bool importHistory = false; // instead of recording: the router's history of the ticked devices
    bool where = false;

    bool hasSetupStep() const { return setPassword || discover || !tick.isEmpty() || !untick.isEmpty(); }
    bool needsRouter() const
    {
        return energy.isEmpty() && !alerts &&
               (discover || listDevices || once || importHistory || !hasSetupStep());
    }
    bool records() const
    {
        return energy.isEmpty() && !alerts && (once || importHistory || (!hasSetupStep() && !listDevices));
    }
};

// Exit codes of the recorder.
namespace RecorderExit {
constexpr int Ok = 0;
constexpr int Failed = 1;   // the router, the database or a file let us down, or nothing to record
constexpr int BadSetup = 2; // the command line or the settings cannot be used
// A folder or a link stands where the database's lock file belongs; someone has to remove it.
constexpr int LockPathNotAFile = 3;
} // namespace RecorderExit

// The headless recorder: the window's polling cycle on a timer, driven by the same two INI files
// and the same database, with a few set-up commands for machines without a screen. Owns the
// settings, the router client, the database and the cycle; every wait for the router is a request
// started in one slot and answered in another, all on the one event loop that run() runs.
class Recorder : public QObject
{
    Q_OBJECT

public:
    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    // Parses the arguments and does what they ask; the result is the process exit code.
    int run(const QStringList &arguments);

    // SIGINT and SIGTERM end the run within a second; safe to call once per process.
    static void installStopSignals();
    static bool stopRequested();

private:
    // The steps of a run, in this order; each runs only when the options ask for it.
    enum class Step
    {
        LoadSettings,
        SetPassword,
        Discover,
        ChangeTicks,
        ListDevices,
        PrepareRecording,
        Record,
        Done
    };
    // The device list request the recorder itself waits for (the cycle's are the cycle's).
    enum class Pending
    {
        None,
        Discover,
        ListDevices
    };

    int parseArguments(const QStringList &arguments, RecorderOptions *options);
    void runSteps();
    int runStep(Step step);
    int loadSettings();
    int setPassword();
    int checkLogin();
    int askForDevices(Pending pending);
    int applyDiscovery(const FritzDeviceList &answer);
    int changeTicks();
    int printDevices(const FritzDeviceList &answer);
    int prepareRecording();
    int printEnergy();
    int printAlerts();
    // Opens the database to read it only, as --energy and --alerts do; an exit code, Ok when open.
    int openForReading();
    int startRecording();
    void finish(int exitCode);
    // Runs a slot's work; an error ends the run with its message instead of leaving the slot.
    void guarded(const std::function<void()> &work);
    // Ends the run with the error's message.
    void fail(const Error &error);

    void startCycle();
    void handleCycleFinished(const CycleResult &result);
    void handleRequestError(const Error &error, const CertificateOffer &offer);
    void handleRequestFinished();
    void handleUntrustedCertificate(const CertificateOffer &offer);
    void checkStopSignal();
    void logLoginRejected(int blockSeconds);
    // The end of a run, once the session has logged out.
    void exitNow();
    void retryLock();
    void lockHeldElsewhere(qint64 pid);
    void lockUnusable(const Error &error);

    QString databasePath() const;
    void writeLog(const QString &line, qint32 level);
    void alertRaised(const AlertRecord &alert);

    // First, so that it outlives everything that writes to it.
    TextLog m_log;
    RecorderOptions m_options;
    Settings m_settings;
    std::unique_ptr<SettingsStore> m_store; // made once the settings folder is known
    EnergyDatabase m_database;
    FritzClient m_client;
    RecordingSession m_session;
    PollingCycle &m_cycle;
    AlertMonitor m_alerts;
    AlertCommand m_alertCommand;
    bool m_waitingForCommands = false;
    QTimer m_stopPoll; // only where no stop signal is installed
    QSocketNotifier *m_stopNotifier = nullptr;

    Step m_step = Step::LoadSettings;
    Pending m_pending = Pending::None;
    // The device list the recorder itself asked for; cleared before each such request.
    FritzDeviceList m_answer;
    int m_intervalMs = 0;
    bool m_looping = false;
    bool m_stopping = false;
    bool m_finished = false;
    int m_exitCode = RecorderExit::Ok;
    // --trust-certificate took the router's key in this run: the refused request runs once more.
    bool m_retryAfterTrust = false;
    bool m_trustedThisRun = false;
    // A cycle's login was blocked: said once per outage, by the session's rule.
    bool m_cycleBlocked = false;
    bool m_exited = false;
};

// Prints a device table, one line per device, ticks taken from the configured devices by AIN.
QString deviceTable(const FritzDeviceList &devices, const Settings &settings);
