#pragma once

#include "core/DeviceRecords.h"
#include "core/TextLog.h"
#include "database/DatabaseLock.h"
#include "database/EnergyDatabase.h"
#include "database/IndexBuilder.h"
#include "fritz/FritzClient.h"
#include "recording/MetricsServer.h"
#include "recording/AlertCommand.h"
#include "recording/AlertMonitor.h"
#include "recording/PollingCycle.h"
#include "recording/PushFeed.h"
#include "recording/RecordingSession.h"
#include "reports/ApplianceRuns.h"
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
    QList<QPair<QString, QString>> roles; // --role AIN ROLE, in the order given
    bool listDevices = false;
    bool once = false;
    bool trustCertificate = false;
    // --energy day|month: answers from the ledger and does nothing else.
    QString energy;
    QString energyFrom, energyTo, energyAin; // also of --runs (--ain also of --standby)
    bool house = false;         // with --energy: the household's view instead of the devices'
    // --compare-tariffs, --projection: answers from the ledger and the tariffs, and does nothing else.
    bool compareTariffs = false;
    bool projection = false;
    bool runs = false;          // --runs: the appliance runs from the ledger as CSV, and nothing else
    bool standby = false;       // --standby: each device's standby from the ledger as CSV, and nothing else
    bool alerts = false;        // --alerts: the alerts' history as CSV (--from, --to), nothing else
    bool importHistory = false; // instead of recording: the router's history of the ticked devices
    bool where = false;
    QString pushUrl;               // --push: overrides PushURL
    std::optional<qint64> pushBackfillFrom; // --push-backfill: Unix seconds
    QString metricsListen;         // --metrics-listen ADDRESS:PORT

    // Answers from the ledger (and the tariffs) and does nothing else.
    bool answersOnly() const
    {
        return !energy.isEmpty() || compareTariffs || projection || runs || standby || alerts;
    }
    bool readsLedger() const { return answersOnly(); }
    bool hasSetupStep() const
    {
        return setPassword || discover || !tick.isEmpty() || !untick.isEmpty() || !roles.isEmpty();
    }
    bool needsRouter() const
    {
        return !answersOnly() && (discover || listDevices || once || importHistory || !hasSetupStep());
    }
    bool records() const { return !answersOnly() && (once || importHistory || (!hasSetupStep() && !listDevices)); }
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
        ChangeRoles,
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
    int changeRoles();
    int printDevices(const FritzDeviceList &answer);
    int prepareRecording();
    int printEnergy();
    // The ledger of the settings' database, opened without creating anything; Ok or the exit code.
    int openLedgerForReading();
    int printTariffComparison();
    int printProjection();
    int printRuns();
    int printStandby();
    // Loads the settings and opens the database's ledger for reading (never made here); checks
    // --ain against the ledger's devices.
    int openLedgerToRead();
    int printAlerts();
    // Opens the database to read it only, as --energy and --alerts do; an exit code, Ok when open.
    int openForReading();
    int startRecording();
    // The push target and the metrics server the command line or the settings ask for: checked
    // before the router is asked, started with the recording.
    PushTarget pushTarget() const;
    int checkFeeds();
    int startFeeds();
    void finish(int exitCode);
    // Runs a slot's work; an error ends the run with its message instead of leaving the slot.
    void guarded(const std::function<void()> &work);
    // Ends the run with the error's message.
    void fail(const Error &error);

    void startCycle();
    void handleCycleFinished(const CycleResult &result);
    void handleIndexBuilt(const IndexBuilder::Result &result);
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
    std::unique_ptr<PushFeed> m_push;
    std::unique_ptr<MetricsServer> m_metrics;
    FritzClient m_client;
    RecordingSession m_session;
    PollingCycle &m_cycle;
    // Adds the readings index an old file lacks while the cycles go on.
    IndexBuilder m_indexBuilder{&m_database};
    AlertMonitor m_alerts;
    AlertCommand m_alertCommand;
    bool m_waitingForCommands = false;
    QTimer m_stopPoll; // only where no stop signal is installed
    QSocketNotifier *m_stopNotifier = nullptr;
    // Tells of each appliance run that a cycle's readings end; made when recording starts.
    std::unique_ptr<RunWatcher> m_runWatcher;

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

// Prints a device table, one line per device, ticks and roles taken from the configured devices by AIN.
QString deviceTable(const FritzDeviceList &devices, const Settings &settings);
