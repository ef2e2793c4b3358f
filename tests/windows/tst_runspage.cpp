// The runs page of the Energy window on a ledger filled here (Berlin): a wash on the Washer plug from
// 23:30 to 00:10 across midnight and a kettle's boil the next morning, each counter rising by a known
// amount, and a month of nights for the standby table.

#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/ApplianceRuns.h"
#include "settings/Settings.h"
#include "support/Outcome.h"
#include "windows/EnergyWindow.h"
#include "windows/RunsPage.h"

#include <QComboBox>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fixed for the whole file: readings, range filters and expected rows tell the two plugs apart by
// these ids.
const QString Washer = QStringLiteral("11111 0000001");
const QString Kettle = QStringLiteral("22222 0000002");

QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// Stops time at noon on 12 March 2024, the moment of the ledger's last reading, so what the page
// counts back from now does not depend on the day the test runs.
class FixedClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime(QDate(2024, 3, 12), QTime(12, 0), berlin()); }
};

} // namespace

class tst_RunsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsRunsOfDeviceAndRange_data();
    void showsRunsOfDeviceAndRange();
    void exportsTheRecordersCsv();
    void standbyTable();
    void energyWindowReadsRunsWhenItsTabIsShown();

private:
    QTemporaryDir m_dir;
    EnergyDatabase m_db;
    Settings m_settings;
    FixedClock m_clock;
};

void tst_RunsPage::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QVERIFY(m_dir.isValid());
    m_db.setFileName(m_dir.filePath(QStringLiteral("energy.db")));
    m_db.setTableName(QStringLiteral("Energy"));
    QVERIFY(m_db.createIfMissing());
    QCOMPARE(outcome(m_db.open()), QStringLiteral("ok"));
    // Set before the readings go in. The wash crosses midnight in Berlin and the ranges below are
    // Berlin days, so the machine's own zone must not count.
    m_db.ledger().setTimeZone(berlin());
    m_settings.PricePerKWh = QStringLiteral("0.30");
    m_settings.Currency = QStringLiteral("€");

    const QDateTime washFrom(QDate(2024, 3, 10), QTime(23, 30), berlin());
    const QDateTime washTo(QDate(2024, 3, 11), QTime(0, 10), berlin());
    const QDateTime boilFrom(QDate(2024, 3, 11), QTime(7, 0), berlin());
    const QDateTime boilTo(QDate(2024, 3, 11), QTime(7, 3), berlin());
    QList<LedgerReading> readings;
    qint64 washerWh = 5000;
    qint64 kettleWh = 1000;
    // One reading a minute for each device, the one at noon on 12 March included. The 31.5 days
    // lie wholly in winter time, so no hour is skipped or doubled.
    for (QDateTime at(QDate(2024, 2, 10), QTime(0, 0), berlin());
         at <= QDateTime(QDate(2024, 3, 12), QTime(12, 0), berlin()); at = at.addSecs(60)) {
        const bool washing = at >= washFrom && at < washTo;
        const bool boiling = at >= boilFrom && at < boilTo;
        LedgerReading washer;
        washer.ain = Washer;
        washer.name = QStringLiteral("Washer");
        washer.time = at.toSecsSinceEpoch();
        washer.powerMw = washing ? 2000000 : 1500;
        washer.energyWh = washerWh;
        LedgerReading kettle = washer;
        kettle.ain = Kettle;
        kettle.name = QStringLiteral("Kettle");
        kettle.powerMw = boiling ? 2150000 : 0;
        kettle.energyWh = kettleWh;
        readings << washer << kettle;
        // Raised after the reading is stored, so a counter holds what was used up to that minute.
        // The washer reads 5000 Wh at 23:30 and 5000 + 40 x 33 = 6320 Wh at 00:10; the kettle
        // gains 3 x 36 = 108 Wh. In standby the washer's counter stands still.
        washerWh += washing ? 33 : 0;
        kettleWh += boiling ? 36 : 0;
    }
    QCOMPARE(outcome(m_db.ledger().addReadings(readings)), QStringLiteral("ok"));
}

void tst_RunsPage::showsRunsOfDeviceAndRange_data()
{
    QTest::addColumn<QString>("ain");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("rows"); // start, end, duration, device, energy, peak, cost

    // 1320 Wh at 0.30 a kWh cost 0.396, shown as €0.40; the boil's 108 Wh cost 0.0324, shown as
    // €0.03.
    const QStringList wash{"10/03/2024 23:30", "11/03/2024 00:10", "0:40 h", "Washer",
                           "1.320 kWh",        "2,000 W",          "€0.40"};
    const QStringList boil{"11/03/2024 07:00", "11/03/2024 07:03", "0:03 h", "Kettle",
                           "0.108 kWh",        "2,150 W",          "€0.03"};
    QTest::newRow("all devices, both days")
        << QString() << QDate(2024, 3, 10) << QDate(2024, 3, 11) << wash + boil;
    // A run belongs to the day it starts on: the wash reached ten minutes into 11 March but is not
    // listed.
    QTest::newRow("the day the wash ended") << QString() << QDate(2024, 3, 11) << QDate(2024, 3, 11) << boil;
    QTest::newRow("the washer only") << Washer << QDate(2024, 3, 1) << QDate(2024, 3, 12) << wash;
    QTest::newRow("a day without runs")
        << QString() << QDate(2024, 3, 5) << QDate(2024, 3, 5) << QStringList();
}

void tst_RunsPage::showsRunsOfDeviceAndRange()
{
    QFETCH(QString, ain);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, rows);

    // The return type is spelled out because the lambda would otherwise deduce a plain
    // EnergyLedger instead of a reference to the database's own.
    RunsPage page([this]() -> EnergyLedger & { return m_db.ledger(); }, &m_settings);
    page.setClock(&m_clock);
    page.reload();
    page.showRuns(ain, from, to);
    QStringList shown;
    const QTableWidget *table = page.runsTable();
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column)
            shown << table->item(row, column)->text();
    }
    QCOMPARE(shown, rows);
    // The status line has to speak exactly when the table is empty.
    QCOMPARE(page.statusText().isEmpty(), !rows.isEmpty());
}

void tst_RunsPage::exportsTheRecordersCsv()
{
    RunsPage page([this]() -> EnergyLedger & { return m_db.ledger(); }, &m_settings);
    page.setClock(&m_clock);
    page.reload();
    page.showRuns(QString(), QDate(2024, 3, 10), QDate(2024, 3, 11));
    const QString file = m_dir.filePath(QStringLiteral("runs.csv"));
    QVERIFY(page.exportCsv(file));
    QFile written(file);
    // Opened without the Text flag, so the bytes are compared as written and Windows line ends
    // would fail.
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file does not follow the British locale: ISO dates, plain Wh, no thousands separator,
    // and the cost unrounded, 0.396 where the table shows €0.40.
    QCOMPARE(
        QString::fromUtf8(written.readAll()),
        QStringLiteral("start,end,ain,name,energy_wh,peak_w,cost\n"
                       "2024-03-10 23:30:00,2024-03-11 00:10:00,11111 0000001,Washer,1320,2000.00,0.396\n"
                       "2024-03-11 07:00:00,2024-03-11 07:03:00,22222 0000002,Kettle,108,2150.00,0.0324\n"));
    // The folder does not exist and the export is not to create it: it returns false and leaves
    // the reason in the status text.
    QVERIFY(!page.exportCsv(m_dir.filePath(QStringLiteral("missing/runs.csv"))));
    QVERIFY(page.statusText().startsWith(QStringLiteral("Could not write")));
}

// The washer draws 1.5 W at night, the kettle nothing: 13.1 kWh and 0 kWh a year.
void tst_RunsPage::standbyTable()
{
    RunsPage page([this]() -> EnergyLedger & { return m_db.ledger(); }, &m_settings);
    page.setClock(&m_clock);
    page.reload();
    const QTableWidget *table = page.standbyTable();
    QCOMPARE(table->rowCount(), 2);
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column)
            shown << table->item(row, column)->text();
    }
    // 1.5 W over 8760 hours are 13.14 kWh, at 0.30 a kWh 3.94. The figure has to come from the
    // power readings, as the counter does not move in standby, and the night of the wash must not
    // raise it.
    QCOMPARE(shown,
             (QStringList{"Washer", "1.5 W", "13.1 kWh", "€3.94", "Kettle", "0.0 W", "0.0 kWh", "€0.00"}));
}

void tst_RunsPage::energyWindowReadsRunsWhenItsTabIsShown()
{
    EnergyWindow window(&m_db, &m_settings, nullptr);
    window.setClock(&m_clock);
    // Building the window and giving it a clock reads no runs yet; they come with the tab.
    QVERIFY(window.runsPage()->runs().isEmpty());
    // The last 30 days of the clock hold both runs.
    window.showRunsTab();
    QCOMPARE(window.runsPage()->runs().size(), 2);
    QCOMPARE(window.runsPage()->runs().first().ain, Washer);
    QCOMPARE(window.runsPage()->standby().size(), 2);
}

QTEST_MAIN(tst_RunsPage)
#include "tst_runspage.moc"
