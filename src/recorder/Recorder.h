#pragma once

#include "database/EnergyDatabase.h"
#include "core/DeviceRecords.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class QSocketNotifier;
class TextLog;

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

    bool hasSetupStep() const { return setPassword || discover || !tick.isEmpty() || !untick.isEmpty(); }
    bool needsRouter() const { return discover || listDevices || once || !hasSetupStep(); }
    bool records() const { return once || (!hasSetupStep() && !listDevices); }
};

// Exit codes of the recorder.
namespace RecorderExit {
constexpr int Ok = 0;
constexpr int Failed = 1;   // the router, the database or a file let us down, or nothing to record
constexpr int BadSetup = 2; // the command line or the settings cannot be used
} // namespace RecorderExit

// The headless recorder: the window's polling cycle on a timer, driven by the same two INI files
// and the same database, with a few set-up commands for machines without a screen.
class Recorder : public QObject
{
    Q_OBJECT

public:
    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    // Parses the arguments and does what they ask; the result is the process exit code.
    int run(const QStringList &arguments);

    // SIGINT and SIGTERM set a flag that the recorder polls; safe to call once per process.
    static void installStopSignals();
    static bool stopRequested();

private:
    int parseArguments(const QStringList &arguments, RecorderOptions *options);
    int loadSettings(const RecorderOptions &options);
    int setPassword();
    int checkLogin();
    int discover();
    int changeTicks(const RecorderOptions &options);
    int listDevices();
    int prepareRecording();
    int recordOnce();
    int recordForever();

    void runCycle();
    void checkStopSignal();
    // Asks the router for its device list; false (and a message) when nothing came back.
    bool fetchDevices(FritzDeviceList *devices);
    void printLogLine(const QString &line);

    TextLog *m_log = nullptr;
    EnergyDatabase m_db;
    QTimer m_cycleTimer;
    QTimer m_stopPoll; // only where no stop signal is installed
    QSocketNotifier *m_stopNotifier = nullptr;
    bool m_inCycle = false;
    bool m_stopping = false;
    int m_intervalMs = 0;
};

// Prints a device table, one line per device, ticks taken from DeviceList by AIN.
QString deviceTable(const FritzDeviceList &devices);
