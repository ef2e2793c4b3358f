/*
 * Feeds fixed JSON to the readers of the REST answers and checks the records they build, with no
 * client or router involved. readRestOverview() joins the devices' answer and the units' answer
 * into device records, and also hands back router errors, notes on values not taken and names of
 * unknown members. readRestErrors() picks out just the errors, and readRestStatistics() turns one
 * unit's statistics into a history. Throughout, a body that cannot be read at all raises
 * EJsonError, while router errors and odd values inside a readable body come back as data or are
 * left empty.
 */
#include "core/Errors.h"
#include "fritz/RestReader.h"

#include <QtTest>

namespace {

// The device's AIN has no unit suffix. Its unitUids name the two units that meterUnits() builds,
// and their deviceUid points back here.
const QByteArray MeterDevices =
    R"([{"UID":"dev-1","ain":"15282 1234567","unitUids":["u1","u2"],"productName":"FRITZ!Smart Energy 250",
        "productCategory":"meter","isConnected":true,"batteryValue":90,"isBatteryLow":false}])";

// Both arguments are pasted in unchanged as the multimeterInterface object, the first for the
// import unit -1 and the second for the export unit -2, so each must be a complete JSON object.
QByteArray meterUnits(const QByteArray &first, const QByteArray &second)
{
    return R"([{"UID":"u1","deviceUid":"dev-1","ain":"15282 1234567-1","unitType":"avmMeter","isConnected":true,
               "interfaces":{"multimeterInterface":)" +
           first + R"(}},
              {"UID":"u2","deviceUid":"dev-1","ain":"15282 1234567-2","unitType":"avmMeter","isConnected":true,
               "interfaces":{"multimeterInterface":)" +
           second + "}}]";
}

} // namespace

// The readers of the smart-home REST interface's answers.
class tst_RestReader : public QObject
{
    Q_OBJECT

private slots:
    void meterReaderIsOneDeviceWithTwoCounters();
    void meterUnitsWithoutTheirDevice();
    void wholeKwhOnlyWithoutThePin_data();
    void wholeKwhOnlyWithoutThePin();
    void outletMapsOntoTheClassicRecord();
    void noReadingUnlessValid_data();
    void noReadingUnlessValid();
    void errorsAreReadNotRaised();
    void unknownMembersAreNamedOnce();
    void oddAnswersNeverCrash_data();
    void oddAnswersNeverCrash();
    void statisticsOnlyWhereValid();
};

void tst_RestReader::meterReaderIsOneDeviceWithTwoCounters()
{
    const RestOverview overview = readRestOverview(
        MeterDevices,
        meterUnits(R"({"state":"valid","power":850000,"energy":4321987,"voltage":0,"current":0})",
                   R"({"state":"valid","power":850000,"energy":1234567,"voltage":0,"current":0})"));
    QCOMPARE(overview.devices.size(), 1);
    const FritzDevice &meter = overview.devices.first();
    QVERIFY(meter.meterReader);
    QCOMPARE(meter.ain, QStringLiteral("15282 1234567-1"));
    QCOMPARE(meter.exportAin, QStringLiteral("15282 1234567-2"));
    QCOMPARE(meter.energyWh, std::optional<qint64>(4321987));
    QCOMPARE(meter.exportWh, std::optional<qint64>(1234567));
    // Both units report the same 850000 mW. It is taken once, not added up to 1700000.
    QCOMPARE(meter.powerMw, std::optional<qint64>(850000));
    // Its 0 V is no reading; it is no thermostat, and has the classic list's function bits.
    QVERIFY(!meter.voltageMv);
    QVERIFY(!meter.FunctionBits.HKR);
    QVERIFY(meter.FunctionBits.Energy);
    // 130 is 128 + 2, so just bits 7 and 1 are set.
    QCOMPARE(meter.FunctionBitMask, 130);
    // The battery level stands only in the devices' answer, so this shows that the two answers
    // were joined.
    QCOMPARE(meter.Battery, 90);
    QVERIFY(!meter.wholeKwhOnly);
    QCOMPARE(meter.restUid, QStringLiteral("u1"));
    QCOMPARE(meter.exportRestUid, QStringLiteral("u2"));
}

void tst_RestReader::meterUnitsWithoutTheirDevice()
{
    // Units listed the other way round, and no devices' answer: still one meter, import under -1.
    const QByteArray units =
        R"([{"UID":"u2","deviceUid":"dev-1","ain":"15282 1234567-2","unitType":"avmMeter",
             "interfaces":{"multimeterInterface":{"state":"valid","power":100,"energy":2000}}},
            {"UID":"u1","deviceUid":"dev-1","ain":"15282 1234567-1","unitType":"avmMeter",
             "interfaces":{"multimeterInterface":{"state":"valid","power":100,"energy":9000}}}])";
    // An empty devices' answer is accepted and does not raise, unlike an empty units' answer. The
    // shared deviceUid is what still ties the two units together.
    const RestOverview overview = readRestOverview(QByteArray(), units);
    QCOMPARE(overview.devices.size(), 1);
    QCOMPARE(overview.devices.first().ain, QStringLiteral("15282 1234567-1"));
    // The counters differ so that a swap would show: 9000 belongs to -1 although that unit comes
    // second in the list.
    QCOMPARE(overview.devices.first().energyWh, std::optional<qint64>(9000));
    QCOMPARE(overview.devices.first().exportWh, std::optional<qint64>(2000));
}

void tst_RestReader::wholeKwhOnlyWithoutThePin_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("wholeKwh");
    // 4321000 and 1234000 Wh are both exact multiples of 1000, and neither unit gives a power;
    // both conditions are needed for the flag.
    QTest::newRow("no power, counters on kWh") << QByteArray(R"({"state":"valid","energy":4321000})")
                                               << QByteArray(R"({"state":"valid","energy":1234000})") << true;
    // The same counters as above, so the power alone turns the flag off.
    QTest::newRow("a power: the PIN is there")
        << QByteArray(R"({"state":"valid","power":5000,"energy":4321000})")
        << QByteArray(R"({"state":"valid","power":5000,"energy":1234000})") << false;
    // One counter that is 1 Wh off a whole kWh is enough to clear the flag, even though the other
    // still ends in 000.
    QTest::newRow("watt-hours") << QByteArray(R"({"state":"valid","energy":4321001})")
                                << QByteArray(R"({"state":"valid","energy":1234000})") << false;
}

void tst_RestReader::wholeKwhOnlyWithoutThePin()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, wholeKwh);
    const RestOverview overview = readRestOverview(MeterDevices, meterUnits(first, second));
    QCOMPARE(overview.devices.size(), 1);
    QCOMPARE(overview.devices.first().wholeKwhOnly, wholeKwh);
}

void tst_RestReader::outletMapsOntoTheClassicRecord()
{
    // Here the lists are wrapped in objects, under "devices" and "units", where the other tests
    // pass bare arrays. The reader takes both forms.
    const QByteArray devices = R"({"devices":[{"UID":"d","ain":"08761 0000434","unitUids":["u"],
        "productName":"FRITZ!DECT 200","firmwareVersion":"04.25","isConnected":true}]})";
    const QByteArray units = R"({"units":[{"UID":"u","deviceUid":"d","ain":"08761 0000434","name":"Kitchen",
        "interfaces":{"multimeterInterface":{"state":"valid","power":45300,"energy":123456,"voltage":230120},
                      "temperatureInterface":{"celsius":21.5},"onOffInterface":{"active":true}}}]})";
    const RestOverview overview = readRestOverview(devices, units);
    QCOMPARE(overview.devices.size(), 1);
    const FritzDevice &outlet = overview.devices.first();
    QCOMPARE(outlet.ain, QStringLiteral("08761 0000434"));
    // The name is the unit's own, not the device's product name.
    QCOMPARE(outlet.Name, QStringLiteral("Kitchen"));
    QCOMPARE(outlet.powerMw, std::optional<qint64>(45300));
    QCOMPARE(outlet.energyWh, std::optional<qint64>(123456));
    QCOMPARE(outlet.voltageMv, std::optional<qint64>(230120));
    // 21.5 °C becomes 215, as the record counts in tenths of a degree.
    QCOMPARE(outlet.celsiusTenths, std::optional<qint64>(215));
    QVERIFY(outlet.FunctionBits.Energy && outlet.FunctionBits.Temperature && outlet.FunctionBits.Outlet);
    QVERIFY(!outlet.meterReader);
    // The unit itself has no isConnected here, so the value has to come from its device.
    QVERIFY(outlet.Present);
}

void tst_RestReader::noReadingUnlessValid_data()
{
    // Each row's object is used for both units, and the note is a piece of text that must appear
    // among the overview's notes.
    QTest::addColumn<QByteArray>("meter");
    QTest::addColumn<QString>("note");
    QTest::newRow("notConnected") << QByteArray(R"({"state":"notConnected","power":1,"energy":5})")
                                  << QStringLiteral("notConnected");
    QTest::newRow("no state") << QByteArray(R"({"power":1,"energy":5})") << QStringLiteral("no state");
    // 50000000000 mW is 50,000 kW, which is refused even though the state is valid. The energy of
    // 5 in the same object is fine.
    QTest::newRow("50,000 kW") << QByteArray(R"({"state":"valid","power":50000000000,"energy":5})")
                               << QStringLiteral("power not taken");
    QTest::newRow("negative counter")
        << QByteArray(R"({"state":"valid","power":1,"energy":-5})") << QStringLiteral("energy not taken");
}

void tst_RestReader::noReadingUnlessValid()
{
    QFETCH(QByteArray, meter);
    QFETCH(QString, note);
    const RestOverview overview = readRestOverview(MeterDevices, meterUnits(meter, meter));
    // The meter stays in the list when none of its values can be used; only the fields are empty.
    QCOMPARE(overview.devices.size(), 1);
    const FritzDevice &device = overview.devices.first();
    // A value not taken is empty, never another one in its place.
    QVERIFY(!device.energyWh || *device.energyWh == 5);
    QVERIFY(!device.powerMw || *device.powerMw == 1);
    // In the power row the counter itself is good and may be kept. In the other three rows the
    // state or the counter is at fault, so no energy may come through.
    if (note != QLatin1String("power not taken"))
        QVERIFY(!device.energyWh);
    QVERIFY2(overview.notes.join(QLatin1Char('\n')).contains(note), qPrintable(overview.notes.join('\n')));
}

void tst_RestReader::errorsAreReadNotRaised()
{
    const QByteArray restarted = R"({"errors":[{"message":"global_data not init","field":"","code":3012}]})";
    // The error body arrives in place of the units' list, and the call must return normally with
    // it.
    const RestOverview all = readRestOverview(QByteArray(), restarted);
    QVERIFY(all.devices.isEmpty());
    QCOMPARE(all.errors.size(), 1);
    QCOMPARE(all.errors.first().code, RestErrorCode::NotInitialised);
    // An error for the whole answer names no unit, so its AIN is empty; an error inside a unit
    // carries that unit's AIN, as checked below.
    QVERIFY(all.errors.first().ain.isEmpty());
    QCOMPARE(readRestErrors(restarted).size(), 1);

    // One unit's error: that unit gives nothing, the other its reading.
    const QByteArray units =
        R"([{"UID":"u1","deviceUid":"dev-1","ain":"15282 1234567-1","errors":[{"code":2001,"message":"UID_NOT_FOUND","field":"UID"}]},
            {"UID":"u2","deviceUid":"dev-1","ain":"15282 1234567-2","unitType":"avmMeter",
             "interfaces":{"multimeterInterface":{"state":"valid","power":100,"energy":2000}}}])";
    const RestOverview one = readRestOverview(MeterDevices, units);
    QCOMPARE(one.errors.size(), 1);
    QCOMPARE(one.errors.first().code, RestErrorCode::UidNotFound);
    QCOMPARE(one.errors.first().ain, QStringLiteral("15282 1234567-1"));
    QCOMPARE(one.devices.size(), 1);
    // The export unit's 2000 must not slip into the import counter when the import unit is in
    // error.
    QVERIFY(!one.devices.first().energyWh);
    QCOMPARE(one.devices.first().exportWh, std::optional<qint64>(2000));
}

void tst_RestReader::unknownMembersAreNamedOnce()
{
    // Without a deviceUid the two units stay separate devices. Both carry newThing and
    // fooInterface, which must still be listed once each.
    const QByteArray units =
        R"([{"UID":"a","ain":"1","newThing":1,"interfaces":{"fooInterface":{},"multimeterInterface":{"state":"valid","frequency":50}}},
            {"UID":"b","ain":"2","newThing":2,"interfaces":{"fooInterface":{}}}])";
    const RestOverview overview = readRestOverview(QByteArray(), units);
    QCOMPARE(overview.devices.size(), 2);
    // Names are dotted paths from the unit down. The comparison also fixes their order, with the
    // unit's own member ahead of those inside its interfaces.
    QCOMPARE(overview.unknownFields,
             QStringList({QStringLiteral("unit.newThing"), QStringLiteral("unit.interfaces.fooInterface"),
                          QStringLiteral("unit.interfaces.multimeterInterface.frequency")}));
}

void tst_RestReader::oddAnswersNeverCrash_data()
{
    QTest::addColumn<QByteArray>("units");
    QTest::addColumn<bool>("raises");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("cut short") << QByteArray(R"([{"UID":"u1","ain":"15282)") << true;
    QTest::newRow("not json") << QByteArray("<html>404</html>") << true;
    // Readable JSON, but an object with neither units nor errors is no answer the reader knows, so
    // it raises. The last row, an object with an errors list, does not.
    QTest::newRow("an object without units") << QByteArray(R"({"foo":[]})") << true;
    QTest::newRow("a number") << QByteArray("42") << true;
    QTest::newRow("empty list") << QByteArray("[]") << false;
    // Entries that are no objects are passed over; the list around them is still a valid answer.
    QTest::newRow("units of the wrong kind") << QByteArray(R"([1,"a",null,[],true])") << false;
    QTest::newRow("members of the wrong kind")
        << QByteArray(R"([{"UID":7,"ain":"x","deviceUid":[],"interfaces":"no","isConnected":"yes"}])")
        << false;
    QTest::newRow("values of the wrong kind")
        << QByteArray(
               R"([{"ain":"x","interfaces":{"multimeterInterface":{"state":"valid","power":"lots","energy":{},"voltage":[1]},"temperatureInterface":{"celsius":1e308}}}])")
        << false;
    // The brackets balance, and a list inside a list is harmless in the row above, so it is the
    // depth that makes this one raise.
    QTest::newRow("deep nesting") << QByteArray(5000, '[') + QByteArray(5000, ']') << true;
    QByteArray many = "[";
    for (int i = 0; i < 20000; ++i)
        many +=
            R"({"UID":"u","deviceUid":"d","ain":"15282 1234567-1","unitType":"avmMeter","interfaces":{"multimeterInterface":{"state":"valid","energy":1}}},)";
    // Takes off the comma after the last unit, without which the list would not be valid JSON and
    // the row would raise.
    many.chop(1);
    many += "]";
    QTest::newRow("20000 units of one device") << many << false;
    // 1e999 does not fit a double, so the whole body is refused. The 1e308 used as a temperature
    // above does fit, and has to be dropped by the range check instead.
    QTest::newRow("huge numbers")
        << QByteArray(
               R"([{"ain":"x","interfaces":{"multimeterInterface":{"state":"valid","power":1e999,"energy":-1e999}}}])")
        << true;
    QTest::newRow("errors of the wrong kind")
        << QByteArray(R"({"errors":[1,{"code":"x"},{"code":1e300}]})") << false;
}

void tst_RestReader::oddAnswersNeverCrash()
{
    QFETCH(QByteArray, units);
    QFETCH(bool, raises);
    bool raised = false;
    try {
        const RestOverview overview = readRestOverview(QByteArray(), units);
        for (const FritzDevice &device : overview.devices) {
            QVERIFY(!device.ain.isEmpty());
            // The upper limit is 1,000,000,000 mW, or 1000 kW. The temperature limit below is
            // 10000 tenths, or 1000 °C either way.
            QVERIFY(!device.powerMw || (*device.powerMw >= 0 && *device.powerMw <= 1'000'000'000));
            QVERIFY(!device.celsiusTenths || qAbs(*device.celsiusTenths) <= 10000);
        }
        // The list of unknown names is capped at 50, so a strange answer cannot make it grow
        // without end.
        QVERIFY(overview.unknownFields.size() <= 50);
    } catch (const EJsonError &) {
        raised = true;
    }
    QCOMPARE(raised, raises);
    // Kept outside any try block because this reader must not raise, even for the bodies that make
    // the overview raise.
    readRestErrors(units);
    try {
        // Most rows are no statistics answer at all. Returning and raising EJsonError are both
        // accepted here; another exception would fail the test.
        readRestStatistics(units, QStringLiteral("x"), 0);
    } catch (const EJsonError &) {
    }
}

void tst_RestReader::statisticsOnlyWhereValid()
{
    const QByteArray unit =
        R"({"UID":"u1","interfaces":{"multimeterInterface":{"statistics":{"statisticsState":"valid",
        "energies":[{"interval":900,"statisticsState":"valid","timestamp":1700000000,"values":[25,50,null]},
                    {"interval":86400,"statisticsState":"invalid","timestamp":1700000000,"values":[9999]},
                    {"interval":2678400,"statisticsState":"valid","timestamp":1700000000,"values":[300000]}]}}}})";
    QStringList notes;
    const DeviceHistory history =
        readRestStatistics(unit, QStringLiteral("15282 1234567-1"), 1700000100, &notes);
    QCOMPARE(history.ain, QStringLiteral("15282 1234567-1"));
    // Three series go in, but the one with a grid of 86400 seconds is marked invalid and is left
    // out, so the monthly one moves up to index 1.
    QCOMPARE(history.series.size(), 2);
    // A quarter hour's Wh is its mean power, in the history's hundredths of a watt.
    QCOMPARE(history.series.at(0).kind, HistorySeries::Kind::Power);
    QCOMPARE(history.series.at(0).gridSeconds, qint64(900));
    // The newest time is the series' own timestamp, not the 1700000100 passed to the call.
    QCOMPARE(history.series.at(0).newestTime, qint64(1700000000));
    // 25 Wh in 900 seconds is 25 * 4 = 100 W, or 10000 hundredths, and 50 Wh gives 20000. The null
    // stays as an empty entry, since dropping it would shift the times of its neighbours.
    QCOMPARE(history.series.at(0).values,
             (QList<std::optional<qint64>>{qint64(10000), qint64(20000), std::nullopt}));
    QCOMPARE(history.series.at(1).kind, HistorySeries::Kind::Energy);
    // 2678400 seconds are 31 days. A series this coarse is kept as energy and not turned into a
    // mean power.
    QCOMPARE(history.series.at(1).gridSeconds, qint64(2678400));
    // The skipped series leaves exactly one note, so its absence can be explained.
    QCOMPARE(notes.size(), 1);
    QVERIFY(notes.first().contains(QStringLiteral("invalid")));

    // The outer state decides first: with notYetAvailable there, even an inner series marked valid
    // is not read.
    const DeviceHistory none = readRestStatistics(
        R"({"interfaces":{"multimeterInterface":{"statistics":{"statisticsState":"notYetAvailable","energies":[{"interval":900,"statisticsState":"valid","values":[1]}]}}}})",
        QStringLiteral("a"), 0);
    QVERIFY(none.series.isEmpty());
}

QTEST_GUILESS_MAIN(tst_RestReader)
#include "tst_restreader.moc"
