#include "core/Errors.h"
#include "settings/SettingsGlobals.h"

#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_unSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultsWithoutFiles();
    void settingsRoundTrip();
    void settingsFileLayout();
    void readSettingsValue_data();
    void readSettingsValue();
    void emptyPasswordStaysEmpty();
    void unknownKeysAndSectionsKept();

    void devicesRoundTrip();
    void deviceFileValues();
    void emptyDeviceListLeavesNoFile();
    void findAINinDeviceList_data();
    void findAINinDeviceList();
    void activePollCount();

    void filesAreOwnerOnly();
    void readOnlyFolderKeepsOldFile();
    void fullDiskKeepsOldFile();
    void missingFolderRaises();
    void unreadableFilesAreNotOverwritten();

    void encryptStrLength_data();
    void encryptStrLength();
    void encryptStrIsStable();
    void decryptStr_data();
    void decryptStr();
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void writeFile(const QString &name, const QByteArray &text) const;
    QByteArray readFile(const QString &name) const;
    static void setNonDefaultSettings();

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_unSettings::writeFile(const QString &name, const QByteArray &text) const
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray tst_unSettings::readFile(const QString &name) const
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

static FritzDevice device(const QString &ain, quint8 id, bool pollActive = false)
{
    FritzDevice d;
    d.Identifyer = ain;
    d.ID = id;
    d.PollActive = pollActive;
    return d;
}

void tst_unSettings::setNonDefaultSettings()
{
    FritzBoxUrl = QStringLiteral("http://192.168.178.1");
    Username = QStringLiteral("Jörg");
    Password = QStringLiteral("pässwörd 1");
    DBPath = QStringLiteral("/data/my readings.db");
    TableName = QStringLiteral("Strom");
    LogTemp = false;
    LogVolt = false;
    LogCurrent = true;
    LogPower = false;
    Pollinterval = 60;
    LogLevel = 3;
    VoltMin = 190;
    VoltMax = 260;
    PwrMin = -5;
    PwrMax = 2000;
    TempMin = -10;
    TempMax = 45;
}

void tst_unSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    LegacySettings::SetSettingsDir(m_dir->path());
    LegacySettings::LoadSettings();
    LegacySettings::LoadDevices();
}

void tst_unSettings::cleanup()
{
    QFile::setPermissions(m_dir->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_dir.reset();
}

void tst_unSettings::defaultsWithoutFiles()
{
    setNonDefaultSettings();
    DeviceList = {device(QStringLiteral("1"), 1)};

    LegacySettings::LoadSettings();
    LegacySettings::LoadDevices();

    QCOMPARE(FritzBoxUrl, QStringLiteral("http://fritz.box"));
    QCOMPARE(Username, QString());
    QCOMPARE(Password, QString());
    QCOMPARE(DBPath, m_dir->path() + QStringLiteral("/EnergyLog.db"));
    QCOMPARE(LegacySettings::DefaultDBPath(), DBPath);
    QCOMPARE(TableName, QStringLiteral("Energy"));
    QCOMPARE(LogTemp, true);
    QCOMPARE(LogVolt, true);
    QCOMPARE(LogCurrent, false);
    QCOMPARE(LogPower, true);
    QCOMPARE(Pollinterval, 300);
    QCOMPARE(LogLevel, 0);
    QCOMPARE(QList<qint32>({VoltMin, VoltMax, PwrMin, PwrMax, TempMin, TempMax}),
             QList<qint32>({200, 250, 0, 3600, -30, 60}));
    QVERIFY(DeviceList.isEmpty());
    QCOMPARE(LegacySettings::errorString(), QString());
}

void tst_unSettings::settingsRoundTrip()
{
    setNonDefaultSettings();
    LegacySettings::SaveSettings();
    LegacySettings::LoadSettings();

    QCOMPARE(FritzBoxUrl, QStringLiteral("http://192.168.178.1"));
    QCOMPARE(Username, QStringLiteral("Jörg"));
    // Loaded still scrambled; the main window unscrambles it.
    QCOMPARE(Password, LegacySettings::EncryptStr(QStringLiteral("pässwörd 1"), LegacySettings::PasswordKey));
    QCOMPARE(LegacySettings::DecryptStr(Password, LegacySettings::PasswordKey), QStringLiteral("pässwörd 1"));
    QCOMPARE(DBPath, QStringLiteral("/data/my readings.db"));
    QCOMPARE(TableName, QStringLiteral("Strom"));
    QCOMPARE(LogTemp, false);
    QCOMPARE(LogVolt, false);
    QCOMPARE(LogCurrent, true);
    QCOMPARE(LogPower, false);
    QCOMPARE(Pollinterval, 60);
    QCOMPARE(LogLevel, 3);
    QCOMPARE(QList<qint32>({VoltMin, VoltMax, PwrMin, PwrMax, TempMin, TempMax}),
             QList<qint32>({190, 260, -5, 2000, -10, 45}));
}

void tst_unSettings::settingsFileLayout()
{
    setNonDefaultSettings();
    Password.clear();
    LegacySettings::SaveSettings();

    const QByteArray expected = "[Setup]\n"
                                "FritzBoxUrl=http://192.168.178.1\n"
                                "Username=J\xc3\xb6rg\n"
                                "Password=\n"
                                "DBPath=/data/my readings.db\n"
                                "TableName=Strom\n"
                                "Pollinterval=60\n"
                                "LogLevel=3\n"
                                "LogTemp=0\n"
                                "LogVolt=0\n"
                                "LogCurrent=1\n"
                                "LogPower=0\n"
                                "\n"
                                "\n"
                                "[MinMax]\n"
                                "VoltMin=190\n"
                                "VoltMax=260\n"
                                "PwrMin=-5\n"
                                "PwrMax=2000\n"
                                "TempMin=-10\n"
                                "TempMax=45\n";
    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), expected);
}

// Reads one value out of a settings file written by hand.
void tst_unSettings::readSettingsValue_data()
{
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("Pollinterval abc")
        << QByteArray("[Setup]\nPollinterval=abc\n") << "Pollinterval" << QVariant(300);
    QTest::newRow("Pollinterval 0x10")
        << QByteArray("[Setup]\nPollinterval=0x10\n") << "Pollinterval" << QVariant(16);
    QTest::newRow("Pollinterval 0X1f")
        << QByteArray("[Setup]\nPollinterval=0X1f\n") << "Pollinterval" << QVariant(31);
    QTest::newRow("Pollinterval 0x") << QByteArray("[Setup]\nPollinterval=0x\n") << "Pollinterval"
                                     << QVariant(300);
    QTest::newRow("Pollinterval 0xZ1")
        << QByteArray("[Setup]\nPollinterval=0xZ1\n") << "Pollinterval" << QVariant(300);
    QTest::newRow("Pollinterval 12abc")
        << QByteArray("[Setup]\nPollinterval=12abc\n") << "Pollinterval" << QVariant(300);
    QTest::newRow("Pollinterval empty")
        << QByteArray("[Setup]\nPollinterval=\n") << "Pollinterval" << QVariant(300);
    QTest::newRow("Pollinterval too big")
        << QByteArray("[Setup]\nPollinterval=99999999999\n") << "Pollinterval" << QVariant(300);
    QTest::newRow("Pollinterval  45 ")
        << QByteArray("[Setup]\nPollinterval=  45 \n") << "Pollinterval" << QVariant(45);
    QTest::newRow("TempMin -25") << QByteArray("[MinMax]\nTempMin=-25\n") << "TempMin" << QVariant(-25);
    QTest::newRow("TempMax 0xFFFFFFFF")
        << QByteArray("[MinMax]\nTempMax=0xFFFFFFFF\n") << "TempMax" << QVariant(-1);
    QTest::newRow("names in other case")
        << QByteArray("[SETUP]\npollINTERVAL=42\n") << "Pollinterval" << QVariant(42);
    QTest::newRow("key in wrong section")
        << QByteArray("[MinMax]\nPollinterval=42\n") << "Pollinterval" << QVariant(300);
    QTest::newRow("LogTemp 0") << QByteArray("[Setup]\nLogTemp=0\n") << "LogTemp" << QVariant(false);
    QTest::newRow("LogTemp 2") << QByteArray("[Setup]\nLogTemp=2\n") << "LogTemp" << QVariant(true);
    QTest::newRow("LogTemp abc") << QByteArray("[Setup]\nLogTemp=abc\n") << "LogTemp" << QVariant(true);
    QTest::newRow("LogCurrent -1") << QByteArray("[Setup]\nLogCurrent=-1\n") << "LogCurrent"
                                   << QVariant(true);
    QTest::newRow("LogCurrent true") << QByteArray("[Setup]\nLogCurrent=true\n") << "LogCurrent"
                                     << QVariant(false);
    QTest::newRow("DBPath empty") << QByteArray("[Setup]\nDBPath=\n") << "DBPath" << QVariant(QString());
    QTest::newRow("DBPath set") << QByteArray("[Setup]\nDBPath=/x/y.db\n") << "DBPath"
                                << QVariant(QStringLiteral("/x/y.db"));
    QTest::newRow("Password taken as stored")
        << QByteArray("[Setup]\nPassword=a1b2\n") << "Password" << QVariant(QStringLiteral("a1b2"));
    QTest::newRow("Username UTF-8") << QByteArray("\xef\xbb\xbf[Setup]\nUsername=Gr\xc3\xbc\xc3\x9f\n")
                                    << "Username" << QVariant(QStringLiteral("Grüß"));
    QTest::newRow("TableName empty") << QByteArray("[Setup]\nTableName=\n") << "TableName"
                                     << QVariant(QString());
}

void tst_unSettings::readSettingsValue()
{
    QFETCH(QByteArray, fileText);
    QFETCH(QString, value);
    QFETCH(QVariant, expected);

    writeFile(QStringLiteral("Ondrilux.ini"), fileText);
    LegacySettings::LoadSettings();

    const QHash<QString, QVariant> values{
        {QStringLiteral("Pollinterval"), Pollinterval}, {QStringLiteral("TempMin"), TempMin},
        {QStringLiteral("TempMax"), TempMax},           {QStringLiteral("LogTemp"), LogTemp},
        {QStringLiteral("LogCurrent"), LogCurrent},     {QStringLiteral("DBPath"), DBPath},
        {QStringLiteral("Password"), Password},         {QStringLiteral("Username"), Username},
        {QStringLiteral("TableName"), TableName},
    };
    QVERIFY(values.contains(value));
    // An empty DBPath means the default database beside the settings.
    if (value == QStringLiteral("DBPath") && expected.toString().isEmpty())
        expected = LegacySettings::DefaultDBPath();
    QCOMPARE(values.value(value), expected);
    QCOMPARE(LegacySettings::errorString(), QString());
}

void tst_unSettings::emptyPasswordStaysEmpty()
{
    Password = QStringLiteral("secret");
    LegacySettings::SaveSettings();
    Password.clear();
    LegacySettings::SaveSettings();
    QVERIFY(readFile(QStringLiteral("Ondrilux.ini")).contains("\nPassword=\n"));

    Password = QStringLiteral("left over");
    LegacySettings::LoadSettings();
    QCOMPARE(Password, QString());
}

void tst_unSettings::unknownKeysAndSectionsKept()
{
    writeFile(QStringLiteral("Ondrilux.ini"), "; written by hand\n"
                                              "[Chart]\n"
                                              "Days=7\n"
                                              "[setup]\n"
                                              "pollinterval=10\n"
                                              "Window=Max\n");
    LegacySettings::LoadSettings();
    QCOMPARE(Pollinterval, 10);
    Pollinterval = 20;
    LegacySettings::SaveSettings();

    const QByteArray text = readFile(QStringLiteral("Ondrilux.ini"));
    QVERIFY2(text.startsWith("; written by hand\n"), text.constData());
    const qsizetype chart = text.indexOf("[Chart]\nDays=7\n");
    QVERIFY2(chart > 0 && chart < text.indexOf("[setup]\npollinterval=20\n"), text.constData());
    QVERIFY2(text.contains("\nWindow=Max\n"), text.constData());
    QVERIFY2(!text.contains("=10\n"), text.constData());
    LegacySettings::LoadSettings();
    QCOMPARE(Pollinterval, 20);
    QCOMPARE(VoltMax, 250);
}

void tst_unSettings::devicesRoundTrip()
{
    FritzDevice outlet = device(QStringLiteral("11657 0123456"), 17, true);
    outlet.Name = QStringLiteral("Kühlschrank = Küche");
    outlet.Battery = -1;
    outlet.UpdatePresent = true;
    outlet.FunctionBitMask = 35712;
    outlet.Present = true;                      // not stored
    outlet.fwVersion = QStringLiteral("04.25"); // not stored
    outlet.Powermeter.Power = QStringLiteral("12,5");
    FritzDevice thermostat = device(QStringLiteral("09995 0765432"), 255);
    thermostat.Name = QStringLiteral("Bad");
    thermostat.Battery = 80;
    thermostat.FunctionBitMask = 320;
    FritzDevice group = device(QStringLiteral("grp1A2B3C-3F7E2D"), 0, true);
    group.FunctionBitMask = -1;
    DeviceList = {outlet, thermostat, group};

    LegacySettings::SaveDevices();
    DeviceList.clear();
    LegacySettings::LoadDevices();

    QCOMPARE(DeviceList.size(), 3);
    const FritzDevice expected[] = {outlet, thermostat, group};
    for (int i = 0; i < 3; ++i) {
        const FritzDevice &d = DeviceList.at(i);
        QCOMPARE(d.Identifyer, expected[i].Identifyer);
        QCOMPARE(d.ID, expected[i].ID);
        QCOMPARE(d.Name, expected[i].Name);
        QCOMPARE(d.Battery, expected[i].Battery);
        QCOMPARE(d.UpdatePresent, expected[i].UpdatePresent);
        QCOMPARE(d.FunctionBitMask, expected[i].FunctionBitMask);
        QCOMPARE(d.PollActive, expected[i].PollActive);
        QVERIFY(d.FunctionBits == decodeFunctionBits(expected[i].FunctionBitMask));
    }
    QCOMPARE(DeviceList.at(0).Present, false);
    QCOMPARE(DeviceList.at(0).fwVersion, QString());
    QCOMPARE(DeviceList.at(0).Powermeter.Power, QString());
    QVERIFY(DeviceList.at(0).FunctionBits.Energy);

    const QByteArray text = readFile(QStringLiteral("FritzDevices.ini"));
    QVERIFY2(text.startsWith("[11657 0123456]\nID=17\nName=K\xc3\xbchlschrank = K\xc3\xbc"
                             "che\nBattery=-1\nUpdatePresent=1\nFunctionBitMask=35712\nPollActive=1\n"),
             text.constData());
}

void tst_unSettings::deviceFileValues()
{
    writeFile(QStringLiteral("FritzDevices.ini"), "ID=7\n"
                                                  "[Setup]\n"
                                                  "ID=1\n"
                                                  "[Z 9]\n"
                                                  "ID=300\n"
                                                  "UpdatePresent=2\n"
                                                  "PollActive=2\n"
                                                  "[A 1]\n"
                                                  "id=0x10\n"
                                                  "UPDATEPRESENT=1\n"
                                                  "Battery=abc\n"
                                                  "FunctionBitMask=0x2000\n"
                                                  "[M 5]\n");
    LegacySettings::LoadDevices();

    QCOMPARE(DeviceList.size(), 3);
    QCOMPARE(DeviceList.at(0).Identifyer, QStringLiteral("Z 9"));
    QCOMPARE(DeviceList.at(0).ID, quint8(44));
    QCOMPARE(DeviceList.at(0).UpdatePresent, false);
    QCOMPARE(DeviceList.at(0).PollActive, true);
    QCOMPARE(DeviceList.at(1).Identifyer, QStringLiteral("A 1"));
    QCOMPARE(DeviceList.at(1).ID, quint8(16));
    QCOMPARE(DeviceList.at(1).UpdatePresent, true);
    QCOMPARE(DeviceList.at(1).Battery, 0);
    QCOMPARE(DeviceList.at(1).FunctionBitMask, 0x2000);
    QVERIFY(DeviceList.at(1).FunctionBits.HanfunUnit);
    QCOMPARE(DeviceList.at(2).Identifyer, QStringLiteral("M 5"));
    QCOMPARE(DeviceList.at(2).ID, quint8(0));
    QCOMPARE(DeviceList.at(2).Name, QString());
    QCOMPARE(DeviceList.at(2).PollActive, false);

    // A "Setup" section in any letter case is not a device.
    writeFile(QStringLiteral("FritzDevices.ini"), "[setup]\nID=1\n[B 2]\nID=2\n");
    LegacySettings::LoadDevices();
    QCOMPARE(DeviceList.size(), 1);
    QCOMPARE(DeviceList.at(0).Identifyer, QStringLiteral("B 2"));
}

void tst_unSettings::emptyDeviceListLeavesNoFile()
{
    DeviceList.clear();
    LegacySettings::SaveDevices();
    QVERIFY(!QFile::exists(path(QStringLiteral("FritzDevices.ini"))));

    DeviceList = {device(QStringLiteral("1 2"), 1)};
    LegacySettings::SaveDevices();
    QVERIFY(QFile::exists(path(QStringLiteral("FritzDevices.ini"))));
    DeviceList.clear();
    LegacySettings::SaveDevices();
    QVERIFY(!QFile::exists(path(QStringLiteral("FritzDevices.ini"))));
    LegacySettings::LoadDevices();
    QVERIFY(DeviceList.isEmpty());
}

void tst_unSettings::findAINinDeviceList_data()
{
    QTest::addColumn<QStringList>("ains");
    QTest::addColumn<QString>("ain");
    QTest::addColumn<int>("expected");

    const QStringList three{QStringLiteral("11657 0123456"), QStringLiteral("09995 0765432"),
                            QStringLiteral("grp1A2B3C-3F7E2D")};
    QTest::newRow("first") << three << "11657 0123456" << 0;
    QTest::newRow("last") << three << "grp1A2B3C-3F7E2D" << 2;
    QTest::newRow("absent") << three << "11657 0000000" << -1;
    QTest::newRow("without space") << three << "116570123456" << -1;
    QTest::newRow("other letter case") << three << "GRP1A2B3C-3F7E2D" << -1;
    QTest::newRow("empty list") << QStringList() << "11657 0123456" << -1;
    QTest::newRow("empty AIN with empty entry") << QStringList{QStringLiteral("a"), QString()} << "" << -1;
    QTest::newRow("duplicate gives lower index")
        << QStringList{QStringLiteral("x"), QStringLiteral("d 1"), QStringLiteral("d 1")} << "d 1" << 1;
}

void tst_unSettings::findAINinDeviceList()
{
    QFETCH(QStringList, ains);
    QFETCH(QString, ain);
    QFETCH(int, expected);

    DeviceList.clear();
    for (const QString &a : std::as_const(ains))
        DeviceList.append(device(a, 1));
    QCOMPARE(LegacySettings::FindAINinDeviceList(ain), expected);
}

void tst_unSettings::activePollCount()
{
    DeviceList.clear();
    QCOMPARE(LegacySettings::GetDeviceListActivePollCount(), 0);
    DeviceList = {device(QStringLiteral("a"), 1), device(QStringLiteral("b"), 2)};
    QCOMPARE(LegacySettings::GetDeviceListActivePollCount(), 0);
    DeviceList = {device(QStringLiteral("a"), 1, true), device(QStringLiteral("b"), 2),
                  device(QStringLiteral("c"), 3, true)};
    QCOMPARE(LegacySettings::GetDeviceListActivePollCount(), 2);
}

static int fileMode(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void tst_unSettings::filesAreOwnerOnly()
{
    Password = QStringLiteral("secret");
    LegacySettings::SaveSettings();
    DeviceList = {device(QStringLiteral("1 2"), 1)};
    LegacySettings::SaveDevices();
    QCOMPARE(fileMode(LegacySettings::SettingsFileName()), 0600);
    QCOMPARE(fileMode(LegacySettings::DevicesFileName()), 0600);

    // A file that others could read is narrowed on the next save.
    QVERIFY(::chmod(QFile::encodeName(LegacySettings::SettingsFileName()).constData(), 0644) == 0);
    LegacySettings::SaveSettings();
    QCOMPARE(fileMode(LegacySettings::SettingsFileName()), 0600);
}

void tst_unSettings::readOnlyFolderKeepsOldFile()
{
    if (::geteuid() == 0)
        QSKIP("a read-only folder does not stop root");
    LegacySettings::SaveSettings();
    DeviceList = {device(QStringLiteral("1 2"), 1)};
    LegacySettings::SaveDevices();
    const QByteArray oldSettings = readFile(QStringLiteral("Ondrilux.ini"));
    const QByteArray oldDevices = readFile(QStringLiteral("FritzDevices.ini"));
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    Pollinterval = 17;
    try {
        LegacySettings::SaveSettings();
        QFAIL("SaveSettings did not raise");
    } catch (const EIniError &e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + LegacySettings::SettingsFileName());
    }
    DeviceList.clear();
    QVERIFY_THROWS_EXCEPTION(EIniError, LegacySettings::SaveDevices());

    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), oldSettings);
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), oldDevices);
}

void tst_unSettings::fullDiskKeepsOldFile()
{
    LegacySettings::SaveSettings();
    DeviceList = {device(QStringLiteral("1 2"), 1), device(QStringLiteral("3 4"), 2)};
    LegacySettings::SaveDevices();
    const QByteArray oldSettings = readFile(QStringLiteral("Ondrilux.ini"));
    const QByteArray oldDevices = readFile(QStringLiteral("FritzDevices.ini"));
    DeviceList.append(device(QStringLiteral("5 6"), 3));
    FritzBoxUrl = QStringLiteral("http://other.box");

    // A file size limit makes writes past a few bytes fail, as a full disk would.
    struct rlimit oldLimit;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = oldLimit;
    small.rlim_cur = 16;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    QString settingsError;
    QString devicesError;
    try {
        LegacySettings::SaveSettings();
    } catch (const EIniError &e) {
        settingsError = e.message();
    }
    try {
        LegacySettings::SaveDevices();
    } catch (const EIniError &e) {
        devicesError = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::signal(SIGXFSZ, oldHandler);

    QCOMPARE(settingsError, QStringLiteral("Unable to write to ") + LegacySettings::SettingsFileName());
    QCOMPARE(devicesError, QStringLiteral("Unable to write to ") + LegacySettings::DevicesFileName());
    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), oldSettings);
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), oldDevices);
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({QStringLiteral("FritzDevices.ini"), QStringLiteral("Ondrilux.ini")}));
}

void tst_unSettings::missingFolderRaises()
{
    LegacySettings::SetSettingsDir(m_dir->path() + QStringLiteral("/missing"));
    try {
        LegacySettings::SaveSettings();
        QFAIL("SaveSettings did not raise");
    } catch (const EIniError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Unable to write to %1/missing/Ondrilux.ini").arg(m_dir->path()));
        QCOMPARE(e.className(), QStringLiteral("EIniError"));
    }
    DeviceList = {device(QStringLiteral("1 2"), 1)};
    QVERIFY_THROWS_EXCEPTION(EIniError, LegacySettings::SaveDevices());
}

// A directory stands in for a file that exists but cannot be read, even by root.
void tst_unSettings::unreadableFilesAreNotOverwritten()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Ondrilux.ini")));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("FritzDevices.ini")));
    Pollinterval = 5;
    LegacySettings::LoadSettings();
    LegacySettings::LoadDevices();
    QCOMPARE(Pollinterval, 300);
    QVERIFY(DeviceList.isEmpty());
    const QString error = LegacySettings::errorString();
    QVERIFY2(error.contains(QStringLiteral("Unable to read ") + LegacySettings::SettingsFileName()),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("Unable to read ") + LegacySettings::DevicesFileName()),
             qPrintable(error));

    // Readable again, but what is in memory now are defaults: the user's files must survive.
    QVERIFY(QDir(m_dir->path()).rmdir(QStringLiteral("Ondrilux.ini")));
    QVERIFY(QDir(m_dir->path()).rmdir(QStringLiteral("FritzDevices.ini")));
    writeFile(QStringLiteral("Ondrilux.ini"), "[Setup]\nPollinterval=5\n");
    writeFile(QStringLiteral("FritzDevices.ini"), "[1 2]\nID=1\n");
    try {
        LegacySettings::SaveSettings();
        QFAIL("SaveSettings did not raise");
    } catch (const EIniError &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("Unable to write to ") + LegacySettings::SettingsFileName()),
                 qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(EIniError, LegacySettings::SaveDevices());
    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), QByteArray("[Setup]\nPollinterval=5\n"));
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), QByteArray("[1 2]\nID=1\n"));

    // A successful load lifts the block.
    LegacySettings::LoadSettings();
    LegacySettings::LoadDevices();
    QCOMPARE(LegacySettings::errorString(), QString());
    QCOMPARE(Pollinterval, 5);
    LegacySettings::SaveSettings();
    LegacySettings::SaveDevices();
}

void tst_unSettings::encryptStrLength_data()
{
    QTest::addColumn<QString>("clear");
    QTest::addColumn<int>("digits");

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("abc") << "abc" << 6;
    QTest::newRow("ab\u00e4 (2-byte)") << QStringLiteral("ab\u00e4") << 8;
    QTest::newRow("ab\u20ac (3-byte)") << QStringLiteral("ab\u20ac") << 10;
    QTest::newRow("ab + emoji (4-byte)") << QStringLiteral("ab\U0001F600") << 12;
    QTest::newRow("space only") << " " << 2;
}

void tst_unSettings::encryptStrLength()
{
    QFETCH(QString, clear);
    QFETCH(int, digits);

    const QString scrambled = LegacySettings::EncryptStr(clear, LegacySettings::PasswordKey);
    QCOMPARE(scrambled.size(), digits);
    static const QRegularExpression upperHex(QStringLiteral("^[0-9A-F]*$"));
    QVERIFY2(upperHex.match(scrambled).hasMatch(), qPrintable(scrambled));
}

// Stored passwords must stay readable by later builds: the key and constants may never change.
void tst_unSettings::encryptStrIsStable()
{
    QCOMPARE(LegacySettings::PasswordKey, quint16(0x7A31));
    QCOMPARE(LegacySettings::EncryptStr(QStringLiteral("secret"), LegacySettings::PasswordKey),
             QStringLiteral("092FA9C2B371"));
    // The running key changes the scramble of each further byte.
    const QString same = LegacySettings::EncryptStr(QStringLiteral("aaaa"), LegacySettings::PasswordKey);
    QVERIFY(same.mid(0, 2) != same.mid(2, 2) || same.mid(2, 2) != same.mid(4, 2));
    QVERIFY(LegacySettings::EncryptStr(QStringLiteral("secret"), 1) !=
            LegacySettings::EncryptStr(QStringLiteral("secret"), 2));
}

void tst_unSettings::decryptStr_data()
{
    QTest::addColumn<QString>("scrambled");
    QTest::addColumn<QString>("clear");

    const QString stored = LegacySettings::EncryptStr(QStringLiteral("Grüße!"), LegacySettings::PasswordKey);
    QTest::newRow("upper case") << stored << QStringLiteral("Grüße!");
    QTest::newRow("lower case") << stored.toLower() << QStringLiteral("Grüße!");
    QTest::newRow("odd length ignores last digit") << stored + QLatin1Char('7') << QStringLiteral("Grüße!");
    QTest::newRow("non-hex pair") << stored.left(4) + QStringLiteral("G1") << QString();
    QTest::newRow("non-hex first pair") << QStringLiteral("Z0") + stored << QString();
    QTest::newRow("space") << QStringLiteral("09 6C") << QString();
    QTest::newRow("non-ASCII digit") << QStringLiteral("\u0661\u0662") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("one digit") << "A" << QString();
}

void tst_unSettings::decryptStr()
{
    QFETCH(QString, scrambled);
    QFETCH(QString, clear);
    QCOMPARE(LegacySettings::DecryptStr(scrambled, LegacySettings::PasswordKey), clear);
}

void tst_unSettings::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("clear");
    QTest::addColumn<int>("key");

    const QString texts[] = {QStringLiteral("a"), QStringLiteral("secret"), QStringLiteral("pässwörd 1"),
                             QStringLiteral("\u20ac\U0001F600 \"'=;[x]"),
                             QStringLiteral("a rather long password with 40 chars....")};
    for (const int key : {0, 1, int(LegacySettings::PasswordKey), 0xFFFF}) {
        for (const QString &text : texts)
            QTest::addRow("%s key %d", qPrintable(text), key) << text << key;
    }
}

void tst_unSettings::scrambleRoundTrip()
{
    QFETCH(QString, clear);
    QFETCH(int, key);
    const QString scrambled = LegacySettings::EncryptStr(clear, quint16(key));
    QCOMPARE(LegacySettings::DecryptStr(scrambled, quint16(key)), clear);
    QVERIFY(!scrambled.contains(clear));
}

QTEST_GUILESS_MAIN(tst_unSettings)
#include "tst_settings.moc"
