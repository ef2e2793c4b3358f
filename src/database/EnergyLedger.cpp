#include "database/EnergyLedger.h"

#include "database/Sqlite.h"

struct EnergyLedger::Private
{
    Private(sqlite::Connection &c, std::function<bool()> open) : connection(c), connect(std::move(open)) {}
    sqlite::Connection &connection;
    std::function<bool()> connect;
    TextLog *log = nullptr;
    QTimeZone zone = QTimeZone::systemTimeZone();
    qint64 maxPowerW = 3680;
    int keepDays = 0;
    QString error;
};

EnergyLedger::EnergyLedger(sqlite::Connection &connection, std::function<bool()> connect)
    : d(std::make_unique<Private>(connection, std::move(connect)))
{
}

EnergyLedger::~EnergyLedger() = default;

void EnergyLedger::setLog(TextLog *log) { d->log = log; }
void EnergyLedger::setTimeZone(const QTimeZone &zone) { d->zone = zone; }
QTimeZone EnergyLedger::timeZone() const { return d->zone; }
void EnergyLedger::setMaxPlugPowerW(qint64 watts) { d->maxPowerW = watts; }
qint64 EnergyLedger::maxPlugPowerW() const { return d->maxPowerW; }
void EnergyLedger::setKeepReadingsDays(int days) { d->keepDays = days; }
int EnergyLedger::keepReadingsDays() const { return d->keepDays; }
bool EnergyLedger::exists() { return false; }
bool EnergyLedger::ensureSchema() { return false; }
void EnergyLedger::connectionClosed() {}
bool EnergyLedger::addReadings(const QList<LedgerReading> &) { return false; }
std::optional<qint64> EnergyLedger::lastPolledTime(const QString &) { return std::nullopt; }
int EnergyLedger::importHistory(const DeviceHistory &) { return -1; }
QList<LedgerEnergy> EnergyLedger::energy(Period, const QDate &, const QDate &, const QString &) { return {}; }
QList<LedgerHour> EnergyLedger::hours(const QString &, qint64, qint64) { return {}; }
QList<LedgerDevice> EnergyLedger::devices() { return {}; }
QList<LedgerReading> EnergyLedger::readings(const QString &, qint64, qint64) { return {}; }
int EnergyLedger::thinReadings(qint64) { return -1; }
bool EnergyLedger::recompute() { return false; }
QString EnergyLedger::errorString() const { return d->error; }
