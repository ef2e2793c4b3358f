/*
 * Checks what energy costs under fixed, time-of-use and dynamic tariffs, and how tariffs and price
 * files are read and written. The cost cases write a small Tariffs.ini into a temporary folder,
 * load it through TariffStore and price the same energy twice, once as a span and once as quarter
 * hours, so the two ways of reckoning must agree. Price files are also read directly with
 * DynamicImport to check slot length, rejected lines and gaps. The remaining tests build schedules
 * in code for a whole year's sum and for a round trip through the store.
 */
#include "reports/Tariff.h"
#include "reports/TariffStore.h"

#include <QtTest>

namespace {

const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

// Takes text of the form "2025-11-03 10:00" as Berlin wall-clock time: ten characters of date, one
// separator that is skipped, then the time. Differences between two results are elapsed seconds,
// so a day with a clock change is 23 or 25 hours long.
qint64 berlin(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                     QTime::fromString(text.mid(11), QStringLiteral("HH:mm")), Berlin)
        .toSecsSinceEpoch();
}

// The energy spread evenly over the span's quarter hours.
QList<LedgerQuarter> evenQuarters(qint64 from, qint64 to, qint64 wattHours)
{
    QList<LedgerQuarter> quarters;
    const qint64 count = (to - from) / 900;
    for (qint64 i = 0; i < count; ++i)
        quarters.append({from + i * 900, wattHours * 1000 / count});
    return quarters;
}

// A tariff as Tariffs.ini holds it, with a prices file beside it when one is given.
TariffSchedule tariffOf(const QString &section, const QByteArray &prices)
{
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("Tariffs.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return {};
    ini.write("[Tariff1]\nName=Test\n" + section.toUtf8() + (prices.isEmpty() ? "" : "\nPricesFile=p.csv") +
              "\n");
    // Closing writes out what is still buffered; the store opens the files by itself and would
    // otherwise find them incomplete.
    ini.close();
    QFile csv(dir.filePath(QStringLiteral("p.csv")));
    if (!prices.isEmpty() && csv.open(QIODevice::WriteOnly))
        csv.write(prices);
    csv.close();
    QStringList skipped;
    const QList<TariffSchedule> tariffs = TariffStore(dir.path()).load(QString(), &skipped).valueOr();
    // This only prints a warning and does not stop the test. When nothing was loaded, value(0)
    // below gives a default schedule, so the warning helps to explain the failed cost that may
    // follow.
    if (tariffs.size() != 1 || !skipped.isEmpty())
        qWarning() << "not one tariff:" << skipped;
    TariffSchedule tariff = tariffs.value(0);
    // The rows give their times in Berlin time, so the schedule must find its days and its rate
    // hours in the same zone.
    tariff.setTimeZone(Berlin);
    return tariff;
}

// Writes each gap as local time, with the day only at its start, for example "03 02:00-04:00", and
// joins several with a space.
QString missingText(const DynamicImport &import)
{
    QStringList spans;
    for (const auto &[from, to] : import.missingHours)
        spans << QDateTime::fromSecsSinceEpoch(from, Berlin).toString(QStringLiteral("dd HH:mm")) +
                     QLatin1Char('-') +
                     QDateTime::fromSecsSinceEpoch(to, Berlin).toString(QStringLiteral("HH:mm"));
    return spans.join(QLatin1Char(' '));
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data has set up, so
// the two names of a pair must change together.
class tst_Tariff : public QObject
{
    Q_OBJECT

private slots:
    void costsSlotBySlot_data();
    void costsSlotBySlot();
    void dynamicPriceFiles_data();
    void dynamicPriceFiles();
    void aYearOfQuarterPricesSumsToTheCent();
    void storeKeepsEveryTariff();
    void withoutTheFileThePriceSettingIsTheTariff();
};

void tst_Tariff::costsSlotBySlot_data()
{
    QTest::addColumn<QString>("tariff"); // the section's keys
    QTest::addColumn<QByteArray>("prices");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<qint64>("wattHours");
    QTest::addColumn<QString>("cost");
    QTest::addColumn<int>("unpriced");

    // Period1_1 belongs to Price1 and holds name, weekdays, hours and price. Outside those hours
    // Price1 itself applies.
    const QString night =
        QStringLiteral("Kind=TimeOfUse\nPrice1=0.30\nPeriod1_1=Night|Mo-Su|22:00-06:00|0.20");
    QTest::newRow("fixed") << "Price1=0.3000" << QByteArray() << "2025-11-03 10:00"
                           << "2025-11-03 11:00" << qint64(1000) << "0.30" << 0;
    // The new price starts at local midnight: 12 of the 48 hours cost 1.2 kWh * 0.30 = 0.36, the
    // other 36 cost 3.6 kWh * 0.40 = 1.44, together 1.80.
    QTest::newRow("price change mid-month") << "From1=2025-01-01\nPrice1=0.30\nFrom2=2025-11-15\nPrice2=0.40"
                                            << QByteArray() << "2025-11-14 12:00"
                                            << "2025-11-16 12:00" << qint64(4800) << "1.80" << 0;
    QTest::newRow("before the first price's day it holds")
        << "From1=2025-01-01\nPrice1=0.30" << QByteArray() << "2024-12-31 10:00"
        << "2024-12-31 11:00" << qint64(1000) << "0.30" << 0;
    // Each hour takes 0.1 kWh. Four hours at 0.30 make 0.12 and eight at 0.20 make 0.16, together
    // 0.28. The period ends earlier on the clock than it begins, so it has to run on into the next
    // day.
    QTest::newRow("night rate across midnight") << night << QByteArray() << "2025-11-03 20:00"
                                                << "2025-11-04 08:00" << qint64(1200) << "0.28" << 0;
    // 11 hours pass: 7 of them in the night rate.
    QTest::newRow("night rate across the change to summer time")
        << night << QByteArray() << "2025-03-29 20:00"
        << "2025-03-30 08:00" << qint64(1100) << "0.26" << 0;
    // 13 hours pass: 9 of them in the night rate.
    QTest::newRow("night rate across the change to winter time")
        << night << QByteArray() << "2025-10-25 20:00"
        << "2025-10-26 08:00" << qint64(1300) << "0.30" << 0;
    const QString peak = QStringLiteral("Kind=TimeOfUse\nPrice1=0.30\nPeriod1_1=Peak|Mo-Fr|17:00-20:00|0.50");
    QTest::newRow("peak on a Friday") << peak << QByteArray() << "2025-11-07 17:00"
                                      << "2025-11-07 18:00" << qint64(1000) << "0.50" << 0;
    QTest::newRow("no peak on a Saturday") << peak << QByteArray() << "2025-11-08 17:00"
                                           << "2025-11-08 18:00" << qint64(1000) << "0.30" << 0;
    // The weekday is that of the evening on which the period begins. Saturday from 05:00 to 06:00
    // still costs 0.20 for its 1 kWh, the next hour 0.30.
    QTest::newRow("night rate of Friday reaches into Saturday")
        << "Kind=TimeOfUse\nPrice1=0.30\nPeriod1_1=Night|Fr|22:00-06:00|0.20" << QByteArray()
        << "2025-11-08 05:00"
        << "2025-11-08 07:00" << qint64(2000) << "0.50" << 0;
    QTest::newRow("dynamic 15-minute")
        << "Kind=Dynamic\nPrice1=0.30"
        << QByteArray("start,price_per_kwh\n2025-11-03T10:00:00+01:00,0.10\n2025-11-03T10:15:00+01:00,0.20\n"
                      "2025-11-03T10:30:00+01:00,0.30\n2025-11-03T10:45:00+01:00,0.40\n")
        << "2025-11-03 10:00"
        << "2025-11-03 11:00" << qint64(1000) << "0.25" << 0;
    // The prices are in UTC, so 09:00Z is 10:00 in Berlin. Half a kWh falls under each price: 0.06
    // + 0.12 = 0.18. The file has no header line, which must be accepted too.
    QTest::newRow("dynamic hourly") << "Kind=Dynamic\nPrice1=0.30"
                                    << QByteArray("2025-11-03T09:00:00Z,0.12\n2025-11-03T10:00:00Z,0.24\n")
                                    << "2025-11-03 10:30"
                                    << "2025-11-03 11:30" << qint64(1000) << "0.18" << 0;
    // The price of 10:00 holds for one hour and is not stretched to the next entry at 12:00. The
    // hour between costs 0.50, so 0.10 + 0.50 + 0.10 = 0.70, and its four quarter hours are
    // counted as unpriced.
    QTest::newRow("dynamic with a gap takes the fixed price")
        << "Kind=Dynamic\nPrice1=0.50"
        << QByteArray("2025-11-03T10:00:00+01:00,0.10\n2025-11-03T12:00:00+01:00,0.10\n")
        << "2025-11-03 10:00"
        << "2025-11-03 13:00" << qint64(3000) << "0.70" << 4;
    // A single entry is enough to price the whole hour, and a price below zero gives a negative
    // cost instead of being cut off at 0.
    QTest::newRow("dynamic, negative prices")
        << "Kind=Dynamic\nPrice1=0.30" << QByteArray("2025-11-03T10:00:00+01:00,-0.05\n")
        << "2025-11-03 10:00"
        << "2025-11-03 11:00" << qint64(1000) << "-0.05" << 0;
}

void tst_Tariff::costsSlotBySlot()
{
    QFETCH(QString, tariff);
    QFETCH(QByteArray, prices);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(qint64, wattHours);
    QFETCH(QString, cost);
    QFETCH(int, unpriced);
    const TariffSchedule schedule = tariffOf(tariff, prices);
    const qint64 start = berlin(from);
    const qint64 end = berlin(to);
    // The span overload spreads the energy over time by itself, while the one below gets it
    // already split. Both are held to the same amount, so a change to one must be carried over to
    // the other.
    QCOMPARE(schedule.cost(start, end, wattHours), *Money::fromDecimal(cost));
    const TariffCost bySlot = schedule.cost(evenQuarters(start, end, wattHours));
    QCOMPARE(bySlot.cost, *Money::fromDecimal(cost));
    QCOMPARE(bySlot.milliWh, wattHours * 1000);
    // Counts quarter hours for which no dynamic price was found, so it stays 0 for the fixed and
    // time-of-use rows.
    QCOMPARE(bySlot.unpricedSlots, unpriced);
}

void tst_Tariff::dynamicPriceFiles_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("slotSeconds");
    QTest::addColumn<int>("read");
    // Lines are counted from 1 with the header included, so the numbers match what an editor
    // shows.
    QTest::addColumn<QString>("rejected"); // "line: reason" joined by " / "
    QTest::addColumn<QString>("missing");  // local "dd HH:mm-HH:mm"

    QByteArray quarters("start,price_per_kwh\n");
    // Gives two full hours: i / 4 is the hour, i % 4 * 15 the minute, and the price runs from 0.10
    // to 0.17.
    for (int i = 0; i < 8; ++i)
        quarters += QStringLiteral("2025-11-03T%1:%2:00+01:00,0.%3\n")
                        .arg(i / 4, 2, 10, QLatin1Char('0'))
                        .arg(i % 4 * 15, 2, 10, QLatin1Char('0'))
                        .arg(10 + i)
                        .toUtf8();
    QTest::newRow("15-minute slots") << quarters << 900 << 8 << ""
                                     << "";
    QTest::newRow("hourly slots, UTC")
        << QByteArray("2025-11-02T23:00:00Z,0.2\n2025-11-03T00:00:00Z,0.21\n") << 3600 << 2 << ""
        << "";
    // The two missing hours are joined into one span. The starts also leave out the seconds, which
    // must still be read as valid times.
    QTest::newRow("hourly with a gap")
        << QByteArray("2025-11-03T00:00+01:00,0.2\n2025-11-03T01:00+01:00,0.2\n2025-11-03T04:00+01:00,0.2\n")
        << 3600 << 3 << ""
        << "03 02:00-04:00";
    // Only the quarter at 00:30 is missing, but gaps are reported in whole hours, so the span is
    // 00:00-01:00. The hour from 01:00 has just its first quarter and is not reported, as nothing
    // follows it.
    QTest::newRow("15-minute with a quarter missing")
        << QByteArray(
               "2025-11-03T00:00:00+01:00,0.2\n2025-11-03T00:15:00+01:00,0.2\n2025-11-03T00:45:00+01:00,0.2\n"
               "2025-11-03T01:00:00+01:00,0.2\n")
        << 900 << 4 << ""
        << "03 00:00-01:00";
    QTest::newRow("bad lines and wrong offsets")
        << QByteArray("start,price_per_kwh\n"
                      "2025-11-03T00:00:00+01:00,0.30\n"
                      "2025-11-03T01:00:00+01:00,abc\n"
                      "2025-11-03 02:00,0.2\n"
                      "2025-11-03T02:20:00+01:00,0.2\n"
                      "2025-11-03T03:00:00+01:07,0.2\n"
                      "2025-11-03T03:00:00+15:00,0.2\n"
                      "2025-11-03T00:00:00+01:00,0.31\n"
                      "just text\n"
                      "2025-11-03T04:00:00+01:00,0.12345\n"
                      "2025-02-30T04:00:00+01:00,0.1\n"
                      "2025-11-03T01:00:00+01:00,0.25\n")
        << 3600 << 2
        << "3: the price is no number with at most four decimals / 4: the start has no offset from UTC / "
           "5: the start is not on a quarter hour / 6: the offset +01:07 is no offset of a time zone / "
           "7: the offset +15:00 is no offset of a time zone / 8: a second price for the slot of line 2 / "
           "9: not two fields (start,price_per_kwh) / 10: the price is no number with at most four decimals "
           "/ "
           "11: the start is no date and time"
        << "";
}

void tst_Tariff::dynamicPriceFiles()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, slotSeconds);
    QFETCH(int, read);
    QFETCH(QString, rejected);
    QFETCH(QString, missing);
    const DynamicImport import = DynamicImport::read(csv);
    QCOMPARE(import.slotSeconds, slotSeconds);
    QCOMPARE(import.prices.size(), read);
    QStringList reasons;
    for (const DynamicImport::Rejected &r : import.rejected)
        reasons << QStringLiteral("%1: %2").arg(r.line).arg(r.reason);
    QCOMPARE(reasons.join(QStringLiteral(" / ")), rejected);
    QCOMPARE(missingText(import), missing);
}

void tst_Tariff::aYearOfQuarterPricesSumsToTheCent()
{
    // 2025 in Berlin: 35040 quarter hours, two of them changes of the clock. Prices alternate so that
    // no slot's cost is a whole unit.
    const qint64 start = berlin(QStringLiteral("2025-01-01 00:00"));
    const qint64 end = berlin(QStringLiteral("2026-01-01 00:00"));
    // That is 365 * 96: the hour lost in March comes back in October, so the year has as many
    // quarters as one without clock changes.
    QCOMPARE((end - start) / 900, qint64(35040));
    QList<DynamicPrice> prices;
    QList<LedgerQuarter> quarters;
    for (qint64 t = start; t < end; t += 900) {
        const bool odd = (t / 900) % 2;
        prices.append({t, *Money::fromDecimal(odd ? QStringLiteral("0.2345") : QStringLiteral("0.1111"))});
        quarters.append({t, odd ? 10'000 : 7'000});
    }
    // The fixed price is far above the dynamic ones, so a slot that fell back to it would show in
    // the sum as well as in unpricedSlots.
    TariffSchedule tariff(QStringLiteral("Dynamic"), TariffSchedule::Kind::Dynamic,
                          {TariffPrice{QDate(), *Money::fromDecimal(QStringLiteral("9.99")), {}}});
    tariff.setTimeZone(Berlin);
    tariff.setDynamicPrices(prices, 900);
    const TariffCost cost = tariff.cost(quarters);
    // 17520 * (10 Wh * 0.2345 + 7 Wh * 0.1111) = 17520 * 0.0031227 = 54.709704
    QCOMPARE(cost.cost.units, qint64(547'097));
    QCOMPARE(cost.unpricedSlots, 0);
    QCOMPARE(formatMoney(cost.cost, QLocale::c(), QStringLiteral("EUR")),
             QLocale::c().toCurrencyString(54.71, QStringLiteral("EUR"), 2));
}

void tst_Tariff::storeKeepsEveryTariff()
{
    QTemporaryDir dir;
    // The three tariffs differ in what has to survive saving: a later price with a start day and a
    // feed-in price here, rate periods in the next, and dynamic prices in the last. A null QDate
    // stands for a price without a first day.
    TariffSchedule fixed(QStringLiteral("Household"), TariffSchedule::Kind::Fixed,
                         {TariffPrice{QDate(), *Money::fromDecimal(QStringLiteral("0.3512")), {}},
                          TariffPrice{QDate(2026, 1, 1), *Money::fromDecimal(QStringLiteral("0.3390")), {}}});
    fixed.setFeedInPerKWh(Money::fromDecimal(QStringLiteral("0.082")));
    TariffSchedule night(
        QStringLiteral("Night rate"), TariffSchedule::Kind::TimeOfUse,
        {TariffPrice{QDate(2025, 1, 1),
                     *Money::fromDecimal(QStringLiteral("0.36")),
                     {*TariffPeriod::fromText(QStringLiteral("Night|Mo-Su|22:00-06:00|0.24")),
                      *TariffPeriod::fromText(QStringLiteral("Weekend|Sa+Su|10:00-16:00|0.28"))}}});
    TariffSchedule dynamic(QStringLiteral("Dynamic"), TariffSchedule::Kind::Dynamic,
                           {TariffPrice{QDate(), *Money::fromDecimal(QStringLiteral("0.33")), {}}});
    dynamic.setDynamicPrices({{1762124400, *Money::fromDecimal(QStringLiteral("0.1234"))},
                              {1762125300, *Money::fromDecimal(QStringLiteral("-0.01"))}},
                             900);
    QVERIFY(TariffStore(dir.path()).save({fixed, night, dynamic}));
    // The number in the file name is the tariff's place in the saved list, and dynamic is the
    // third.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Tariff3-prices.csv"))));
    QStringList skipped;
    // The price setting of 0.99 is passed although the file exists. It must neither add a fourth
    // tariff nor replace a stored price.
    const QList<TariffSchedule> loaded =
        TariffStore(dir.path()).load(QStringLiteral("0.99"), &skipped).valueOr();
    QCOMPARE(skipped, QStringList());
    QCOMPARE(loaded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const TariffSchedule &want = QList<TariffSchedule>{fixed, night, dynamic}.at(i);
        QCOMPARE(loaded.at(i).name(), want.name());
        QCOMPARE(loaded.at(i).kind(), want.kind());
        QVERIFY(loaded.at(i).prices() == want.prices());
        QCOMPARE(loaded.at(i).feedInPerKWh(), want.feedInPerKWh());
        QCOMPARE(loaded.at(i).dynamicPrices().size(), want.dynamicPrices().size());
    }
    QCOMPARE(loaded.at(2).dynamicPrices().at(1).price, *Money::fromDecimal(QStringLiteral("-0.01")));
    // Neighbouring weekdays are written as a range, so Sa+Su comes back as Sa-Su, while Mo+We+Fr
    // stays a list. The text may thus differ from what was read and still mean the same. Prices
    // get at least two decimals, so 0.1 becomes 0.10.
    QCOMPARE(night.prices().first().periods.at(1).toText(), QStringLiteral("Weekend|Sa-Su|10:00-16:00|0.28"));
    QCOMPARE(TariffPeriod::fromText(QStringLiteral("Odd|Mo+We+Fr|07:15-08:00|0.1"))->toText(),
             QStringLiteral("Odd|Mo+We+Fr|07:15-08:00|0.10"));

    // A section that is no tariff is left out and said why; the others stay.
    QFile ini(dir.filePath(QStringLiteral("Tariffs.ini")));
    QVERIFY(ini.open(QIODevice::Append));
    // Tariff4 has a kind that is not known, Tariff5 a price that is no number. Each must add one
    // reason to skipped without costing the three tariffs before them.
    ini.write("\n[Tariff4]\nName=Broken\nKind=Hourly\nPrice1=0.3\n[Tariff5]\nName=No price\nPrice1=cheap\n");
    ini.close();
    skipped.clear();
    QCOMPARE(TariffStore(dir.path()).load(QString(), &skipped).valueOr().size(), 3);
    QCOMPARE(skipped.size(), 2);
}

void tst_Tariff::withoutTheFileThePriceSettingIsTheTariff()
{
    QTemporaryDir dir;
    // The folder is empty, so the setting alone has to give the tariff: one of fixed kind at 0.3
    // per kWh.
    const QList<TariffSchedule> tariffs = TariffStore(dir.path()).load(QStringLiteral("0.3")).valueOr();
    QCOMPARE(tariffs.size(), 1);
    QCOMPARE(tariffs.first().kind(), TariffSchedule::Kind::Fixed);
    // The costs shown before: the price on the energy, rounded once.
    QCOMPARE(tariffs.first().cost(0, 86400 * 365, 1234567),
             costOfEnergy(1234567, *Money::fromDecimal(QStringLiteral("0.3"))));
    // With neither a file nor a price setting there is nothing to reckon with, and the list is
    // empty rather than holding a tariff at price 0.
    QVERIFY(TariffStore(dir.path()).load(QString()).valueOr().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Tariff)
#include "tst_tariff.moc"
