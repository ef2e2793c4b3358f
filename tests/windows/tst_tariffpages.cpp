// The Tariffs and Compare tariffs pages of the Energy window on a ledger filled here: a plug of 100 W
// read every quarter hour through November 2025 in Berlin.
#include "core/Clock.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/TariffStore.h"
#include "settings/Settings.h"
#include "windows/TariffPages.h"

#include <QtTest>
#include <QtWidgets>

namespace {

const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &at) : m_at(at) {}
    QDateTime now() const override { return m_at; }

private:
    QDateTime m_at;
};

qint64 berlin(const QDate &date)
{
    return date.startOfDay(Berlin).toSecsSinceEpoch();
}

} // namespace

class tst_TariffPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void editedPricesAreSaved_data();
    void editedPricesAreSaved();
    void importTellsWhatItRead();
    void comparisonSideBySide();

private:
    QTemporaryDir m_dir;
    TextLog m_log;
    EnergyDatabase m_db;
    Settings m_settings;
};

void tst_TariffPages::initTestCase()
{
    QLocale::setDefault(QLocale::c());
    m_db.setLog(&m_log);
    m_db.setFileName(m_dir.filePath(QStringLiteral("t.db")));
    m_db.setTableName(QStringLiteral("Energy"));
    QVERIFY(m_db.createIfMissing());
    m_db.ledger().setTimeZone(Berlin);
    QList<LedgerReading> batch;
    qint64 counter = 1000;
    // Both ends count: 2881 readings, the last at midnight on 1 December closing the final quarter
    // hour. 25 Wh a quarter hour are 100 W, so the counter goes from 1000 to 73000 Wh in 30 days.
    // Berlin keeps winter time all through November, so steps of 900 seconds stay on the quarter
    // hour.
    for (qint64 t = berlin(QDate(2025, 11, 1)); t <= berlin(QDate(2025, 12, 1)); t += 900) {
        LedgerReading r;
        r.ain = QStringLiteral("11630 0000001");
        r.time = t;
        r.energyWh = counter;
        counter += 25;
        batch.append(r);
    }
    QVERIFY(m_db.ledger().addReadings(batch));
}

void tst_TariffPages::init()
{
    // Qt Test calls init() before each test function and each data row. Removing the tariff file
    // keeps the tariffs saved by one row out of the next, which counts on starting from the price
    // setting alone.
    QFile::remove(TariffStore(m_dir.path()).fileName());
    m_settings = Settings();
    m_settings.PricePerKWh = QStringLiteral("0.30");
    m_settings.Currency = QStringLiteral("EUR");
}

void tst_TariffPages::editedPricesAreSaved_data()
{
    QTest::addColumn<QString>("prices");
    QTest::addColumn<QString>("feedIn");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("fixed with a change") << "0.30\n2026-01-01 0.33"
                                         << "0.082" << true;
    QTest::newRow("night rate") << "0.30\nNight|Mo-Su|22:00-06:00|0.20"
                                << "" << true;
    // A time-of-use period needs a price line above it; the same two lines in the other order are
    // accepted in the row before.
    QTest::newRow("period before any price") << "Night|Mo-Su|22:00-06:00|0.20\n0.30"
                                             << "" << false;
    QTest::newRow("a date that is none") << "2026-02-30 0.33"
                                         << "" << false;
    // A comma is not taken for a decimal point, and a bad feed-in price refuses the whole edit
    // though the price itself is valid.
    QTest::newRow("feed-in with a comma") << "0.30"
                                          << "0,08" << false;
}

void tst_TariffPages::editedPricesAreSaved()
{
    QFETCH(QString, prices);
    QFETCH(QString, feedIn);
    QFETCH(bool, accepted);
    TariffsPage page(&m_settings, m_dir.path());
    // Without Tariffs.ini the price setting is the one tariff.
    QCOMPARE(page.tariffs().size(), 1);
    QCOMPARE(page.tariffs().first().prices().first().price, *Money::fromDecimal(QStringLiteral("0.30")));
    page.addTariff();
    // The new tariff is selected at once, so the edits below go to it and not to the one at index
    // 0.
    QCOMPARE(page.currentTariff(), 1);
    page.nameEdit()->setText(QStringLiteral("Edited"));
    page.pricesEdit()->setPlainText(prices);
    page.feedInEdit()->setText(feedIn);
    QCOMPARE(page.applyEdits(), accepted);
    QCOMPARE(page.statusText().isEmpty(), accepted);
    // Read back through a store of its own, so the file is compared and not the page's memory.
    const QList<TariffSchedule> stored = TariffStore(m_dir.path()).load(QString()).valueOr();
    // Two even after refused edits: the added tariff is saved, just without the changes.
    QCOMPARE(stored.size(), 2);
    if (accepted) {
        QCOMPARE(stored.at(1).name(), QStringLiteral("Edited"));
        QCOMPARE(pricesToText(stored.at(1).prices()),
                 pricesFromText(prices) ? pricesToText(*pricesFromText(prices)) : QString());
        // An empty field is stored as no feed-in price, not as zero.
        QCOMPARE(stored.at(1).feedInPerKWh().has_value(), !feedIn.isEmpty());
    } else {
        // Edits are all or nothing: the valid name is not saved when a price beside it is refused.
        QVERIFY(stored.at(1).name() != QStringLiteral("Edited"));
    }
}

void tst_TariffPages::importTellsWhatItRead()
{
    TariffsPage page(&m_settings, m_dir.path());
    page.addTariff();
    const QString file = m_dir.filePath(QStringLiteral("prices.csv"));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("start,price_per_kwh\n2025-11-03T00:00:00+01:00,0.20\n2025-11-03T01:00:00+01:00,0.21\n"
              "2025-11-03T03:00:00+01:00,0.22\n2025-11-03T04:00+01:00,0.2x\n");
    csv.close();
    // One bad line does not fail the import; a file that is not there does, as the last check
    // shows.
    QVERIFY(page.importPrices(file));
    const QString report = page.importReport();
    QVERIFY2(report.contains(QStringLiteral("3 prices read, in slots of 60 minutes")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("line 5: the price is no number")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("No price")), qPrintable(report));
    QCOMPARE(page.tariffs().at(1).kind(), TariffSchedule::Kind::Dynamic);
    const QList<TariffSchedule> stored = TariffStore(m_dir.path()).load(QString()).valueOr();
    QCOMPARE(stored.at(1).dynamicPrices().size(), 3);
    QVERIFY(!page.importPrices(m_dir.filePath(QStringLiteral("missing.csv"))));
}

void tst_TariffPages::comparisonSideBySide()
{
    // Written before the TariffsPage is made, which takes its tariffs from this file.
    QFile ini(TariffStore(m_dir.path()).fileName());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(
        "[Tariff1]\nName=Household\nPrice1=0.30\n[Tariff2]\nName=Night rate\nKind=TimeOfUse\nPrice1=0.30\n"
        "Period1_1=Night|Mo-Su|22:00-06:00|0.15\n");
    ini.close();
    TariffsPage tariffs(&m_settings, m_dir.path());
    TariffComparisonPage page([this]() -> EnergyLedger & { return m_db.ledger(); }, &m_settings);
    const FixedClock clock(QDateTime(QDate(2025, 12, 1), QTime(0, 0), Berlin));
    page.setClock(&clock);
    page.setTariffs(tariffs.tariffs());
    page.setRange(QDate(2025, 11, 1), QDate(2025, 11, 30));
    page.compare();
    QCOMPARE(page.table()->rowCount(), 2);
    // 72 kWh; a third of it at half the price.
    QCOMPARE(page.table()->item(0, 2)->text(),
             QLocale::c().toCurrencyString(21.60, QStringLiteral("EUR"), 2));
    // The plug uses 0.8 kWh in the eight night hours of a day, 24 kWh in the month: 72 x 0.30 =
    // 21.60 for Household, 48 x 0.30 + 24 x 0.15 = 18.00 for Night rate.
    QCOMPARE(page.table()->item(1, 2)->text(),
             QLocale::c().toCurrencyString(18.00, QStringLiteral("EUR"), 2));
    QVERIFY2(page.summaryText().startsWith(
                 QStringLiteral("Night rate would have cost %1 less than Household in November 2025")
                     .arg(QLocale::c().toCurrencyString(3.60, QStringLiteral("EUR"), 2))),
             qPrintable(page.summaryText()));
    // The first of December: the last 30 days are November.
    QVERIFY2(page.monthText().contains(QStringLiteral("from the last 30 days")),
             qPrintable(page.monthText()));
    // The ledger begins in November, so the year so far costs what that month did.
    QVERIFY2(page.yearText().contains(QLocale::c().toCurrencyString(21.60, QStringLiteral("EUR"), 2) +
                                      QStringLiteral(" so far")),
             qPrintable(page.yearText()));
}

QTEST_MAIN(tst_TariffPages)
#include "tst_tariffpages.moc"
