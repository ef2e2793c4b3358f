/*
 * Checks how readEnergyStats and readDeviceListEx turn the router's JSON text into structures, and
 * which error they raise when they cannot. The statistics tests start from one complete answer,
 * change a member or two with with(), turn the object into text and compare the resulting field or
 * exception. The two readers follow different rules, and the rows pin both down: the statistics
 * reader insists on its members and refuses values out of range, while the device list reader
 * fills in defaults for missing or null members and cuts ID and Battery to their low byte. Error
 * kinds and messages are compared as well, so a changed wording breaks these tests.
 */
#include "core/Errors.h"
#include "fritz/JsonReaders.h"

#include <QtTest>

// Flags in field order: HanfunDevice Alarm HKR Energy Temperature Button Outlet DectRepeater Microphone
// HanfunUnit
static QString flags(const DeviceFunctions &f)
{
    QString s;
    // The order here gives each position of the expected strings its meaning: "0010100000" stands
    // for HKR and Temperature. A flag added in the middle would shift the strings in the tests
    // below.
    for (bool b : {f.HanfunDevice, f.Alarm, f.HKR, f.Energy, f.Temperature, f.Button, f.Outlet,
                   f.DectRepeater, f.Microphone, f.HanfunUnit})
        s += b ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// A complete statistics answer of a plug that reports every member.
static QJsonObject statsObject()
{
    // The forms are mixed: tabType, DeviceID, DeviceSwitchState and CurrentDateInSec are strings
    // that hold numbers, the other numbers are plain. VoltageStat carries a fourth value beyond
    // its anzahl of 3, and EnergyStat has no datatimestamp, so the reader must cope with both.
    return QJsonObject{
        {QStringLiteral("VoltageStat"),
         QJsonObject{{QStringLiteral("ebene"), 0},
                     {QStringLiteral("anzahl"), 3},
                     {QStringLiteral("values"), QJsonArray{230100, 229900, 231000, 7}},
                     {QStringLiteral("times_type"), 10},
                     {QStringLiteral("ID"), 17},
                     {QStringLiteral("datatimestamp"), 0}}},
        {QStringLiteral("MM_Value_Amp"), 263},
        {QStringLiteral("sum_Year"), 120000},
        {QStringLiteral("tabType"), QStringLiteral("10")},
        {QStringLiteral("sum_Day"), 1500},
        {QStringLiteral("MM_Value_Volt"), 230120},
        {QStringLiteral("MM_Value_Power"), 6123},
        {QStringLiteral("MM_Value_Energy"), 91000},
        {QStringLiteral("DeviceID"), QStringLiteral("17")},
        {QStringLiteral("DeviceSwitchState"), QStringLiteral("1")},
        {QStringLiteral("EnergyStat"), QJsonObject{{QStringLiteral("ebene"), 2},
                                                   {QStringLiteral("anzahl"), 2},
                                                   {QStringLiteral("values"), QJsonArray{12, 4294967295LL}},
                                                   {QStringLiteral("times_type"), 10},
                                                   {QStringLiteral("ID"), 17}}},
        {QStringLiteral("sum_Month"), 30000},
        {QStringLiteral("CurrentDateInSec"), QStringLiteral("1735580700")},
        {QStringLiteral("RequestResult"), true},
    };
}

static QString toText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Replaces (or with an undefined value removes) the member at a path like "EnergyStat.anzahl".
static QJsonObject with(QJsonObject o, const QString &path, const QJsonValue &value)
{
    // Only the first dot splits: "EnergyStat.anzahl" gives the head "EnergyStat" and the rest
    // "anzahl", which the recursive call then finds without a dot. The object comes in by value,
    // so the caller's copy stays as it was and calls can be nested.
    const int dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        if (value.isUndefined())
            o.remove(path);
        else
            o.insert(path, value);
        return o;
    }
    const QString head = path.left(dot);
    // The inner object is a copy as well, so the changed one has to be inserted again. A head that
    // is missing or no object starts out as an empty object.
    o.insert(head, with(o.value(head).toObject(), path.mid(dot + 1), value));
    return o;
}

// Undefined has to be named here, because a default QJsonValue is null. Null would leave the
// member in the text, and the readers treat a null member differently from a missing one in the
// statistics.
static const QJsonValue Missing = QJsonValue(QJsonValue::Undefined);

// The energyStat tests cover readEnergyStats, the deviceList tests readDeviceListEx, and
// unreadableAnswersFail runs both. A slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class tst_JsonReader : public QObject
{
    Q_OBJECT

private slots:
    void energyStatReadsEveryMember();
    void energyStatSeriesWithoutValues();
    void energyStatRequestResultForms_data();
    void energyStatRequestResultForms();
    void energyStatPresentReadings_data();
    void energyStatPresentReadings();
    void energyStatFailures_data();
    void energyStatFailures();
    void unreadableAnswersFail_data();
    void unreadableAnswersFail();

    void deviceListReadsMembers();
    void deviceListDefaults();
    void deviceListMemberForms_data();
    void deviceListMemberForms();
    void deviceListFailures_data();
    void deviceListFailures();
    void emptyDevicesGiveEmptyList();
};

void tst_JsonReader::energyStatReadsEveryMember()
{
    const EnergyStats s = readEnergyStats(toText(statsObject()));
    // The JSON names differ from the field names: ebene becomes level and anzahl becomes count.
    QCOMPARE(s.VoltageStat.level, quint8(0));
    QCOMPARE(s.VoltageStat.count, quint8(3));
    QCOMPARE(s.VoltageStat.Values, (QList<quint32>{230100, 229900, 231000})); // beyond anzahl ignored
    QCOMPARE(s.VoltageStat.TimesType, quint8(10));
    QCOMPARE(s.VoltageStat.ID, quint8(17));
    QCOMPARE(s.MMValueAmp, 263);
    QCOMPARE(s.SumYear, 120000u);
    QCOMPARE(s.SumDay, 1500u);
    QCOMPARE(s.SumMonth, 30000u);
    QCOMPARE(s.MMValueVolt, 230120);
    QCOMPARE(s.MMValuePower, 6123);
    // These three arrive as the strings "10", "17" and "1", and CurrentDateInSec further down as a
    // string too; they are read like plain numbers.
    QCOMPARE(s.TabType, quint8(10));
    QCOMPARE(s.DeviceID, quint8(17));
    QCOMPARE(s.DeviceSwitchState, quint8(1));
    QCOMPARE(s.EnergyStat.level, quint8(2));
    // 4294967295 is the largest quint32 and must not turn negative or be refused on its way
    // through the reader.
    QCOMPARE(s.EnergyStat.Values, (QList<quint32>{12, 4294967295u}));
    QCOMPARE(s.EnergyStat.ID, quint8(17));
    QCOMPARE(s.CurrentDate, 1735580700u);
    QVERIFY(s.RequestResult);
}

void tst_JsonReader::energyStatSeriesWithoutValues()
{
    // With anzahl 0 no element is looked up, so the values member may be missing altogether. The
    // same gap with anzahl 3 is an error, see energyStatFailures_data.
    QJsonObject o = with(statsObject(), QStringLiteral("EnergyStat.anzahl"), 0);
    o = with(o, QStringLiteral("EnergyStat.values"), Missing);
    const EnergyStats s = readEnergyStats(toText(o));
    QCOMPARE(s.EnergyStat.count, quint8(0));
    QVERIFY(s.EnergyStat.Values.isEmpty());
    QCOMPARE(s.EnergyStat.TimesType, quint8(10));
    // The other series keeps its own count and values.
    QCOMPARE(s.VoltageStat.Values.size(), 3);
}

void tst_JsonReader::energyStatRequestResultForms_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("false") << QJsonValue(false) << false;
    QTest::newRow("1") << QJsonValue(1) << true;
    QTest::newRow("0") << QJsonValue(0) << false;
    // Any number other than 0 is true, including negative and fractional ones.
    QTest::newRow("-2.5") << QJsonValue(-2.5) << true;
    // The words are accepted in any of these spellings of upper and lower case, and a string that
    // holds a number follows the rule for numbers. Other words, such as "yes", are an error.
    QTest::newRow("\"False\"") << QJsonValue(QStringLiteral("False")) << false;
    QTest::newRow("\"TRUE\"") << QJsonValue(QStringLiteral("TRUE")) << true;
    QTest::newRow("\"0\"") << QJsonValue(QStringLiteral("0")) << false;
    QTest::newRow("\"2\"") << QJsonValue(QStringLiteral("2")) << true;
}

void tst_JsonReader::energyStatRequestResultForms()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, expected);
    const EnergyStats s =
        readEnergyStats(toText(with(statsObject(), QStringLiteral("RequestResult"), value)));
    QCOMPARE(s.RequestResult, expected);
}

void tst_JsonReader::energyStatPresentReadings_data()
{
    // The accepted range runs from the smallest signed to the largest unsigned 32-bit number,
    // -2147483648 to 4294967295. One step beyond either end is refused, as the failure rows for
    // MM_Value_Amp and MM_Value_Power show.
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("6123") << QJsonValue(6123) << 6123;
    QTest::newRow("\"1234\"") << QJsonValue(QStringLiteral("1234")) << 1234;
    QTest::newRow("-9999") << QJsonValue(-9999) << -9999;
    QTest::newRow("\"-9999\"") << QJsonValue(QStringLiteral("-9999")) << -9999;
    QTest::newRow("true") << QJsonValue(true) << 1;
    QTest::newRow("2147483647") << QJsonValue(2147483647LL) << 2147483647;
    // The expected value is written as -2147483647 - 1 because 2147483648 does not fit an int, so
    // the literal with a minus sign would have a wider type.
    QTest::newRow("-2147483648") << QJsonValue(-2147483648LL) << qint32(-2147483647 - 1);
    // A value in the upper half of the unsigned range is kept bit for bit.
    QTest::newRow("4294967295") << QJsonValue(4294967295LL) << -1;
}

void tst_JsonReader::energyStatPresentReadings()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint32, expected);
    // The three readings share one conversion rule, so each row is tried on each of them, with the
    // rest of the answer left intact.
    for (const QString &member : {QStringLiteral("MM_Value_Amp"), QStringLiteral("MM_Value_Volt"),
                                  QStringLiteral("MM_Value_Power")}) {
        const EnergyStats s = readEnergyStats(toText(with(statsObject(), member, value)));
        const qint32 read = member == QLatin1String("MM_Value_Amp")    ? s.MMValueAmp
                            : member == QLatin1String("MM_Value_Volt") ? s.MMValueVolt
                                                                       : s.MMValuePower;
        QCOMPARE(read, expected);
    }
    // All three unavailable at once, as a router reports a device without a meter.
    QJsonObject o = with(statsObject(), QStringLiteral("MM_Value_Amp"), -9999);
    o = with(o, QStringLiteral("MM_Value_Volt"), -9999);
    o = with(o, QStringLiteral("MM_Value_Power"), -9999);
    const EnergyStats s = readEnergyStats(toText(o));
    // The reader hands -9999 on as an ordinary number; it neither raises an error nor replaces it
    // with 0.
    QCOMPARE(s.MMValueAmp, -9999);
    QCOMPARE(s.MMValueVolt, -9999);
    QCOMPARE(s.MMValuePower, -9999);
    // Unavailable readings do not affect the result flag of the answer.
    QVERIFY(s.RequestResult);
}

// Each row breaks the complete answer and names the exact error. In the row with two wrong
// members, CurrentDateInSec stands before sum_Day in the text, because QJsonObject sorts its keys,
// yet sum_Day is reported: the order in which the reader asks for members decides, not their order
// in the text.
void tst_JsonReader::energyStatFailures_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<ErrorKind>("errorKind");
    QTest::addColumn<QString>("message");

    const QJsonObject s = statsObject();
    // The elements 0 and 1 are found, and the third one that anzahl promises is not. The message
    // therefore names index 2, counted from 0.
    QTest::newRow("anzahl 3 with two values")
        << toText(with(s, QStringLiteral("VoltageStat.values"), QJsonArray{1, 2})) << ErrorKind::Json
        << "Value 'VoltageStat.values[2]' not found";
    QTest::newRow("EnergyStat anzahl 3 without values")
        << toText(with(with(s, QStringLiteral("EnergyStat.anzahl"), 3), QStringLiteral("EnergyStat.values"),
                       Missing))
        << ErrorKind::Json << "Value 'EnergyStat.values[0]' not found";
    // The count is a quint8, so 255 would be the largest value that fits. It is refused before any
    // element is read: with four values present, a lookup would otherwise fail at values[4] with
    // the Json kind.
    QTest::newRow("anzahl 256") << toText(with(s, QStringLiteral("VoltageStat.anzahl"), 256))
                                << ErrorKind::Conversion << "'256' is not a valid integer value";
    QTest::newRow("RequestResult missing") << toText(with(s, QStringLiteral("RequestResult"), Missing))
                                           << ErrorKind::Json << "Value 'RequestResult' not found";
    QTest::newRow("EnergyStat ID missing") << toText(with(s, QStringLiteral("EnergyStat.ID"), Missing))
                                           << ErrorKind::Json << "Value 'EnergyStat.ID' not found";
    // The sums are unsigned 32-bit numbers: here a negative value is an error, whereas the
    // MM_Value readings take it.
    QTest::newRow("sum_Day -5") << toText(with(s, QStringLiteral("sum_Day"), -5)) << ErrorKind::Conversion
                                << "'-5' is not a valid integer value";
    QTest::newRow("sum_Day 4294967296")
        << toText(with(s, QStringLiteral("sum_Day"), 4294967296LL)) << ErrorKind::Conversion
        << "'4294967296' is not a valid integer value";
    // One more than the largest value that is still kept bit for bit in
    // energyStatPresentReadings_data.
    QTest::newRow("MM_Value_Power 4294967296")
        << toText(with(s, QStringLiteral("MM_Value_Power"), 4294967296LL)) << ErrorKind::Conversion
        << "'4294967296' is not a valid integer value";
    QTest::newRow("MM_Value_Amp -2147483649")
        << toText(with(s, QStringLiteral("MM_Value_Amp"), -2147483649LL)) << ErrorKind::Conversion
        << "'-2147483649' is not a valid integer value";
    // A byte out of range is an error in the statistics, also when it comes as a string. The
    // device list reader cuts its ID down instead.
    QTest::newRow("DeviceID 2001") << toText(with(s, QStringLiteral("DeviceID"), QStringLiteral("2001")))
                                   << ErrorKind::Conversion << "'2001' is not a valid integer value";
    // A fraction is refused and not rounded.
    QTest::newRow("sum_Year 1.5") << toText(with(s, QStringLiteral("sum_Year"), 1.5)) << ErrorKind::Conversion
                                  << "'1.5' is not a valid integer value";
    QTest::newRow("tabType \"ten\"") << toText(with(s, QStringLiteral("tabType"), QStringLiteral("ten")))
                                     << ErrorKind::Conversion << "'ten' is not a valid integer value";
    // Null is no substitute for a value here. The messages for unsuitable JSON types name both the
    // type found and the type wanted: Byte, Cardinal or Boolean.
    QTest::newRow("DeviceID null") << toText(with(s, QStringLiteral("DeviceID"), QJsonValue::Null))
                                   << ErrorKind::Conversion
                                   << "Conversion from null to Byte is not supported";
    QTest::newRow("sum_Month object")
        << toText(with(s, QStringLiteral("sum_Month"), QJsonObject{})) << ErrorKind::Conversion
        << "Conversion from object to Cardinal is not supported";
    QTest::newRow("RequestResult \"yes\"")
        << toText(with(s, QStringLiteral("RequestResult"), QStringLiteral("yes"))) << ErrorKind::Conversion
        << "'yes' is not a valid boolean value";
    QTest::newRow("RequestResult array")
        << toText(with(s, QStringLiteral("RequestResult"), QJsonArray{})) << ErrorKind::Conversion
        << "Conversion from array to Boolean is not supported";
    // A number has no members, so the error is that of the first member looked up inside it, not
    // one about the type of VoltageStat.
    QTest::newRow("VoltageStat a number") << toText(with(s, QStringLiteral("VoltageStat"), 5))
                                          << ErrorKind::Json << "Value 'VoltageStat.ebene' not found";
    // The first wrong member in reading order is the one reported.
    QTest::newRow("two members wrong")
        << toText(with(with(s, QStringLiteral("CurrentDateInSec"), Missing), QStringLiteral("sum_Day"), -1))
        << ErrorKind::Conversion << "'-1' is not a valid integer value";
    // An array as root gives the same message as an empty object, since VoltageStat.ebene is the
    // first value asked for. The device list reader reports a typecast error for an array.
    QTest::newRow("root an array") << QStringLiteral("[1, 2]") << ErrorKind::Json
                                   << "Value 'VoltageStat.ebene' not found";
    QTest::newRow("root an empty object")
        << QStringLiteral("{}") << ErrorKind::Json << "Value 'VoltageStat.ebene' not found";
}

static void expectError(const std::function<void()> &read, ErrorKind errorKind, const QString &message)
{
    try {
        // The line after this one is reached only when read() returns normally. Kind and message
        // are both compared, since one kind covers several causes.
        read();
        QFAIL("no error raised");
    } catch (const Exception &e) {
        QCOMPARE(e.kind(), errorKind);
        QCOMPARE(e.message(), message);
    }
}

void tst_JsonReader::energyStatFailures()
{
    QFETCH(QString, json);
    QFETCH(ErrorKind, errorKind);
    QFETCH(QString, message);
    // The statistics returned are dropped; only the exception matters.
    expectError([&] { readEnergyStats(json); }, errorKind, message);
}

void tst_JsonReader::unreadableAnswersFail_data()
{
    QTest::addColumn<QString>("json");
    // Only the start of the message is compared, which leaves room for details after it.
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("empty answer") << QString() << "The router's answer is empty";
    // Blanks and line breaks alone count as empty, so they are not reported as invalid JSON.
    QTest::newRow("blanks") << QStringLiteral(" \n") << "The router's answer is empty";
    QTest::newRow("truncated") << QStringLiteral("{\"devices\": [")
                               << "The router's answer is not valid JSON";
    // A lone 5 counts as invalid as well. An array as root passes this stage and fails later with
    // another message, as the "root an array" rows of both readers show.
    QTest::newRow("scalar") << QStringLiteral("5") << "The router's answer is not valid JSON";
    QTest::newRow("HTML page") << QStringLiteral("<html>403</html>")
                               << "The router's answer is not valid JSON";
}

void tst_JsonReader::unreadableAnswersFail()
{
    QFETCH(QString, json);
    QFETCH(QString, messageStart);
    // Both readers have to give the same message for the same unreadable text. The handler takes
    // EJsonError only, so an exception of an unrelated type is not accepted here.
    for (int reader = 0; reader < 2; ++reader) {
        try {
            if (reader == 0)
                readEnergyStats(json);
            else
                readDeviceListEx(json);
            QFAIL("no error raised");
        } catch (const EJsonError &e) {
            QVERIFY2(e.message().startsWith(messageStart), qPrintable(e.message()));
        }
    }
}

void tst_JsonReader::deviceListReadsMembers()
{
    // The second device leaves out several members and lists the others in a different order, and
    // the first has a member that the reader does not know. Members are therefore found by name,
    // and unknown ones are passed over.
    const QString json = QStringLiteral(R"({"count": 2, "devices": [
        {"FunctionBitMask": 35712, "Manufacturer": "AVM", "Identifyer": "11630 0053205", "ID": 16,
         "temperature": 215, "Battery": 0, "ProductName": "Plug A", "Name": "Küche", "FWVersion": "04.27",
         "Model": "FRITZ!DECT 200", "UpdatePresent": 1, "Unknown": {"x": 1}},
        {"FunctionBitMask": 320, "Identifyer": "09995 0523646", "ID": 300, "Battery": 80, "Name": "Bad",
         "UpdatePresent": 0, "temperature": -15}
    ]})");
    const FritzDeviceExList list = readDeviceListEx(json);
    QCOMPARE(list.size(), 2);

    const FritzDeviceEx &a = list.at(0);
    QCOMPARE(a.FunctionBitMask, 35712);
    // The decoded flags must agree with the raw mask, which is kept beside them.
    QVERIFY(a.FunctionBits == decodeFunctionBits(35712));
    QCOMPARE(a.Manufacturer, QStringLiteral("AVM"));
    // The key is spelled "Identifyer" in the answer and fills the field ain.
    QCOMPARE(a.ain, QStringLiteral("11630 0053205"));
    QCOMPARE(a.ID, quint8(16));
    // The temperature is taken over as the integer it is, without scaling.
    QCOMPARE(a.Temp, 215);
    QCOMPARE(a.ProductName, QStringLiteral("Plug A"));
    QCOMPARE(a.Name, QStringLiteral("Küche"));
    QCOMPARE(a.fwVersion, QStringLiteral("04.27"));
    QCOMPARE(a.Model, QStringLiteral("FRITZ!DECT 200"));
    QVERIFY(a.UpdatePresent);

    const FritzDeviceEx &b = list.at(1);
    // The ID 300 keeps only its low byte: 300 - 256 = 44.
    QCOMPARE(b.ID, quint8(44));
    QCOMPARE(b.Battery, quint8(80));
    QCOMPARE(b.Temp, -15);
    // 320 is 256 + 64, two bits set, and two flags come out: HKR and Temperature.
    QCOMPARE(flags(b.FunctionBits), QStringLiteral("0010100000"));
    QVERIFY(!b.UpdatePresent);
}

void tst_JsonReader::deviceListDefaults()
{
    // A missing member and a null member must give the same defaults, so both forms run through
    // the same checks.
    for (const QString &json : {QStringLiteral(R"({"devices": [{}]})"),
                                QStringLiteral(R"({"devices": [{"FunctionBitMask": null, "Manufacturer": null,
                                   "Identifyer": null, "ID": null, "temperature": null, "Battery": null,
                                   "ProductName": null, "Name": null, "FWVersion": null, "Model": null,
                                   "UpdatePresent": null}]})")}) {
        const FritzDeviceExList list = readDeviceListEx(json);
        QCOMPARE(list.size(), 1);
        const FritzDeviceEx &d = list.at(0);
        // The default of the temperature is -1, unlike the other numbers, which start at 0.
        QCOMPARE(d.Temp, -1);
        QCOMPARE(d.FunctionBitMask, 0);
        QCOMPARE(flags(d.FunctionBits), QStringLiteral("0000000000"));
        QCOMPARE(d.ID, quint8(0));
        QCOMPARE(d.Battery, quint8(0));
        QVERIFY(!d.UpdatePresent);
        QVERIFY(d.Manufacturer.isEmpty() && d.ain.isEmpty() && d.ProductName.isEmpty() &&
                d.Name.isEmpty() && d.fwVersion.isEmpty() && d.Model.isEmpty());
        // Fields no member fills keep their initial values.
        QCOMPARE(d.PollTimeout, 0);
        QCOMPARE(d.DeviceType, 0);
        QCOMPARE(d.PollIntervall, 0);
        QVERIFY(!d.PollActive && !d.BatteryLow && !d.ShowDevice && !d.isConfigSupported);
        QVERIFY(d.Grouphash.isEmpty() && d.PowerNow.isEmpty() && d.SubModel.isEmpty() &&
                d.GroupType.isEmpty());
    }
}

void tst_JsonReader::deviceListMemberForms_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("expected");

    // ID and Battery keep the low eight bits of the number: 300 - 256 = 44, 2038 - 7 * 256 = 246,
    // and -1 has all eight bits set, which gives 255.
    QTest::newRow("ID 300") << "ID" << QJsonValue(300) << "44";
    QTest::newRow("ID \"2038\"") << "ID" << QJsonValue(QStringLiteral("2038")) << "246";
    QTest::newRow("ID -1") << "ID" << QJsonValue(-1) << "255";
    QTest::newRow("Battery 300") << "Battery" << QJsonValue(300) << "44";
    QTest::newRow("temperature 215") << "temperature" << QJsonValue(215) << "215";
    QTest::newRow("temperature \"-35\"") << "temperature" << QJsonValue(QStringLiteral("-35")) << "-35";
    QTest::newRow("UpdatePresent true") << "UpdatePresent" << QJsonValue(true) << "true";
    QTest::newRow("UpdatePresent 1") << "UpdatePresent" << QJsonValue(1) << "true";
    QTest::newRow("UpdatePresent \"1\"") << "UpdatePresent" << QJsonValue(QStringLiteral("1")) << "true";
    // Only 1 or true means that an update is present. This differs from RequestResult in the
    // statistics, where any number other than 0 is true.
    QTest::newRow("UpdatePresent 2") << "UpdatePresent" << QJsonValue(2) << "false";
    QTest::newRow("UpdatePresent false") << "UpdatePresent" << QJsonValue(false) << "false";
    // Numbers and booleans are turned into text for a string member; an object is refused, see
    // deviceListFailures_data.
    QTest::newRow("Name 5") << "Name" << QJsonValue(5) << "5";
    QTest::newRow("Name 2.5") << "Name" << QJsonValue(2.5) << "2.5";
    QTest::newRow("Name true") << "Name" << QJsonValue(true) << "true";
    // In -1 every bit is set, so all ten flags come out.
    QTest::newRow("FunctionBitMask -1") << "FunctionBitMask" << QJsonValue(-1) << "1111111111";
    // The mask may come as a string too: 8208 is 8192 + 16, and the two bits give the flags Alarm
    // and HanfunUnit.
    QTest::newRow("FunctionBitMask \"8208\"")
        << "FunctionBitMask" << QJsonValue(QStringLiteral("8208")) << "0100000001";
}

void tst_JsonReader::deviceListMemberForms()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);

    // The device has just the member under test, so the result cannot depend on the others.
    const QJsonObject root{{QStringLiteral("devices"), QJsonArray{QJsonObject{{member, value}}}}};
    const FritzDeviceExList list = readDeviceListEx(toText(root));
    QCOMPARE(list.size(), 1);
    const FritzDeviceEx &d = list.at(0);
    // Fields of different types are compared as text, so one expected column serves all rows. A
    // row for a further member needs its own branch here, since the last one takes any other name
    // for the function bits.
    QString read;
    if (member == QLatin1String("ID"))
        read = QString::number(d.ID);
    else if (member == QLatin1String("Battery"))
        read = QString::number(d.Battery);
    else if (member == QLatin1String("temperature"))
        read = QString::number(d.Temp);
    else if (member == QLatin1String("UpdatePresent"))
        read = d.UpdatePresent ? QStringLiteral("true") : QStringLiteral("false");
    else if (member == QLatin1String("Name"))
        read = d.Name;
    else
        read = flags(d.FunctionBits);
    QCOMPARE(read, expected);
}

void tst_JsonReader::deviceListFailures_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<ErrorKind>("errorKind");
    QTest::addColumn<QString>("message");

    // The first device is fine and the fault is in the second: one bad member fails the whole
    // list, and no partial list is returned.
    QTest::newRow("Name {}") << QStringLiteral(R"({"devices": [{"ID": 16}, {"Name": {}}]})")
                             << ErrorKind::Conversion << "Conversion from object to String is not supported";
    QTest::newRow("ID \"abc\"") << QStringLiteral(R"({"devices": [{"ID": "abc"}]})") << ErrorKind::Conversion
                                << "'abc' is not a valid integer value";
    // The temperature has to be a whole number; 21.5 is not cut to 21.
    QTest::newRow("temperature 21.5") << QStringLiteral(R"({"devices": [{"temperature": 21.5}]})")
                                      << ErrorKind::Conversion << "'21.5' is not a valid integer value";
    // The ID is read as a signed 32-bit number before it is cut to a byte. So 300 passes and
    // becomes 44, while 2147483648, one above the largest int, is refused.
    QTest::newRow("ID 2147483648") << QStringLiteral(R"({"devices": [{"ID": 2147483648}]})")
                                   << ErrorKind::Conversion << "'2147483648' is not a valid integer value";
    // UpdatePresent is read as a number and compared with 1, which is why the message speaks of
    // Integer and not of Boolean.
    QTest::newRow("UpdatePresent []")
        << QStringLiteral(R"({"devices": [{"UpdatePresent": []}]})") << ErrorKind::Conversion
        << "Conversion from array to Integer is not supported";
    // A missing list and one of the wrong type are told apart by their messages.
    QTest::newRow("no devices member")
        << QStringLiteral(R"({"count": 0})") << ErrorKind::Json << "Value 'devices' not found";
    QTest::newRow("devices an object")
        << QStringLiteral(R"({"devices": {}})") << ErrorKind::Json << "Invalid class typecast";
    // Null gives a default for a member of a device, but not for the list itself.
    QTest::newRow("devices null") << QStringLiteral(R"({"devices": null})") << ErrorKind::Json
                                  << "Invalid class typecast";
    QTest::newRow("root an array") << QStringLiteral(R"([{"devices": []}])") << ErrorKind::Json
                                   << "Invalid class typecast";
    // Each element has to be an object. The empty one before it is valid and yields a device with
    // defaults, so the 5 is what fails.
    QTest::newRow("device a number") << QStringLiteral(R"({"devices": [{}, 5]})") << ErrorKind::Json
                                     << "Invalid class typecast";
}

void tst_JsonReader::deviceListFailures()
{
    QFETCH(QString, json);
    QFETCH(ErrorKind, errorKind);
    QFETCH(QString, message);
    // The returned list is dropped, as in energyStatFailures.
    expectError([&] { readDeviceListEx(json); }, errorKind, message);
}

void tst_JsonReader::emptyDevicesGiveEmptyList()
{
    // A router without devices is a normal answer and no error, in contrast to an answer without
    // the devices member.
    QVERIFY(readDeviceListEx(QStringLiteral(R"({"devices": []})")).isEmpty());
}

// None of these tests needs a GUI. The moc output is included below because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_JsonReader)
#include "tst_jsonreader.moc"
