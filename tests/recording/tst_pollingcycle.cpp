/*
 * Drives the path from a router's device list to rows in a SQLite file, first with hand-built
 * values, then over the network against a simulated router. The first half passes device lists to
 * buildMeasurements and the resulting rows to storeMeasurements, and compares the Energy table
 * with the ledger kept in the same file. The second half runs a PollingCycle through CycleFixture
 * and reads each outcome from the finished signal. One simulator process serves the whole run and
 * keeps its state between tests, so a test resets it before setting delays, empty answers or a
 * clock. Where the stored time matters, a fake clock supplies it.
 */
#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "database/IndexBuilder.h"
#include "fritz/DeviceListReader.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>

#include <sqlite3.h>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// The data tables carry these types as test columns. QTest keeps each cell as a QVariant-like
// value and QFETCH looks it up by type, which requires the metatype declaration at global scope,
// before the first addColumn that uses it.
Q_DECLARE_METATYPE(FritzDeviceList)
Q_DECLARE_METATYPE(ValueChoice)
Q_DECLARE_METATYPE(std::optional<RouterReading>)

namespace {

// The bits add up to 128 + 256 + 512 = 896. decodeFunctionBits turns such a number into the flags
// that answered() and the code under test look at.
constexpr qint32 OutletMask = (1 << 7) | (1 << 8) | (1 << 9); // energy meter, temperature, outlet
// 64 + 256 = 320, the same number the thermostat carries in the XML answer further down. Bit 6 is
// the one that makes HKR true, bit 8 the plain temperature.
constexpr qint32 ThermostatMask = (1 << 6) | (1 << 8);
constexpr qint32 SensorMask = 1 << 8;

// A device as the router's answer reports it.
FritzDevice answered(quint8 id, const QString &ain, const QString &name, qint32 mask)
{
    // Only the functions named by the mask get a reading, so a list built here never offers a
    // value its device could not have. The fixed readings come back in the expected texts: 231000
    // mV as 231, 12500 mW as 12.5, 42000 Wh as 42, 215 tenths as 21.5.
    FritzDevice d;
    d.ID = id;
    d.ain = ain;
    d.Name = name;
    d.FunctionBitMask = mask;
    d.FunctionBits = decodeFunctionBits(mask);
    d.Present = true;
    if (d.FunctionBits.Energy) {
        d.voltageMv = 231000;
        d.powerMw = 12500;
        d.energyWh = 42000;
    }
    if (d.FunctionBits.Temperature)
        d.celsiusTenths = 215;
    // 39 half degrees are 19.5 °C, on purpose different from the 21.5 °C of the plain sensor, so
    // that an expected text shows which of the two sources a row's temperature was taken from.
    if (d.FunctionBits.HKR)
        d.HKR.actualHalfDegrees = 39;
    return d;
}

// A device as the device file holds it: no readings, only what the file keeps.
FritzDevice configured(quint8 id, const QString &ain, qint32 mask, bool ticked = true)
{
    // The name is one that no expected row contains. A row showing it would prove that the name
    // was taken from the device file instead of from the router's answer.
    FritzDevice d;
    d.ID = id;
    d.ain = ain;
    d.Name = QStringLiteral("stored name");
    d.FunctionBitMask = mask;
    d.FunctionBits = decodeFunctionBits(mask);
    d.PollActive = ticked;
    return d;
}

// Passed as a plain function wherever buildMeasurements wants to ask for the current choice. The
// first member is the temperature; the default-constructed ValueChoice differs from this one in
// leaving the energy counter out.
ValueChoice allTicked()
{
    return ValueChoice{true, true, true, true};
}

ValueChoice allCleared()
{
    return ValueChoice{false, false, false, false};
}

ValueChoice onlyTemp()
{
    return ValueChoice{true, false, false, false};
}

// A value as the table holds it: "-1" where the row records none.
QString tableText(const std::optional<RouterReading> &reading)
{
    // The C locale keeps the decimal point a point, so expected texts such as 21.5 hold on a
    // machine set to a language that writes a comma.
    return reading ? readingText(*reading, QLocale::c()) : QStringLiteral("-1");
}

// Puts one row into a single line of text, so that a failed comparison shows the whole row at
// once. T, P, V and C stand for temperature, power, voltage and energy counter.
QString describe(const Measurement &row)
{
    // An inactive row may still carry a date, as rowsStartEmptyAndKeepTheirIndex checks. The fixed
    // word hides such leftovers from tests that only care whether the row would be stored.
    if (!row.active)
        return QStringLiteral("inactive");
    return QStringLiteral("%1 #%2 %3: T=%4 P=%5 V=%6 C=%7")
        .arg(row.AIN)
        .arg(row.ID)
        .arg(row.Name, tableText(row.temperature), tableText(row.power), tableText(row.voltage),
             tableText(row.energy));
}

// Keeps one text per row, inactive ones included, so the position of a text is still the position
// of the device in the configured list.
QStringList describe(const MeasurementList &rows)
{
    QStringList out;
    for (const Measurement &row : rows)
        out << describe(row);
    return out;
}

// A clock that returns the given start first and moves on by stepMs after each reading. With the
// default step of 0 every row gets the same moment; with a step, rows can be told apart and the
// number of readings becomes visible in their times.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &start, qint64 stepMs = 0) : m_next(start), m_stepMs(stepMs) {}
    QDateTime now() const override
    {
        // now() is const in the interface, so the counter and the next moment have to be mutable.
        // The current moment is copied before the step is added; the first caller therefore gets
        // exactly the start time.
        ++calls;
        const QDateTime current = m_next;
        m_next = m_next.addMSecs(m_stepMs);
        return current;
    }
    mutable int calls = 0;

private:
    mutable QDateTime m_next;
    qint64 m_stepMs;
};

// These identifiers are the keys by which rows are matched to devices, including the blank in the
// middle. They are compared as whole texts, as the case with a trailing blank shows.
const QString OutletAin = QStringLiteral("11657 0272633");
const QString ThermoAin = QStringLiteral("09995 0523646");
const QString SensorAin = QStringLiteral("13077 0011990");

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first, to fill the table for the slot of the same name. A test with such a table runs once per
// row, with fresh local objects each time.
class tst_PollingCycle : public QObject
{
    Q_OBJECT

private slots:
    void valueSelection_data();
    void valueSelection();
    void temperatureColumnKeepsMinusOneForNoValue_data();
    void temperatureColumnKeepsMinusOneForNoValue();
    void rowsStartEmptyAndKeepTheirIndex();
    void rowsSayWhetherTheRouterReachesTheDevice();
    void oneClockReadingPerRowAtMidnight();
    void choiceAndEventsAskedPerEntry();
    void walkSurvivesReplacedList();
    void tickedDeviceFoundByAin_data();
    void tickedDeviceFoundByAin();
    void textFormsIgnoreLocale();
    void mergeCarriesTicksOverByAin();
    void storeWritesActiveRowsInOneCycle();
    void storedRowIsTheSameInEveryLocale_data();
    void storedRowIsTheSameInEveryLocale();
    void storeKeepsRowsBeforeAFailingOne();
    void storeIsBothOrNeither();
    void storePacksOnePastDayAfterEachCycle();
    void storeReachesBothInAnyOrder_data();
    void storeReachesBothInAnyOrder();

    // Qt Test calls this slot before all others wherever it is declared, so the simulator is
    // already up during the tests above that do not use it.
    void initTestCase();
    void cycleStoresWhatReachedTheFile_data();
    void cycleStoresWhatReachedTheFile();
    void requestLinesStartAtDetails_data();
    void requestLinesStartAtDetails();
    void cycleRefusedWhileTheClientIsBusy();
    void unstoredRowsGoFirstAtTheNextCycle_data();
    void unstoredRowsGoFirstAtTheNextCycle();
    void cancelledCycleStoresNothing();
    void rowsWaitForTheIndexBuildAndFollowInOrder();
    void historyImportedAtFirstTickAndAfterAGap();
    void historyImportedOncePerGapAtOneSecond();
    void failedHistoryAskedAgainAfterAGapsLength();
    void historyUnsupportedIsLoggedOnce();
    void deadlineFollowsTheInterval_data();
    void deadlineFollowsTheInterval();
    void cycleEndsAtItsDeadline_data();
    void cycleEndsAtItsDeadline();
    void counterGlitchesNeverBecomeEnergy();

private:
    // Shared by all tests that talk to the router. Delays, an altered firmware or a set clock live
    // in that process and would reach the following test, hence the reset at the start of each of
    // them.
    SimProcess m_sim;
};

// Each row pairs a device file with an answer and a set of ticks. The expected text then tells
// three decisions apart: whether the row is active, which source the temperature has, and which
// values are -1.
void tst_PollingCycle::valueSelection_data()
{
    QTest::addColumn<FritzDeviceList>("config");
    QTest::addColumn<FritzDeviceList>("answer");
    QTest::addColumn<ValueChoice>("choice");
    QTest::addColumn<QStringList>("expected");

    const FritzDevice outlet = answered(17, OutletAin, QStringLiteral("Fridge"), OutletMask);
    const FritzDevice thermo = answered(20, ThermoAin, QStringLiteral("Radiator"), ThermostatMask);
    const FritzDevice sensor = answered(22, SensorAin, QStringLiteral("Cellar"), SensorMask);
    // The answer lists all three devices although most cases configure only one. Devices the
    // router reports but the device file lacks must not produce a row.
    const FritzDeviceList all{outlet, thermo, sensor};

    QTest::newRow("outlet, all ticked")
        << FritzDeviceList{configured(17, OutletAin, OutletMask)} << all << allTicked()
        << QStringList{OutletAin + QStringLiteral(" #17 Fridge: T=21.5 P=12.5 V=231 C=42")};
    // The router delivers all four values here, yet each is -1. A cleared tick leaves the value
    // out but the row stays active, with its identifier, id and name.
    QTest::newRow("outlet, all cleared")
        << FritzDeviceList{configured(17, OutletAin, OutletMask)} << all << allCleared()
        << QStringList{OutletAin + QStringLiteral(" #17 Fridge: T=-1 P=-1 V=-1 C=-1")};
    // A default ValueChoice ticks three of the four values, so the counter reads C=-1 although the
    // answer holds 42000 Wh.
    QTest::newRow("outlet, default choice leaves counter out")
        << FritzDeviceList{configured(17, OutletAin, OutletMask)} << all << ValueChoice()
        << QStringList{OutletAin + QStringLiteral(" #17 Fridge: T=21.5 P=12.5 V=231 C=-1")};
    QTest::newRow("temperature-only sensor")
        << FritzDeviceList{configured(22, SensorAin, SensorMask)} << all << allTicked()
        << QStringList{SensorAin + QStringLiteral(" #22 Cellar: T=21.5 P=-1 V=-1 C=-1")};
    // -35 tenths must become -3.5. The sign matters because -1 marks a missing value: a check such
    // as \"below zero means none\" would lose every frost reading.
    FritzDevice frosty = sensor;
    frosty.celsiusTenths = -35;
    QTest::newRow("temperature-only sensor below zero")
        << FritzDeviceList{configured(22, SensorAin, SensorMask)} << FritzDeviceList{frosty} << onlyTemp()
        << QStringList{SensorAin + QStringLiteral(" #22 Cellar: T=-3.5 P=-1 V=-1 C=-1")};
    // The three remaining ticks concern values this device does not measure, so a row without one
    // single value results. It is still active.
    QTest::newRow("temperature-only sensor, temperature cleared")
        << FritzDeviceList{configured(22, SensorAin, SensorMask)} << all
        << ValueChoice{false, true, true, true}
        << QStringList{SensorAin + QStringLiteral(" #22 Cellar: T=-1 P=-1 V=-1 C=-1")};
    // The thermostat also has a plain temperature of 21.5 °C in the answer. The row shows 19.5,
    // from 39 half degrees, so the thermostat's own reading is preferred.
    QTest::newRow("thermostat, temperature ticked")
        << FritzDeviceList{configured(20, ThermoAin, ThermostatMask)} << all << onlyTemp()
        << QStringList{ThermoAin + QStringLiteral(" #20 Radiator: T=19.5 P=-1 V=-1 C=-1")};
    QTest::newRow("thermostat, temperature cleared")
        << FritzDeviceList{configured(20, ThermoAin, ThermostatMask)} << all
        << ValueChoice{false, true, true, true}
        << QStringList{ThermoAin + QStringLiteral(" #20 Radiator: T=-1 P=-1 V=-1 C=-1")};
    // With both kinds of flags set, the temperature is 19.5 from the thermostat part while power,
    // voltage and counter still come from the meter part. The flags are not exclusive.
    QTest::newRow("thermostat flag wins over sensor")
        << FritzDeviceList{configured(20, ThermoAin, OutletMask | ThermostatMask)}
        << FritzDeviceList{answered(20, ThermoAin, QStringLiteral("Radiator"), OutletMask | ThermostatMask)}
        << allTicked() << QStringList{ThermoAin + QStringLiteral(" #20 Radiator: T=19.5 P=12.5 V=231 C=42")};
    // The device file still says outlet; the router now reports a bare sensor.
    QTest::newRow("flags claim a missing function")
        << FritzDeviceList{configured(22, SensorAin, OutletMask)} << all << allTicked()
        << QStringList{SensorAin + QStringLiteral(" #22 Cellar: T=21.5 P=-1 V=-1 C=-1")};
    // The device file claims a thermostat, the answer holds none for this outlet. The temperature
    // is -1 and not the 21.5 the outlet's sensor offers: the configured flags choose the source,
    // and an empty source is not replaced by another one.
    QTest::newRow("flags claim thermostat, reading empty")
        << FritzDeviceList{configured(17, OutletAin, OutletMask | ThermostatMask)} << all << allTicked()
        << QStringList{OutletAin + QStringLiteral(" #17 Fridge: T=-1 P=12.5 V=231 C=42")};
    // Both devices carry id 17. Each entry has to find its own partner by identifier, which the
    // two different names in the expected rows prove.
    QTest::newRow("two entries, same id, each found by its AIN")
        << FritzDeviceList{configured(17, OutletAin, OutletMask),
                             configured(17, QStringLiteral("second"), OutletMask)}
        << FritzDeviceList{outlet,
                             answered(17, QStringLiteral("second"), QStringLiteral("Second"), OutletMask)}
        << allCleared()
        << QStringList{OutletAin + QStringLiteral(" #17 Fridge: T=-1 P=-1 V=-1 C=-1"),
                       QStringLiteral("second #17 Second: T=-1 P=-1 V=-1 C=-1")};
    // The unticked entry keeps its place as an inactive row instead of being dropped, so the
    // second device is still at index 1.
    QTest::newRow("unticked entries inactive")
        << FritzDeviceList{configured(17, OutletAin, OutletMask, false),
                             configured(20, ThermoAin, ThermostatMask)}
        << all << allTicked()
        << QStringList{QStringLiteral("inactive"),
                       ThermoAin + QStringLiteral(" #20 Radiator: T=19.5 P=-1 V=-1 C=-1")};
    QTest::newRow("missing device inactive")
        << FritzDeviceList{configured(99, QStringLiteral("gone"), OutletMask),
                           configured(22, SensorAin, SensorMask)}
        << all << allTicked()
        << QStringList{QStringLiteral("inactive"),
                       SensorAin + QStringLiteral(" #22 Cellar: T=21.5 P=-1 V=-1 C=-1")};
    // Id 17 exists in the answer, but under another identifier. The row stays inactive, as a match
    // by id would file one device's readings under another.
    QTest::newRow("matched by AIN, not by id")
        << FritzDeviceList{configured(17, QStringLiteral("stale ain"), OutletMask)} << all << allCleared()
        << QStringList{QStringLiteral("inactive")};
    // Without any device in the answer a configured entry still yields a row, inactive. Only an
    // empty device file, as in the next case, yields no rows at all.
    QTest::newRow("empty answer") << FritzDeviceList{configured(17, OutletAin, OutletMask)}
                                  << FritzDeviceList{} << allTicked()
                                  << QStringList{QStringLiteral("inactive")};
    QTest::newRow("nothing configured") << FritzDeviceList{} << all << allTicked() << QStringList{};
}

void tst_PollingCycle::temperatureColumnKeepsMinusOneForNoValue_data()
{
    QTest::addColumn<std::optional<RouterReading>>("reading");
    QTest::addColumn<double>("stored");

    QTest::newRow("no value") << std::optional<RouterReading>() << -1.0;
    QTest::newRow("-3.5 °C") << std::optional<RouterReading>(RouterReading{-35, RouterUnit::TenthDegree})
                             << -3.5;
    QTest::newRow("-0.9 °C") << std::optional<RouterReading>(RouterReading{-9, RouterUnit::TenthDegree})
                             << -0.9;
    // nextafter gives the next single-precision number below -1, about -1.00000012. The sensor
    // reports -10 tenths, the thermostat below -2 half degrees; both mean -1.0 °C and must end at
    // this same stored number.
    QTest::newRow("-1.0 °C of a sensor")
        << std::optional<RouterReading>(RouterReading{-10, RouterUnit::TenthDegree})
        << double(std::nextafter(-1.0f, -2.0f));
    QTest::newRow("-1.0 °C of a thermostat")
        << std::optional<RouterReading>(RouterReading{-2, RouterUnit::HalfDegree})
        << double(std::nextafter(-1.0f, -2.0f));
}

// Programs that read the table take -1 for "no value": a real -1.0 °C is the next number below,
// which single precision keeps apart and one decimal shows as -1.0.
void tst_PollingCycle::temperatureColumnKeepsMinusOneForNoValue()
{
    QFETCH(std::optional<RouterReading>, reading);
    QFETCH(double, stored);

    // QCOMPARE lets doubles differ by about one part in 10^12. The step from -1 to about
    // -1.00000012 is far larger, so the comparison does tell a real -1.0 °C from the marker.
    const double value = temperatureTableValue(reading);
    QCOMPARE(value, stored);
    // Narrowed to float, as a reader using single precision would see it, the value may equal -1
    // only if there was no reading. This fails if the replacement number is too close to -1 to
    // outlive the narrowing.
    QCOMPARE(float(value) == -1.0f, !reading.has_value());
    // The shifted number must still show the same text as the reading, for example -1.0 with one
    // decimal, so nobody looking at the table notices the shift.
    if (reading)
        QCOMPARE(QString::number(value, 'f', 1), readingText(*reading, QLocale::c()));
}

// Runs one case of the table through buildMeasurements and compares all rows as text. Date and
// time are checked apart from that, because describe() leaves them out.
void tst_PollingCycle::valueSelection()
{
    QFETCH(FritzDeviceList, config);
    QFETCH(FritzDeviceList, answer);
    QFETCH(ValueChoice, choice);
    QFETCH(QStringList, expected);

    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));
    // The choice is handed over as a callback, not as a value, since buildMeasurements asks for it
    // anew while it walks the list.
    const MeasurementList rows = buildMeasurements(
        config, answer, [&] { return choice; }, clock);
    QCOMPARE(describe(rows), expected);
    for (const Measurement &row : rows) {
        // Unticked entries have an empty date, so only active rows can be held against the clock.
        // The time 14:05:09 has single-digit parts, which shows that they are padded with a zero.
        if (!row.active)
            continue;
        QCOMPARE(row.Date, QStringLiteral("2022-07-20"));
        QCOMPARE(row.Time, QStringLiteral("14:05:09"));
    }
}

void tst_PollingCycle::rowsStartEmptyAndKeepTheirIndex()
{
    // One unticked entry and one ticked entry meet an empty answer: two ways for a row to end up
    // inactive, which leave different contents behind.
    const FritzDeviceList config{configured(1, QStringLiteral("a"), OutletMask, false),
                                   configured(99, QStringLiteral("b"), OutletMask)};
    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));
    const MeasurementList rows = buildMeasurements(config, {}, allTicked, clock);
    // The result has one row per configured entry even though nothing was found. Callers may
    // therefore use the same index for the entry and its row.
    QCOMPARE(rows.size(), 2);
    // An unticked entry stays wholly empty.
    QVERIFY(rows[0].Date.isEmpty() && !rows[0].temperature && rows[0].AIN.isEmpty() && rows[0].ID == 0);
    // A ticked entry the router lacks has its defaults but stays inactive.
    QVERIFY(!rows[1].temperature);
    // The date is filled in as soon as the entry proves to be ticked, before the device is looked
    // up; the identifier comes only with a match. A filled date thus says nothing about whether
    // the row has readings.
    QCOMPARE(rows[1].Date, QStringLiteral("2022-07-20"));
    QVERIFY(!rows[1].active);
    QVERIFY(rows[1].AIN.isEmpty());
}

// Keeps apart two things that are easy to mix up: active means the device was found in the answer,
// present means the router can reach it. An unplugged device is still listed and still gives an
// active row.
void tst_PollingCycle::rowsSayWhetherTheRouterReachesTheDevice()
{
    const FritzDeviceList config{configured(17, OutletAin, OutletMask),
                                   configured(20, ThermoAin, ThermostatMask)};
    FritzDevice unplugged = answered(17, OutletAin, QStringLiteral("Fridge"), OutletMask);
    unplugged.Present = false;
    const FritzDeviceList answer{unplugged,
                                   answered(20, ThermoAin, QStringLiteral("Radiator"), ThermostatMask)};
    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));
    const MeasurementList rows = buildMeasurements(config, answer, allTicked, clock);
    QVERIFY(rows[0].active);
    QVERIFY(!rows[0].present);
    QVERIFY(rows[1].active);
    QVERIFY(rows[1].present);
}

// Date and time of a row must come from one reading of the clock. Read separately, the first row
// here would get the date 2026-12-31 with the time 00:00:00, almost a day too early.
void tst_PollingCycle::oneClockReadingPerRowAtMidnight()
{
    // Each reading moves the clock on by one millisecond: the first is the last of the old day.
    const FixedClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999)), 1);
    const FritzDeviceList config{configured(17, OutletAin, OutletMask),
                                   configured(20, ThermoAin, ThermostatMask)};
    const FritzDeviceList answer{answered(17, OutletAin, QStringLiteral("Fridge"), OutletMask),
                                   answered(20, ThermoAin, QStringLiteral("Radiator"), ThermostatMask)};
    const MeasurementList rows = buildMeasurements(config, answer, allTicked, clock);
    // Two rows, two readings. The first is 23:59:59.999 and is cut, not rounded, to 23:59:59; the
    // second is one millisecond later and belongs to the new year.
    QCOMPARE(clock.calls, 2);
    QCOMPARE(rows[0].Date + QLatin1Char(' ') + rows[0].Time, QStringLiteral("2026-12-31 23:59:59"));
    QCOMPARE(rows[1].Date + QLatin1Char(' ') + rows[1].Time, QStringLiteral("2027-01-01 00:00:00"));
}

// Counts the callbacks over a ticked device that is found, an unticked one and a ticked one the
// router lacks. The three counts differ, so each shows at which point of the walk its callback is
// made.
void tst_PollingCycle::choiceAndEventsAskedPerEntry()
{
    const FritzDeviceList config{configured(17, OutletAin, OutletMask),
                                   configured(20, ThermoAin, ThermostatMask, false),
                                   configured(99, QStringLiteral("gone"), OutletMask)};
    const FritzDeviceList answer{answered(17, OutletAin, QStringLiteral("Fridge"), OutletMask)};
    int choices = 0;
    int events = 0;
    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));
    buildMeasurements(
        config, answer,
        [&] {
            ++choices;
            return allTicked();
        },
        clock, [&] { ++events; });
    // Events are handled once per configured entry, whether ticked or not, which keeps a long list
    // from blocking the program.
    QCOMPARE(events, 3);
    // The choice is asked for only once a device has been found, so only the first entry counts.
    QCOMPARE(choices, 1);
    // The clock is read for both ticked entries, including the one that is not found, and not for
    // the unticked one.
    QCOMPARE(clock.calls, 2);
}

// The event callback may run code that changes the very list being walked. The walk has to hold a
// list of its own: with a mere reference, the clear() in the callback would end it early or leave
// it reading removed entries.
void tst_PollingCycle::walkSurvivesReplacedList()
{
    FritzDeviceList list{configured(17, OutletAin, OutletMask), configured(20, ThermoAin, ThermostatMask)};
    const FritzDeviceList answer{answered(17, OutletAin, QStringLiteral("Fridge"), OutletMask),
                                   answered(20, ThermoAin, QStringLiteral("Radiator"), ThermostatMask)};
    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));
    // A discovery running from the event handler empties the list in the middle of the walk.
    const MeasurementList rows = buildMeasurements(list, answer, allTicked, clock, [&] { list.clear(); });
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows[0].active && rows[1].active);
}

void tst_PollingCycle::tickedDeviceFoundByAin_data()
{
    QTest::addColumn<FritzDeviceList>("answer");
    QTest::addColumn<QString>("expected");

    // Device 272 (a group or a Zigbee device) shares the 8-bit id 16 with the ticked outlet.
    const FritzDevice outlet = answered(16, OutletAin, QStringLiteral("Fridge"), OutletMask);
    // 272 does not fit into 8 bits and leaves 272 - 256 = 16. The 999000 mW make a mix-up visible:
    // a row that took its readings from this device would not show P=12.5.
    FritzDevice other = answered(16, ThermoAin, QStringLiteral("Group 272"), ThermostatMask);
    other.powerMw = 999000;
    QTest::newRow("other device with the same id first")
        << FritzDeviceList{other, outlet} << OutletAin + QStringLiteral(" #16 Fridge: T=21.5 P=12.5 V=231 C=42");
    QTest::newRow("other device with the same id after")
        << FritzDeviceList{outlet, other} << OutletAin + QStringLiteral(" #16 Fridge: T=21.5 P=12.5 V=231 C=42");
    // The id alone would find a device here. An inactive row is the right answer, as no reading is
    // better than one of another device.
    QTest::newRow("ticked AIN missing, its id present") << FritzDeviceList{other} << QStringLiteral("inactive");
    // Identifiers are compared exactly, without trimming; a text longer by one blank names another
    // device.
    QTest::newRow("AIN differing by a trailing blank")
        << FritzDeviceList{answered(16, OutletAin + QLatin1Char(' '), QStringLiteral("Twin"), OutletMask)}
        << QStringLiteral("inactive");
}

void tst_PollingCycle::tickedDeviceFoundByAin()
{
    QFETCH(FritzDeviceList, answer);
    QFETCH(QString, expected);
    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));
    // The ticked entry is the same in all cases, only the answer changes. Both orders of the two
    // devices have to give the same row, so taking the first device with a fitting id would fail
    // one of them.
    const MeasurementList rows =
        buildMeasurements({configured(16, OutletAin, OutletMask)}, answer, allTicked, clock);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(describe(rows.at(0)), expected);
}

void tst_PollingCycle::textFormsIgnoreLocale()
{
    // A default-constructed QLocale is the current default. Keeping it here allows the change
    // below to be undone.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Finnish)); // writes times with dots
    const QDateTime when(QDate(2022, 7, 5), QTime(4, 5, 9));
    const QString date = measurementDate(when);
    const QString time = measurementTime(when);
    // The default is put back before the first comparison. QCOMPARE leaves the function when it
    // fails, and the Finnish locale would otherwise stay in force for the tests that follow.
    QLocale::setDefault(previous);
    QCOMPARE(date, QStringLiteral("2022-07-05"));
    QCOMPARE(time, QStringLiteral("04:05:09"));
    // Late evening shows that hours count to 23 and carry no am or pm.
    QCOMPARE(measurementTime(QDateTime(QDate(2022, 7, 5), QTime(23, 0, 0))), QStringLiteral("23:00:00"));
}

// A discovery replaces the device list, while the user's ticks must outlive it. The merged list
// takes its members, order and names from the discovery and only the ticks from the previous list,
// matched by identifier.
void tst_PollingCycle::mergeCarriesTicksOverByAin()
{
    FritzDevice kept = answered(17, OutletAin, QStringLiteral("Renamed"), OutletMask);
    kept.PollActive = true; // whatever the reader set, discovery starts unticked
    const FritzDevice added = answered(30, QStringLiteral("new one"), QStringLiteral("New"), SensorMask);
    const FritzDevice unticked = answered(20, ThermoAin, QStringLiteral("Radiator"), ThermostatMask);
    // The previous list holds one entry for each case: an unticked one, one the router no longer
    // knows, the one to be matched, and a ticked entry that shares id 17 but not the identifier.
    // Only the third may pass its tick on.
    const FritzDeviceList previous{
        configured(20, ThermoAin, ThermostatMask, false),
        configured(5, QStringLiteral("removed"), OutletMask, true),
        configured(17, OutletAin, OutletMask, true),
        configured(17, OutletAin.toLower() + QStringLiteral("x"), OutletMask, true)};

    const FritzDeviceList merged = mergeDiscoveredDevices({added, kept, unticked}, previous);
    // Three devices were discovered, so three remain, in the order discovered. The entry called
    // removed is gone although it was ticked.
    QCOMPARE(merged.size(), 3);
    QCOMPARE(merged[0].ain, QStringLiteral("new one"));
    // A device seen for the first time starts unticked; the user has to choose it before it is
    // polled.
    QVERIFY(!merged[0].PollActive);
    QCOMPARE(merged[1].ain, OutletAin);
    QCOMPARE(merged[1].Name, QStringLiteral("Renamed"));
    QVERIFY(merged[1].PollActive);
    QCOMPARE(merged[2].ain, ThermoAin);
    QVERIFY(!merged[2].PollActive);

    // An empty discovery gives an empty list and does not fall back to the previous one. Keeping
    // the old devices after a failed discovery is up to the caller.
    QVERIFY(mergeDiscoveredDevices({}, previous).isEmpty());
}

namespace {

// A database file of its own per test, with an empty table of readings.
struct TempDatabase
{
    // Members are destroyed in reverse order. The folder comes first so that it is removed last,
    // after the database has let go of its file, and the log precedes the database that holds a
    // pointer to it.
    QTemporaryDir dir;
    TextLog log;
    EnergyDatabase db;

    // The log is attached before the file is created, so that the reason for a failure is in the
    // text the tests print with QVERIFY2.
    bool create()
    {
        if (!dir.isValid())
            return false;
        db.setFileName(dir.filePath(QStringLiteral("EnergyLog.db")));
        db.setTableName(QStringLiteral("Energy"));
        db.setLog(&log);
        return db.createIfMissing().ok();
    }

    // Reads the table back in the order of insertion, which the rowid stands for here. The column
    // Current holds the energy counter, hence the C= in the text, matching describe().
    QStringList rows()
    {
        QStringList out;
        DataQuery *q = db.query(QStringLiteral(
            "SELECT Date, Time, Volt, Power, Current, Temp, AIN, DevID FROM Energy ORDER BY rowid"));
        for (q->first(); !q->atEnd(); q->next()) {
            out << QStringLiteral("%1 %2 V=%3 P=%4 C=%5 T=%6 %7 #%8")
                       .arg(q->fieldAsString(QStringLiteral("Date")),
                            q->fieldAsString(QStringLiteral("Time")))
                       .arg(q->fieldAsFloat(QStringLiteral("Volt")))
                       .arg(q->fieldAsFloat(QStringLiteral("Power")))
                       .arg(q->fieldAsFloat(QStringLiteral("Current")))
                       .arg(q->fieldAsFloat(QStringLiteral("Temp")))
                       .arg(q->fieldAsString(QStringLiteral("AIN")))
                       .arg(q->fieldAsInteger(QStringLiteral("DevID")));
        }
        return out;
    }
};

} // namespace

void tst_PollingCycle::storeWritesActiveRowsInOneCycle()
{
    TempDatabase t;
    QVERIFY2(t.create(), qPrintable(t.log.text()));

    // Four entries, of which two may be stored: the unticked thermostat and the missing device
    // give inactive rows. The sensor is configured as an outlet, so its row has to reach the table
    // with -1 in three columns.
    const FritzDeviceList config{
        configured(17, OutletAin, OutletMask), configured(20, ThermoAin, ThermostatMask, false),
        configured(99, QStringLiteral("gone"), OutletMask), configured(22, SensorAin, OutletMask)};
    const FritzDeviceList answer{answered(17, OutletAin, QStringLiteral("Fridge"), OutletMask),
                                   answered(20, ThermoAin, QStringLiteral("Radiator"), ThermostatMask),
                                   answered(22, SensorAin, QStringLiteral("Cellar"), SensorMask)};
    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));
    const MeasurementList rows = buildMeasurements(config, answer, allTicked, clock);

    QStringList shown;
    // The callback sees each active row in turn and no inactive one. The program can use it to
    // show rows while they are being stored.
    const StoreCount count = storeMeasurements(t.db, rows, [&](const Measurement &row) { shown << row.AIN; });
    QCOMPARE(count.stored, 2);
    QCOMPARE(count.failed, 0);
    QCOMPARE(shown, (QStringList{OutletAin, SensorAin}));
    QCOMPARE(t.rows(), (QStringList{QStringLiteral("2022-07-20 14:05:09 V=231 P=12.5 C=42 T=21.5 ") +
                                        OutletAin + QStringLiteral(" #17"),
                                    QStringLiteral("2022-07-20 14:05:09 V=-1 P=-1 C=-1 T=21.5 ") + SensorAin +
                                        QStringLiteral(" #22")}));
    // Three default rows are inactive. They count neither as stored nor as failed and leave the
    // table at the two rows from before.
    QCOMPARE(storeMeasurements(t.db, MeasurementList(3)).stored, 0);
    QCOMPARE(t.db.rowCount(), 2u);
}

void tst_PollingCycle::storedRowIsTheSameInEveryLocale_data()
{
    QTest::addColumn<QString>("locale");
    // German writes a comma as decimal sign, American English a point. Text converted with the
    // default locale on its way to the table would give different numbers in the two runs.
    QTest::newRow("de_DE") << QStringLiteral("de_DE");
    QTest::newRow("en_US") << QStringLiteral("en_US");
}

// From the router's answer to the file: the locale the program runs in changes nothing stored.
void tst_PollingCycle::storedRowIsTheSameInEveryLocale()
{
    QFETCH(QString, locale);
    TempDatabase t;
    QVERIFY2(t.create(), qPrintable(t.log.text()));

    // The first device has values that need rounding, the second only the thermostat's 41 half
    // degrees to show, the third malformed and missing elements. The mask 35712 is 32768 + 2048 +
    // 896 and so contains all bits of OutletMask; 320 is ThermostatMask.
    const QString xml =
        QStringLiteral(
            "<devicelist version=\"1\">"
            "<device identifier=\"%1\" id=\"17\" functionbitmask=\"35712\" fwversion=\"1\" "
            "manufacturer=\"AVM\" "
            "productname=\"Plug\"><name>Fridge</name><powermeter><voltage>230456</voltage><power>4550</power>"
            "<energy>12345678</energy></powermeter><temperature><celsius>-55</celsius></temperature></device>"
            "<device identifier=\"%2\" id=\"20\" functionbitmask=\"320\" fwversion=\"1\" "
            "manufacturer=\"AVM\" "
            "productname=\"Thermostat\"><name>Radiator</name><temperature><celsius>215</celsius></"
            "temperature>"
            "<hkr><tist>41</tist></hkr></device>"
            "<device identifier=\"%3\" id=\"22\" functionbitmask=\"35712\" fwversion=\"1\" "
            "manufacturer=\"AVM\" "
            "productname=\"Plug\"><name>Cellar</name><powermeter><power>-50</power><voltage>1500,5</voltage>"
            "</powermeter></device></devicelist>")
            .arg(OutletAin, ThermoAin, SensorAin);
    const FritzDeviceList config{configured(17, OutletAin, OutletMask),
                                 configured(20, ThermoAin, ThermostatMask),
                                 configured(22, SensorAin, OutletMask)};
    const FixedClock clock(QDateTime(QDate(2022, 7, 20), QTime(14, 5, 9)));

    const QLocale previous;
    QLocale::setDefault(QLocale(locale));
    // Reading the XML, building the rows and storing them all happen under the foreign locale. It
    // is put back before the first check, which could leave the function.
    const MeasurementList rows = buildMeasurements(config, readDeviceList(xml), allTicked, clock);
    const StoreCount count = storeMeasurements(t.db, rows);
    QLocale::setDefault(previous);
    QCOMPARE(count.stored, 3);

    // Every digit of the stored doubles, compared with the values the table has always held.
    const auto exact = [](double v) { return QString::number(v, 'g', 17); };
    QStringList stored;
    DataQuery *q =
        t.db.query(QStringLiteral("SELECT Volt, Power, Current, Temp, AIN FROM Energy ORDER BY rowid"));
    for (q->first(); !q->atEnd(); q->next()) {
        stored << QStringList{exact(q->fieldAsFloat(QStringLiteral("Volt"))),
                              exact(q->fieldAsFloat(QStringLiteral("Power"))),
                              exact(q->fieldAsFloat(QStringLiteral("Current"))),
                              exact(q->fieldAsFloat(QStringLiteral("Temp"))),
                              q->fieldAsString(QStringLiteral("AIN"))}
                      .join(QLatin1Char(' '));
    }
    // Traced for the first device: 230456 mV is stored as 230, 4550 mW as 4.6, 12345678 Wh as
    // 12350 and -55 tenths as -5.5. For the third, -50 mW becomes -0.1, so a half is rounded away
    // from zero.
    const QStringList expected{
        QStringList{exact(230), exact(4.6), exact(12350), exact(-5.5), OutletAin}.join(QLatin1Char(' ')),
        QStringList{exact(-1), exact(-1), exact(-1), exact(20.5), ThermoAin}.join(QLatin1Char(' ')),
        // A voltage that is no whole number is no reading, and missing elements none either: the
        // functions the router announces read them as 0.
        QStringList{exact(0), exact(-0.1), exact(0), exact(0), SensorAin}.join(QLatin1Char(' '))};
    QCOMPARE(stored, expected);
}

// An exception in the middle of a cycle must not cost the rows already written, and must not leave
// the transaction open. The caller still gets the exception.
void tst_PollingCycle::storeKeepsRowsBeforeAFailingOne()
{
    TempDatabase t;
    QVERIFY2(t.create(), qPrintable(t.log.text()));

    Measurement good;
    good.active = true;
    good.Date = QStringLiteral("2022-07-20");
    good.Time = QStringLiteral("14:05:09");
    good.AIN = OutletAin;
    good.ID = 17;
    // Copied from the good row and told apart by its name alone, which the callback looks at. The
    // callback raises for this row before it is stored.
    Measurement bad = good;
    bad.Name = QStringLiteral("raises");

    // Twelve hours, five minutes and nine seconds after midnight UTC on that day, which is
    // 14:05:09 two hours east of Greenwich. The ledger files readings by this number, the table by
    // the texts above.
    good.utcTime = 1658318709;
    good.powerMw = 12500;
    const auto raiseAtBad = [](const Measurement &row) {
        if (row.Name == QStringLiteral("raises"))
            throw EConvertError(QStringLiteral("'not a number' is not a valid floating point value"));
    };
    // The third row is never reached, so exactly one row of the three is expected in the table.
    QVERIFY_THROWS_EXCEPTION(EConvertError, storeMeasurements(t.db, {good, bad, good}, raiseAtBad));
    QCOMPARE(t.db.rowCount(), 1u);
    // The row before the one that raised is in the ledger too.
    QCOMPARE(t.db.ledger().readings(OutletAin, 0, 2000000000).value().size(), 1);
    // The cycle's transaction was ended: the next cycle stores as usual.
    good.utcTime += 300;
    QCOMPARE(storeMeasurements(t.db, {good}).stored, 1);
    QCOMPARE(t.db.rowCount(), 2u);
    QCOMPARE(t.db.ledger().readings(OutletAin, 0, 2000000000).value().size(), 2);
}

// Table and ledger are two records of the same readings and must not drift apart. The test makes
// the ledger alone refuse an insert and expects the table's row to be taken back with it.
void tst_PollingCycle::storeIsBothOrNeither()
{
    TempDatabase t;
    QVERIFY2(t.create(), qPrintable(t.log.text()));
    Measurement row;
    row.active = true;
    row.Date = QStringLiteral("2022-07-20");
    row.Time = QStringLiteral("14:05:09");
    row.AIN = OutletAin;
    row.ID = 17;
    row.utcTime = 1658318709;
    row.energyWh = 1000;
    QCOMPARE(storeMeasurements(t.db, {row}).stored, 1);

    // A ledger that refuses the cycle's readings (here: a trigger) makes the table refuse them too.
    t.db.close();
    {
        // The trigger is put in over a separate connection while the database object is closed.
        // RAISE(ABORT) undoes only the statement that failed, so the row already written to the
        // table has to be undone by the storing code.
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(t.db.fileName().toUtf8().constData(), &raw), SQLITE_OK);
        QCOMPARE(sqlite3_exec(raw,
                              "CREATE TRIGGER refuse BEFORE INSERT ON LedgerReadings "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(raw);
    }
    row.utcTime += 300;
    row.energyWh = 1010;
    // The database object was closed above and is not opened here: storeMeasurements is expected
    // to open it by itself.
    StoreCount count = storeMeasurements(t.db, {row});
    QCOMPARE(count.stored, 0);
    QCOMPARE(count.failed, 1);
    // storedRows has one entry per row handed in. It tells the caller which rows to keep for a
    // later attempt, which a mere count could not.
    QCOMPARE(count.storedRows, QList<bool>{false});
    QCOMPARE(t.db.rowCount(), 1u);
    QCOMPARE(t.db.ledger().readings(OutletAin, 0, 2000000000).value().size(), 1);

    // Once the ledger takes readings again, the kept row goes into both.
    t.db.close();
    {
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(t.db.fileName().toUtf8().constData(), &raw), SQLITE_OK);
        QCOMPARE(sqlite3_exec(raw, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    // The same row is handed in again unchanged. Nothing of the refused attempt may have stayed
    // behind, or the counts below would be 3 instead of 2.
    count = storeMeasurements(t.db, {row});
    QCOMPARE(count.stored, 1);
    QCOMPARE(t.db.rowCount(), 2u);
    QCOMPARE(t.db.ledger().readings(OutletAin, 0, 2000000000).value().size(), 2);
}

// After each stored cycle one device's day that ended three days before is packed: a file of any age
// is packed a little at a time, and nothing of it changes for the reader.
void tst_PollingCycle::storePacksOnePastDayAfterEachCycle()
{
    TempDatabase t;
    QVERIFY2(t.create(), qPrintable(t.log.text()));
    // Counts the packed blocks through a read-only connection of its own. It starts from -1, so a
    // file that cannot be read or a missing table does not pass for a count of 0.
    const auto blocks = [&t] {
        sqlite3 *raw = nullptr;
        sqlite3_open_v2(t.db.fileName().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *s = nullptr;
        int count = -1;
        if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM LedgerBlocks", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            count = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close_v2(raw);
        return count;
    };
    // All times below are offsets from this midnight, which makes it plain on which UTC day a
    // reading falls.
    const qint64 day = 1658275200; // 2022-07-20 00:00 UTC
    MeasurementList cycle(2);
    for (int i = 0; i < 2; ++i) {
        cycle[i].active = true;
        cycle[i].Date = QStringLiteral("2022-07-20");
        cycle[i].Time = QStringLiteral("14:05:09");
        cycle[i].AIN = i == 0 ? OutletAin : SensorAin;
        cycle[i].ID = 17 + i;
        cycle[i].energyWh = 1000;
    }
    // Each device gets two readings on the first day and one on the second, six rows in all. The
    // newest lies only an hour into the second day, so no day has been over for three days and
    // nothing is packed yet.
    for (const qint64 time : {day + 3600, day + 7200, day + 86400 + 3600}) {
        for (Measurement &row : cycle)
            row.utcTime = time;
        QCOMPARE(storeMeasurements(t.db, cycle).stored, 2);
    }
    QCOMPARE(blocks(), 0);
    const QList<LedgerReading> before = t.db.ledger().readings(OutletAin, 0, 2000000000).value();
    // Four days later the first day of both devices is due, a day later the second.
    const QList<std::pair<qint64, int>> steps{{day + 4 * 86400 + 300, 1}, {day + 4 * 86400 + 600, 2},
                                              {day + 4 * 86400 + 900, 2}, {day + 5 * 86400 + 300, 3},
                                              {day + 5 * 86400 + 600, 4}, {day + 5 * 86400 + 900, 4}};
    for (const auto &[time, expected] : steps) {
        for (Measurement &row : cycle)
            row.utcTime = time;
        QCOMPARE(storeMeasurements(t.db, cycle).stored, 2);
        QCOMPARE(blocks(), expected);
    }
    // The upper bound leaves out the readings added by the steps, the first of which lies 300
    // seconds past it. Both lists therefore cover the same three readings, now out of packed days.
    const QList<LedgerReading> after = t.db.ledger().readings(OutletAin, 0, day + 4 * 86400).value();
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        QCOMPARE(after.at(i).time, before.at(i).time);
        QCOMPARE(after.at(i).energyWh, before.at(i).energyWh);
    }
}

void tst_PollingCycle::storeReachesBothInAnyOrder_data()
{
    QTest::addColumn<QList<qint64>>("times"); // each cycle's time, in the order the cycles store
    // The base time in seconds. The cases are written as offsets from it, so a jump can be read
    // from the numbers.
    const qint64 t = 1658318709;
    QTest::newRow("two cycles in one second") << QList<qint64>{t, t + 1, t + 1, t + 2};
    // The second cycle ran at t + 60; 3600 seconds less is t - 3540. The next cycle follows a
    // minute later on the new time.
    QTest::newRow("clock set back an hour") << QList<qint64>{t, t + 60, t - 3540, t - 3480};
    // The same jump with 86400 seconds: t + 60 - 86400 = t - 86340. The readings now fall on an
    // earlier day than those already stored.
    QTest::newRow("clock set back a day") << QList<qint64>{t, t + 60, t - 86340, t - 86280};
    // 31536000 seconds are 365 days. The first two readings stay in the future, and the later ones
    // have to be accepted although they are a year older.
    QTest::newRow("back from a wrong future date") << QList<qint64>{t + 31536000, t + 31536060, t, t + 60};
    QTest::newRow("row kept through a lock stored after newer ones")
        << QList<qint64>{t, t + 120, t + 180, t + 60};
}

// Every cycle's row reaches the table and the ledger, whatever its time says.
void tst_PollingCycle::storeReachesBothInAnyOrder()
{
    QFETCH(QList<qint64>, times);
    TempDatabase t;
    QVERIFY2(t.create(), qPrintable(t.log.text()));
    Measurement row;
    row.active = true;
    row.Date = QStringLiteral("2022-07-20");
    row.AIN = OutletAin;
    row.ID = 17;
    row.powerMw = 12500;
    row.energyWh = 1000;
    for (qsizetype i = 0; i < times.size(); ++i) {
        row.utcTime = times.at(i);
        row.Time = QDateTime::fromSecsSinceEpoch(row.utcTime).time().toString(QStringLiteral("HH:mm:ss"));
        // The counter rises by 3 Wh with every cycle, in the order of storing and not of the
        // times. With a clock set back, a later time may thus go with a lower counter, and the
        // ledger still has to keep the reading.
        row.energyWh = *row.energyWh + 3;
        QCOMPARE(storeMeasurements(t.db, {row}).stored, 1);
        // Checked after every single cycle, so a failure shows at which step table and ledger
        // parted. The counts must be equal even for two cycles in one second, where the second
        // reading may not replace the first.
        QCOMPARE(t.db.rowCount(), quint32(i + 1));
        QCOMPARE(t.db.ledger().readings(OutletAin, 0, 4000000000).value().size(), i + 1);
    }
    // Equal counts alone would not show a complaint in between; the log must not contain one
    // either.
    QVERIFY2(!t.log.text().contains(QStringLiteral("not stored")), qPrintable(t.log.text()));
}

// ---------------------------------------------------------------------------------------------
// The cycle object against the simulated router

namespace {

// The identifiers of the two outlets in the simulator's home. The answers and the log lines
// checked below use them, so they have to agree with the simulator.
const QString KitchenAin = QStringLiteral("08761 0000434");
const QString WasherAin = QStringLiteral("08761 0000435");
// 32768 + 2048 + 896: the three bits of OutletMask, plus bits 11 and 15.
constexpr qint32 Dect200Mask = 35712;

// One program's worth of collaborators: settings with the simulator's two outlets ticked, a
// database in a temporary folder, a client and the cycle.
struct CycleFixture
{
    explicit CycleFixture(const QString &baseUrl)
    {
        settings.Username = QStringLiteral("admin");
        settings.Password = QStringLiteral("secret");
        settings.LogTemp = settings.LogVolt = settings.LogPower = true;
        // The counter is cleared for the table only. The ledger still gets it, as
        // counterGlitchesNeverBecomeEnergy derives energy from it with this same setting.
        settings.LogEnergy = false;
        // The third device is unticked. The cycles below report two rows for three entries, so a
        // cycle's result holds only the active rows, unlike the list from buildMeasurements.
        settings.devices = {configured(16, KitchenAin, Dect200Mask), configured(17, WasherAin, Dect200Mask),
                            configured(19, QStringLiteral("11657 0001919"), SensorMask, false)};
        client.setBaseUrl(baseUrl);
        client.setUsername(settings.Username);
        client.setPassword(settings.Password);
        client.setTimeouts(5000, 5000);
        db.setFileName(dir.filePath(QStringLiteral("EnergyLog.db")));
        db.setTableName(QStringLiteral("Energy"));
        db.setLog(&log);
    }

    // Runs one cycle to its end; the result, or a failed check.
    bool run(CycleResult *result)
    {
        // The spy is attached before the start. wait() counts only signals arriving while it
        // waits, so the cycle has to report its end from the event loop and not from within
        // start().
        QSignalSpy finished(&cycle, &PollingCycle::finished);
        if (!cycle.start())
            return false;
        // More than one finished signal is a failure too: a cycle may end only once, even if a
        // deadline and an answer fall together.
        if (!finished.wait(20000) || finished.size() != 1)
            return false;
        *result = finished.at(0).at(0).value<CycleResult>();
        return true;
    }

    // The cycle holds pointers to the client, the database and the settings and is therefore
    // declared last, so that it is destroyed first. The folder goes last, when the database no
    // longer uses the file.
    QTemporaryDir dir;
    TextLog log;
    Settings settings;
    EnergyDatabase db;
    FritzClient client;
    PollingCycle cycle{&client, &db, &settings};
};

} // namespace

void tst_PollingCycle::initTestCase()
{
    // Registered so that QSignalSpy can keep these results as values and a queued signal can carry
    // them.
    qRegisterMetaType<CycleResult>();
    qRegisterMetaType<IndexBuilder::Result>();
    // If the simulator does not start, Qt Test skips the remaining tests, which saves each of them
    // from running into its own timeout.
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
}

void tst_PollingCycle::cycleStoresWhatReachedTheFile_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("rowsInFile");

    // The column rowsInFile is the expected number of rows, or -1 where the file itself must not
    // exist afterwards.
    QTest::newRow("router answer stored") << "normal" << 2 << 2 << 0 << 2;
    QTest::newRow("database file removed before the cycle") << "file removed" << 2 << 0 << 2 << -1;
    QTest::newRow("empty router answer") << "empty answer" << 0 << 0 << 0 << 0;
}

void tst_PollingCycle::cycleStoresWhatReachedTheFile()
{
    QFETCH(QString, situation);
    QFETCH(int, rows);
    QFETCH(int, stored);
    QFETCH(int, failed);
    QFETCH(int, rowsInFile);

    // control() returns a null text when the request to the simulator failed. Without this check a
    // lost command would show up much later, as a puzzling result.
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    if (situation == QStringLiteral("file removed")) {
        // Closed first, so that the file is really gone: an open handle would keep it usable on
        // Unix and prevent its removal on Windows.
        f.db.close();
        QVERIFY(QFile::remove(f.db.fileName()));
    } else if (situation == QStringLiteral("empty answer")) {
        // Logged in first, so that the empty answer is the device list's.
        FritzReply *login = f.client.requestLogin();
        QVERIFY(login);
        bool loggedInOk = false;
        connect(login, &FritzReply::finished, this,
                [&loggedInOk](const FritzResult &result) { loggedInOk = result.ok() && result.value().ok; });
        QSignalSpy loggedIn(login, &FritzReply::finished);
        QVERIFY(loggedIn.wait(20000));
        QVERIFY(loggedInOk);
        // The reply can report its end while the client is still busy with it, and a cycle refuses
        // to start on a busy client. The wait is needed only if the client has not become free
        // meanwhile.
        QSignalSpy idle(&f.client, &FritzClient::requestFinished);
        if (f.client.isBusy())
            QVERIFY(idle.wait(20000));
        QVERIFY(!m_sim.control(QStringLiteral("empty")).isNull());
    }

    CycleResult result;
    QVERIFY(f.run(&result));
    QCOMPARE(result.rows.size(), rows);
    QCOMPARE(result.stored, stored);
    QCOMPARE(result.failed, failed);
    // The rows keep the order of the device file. The simulator's second outlet draws 1805 W,
    // which the text form writes with one decimal.
    if (rows > 0) {
        QCOMPARE(result.rows.at(0).AIN, KitchenAin);
        QCOMPARE(result.rows.at(1).AIN, WasherAin);
        QCOMPARE(tableText(result.rows.at(1).power), QStringLiteral("1805.0"));
    }
    if (situation == QStringLiteral("empty answer"))
        QVERIFY(!result.error.isEmpty()); // the reader says why nothing came
    // The row count is asked for only where a file is expected. In the other case the mere
    // existence of the file is the failure, as storing must not create a new, empty database in
    // place of a removed one.
    if (rowsInFile >= 0)
        QCOMPARE(f.db.rowCount(), quint32(rowsInFile));
    else
        QVERIFY(!QFile::exists(f.db.fileName())); // nothing re-created it behind the user's back
}

namespace {

// Another program holding the database: its own connection, as sqlite3 or a backup tool has.
class OtherConnection
{
public:
    // Opened without SQLITE_OPEN_CREATE, so a wrong path does not produce a new file beside the
    // real one.
    explicit OtherConnection(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    }
    // sqlite3_close_v2 accepts a null handle. Closing also ends a transaction that is still open,
    // so a test that fails early does not leave the lock behind.
    ~OtherConnection() { sqlite3_close_v2(m_db); }
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

void tst_PollingCycle::unstoredRowsGoFirstAtTheNextCycle_data()
{
    QTest::addColumn<QString>("outage");
    QTest::newRow("locked by another program") << "locked";
    QTest::newRow("disk full") << "full";
    QTest::newRow("file gone and back") << "missing";
}

// Rows that could not be stored must not be lost. They are kept in memory and go in front of the
// next cycle's rows, whatever the cause of the outage was. Each case makes storing impossible,
// runs a cycle, ends the outage and runs a second one.
void tst_PollingCycle::unstoredRowsGoFirstAtTheNextCycle()
{
    QFETCH(QString, outage);
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    // The clock moves on a minute with each reading, so no two rows have the same time and the
    // order of the rows can be told from their times.
    FixedClock clock(QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0)), 60 * 1000);
    f.cycle.setClock(&clock);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    QVERIFY(f.db.open());
    const QString path = f.db.fileName();
    const QString aside = path + QStringLiteral(".aside");

    // Declared outside the branch, because the connection has to hold its lock through the whole
    // first cycle, until the COMMIT further down.
    std::unique_ptr<OtherConnection> other;
    if (outage == QStringLiteral("locked")) {
        other = std::make_unique<OtherConnection>(path);
        QCOMPARE(other->exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    } else if (outage == QStringLiteral("full")) {
        // The file may not grow by a page: filler rows take what room is left.
        DataQuery *limit = f.db.query(QStringLiteral("PRAGMA max_page_count = 3"));
        // SQLite never sets this limit below the present size of the file, so asking for 3 pages
        // freezes the file at the size it has. The limit belongs to the connection and is lifted
        // over the same one.
        limit->first();
        limit->close();
        // Inserts until the first refusal. The rows are marked as filler, so the query at the end
        // can leave them out.
        while (f.db.insert(QStringLiteral("2024-01-01"), QStringLiteral("00:00:00"), QStringLiteral("1"),
                           QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                           QStringLiteral("filler"), 1)) {
        }
    } else {
        f.db.close();
        QVERIFY(QFile::rename(path, aside));
    }
    // The moved file had no rows yet and cannot be counted while it is away, so 0 is used. The
    // full file already holds the filler rows.
    const quint32 before = outage == QStringLiteral("missing") ? 0 : f.db.rowCount();

    CycleResult first;
    QVERIFY(f.run(&first));
    // The failure shows in the counters and in the rows themselves, but the readings are reported
    // all the same, so the program can still display them.
    QCOMPARE(first.rows.size(), 2);
    QCOMPARE(first.stored, 0);
    QCOMPARE(first.failed, 2);
    QCOMPARE(first.pending, 2);
    QVERIFY(!first.rows.at(0).stored && !first.rows.at(1).stored);
    QCOMPARE(f.cycle.pendingRows(), 2);

    if (outage == QStringLiteral("locked")) {
        QCOMPARE(other->exec("COMMIT"), SQLITE_OK);
    } else if (outage == QStringLiteral("full")) {
        DataQuery *limit = f.db.query(QStringLiteral("PRAGMA max_page_count = 1000000"));
        limit->first();
        limit->close();
    } else {
        QVERIFY(QFile::rename(aside, path));
    }

    CycleResult second;
    QVERIFY(f.run(&second));
    // Two rows were waiting and two are new: retried counts the first pair, stored all four.
    // Pending must be back at 0, or the same rows would be stored again in the next cycle.
    QCOMPARE(second.retried, 2);
    QCOMPARE(second.stored, 4);
    QCOMPARE(second.failed, 0);
    QCOMPARE(second.pending, 0);
    QVERIFY(second.rows.at(0).stored && second.rows.at(1).stored);
    QCOMPARE(f.db.rowCount(), before + 4);
    // The waiting rows kept the time they were read at and went in first.
    DataQuery *q = f.db.query(QStringLiteral("SELECT Time FROM Energy WHERE AIN <> 'filler' ORDER BY rowid"));
    QStringList times;
    for (q->first(); !q->atEnd(); q->next())
        times << q->fieldAsString(0);
    q->close();
    QCOMPARE(times.size(), 4);
    // Times are written as HH:mm:ss with leading zeros, so comparing the texts compares the times.
    // The first row in the table comes from the first cycle, the third from the second.
    QVERIFY2(times.at(0) < times.at(2), qPrintable(times.join(QLatin1Char(' '))));
}

// An older file: the cycle goes on while its index is built, its rows wait and arrive afterwards,
// in the order they were read, each once, in the table and the ledger alike.
void tst_PollingCycle::rowsWaitForTheIndexBuildAndFollowInOrder()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    FixedClock clock(QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0)), 60 * 1000);
    f.cycle.setClock(&clock);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    const QString path = f.db.fileName();
    {
        OtherConnection old(path);
        // A file without this index is what isIndexMissing() reports and what IndexBuilder works
        // on. Dropping it turns the fresh file into an older one.
        QCOMPARE(old.exec("DROP INDEX \"Energy_DevID_Date_Time\""), SQLITE_OK);
        // The recursion counts i from 1 to 50000 and inserts one row for each, with ids from 16 to
        // 19. They give the builder some work and are marked old, so they can be told from the
        // cycles' rows.
        QCOMPARE(
            old.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                     "INSERT INTO Energy SELECT '2020-01-01', time(i, 'unixepoch'), 230, 1, 2, 3, 'old', "
                     "16 + i % 4 FROM n"),
            SQLITE_OK);
    }
    QVERIFY(f.db.open());
    QVERIFY(f.db.isIndexMissing());

    // The build is held at its first step until the cycles below have run.
    QSemaphore held;
    // The hook captures these objects by reference. They are declared before the builder and so
    // outlive it. The first semaphore says the build has reached its first step, the second lets
    // it go on.
    QSemaphore go;
    bool first = true;
    IndexBuilder builder(&f.db);
    // This thread blocks in held.tryAcquire below without running an event loop, so the hook has
    // to be called on the builder's own thread. Semaphores are used because a signal could not be
    // delivered meanwhile.
    builder.setStepHook([&](int) {
        // exchange returns the old value and sets the flag to false: only the first step waits,
        // all later ones return at once.
        if (!std::exchange(first, false))
            return;
        held.release();
        // The limit of 30 seconds keeps the build from hanging for good if a check fails before
        // the permit is released.
        go.tryAcquire(1, 30000);
    });
    QSignalSpy built(&builder, &IndexBuilder::finished);
    QVERIFY(builder.start());
    QVERIFY(held.tryAcquire(1, 30000));

    QStringList readAt;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        CycleResult result;
        QVERIFY(f.run(&result));
        QCOMPARE(result.rows.size(), 2);
        // Held is a state of its own beside stored and failed. Waiting for the index is expected,
        // so no row counts as failed and the error stays empty.
        QCOMPARE(result.held, 2);
        QCOMPARE(result.stored, 0);
        QCOMPARE(result.failed, 0);
        // The rows add up over the cycles: 2, 4 and then 6. None may be dropped, and none may be
        // counted twice.
        QCOMPARE(result.pending, 2 * cycle);
        QVERIFY(result.error.isEmpty());
        for (const Measurement &row : result.rows) {
            QVERIFY(!row.stored);
            // Time and identifier together name a row uniquely. The list records the order of
            // reading and is compared with the table at the end.
            readAt << row.Time + row.AIN;
        }
    }
    QCOMPARE(f.cycle.pendingRows(), 6);
    QCOMPARE(f.db.rowCount(), 50000u);
    // Stored by nobody while the build runs.
    QCOMPARE(f.cycle.storeKept(), 0);

    go.release(1000);
    QVERIFY(built.wait(60000));
    QCOMPARE(int(built.at(0).at(0).value<IndexBuilder::Result>().outcome), int(IndexBuilder::Outcome::Built));
    // The waiting rows can be stored without waiting for another cycle. Had they not gone in here,
    // the next cycle would report them as retried, which is checked to be 0.
    QCOMPARE(f.cycle.storeKept(), 6);
    QCOMPARE(f.cycle.pendingRows(), 0);
    CycleResult after;
    QVERIFY(f.run(&after));
    QCOMPARE(after.stored, 2);
    QCOMPARE(after.retried, 0);
    for (const Measurement &row : after.rows)
        readAt << row.Time + row.AIN;

    DataQuery *q =
        f.db.query(QStringLiteral("SELECT Time || AIN FROM Energy WHERE AIN <> 'old' ORDER BY rowid"));
    QStringList stored;
    for (q->first(); !q->atEnd(); q->next())
        stored << q->fieldAsString(0);
    q->close();
    QCOMPARE(stored, readAt);
    // Three cycles waited and one came after the build, which makes four readings per outlet.
    QCOMPARE(f.db.ledger().readings(KitchenAin, 0, 4000000000).value().size(), 4);
    QCOMPARE(f.db.ledger().readings(WasherAin, 0, 4000000000).value().size(), 4);
    QVERIFY2(!f.log.text().contains(QStringLiteral("not stored")), qPrintable(f.log.text()));
}

void tst_PollingCycle::requestLinesStartAtDetails_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("requestLines");
    // Takes the level from a default Settings object instead of a number, so the test follows if
    // the default changes and fails if the new one lets the request lines through.
    QTest::newRow("a new installation's level") << Settings().LogLevel << false;
    QTest::newRow("details") << 2 << true;
    QTest::newRow("all") << 3 << true;
}

// The URLs and the commands of the requests are for finding faults, not for following the cycles.
void tst_PollingCycle::requestLinesStartAtDetails()
{
    QFETCH(int, level);
    QFETCH(bool, requestLines);

    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    f.client.setLogLevel(level);
    // Client and database write into one log, so the search below covers all that a cycle logs.
    // The connection has to stand before the run, as lines are not kept for late listeners.
    connect(&f.client, &FritzClient::logLine, &f.log, &TextLog::add);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    CycleResult result;
    QVERIFY(f.run(&result));
    QCOMPARE(result.stored, 2);

    const QString text = f.log.text();
    // Matches a letter directly followed by an opening bracket, as in GetDeviceListInfos(). It
    // catches any command written as a call, not only the ones known to this test.
    const QRegularExpression functionName(QStringLiteral("[A-Za-z]\\("));
    QCOMPARE(text.contains(QStringLiteral("://")), requestLines);
    QCOMPARE(text.contains(functionName), requestLines);
    QCOMPARE(text.contains(QStringLiteral("GetDeviceListInfos()")), requestLines);
    QCOMPARE(text.contains(m_sim.baseUrl()), requestLines);
}

void tst_PollingCycle::cycleRefusedWhileTheClientIsBusy()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    QVERIFY(f.db.createIfMissing());
    // With the answer held back for 1.5 seconds, the login is certain to be still under way when
    // the cycle tries to start.
    QVERIFY(!m_sim.control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("1500")}}).isNull());
    QSignalSpy finishedRequests(&f.client, &FritzClient::requestFinished);
    QVERIFY(f.client.requestLogin());
    // The refusal is told by the return value alone, and the cycle does not count as running. A
    // caller that gets false must not wait for a finished signal.
    QVERIFY(!f.cycle.start());
    QVERIFY(!f.cycle.isRunning());
    QVERIFY(finishedRequests.wait(20000));

    // The login's answer is no concern of the cycle, and it runs once the client is free.
    CycleResult result;
    QVERIFY(f.run(&result));
    QCOMPARE(result.stored, 2);
}

void tst_PollingCycle::cancelledCycleStoresNothing()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    QVERIFY(f.db.createIfMissing());
    // The answers are delayed by 20 seconds, while finished is awaited for 10. The signal can
    // therefore only come from cancel() and not from an answer that arrived after all.
    QVERIFY(!m_sim.control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("20000")},
                                                     {QStringLiteral("count"), QStringLiteral("3")}})
                 .isNull());
    QSignalSpy finished(&f.cycle, &PollingCycle::finished);
    QVERIFY(f.cycle.start());
    QVERIFY(f.cycle.isRunning());
    f.cycle.cancel();
    QVERIFY(finished.wait(10000));
    const CycleResult result = finished.at(0).at(0).value<CycleResult>();
    // A cancelled cycle still ends with exactly the same signal as any other, with an empty
    // result, so whoever waits for it is released.
    QCOMPARE(result.rows.size(), 0);
    QCOMPARE(result.stored, 0);
    QVERIFY(!f.cycle.isRunning());
    QCOMPARE(f.db.rowCount(), 0u);
    // Takes back the delays that were not used up, as they would slow down the next test.
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
}

namespace {

// A clock that stands where the test puts it.
class SettableClock : public Clock
{
public:
    // Stands still until the test moves it. Unlike FixedClock it does not care how often a cycle
    // reads it.
    QDateTime now() const override { return at; }
    QDateTime at;
};

// Returns how many requests the simulator has counted for the home automation page. Logins go to
// another address and are not included. A missing entry reads as 0, and the tests only use
// differences of two calls.
int homeAutoRequests(SimProcess &sim)
{
    const QJsonObject stats = QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
    return stats.value(QStringLiteral("requests"))
        .toObject()
        .value(QStringLiteral("webservices/homeautoswitch.lua"))
        .toInt();
}

// The router and the cycle share one moment, so that the router's newest samples meet the cycle's
// readings.
bool setRouterClock(SimProcess &sim, const QDateTime &at)
{
    return sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(at.toSecsSinceEpoch())}}) ==
           QStringLiteral("OK");
}

} // namespace

void tst_PollingCycle::historyImportedAtFirstTickAndAfterAGap()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    // A gap is measured against this interval. With 60 seconds, two intervals are 120, which the
    // steps of 60 and 110 seconds stay under and the three hours exceed.
    f.settings.Pollinterval = 60;
    f.client.setLogLevel(1);
    connect(&f.client, &FritzClient::logLine, &f.log, &TextLog::add);
    SettableClock clock;
    clock.at = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
    f.cycle.setClock(&clock);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    QVERIFY(setRouterClock(m_sim, clock.at));

    // First tick: no polled reading yet, so each outlet's history is asked for, one at a time.
    int requests = homeAutoRequests(m_sim);
    CycleResult first;
    QVERIFY(f.run(&first));
    QCOMPARE(first.stored, 2);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QVERIFY2(first.imported > 0, qPrintable(f.log.text()));
    QCOMPARE(homeAutoRequests(m_sim) - requests, 3); // the device list and two histories
    QVERIFY2(f.log.text().contains(QStringLiteral("History of Kitchen (08761 0000434) imported from the router")),
             qPrintable(f.log.text()));
    QVERIFY(f.log.text().contains(QStringLiteral("History of Washer (08761 0000435) imported from the router")));

    // One interval later: no gap, no history asked for.
    clock.at = clock.at.addSecs(60);
    QVERIFY(setRouterClock(m_sim, clock.at));
    requests = homeAutoRequests(m_sim);
    CycleResult second;
    QVERIFY(f.run(&second));
    QCOMPARE(second.stored, 2);
    QCOMPARE(second.imported, 0);
    // Only the device list is asked for. The history costs one more request per outlet, so it must
    // not be fetched at every cycle.
    QCOMPARE(homeAutoRequests(m_sim) - requests, 1);

    // A late cycle within two intervals is no gap either.
    clock.at = clock.at.addSecs(110);
    QVERIFY(setRouterClock(m_sim, clock.at));
    requests = homeAutoRequests(m_sim);
    CycleResult late;
    QVERIFY(f.run(&late));
    QCOMPARE(late.imported, 0);
    QCOMPARE(homeAutoRequests(m_sim) - requests, 1);

    // The program was off for three hours: the router's history fills the gap.
    clock.at = clock.at.addSecs(3 * 3600);
    QVERIFY(setRouterClock(m_sim, clock.at));
    requests = homeAutoRequests(m_sim);
    CycleResult afterGap;
    QVERIFY(f.run(&afterGap));
    QCOMPARE(afterGap.stored, 2);
    QVERIFY2(afterGap.imported > 0, qPrintable(f.log.text()));
    // One request for the list and one for each of the two ticked outlets. The unticked third
    // device is not asked for its history.
    QCOMPARE(homeAutoRequests(m_sim) - requests, 3);
    // The import fills in the past, but the newest polled reading has to be the one of this cycle.
    // The next gap is measured from it.
    QVERIFY(f.db.ledger().lastPolledTime(KitchenAin).value() == clock.at.toSecsSinceEpoch());
}

// Polled every second on a loaded machine, cycles come three seconds apart: more than two intervals,
// but no gap in the router's 10-second history worth asking for.
void tst_PollingCycle::historyImportedOncePerGapAtOneSecond()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    f.settings.Pollinterval = 1;
    SettableClock clock;
    clock.at = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
    f.cycle.setClock(&clock);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    // The router's requests of one cycle that many seconds after the one before, or -1.
    const auto cycleAfter = [&](int seconds) {
        // Moves both clocks, runs one cycle and returns the number of requests. Any failure gives
        // -1, which no expected list contains, so it shows at its place in the comparison below.
        clock.at = clock.at.addSecs(seconds);
        if (!setRouterClock(m_sim, clock.at))
            return -1;
        const int before = homeAutoRequests(m_sim);
        CycleResult result;
        if (!f.run(&result) || result.stored != 2 || !result.error.isEmpty())
            return -1;
        return homeAutoRequests(m_sim) - before;
    };

    QList<int> requests;
    requests << cycleAfter(0);                                   // first tick: the list and two histories
    requests << cycleAfter(3) << cycleAfter(3) << cycleAfter(3); // late, within the router's grid
    requests << cycleAfter(300);                                 // the program was off
    requests << cycleAfter(3) << cycleAfter(15);                 // the gap imported already
    requests << cycleAfter(25);                                  // a new gap of two grid steps
    // 3 means that history was asked for, 1 that it was not. Distances of 3 and 15 seconds are no
    // gap although they exceed two intervals of one second; 25 and 300 seconds are. The limit thus
    // follows the router's 10-second grid when the interval is shorter.
    QCOMPARE(requests, (QList<int>{3, 1, 1, 1, 3, 1, 1, 3}));
}

void tst_PollingCycle::failedHistoryAskedAgainAfterAGapsLength()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    f.settings.Pollinterval = 1;
    f.client.setLogLevel(0);
    connect(&f.client, &FritzClient::logLine, &f.log, &TextLog::add);
    SettableClock clock;
    clock.at = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
    f.cycle.setClock(&clock);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    QVERIFY(setRouterClock(m_sim, clock.at));
    // The login is done beforehand, so that the first answer of the cycle is the device list. The
    // simulator counts answers: it is told to skip one and empty the next two, and a login in
    // between would shift them.
    QSignalSpy loggedIn(&f.client, &FritzClient::requestFinished);
    QVERIFY(f.client.requestLogin());
    QVERIFY(loggedIn.wait(20000));

    // The device list comes, both histories come empty.
    QCOMPARE(m_sim.control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("2")},
                                                     {QStringLiteral("skip"), QStringLiteral("1")}}),
             QStringLiteral("OK"));
    int before = homeAutoRequests(m_sim);
    CycleResult first;
    QVERIFY(f.run(&first));
    QCOMPARE(first.stored, 2);
    // The attempt failed for both outlets, yet the polled rows are stored. The history is an
    // addition and must not hold back the cycle's own readings.
    QCOMPARE(first.imported, 0);
    QCOMPARE(homeAutoRequests(m_sim) - before, 3);

    // Not at every cycle of a loaded machine...
    for (int cycle = 0; cycle < 3; ++cycle) {
        clock.at = clock.at.addSecs(3);
        QVERIFY(setRouterClock(m_sim, clock.at));
        before = homeAutoRequests(m_sim);
        CycleResult late;
        QVERIFY(f.run(&late));
        // After 3, 6 and 9 seconds the history is still outstanding but is not asked for. Without
        // this pause a router that cannot answer would get two more requests at each cycle.
        QCOMPARE(homeAutoRequests(m_sim) - before, 1);
    }
    // ...but once a gap's length has passed since the failed attempt.
    clock.at = clock.at.addSecs(15);
    QVERIFY(setRouterClock(m_sim, clock.at));
    before = homeAutoRequests(m_sim);
    CycleResult again;
    QVERIFY(f.run(&again));
    // Three cycles of 3 seconds and a step of 15 make 24 seconds since the failed attempt, more
    // than two steps of the 10-second grid.
    QCOMPARE(homeAutoRequests(m_sim) - before, 3);
    QVERIFY2(again.imported > 0, qPrintable(f.log.text()));
    // One failed attempt, one line. The cycles in between did not try and so had nothing to log.
    QCOMPARE(f.log.text().count(QStringLiteral("History of Kitchen (08761 0000434) not imported")), 1);
}

void tst_PollingCycle::historyUnsupportedIsLoggedOnce()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    // Makes the simulator behave like a router without the command for device statistics: it
    // answers 400 instead of a history.
    QCOMPARE(m_sim.control(QStringLiteral("firmware"), {{QStringLiteral("devicestats"), QStringLiteral("0")}}),
             QStringLiteral("OK"));
    CycleFixture f(m_sim.baseUrl());
    f.settings.Pollinterval = 60;
    f.client.setLogLevel(0);
    connect(&f.client, &FritzClient::logLine, &f.log, &TextLog::add);
    SettableClock clock;
    clock.at = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
    f.cycle.setClock(&clock);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));

    // Every cycle comes after a gap, and none asks again once the router said it lacks the command.
    QList<int> requests;
    for (int cycle = 0; cycle < 3; ++cycle) {
        const int before = homeAutoRequests(m_sim);
        CycleResult result;
        QVERIFY(f.run(&result));
        QCOMPARE(result.stored, 2);
        QCOMPARE(result.imported, 0);
        // A router lacking the command is no error of the cycle. The rows are stored and nothing
        // is reported to the user but the lines in the log.
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        requests.append(homeAutoRequests(m_sim) - before);
        clock.at = clock.at.addSecs(3 * 3600);
    }
    // In the first cycle the list and one refused request: the second outlet is not even tried.
    // The answer holds for the router as a whole, so the later cycles ask for the list only, in
    // spite of three hours between them.
    QCOMPARE(requests, (QList<int>{2, 1, 1}));
    QCOMPARE(f.log.text().count(QStringLiteral("getbasicdevicestats answered 400")), 1);
    QCOMPARE(f.log.text().count(QStringLiteral("not asked for again")), 1);
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
}

// The numbers fit three intervals, kept between 30 and 120 seconds. 30 seconds give 90; 1 second
// would give 3 and is raised to 30; 60 would give 180 and is cut to 120. 10 seconds lie exactly on
// the lower limit.
void tst_PollingCycle::deadlineFollowsTheInterval_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("deadlineMs");
    QTest::newRow("1 s") << 1 << 30000;
    QTest::newRow("10 s") << 10 << 30000;
    QTest::newRow("30 s") << 30 << 90000;
    QTest::newRow("60 s") << 60 << 120000;
    QTest::newRow("3600 s") << 3600 << 120000;
}

void tst_PollingCycle::deadlineFollowsTheInterval()
{
    QFETCH(int, interval);
    QFETCH(int, deadlineMs);
    CycleFixture f(m_sim.baseUrl());
    // Set after the cycle was created: the deadline follows the settings as they are when asked
    // for, so a changed interval needs no new cycle object.
    f.settings.Pollinterval = interval;
    QCOMPARE(f.cycle.deadlineMs(), deadlineMs);
    // A value set by hand takes the place of the derived one and is not raised to the lower limit.
    // The deadline test relies on this to use 300 milliseconds.
    f.cycle.setDeadlineMs(500);
    QCOMPARE(f.cycle.deadlineMs(), 500);
}

// A router that answers each request just inside the client's cap: the whole cycle ends at its
// deadline with an error, stores nothing, and leaves the client free for the next one.
void tst_PollingCycle::cycleEndsAtItsDeadline_data()
{
    // A full cycle and an import on its own are both bound by the deadline but report it in
    // different words. The 300 milliseconds appear as 0.3 seconds.
    QTest::addColumn<bool>("importOnly");
    QTest::addColumn<QString>("error");
    QTest::newRow("cycle") << false
                           << QStringLiteral("The cycle did not end within 0.3 seconds and was ended");
    QTest::newRow("import") << true
                            << QStringLiteral("The import of the router's history did not end within 0.3 "
                                              "seconds and was ended");
}

void tst_PollingCycle::cycleEndsAtItsDeadline()
{
    QFETCH(bool, importOnly);
    QFETCH(QString, error);
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    CycleFixture f(m_sim.baseUrl());
    // The client would wait 30 seconds and the router answers after 25. Within the 15 seconds of
    // the wait below, neither a timeout nor an answer can end the cycle, so only its own deadline
    // is left.
    f.client.setTimeouts(30000, 30000);
    f.cycle.setDeadlineMs(300);
    QVERIFY(f.db.createIfMissing());
    QCOMPARE(m_sim.control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("25000")},
                                                     {QStringLiteral("count"), QStringLiteral("10")}}),
             QStringLiteral("OK"));
    QSignalSpy finished(&f.cycle, &PollingCycle::finished);
    QVERIFY(importOnly ? f.cycle.startImport() : f.cycle.start());
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.size(), 1);
    const CycleResult result = finished.at(0).at(0).value<CycleResult>();
    QCOMPARE(result.error, error);
    QCOMPARE(result.stored, 0);
    QCOMPARE(result.imported, 0);
    QVERIFY(!f.cycle.isRunning());
    // Ending the cycle has to give up the pending request as well. A client still waiting for the
    // late answer would refuse the next start.
    QVERIFY(!f.client.isBusy());
    QCOMPARE(f.db.rowCount(), 0u);

    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    // 0 takes the 300 milliseconds off again. The same cycle and client objects are used for the
    // next run, which shows that nothing of the ended one stayed behind.
    f.cycle.setDeadlineMs(0);
    CycleResult next;
    QVERIFY(f.run(&next));
    QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
    QCOMPARE(next.stored, 2);
}

// A plug's counter as the router reports it cycle by cycle, with the glitches real plugs produce
// injected by the simulator: only the counter's true rise becomes energy.
void tst_PollingCycle::counterGlitchesNeverBecomeEnergy()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    // Without the router's own history only the counter tells the energy.
    QCOMPARE(m_sim.control(QStringLiteral("firmware"), {{QStringLiteral("devicestats"), QStringLiteral("0")}}),
             QStringLiteral("OK"));
    CycleFixture f(m_sim.baseUrl());
    f.settings.Pollinterval = 300;
    f.settings.devices = {configured(16, KitchenAin, Dect200Mask)};
    f.client.setLogLevel(1);
    connect(&f.client, &FritzClient::logLine, &f.log, &TextLog::add);
    // The database's own log is switched off and the ledger's is set directly. The numbers
    // searched for at the end can then not stem from lines the table writes.
    f.db.setLog(nullptr);
    f.db.ledger().setLog(&f.log);
    SettableClock clock;
    clock.at = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
    f.cycle.setClock(&clock);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));

    // The counter in Wh at each cycle, and what the device list shows instead of it.
    struct Step
    {
        // The true counter is set before each cycle, also where a glitch covers it. The energy
        // expected at the end follows from this column alone.
        qint64 wh;
        const char *glitch; // "" none, or the query of /_sim/glitch
    };
    // The true counter runs from 1000 to 1025, so 25 Wh are expected. Each glitch is followed by a
    // normal reading: the rise after it has to be taken from the last good value, not from the
    // wrong one.
    const QList<Step> steps = {
        {1000, ""},
        {1005, ""},
        {1005, "kind=spike&wh=100000"}, // 101005 Wh within five minutes: no plug delivers that
        {1010, ""},
        {1010, "kind=zero"},            // a counter of 0 while the plug is there
        {1015, ""},
        {1015, "kind=drop&wh=500"},     // lower once, not confirmed by the next reading
        {1020, ""},
        {1025, ""},
    };
    for (const Step &step : steps) {
        QCOMPARE(m_sim.control(QStringLiteral("set"), {{QStringLiteral("ain"), KitchenAin},
                                                       {QStringLiteral("power"), QStringLiteral("60000")},
                                                       {QStringLiteral("energy"), QString::number(step.wh)}}),
                 QStringLiteral("OK"));
        // An empty text starts with the terminating zero, so steps without a glitch skip the
        // command.
        if (*step.glitch) {
            QList<QPair<QString, QString>> query = {{QStringLiteral("ain"), KitchenAin}};
            // Splits a text such as kind=spike&wh=100000 into the pairs kind, spike and wh,
            // 100000, and adds them behind the device's identifier.
            for (const QString &pair : QString::fromLatin1(step.glitch).split(QLatin1Char('&')))
                query.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
            QCOMPARE(m_sim.control(QStringLiteral("glitch"), query), QStringLiteral("OK"));
        }
        CycleResult result;
        QVERIFY(f.run(&result));
        // The row is stored even when its counter is wrong. The wrong counter is sorted out when
        // energy is worked out, not by dropping the reading.
        QCOMPARE(result.stored, 1);
        clock.at = clock.at.addSecs(300);
    }

    const QList<LedgerEnergy> day =
        f.db.ledger()
            .energy(EnergyLedger::Period::Day, QDate(2024, 3, 1), QDate(2024, 3, 1), KitchenAin)
            .value();
    QCOMPARE(day.size(), 1);
    // Adding up differences in floating point may miss the whole number slightly, so the sum is
    // rounded first. Had the spike counted, about 100000 Wh more would stand here; counting again
    // from 0 or from 515 would add hundreds.
    QCOMPARE(qRound64(day.at(0).energyWh), qint64(25));
    // The energy must come from the polled counter. If the router's history had been used, the
    // glitches would not have been put to the test.
    QVERIFY(!day.at(0).fromRouter);
    // Each rejection is logged, naming the device and both values.
    const QString log = f.log.text();
    // The two rejected values are 1005 + 100000 = 101005 for the spike and 1015 - 500 = 515 for
    // the drop.
    QVERIFY2(log.contains(QStringLiteral("101005")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("515")), qPrintable(log));
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
}

// Creates a QCoreApplication, which the network requests, timers and signal waits need for their
// event loop, without requiring a display.
QTEST_GUILESS_MAIN(tst_PollingCycle)
#include "tst_pollingcycle.moc"
