// The comparison of tariffs and the projection of the year on a ledger filled here, in Berlin: plugs
// read every quarter hour at a steady power.
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/TariffComparison.h"

#include <QtTest>

namespace {

const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

// Expects text as "yyyy-MM-dd HH:mm": the first ten characters are the date, the eleventh is
// skipped and the rest is the time. The clock time is taken in Berlin, so "2025-11-01 00:00" gives
// the UTC second of local midnight, where the day spans begin.
qint64 berlin(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                     QTime::fromString(text.mid(11), QStringLiteral("HH:mm")), Berlin)
        .toSecsSinceEpoch();
}

// Members are destroyed in reverse order, so the database goes before the log it was given a
// pointer to, and both go before the folder holding the database file.
struct Ledger
{
    QTemporaryDir dir;
    TextLog log;
    EnergyDatabase db;
    Ledger()
    {
        db.setLog(&log);
        db.setFileName(dir.filePath(QStringLiteral("t.db")));
        db.setTableName(QStringLiteral("Energy"));
        db.createIfMissing();
        db.ledger().setTimeZone(Berlin);
    }
    // A reading each quarter hour in [from, to], the counter rising by whPerQuarter each time.
    void fill(const QString &ain, qint64 from, qint64 to, qint64 whPerQuarter)
    {
        QList<LedgerReading> batch;
        qint64 counter = 1000;
        // The end is included because energy lies between two readings: n quarters need n + 1
        // readings. The 2880 quarters of November take 2881 readings, stored as 30 batches of 96
        // and a last batch of one.
        for (qint64 t = from; t <= to; t += 900) {
            LedgerReading r;
            r.ain = ain;
            r.time = t;
            r.energyWh = counter;
            // Wh per quarter hour times 4 is watts, times 1000 milliwatts: 25 Wh gives 100000 mW.
            r.powerMw = whPerQuarter * 4000;
            counter += whPerQuarter;
            batch.append(r);
            if (batch.size() == 96 || t + 900 > to) {
                // A failed check returns from fill() alone; the calling test is marked as failed
                // but runs on.
                QVERIFY(db.ledger().addReadings(batch));
                batch.clear();
            }
        }
    }
};

TariffSchedule fixed(const QString &name, const QString &price)
{
    // The price text must parse, since the result is dereferenced unchecked. With no periods in
    // the list, one price covers the whole span.
    TariffSchedule tariff(name, TariffSchedule::Kind::Fixed,
                          {TariffPrice{QDate(), *Money::fromDecimal(price), {}}});
    tariff.setTimeZone(Berlin);
    return tariff;
}

Money money(const char *text)
{
    return *Money::fromDecimal(QString::fromLatin1(text));
}

} // namespace

class tst_TariffComparison : public QObject
{
    Q_OBJECT

private slots:
    void sameEnergyUnderEachTariff();
    void quartersEqualARecountOfTheReadings();
    void projection_data();
    void projection();
};

void tst_TariffComparison::sameEnergyUnderEachTariff()
{
    Ledger ledger;
    const qint64 from = berlin(QStringLiteral("2025-11-01 00:00"));
    const qint64 to = berlin(QStringLiteral("2025-12-01 00:00"));
    ledger.fill(QStringLiteral("11630 0000001"), from, to, 25); // 100 W
    ledger.fill(QStringLiteral("11630 0000002"), from, to, 5);  // 20 W
    // Hourly dynamic prices for November but its 30th: that day takes the fixed 0.30.
    QList<DynamicPrice> prices;
    // Hourly entries for 29 days, 696 in all; each one covers four quarters, which is why the slot
    // length handed over below is 3600 seconds.
    for (qint64 t = from; t < berlin(QStringLiteral("2025-11-30 00:00")); t += 3600)
        prices.append({t, money("0.25")});
    TariffSchedule dynamic(QStringLiteral("Dynamic"), TariffSchedule::Kind::Dynamic,
                           {TariffPrice{QDate(), money("0.30"), {}}});
    dynamic.setTimeZone(Berlin);
    dynamic.setDynamicPrices(prices, 3600);
    // The period runs over midnight and lasts 8 of 24 hours. Of 86.4 kWh, 28.8 cost 0.15 and 57.6
    // cost 0.30: 4.32 + 17.28 = 21.60.
    TariffSchedule night(
        QStringLiteral("Night"), TariffSchedule::Kind::TimeOfUse,
        {TariffPrice{
            QDate(), money("0.30"), {*TariffPeriod::fromText(QStringLiteral("N|Mo-Su|22:00-06:00|0.15"))}}});
    night.setTimeZone(Berlin);

    const auto span = localDaySpan(QDate(2025, 11, 1), QDate(2025, 11, 30), Berlin);
    QCOMPARE(span, qMakePair(from, to));
    const Result<QuarterEnergy> energy = loadQuarterEnergy(ledger.db.ledger(), span.first, span.second);
    QVERIFY(energy.ok());
    const QList<TariffComparisonRow> rows = compareTariffs(
        {fixed(QStringLiteral("Fixed"), QStringLiteral("0.30")), dynamic, night}, energy.value());
    QCOMPARE(rows.size(), 3);
    // 30 days of 120 W: 86.4 kWh.
    for (const TariffComparisonRow &row : rows)
        QCOMPARE(row.milliWh, qint64(86'400'000));
    QCOMPARE(rows.at(0).cost, money("25.92"));
    // Differences are taken against the first tariff in the list, so its own is zero; the dynamic
    // one gives 21.744 - 25.92 = -4.176.
    QCOMPARE(rows.at(0).difference, Money());
    // 29 days at 0.25, one at 0.30: 20.88 + 0.864.
    QCOMPARE(rows.at(1).cost, money("21.744"));
    QCOMPARE(rows.at(1).difference, money("-4.176"));
    // The 30th has 24 hours of four quarters without a dynamic price, hence 96 slots.
    QCOMPARE(rows.at(1).unpricedSlots, 96);
    // A third of each day at half the price.
    QCOMPARE(rows.at(2).cost, money("21.60"));
    QCOMPARE(rows.at(2).unpricedSlots, 0);

    // One device alone.
    const Result<QuarterEnergy> one =
        loadQuarterEnergy(ledger.db.ledger(), span.first, span.second, {QStringLiteral("11630 0000002")});
    // The second plug alone uses 5 Wh in each of 2880 quarters: 14.4 kWh at 0.30 is 4.32.
    QCOMPARE(
        compareTariffs({fixed(QStringLiteral("Fixed"), QStringLiteral("0.30"))}, one.value()).first().cost,
        money("4.32"));
}

void tst_TariffComparison::quartersEqualARecountOfTheReadings()
{
    // Readings at odd times, not on quarter hours: the table kept as they came equals a recount.
    Ledger ledger;
    const QString ain = QStringLiteral("11630 0000003");
    qint64 counter = 5000;
    // The 500 readings span about 44 hours from here, so they run across the end of summer time in
    // the night to 26 October.
    const qint64 start = berlin(QStringLiteral("2025-10-25 22:03"));
    for (int i = 0; i < 500; ++i) {
        LedgerReading r;
        r.ain = ain;
        // The step is 358 seconds, and 153 after each fifth reading, so the times are uneven but
        // strictly rising.
        r.time = start + i * 317 + (i % 5) * 41;
        r.energyWh = counter;
        counter += (i * 7) % 11;
        // Stored one by one, so the quarter table has to be carried on from reading to reading
        // instead of being worked out from one batch.
        QVERIFY(ledger.db.ledger().addReadings({r}));
    }
    const QuarterEnergy kept = loadQuarterEnergy(ledger.db.ledger(), 0, start * 2).value();
    QVERIFY(ledger.db.ledger().recompute());
    QCOMPARE(loadQuarterEnergy(ledger.db.ledger(), 0, start * 2).value(), kept);
    qint64 sum = 0;
    for (const auto &[quarter, milliWh] : kept)
        sum += milliWh;
    // The last rise is added after the final reading and so never stored: 499 * 7 % 11 = 6 Wh. It
    // and the starting 5000 are taken off, then Wh become mWh.
    QCOMPARE(sum, (counter - (499 * 7) % 11 - 5000) * 1000);
}

void tst_TariffComparison::projection_data()
{
    // So far, the month has 15 days at 0.72 = 10.80; the year adds October, 31 * 0.72 + 0.03 for
    // the extra hour = 22.35, giving 33.15. Ahead lie 15 days of the month and 46 of the year: at
    // 0.72 they add 10.80 and 33.12, at last year's 1.44 they add 21.60 and 66.24.
    QTest::addColumn<bool>("lastYear");
    QTest::addColumn<int>("monthBasis");
    QTest::addColumn<QString>("monthSoFar");
    QTest::addColumn<QString>("monthProjected");
    QTest::addColumn<int>("yearBasis");
    QTest::addColumn<QString>("yearSoFar");
    QTest::addColumn<QString>("yearProjected");
    // This year: 100 W since 1 October, 0.72 a day (one day of 25 hours in October).
    QTest::newRow("from the last 30 days") << false << int(CostProjection::Basis::Last30Days) << "10.80"
                                           << "21.60" << int(CostProjection::Basis::Last30Days) << "33.15"
                                           << "66.27";
    // Last year: 200 W from 1 November to the year's end, priced at this year's price.
    QTest::newRow("from the same period last year")
        << true << int(CostProjection::Basis::LastYear) << "10.80"
        << "32.40" << int(CostProjection::Basis::LastYear) << "33.15"
        << "99.39";
}

void tst_TariffComparison::projection()
{
    QFETCH(bool, lastYear);
    QFETCH(int, monthBasis);
    QFETCH(QString, monthSoFar);
    QFETCH(QString, monthProjected);
    QFETCH(int, yearBasis);
    QFETCH(QString, yearSoFar);
    QFETCH(QString, yearProjected);
    Ledger ledger;
    const qint64 now = berlin(QStringLiteral("2025-11-16 00:00"));
    ledger.fill(QStringLiteral("11630 0000001"), berlin(QStringLiteral("2025-10-01 00:00")), now, 25);
    // A separate device whose readings stop at the first second of 2025, so it feeds the
    // comparison with last year without adding to this year's cost so far.
    if (lastYear)
        ledger.fill(QStringLiteral("11630 0000009"), berlin(QStringLiteral("2024-11-01 00:00")),
                    berlin(QStringLiteral("2025-01-01 00:00")), 50);
    const Result<YearAhead> ahead =
        projectCosts(ledger.db.ledger(), fixed(QStringLiteral("Fixed"), QStringLiteral("0.30")), now);
    QVERIFY(ahead.ok());
    const YearAhead &y = ahead.value();
    QCOMPARE(y.month.from, QDate(2025, 11, 1));
    QCOMPARE(y.month.to, QDate(2025, 11, 30));
    QCOMPARE(int(y.month.basis), monthBasis);
    QCOMPARE(y.month.soFar.toDecimal(), monthSoFar);
    QCOMPARE(y.month.projected.toDecimal(), monthProjected);
    QCOMPARE(y.year.from, QDate(2025, 1, 1));
    QCOMPARE(int(y.year.basis), yearBasis);
    QCOMPARE(y.year.soFar.toDecimal(), yearSoFar);
    QCOMPARE(y.year.projected.toDecimal(), yearProjected);
}

QTEST_GUILESS_MAIN(tst_TariffComparison)
#include "tst_tariffcomparison.moc"
