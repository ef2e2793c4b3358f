/*
 * Checks readDeviceList, which turns the router's XML answer into a FritzDeviceList, through Qt
 * Test. The helpers nest into each other: attributes goes into entry, entries go into deviceList,
 * and the finished text goes through read, which sends the reader's warnings to a log made anew
 * for every test row. Results are compared twice over, as the raw integers kept in the record and
 * as the text that shown makes of them under the default locale. Input that breaks the rules must
 * end in EConvertError or EXmlError. The memory test runs this same program again as a child
 * process, which main recognises by its arguments before the test run is set up.
 */
#include "core/Errors.h"
#include "core/TextLog.h"
#include "fritz/DeviceListReader.h"

#include <QtTest>

#include <cstdio>

// Energy (bit 7), temperature (bit 8) and thermostat (bit 6): every optional group is read.
static const QString AllGroups = QStringLiteral("448");

// The mask comes first in the parameter list because most callers change only that, while the
// markers in the text are in the order id, mask. The six attributes are the ones an entry must
// have: malformedEntryFailsWholeList removes them one at a time and expects an error each time.
// Values go in unescaped, so a quote or an ampersand in them would break the XML.
static QString attributes(const QString &mask = AllGroups, const QString &id = QStringLiteral("16"))
{
    return QStringLiteral("identifier=\"08761 0000001\" id=\"%1\" functionbitmask=\"%2\" fwversion=\"04.27\" "
                          "manufacturer=\"AVM\" productname=\"Test Plug\"")
        .arg(id, mask);
}

// The tag fills both %1 markers, so the start and end tags match. Passing the three values to one
// arg call replaces the markers in a single pass; a percent sign with a digit inside body or attrs
// is therefore left as it stands.
static QString entry(const QString &attrs, const QString &body, const QString &tag = QStringLiteral("device"))
{
    return QStringLiteral("<%1 %2>%3</%1>").arg(tag, attrs, body);
}

// Version 1 is the only value used here that the reader accepts without a warning, so tests that
// expect an empty log rely on this default.
static QString deviceList(const QString &entries, const QString &version = QStringLiteral("1"))
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<devicelist version=\"%1\" fwversion=\"7.57\">"
               "%2</devicelist>")
        .arg(version, entries);
}

// A reading as the windows show it under the default locale; empty where the device has none.
static QString shown(const FritzDevice &device, DeviceReading which)
{
    // An empty optional means that the device lacks the function, which differs from a function
    // without a number: that one still yields a reading, shown as 0. QLocale() copies the current
    // default, so a locale set by the test takes effect here.
    const std::optional<RouterReading> reading = deviceReading(device, which);
    return reading ? readingText(*reading, QLocale()) : QString();
}

// Flags in field order: HanfunDevice Alarm HKR Energy Temperature Button Outlet DectRepeater Microphone
// HanfunUnit
static QString flags(const DeviceFunctions &f)
{
    // A failed comparison of these strings shows at once which flag differs. For example, mask
    // 8208 is 8192 + 16 and gives 0100000001: Alarm in second place and HanfunUnit in tenth.
    QString s;
    for (bool b : {f.HanfunDevice, f.Alarm, f.HKR, f.Energy, f.Temperature, f.Button, f.Outlet,
                   f.DectRepeater, f.Microphone, f.HanfunUnit})
        s += b ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// Qt Test runs the private slots as tests in the order declared. A slot whose name ends in _data
// is not a test but supplies the rows for the slot of the same name without the ending, so the two
// must be renamed together. The slots init and cleanup run around every row, not once for the
// whole class.
class tst_XmlReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readingsAreScaledAndFormatted_data();
    void readingsAreScaledAndFormatted();
    void threeEntriesReadInDocumentOrder();
    void emptyListYieldsEmptyArrayWithoutLog();
    void otherVersionLogsOneWarningAndReadsOn();
    void warningsGoToTheGivenLogAtLevelZero();
    void badFunctionBitmaskIsLoggedAndReadAsZero_data();
    void badFunctionBitmaskIsLoggedAndReadAsZero();
    void malformedEntryFailsWholeList_data();
    void malformedEntryFailsWholeList();
    void unreadableAnswerFails_data();
    void unreadableAnswerFails();
    void hostileAnswersAreRefused_data();
    void hostileAnswersAreRefused();
    void groupsAndPhantomEntriesAreRecords();
    void optionalGroupsFollowFunctionBitsOnly();
    void missingValuesTakeTheirFallbacks();
    void thermostatFieldsAreRead();
    void windowOpenIsReadInBothSpellings_data();
    void windowOpenIsReadInBothSpellings();
    void integerFields_data();
    void integerFields();
    void prettyPrintedValuesAreTrimmed();
    void firstElementOfANameIsReadWithAllItsText();
    void commentsAndBlanksAfterTheListAreRead();
    void textOverPiecesOfALongAnswerIsReadWhole_data();
    void textOverPiecesOfALongAnswerIsReadWhole();
    void largeListPeakMemoryIsBounded();

private:
    // The reader's warnings are errors-level lines: they must show at the lowest log level.
    FritzDeviceList read(const QString &xml)
    {
        // A warning sent at level 1 or above is dropped here, so a test that compares the log's
        // lines fails when the reader picks too high a level. Exceptions from the reader pass
        // through to the calling test.
        return readDeviceList(xml, [this](const QString &line, qint32 level) {
            if (level <= 0)
                m_log->add(line);
        });
    }

    // Owned by this class and valid only between init and cleanup, so read must be called from
    // within a test.
    TextLog *m_log = nullptr;
};

// Runs before every test and every data row, so no line logged by one row can be counted in the
// next. The C locale makes the expected texts, with their full stop, independent of the machine's
// settings.
void tst_XmlReader::init()
{
    m_log = new TextLog;
    QLocale::setDefault(QLocale::c());
}

// Qt Test calls this after a failed row too, although the failing macro has already left the test
// function. That is why the log is deleted and the German locale undone here and not at the end of
// a test.
void tst_XmlReader::cleanup()
{
    delete m_log;
    m_log = nullptr;
    QLocale::setDefault(QLocale::c());
}

// Each row gives one element, its text as the router sends it, and the text to be shown. Power,
// voltage and energy are divided by 1000, celsius and offset by 10, and the thermostat's values by
// 2. Power and temperatures show one decimal, voltage and energy none.
void tst_XmlReader::readingsAreScaledAndFormatted_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("german");
    QTest::addColumn<QString>("expected");

    QTest::newRow("power 4567") << "power"
                                << "4567" << false << "4.6";
    QTest::newRow("power 123456") << "power"
                                  << "123456" << false << "123.5";
    // Four significant digits are kept before the decimals are laid out: 2345.678 becomes 2346 and
    // is then shown as 2346.0.
    QTest::newRow("power 2345678") << "power"
                                   << "2345678" << false << "2346.0";
    // 9999.96 still has four digits before the point, but rounding lifts it to 10000, which needs
    // five. The choice of the exponent form must therefore look at the rounded value, not the one
    // before rounding.
    QTest::newRow("power 9999960") << "power"
                                   << "9999960" << false << "1E4";
    QTest::newRow("power 0") << "power"
                             << "0" << false << "0.0";
    // 0.25 is held exactly in binary, so this is a true tie. It goes up to 0.3, where rounding to
    // the even digit would give 0.2.
    QTest::newRow("power 250") << "power"
                               << "250" << false << "0.3";
    QTest::newRow("power 4550") << "power"
                                << "4550" << false << "4.6";
    QTest::newRow("power 4549") << "power"
                                << "4549" << false << "4.5";
    QTest::newRow("power 49") << "power"
                              << "49" << false << "0.0";
    // -0.04 rounds to zero and must lose its sign; a plain formatting of the number would show
    // -0.0.
    QTest::newRow("power -40") << "power"
                               << "-40" << false << "0.0";
    QTest::newRow("power -1500") << "power"
                                 << "-1500" << false << "-1.5";
    // For the next three rows the text holds no whole number. The record then has no value, but
    // the energy bit is set in the default mask, so the reading is shown as zero and not as an
    // empty text.
    QTest::newRow("power empty") << "power"
                                 << "" << false << "0.0";
    QTest::newRow("power inval") << "power"
                                 << "inval" << false << "0.0";
    QTest::newRow("power 1,5 with full stop") << "power"
                                              << "1,5" << false << "0.0";
    QTest::newRow("voltage 230456") << "voltage"
                                    << "230456" << false << "230";
    // 0.5 V is a tie at no decimals and goes up to 1.
    QTest::newRow("voltage 500") << "voltage"
                                 << "500" << false << "1";
    QTest::newRow("voltage empty") << "voltage"
                                   << "" << false << "0";
    QTest::newRow("energy 12345") << "energy"
                                  << "12345" << false << "12";
    QTest::newRow("energy 9999499") << "energy"
                                    << "9999499" << false << "9999";
    // 12345.678 needs five digits before the point, so it takes the exponent form with four
    // significant digits, 1.235E4. Zeros at the end of the mantissa are left out, as the next row
    // shows with 1E4 for 10000.
    QTest::newRow("energy 12345678") << "energy"
                                     << "12345678" << false << "1.235E4";
    QTest::newRow("energy 10000000") << "energy"
                                     << "10000000" << false << "1E4";
    QTest::newRow("energy 123456789") << "energy"
                                      << "123456789" << false << "1.235E5";
    // Single precision: 16784999 is held as 16785000, which rounds up.
    QTest::newRow("energy 16784999") << "energy"
                                     << "16784999" << false << "1.679E4";
    // The minus sign must not change the rounding: -12345.678 gives the same digits as its
    // positive counterpart.
    QTest::newRow("energy -12345678") << "energy"
                                      << "-12345678" << false << "-1.235E4";
    // Ten digits and more once overflowed a 32-bit number on the way; past 64 bits it is no number.
    QTest::newRow("power 9999999999") << "power"
                                      << "9999999999" << false << "1E7";
    QTest::newRow("power -9999999999") << "power"
                                       << "-9999999999" << false << "-1E7";
    // The largest unsigned 32-bit number and, in the next row, the first one past the signed
    // range. If either passed through a 32-bit signed integer it would come out negative; the
    // expected texts are 4294967.295 and 2147483.648 rounded to four digits.
    QTest::newRow("energy 4294967295") << "energy"
                                       << "4294967295" << false << "4.295E6";
    QTest::newRow("energy 2147483648") << "energy"
                                       << "2147483648" << false << "2.147E6";
    // Fifteen digits fit in 64 bits. Divided by 1000 this is 999999999999.999, which rounds up to
    // the next power of ten. The twenty digits of the next row do not fit and count as no number.
    QTest::newRow("voltage 999999999999999") << "voltage"
                                             << "999999999999999" << false << "1E12";
    QTest::newRow("voltage 99999999999999999999") << "voltage"
                                                  << "99999999999999999999" << false << "0";
    // Leading zeros are skipped and not taken for another number base, and the length of the text
    // alone does not make it overflow.
    QTest::newRow("celsius 0000000000215") << "celsius"
                                           << "0000000000215" << false << "21.5";
    QTest::newRow("celsius 215") << "celsius"
                                 << "215" << false << "21.5";
    QTest::newRow("celsius -55") << "celsius"
                                 << "-55" << false << "-5.5";
    QTest::newRow("celsius empty") << "celsius"
                                   << "" << false << "0.0";
    QTest::newRow("offset -15") << "offset"
                                << "-15" << false << "-1.5";
    // A plus sign in front of the digits is accepted, as the minus sign is.
    QTest::newRow("offset +5") << "offset"
                               << "+5" << false << "0.5";
    QTest::newRow("tist 41") << "tist"
                             << "41" << false << "20.5";
    QTest::newRow("tist empty") << "tist"
                                << "" << false << "0.0";
    // The values 253 and 254 get no special treatment at this level. They are halved like every
    // other target: 253 / 2 = 126.5.
    QTest::newRow("tsoll 253") << "tsoll"
                               << "253" << false << "126.5";
    QTest::newRow("tsoll 254") << "tsoll"
                               << "254" << false << "127.0";
    QTest::newRow("absenk 32") << "absenk"
                               << "32" << false << "16.0";
    QTest::newRow("komfort 43") << "komfort"
                                << "43" << false << "21.5";
    // From here on the rows run under the German locale, which changes the decimal sign of the
    // output only. The text from the router is read the same way as before.
    QTest::newRow("German celsius 215") << "celsius"
                                        << "215" << true << "21,5";
    QTest::newRow("German power 4567") << "power"
                                       << "4567" << true << "4,6";
    QTest::newRow("German energy 12345678") << "energy"
                                            << "12345678" << true << "1,235E4";
    QTest::newRow("German voltage 230456") << "voltage"
                                           << "230456" << true << "230";
    // The router sends whole numbers only; a decimal is no number in any locale.
    QTest::newRow("German power 1500,5") << "power"
                                         << "1500,5" << true << "0,0";
    QTest::newRow("German power 1.500") << "power"
                                        << "1.500" << true << "0,0";
    QTest::newRow("German tsoll empty") << "tsoll"
                                        << "" << true << "0,0";
}

void tst_XmlReader::readingsAreScaledAndFormatted()
{
    QFETCH(QString, element);
    QFETCH(QString, text);
    QFETCH(bool, german);
    QFETCH(QString, expected);

    // Has to happen before shown is called, as that takes the default locale at the moment of the
    // call. cleanup sets it back.
    if (german)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    const QString value = QStringLiteral("<%1>%2</%1>").arg(element, text);
    // The reader looks for a value inside its group, so the bare element would not be found. Names
    // that match neither of the first two branches fall into the thermostat group; a new element
    // of another group needs a branch here as well as a line in the map below.
    QString body;
    if (element == QLatin1String("power") || element == QLatin1String("voltage") ||
        element == QLatin1String("energy"))
        body = QStringLiteral("<powermeter>") + value + QStringLiteral("</powermeter>");
    else if (element == QLatin1String("celsius") || element == QLatin1String("offset"))
        body = QStringLiteral("<temperature>") + value + QStringLiteral("</temperature>");
    else
        body = QStringLiteral("<hkr>") + value + QStringLiteral("</hkr>");

    const FritzDeviceList list = read(deviceList(entry(attributes(), body)));
    QCOMPARE(list.size(), 1);
    const FritzDevice &d = list.at(0);
    // QMap::value returns the enum's zero value for a name that is not in the map, and the row
    // would then compare the wrong reading. Every element named in the data rows needs its line
    // here.
    const QMap<QString, DeviceReading> fields{
        {QStringLiteral("power"), DeviceReading::Power},
        {QStringLiteral("voltage"), DeviceReading::Voltage},
        {QStringLiteral("energy"), DeviceReading::Energy},
        {QStringLiteral("celsius"), DeviceReading::Celsius},
        {QStringLiteral("offset"), DeviceReading::Offset},
        {QStringLiteral("tist"), DeviceReading::ThermostatActual},
        {QStringLiteral("tsoll"), DeviceReading::ThermostatTarget},
        {QStringLiteral("absenk"), DeviceReading::ThermostatEconomy},
        {QStringLiteral("komfort"), DeviceReading::ThermostatComfort},
    };
    QCOMPARE(shown(d, fields.value(element)), expected);
    // This holds for the rows with unreadable numbers too: they count as missing values and are
    // not worth a warning, unlike a bad function bitmask.
    QCOMPARE(m_log->count(), 0);
}

// One realistic answer with three kinds of device. The records must keep the order of the entries,
// and nothing may leak from one entry into the next, which is why the entries differ in the groups
// they hold.
void tst_XmlReader::threeEntriesReadInDocumentOrder()
{
    // The masks decide what is expected below. 35712 is 32768 + 2048 + 512 + 256 + 128, so bits 7
    // and 8 are set and bit 6 is not: a meter and a sensor but no thermostat. 320 is 256 + 64, a
    // sensor and a thermostat but no meter. 8208 is 8192 + 16 and has none of the three.
    const QString xml = deviceList(
        entry(QStringLiteral(
                  "identifier=\"11630 0053205\" id=\"16\" functionbitmask=\"35712\" fwversion=\"04.27\" "
                  "manufacturer=\"AVM\" productname=\"Plug A\""),
              QStringLiteral(
                  "<present>1</present><txbusy>0</txbusy><name>Küche &amp; Bad</name>"
                  "<switch><state>1</state><lock>1</lock></switch>"
                  "<powermeter><voltage>229928</voltage><power>61230</power><energy>51407</energy>"
                  "</powermeter><temperature><celsius>230</celsius><offset>-20</offset></temperature>")) +
        entry(
            QStringLiteral(
                "identifier=\"09995 0523646\" id=\"17\" functionbitmask=\"320\" fwversion=\"05.08\" "
                "manufacturer=\"AVM\" productname=\"Thermostat B\""),
            QStringLiteral("<present>0</present><name>Wohnzimmer</name><battery>80</battery>"
                           "<batterylow>1</batterylow><temperature><celsius>220</celsius><offset>-10</offset>"
                           "</temperature><hkr><tist>44</tist><tsoll>43</tsoll><absenk>35</absenk>"
                           "<komfort>43</komfort><battery>70</battery></hkr>")) +
        entry(QStringLiteral("identifier=\"13077 0000099-1\" id=\"406\" functionbitmask=\"8208\" "
                             "fwversion=\"0.0\" manufacturer=\"0x0feb\" productname=\"HAN-FUN unit\""),
              QStringLiteral("<present>1</present><name>Window</name><alert><state>0</state></alert>")));

    const FritzDeviceList list = read(xml);
    QCOMPARE(list.size(), 3);

    const FritzDevice &a = list.at(0);
    QCOMPARE(a.ain, QStringLiteral("11630 0053205"));
    QCOMPARE(a.ID, quint8(16));
    QCOMPARE(a.fwVersion, QStringLiteral("04.27"));
    QCOMPARE(a.Manufacturer, QStringLiteral("AVM"));
    QCOMPARE(a.ProductName, QStringLiteral("Plug A"));
    QCOMPARE(a.FunctionBitMask, 35712);
    QVERIFY(a.FunctionBits == decodeFunctionBits(35712));
    QVERIFY(a.Present);
    QCOMPARE(a.Name, QStringLiteral("Küche & Bad"));
    // The entry has no battery element, and -1 marks that at device level. A real charge of 0
    // stays distinct from it.
    QCOMPARE(a.Battery, -1);
    QVERIFY(!a.BatteryLow);
    // The record keeps the router's own whole numbers. Scaling and rounding happen only when a
    // text is made of them, so 229928 stays exact here while the shown voltage is 230.
    QCOMPARE(a.voltageMv, std::optional<qint64>(229928));
    QCOMPARE(a.powerMw, std::optional<qint64>(61230));
    QCOMPARE(a.energyWh, std::optional<qint64>(51407));
    QCOMPARE(a.celsiusTenths, std::optional<qint64>(230));
    QCOMPARE(a.offsetTenths, std::optional<qint64>(-20));
    QCOMPARE(shown(a, DeviceReading::Voltage), QStringLiteral("230"));
    QCOMPARE(shown(a, DeviceReading::Power), QStringLiteral("61.2"));
    QCOMPARE(shown(a, DeviceReading::Energy), QStringLiteral("51"));
    QCOMPARE(shown(a, DeviceReading::Celsius), QStringLiteral("23.0"));
    QCOMPARE(shown(a, DeviceReading::Offset), QStringLiteral("-2.0"));
    QCOMPARE(shown(a, DeviceReading::ThermostatActual), QString()); // no HKR bit
    QVERIFY(!a.HKR.Lock);            // the switch's lock is not the thermostat's
    // Zero is the initial value, left alone because the thermostat group is not read without its
    // bit. Once the group is read and its battery is missing, the value is 255 instead.
    QCOMPARE(a.HKR.Batt, quint8(0));

    const FritzDevice &b = list.at(1);
    QCOMPARE(b.ID, quint8(17));
    QVERIFY(!b.Present);
    // This entry has two battery elements, 80 directly under the device and 70 inside hkr. The
    // different numbers show that a search for the outer one does not pick up the inner one, and
    // the other way round.
    QCOMPARE(b.Battery, 80);
    QVERIFY(b.BatteryLow);
    QCOMPARE(shown(b, DeviceReading::Power), QString());
    QCOMPARE(shown(b, DeviceReading::Celsius), QStringLiteral("22.0"));
    QCOMPARE(b.HKR.actualHalfDegrees, std::optional<qint64>(44));
    QCOMPARE(b.HKR.targetHalfDegrees, std::optional<qint64>(43));
    QCOMPARE(b.HKR.economyHalfDegrees, std::optional<qint64>(35));
    QCOMPARE(b.HKR.comfortHalfDegrees, std::optional<qint64>(43));
    QCOMPARE(shown(b, DeviceReading::ThermostatActual), QStringLiteral("22.0"));
    QCOMPARE(shown(b, DeviceReading::ThermostatTarget), QStringLiteral("21.5"));
    QCOMPARE(shown(b, DeviceReading::ThermostatEconomy), QStringLiteral("17.5"));
    QCOMPARE(b.HKR.Batt, quint8(70));

    const FritzDevice &c = list.at(2);
    QCOMPARE(c.ain, QStringLiteral("13077 0000099-1"));
    // ID has eight bits, so 406 is kept as 406 - 256 = 150.
    QCOMPARE(c.ID, quint8(406 & 0xFF));
    QCOMPARE(flags(c.FunctionBits), QStringLiteral("0100000001"));
    QCOMPARE(shown(c, DeviceReading::Celsius), QString());

    // Fields the reader never fills keep their initial values.
    for (const FritzDevice &d : list) {
        QVERIFY(!d.PollActive);
        QVERIFY(!d.UpdatePresent);
        QCOMPARE(d.DeviceType, 0);
        QVERIFY(d.grouptype.isEmpty() && d.Model.isEmpty() && d.SubModel.isEmpty());
        QVERIFY(!d.AlertState && d.AlertLast.isEmpty() && d.GroupMaster.isEmpty() &&
                d.GroupMembers.isEmpty());
        QVERIFY(!d.HKR.BoostActive && d.HKR.BoostActiveEnd.isEmpty() && d.HKR.WindowOpenActiveEnd.isEmpty());
    }
    QCOMPARE(m_log->count(), 0);
}

// A list without entries is a valid answer, whether the element closes itself or holds only blanks
// and line breaks. Such blanks between the tags must not count as an entry, whereas a comment in
// the same place does and fails the list.
void tst_XmlReader::emptyListYieldsEmptyArrayWithoutLog()
{
    QVERIFY(read(QStringLiteral("<devicelist version=\"1\"/>")).isEmpty());
    QVERIFY(read(QStringLiteral("<devicelist version=\"1\">\n  \n</devicelist>")).isEmpty());
    QCOMPARE(m_log->count(), 0);
}

// An unknown version is no reason to refuse the answer. The warning comes once for the list and
// not once per entry, and it quotes the version found. Both entries carry the same identifier and
// id, and both are kept: the reader does not merge duplicates.
void tst_XmlReader::otherVersionLogsOneWarningAndReadsOn()
{
    const FritzDeviceList list = read(deviceList(entry(attributes(), QStringLiteral("<name>A</name>")) +
                                                     entry(attributes(), QStringLiteral("<name>B</name>")),
                                                 QStringLiteral("2")));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(1).Name, QStringLiteral("B"));
    QCOMPARE(m_log->lines(), QStringList{QStringLiteral("Warning!! Devicelist version is <> 1 (2)")});
}

void tst_XmlReader::warningsGoToTheGivenLogAtLevelZero()
{
    // The client's worker hands the reader a log of its own; the reader writes nowhere else.
    const QString xml = deviceList(entry(attributes(QStringLiteral("x")), QString()), QStringLiteral("1.1"));
    // Keeping the level beside each line lets the test check both, as well as the order: the
    // version belongs to the list element and is judged before the first entry's bitmask.
    QList<QPair<QString, qint32>> lines;
    const FritzDeviceList list = readDeviceList(xml, [&lines](const QString &line, qint32 level) {
        lines.append({line, level});
    });
    QCOMPARE(list.size(), 1);
    QCOMPARE(lines,
             (QList<QPair<QString, qint32>>{{QStringLiteral("Warning!! Devicelist version is <> 1 (1.1)"), 0},
                                            {QStringLiteral("FunctionBitmask is NAN! str=x"), 0}}));
    // Without a log the warnings are dropped and the list is read all the same.
    QCOMPARE(readDeviceList(xml).size(), 1);
    QCOMPARE(m_log->count(), 0);
}

// The mask must be a whole decimal number within 32 bits. 0x1C0 is 448 in hexadecimal and is still
// refused. 4294967296 is 2 to the power of 32; cut to 32 bits it would turn into 0 without a word,
// so this row depends on the logged line to tell the two apart.
void tst_XmlReader::badFunctionBitmaskIsLoggedAndReadAsZero_data()
{
    QTest::addColumn<QString>("mask");
    QTest::newRow("abc") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("448.0") << "448.0";
    QTest::newRow("0x1C0") << "0x1C0";
    QTest::newRow("4294967296") << "4294967296";
}

void tst_XmlReader::badFunctionBitmaskIsLoggedAndReadAsZero()
{
    QFETCH(QString, mask);
    // Readings of all three optional groups are present, so the empty texts below can only come
    // from the mask that was read as zero.
    const QString body =
        QStringLiteral("<powermeter><power>1000</power></powermeter>"
                       "<temperature><celsius>215</celsius></temperature><hkr><tist>40</tist></hkr>");
    const FritzDeviceList list = read(deviceList(entry(attributes(mask), body)));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).FunctionBitMask, 0);
    QCOMPARE(flags(list.at(0).FunctionBits), QStringLiteral("0000000000"));
    QCOMPARE(shown(list.at(0), DeviceReading::Power), QString());
    QCOMPARE(shown(list.at(0), DeviceReading::Celsius), QString());
    QCOMPARE(shown(list.at(0), DeviceReading::ThermostatActual), QString());
    QCOMPARE(m_log->lines(), QStringList{QStringLiteral("FunctionBitmask is NAN! str=") + mask});
}

// Every broken list starts with a good entry where the fault lies in an entry. This shows that one
// bad entry discards the good one as well, and that the messages count entries from 1.
void tst_XmlReader::malformedEntryFailsWholeList_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("message");

    const QString good = entry(attributes(), QStringLiteral("<name>good</name>"));
    const QStringList names{QStringLiteral("identifier"),  QStringLiteral("id"),
                            QStringLiteral("fwversion"),   QStringLiteral("manufacturer"),
                            QStringLiteral("productname"), QStringLiteral("functionbitmask")};
    for (const QString &name : names) {
        // The word boundary ties the pattern to the start of an attribute name. The double blank
        // left by the removal is valid XML, so the missing attribute is the only fault in the
        // entry.
        QString attrs = attributes();
        attrs.remove(QRegularExpression(QStringLiteral("\\b%1=\"[^\"]*\"").arg(name)));
        QTest::addRow("entry without %s", qPrintable(name))
            << deviceList(good + entry(attrs, QString()))
            << QStringLiteral("Entry 2 of the device list has no attribute '%1'").arg(name);
    }
    // The id is treated more strictly than the function bitmask: a bad bitmask costs a warning and
    // is read as 0, a bad id ends the reading of the whole list.
    QTest::newRow("id abc") << deviceList(good +
                                          entry(attributes(AllGroups, QStringLiteral("abc")), QString()))
                            << QStringLiteral("'abc' is not a valid integer value");
    QTest::newRow("id empty") << deviceList(good + entry(attributes(AllGroups, QString()), QString()))
                              << QStringLiteral("'' is not a valid integer value");
    // Each node directly under the list counts as an entry, blanks excepted, so the comment takes
    // place 2 and the good entry behind it is not reached.
    QTest::newRow("comment between entries")
        << deviceList(good + QStringLiteral("<!-- a comment -->") + good)
        << QStringLiteral("Entry 2 of the device list is not an element");
    // A missing version is an error, while a version other than 1 is only a warning.
    QTest::newRow("list without version") << QStringLiteral("<devicelist>%1</devicelist>").arg(good)
                                          << QStringLiteral("The device list has no attribute 'version'");
}

// These answers are well-formed XML whose content breaks the rules of a device list, and that is
// reported as EConvertError. Text that is no XML, or is refused as such, raises EXmlError and is
// covered by the next two tests.
void tst_XmlReader::malformedEntryFailsWholeList()
{
    QFETCH(QString, xml);
    QFETCH(QString, message);
    try {
        read(xml);
        QFAIL("no error raised");
    } catch (const EConvertError &e) {
        QCOMPARE(e.message(), message);
    }
}

// None of these answers can be parsed to a proper end. An answer without any visible character
// gets a message of its own, as it points to a missing answer and not to a damaged one.
void tst_XmlReader::unreadableAnswerFails_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("messageStart");

    QTest::newRow("empty answer") << QString() << "The device list answer is empty";
    QTest::newRow("blanks only") << QStringLiteral(" \r\n ") << "The device list answer is empty";
    QTest::newRow("declaration only")
        << QStringLiteral("<?xml version=\"1.0\"?>") << "The device list is not well-formed XML";
    QTest::newRow("comment only") << QStringLiteral("<!-- nothing -->")
                                  << "The device list is not well-formed XML";
    QTest::newRow("unclosed element")
        << QStringLiteral("<devicelist version=\"1\"><device>") << "The device list is not well-formed XML";
    // XML forbids the same attribute twice in one element, so the reader must not settle for
    // either of the two bitmasks.
    QTest::newRow("duplicate attribute")
        << QStringLiteral("<devicelist version=\"1\"><device identifier=\"1\" functionbitmask=\"1\" "
                          "functionbitmask=\"2\"/></devicelist>")
        << "The device list is not well-formed XML";
    // The body is closed but the html element is not, so the page already fails as XML, before the
    // name of its root could matter.
    QTest::newRow("HTML error page") << QStringLiteral("<html><body>Forbidden</body>")
                                     << "The device list is not well-formed XML";
    QTest::newRow("plain text") << QStringLiteral("inval") << "The device list is not well-formed XML";
    // The list itself is complete here and in the three rows that follow. They fail only if the
    // reader goes on to the end of the answer after the list's end tag; stopping there would let a
    // damaged answer pass as an empty list.
    QTest::newRow("markup cut after the list") << QStringLiteral("<devicelist version=\"1\"></devicelist><")
                                               << "The device list is not well-formed XML";
    QTest::newRow("comment cut after the list")
        << QStringLiteral("<devicelist version=\"1\"></devicelist><!-- x")
        << "The device list is not well-formed XML";
    QTest::newRow("text after the list") << QStringLiteral("<devicelist version=\"1\"></devicelist>x")
                                         << "The device list is not well-formed XML";
    QTest::newRow("second list")
        << QStringLiteral("<devicelist version=\"1\"></devicelist><devicelist version=\"1\"></devicelist>")
        << "The device list is not well-formed XML";
}

void tst_XmlReader::unreadableAnswerFails()
{
    QFETCH(QString, xml);
    QFETCH(QString, messageStart);
    try {
        read(xml);
        QFAIL("no error raised");
    } catch (const EXmlError &e) {
        // Only the beginning is compared, so whatever the message adds after it may change freely.
        // The full message is printed when the check fails.
        QVERIFY2(e.message().startsWith(messageStart), qPrintable(e.message()));
    }
    QCOMPARE(m_log->count(), 0);
}

// Covers answers that could cost far more memory or stack than their size suggests. A DOCTYPE is
// refused whatever it contains, and nesting is limited to 64 levels; one row just inside that
// limit shows that it is not set too low.
void tst_XmlReader::hostileAnswersAreRefused_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("message"); // empty: the list is read

    const QString doctype = QStringLiteral("The device list holds a DOCTYPE, which a router never sends");
    const QString tooDeep = QStringLiteral("The device list is nested deeper than 64 levels");
    // A DOCTYPE is only allowed between the XML declaration and the root element, so it cannot be
    // added through deviceList, which writes both in one piece.
    const auto withDoctype = [](const QString &declaration, const QString &entries) -> QString {
        return QStringLiteral("<?xml version=\"1.0\"?>") + declaration +
               QStringLiteral("<devicelist version=\"1\">") + entries + QStringLiteral("</devicelist>");
    };
    // Refers to an entity called e, so a row that uses this entry has to declare e in its DOCTYPE.
    const QString named = entry(attributes(), QStringLiteral("<name>&e;</name>"));

    // An entity of 1 KB named by 1000 entries: 1 MB of names from a 200 KB answer.
    QTest::newRow("DOCTYPE with an entity referenced 1000 times")
        << withDoctype(QStringLiteral("<!DOCTYPE devicelist [<!ENTITY e \"%1\">]>")
                           .arg(QString(1024, QLatin1Char('x'))),
                       named.repeated(1000))
        << doctype;
    // The entity e stands for eight times the eight letters of a, 64 characters in all. So small a
    // text is refused as well: the DOCTYPE itself counts, not the size of what it expands to.
    QTest::newRow("DOCTYPE with nested entities")
        << withDoctype(QStringLiteral("<!DOCTYPE devicelist [<!ENTITY a \"aaaaaaaa\">"
                                      "<!ENTITY e \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"),
                       named)
        << doctype;
    QTest::newRow("DOCTYPE without entities")
        << withDoctype(QStringLiteral("<!DOCTYPE devicelist>"), QString()) << doctype;
    // The external subset is named by an address on this machine, so the row needs no network.
    QTest::newRow("DOCTYPE with an external subset")
        << withDoctype(QStringLiteral("<!DOCTYPE devicelist SYSTEM \"http://127.0.0.1:1/x.dtd\">"), QString())
        << doctype;

    // Gives one level more than its argument, because of the b element in the middle. With the
    // list and the entry that makes 2 + 61 + 1 = 64 levels, the most allowed, and 65 for an
    // argument of 62.
    const auto nestedBody = [](int levels) -> QString {
        return QStringLiteral("<a>").repeated(levels) + QStringLiteral("<b/>") +
               QStringLiteral("</a>").repeated(levels);
    };
    // The list is level 1 and an entry level 2.
    QTest::newRow("nested 64 levels") << deviceList(entry(attributes(), nestedBody(61))) << QString();
    QTest::newRow("nested 65 levels") << deviceList(entry(attributes(), nestedBody(62))) << tooDeep;
    // The name is level 3, so the 62nd a element reaches level 65. The message must speak of the
    // depth and not of the missing end tags, which shows that the limit acts while the text of a
    // name is being gathered and not after the whole answer has been parsed.
    QTest::newRow("name nested 100000 levels, never closed")
        << deviceList(entry(attributes(), QStringLiteral("<name>") + QStringLiteral("<a>x").repeated(100000)))
        << tooDeep;
}

void tst_XmlReader::hostileAnswersAreRefused()
{
    QFETCH(QString, xml);
    QFETCH(QString, message);
    try {
        const FritzDeviceList list = read(xml);
        // Reached only when nothing was thrown, which is right only for a row without a message.
        // The opposite mistake, an error in a row that should be read, is caught below, as the
        // error's text then differs from the empty one.
        QVERIFY2(message.isEmpty(), "no error raised");
        QCOMPARE(list.size(), 1);
    } catch (const EXmlError &e) {
        QCOMPARE(e.message(), message);
    }
    QCOMPARE(m_log->count(), 0);
}

// An attribute that is present but empty is accepted, unlike a missing one, and an entry called
// group is read like a device. Mask 4160 is 4096 + 64, so the group has the thermostat bit but no
// sensor.
void tst_XmlReader::groupsAndPhantomEntriesAreRecords()
{
    const QString xml = deviceList(
        entry(QStringLiteral("identifier=\"\" id=\"20000\" functionbitmask=\"0\" fwversion=\"\" "
                             "manufacturer=\"0x0000\" productname=\"\""),
              QStringLiteral("<present>0</present><name></name>")) +
        entry(QStringLiteral("identifier=\"grp303E4F-3F7D4E0B9\" id=\"900\" functionbitmask=\"4160\" "
                             "fwversion=\"1.0\" manufacturer=\"AVM\" productname=\"\""),
              QStringLiteral("<present>1</present><name>Heizung</name><hkr><tist></tist><tsoll>42</tsoll>"
                             "</hkr><groupinfo><masterdeviceid>0</masterdeviceid><members>16,17</members>"
                             "</groupinfo>"),
              QStringLiteral("group")));

    const FritzDeviceList list = read(xml);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).ain, QString());
    QCOMPARE(list.at(0).ID, quint8(32)); // 20000 keeps its low eight bits
    QCOMPARE(list.at(0).Manufacturer, QStringLiteral("0x0000"));
    QCOMPARE(list.at(1).ID, quint8(132)); // 900
    QCOMPARE(list.at(1).Name, QStringLiteral("Heizung"));
    QVERIFY(list.at(1).FunctionBits.HKR);
    QCOMPARE(shown(list.at(1), DeviceReading::ThermostatActual), QStringLiteral("0.0"));
    QCOMPARE(shown(list.at(1), DeviceReading::ThermostatTarget), QStringLiteral("21.0"));
    // The thermostat group is read but holds no battery element, and 255 stands for that.
    QCOMPARE(list.at(1).HKR.Batt, quint8(255));
    // The members are in the answer, but the reader does not take them over.
    QVERIFY(list.at(1).GroupMembers.isEmpty());
}

// Three cases are kept apart: elements without the bit, the bit without elements, and the bit with
// empty elements. The first leaves the record untouched and shows nothing; the other two show
// zero, because the device has announced the function.
void tst_XmlReader::optionalGroupsFollowFunctionBitsOnly()
{
    const QString readings =
        QStringLiteral("<powermeter><voltage>230000</voltage><power>1000</power>"
                       "<energy>707</energy></powermeter><temperature><celsius>215</celsius>"
                       "<offset>5</offset></temperature><hkr><tist>40</tist><battery>50</battery>"
                       "<lock>1</lock></hkr>");
    // Bits 9 and 10: an outlet and repeater without the meter, sensor and thermostat bits.
    const FritzDeviceList without = read(deviceList(entry(attributes(QStringLiteral("1536")), readings)));
    const FritzDevice &w = without.at(0);
    QVERIFY(shown(w, DeviceReading::Power).isEmpty() && shown(w, DeviceReading::Voltage).isEmpty() &&
            shown(w, DeviceReading::Energy).isEmpty());
    // The numbers are not merely hidden when shown: they do not get into the record at all.
    QVERIFY(!w.powerMw && !w.celsiusTenths && !w.HKR.actualHalfDegrees);
    QVERIFY(shown(w, DeviceReading::Celsius).isEmpty() && shown(w, DeviceReading::Offset).isEmpty());
    QVERIFY(shown(w, DeviceReading::ThermostatActual).isEmpty());
    QCOMPARE(w.HKR.Batt, quint8(0));
    QVERIFY(!w.HKR.Lock);

    // The bits set, but the router sends none of the elements.
    const FritzDeviceList empty = read(deviceList(entry(attributes(), QString())));
    const FritzDevice &e = empty.at(0);
    // No number reaches the record; the table and the screen read the announced function as 0.
    QVERIFY(!e.powerMw && !e.voltageMv && !e.energyWh && !e.celsiusTenths && !e.HKR.actualHalfDegrees);
    QCOMPARE(shown(e, DeviceReading::Power), QStringLiteral("0.0"));
    QCOMPARE(shown(e, DeviceReading::Voltage), QStringLiteral("0"));
    QCOMPARE(shown(e, DeviceReading::Energy), QStringLiteral("0"));
    QCOMPARE(shown(e, DeviceReading::Celsius), QStringLiteral("0.0"));
    QCOMPARE(shown(e, DeviceReading::Offset), QStringLiteral("0.0"));
    QCOMPARE(shown(e, DeviceReading::ThermostatActual), QStringLiteral("0.0"));
    QCOMPARE(shown(e, DeviceReading::ThermostatComfort), QStringLiteral("0.0"));
    // Reading the group changes Batt from its initial 0 to the fallback 255, while a missing error
    // code is 0. The two fallbacks are not interchangeable.
    QCOMPARE(e.HKR.Batt, quint8(255));
    QCOMPARE(e.HKR.Errorcode, quint8(0));
    QCOMPARE(e.HKR.NextChange.tChange, QString());

    // Elements present and empty, as a router sends for a device out of reach.
    const FritzDeviceList blank = read(deviceList(
        entry(attributes(), QStringLiteral("<powermeter/><temperature><celsius/><offset/></temperature>"
                                           "<hkr><tist/><tsoll/><battery/><errorcode/></hkr>"))));
    QCOMPARE(shown(blank.at(0), DeviceReading::Power), QStringLiteral("0.0"));
    QCOMPARE(shown(blank.at(0), DeviceReading::Celsius), QStringLiteral("0.0"));
    QCOMPARE(shown(blank.at(0), DeviceReading::ThermostatTarget), QStringLiteral("0.0"));
    QCOMPARE(blank.at(0).HKR.Batt, quint8(255));
    QCOMPARE(m_log->count(), 0);
}

// Only the text 1 was seen to mean present; the word true does not count. The second entry has no
// elements at all and must give the same record as the first, with -1 for the battery and an empty
// name.
void tst_XmlReader::missingValuesTakeTheirFallbacks()
{
    const FritzDeviceList list =
        read(deviceList(entry(attributes(QStringLiteral("0")), QStringLiteral("<present>true</present>")) +
                        entry(attributes(QStringLiteral("0")), QString())));
    QCOMPARE(list.size(), 2);
    for (const FritzDevice &d : list) {
        QVERIFY(!d.Present);
        QCOMPARE(d.Name, QString());
        QCOMPARE(d.Battery, -1);
        QVERIFY(!d.BatteryLow);
    }
}

// Fills every thermostat field that the reader knows with a value unlike its fallback, so a field
// that is skipped or mixed up with another shows. The window flag is the exception and has a test
// of its own.
void tst_XmlReader::thermostatFieldsAreRead()
{
    const QString hkr = QStringLiteral(
        "<hkr><tist>41</tist><tsoll>253</tsoll><absenk>32</absenk><komfort>44</komfort><lock>1</lock>"
        "<devicelock>1</devicelock><errorcode>5</errorcode><windowopenactiv>0</windowopenactiv>"
        "<boostactive>1</boostactive><boostactiveendtime>1700000000</boostactiveendtime>"
        "<batterylow>1</batterylow><battery>10</battery><nextchange><endperiod>1735580700</endperiod>"
        "<tchange>40</tchange></nextchange><summeractive>1</summeractive><holidayactive>1</holidayactive></"
        "hkr>");
    const FritzDeviceList list = read(deviceList(entry(attributes(), hkr)));
    const HkrState &h = list.at(0).HKR;
    QCOMPARE(h.actualHalfDegrees, std::optional<qint64>(41));
    QCOMPARE(h.targetHalfDegrees, std::optional<qint64>(253));
    QCOMPARE(h.economyHalfDegrees, std::optional<qint64>(32));
    QCOMPARE(h.comfortHalfDegrees, std::optional<qint64>(44));
    QCOMPARE(shown(list.at(0), DeviceReading::ThermostatActual), QStringLiteral("20.5"));
    QCOMPARE(shown(list.at(0), DeviceReading::ThermostatTarget), QStringLiteral("126.5"));
    QCOMPARE(shown(list.at(0), DeviceReading::ThermostatEconomy), QStringLiteral("16.0"));
    QCOMPARE(shown(list.at(0), DeviceReading::ThermostatComfort), QStringLiteral("22.0"));
    QVERIFY(h.Lock);
    QVERIFY(h.Devicelock);
    QCOMPARE(h.Errorcode, quint8(5));
    QVERIFY(!h.WindowOpenActive);
    QVERIFY(h.BattLow);
    QCOMPARE(h.Batt, quint8(10));
    // Both values of the next change stay texts as they were sent. The 40 is not halved here,
    // unlike the four temperatures above.
    QCOMPARE(h.NextChange.Endperiod, QStringLiteral("1735580700"));
    QCOMPARE(h.NextChange.tChange, QStringLiteral("40"));
    QVERIFY(h.SummerActive);
    QVERIFY(h.HolidayActive);
    // Boost is not read.
    QVERIFY(!h.BoostActive);
    QVERIFY(h.BoostActiveEnd.isEmpty());
    // The device-level battery is separate from the thermostat's.
    QCOMPARE(list.at(0).Battery, -1);
    QVERIFY(!list.at(0).BatteryLow);
}

// The flag is found with or without the final e in the element's name. An empty element and a
// missing one both mean that no window is open.
void tst_XmlReader::windowOpenIsReadInBothSpellings_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("expected");
    QTest::newRow("windowopenactiv 1") << "<windowopenactiv>1</windowopenactiv>" << true;
    QTest::newRow("windowopenactiv 0") << "<windowopenactiv>0</windowopenactiv>" << false;
    QTest::newRow("windowopenactive 1") << "<windowopenactive>1</windowopenactive>" << true;
    QTest::newRow("windowopenactiv empty") << "<windowopenactiv/>" << false;
    QTest::newRow("neither") << "" << false;
}

void tst_XmlReader::windowOpenIsReadInBothSpellings()
{
    QFETCH(QString, body);
    QFETCH(bool, expected);
    const FritzDeviceList list =
        read(deviceList(entry(attributes(), QStringLiteral("<hkr>") + body + QStringLiteral("</hkr>"))));
    QCOMPARE(list.at(0).HKR.WindowOpenActive, expected);
}

// The same text goes into three fields that differ in width and fallback: the device battery has
// 32 bits and falls back to -1, the thermostat battery has 8 bits and falls back to 255, the error
// code has 8 bits and falls back to 0.
void tst_XmlReader::integerFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("battery");
    QTest::addColumn<int>("hkrBatt");
    QTest::addColumn<int>("errorcode");

    QTest::newRow("80") << "80" << 80 << 80 << 80;
    // A valid number is cut to the width of its field: 300 - 256 = 44 in the two narrow ones.
    QTest::newRow("300") << "300" << 300 << 44 << 44;
    // -1 is a valid number, and its low eight bits are 255. Only the error code tells this from a
    // fallback, as it would otherwise be 0.
    QTest::newRow("-1") << "-1" << -1 << 255 << 255;
    QTest::newRow("+7") << "+7" << 7 << 7 << 7;
    QTest::newRow("empty") << "" << -1 << 255 << 0;
    QTest::newRow("8.5") << "8.5" << -1 << 255 << 0;
    QTest::newRow("abc") << "abc" << -1 << 255 << 0;
    // One more than the largest signed 32-bit number. These fields are limited to 32 bits and take
    // their fallbacks, while the readings accept up to 64 bits.
    QTest::newRow("2147483648") << "2147483648" << -1 << 255 << 0;
}

void tst_XmlReader::integerFields()
{
    QFETCH(QString, text);
    QFETCH(qint32, battery);
    QFETCH(int, hkrBatt);
    QFETCH(int, errorcode);
    const QString body =
        QStringLiteral("<battery>%1</battery><hkr><battery>%1</battery><errorcode>%1</errorcode></hkr>")
            .arg(text);
    const FritzDeviceList list = read(deviceList(entry(attributes(), body)));
    QCOMPARE(list.at(0).Battery, battery);
    QCOMPARE(int(list.at(0).HKR.Batt), hkrBatt);
    QCOMPARE(int(list.at(0).HKR.Errorcode), errorcode);
}

// Blanks and line breaks around a value are dropped in elements and in the bitmask attribute
// alike; otherwise an indented answer would lose its numbers. The voltage consists of blanks only,
// so nothing is left of it and it is shown as 0.
void tst_XmlReader::prettyPrintedValuesAreTrimmed()
{
    const QString xml =
        QStringLiteral("<devicelist version=\"1\">\n"
                       "  <device identifier=\"11657 0240192\" id=\"17\" functionbitmask=\" 35712 \"\n"
                       "          fwversion=\"04.16\" manufacturer=\"AVM\" productname=\"Plug\">\n"
                       "    <present>1\n    </present>\n"
                       "    <battery>\n      90\n    </battery>\n"
                       "    <powermeter>\n      <power>86330\n      </power>\n"
                       "      <voltage>\n      </voltage>\n    </powermeter>\n"
                       "  </device>\n"
                       "</devicelist>\n");
    const FritzDeviceList list = read(xml);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).FunctionBitMask, 35712);
    QVERIFY(list.at(0).Present);
    QCOMPARE(list.at(0).Battery, 90);
    QCOMPARE(shown(list.at(0), DeviceReading::Power), QStringLiteral("86.3"));
    QCOMPARE(shown(list.at(0), DeviceReading::Voltage), QStringLiteral("0"));
    QCOMPARE(m_log->count(), 0);
}

void tst_XmlReader::firstElementOfANameIsReadWithAllItsText()
{
    // Only the first element of a name counts, even when a later one holds the value; its text is
    // all the text inside it, markup and comments left out.
    const QString body = QStringLiteral(
        "<name>Kit<b>chen</b><!-- c --> 1</name><name>Second</name>"
        "<powermeter><voltage>230000</voltage></powermeter><powermeter><power>5000</power></powermeter>"
        "<temperature><celsius>2<![CDATA[15]]></celsius></temperature>"
        "<hkr><nextchange><tchange>40</tchange></nextchange><nextchange><tchange>41</tchange></nextchange></"
        "hkr>");
    const FritzDeviceList list = read(deviceList(entry(attributes(), body)));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).Name, QStringLiteral("Kitchen 1"));
    // The first powermeter has no power, and the 5000 in the second is not used to fill the gap.
    QCOMPARE(shown(list.at(0), DeviceReading::Power), QStringLiteral("0.0"));
    QCOMPARE(shown(list.at(0), DeviceReading::Voltage), QStringLiteral("230"));
    // The 2 before the CDATA section and the 15 inside it are joined to 215 before the number is
    // read.
    QCOMPARE(shown(list.at(0), DeviceReading::Celsius), QStringLiteral("21.5"));
    QCOMPARE(list.at(0).HKR.NextChange.tChange, QStringLiteral("40"));
}

// XML allows blanks, comments and processing instructions after the root element, so reading on to
// the end of the answer must not turn these into errors. Text or a second list in the same place
// does fail.
void tst_XmlReader::commentsAndBlanksAfterTheListAreRead()
{
    const QString xml = deviceList(entry(attributes(), QStringLiteral("<name>Kitchen</name>"))) +
                        QStringLiteral("\r\n<!-- served in 3 ms --><?end?>\n");
    const FritzDeviceList list = read(xml);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).Name, QStringLiteral("Kitchen"));
}

// The reader gets long answers in pieces; a text that runs over a piece's end, blanks, a character
// of two UTF-16 units or markup included, is read as one, whatever the answer declares its encoding.
void tst_XmlReader::textOverPiecesOfALongAnswerIsReadWhole_data()
{
    QTest::addColumn<QString>("name");
    // One round is 14 UTF-16 units long, of which 7 belong to the text: x, three blanks, the two
    // units of the emoji and y. Repeated 20000 times this makes 280,000 units of XML and 140,000
    // of text. It starts and ends with a visible letter, so trimming takes nothing off.
    const QString pattern = QStringLiteral("x   \U0001F600<b>y</b>");
    QTest::newRow("blanks, pairs and markup") << pattern.repeated(20000);
    QTest::newRow("blanks only") << QString(200000, QLatin1Char(' '));
}

void tst_XmlReader::textOverPiecesOfALongAnswerIsReadWhole()
{
    QFETCH(QString, name);
    // The b tags are markup and not part of the name, but the blanks inside must survive one by
    // one. A name of blanks only is trimmed down to nothing.
    QString expected = name;
    expected.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
    if (expected.trimmed().isEmpty())
        expected.clear();
    // Each shift moves every piece's end one character further into the text.
    for (int shift = 0; shift < 12; ++shift) {
        // The pad attribute is unknown to the reader and serves only to lengthen the start of the
        // answer. The declaration names another encoding on purpose: the answer is already decoded
        // text, so the umlaut in the second name must come through and the declared encoding must
        // have no effect.
        const QString xml =
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><devicelist version=\"1\" pad=\"%1\">")
                .arg(QString(shift, QLatin1Char('-'))) +
            entry(attributes(), QStringLiteral("<name>") + name + QStringLiteral("</name>")) +
            entry(attributes(), QStringLiteral("<name>K\u00FCche</name>")) + QStringLiteral("</devicelist>");
        const FritzDeviceList list = read(xml);
        QCOMPARE(list.size(), 2);
        // Comparing the sizes first gives two readable numbers on failure. The texts themselves
        // are compared without QCOMPARE, which would try to print them.
        QCOMPARE(list.at(0).Name.size(), expected.size());
        QVERIFY(list.at(0).Name == expected);
        QCOMPARE(list.at(1).Name, QStringLiteral("K\u00FCche"));
    }
}

// The high-water mark of this process's resident memory, in KiB; 0 where the system does not say.
static qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files under /proc report a size of 0, so the content is read in one go until nothing more
    // comes and not by the reported size.
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The label is six characters long; after it come blanks, the number and the unit. Cutting
        // the label, trimming and taking the part before the first blank leaves the number.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// An answer of `count` outlets of about 495 bytes each, every reading its own.
static QByteArray generatedDeviceList(int count)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><devicelist version=\"1\" fwversion=\"7.57\">";
    // 500 bytes for each entry are a little more than it needs, so the buffer is not expected to
    // grow. Growing could hold an old and a new buffer at the same time and raise the very peak
    // that is to be measured.
    xml.reserve(qsizetype(count) * 500 + 200);
    for (int i = 0; i < count; ++i) {
        // Prefixes and suffixes around the running number make the readings differ. For i = 7 the
        // voltage is 200007, the power 70, the energy 17 and the temperature 7; the temperature
        // starts again after 400 entries.
        const QByteArray n = QByteArray::number(i);
        xml += "<device identifier=\"08761 " + n.rightJustified(7, '0') + "\" id=\"" +
               QByteArray::number(16 + i) +
               "\" functionbitmask=\"35712\" fwversion=\"04.26\" manufacturer=\"AVM\" "
               "productname=\"FRITZ!DECT 200\"><present>1</present><txbusy>0</txbusy><name>Outlet " +
               n +
               "</name><switch><state>1</state><mode>manuell</mode><lock>0</lock><devicelock>0</devicelock>"
               "</switch><simpleonoff><state>1</state></simpleonoff><powermeter><voltage>2" +
               n.rightJustified(5, '0') + "</voltage><power>" + n + "0</power><energy>1" + n +
               "</energy></powermeter><temperature><celsius>" + QByteArray::number(i % 400) +
               "</celsius><offset>0</offset></temperature></device>";
    }
    xml += "</devicelist>";
    return xml;
}

// The child's part of largeListPeakMemoryIsBounded: the answer as the client holds it (its bytes,
// decoded, the bytes let go), read; prints the devices read and the peak, or the reader's error.
static int printPeakOfGeneratedList(int count)
{
    // The order of the steps matters: the size is printed while the bytes still exist, then they
    // are let go before the reader starts, so that they do not add to its use of memory.
    QByteArray body = generatedDeviceList(count);
    const QString answer = QString::fromUtf8(body);
    std::printf("answer %lld\n", qlonglong(body.size()));
    body = QByteArray();
    try {
        const FritzDeviceList list = readDeviceList(answer);
        std::printf("devices %lld\n", qlonglong(list.size()));
    } catch (const Exception &e) {
        // The exit code stays 0 after an error too. The parent learns of it from the line that
        // starts with error, and so can print the reader's own message.
        std::printf("error %s\n", qPrintable(e.message()));
    }
    // The mark does not fall when memory is given back, so it can be read after the list is gone.
    // It covers the whole life of the process, the building of the answer included.
    std::printf("peak %lld\n", peakResidentKiB());
    return 0;
}

// Guards against a reader that builds a full tree of the document or copies much of it. The limit
// applies to a child process, since the mark of this one already includes whatever the earlier
// tests used.
void tst_XmlReader::largeListPeakMemoryIsBounded()
{
    if (peakResidentKiB() == 0)
        QSKIP("the system does not report the peak resident memory");
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's redzones and freed-memory quarantine raise the mark several times over.
    QSKIP("the peak of a sanitizer build says nothing of the reader's own");
#endif
    // 60,000 devices, just under the client's 32 MB cap of an answer. A process of its own, so that
    // nothing before the read has raised the mark.
    QProcess child;
    // Starts this same program; main answers to the two arguments and does not run the tests
    // again. The path is known because main has created the QCoreApplication.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--peak-of-generated-list"), QStringLiteral("60000")});
    // Four minutes, well above the default of 30 seconds, so a slow machine does not fail the
    // test.
    QVERIFY(child.waitForFinished(240000));
    QCOMPARE(child.exitCode(), 0);
    QMap<QString, QString> figures;
    for (const QString &line : QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Only the first blank separates the key from its value, so an error message keeps its own
        // blanks. The empty piece after the last line break has no blank and is skipped.
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank > 0)
            figures.insert(line.left(blank), line.mid(blank + 1));
    }
    qInfo("answer %s bytes, %s devices, peak %s KiB", qPrintable(figures.value(QStringLiteral("answer"))),
          qPrintable(figures.value(QStringLiteral("devices"))),
          qPrintable(figures.value(QStringLiteral("peak"))));
    // Makes sure that the answer is as large as intended; with shorter entries the limit on the
    // peak would prove little.
    QVERIFY(figures.value(QStringLiteral("answer")).toLongLong() > 29 * 1000 * 1000);
    // Comes before the number of devices, which is missing after an error, so the failure shows
    // the reader's message.
    QVERIFY2(!figures.contains(QStringLiteral("error")), qPrintable(figures.value(QStringLiteral("error"))));
    QCOMPARE(figures.value(QStringLiteral("devices")), QStringLiteral("60000"));
    // The decoded answer alone is twice its bytes; the list read from it may take as much again.
    QVERIFY2(figures.value(QStringLiteral("peak")).toLongLong() < 150 * 1024,
             qPrintable(figures.value(QStringLiteral("peak"))));
}

// Written out instead of using QTEST_MAIN because the child's part has to branch off before
// anything else is set up.
int main(int argc, char **argv)
{
    // Applies only to exactly two arguments of which the first matches; other command lines go to
    // Qt Test, so its usual options and test names still work. No application object is created on
    // this path, which keeps the measured process small.
    if (argc == 3 && qstrcmp(argv[1], "--peak-of-generated-list") == 0)
        return printPeakOfGeneratedList(QByteArray(argv[2]).toInt());
    // Must exist before the tests run, as the memory test needs it for the program's path and for
    // running a process.
    QCoreApplication app(argc, argv);
    tst_XmlReader test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_xmlreader.moc"
