// Not a benchmark: the Compare tariffs page on a made-up week of a household (a fridge, a washing
// machine on three mornings, an evening cooker, a heat pump at night) under a fixed price, a night
// rate and the dynamic prices of data/dynamic-prices-example.csv, saved as an image (--grab FILE).
#include "BenchSupport.h"

#include "core/Clock.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/Tariff.h"
#include "settings/Settings.h"
#include "windows/TariffPages.h"

#include <QApplication>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cmath>
#include <cstdio>

namespace {

// Fills a temporary ledger with a week of counter readings computed from a fixed usage profile,
// then has the comparison page cost that week under three tariffs. The profile gives watts, the
// loop in main adds them up to counters, and the page reads the ledger back through a callback.
// FixedClock gives the page a set time, so the result does not hang on the day the program is run.
// The costs go to standard output, and the page is saved as an image on request.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &at) : m_at(at) {}
    QDateTime now() const override { return m_at; }

private:
    QDateTime m_at;
};

// Watts of the device at that local hour of the day (0..7 from Monday).
double watts(int device, int day, double hour)
{
    // The device numbers follow the order of the names in main, and a number past the last case
    // counts as the heat pump.
    switch (device) {
    case 0: // fridge
        return 45;
    case 1: // washing machine: Monday, Wednesday, Saturday from 9 to 11
        return (day == 0 || day == 2 || day == 5) && hour >= 9 && hour < 11 ? 900 : 1;
    case 2: // cooker in the evening
        // The end is exclusive, so the cooker runs in the six quarters from 18:00 to 19:15. At
        // 1800 / 4 = 450 Wh each, that makes 2700 Wh an evening.
        return hour >= 18 && hour < 19.5 ? 1800 : 0;
    default: // heat pump, mostly at night
        return hour < 6 || hour >= 22 ? 1200 : 300;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString grab;
    // The bound i + 1 < argc guarantees a value after the option; a --grab at the very end is
    // ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--grab")
            grab = QString::fromLocal8Bit(argv[i + 1]);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QTimeZone berlin("Europe/Berlin");
    // Declared before the database, the directory is destroyed after it, so its files are removed
    // only once the database object is gone.
    QTemporaryDir dir;
    TextLog log;
    EnergyDatabase db;
    db.setLog(&log);
    db.setFileName(dir.filePath(QStringLiteral("demo.db")));
    db.setTableName(QStringLiteral("Energy"));
    if (!db.createIfMissing())
        return 1;
    db.ledger().setTimeZone(berlin);
    const char *names[] = {"Fridge", "Washing machine", "Cooker", "Heat pump"};
    const qint64 start = QDate(2025, 11, 3).startOfDay(berlin).toSecsSinceEpoch();
    const qint64 end = QDate(2025, 11, 10).startOfDay(berlin).toSecsSinceEpoch();
    double counters[4] = {1000, 1000, 1000, 1000};
    // The end is included, because a counter needs a reading at the close of the last quarter as
    // well. That makes 7 * 96 + 1 = 673 cycles.
    for (qint64 t = start; t <= end; t += 900) {
        QList<LedgerReading> cycle;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(t, berlin);
        const double hour = local.time().hour() + local.time().minute() / 60.0;
        for (int d = 0; d < 4; ++d) {
            LedgerReading r;
            r.ain = QStringLiteral("11630 000000%1").arg(d);
            r.name = QString::fromLatin1(names[d]);
            r.time = t;
            // The reading is taken before this quarter's energy is added, so it shows the counter
            // at time t. Only the stored value is rounded down, while the running counter keeps
            // its fraction: the idle washing machine adds 0.25 Wh a quarter, so its first readings
            // are 1000 four times and then 1001.
            r.energyWh = qint64(std::floor(counters[d]));
            // Qt numbers the days from 1 for Monday, while watts counts from 0. Dividing by 4
            // turns watts into the Wh of a quarter hour.
            counters[d] += watts(d, int(local.date().dayOfWeek()) - 1, hour) / 4.0;
            cycle.append(r);
        }
        if (!db.ledger().addReadings(cycle))
            return 1;
    }
    QFile file(QStringLiteral(WATTROVE_SOURCE_DIR "/data/dynamic-prices-example.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const DynamicImport import = DynamicImport::read(file.readAll());
    TariffSchedule dynamic(QStringLiteral("Dynamic (example prices)"), TariffSchedule::Kind::Dynamic,
                           {TariffPrice{QDate(), *Money::fromDecimal(QStringLiteral("0.33")), {}}});
    dynamic.setDynamicPrices(import.prices, import.slotSeconds);
    const TariffSchedule fixed(QStringLiteral("Household 0.33"), TariffSchedule::Kind::Fixed,
                               {TariffPrice{QDate(), *Money::fromDecimal(QStringLiteral("0.33")), {}}});
    const TariffSchedule night(
        QStringLiteral("Night rate"), TariffSchedule::Kind::TimeOfUse,
        {TariffPrice{QDate(),
                     *Money::fromDecimal(QStringLiteral("0.36")),
                     {*TariffPeriod::fromText(QStringLiteral("Night|Mo-Su|22:00-06:00|0.24"))}}});
    Settings settings;
    settings.Currency = QStringLiteral("€");
    TariffComparisonPage page([&db]() -> EnergyLedger & { return db.ledger(); }, &settings);
    // This is the midnight that ends the last day, so the whole compared range already lies in the
    // past.
    const FixedClock clock(QDateTime(QDate(2025, 11, 10), QTime(0, 0), berlin));
    page.setClock(&clock);
    page.setTariffs({fixed, night, dynamic});
    page.setRange(QDate(2025, 11, 3), QDate(2025, 11, 9));
    page.resize(760, 420);
    page.show();
    // The clock, the tariffs and the range have to be in place by now, since the comparison works
    // on them. The rows and texts printed below are its results.
    page.compare();
    app.processEvents();
    for (const TariffComparisonRow &row : page.rows())
        std::printf("%s: %s\n", qPrintable(row.tariff), qPrintable(row.cost.toDecimal()));
    std::printf("%s\n%s\n%s\n", qPrintable(page.summaryText()), qPrintable(page.monthText()),
                qPrintable(page.yearText()));
    // Qt picks the image format from the ending of the file name. A failed save ends the program
    // with 1.
    if (!grab.isEmpty() && !page.grab().save(grab))
        return 1;
    // The event loop is never entered, so the program ends by itself once the output is written.
    return 0;
}
