#pragma once

#include "core/DeviceHistory.h"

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

struct LedgerDevice
{
    QString ain;
    QString name;
};

// The exact readings of the router's devices beside the table of readings, in the same file: raw
// integers, the router's own history, hourly and daily aggregates kept as readings arrive. Failures are
// logged and reported by the result, never raised. Used by one thread at a time.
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
    // was answered at.
    static constexpr int SchemaVersion = 3;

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

    // True when the open file holds the ledger's tables (never creates them).
    bool exists();
    // Creates the ledger's tables unless the file holds them; never drops or changes anything else.
    bool ensureSchema();
    // Called when the connection was closed or given up: what was learnt of the file is forgotten.
    void connectionClosed();

    // Adds polled readings and updates the aggregates; runs inside the caller's transaction when one
    // is open (the cycle's), else in one of its own. False when they were not stored (errorString).
    bool addReadings(const QList<LedgerReading> &readings);

    // Unix seconds of the device's newest polled (not imported) reading; empty when none.
    std::optional<qint64> lastPolledTime(const QString &ain);
    // The router's history of one device: samples only where the ledger has no polled reading,
    // marked imported; a second import of the same answer adds nothing. The daily and monthly
    // energy series are kept as the router's totals for days and months the readings do not
    // cover. Returns the number of samples and totals added, or -1 (errorString() says why).
    // Runs in a transaction of its own.
    int importHistory(const DeviceHistory &history);

    // Energy per device and local day or month, from..to inclusive (an invalid date leaves that end
    // open), of one device or (ain empty) all; sorted by period, then AIN. A period a device has
    // neither readings nor router totals for has no element.
    QList<LedgerEnergy> energy(Period period, const QDate &from, const QDate &to, const QString &ain = {});
    // The hourly aggregates of one device whose hour starts in [fromTime, toTime), oldest first.
    QList<LedgerHour> hours(const QString &ain, qint64 fromTime, qint64 toTime);
    // The devices the ledger knows, by AIN.
    QList<LedgerDevice> devices();
    // Raw readings of one device in [fromTime, toTime), oldest first.
    QList<LedgerReading> readings(const QString &ain, qint64 fromTime, qint64 toTime);

    // Deletes raw readings older than keepReadingsDays() before `now` (Unix seconds); the aggregates
    // stay. Returns the number deleted, or -1.
    int thinReadings(qint64 now);
    // Recomputes every aggregate from the raw readings kept; for checks and after a change of zone.
    bool recompute();

    QString errorString() const;

    // The ledger's own tables, which no list of tables of readings shows.
    static bool isLedgerTable(const QString &name);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
