#pragma once

#include "core/Clock.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

class EnergyDatabase;

// A year of plausible readings of household devices in the energy ledger, for the Energy window's
// benchmark and its screenshots.
namespace bench {

struct LedgerYear
{
    int devices = 20;               // ten kinds (fridge, washing machine, desk, ...), then again, scaled
    QDate firstDay{2025, 1, 1};     // the first day of readings, in Berlin
    int days = 365;
    int stepSeconds = 300;
    int routerDays = 31;            // days before firstDay known only from the router's own totals
    QString fileName;               // inside dataDir()

    QTimeZone zone() const { return QTimeZone("Europe/Berlin"); }
    // The evening of the last day: "this year" and "last 12 months" then show the whole year.
    QDateTime now() const;
};

// The year of 20 devices that the benchmark and the screenshots share.
LedgerYear ledgerYear();

// Path of the file, generated first when missing (a half-written file is never reused).
QString ensureLedgerYearFile(const LedgerYear &layout);
// Fills the ledger of an open database; false when the ledger refused readings.
bool fillLedgerYear(EnergyDatabase &db, const LedgerYear &layout);
// Opens the year (generated first when missing) for reading, in its time zone; no ledger is created.
bool openLedgerYear(EnergyDatabase &db, const LedgerYear &layout);
// A clock that stands at the year's now(), for the windows shown on it.
class LedgerYearClock : public Clock
{
public:
    explicit LedgerYearClock(const LedgerYear &layout) : m_at(layout.now()) {}
    QDateTime now() const override { return m_at; }

private:
    QDateTime m_at;
};
// The device's name and AIN as the generator gives them.
QString ledgerDeviceName(int index);
QString ledgerDeviceAin(int index);

} // namespace bench
