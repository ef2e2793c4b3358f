/*
 * Checks how raw router integers become the numbers stored in the table and the text shown to the
 * user. Each row gives a raw value with its unit, and one test checks readingValue(), tableValue()
 * and readingText() on it, the text in an English and a German locale. The last two tests cover
 * the mark stored for a missing reading and the independence from the default locale.
 */
#include "core/Readings.h"

#include <QLocale>
#include <QtTest>

// Needed for RouterUnit to serve as a data column, since Qt Test passes column values along in a
// QVariant.
Q_DECLARE_METATYPE(RouterUnit)

class tst_Readings : public QObject
{
    Q_OBJECT

private slots:
    void scaledToFourSignificantDigits_data();
    void scaledToFourSignificantDigits();
    void missingReadingIsStoredAsMinusOne();
    void textFollowsTheLocaleGivenOnly();
};

void tst_Readings::scaledToFourSignificantDigits_data()
{
    QTest::addColumn<RouterUnit>("unit");
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");

    const auto row = [](const char *name, RouterUnit unit, qint64 raw, double value, const char *english,
                        const char *german) {
        QTest::newRow(name) << unit << raw << value << QString::fromLatin1(english)
                            << QString::fromLatin1(german);
    };
    const RouterUnit mW = RouterUnit::Milliwatt;
    const RouterUnit mV = RouterUnit::Millivolt;
    const RouterUnit Wh = RouterUnit::WattHour;
    const RouterUnit tenths = RouterUnit::TenthDegree;
    const RouterUnit halves = RouterUnit::HalfDegree;

    row("power 0", mW, 0, 0.0, "0.0", "0,0");
    row("power 4567", mW, 4567, 4.6, "4.6", "4,6");
    // Power is divided by 1000 and rounded to one decimal, halves away from zero: 4550 gives 4.55
    // and so 4.6, 4549 gives 4.5.
    row("power 4550 half up", mW, 4550, 4.6, "4.6", "4,6");
    row("power 4549", mW, 4549, 4.5, "4.5", "4,5");
    row("power 250 half up", mW, 250, 0.3, "0.3", "0,3");
    row("power 49", mW, 49, 0.0, "0.0", "0,0");
    // -0.04 rounds to zero and must lose its sign, or the text would read -0.0.
    row("power -40 no negative zero", mW, -40, 0.0, "0.0", "0,0");
    row("power -50 half away from zero", mW, -50, -0.1, "-0.1", "-0,1");
    row("power -1500", mW, -1500, -1.5, "-1.5", "-1,5");
    row("power 123456 four digits", mW, 123456, 123.5, "123.5", "123,5");
    // Four significant digits are kept after scaling: 2345.678 becomes 2346, still shown with its
    // one decimal and without a group separator.
    row("power 2345678", mW, 2345678, 2346.0, "2346.0", "2346,0");
    // 9999.96 rounds up to 10000, and from there on the text takes the E form. The choice of form
    // therefore has to follow the rounding, not precede it.
    row("power 9999960 carries into E form", mW, 9999960, 10000.0, "1E4", "1E4");
    row("power 9999999999", mW, 9999999999LL, 1e7, "1E7", "1E7");
    row("power -9999999999", mW, -9999999999LL, -1e7, "-1E7", "-1E7");
    // Voltage and energy are rounded to whole volts and kilowatt hours, so their plain texts carry
    // no decimal.
    row("voltage 230456", mV, 230456, 230.0, "230", "230");
    row("voltage 500 half up", mV, 500, 1.0, "1", "1");
    row("voltage 999999999999999", mV, 999999999999999LL, 1e12, "1E12", "1E12");
    row("voltage max 64 bits", mV, std::numeric_limits<qint64>::max(), 9.223e15, "9.223E15", "9,223E15");
    row("energy 12345", Wh, 12345, 12.0, "12", "12");
    row("energy 9999499", Wh, 9999499, 9999.0, "9999", "9999");
    // 12345.678 kWh is cut to four digits, 12350, which gives 1.235E4; zeros at the end of the
    // mantissa are dropped, as 1E4 shows.
    row("energy 12345678", Wh, 12345678, 12350.0, "1.235E4", "1,235E4");
    row("energy 10000000", Wh, 10000000, 10000.0, "1E4", "1E4");
    row("energy -12345678", Wh, -12345678, -12350.0, "-1.235E4", "-1,235E4");
    // Single precision on the way, as always: 16784999 is held as 16785000, which rounds up.
    row("energy 16784999", Wh, 16784999, 16790.0, "1.679E4", "1,679E4");
    row("energy 4294967295", Wh, 4294967295LL, 4295000.0, "4.295E6", "4,295E6");
    row("celsius 215", tenths, 215, 21.5, "21.5", "21,5");
    row("celsius -55", tenths, -55, -5.5, "-5.5", "-5,5");
    row("offset 5", tenths, 5, 0.5, "0.5", "0,5");
    row("half degrees 41", halves, 41, 20.5, "20.5", "20,5");
    // 253 and 254 are halved like any other number, to 126.5 and 127.0; their meaning as off and
    // on plays no part at this level.
    row("half degrees 253 off", halves, 253, 126.5, "126.5", "126,5");
    row("half degrees 254 on", halves, 254, 127.0, "127.0", "127,0");
    row("half degrees -1", halves, -1, -0.5, "-0.5", "-0,5");
}

void tst_Readings::scaledToFourSignificantDigits()
{
    QFETCH(RouterUnit, unit);
    QFETCH(qint64, raw);
    QFETCH(double, value);
    QFETCH(QString, english);
    QFETCH(QString, german);

    const RouterReading reading{raw, unit};
    // Exactly the double the table held before: no fuzzy comparison.
    const double stored = readingValue(reading);
    QVERIFY2(stored == value, qPrintable(QString::number(stored, 'g', 17)));
    QCOMPARE(tableValue(reading), stored);
    QCOMPARE(readingText(reading, QLocale(QLocale::English, QLocale::UnitedStates)), english);
    QCOMPARE(readingText(reading, QLocale(QLocale::German, QLocale::Germany)), german);
}

void tst_Readings::missingReadingIsStoredAsMinusOne()
{
    QCOMPARE(tableValue(std::nullopt), -1.0);
    QCOMPARE(NoReading, -1.0);
    // A reading of -1 is a value, not the mark of a missing one.
    QCOMPARE(tableValue(RouterReading{-1000, RouterUnit::Milliwatt}), -1.0);
    // -0.001 W rounds to zero at one decimal, so this raw -1 does not turn into the mark for a
    // missing reading.
    QCOMPARE(tableValue(RouterReading{-1, RouterUnit::Milliwatt}), 0.0);
}

void tst_Readings::textFollowsTheLocaleGivenOnly()
{
    // The default locale plays no part: the windows pass the one they show with.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const RouterReading power{12345, RouterUnit::Milliwatt};
    const QString c = readingText(power, QLocale::c());
    const double value = readingValue(power);
    // Restored before the first comparison: a failing QCOMPARE returns at once and would leave the
    // German default to whatever runs afterwards.
    QLocale::setDefault(previous);
    QCOMPARE(c, QStringLiteral("12.3"));
    QVERIFY(value == 12.3);
    QCOMPARE(readingText(power, QLocale(QLocale::French, QLocale::France)), QStringLiteral("12,3"));
}

QTEST_GUILESS_MAIN(tst_Readings)
#include "tst_readings.moc"
