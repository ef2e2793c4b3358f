#pragma once

#include "core/Clock.h"
#include "core/DeviceHistory.h"
#include "core/DeviceRecords.h"
#include "core/Errors.h"
#include "fritz/FritzClient.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class EnergyDatabase;
struct LedgerReading;
struct RowValues;
class FritzClient;
struct Settings;
class SettingsStore;

// One measurement row of a polling cycle.
struct Measurement
{
    QString Date; // 2022-07-20, local time
    QString Time; // 14:05:09, local time
    QString Name;
    // The row's values for the table as the router sent them; empty where the row records none (not
    // chosen, or the device lacks the function), which the table holds as -1.
    std::optional<RouterReading> temperature, power, voltage, energy;
    qint32 ID = 0;
    QString AIN;
    bool active = false;
    bool stored = false; // set by the cycle: the row reached the database file
    // For the energy ledger: the cycle's time in Unix seconds (UTC) and the router's integers.
    qint64 utcTime = 0;
    std::optional<qint64> powerMw, voltageMv, energyWh, celsiusTenths;
    // The router's "present": it reaches the device. An absent device's row holds no values.
    bool present = false;
    // A meter reader (FRITZ!Smart Energy 250): one row, and two series in the ledger, energyWh the
    // grid import under AIN and exportWh the export under exportAin. The cycle gives the power to
    // the series whose counter moved (exportPowerMw for the export) and leaves a counter that did
    // not move out while the meter shows whole kWh only, so that a kWh step spreads over the time
    // since the last one.
    bool meterReader = false;
    bool wholeKwhOnly = false;
    QString exportAin;
    std::optional<qint64> exportWh, exportPowerMw;
};

using MeasurementList = QList<Measurement>;

// The ledger's reading of a row: the router's integers at the cycle's time.
LedgerReading ledgerReading(const Measurement &row);
// All the ledger's readings of a row: ledgerReading's, and a meter reader's export series.
QList<LedgerReading> ledgerReadings(const Measurement &row);
// The table's values of a row, scaled as the windows show them; -1 where the row records none.
RowValues tableValues(const Measurement &row);
// The Temp column's value: tableValue, but a real -1.0 °C is written a hair below -1 (-1.0000001),
// so that only a row without temperature holds exactly -1.
double temperatureTableValue(const std::optional<RouterReading> &reading);

// Which values the user chose to record.
struct ValueChoice
{
    bool Temp = true;
    bool Volt = true;
    bool Power = true;
    bool Energy = false;
};

QString measurementDate(const QDateTime &when); // "yyyy-MM-dd"
QString measurementTime(const QDateTime &when); // "HH:mm:ss", always with colons

// Builds one element per entry of `configured` (same index) from the router's `answer`.
// `choice` is asked once per ticked device found in the answer (the window reads its check boxes
// then); `beforeEach` runs before each entry (the window lets events through there). A value that
// the configured functions promise but the answer's device lacks is left empty.
MeasurementList buildMeasurements(const FritzDeviceList &configured, const FritzDeviceList &answer,
                                  const std::function<ValueChoice()> &choice, const Clock &clock,
                                  const std::function<void()> &beforeEach = {});

// How many of a cycle's rows reached the database file, and how many did not.
struct StoreCount
{
    int stored = 0;
    int failed = 0;
    QList<bool> storedRows; // per element of the measurements: it reached the file
};

// Stores the active elements with db.insert, in one transaction for the cycle's rows, and the ledger's
// readings of the rows stored in the same transaction: both or neither, so a ledger that refuses them
// counts every row as failed, as a commit that fails does. `onRow` runs before each active row is
// stored. An error raised by insert ends the storing at that row; the rows before it stay stored in
// both, and the error reaches the caller; `progress`, when given, holds the counts so far also then.
StoreCount storeMeasurements(EnergyDatabase &db, const MeasurementList &measurements,
                             const std::function<void(const Measurement &)> &onRow = {},
                             StoreCount *progress = nullptr);

// Device discovery: the router's list in its order, every entry unticked except those whose AIN
// (exact text, first match) was ticked in `configured`.
FritzDeviceList mergeDiscoveredDevices(const FritzDeviceList &answer,
                                         const FritzDeviceList &configured);

// Replaces settings->devices by mergeDiscoveredDevices(answer, settings->devices) and writes the
// device file. An empty answer (the request failed) changes nothing and gives false. The store's
// EIniError reaches the caller.
bool applyDiscoveredDevices(const FritzDeviceList &answer, Settings *settings, const SettingsStore &store);

// What one cycle did: the rows it built for the ticked devices found in the router's answer (in
// the order of the configured devices), and how many rows reached the database file. Rows the file
// did not take (locked, full, missing) wait in the cycle and go first at the next cycle.
struct CycleResult
{
    MeasurementList rows; // this cycle's rows; each says whether it reached the file
    int stored = 0;       // rows written to the file, this cycle's and retried ones
    int failed = 0;       // rows not written; they are kept for the next cycle
    int retried = 0;      // rows of earlier cycles this one tried again
    int pending = 0;      // rows waiting for the next cycle afterwards
    int held = 0;         // this cycle's rows kept, not tried, while the database builds its index
    int dropped = 0;      // oldest waiting rows given up to keep the memory bounded
    int imported = 0;     // samples and totals of the router's own history the ledger took
    int answered = 0;     // devices in the router's answer; 0 when it gave none
    // Meter readers among the rows whose counters move in whole kWh (their PIN is not entered in the
    // router), by name.
    QStringList wholeKwhMeters;
    // Set when the router request or the storing failed with an error.
    QString error;
};

// The polling cycle, used by the window and the recorder alike: asks the router for its device
// list, builds one row per ticked device it finds, and stores the rows in one transaction. Reads
// the devices and the value choice from the settings when the router's answer arrives. After the
// rows are stored it imports the router's own history (getbasicdevicestats) of each device that has
// no polled reading in the ledger yet or whose newest is older than two poll intervals (the program
// was off, the router unreachable): one request at a time, before finished(). A gap is counted
// from the device's newest reading or its last import, whichever is later, so each gap is imported
// once, and it is at least two steps of the router's power history (HistoryGridSecs) long.
// A cycle, and an import, that runs past its deadline is ended as a cancel() ends it, but
// finished() comes with its rows so far and an error that says so.
class PollingCycle : public QObject
{
    Q_OBJECT

public:
    PollingCycle(FritzClient *client, EnergyDatabase *database, const Settings *settings,
                 QObject *parent = nullptr);

    // The time source of the rows' date and time; not owned, the system clock unless set.
    void setClock(const Clock *clock);

    // Starts a cycle. False when it cannot start: a cycle or another request of the client runs.
    bool start();
    // Imports the router's history of every ticked device now, without polling; finished() comes
    // with the count imported, and with an error when a device's history was not imported. False
    // when it cannot start (as start()) or no device is ticked.
    bool startImport();
    bool isRunning() const;
    // Rows waiting to be written: kept for at most a day of cycles, and never more than
    // MaxPendingRows.
    int pendingRows() const;
    static constexpr int MaxPendingRows = 100000;
    // Stores the waiting rows now rather than at the next cycle (the database's index build has
    // ended, the recorder stops), in the order they came. Does nothing while a cycle runs or the
    // index is being built. The count stored; rows the file does not take wait on.
    int storeKept();
    // Ends a running cycle: its request is aborted and nothing is stored; finished() still comes.
    void cancel();

    // The router's power history is 10 s apart: a shorter gap holds hardly one of its samples.
    static constexpr int HistoryGridSecs = 10;
    // A whole cycle or import may take this many poll intervals, within the bounds below: each
    // request has its own cap, but a router that answers each one just inside it would keep a cycle
    // of many requests going for many minutes.
    static constexpr int DeadlineIntervals = 3;
    static constexpr int MinDeadlineMs = 30 * 1000;
    static constexpr int MaxDeadlineMs = 120 * 1000;
    // The deadline from the poll interval, or the given one (tests); 0 goes back to the interval's.
    void setDeadlineMs(int ms);
    int deadlineMs() const;

signals:
    // Each cycle that started ends with this, also a cancelled one.
    void finished(const CycleResult &result);
    // One of the cycle's requests to the router failed (before finished()); offer holds the key
    // the router offered when the error is ErrorKind::CertificateUntrusted.
    void requestError(const Error &error, const CertificateOffer &offer);

private:
    void deviceListArrived(const FritzDeviceList &answer);
    void requestFailed(const Error &error, const CertificateOffer &offer);
    void requestFinished();
    void historyArrived(const DeviceHistory &history);
    void store(const FritzDeviceList &answer);
    // The AINs among the rows whose history is due, decided before the rows are stored.
    QStringList devicesWithGap(const MeasurementList &rows);
    bool startNextImport();
    void importFailed(const Error &error);
    QString deviceName(const QString &ain) const;
    int maxPendingRows() const;
    void keepPendingBounded();
    void startDeadline();
    void deadlinePassed();
    qint64 nowSecs() const;

    FritzClient *m_client;
    EnergyDatabase *m_database;
    const Settings *m_settings;
    const Clock *m_clock = nullptr;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_dropping = false;
    CycleResult m_result;
    MeasurementList m_pending;
    QStringList m_importQueue;
    QString m_importing; // the AIN whose history is being asked for; empty when none
    bool m_importOnly = false;
    // The router answered 400 to getbasicdevicestats: not asked again while the program runs.
    bool m_historyUnsupported = false;
    // Devices whose history did not reach the ledger; asked again after a gap's length, logged once.
    QSet<QString> m_importOwed;
    // When each device's history was last asked for and answered (the clock's Unix seconds).
    QHash<QString, qint64> m_historyAskedAt;
    // The meter readers' counters of the last cycle, import and export, by AIN: the direction of an
    // interval comes from the counter that moved. Devices no longer ticked are forgotten.
    QHash<QString, QPair<std::optional<qint64>, std::optional<qint64>>> m_meterCounters;
    QSet<QString> m_wholeKwhLogged;
    void takeMeterDirections(MeasurementList &rows);
    QTimer m_deadline;
    int m_deadlineMs = 0; // 0: from the poll interval
    bool m_pastDeadline = false;
};
