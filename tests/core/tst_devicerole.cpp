/*
 * Checks how a device gets its role and how roles decide what a stored series counts as. The
 * helper device() builds a record from an AIN, a function mask and, if given, a role key and a
 * product name; roleOf() and SeriesRoles both work on such records. The tests go from reading the
 * role text, through choosing the role of one device, to finding the kind of a series by its AIN
 * among four devices.
 */
#include "core/DeviceRecords.h"
#include "core/DeviceRole.h"

#include <QtTest>

namespace {

FritzDevice device(const QString &ain, qint32 mask, const QString &role = {}, const QString &product = {})
{
    FritzDevice d;
    d.ain = ain;
    // Mask and decoded flags are set together, so the record agrees with itself whichever of the
    // two the role rules read.
    d.FunctionBitMask = mask;
    d.FunctionBits = decodeFunctionBits(mask);
    d.ProductName = product;
    d.role = deviceRoleFromKey(role);
    return d;
}

constexpr qint32 OutletMask = 35712;
// 130 is 128 + 2, which has the Energy bit but not the Outlet bit. OutletMask has both, and that
// difference separates a meter from an outlet below.
constexpr qint32 MeterMask = 130;

} // namespace

// Lets a FritzDevice travel inside a QVariant, which is how Qt Test carries the device column from
// the data function to QFETCH.
Q_DECLARE_METATYPE(FritzDevice)

class tst_DeviceRole : public QObject
{
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void roleOfDevice_data();
    void roleOfDevice();
    void kindOfSeries_data();
    void kindOfSeries();
};

void tst_DeviceRole::keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("role"); // -1: none
    QTest::newRow("consumer") << "consumer" << int(DeviceRole::Consumer);
    QTest::newRow("generator") << "generator" << int(DeviceRole::Generator);
    // Case and surrounding blanks are ignored, but the whole word must match: "meters" gives no
    // role.
    QTest::newRow("Meter, capital") << "Meter" << int(DeviceRole::Meter);
    QTest::newRow(" meter with blanks") << " meter " << int(DeviceRole::Meter);
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("solar") << "solar" << -1;
    QTest::newRow("meters") << "meters" << -1;
}

void tst_DeviceRole::keys()
{
    QFETCH(QString, text);
    QFETCH(int, role);
    const std::optional<DeviceRole> read = deviceRoleFromKey(text);
    QCOMPARE(read ? int(*read) : -1, role);
    if (read)
        QCOMPARE(deviceRoleKey(*read), text.trimmed().toLower());
}

void tst_DeviceRole::roleOfDevice_data()
{
    QTest::addColumn<FritzDevice>("device");
    QTest::addColumn<int>("role");
    QTest::newRow("outlet") << device(QStringLiteral("08761 0000434"), OutletMask)
                            << int(DeviceRole::Consumer);
    // A role set on the device wins over the one its bits or name suggest, here and in the row
    // that turns a meter into a consumer.
    QTest::newRow("outlet set as generator")
        << device(QStringLiteral("08761 0000434"), OutletMask, QStringLiteral("generator"))
        << int(DeviceRole::Generator);
    QTest::newRow("Smart Energy 250 by its bits")
        << device(QStringLiteral("15282 1234567-1"), MeterMask) << int(DeviceRole::Meter);
    // With a mask of 0 only the product name is left to tell that this is a meter.
    QTest::newRow("Smart Energy 250 by its name")
        << device(QStringLiteral("15282 1234567-1"), 0, QString(), QStringLiteral("FRITZ!Smart Energy 250"))
        << int(DeviceRole::Meter);
    QTest::newRow("Smart Energy 250 set as consumer")
        << device(QStringLiteral("15282 1234567-1"), MeterMask, QStringLiteral("consumer"))
        << int(DeviceRole::Consumer);
    QTest::newRow("Smart Energy 200 is an outlet")
        << device(QStringLiteral("11630 0000001"), OutletMask, QString(),
                  QStringLiteral("FRITZ!Smart Energy 200"))
        << int(DeviceRole::Consumer);
}

void tst_DeviceRole::roleOfDevice()
{
    QFETCH(FritzDevice, device);
    QFETCH(int, role);
    QCOMPARE(int(roleOf(device)), role);
}

void tst_DeviceRole::kindOfSeries_data()
{
    QTest::addColumn<QString>("ain");
    QTest::addColumn<int>("kind");
    QTest::newRow("250's import unit") << "15282 1234567-1" << int(SeriesKind::Import);
    // The list holds only the unit ending in -1. Its partner ending in -2 is derived from that
    // meter's AIN and counts as export.
    QTest::newRow("250's export unit, not in the device list")
        << "15282 1234567-2" << int(SeriesKind::Export);
    QTest::newRow("outlet set as meter counts import") << "08761 0000500" << int(SeriesKind::Import);
    // The unit has to be exactly 2: -12 merely ends in that digit and stays import. A -2 unit is
    // export only under a meter, as the outlet and unknown rows further down show.
    QTest::newRow("meter's unit -12 is no export") << "08761 0000500-12" << int(SeriesKind::Import);
    QTest::newRow("generator") << "08761 0000435" << int(SeriesKind::Production);
    QTest::newRow("outlet") << "08761 0000434" << int(SeriesKind::Outlet);
    QTest::newRow("unit of an outlet") << "08761 0000434-2" << int(SeriesKind::Outlet);
    QTest::newRow("unknown series") << "99999 9999999" << int(SeriesKind::Outlet);
    QTest::newRow("unknown -2 series") << "99999 9999999-2" << int(SeriesKind::Outlet);
}

void tst_DeviceRole::kindOfSeries()
{
    QFETCH(QString, ain);
    QFETCH(int, kind);
    const SeriesRoles roles({device(QStringLiteral("15282 1234567-1"), MeterMask),
                             device(QStringLiteral("08761 0000500"), OutletMask, QStringLiteral("meter")),
                             device(QStringLiteral("08761 0000435"), OutletMask, QStringLiteral("generator")),
                             device(QStringLiteral("08761 0000434"), OutletMask)});
    QCOMPARE(int(roles.kindOf(ain)), kind);
}

QTEST_GUILESS_MAIN(tst_DeviceRole)
#include "tst_devicerole.moc"
