#pragma once

#include "core/DeviceHistory.h"
#include "core/Errors.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class TextLog;
namespace sqlite {
class Connection;
} // namespace sqlite

// One reading in the router's integers; empty optionals are NULL in the file.
struct LedgerReading
{
    QString ain;
    qint64 time = 0; // Unix seconds, UTC
    std::optional<qint64> powerMw, voltageMv, energyWh, celsiusTenths;
    bool imported = false;
    QString name; // the device's name as the router calls it; empty keeps the name last seen
    // The most the device can pass on, in W, when it is not the plug limit (a meter reader's counters).
    std::optional<qint64> maxPowerW;
};

// The energy of one device in one local day or month.
struct LedgerEnergy
{
    QDate period; // the day, or the first day of the month
    QString ain;
    QString name;
    double energyWh = 0;
    // The value holds the router's own total (imported), not only the ledger's count of its readings.
    bool fromRouter = false;
    // Of a value fromRouter: the part counted from the readings after the time of the router's
    // figure; the rest is the router's.
    double polledWh = 0;
};

// What the ledger knows of one device in one UTC hour.
struct LedgerHour
{
    qint64 hourStart = 0;  // Unix seconds, UTC, a multiple of 3600
    double energyWh = 0;   // the counted energy that falls into this hour
    int powerCount = 0;    // readings with a power value
    std::optional<qint64> minPowerMw, maxPowerMw;
    std::optional<double> meanPowerMw;
    int temperatureCount = 0;
    std::optional<double> meanCelsiusTenths;
};

// The counted energy of one device in one quarter hour.
struct LedgerQuarter
{
    qint64 start = 0; // Unix seconds, UTC, a multiple of 900
    qint64 milliWh = 0;
};

struct LedgerDevice
{
    QString ain;
    QString name;
};

// The exact readings of the router's devices beside the table of readings, in the same file: raw
// integers, the router's own history, hourly and daily aggregates kept as readings arrive. Failures are
// logged and returned as an Error, never raised; each call's result speaks of that call alone. Used by one
// thread at a time.
class EnergyLedger
{
public:
    enum class Period
    {
        Day,
        Month
    };

    // The layout of the ledger's tables; a file of a higher one comes from a newer Wattrove and is not
    // written to. 2: several readings of a device in one second, kept in the order they came.
    // 3: the gaps between readings, and the time the router's figure of a running day or month
    // was answered at. 4: readings of past days packed into one block per device and UTC day.
    // 5: the energy per quarter hour (LedgerQuarters).
    static constexpr int SchemaVersion = 5;
    // compact() packs the readings of UTC days that ended this many days before its `now` into
    // blocks; the newest days stay rows, so that storing a cycle never touches a block.
    static constexpr int CompactAfterDays = 3;
    // Voltage and temperature are stored as their distance from these, which keeps most values small.
    static constexpr qint64 VoltageZeroMv = 230000;
    static constexpr qint64 TemperatureZeroTenths = 200;

    // connection belongs to the caller and outlives the ledger; connect() makes sure it is open
    // (true) and is asked before each operation.
    EnergyLedger(sqlite::Connection &connection, std::function<bool()> connect);
    ~EnergyLedger();
    EnergyLedger(const EnergyLedger &) = delete;
    EnergyLedger &operator=(const EnergyLedger &) = delete;

    void setLog(TextLog *log); // not owned
    // The calendar of days and months; the system's zone unless set.
    void setTimeZone(const QTimeZone &zone);
    QTimeZone timeZone() const;
    // A counter rise above this power over the time between two readings is not counted.
    void setMaxPlugPowerW(qint64 watts);
    qint64 maxPlugPowerW() const;
    // Raw readings older than this many days are thinned away by thinReadings; 0 keeps all.
    void setKeepReadingsDays(int days);
    int keepReadingsDays() const;
    // Days after which compact() packs readings (CompactAfterDays unless set); 0 packs none.
    void setCompactAfterDays(int days);
    int compactAfterDays() const;

    // Whether the open file holds the ledger's tables (never creates them); false also when no file
    // can be opened.
    Result<bool> exists();
    // Creates the ledger's tables unless the file holds them; never drops or changes anything else.
    Result<void> ensureSchema();
    // Called when the connection was closed or given up: what was learnt of the file is forgotten.
    void connectionClosed();

    // Adds polled readings and updates the aggregates; runs inside the caller's transaction when one
    // is open (the cycle's), else in one of its own. Fails when they were not stored.
    Result<void> addReadings(const QList<LedgerReading> &readings);

    // Unix seconds of the device's newest polled (not imported) reading; empty when none.
    Result<std::optional<qint64>> lastPolledTime(const QString &ain);
    // The router's history of one device: samples only where the ledger has no polled reading,
    // marked imported; a second import of the same answer adds nothing. The daily and monthly
    // energy series are kept as the router's totals for days and months the readings do not
    // cover. Gives the number of samples and totals added. Runs in a transaction of its own.
    Result<int> importHistory(const DeviceHistory &history);

    // Energy per device and local day or month, from..to inclusive (an invalid date leaves that end
    // open), of one device or (ain empty) all; sorted by period, then AIN. A period a device has
    // neither readings nor router totals for has no element.
    Result<QList<LedgerEnergy>> energy(Period period, const QDate &from, const QDate &to,
                                       const QString &ain = {});
    // The hourly aggregates of one device whose hour starts in [fromTime, toTime), oldest first.
    Result<QList<LedgerHour>> hours(const QString &ain, qint64 fromTime, qint64 toTime);
    // The counted energy of one device per quarter hour starting in [fromTime, toTime), oldest first;
    // quarters without energy have no element. The quarters of an hour sum exactly to the hour's
    // energy (hours(); the router's figures of whole days laid over gaps are not in either). A file
    // of an older layout gives its hours spread evenly over their quarters.
    Result<QList<LedgerQuarter>> quarters(const QString &ain, qint64 fromTime, qint64 toTime);
    // The devices the ledger knows, by AIN.
    Result<QList<LedgerDevice>> devices();
    // Raw readings of one device in [fromTime, toTime), oldest first.
    Result<QList<LedgerReading>> readings(const QString &ain, qint64 fromTime, qint64 toTime);

    // Deletes raw readings older than keepReadingsDays() before `now` (Unix seconds); the aggregates
    // stay. Gives the number deleted.
    Result<int> thinReadings(qint64 now);
    // Packs the readings of at most maxDays devices' UTC days that ended compactAfterDays() before
    // `now` (Unix seconds) into blocks, oldest first, each in a transaction of its own, so that a
    // file of any size is packed a little at a time (after each cycle's store). Gives the number of
    // days packed; 0 when nothing is due. A failure is logged once until a step succeeds again.
    Result<int> compact(qint64 now, int maxDays = 1);
    // Recomputes every aggregate from the raw readings kept; for checks and after a change of zone.
    Result<void> recompute();

    // The ledger's own tables and the alerts' history, which no list of tables of readings shows.
    static bool isLedgerTable(const QString &name);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
