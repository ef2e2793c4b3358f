/*
 * Checks the plain records a device is held in and the two bit helpers that go with them. Qt Test
 * runs each private slot as a test, and a slot with a partner ending in _data runs once for each
 * row the partner adds. The function-bit test turns the decoded flags into a string of ten digits,
 * so one comparison covers a whole mask. The other tests fix the values of fresh records, the
 * copying of a device list and the narrowing of a router's id to eight bits.
 */
#include "core/DeviceRecords.h"

#include <QtTest>

class tst_DeviceRecords : public QObject
{
    Q_OBJECT

private slots:
    void bitTest_data();
    void bitTest();
    void isBitSetAllBits();
    void decodeFunctionsBits_data();
    void decodeFunctionsBits();
    void freshRecordsHoldInitialValues();
    void arraysShareUntilChanged();
    void deviceIdKeepsLowEightBits_data();
    void deviceIdKeepsLowEightBits();
};

// Flags in field order: HanfunDevice Alarm HKR Energy Temperature Button Outlet DectRepeater Microphone
// HanfunUnit
static QString flags(const DeviceFunctions &f)
{
    QString s;
    // The list follows field order, not bit order: HKR, bit 6, gives the third digit and Button,
    // bit 5, the sixth. A flag inserted here moves the digits in the expected strings below.
    for (bool b : {f.HanfunDevice, f.Alarm, f.HKR, f.Energy, f.Temperature, f.Button, f.Outlet,
                   f.DectRepeater, f.Microphone, f.HanfunUnit})
        s += b ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

void tst_DeviceRecords::decodeFunctionsBits_data()
{
    QTest::addColumn<qint32>("mask");
    QTest::addColumn<QString>("expected");

    QTest::newRow("0") << 0 << "0000000000";
    QTest::newRow("all bits") << qint32(0xFFFFFFFF) << "1111111111";
    QTest::newRow("bit 0 HanfunDevice") << (1 << 0) << "1000000000";
    QTest::newRow("bit 4 Alarm") << (1 << 4) << "0100000000";
    QTest::newRow("bit 5 Button") << (1 << 5) << "0000010000";
    QTest::newRow("bit 6 HKR") << (1 << 6) << "0010000000";
    QTest::newRow("bit 7 Energy") << (1 << 7) << "0001000000";
    QTest::newRow("bit 8 Temperature") << (1 << 8) << "0000100000";
    QTest::newRow("bit 9 Outlet") << (1 << 9) << "0000001000";
    QTest::newRow("bit 10 DectRepeater") << (1 << 10) << "0000000100";
    QTest::newRow("bit 11 Microphone") << (1 << 11) << "0000000010";
    QTest::newRow("bit 13 HanfunUnit") << (1 << 13) << "0000000001";
    QTest::newRow("bit 2 undecoded") << (1 << 2) << "0000000000";
    QTest::newRow("bit 12 undecoded") << (1 << 12) << "0000000000";
    // 0xFFFFC00A has bits 1, 3 and 14 to 31 set, none of which may raise a flag. The mask after
    // it, 0x80003FFF, sets bits 0 to 13 and the sign bit: a negative mask is decoded like any
    // other.
    QTest::newRow("bits 1 3 14-31 undecoded") << qint32(0xFFFFC00A) << "0000000000";
    QTest::newRow("negative with bits 0-13") << qint32(0x80003FFF) << "1111111111";
    // 35712 is 32768 + 2048 + 512 + 256 + 128, so bits 15, 11, 9, 8 and 7: Microphone, Outlet,
    // Temperature and Energy, with bit 15 ignored. 320 is 256 + 64, Temperature and HKR.
    QTest::newRow("DECT 200 outlet 35712") << 35712 << "0001101010";
    QTest::newRow("DECT 301 thermostat 320") << 320 << "0010100000";
}

void tst_DeviceRecords::decodeFunctionsBits()
{
    QFETCH(qint32, mask);
    QFETCH(QString, expected);
    QCOMPARE(flags(decodeFunctionBits(mask)), expected);
}

void tst_DeviceRecords::freshRecordsHoldInitialValues()
{
    const FritzDevice d;
    QCOMPARE(d.Battery, 0);
    QCOMPARE(d.ID, quint8(0));
    QVERIFY(d.ain.isEmpty());
    QVERIFY(!d.PollActive);
    QVERIFY(d.FunctionBits == DeviceFunctions());
    QVERIFY(!d.HKR.targetHalfDegrees);
    QCOMPARE(d.HKR.Batt, quint8(0));

    const EnergyStats s;
    QCOMPARE(s.VoltageStat.count, quint8(0));
    QVERIFY(s.VoltageStat.Values.isEmpty());
    QVERIFY(s.EnergyStat.Values.isEmpty());
    QVERIFY(!s.RequestResult);

    const FritzDeviceEx e;
    QCOMPARE(e.Temp, 0);
    QCOMPARE(e.PollTimeout, 0);
}

void tst_DeviceRecords::arraysShareUntilChanged()
{
    FritzDeviceList a(2);
    a[0].Name = QStringLiteral("Kitchen");
    FritzDeviceList b = a;
    // Writing through b must first give b storage of its own. If the write reached the storage
    // shared with a, a would show Cellar here.
    b[0].Name = QStringLiteral("Cellar");
    b.append(FritzDevice());
    QCOMPARE(a.size(), 2);
    QCOMPARE(a[0].Name, QStringLiteral("Kitchen"));
    QCOMPARE(b.size(), 3);
}

void tst_DeviceRecords::deviceIdKeepsLowEightBits_data()
{
    QTest::addColumn<int>("routerId");
    QTest::addColumn<int>("stored");
    QTest::newRow("17") << 17 << 17;
    QTest::newRow("255") << 255 << 255;
    QTest::newRow("256") << 256 << 0;
    // quint8 keeps the id modulo 256: 300 - 256 = 44 and 900 - 3 * 256 = 132. 1156 - 4 * 256 is
    // 132 too, so 900 and 1156 share a stored value.
    QTest::newRow("300") << 300 << 44;
    QTest::newRow("900") << 900 << 132;
    QTest::newRow("900+256") << 1156 << 132;
}

void tst_DeviceRecords::deviceIdKeepsLowEightBits()
{
    QFETCH(int, routerId);
    QFETCH(int, stored);
    FritzDevice d;
    d.ID = static_cast<quint8>(routerId);
    QCOMPARE(int(d.ID), stored);
}

void tst_DeviceRecords::bitTest_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1 bit 0") << 1 << 0 << true;
    QTest::newRow("1 bit 1") << 1 << 1 << false;
    QTest::newRow("0x20 bit 5") << 0x20 << 5 << true;
    QTest::newRow("min bit 31") << qint32(0x80000000) << 31 << true;
    QTest::newRow("min bit 30") << qint32(0x80000000) << 30 << false;
    // Bit numbers from 32 on wrap around modulo 32: 32 means bit 0, 33 bit 1, and 255 = 7 * 32 +
    // 31 means bit 31.
    QTest::newRow("bit 32 tests bit 0") << 1 << 32 << true;
    QTest::newRow("bit 33 tests bit 1") << 2 << 33 << true;
    QTest::newRow("bit 255 tests bit 31") << -1 << 255 << true;
}

void tst_DeviceRecords::bitTest()
{
    QFETCH(qint32, value);
    QFETCH(int, bit);
    QFETCH(bool, expected);
    QCOMPARE(isBitSet(value, quint8(bit)), expected);
}

void tst_DeviceRecords::isBitSetAllBits()
{
    for (int bit = 0; bit < 32; ++bit) {
        QVERIFY2(isBitSet(-1, quint8(bit)), qPrintable(QString::number(bit)));
        QVERIFY2(!isBitSet(0, quint8(bit)), qPrintable(QString::number(bit)));
    }
}

QTEST_GUILESS_MAIN(tst_DeviceRecords)
#include "tst_devicerecords.moc"
