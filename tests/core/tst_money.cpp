/*
 * Checks money held as whole units of one ten-thousandth, so that 0.3512 is 3512 units. Decimal
 * text is read into units and written back, energy times price is turned into a cost, and costs
 * are shown rounded to cents. The cost tests compare costOfEnergy(), which takes watt hours and
 * rounds its one product, with CostSum, which takes milliwatt hours and rounds only when the total
 * is asked for.
 */
#include "core/Money.h"

#include <QtTest>

class tst_Money : public QObject
{
    Q_OBJECT

private slots:
    void decimalsReadExactly_data();
    void decimalsReadExactly();
    void costOfEnergyRoundsOnce_data();
    void costOfEnergyRoundsOnce();
    void aYearOfSlotsSumsToTheCent();
    void shownRoundedToCents_data();
    void shownRoundedToCents();
};

void tst_Money::decimalsReadExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("units"); // -1 with valid false: refused
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("decimal");
    QTest::newRow("0.3512") << "0.3512" << qint64(3512) << true << "0.3512";
    // Text is written back with at least two decimals and at most four: -15000 units give -1.50,
    // while 3512 units keep all of 0.3512.
    QTest::newRow("-1.5") << "-1.5" << qint64(-15000) << true << "-1.50";
    QTest::newRow("12") << "12" << qint64(120000) << true << "12.00";
    QTest::newRow(" 0.1 ") << " 0.1 " << qint64(1000) << true << "0.10";
    QTest::newRow("five decimals") << "0.12345" << qint64(-1) << false << "";
    QTest::newRow("comma") << "0,35" << qint64(-1) << false << "";
    QTest::newRow("letters") << "abc" << qint64(-1) << false << "";
    // This number has eleven digits before the point and is refused rather than cut short.
    QTest::newRow("beyond ten digits") << "12345678901" << qint64(-1) << false << "";
}

void tst_Money::decimalsReadExactly()
{
    QFETCH(QString, text);
    QFETCH(qint64, units);
    QFETCH(bool, valid);
    QFETCH(QString, decimal);
    const auto money = Money::fromDecimal(text);
    QCOMPARE(money.has_value(), valid);
    // Refused rows end here: there is no value to dereference, and their units and decimal columns
    // are fillers.
    if (!valid)
        return;
    QCOMPARE(money->units, units);
    QCOMPARE(money->toDecimal(), decimal);
    QCOMPARE(Money::fromDecimal(money->toDecimal()), money);
}

void tst_Money::costOfEnergyRoundsOnce_data()
{
    QTest::addColumn<qint64>("wattHours");
    QTest::addColumn<QString>("price");
    QTest::addColumn<qint64>("units");
    QTest::newRow("1 kWh") << qint64(1000) << "0.3512" << qint64(3512);
    // The price is per kWh, so the cost is Wh * units / 1000: 1 * 3500 / 1000 = 3.5 becomes 4,
    // 3.499 becomes 3, and -3.5 becomes -4, away from zero.
    QTest::newRow("1 Wh rounds half up") << qint64(1) << "0.3500" << qint64(4);
    QTest::newRow("1 Wh below half") << qint64(1) << "0.3499" << qint64(3);
    QTest::newRow("-1 Wh rounds away from zero") << qint64(-1) << "0.3500" << qint64(-4);
    // The product before the division is about 10^20, beyond the 9.2 * 10^18 a signed 64-bit
    // integer can hold, though the result fits. The calculation therefore needs a wider
    // intermediate.
    QTest::newRow("a counter near its end")
        << qint64(999'999'999'999) << "9999.9999" << qint64(99'999'998'999'900'000);
}

void tst_Money::costOfEnergyRoundsOnce()
{
    QFETCH(qint64, wattHours);
    QFETCH(QString, price);
    QFETCH(qint64, units);
    QCOMPARE(costOfEnergy(wattHours, *Money::fromDecimal(price)).units, units);
    CostSum sum;
    sum.add(wattHours * 1000, *Money::fromDecimal(price));
    QCOMPARE(sum.total().units, units);
}

void tst_Money::aYearOfSlotsSumsToTheCent()
{
    // 35040 quarter hours of 10 Wh at 0.2345 a kWh: 23.45 units each, which rounding per slot
    // would turn into 23 and lose 1.58 over the year.
    const Money price = *Money::fromDecimal(QStringLiteral("0.2345"));
    CostSum sum;
    for (int quarter = 0; quarter < 35040; ++quarter)
        sum.add(10'000, price);
    QCOMPARE(sum.total(), costOfEnergy(350'400, price));
    // 350400 Wh * 2345 / 1000 is exactly 821688 units, or 82.1688, which is shown as 82.17.
    QCOMPARE(sum.total().units, qint64(821'688));
    QCOMPARE(formatMoney(sum.total(), QLocale::c(), QStringLiteral("EUR")),
             QLocale::c().toCurrencyString(82.17, QStringLiteral("EUR"), 2));
    // Slots at two prices whose products have fractions that do not cancel per slot.
    CostSum mixed;
    for (int quarter = 0; quarter < 35040; ++quarter)
        mixed.add(quarter % 2 ? 7'333 : 12'667,
                  *Money::fromDecimal(quarter % 2 ? QStringLiteral("0.4111") : QStringLiteral("-0.0123")));
    // 17520 * (7333 mWh * 4111 - 12667 mWh * 123) / 10^6 = 500860.39344 units.
    QCOMPARE(mixed.total().units, qint64(500'860));
}

void tst_Money::shownRoundedToCents_data()
{
    QTest::addColumn<qint64>("units");
    QTest::addColumn<double>("shown");
    // 12.345 has no exact binary form, so the half can be decided reliably only on the integer
    // units: 123450 lies on it and goes up, 123449 goes down.
    QTest::newRow("12.3450 up") << qint64(123450) << 12.35;
    QTest::newRow("12.3449 down") << qint64(123449) << 12.34;
    QTest::newRow("-0.0050 away from zero") << qint64(-50) << -0.01;
}

void tst_Money::shownRoundedToCents()
{
    QFETCH(qint64, units);
    QFETCH(double, shown);
    const QLocale german(QLocale::German, QLocale::Germany);
    QCOMPARE(formatMoney(Money::fromUnits(units), german, QStringLiteral("€")),
             german.toCurrencyString(shown, QStringLiteral("€"), 2));
}

QTEST_GUILESS_MAIN(tst_Money)
#include "tst_money.moc"
