/*
 * Runs SettingsStore against real files in a temporary folder and checks what it reads, what it
 * writes and what it leaves alone when something goes wrong. Each test, and each data row, starts
 * with a new folder, a store on it and settings loaded from nothing; tests then write files by
 * hand or through the store and compare values, bytes, modes and owners. Loads report trouble
 * through a Result and fall back to defaults, whereas saves throw EIniError. The two are linked: a
 * store that failed to read an existing file refuses to save over it until a load succeeds.
 * Password scrambling is tested apart from the files, as plain text in and out.
 */
#include "core/Errors.h"
#include "settings/Settings.h"

#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every test function and every row of its
    // data, so no row sees files left by another.
    void init();
    void cleanup();

    void defaultsWithoutFiles();
    void freshSettingsEqualMissingFiles();
    void dirEndsInOneSlash_data();
    void dirEndsInOneSlash();
    void settingsRoundTrip();
    void settingsFileLayout();
    void readSettingsValue_data();
    void readSettingsValue();
    void emptyPasswordStaysEmpty();
    void unknownKeysAndSectionsKept();
    void eachLoadReadsItsOwnFile();
    void formerFileCarriedOverOnce_data();
    void formerFileCarriedOverOnce();
    void newFileWinsOverFormerOne();
    void unreadableFormerFileIsNotCarriedOver();
    void formerFileReadWhereNoNewFileCanBeMade();

    void devicesRoundTrip();
    void deviceFileValues();
    void awkwardAinsRoundTrip_data();
    void awkwardAinsRoundTrip();
    void sectionNames_data();
    void sectionNames();
    void handWrittenSectionNames_data();
    void handWrittenSectionNames();
    void ordinaryDeviceFileUnchanged();
    void handWrittenRoles_data();
    void handWrittenRoles();
    void runThresholdsRoundTrip_data();
    void runThresholdsRoundTrip();
    void emptyDeviceListLeavesNoFile();
    void findDevice_data();
    void findDevice();
    void activePollCount();
    void alertsRoundTrip();
    void alertsFileValues_data();
    void alertsFileValues();
    void alertsWithoutRulesLeaveNoFile();

    void filesAreOwnerOnly();
    void readOnlyFolderAndFilesKeepOldFiles();
    void writableFileInReadOnlyFolder();
    void failedWriteInPlaceKeepsOldFile();
    void existingModeKept_data();
    void existingModeKept();
    void ownerAndGroupKept_data();
    void ownerAndGroupKept();
    void fullDiskKeepsOldFile();
    void missingFolderRaises();
    void unreadableFilesAreNotOverwritten();
    void onlyRegularFilesOfBoundedSizeAreRead_data();
    void onlyRegularFilesOfBoundedSizeAreRead();

    void scrambleLength_data();
    void scrambleLength();
    void scrambleIsStable();
    void unscramble_data();
    void unscramble();
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void writeFile(const QString &name, const QByteArray &text) const;
    QByteArray readFile(const QString &name) const;
    static void setNonDefaultSettings(Settings *settings);
    static void compareValues(const Settings &actual, const Settings &expected);

    // Created first and released last: the store works on files inside this folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsStore> m_store;
    Settings m_settings;
};

void tst_Settings::writeFile(const QString &name, const QByteArray &text) const
{
    // WriteOnly truncates, so an existing file is replaced as a whole. The text reaches the disk
    // when the QFile goes out of scope, before the caller loads it.
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray tst_Settings::readFile(const QString &name) const
{
    QFile file(path(name));
    // A missing or unreadable file looks the same as an empty one here, so tests that care about
    // the difference ask QFile::exists().
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

static int fileMode(const QString &path)
{
    struct stat st;
    // No masked mode can be -1, so a missing file fails any comparison with an expected mode.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

static FritzDevice device(const QString &ain, quint8 id, bool pollActive = false)
{
    // Fields not set here keep the defaults of FritzDevice, which is what the tests writing whole
    // device files rely on.
    FritzDevice d;
    d.ain = ain;
    d.ID = id;
    d.PollActive = pollActive;
    return d;
}

void tst_Settings::setNonDefaultSettings(Settings *settings)
{
    // Each value whose default is listed in defaultsWithoutFiles() differs from it here, LogEnergy
    // being true because its default is false. A key that is not written or not read back
    // therefore shows up. The non-ASCII and quoted texts also exercise the encoding of the file. A
    // new setting should be added here and in compareValues().
    settings->FritzBoxUrl = QStringLiteral("http://192.168.178.1");
    settings->Username = QStringLiteral("Jörg");
    settings->Password = QStringLiteral("pässwörd 1");
    settings->DBPath = QStringLiteral("/data/my readings.db");
    settings->TableName = QStringLiteral("Strom");
    settings->CertificatePin = QStringLiteral("sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=");
    settings->Interface = QStringLiteral("rest");
    settings->LogTemp = false;
    settings->LogVolt = false;
    settings->LogEnergy = true;
    settings->LogPower = false;
    settings->Pollinterval = 60;
    settings->LogLevel = 3;
    settings->VoltMin = 190;
    settings->VoltMax = 260;
    settings->PwrMin = -5;
    settings->PwrMax = 2000;
    settings->TempMin = -10;
    settings->TempMax = 45;
    settings->AlertCommand = QStringLiteral("/home/jörg/bin/alert 'two words'");
    settings->AlertCommandSeconds = 15;
    settings->AlertUnreachableMinutes = -1;
}

// Every value of the settings file; the devices are compared where they matter.
void tst_Settings::compareValues(const Settings &actual, const Settings &expected)
{
    // The first mismatch returns from this function only. The calling test counts as failed but
    // goes on with its remaining lines.
    QCOMPARE(actual.FritzBoxUrl, expected.FritzBoxUrl);
    QCOMPARE(actual.Username, expected.Username);
    QCOMPARE(actual.Password, expected.Password);
    QCOMPARE(actual.DBPath, expected.DBPath);
    QCOMPARE(actual.TableName, expected.TableName);
    QCOMPARE(actual.CertificatePin, expected.CertificatePin);
    QCOMPARE(actual.Interface, expected.Interface);
    QCOMPARE(actual.LogTemp, expected.LogTemp);
    QCOMPARE(actual.LogVolt, expected.LogVolt);
    QCOMPARE(actual.LogEnergy, expected.LogEnergy);
    QCOMPARE(actual.LogPower, expected.LogPower);
    QCOMPARE(actual.Pollinterval, expected.Pollinterval);
    QCOMPARE(actual.LogLevel, expected.LogLevel);
    QCOMPARE(QList<qint32>({actual.VoltMin, actual.VoltMax, actual.PwrMin, actual.PwrMax, actual.TempMin,
                            actual.TempMax}),
             QList<qint32>({expected.VoltMin, expected.VoltMax, expected.PwrMin, expected.PwrMax,
                            expected.TempMin, expected.TempMax}));
    QCOMPARE(actual.AlertCommand, expected.AlertCommand);
    QCOMPARE(actual.AlertCommandSeconds, expected.AlertCommandSeconds);
    QCOMPARE(actual.AlertUnreachableMinutes, expected.AlertUnreachableMinutes);
}

void tst_Settings::init()
{
    // A new folder for each test is what lets tests change modes, put directories in place of
    // files or leave files behind.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<SettingsStore>(m_dir->path());
    m_settings = Settings();
    // With no files present this fills in the defaults, including the database path below the
    // temporary folder, which a new Settings value does not have.
    m_store->load(&m_settings);
}

void tst_Settings::cleanup()
{
    // Several tests take the write permission off the folder, and a failed check may leave them
    // early. Without it the folder's files could not be deleted, so it is restored here and not
    // only in those tests.
    QFile::setPermissions(m_dir->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_store.reset();
    m_dir.reset();
}

void tst_Settings::defaultsWithoutFiles()
{
    // The settings start out wrong in every compared value and hold a device, so a load that
    // merely skipped missing files would leave these behind and be noticed.
    setNonDefaultSettings(&m_settings);
    m_settings.devices = {device(QStringLiteral("1"), 1)};

    const Result<void> settingsRead = m_store->loadSettings(&m_settings);
    const Result<void> devicesRead = m_store->loadDevices(&m_settings);

    QCOMPARE(m_settings.FritzBoxUrl, QStringLiteral("http://fritz.box"));
    QCOMPARE(m_settings.Username, QString());
    QCOMPARE(m_settings.Password, QString());
    QCOMPARE(m_settings.DBPath, m_dir->path() + QStringLiteral("/EnergyLog.db"));
    QCOMPARE(m_store->defaultDatabasePath(), m_settings.DBPath);
    QCOMPARE(m_settings.TableName, QStringLiteral("Energy"));
    QCOMPARE(m_settings.CertificatePin, QString());
    QCOMPARE(m_settings.Interface, QStringLiteral("auto"));
    QCOMPARE(m_settings.LogTemp, true);
    QCOMPARE(m_settings.LogVolt, true);
    QCOMPARE(m_settings.LogEnergy, false);
    QCOMPARE(m_settings.LogPower, true);
    QCOMPARE(m_settings.Pollinterval, 300);
    QCOMPARE(m_settings.LogLevel, 1); // information: readings stored and errors, no request lines
    QCOMPARE(QList<qint32>({m_settings.VoltMin, m_settings.VoltMax, m_settings.PwrMin, m_settings.PwrMax,
                            m_settings.TempMin, m_settings.TempMax}),
             QList<qint32>({200, 250, 0, 3600, -30, 60}));
    QVERIFY(m_settings.devices.isEmpty());
    QVERIFY(settingsRead);
    QVERIFY(devicesRead);
    // Reading must have no side effect: the files come into being on the first save, not on the
    // first load.
    QVERIFY(!QFile::exists(m_store->settingsFileName()));
    QVERIFY(!QFile::exists(m_store->devicesFileName()));
}

// The defaults stand in one place: a new value and a load without files agree on every key,
// the database path apart, which only a load knows the folder of.
void tst_Settings::freshSettingsEqualMissingFiles()
{
    const Settings fresh;
    Settings loaded;
    setNonDefaultSettings(&loaded);
    loaded.devices = {device(QStringLiteral("1"), 1)};
    m_store->load(&loaded);

    // A new value has no folder to derive a path from. The expected value below gets it filled in,
    // so the comparison covers the remaining keys without an exception.
    QCOMPARE(fresh.DBPath, QString());
    QCOMPARE(loaded.DBPath, m_store->defaultDatabasePath());
    Settings expected = fresh;
    expected.DBPath = m_store->defaultDatabasePath();
    compareValues(loaded, expected);
    QVERIFY(fresh.devices.isEmpty());
    QVERIFY(loaded.devices.isEmpty());

    // Written out, both give the same file, key for key.
    QTemporaryDir otherDir;
    QVERIFY(otherDir.isValid());
    const SettingsStore other(otherDir.path());
    // Both values carry the default path of the first store, so the two files name the same
    // database although they lie in different folders and can be compared byte for byte.
    m_store->saveSettings(loaded);
    other.saveSettings(expected);
    QFile otherFile(other.settingsFileName());
    QVERIFY(otherFile.open(QIODevice::ReadOnly));
    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), otherFile.readAll());
}

void tst_Settings::alertsRoundTrip()
{
    DeviceAlerts freezer;
    freezer.ain = QStringLiteral("08761 0000434");
    freezer.powerBelowW = 5;
    freezer.powerBelowMinutes = 30;
    // Zero is a rule in its own right and differs from no rule: the value is optional, and it has
    // to come back as set.
    freezer.absentMinutes = 0;
    freezer.temperatureAboveC = -12.5;
    DeviceAlerts heater;
    // Blanks at both ends, brackets and a percent sign all have a meaning in a section name, so
    // this name only survives if it is escaped on writing and unescaped on reading.
    heater.ain = QStringLiteral(" [odd]%AIN ");
    heater.powerAboveW = 1999.9;
    heater.powerAboveMinutes = 120;
    heater.temperatureBelowC = 5;
    heater.dayEnergyAboveKWh = 12.25;
    heater.runFinished = true;
    DeviceAlerts sameInOtherCase = freezer;
    // Lower-casing changes nothing in digits and a blank, so this name is the freezer's with one
    // letter added. The two entries share a long prefix and must still be kept apart.
    sameInOtherCase.ain = QStringLiteral("08761 0000434").toLower() + QStringLiteral("a");
    m_settings.setAlerts(freezer);
    m_settings.setAlerts(heater);
    m_settings.setAlerts(sameInOtherCase);
    m_store->saveAlerts(m_settings);

    Settings loaded;
    QVERIFY(m_store->loadAlerts(&loaded));
    QCOMPARE(loaded.alerts.size(), 3);
    QVERIFY(loaded.alertsFor(freezer.ain) == freezer);
    QVERIFY(loaded.alertsFor(heater.ain) == heater);
    QVERIFY(loaded.alertsFor(sameInOtherCase.ain) == sameInOtherCase);
    // An unknown device yields an empty set of rules, so callers need no check before reading it.
    QVERIFY(loaded.alertsFor(QStringLiteral("unknown")).isEmpty());
    // A load of all files reads the rules too; the device file knows nothing of them.
    Settings all;
    QVERIFY(m_store->load(&all));
    QCOMPARE(all.alerts.size(), 3);
    QVERIFY(!QFile::exists(m_store->devicesFileName()));
    QCOMPARE(fileMode(m_store->alertsFileName()), 0600);
}

void tst_Settings::alertsFileValues_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("expected"); // the rules read, in the order of DeviceAlerts' fields

    QTest::newRow("freezer") << QByteArray("PowerBelowW=5\nPowerBelowMinutes=30\n") << "below 5 for 30";
    // A level without a duration gets 30 minutes.
    QTest::newRow("below without minutes") << QByteArray("PowerBelowW=2.5\n") << "below 2.5 for 30";
    // The level is what makes a power rule; a duration on its own creates nothing.
    QTest::newRow("minutes without level") << QByteArray("PowerAboveMinutes=10\n") << "";
    // Text that is no number, and a decimal comma instead of a point, leave the rule unset instead
    // of turning it into zero.
    QTest::newRow("level no number") << QByteArray("PowerAboveW=lots\nTempAboveC=4,5\n") << "";
    // Negative durations are raised to zero and the rule stays. AbsentMinutes=-1 thus becomes a
    // rule of 0 minutes, not a missing one.
    QTest::newRow("negative minutes")
        << QByteArray("PowerAboveW=100\nPowerAboveMinutes=-5\nAbsentMinutes=-1\n")
        << "above 100 for 0; absent 0";
    QTest::newRow("temperatures and day")
        << QByteArray("TempAboveC=-10\nTempBelowC=-30\nDayEnergyAboveKWh=3\n") << "warm -10; cold -30; day 3";
    QTest::newRow("run finished") << QByteArray("RunFinished=1\n") << "run";
    QTest::newRow("run finished off") << QByteArray("RunFinished=0\n") << "";
}

void tst_Settings::alertsFileValues()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, expected);
    // The rows supply only the keys; the section header is the same for all, so the lookup below
    // can use a fixed name.
    writeFile(QStringLiteral("Alerts.ini"), "[08761 0000434]\n" + section);
    Settings loaded;
    QVERIFY(m_store->loadAlerts(&loaded));
    const DeviceAlerts rules = loaded.alertsFor(QStringLiteral("08761 0000434"));
    // The rules that are set are turned into one line of text, in a fixed order. One comparison
    // then covers both the values and the absence of rules not expected, and a failure prints the
    // whole set.
    QStringList words;
    if (rules.powerBelowW)
        words << QStringLiteral("below %1 for %2").arg(*rules.powerBelowW).arg(rules.powerBelowMinutes);
    if (rules.powerAboveW)
        words << QStringLiteral("above %1 for %2").arg(*rules.powerAboveW).arg(rules.powerAboveMinutes);
    if (rules.absentMinutes)
        words << QStringLiteral("absent %1").arg(*rules.absentMinutes);
    if (rules.temperatureAboveC)
        words << QStringLiteral("warm %1").arg(*rules.temperatureAboveC);
    if (rules.temperatureBelowC)
        words << QStringLiteral("cold %1").arg(*rules.temperatureBelowC);
    if (rules.dayEnergyAboveKWh)
        words << QStringLiteral("day %1").arg(*rules.dayEnergyAboveKWh);
    if (rules.runFinished)
        words << QStringLiteral("run");
    QCOMPARE(words.join(QStringLiteral("; ")), expected);
    // A section whose keys yield no rule leaves no entry in the list, so an entry in the list
    // means that something is watched.
    QCOMPARE(loaded.alerts.size(), expected.isEmpty() ? 0 : 1);
}

void tst_Settings::alertsWithoutRulesLeaveNoFile()
{
    DeviceAlerts freezer;
    freezer.ain = QStringLiteral("08761 0000434");
    freezer.runFinished = true;
    m_settings.setAlerts(freezer);
    m_store->saveAlerts(m_settings);
    QVERIFY(QFile::exists(m_store->alertsFileName()));
    // Every rule off: the device's entry goes, and with the last one the file.
    freezer.runFinished = false;
    m_settings.setAlerts(freezer);
    QVERIFY(m_settings.alerts.isEmpty());
    m_store->saveAlerts(m_settings);
    QVERIFY(!QFile::exists(m_store->alertsFileName()));
}

void tst_Settings::dirEndsInOneSlash_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("expected");
    QTest::newRow("without slash") << "/data/settings" << "/data/settings/";
    QTest::newRow("with slash") << "/data/settings/" << "/data/settings/";
    // The root is a slash already and must not become two.
    QTest::newRow("root") << "/" << "/";
}

void tst_Settings::dirEndsInOneSlash()
{
    QFETCH(QString, dir);
    QFETCH(QString, expected);
    // Building a store only derives names; none of these folders has to exist.
    const SettingsStore store(dir);
    QCOMPARE(store.dir(), expected);
    QCOMPARE(store.settingsFileName(), expected + QStringLiteral("Wattrove.ini"));
    QCOMPARE(store.devicesFileName(), expected + QStringLiteral("FritzDevices.ini"));
    QCOMPARE(store.defaultDatabasePath(), expected + QStringLiteral("EnergyLog.db"));
}

void tst_Settings::settingsRoundTrip()
{
    setNonDefaultSettings(&m_settings);
    m_store->saveSettings(m_settings);
    Settings loaded;
    // Loaded into a new value, so nothing can be left over from the one that was saved.
    m_store->loadSettings(&loaded);

    QCOMPARE(loaded.FritzBoxUrl, QStringLiteral("http://192.168.178.1"));
    QCOMPARE(loaded.Username, QStringLiteral("Jörg"));
    // In the clear once loaded; only the file holds it scrambled.
    QCOMPARE(loaded.Password, QStringLiteral("pässwörd 1"));
    const QString stored = SettingsStore::scramblePassword(QStringLiteral("pässwörd 1"));
    // Scrambling the same text with the same key gives the same digits, so the exact line can be
    // predicted. The line breaks around it make sure that the whole value is compared.
    const QByteArray passwordLine = "\nPassword=" + stored.toLatin1() + '\n';
    QVERIFY(readFile(QStringLiteral("Wattrove.ini")).contains(passwordLine));
    QCOMPARE(SettingsStore::unscramblePassword(stored), QStringLiteral("pässwörd 1"));
    // The first letters of the clear password as UTF-8 bytes, to be found nowhere in the file.
    QVERIFY(!readFile(QStringLiteral("Wattrove.ini")).contains("p\xc3\xa4ssw"));
    QCOMPARE(loaded.DBPath, QStringLiteral("/data/my readings.db"));
    QCOMPARE(loaded.TableName, QStringLiteral("Strom"));
    QCOMPARE(loaded.CertificatePin, QStringLiteral("sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g="));
    QCOMPARE(loaded.LogTemp, false);
    QCOMPARE(loaded.LogVolt, false);
    QCOMPARE(loaded.LogEnergy, true);
    QCOMPARE(loaded.LogPower, false);
    QCOMPARE(loaded.Pollinterval, 60);
    QCOMPARE(loaded.LogLevel, 3);
    QCOMPARE(QList<qint32>({loaded.VoltMin, loaded.VoltMax, loaded.PwrMin, loaded.PwrMax, loaded.TempMin,
                            loaded.TempMax}),
             QList<qint32>({190, 260, -5, 2000, -10, 45}));
    // The checks above compare with literal values; this one covers the fields they leave out,
    // such as the interface and the alert command.
    compareValues(loaded, m_settings);
}

void tst_Settings::settingsFileLayout()
{
    setNonDefaultSettings(&m_settings);
    // With an empty password the expected text can be written out without scrambled digits.
    m_settings.Password.clear();
    m_store->saveSettings(m_settings);

    // Pins the order of the keys, booleans as 0 and 1, and the two empty lines between sections.
    // LogEnergy is stored under the key LogCurrent. Keys that setNonDefaultSettings() does not
    // touch, such as MaxPlugPower, appear with their defaults, so a new key or a changed default
    // has to be entered here too.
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
                                "CertificatePin=sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=\n"
                                "Interface=rest\n"
                                "MaxPlugPower=3680\n"
                                "KeepReadingsDays=0\n"
                                "PricePerKWh=\n"
                                "FeedInPerKWh=\n"
                                "Currency=\n"
                                "EnergyWindowGeometry=\n"
                                "MainWindowGeometry=\n"
                                "ChartWindowGeometry=\n"
                                "PushURL=\n"
                                "PushToken=\n"
                                "PushHome=\n"
                                "PushCertificatePin=\n"
                                "QueryAtStart=0\n"
                                "AlertCommand=/home/jörg/bin/alert 'two words'\n"
                                "AlertCommandSeconds=15\n"
                                "AlertUnreachableMinutes=-1\n"
                                "\n"
                                "\n"
                                "[MinMax]\n"
                                "VoltMin=190\n"
                                "VoltMax=260\n"
                                "PwrMin=-5\n"
                                "PwrMax=2000\n"
                                "TempMin=-10\n"
                                "TempMax=45\n";
    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), expected);

    // A line break in a value would start a key of its own.
    m_settings.TableName = QStringLiteral("Strom\r\nLogLevel=0");
    m_store->saveSettings(m_settings);
    const QByteArray text = readFile(QStringLiteral("Wattrove.ini"));
    // Carriage return and line feed each become one blank, hence two between the words. The rest
    // of the value stays in its line, so it cannot act as a key.
    QVERIFY2(text.contains("\nTableName=Strom  LogLevel=0\nPollinterval=60\n"), text.constData());
    Settings loaded;
    m_store->loadSettings(&loaded);
    // Had the line break been written, the value's second half would have stood as LogLevel=0 and
    // a load could have picked it up.
    QCOMPARE(loaded.LogLevel, 3);
}

// Reads one value out of a settings file written by hand.
void tst_Settings::readSettingsValue_data()
{
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QVariant>("expected");

    // A number that cannot be read as a whole gives the default of 300. That holds for letters
    // after digits, for a hex prefix without valid digits, for an empty value and for one too
    // large for 32 bits; no part of it is used.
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
    // Blanks around the number are dropped before it is parsed.
    QTest::newRow("Pollinterval  45 ")
        << QByteArray("[Setup]\nPollinterval=  45 \n") << "Pollinterval" << QVariant(45);
    QTest::newRow("TempMin -25") << QByteArray("[MinMax]\nTempMin=-25\n") << "TempMin" << QVariant(-25);
    // Eight hex digits fill all 32 bits and are taken as a signed value, so they give -1 and are
    // not rejected as too large.
    QTest::newRow("TempMax 0xFFFFFFFF")
        << QByteArray("[MinMax]\nTempMax=0xFFFFFFFF\n") << "TempMax" << QVariant(-1);
    // Section and key are found without regard to letter case.
    QTest::newRow("names in other case")
        << QByteArray("[SETUP]\npollINTERVAL=42\n") << "Pollinterval" << QVariant(42);
    // A key counts only in its own section; the same name elsewhere is ignored.
    QTest::newRow("key in wrong section")
        << QByteArray("[MinMax]\nPollinterval=42\n") << "Pollinterval" << QVariant(300);
    // Flags are read as numbers: zero is false, any other number is true, negative ones included.
    // Text that is no number gives the default of that flag, so "abc" leaves LogTemp true, while
    // the word "true" leaves LogCurrent false.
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
    QTest::newRow("Password a1b2 unscrambled")
        << QByteArray("[Setup]\nPassword=a1b2\n") << "Password"
        << QVariant(SettingsStore::unscramblePassword(QStringLiteral("a1b2")));
    // A fixed text instead of a call to the scrambler, so a change made to both directions at once
    // would still be caught.
    QTest::newRow("Password of an earlier version")
        << QByteArray("[Setup]\nPassword=092FA9C2B371\n") << "Password" << QVariant(QStringLiteral("secret"));
    // Text that is not hex gives an empty password; it is not taken over as if it were in the
    // clear.
    QTest::newRow("Password not hex")
        << QByteArray("[Setup]\nPassword=secret\n") << "Password" << QVariant(QString());
    // The three bytes in front are a UTF-8 byte order mark. It has to be skipped, or the first
    // section header would not be recognised.
    QTest::newRow("Username UTF-8") << QByteArray("\xef\xbb\xbf[Setup]\nUsername=Gr\xc3\xbc\xc3\x9f\n")
                                    << "Username" << QVariant(QStringLiteral("Grüß"));
    QTest::newRow("TableName empty") << QByteArray("[Setup]\nTableName=\n") << "TableName"
                                     << QVariant(QString());
    // A key missing from an existing file gives the default.
    QTest::newRow("QueryAtStart missing") << QByteArray("[Setup]\n") << "QueryAtStart" << QVariant(false);
    QTest::newRow("QueryAtStart 1") << QByteArray("[Setup]\nQueryAtStart=1\n") << "QueryAtStart"
                                    << QVariant(true);
    // Only a new installation starts at information; a file of its own keeps what it says, and
    // one written before the key existed logs errors only, as it did.
    QTest::newRow("LogLevel 0") << QByteArray("[Setup]\nLogLevel=0\n") << "LogLevel" << QVariant(0);
    QTest::newRow("LogLevel 2") << QByteArray("[Setup]\nLogLevel=2\n") << "LogLevel" << QVariant(2);
    QTest::newRow("LogLevel missing")
        << QByteArray("[Setup]\nPollinterval=60\n") << "LogLevel" << QVariant(0);
    // An existing file of no bytes is not the same as no file: it gives level 0, while a missing
    // file gives 1, as defaultsWithoutFiles() checks.
    QTest::newRow("LogLevel in an empty file") << QByteArray() << "LogLevel" << QVariant(0);
}

void tst_Settings::readSettingsValue()
{
    QFETCH(QByteArray, fileText);
    QFETCH(QString, value);
    QFETCH(QVariant, expected);

    writeFile(QStringLiteral("Wattrove.ini"), fileText);
    const Result<void> read = m_store->loadSettings(&m_settings);

    // Maps the names used in the rows, which are those of the file, to the members they are loaded
    // into. A row for another key needs an entry here first.
    const QHash<QString, QVariant> values{
        {QStringLiteral("Pollinterval"), m_settings.Pollinterval},
        {QStringLiteral("TempMin"), m_settings.TempMin},
        {QStringLiteral("TempMax"), m_settings.TempMax},
        {QStringLiteral("LogTemp"), m_settings.LogTemp},
        {QStringLiteral("LogCurrent"), m_settings.LogEnergy},
        {QStringLiteral("DBPath"), m_settings.DBPath},
        {QStringLiteral("Password"), m_settings.Password},
        {QStringLiteral("Username"), m_settings.Username},
        {QStringLiteral("TableName"), m_settings.TableName},
        {QStringLiteral("QueryAtStart"), m_settings.QueryAtStart},
        {QStringLiteral("LogLevel"), m_settings.LogLevel},
    };
    // Catches a row whose name is not in the map; without this the lookup would return an invalid
    // QVariant and the failure would be hard to read.
    QVERIFY(values.contains(value));
    // An empty DBPath means the default database beside the settings.
    if (value == QStringLiteral("DBPath") && expected.toString().isEmpty())
        expected = m_store->defaultDatabasePath();
    QCOMPARE(values.value(value), expected);
    QVERIFY(read);
}

void tst_Settings::emptyPasswordStaysEmpty()
{
    m_settings.Password = QStringLiteral("secret");
    m_store->saveSettings(m_settings);
    // The earlier save stored a password, so the second one has to empty an existing line and not
    // just leave out a new one.
    m_settings.Password.clear();
    m_store->saveSettings(m_settings);
    QVERIFY(readFile(QStringLiteral("Wattrove.ini")).contains("\nPassword=\n"));

    // Set in memory before the load, to show that the empty value from the file replaces it.
    m_settings.Password = QStringLiteral("left over");
    m_store->loadSettings(&m_settings);
    QCOMPARE(m_settings.Password, QString());
}

void tst_Settings::unknownKeysAndSectionsKept()
{
    // The file has a comment, a section the store does not know, an unknown key in a known
    // section, and names in lower case. A save has to change single values in this text and leave
    // the rest standing.
    writeFile(QStringLiteral("Wattrove.ini"), "; written by hand\n"
                                              "[Chart]\n"
                                              "Days=7\n"
                                              "[setup]\n"
                                              "pollinterval=10\n"
                                              "Window=Max\n");
    m_store->loadSettings(&m_settings);
    QCOMPARE(m_settings.Pollinterval, 10);
    m_settings.Pollinterval = 20;
    m_store->saveSettings(m_settings);

    const QByteArray text = readFile(QStringLiteral("Wattrove.ini"));
    QVERIFY2(text.startsWith("; written by hand\n"), text.constData());
    const qsizetype chart = text.indexOf("[Chart]\nDays=7\n");
    // The unknown section keeps its place ahead of the known one, and the known section and key
    // keep the spelling they were found with; no second "[Setup]" is started.
    QVERIFY2(chart > 0 && chart < text.indexOf("[setup]\npollinterval=20\n"), text.constData());
    QVERIFY2(text.contains("\nWindow=Max\n"), text.constData());
    // The old value has to be replaced in its line. A second line with the new value would leave
    // the file ambiguous.
    QVERIFY2(!text.contains("=10\n"), text.constData());
    m_store->loadSettings(&m_settings);
    QCOMPARE(m_settings.Pollinterval, 20);
    // The file had no MinMax section when first loaded, so this value comes from the defaults.
    QCOMPARE(m_settings.VoltMax, 250);
}

void tst_Settings::eachLoadReadsItsOwnFile()
{
    writeFile(QStringLiteral("Wattrove.ini"), "[Setup]\nPollinterval=42\n");
    writeFile(QStringLiteral("FritzDevices.ini"), "[1 2]\nID=1\n");

    Settings settings;
    // Two devices in memory and one in the file, so the counts tell whether the list was loaded or
    // left alone.
    settings.devices = {device(QStringLiteral("a"), 1), device(QStringLiteral("b"), 2)};
    m_store->loadSettings(&settings);
    QCOMPARE(settings.Pollinterval, 42);
    QCOMPARE(settings.devices.size(), 2);

    // Changed in memory only. Were the settings file read again by loadDevices(), the 42 from the
    // file would come back.
    settings.Pollinterval = 7;
    m_store->loadDevices(&settings);
    QCOMPARE(settings.Pollinterval, 7);
    QCOMPARE(settings.devices.size(), 1);
    QCOMPARE(settings.devices.at(0).ain, QStringLiteral("1 2"));

    Settings both;
    m_store->load(&both);
    QCOMPARE(both.Pollinterval, 42);
    QCOMPARE(both.devices.size(), 1);
}

// The settings file of earlier versions, as one wrote it: keys of others, a comment, the password
// scrambled, a mode that lets everyone read it.
static const QByteArray FormerSettings = "; by hand\n"
                                         "[Setup]\n"
                                         "FritzBoxUrl=http://192.168.178.1\n"
                                         "Username=J\xc3\xb6rg\n"
                                         "Password=" +
                                         SettingsStore::scramblePassword(QStringLiteral("pässwörd 1")).toLatin1() +
                                         "\n"
                                         "Pollinterval=42\n"
                                         "Window=Max\n"
                                         "[MinMax]\n"
                                         "VoltMax=260\n";

void tst_Settings::formerFileCarriedOverOnce_data()
{
    QTest::addColumn<int>("formerMode");
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("0600") << 0600 << 0600;
    // The bits for everyone else decide: if any is set the copy becomes 0600. Access given to a
    // group alone is taken as intended and copied.
    QTest::newRow("0644 open to everyone") << 0644 << 0600;
    QTest::newRow("0640 shared with a group") << 0640 << 0640;
}

void tst_Settings::formerFileCarriedOverOnce()
{
    QFETCH(int, formerMode);
    QFETCH(int, expectedMode);
    writeFile(QStringLiteral("Ondrilux.ini"), FormerSettings);
    // The mode of a newly written file depends on the umask of the process, so it is set
    // explicitly.
    QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("Ondrilux.ini"))).constData(), mode_t(formerMode)) == 0);

    Settings loaded;
    const Result<void> read = m_store->load(&loaded);
    // Comparing the message instead of the bare result makes a failure print the reason.
    QCOMPARE(read ? QString() : read.error().message, QString());
    QCOMPARE(loaded.FritzBoxUrl, QStringLiteral("http://192.168.178.1"));
    QCOMPARE(loaded.Password, QStringLiteral("pässwörd 1"));
    QCOMPARE(loaded.Pollinterval, 42);
    QCOMPARE(loaded.VoltMax, 260);
    // The notice names both files in full. It is asked for right after the load that did the
    // copying.
    QCOMPARE(m_store->noticeString(),
             QStringLiteral("Settings carried over from %1 into %2; the old file is left as it was and no longer read")
                 .arg(path(QStringLiteral("Ondrilux.ini")), path(QStringLiteral("Wattrove.ini"))));
    // Byte for byte: the password stays scrambled, the keys of others stay.
    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), FormerSettings);
    QCOMPARE(fileMode(m_store->settingsFileName()), expectedMode);
    // The source is neither rewritten nor narrowed, even where the copy was given a stricter mode.
    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), FormerSettings);
    QCOMPARE(fileMode(path(QStringLiteral("Ondrilux.ini"))), formerMode);

    // Once: from now on the new file is the one read and written; the old one is never touched.
    loaded.Pollinterval = 17;
    m_store->saveSettings(loaded);
    // The old file gets a different value after the copy was made. If a later load still looked at
    // it, 99 would show up in place of 17.
    writeFile(QStringLiteral("Ondrilux.ini"), "[Setup]\nPollinterval=99\n");
    // A new store on the same folder stands for the next start of the program, with nothing
    // remembered from the first.
    SettingsStore again(m_dir->path());
    Settings reloaded;
    again.load(&reloaded);
    QCOMPARE(again.noticeString(), QString());
    QCOMPARE(reloaded.Pollinterval, 17);
    QCOMPARE(reloaded.Password, QStringLiteral("pässwörd 1"));
    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), QByteArray("[Setup]\nPollinterval=99\n"));
    const QByteArray text = readFile(QStringLiteral("Wattrove.ini"));
    // The key the store does not know came over with the copy and has also survived a save.
    QVERIFY2(text.contains("\nWindow=Max\n"), text.constData());
    QVERIFY2(!text.contains("p\xc3\xa4ssw"), text.constData());
}

void tst_Settings::newFileWinsOverFormerOne()
{
    writeFile(QStringLiteral("Ondrilux.ini"), FormerSettings);
    writeFile(QStringLiteral("Wattrove.ini"), "[Setup]\nPollinterval=7\n");

    Settings loaded;
    m_store->loadSettings(&loaded);
    QCOMPARE(loaded.Pollinterval, 7);
    // The two files are not merged. The old one holds another address, but a key missing from the
    // new file gets its default.
    QCOMPARE(loaded.FritzBoxUrl, QStringLiteral("http://fritz.box"));
    QCOMPARE(m_store->noticeString(), QString());
    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), QByteArray("[Setup]\nPollinterval=7\n"));
    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), FormerSettings);
}

// An old file that cannot be read gives the defaults and no new file: a save would hide its values
// behind a file of defaults for good.
void tst_Settings::unreadableFormerFileIsNotCarriedOver()
{
    // A directory under the file's name exists but cannot be read as a file, whoever runs the
    // test.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Ondrilux.ini")));
    Settings loaded;
    const Result<void> read = m_store->loadSettings(&loaded);
    QCOMPARE(loaded.Pollinterval, 300);
    QVERIFY(!read);
    // Only the beginning is compared, as the message goes on after the reason.
    QVERIFY2(read.error().message.startsWith(QStringLiteral("Unable to read %1 (not a regular file)")
                                                 .arg(path(QStringLiteral("Ondrilux.ini")))),
             qPrintable(read.error().message));
    QCOMPARE(m_store->noticeString(), QString());
    // The failed load has left defaults in memory. The store refuses to write them, so the old
    // file can still be carried over once it is readable.
    QVERIFY_THROWS_EXCEPTION(EIniError, m_store->saveSettings(loaded));
    QVERIFY(!QFile::exists(m_store->settingsFileName()));
}

void tst_Settings::formerFileReadWhereNoNewFileCanBeMade()
{
    if (::geteuid() == 0)
        QSKIP("a read-only folder does not stop root");
    writeFile(QStringLiteral("Ondrilux.ini"), FormerSettings);
    // Reading and entering the folder stay allowed, so the old file can be opened but no new one
    // can be created beside it.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    Settings loaded;
    const Result<void> read = m_store->loadSettings(&loaded);
    // Failing to make the copy does not count as a failed load: the values were read, and only the
    // notice tells that they stayed where they were.
    QCOMPARE(read ? QString() : read.error().message, QString());
    QCOMPARE(loaded.Pollinterval, 42);
    QCOMPARE(loaded.Password, QStringLiteral("pässwörd 1"));
    // The second place marker occurs twice in the text, and arg() fills in both from the one
    // argument.
    QCOMPARE(m_store->noticeString(),
             QStringLiteral("Settings read from %1, as they could not be carried over into %2: Unable to write to %2")
                 .arg(path(QStringLiteral("Ondrilux.ini")), path(QStringLiteral("Wattrove.ini"))));
    QVERIFY(!QFile::exists(m_store->settingsFileName()));
    QCOMPARE(readFile(QStringLiteral("Ondrilux.ini")), FormerSettings);
}

void tst_Settings::devicesRoundTrip()
{
    FritzDevice outlet = device(QStringLiteral("11657 0123456"), 17, true);
    outlet.Name = QStringLiteral("Kühlschrank = Küche");
    // A negative battery value has to come back with its sign.
    outlet.Battery = -1;
    outlet.UpdatePresent = true;
    outlet.FunctionBitMask = 35712;
    outlet.Present = true;                      // not stored
    outlet.fwVersion = QStringLiteral("04.25"); // not stored
    // A measured value like this one is not stored either; the checks below expect it to be unset
    // after the load.
    outlet.powerMw = 12500;
    outlet.role = DeviceRole::Generator;
    // 255 is the largest id that a quint8 holds.
    FritzDevice thermostat = device(QStringLiteral("09995 0765432"), 255);
    thermostat.Name = QStringLiteral("Bad");
    thermostat.Battery = 80;
    thermostat.FunctionBitMask = 320;
    FritzDevice group = device(QStringLiteral("grp1A2B3C-3F7E2D"), 0, true);
    // Every bit set, stored as the signed number -1.
    group.FunctionBitMask = -1;
    group.role = DeviceRole::Meter;
    m_settings.devices = {outlet, thermostat, group};

    m_store->saveDevices(m_settings);
    // The target is new and empty, so the fields checked below to be unset cannot stem from the
    // saved objects.
    Settings loaded;
    m_store->loadDevices(&loaded);

    QCOMPARE(loaded.devices.size(), 3);
    const FritzDevice expected[] = {outlet, thermostat, group};
    for (int i = 0; i < 3; ++i) {
        const FritzDevice &d = loaded.devices.at(i);
        QCOMPARE(d.ain, expected[i].ain);
        QCOMPARE(d.ID, expected[i].ID);
        QCOMPARE(d.Name, expected[i].Name);
        QCOMPARE(d.Battery, expected[i].Battery);
        QCOMPARE(d.UpdatePresent, expected[i].UpdatePresent);
        QCOMPARE(d.FunctionBitMask, expected[i].FunctionBitMask);
        QCOMPARE(d.PollActive, expected[i].PollActive);
        QCOMPARE(d.role, expected[i].role);
        // The decoded bits are not in the file; the load has to work them out again from the mask.
        QVERIFY(d.FunctionBits == decodeFunctionBits(expected[i].FunctionBitMask));
    }
    QCOMPARE(loaded.devices.at(0).Present, false);
    QCOMPARE(loaded.devices.at(0).fwVersion, QString());
    QVERIFY(!loaded.devices.at(0).powerMw);
    QVERIFY(loaded.devices.at(0).FunctionBits.Energy);

    const QByteArray text = readFile(QStringLiteral("FritzDevices.ini"));
    // The name itself contains an equals sign, so a line may be split at the first one only. The
    // role comes last, after the keys that are written for each device.
    QVERIFY2(text.startsWith("[11657 0123456]\nID=17\nName=K\xc3\xbchlschrank = K\xc3\xbc"
                             "che\nBattery=-1\nUpdatePresent=1\nFunctionBitMask=35712\nPollActive=1\n"
                             "Role=generator\n"),
             text.constData());
}

void tst_Settings::handWrittenRoles_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("role"); // -1: the role of the device's kind
    QTest::newRow("meter") << QByteArray("Role=meter\n") << int(DeviceRole::Meter);
    // The word is matched without regard to letter case.
    QTest::newRow("Generator") << QByteArray("Role=Generator\n") << int(DeviceRole::Generator);
    QTest::newRow("consumer") << QByteArray("Role=consumer\n") << int(DeviceRole::Consumer);
    QTest::newRow("empty") << QByteArray("Role=\n") << -1;
    // An unknown word leaves the role unset, just as an empty value or a missing key does, and the
    // load still succeeds.
    QTest::newRow("unknown word") << QByteArray("Role=solar\n") << -1;
    QTest::newRow("no key") << QByteArray() << -1;
}

void tst_Settings::handWrittenRoles()
{
    QFETCH(QByteArray, line);
    QFETCH(int, role);
    // The mask says what kind of device this is, and that decides the role when the file gives
    // none.
    writeFile(QStringLiteral("FritzDevices.ini"), "[15282 1234567-1]\nID=25\nFunctionBitMask=130\n" + line);
    writeFile(QStringLiteral("Wattrove.ini"), "[Setup]\nFeedInPerKWh=0.0811\n");
    Settings loaded;
    QVERIFY(m_store->load(&loaded));
    QCOMPARE(loaded.devices.size(), 1);
    const std::optional<DeviceRole> read = loaded.devices.at(0).role;
    // The optional is folded into a number so that "not set" can be told from the three roles. It
    // must stay unset here; the fallback belongs to roleOf() and is not stored in the device.
    QCOMPARE(read ? int(*read) : -1, role);
    // A Smart Energy 250 is a meter unless told otherwise.
    QCOMPARE(roleOf(loaded.devices.at(0)), read.value_or(DeviceRole::Meter));
    QCOMPARE(loaded.FeedInPerKWh, QStringLiteral("0.0811"));
}

void tst_Settings::deviceFileValues()
{
    // The first ID stands before any section and belongs to no device, and "Setup" is a reserved
    // name. That leaves three devices, listed in the order of the file and not sorted.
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
    m_store->loadDevices(&m_settings);
    const FritzDeviceList &devices = m_settings.devices;

    QCOMPARE(devices.size(), 3);
    QCOMPARE(devices.at(0).ain, QStringLiteral("Z 9"));
    // The id is cut to eight bits: 300 - 256 = 44.
    QCOMPARE(devices.at(0).ID, quint8(44));
    // The two flags differ: UpdatePresent accepts only 1, so 2 is false, while PollActive takes 2
    // as true.
    QCOMPARE(devices.at(0).UpdatePresent, false);
    QCOMPARE(devices.at(0).PollActive, true);
    QCOMPARE(devices.at(1).ain, QStringLiteral("A 1"));
    // Numbers in the device file may be written in hex too, and keys in any letter case: id=0x10
    // gives 16.
    QCOMPARE(devices.at(1).ID, quint8(16));
    QCOMPARE(devices.at(1).UpdatePresent, true);
    // A number that cannot be parsed becomes zero here.
    QCOMPARE(devices.at(1).Battery, 0);
    QCOMPARE(devices.at(1).FunctionBitMask, 0x2000);
    QVERIFY(devices.at(1).FunctionBits.HanfunUnit);
    // A section without any keys is still a device, with zero, empty and false for its values.
    QCOMPARE(devices.at(2).ain, QStringLiteral("M 5"));
    QCOMPARE(devices.at(2).ID, quint8(0));
    QCOMPARE(devices.at(2).Name, QString());
    QCOMPARE(devices.at(2).PollActive, false);

    // A "Setup" section in any letter case is not a device.
    writeFile(QStringLiteral("FritzDevices.ini"), "[setup]\nID=1\n[B 2]\nID=2\n");
    m_store->loadDevices(&m_settings);
    QCOMPARE(m_settings.devices.size(), 1);
    QCOMPARE(m_settings.devices.at(0).ain, QStringLiteral("B 2"));
}

// Every AIN the router may send comes back as sent, in its place, with its own id and tick.
void tst_Settings::awkwardAinsRoundTrip_data()
{
    QTest::addColumn<QStringList>("ains");

    // Most rows pair a difficult name with an ordinary one it might be confused with once blanks
    // are trimmed, letter case is ignored or an escape is resolved.
    const QString outlet = QStringLiteral("11657 0123456");
    QTest::newRow("trailing blank, then its twin") << QStringList{outlet + QLatin1Char(' '), outlet};
    QTest::newRow("twin, then trailing blank") << QStringList{outlet, outlet + QLatin1Char(' ')};
    QTest::newRow("leading blank and twin") << QStringList{QLatin1Char(' ') + outlet, outlet};
    QTest::newRow("blanks only") << QStringList{QStringLiteral(" "), QStringLiteral("  "), outlet};
    QTest::newRow("tab at the end") << QStringList{outlet + QLatin1Char('\t'), outlet};
    QTest::newRow("]") << QStringList{QStringLiteral("]"), outlet};
    QTest::newRow("a]b") << QStringList{QStringLiteral("a]b"), outlet};
    QTest::newRow("a[b") << QStringList{QStringLiteral("a[b"), outlet};
    QTest::newRow("[a]") << QStringList{QStringLiteral("[a]"), QStringLiteral("a")};
    QTest::newRow("line break") << QStringList{QStringLiteral("line\nbreak"), QStringLiteral("line break")};
    QTest::newRow("carriage return") << QStringList{QStringLiteral("cr\r\nlf"), QStringLiteral("cr")};
    QTest::newRow("Setup") << QStringList{QStringLiteral("Setup"), outlet};
    QTest::newRow("setup") << QStringList{outlet, QStringLiteral("setup")};
    // Both spellings are reserved and differ only in case, so both have to be escaped and still
    // stay two devices.
    QTest::newRow("Setup and SETUP") << QStringList{QStringLiteral("Setup"), QStringLiteral("SETUP")};
    QTest::newRow("50%") << QStringList{QStringLiteral("50%"), QStringLiteral("50")};
    // "%41" would be the escape for "A". The percent sign itself has to be escaped, or the two
    // names would meet on reading.
    QTest::newRow("%41 is no escape") << QStringList{QStringLiteral("%41"), QStringLiteral("A")};
    QTest::newRow("%") << QStringList{QStringLiteral("%"), outlet};
    // Section names are otherwise compared without regard to letter case, so without special care
    // the second device would end up in the first one's section.
    QTest::newRow("ABC and abc") << QStringList{QStringLiteral("ABC"), QStringLiteral("abc")};
    QTest::newRow("abc, Abc, ABC") << QStringList{QStringLiteral("abc"), QStringLiteral("Abc"),
                                                  QStringLiteral("ABC")};
    QTest::newRow("grp letter case")
        << QStringList{QStringLiteral("grp1A2B3C-3F7E2D"), QStringLiteral("GRP1a2b3c-3f7e2d")};
    QTest::newRow("empty") << QStringList{QString(), outlet};
    QTest::newRow("two empty") << QStringList{QString(), outlet, QString()};
    // Even equal names remain separate entries at their own places; nothing is merged or dropped.
    QTest::newRow("same AIN twice") << QStringList{outlet, QStringLiteral("x"), outlet};
    QTest::newRow("same AIN three times") << QStringList{outlet, outlet, outlet};
    QTest::newRow("non-ASCII") << QStringList{QStringLiteral("K\u00fcche 1"), QStringLiteral("k\u00fcche 1")};
    QTest::newRow("all together") << QStringList{
        outlet + QLatin1Char(' '), outlet, QStringLiteral("]"), QStringLiteral("a[b"),
        QStringLiteral("line\nbreak"), QStringLiteral("Setup"), QStringLiteral("setup"), QStringLiteral("50%"),
        QStringLiteral("ABC"), QStringLiteral("abc"), QString(), QStringLiteral("grp1A2B3C-3F7E2D")};
}

void tst_Settings::awkwardAinsRoundTrip()
{
    QFETCH(QStringList, ains);

    m_settings.devices.clear();
    for (int i = 0; i < ains.size(); ++i) {
        // Id, tick and name follow from the position, so an entry that received the values of its
        // twin is found although the names are alike.
        FritzDevice d = device(ains.at(i), quint8(i + 1), i % 2 == 0);
        d.Name = QStringLiteral("device %1").arg(i + 1);
        m_settings.devices.append(d);
    }
    m_store->saveDevices(m_settings);
    Settings loaded;
    QVERIFY(m_store->loadDevices(&loaded));

    const QByteArray text = readFile(QStringLiteral("FritzDevices.ini"));
    QStringList loadedAins;
    for (const FritzDevice &d : std::as_const(loaded.devices))
        loadedAins << d.ain;
    // The lists are compared as a whole, order included. A failure prints the file, which shows
    // how the names were written.
    QVERIFY2(loadedAins == ains, text.constData());
    for (int i = 0; i < ains.size(); ++i) {
        const FritzDevice &d = loaded.devices.at(i);
        QCOMPARE(d.ID, quint8(i + 1));
        QCOMPARE(d.PollActive, i % 2 == 0);
        QCOMPARE(d.Name, QStringLiteral("device %1").arg(i + 1));
    }

    // Written again, the file stays as it was.
    m_store->saveDevices(loaded);
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), text);
}

// A device's run kind and thresholds are written only where set, and read back as written; a
// negative number in the file counts as not set.
void tst_Settings::runThresholdsRoundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("startWatts");
    QTest::addColumn<int>("stopSeconds");
    QTest::addColumn<QByteArray>("written"); // the lines after PollActive

    // With nothing set, no lines are added, so files of devices without run settings stay as they
    // were.
    QTest::newRow("none set") << QString() << 0 << 0 << QByteArray();
    QTest::newRow("kind only") << "kettle" << 0 << 0 << QByteArray("RunKind=kettle\n");
    QTest::newRow("kind and thresholds")
        << "washer" << 12 << 240 << QByteArray("RunKind=washer\nRunStartWatts=12\nRunStopSeconds=240\n");
}

void tst_Settings::runThresholdsRoundTrip()
{
    QFETCH(QString, kind);
    QFETCH(int, startWatts);
    QFETCH(int, stopSeconds);
    QFETCH(QByteArray, written);

    FritzDevice d = device(QStringLiteral("11657 0123456"), 9);
    d.RunKind = kind;
    d.RunStartWatts = startWatts;
    d.RunStopSeconds = stopSeconds;
    m_settings.devices = {d};
    m_store->saveDevices(m_settings);
    const QByteArray text = readFile(QStringLiteral("FritzDevices.ini"));
    // Comparing the end of the file shows both that the expected lines follow PollActive and that
    // no others come after them.
    QVERIFY2(text.endsWith(QByteArray("PollActive=0\n").append(written)), text.constData());

    Settings loaded;
    QVERIFY(m_store->loadDevices(&loaded));
    QCOMPARE(loaded.devices.size(), 1);
    QCOMPARE(loaded.devices.at(0).RunKind, kind);
    QCOMPARE(loaded.devices.at(0).RunStartWatts, startWatts);
    QCOMPARE(loaded.devices.at(0).RunStopSeconds, stopSeconds);

    // The same target is loaded again, so the list from the first load also has to be replaced and
    // not added to.
    writeFile(QStringLiteral("FritzDevices.ini"), "[11657 0123456]\nID=9\nRunStopWatts=-5\n");
    QVERIFY(m_store->loadDevices(&loaded));
    QCOMPARE(loaded.devices.at(0).RunStopWatts, 0);
}

// How an AIN stands in the file; later versions must keep reading these names.
void tst_Settings::sectionNames_data()
{
    // Expected texts are given byte by byte, which a mere round trip could not check: writer and
    // reader could change together and existing files would no longer be understood.
    QTest::addColumn<QString>("ain");
    QTest::addColumn<QByteArray>("section");

    QTest::newRow("ordinary") << "11657 0123456" << QByteArray("11657 0123456");
    QTest::newRow("group") << "grp1A2B3C-3F7E2D" << QByteArray("grp1A2B3C-3F7E2D");
    QTest::newRow("non-ASCII") << QStringLiteral("K\u00fcche") << QByteArray("K\xc3\xbc"
                                                                              "che");
    // Only blanks at the ends are escaped, as they would be lost on reading; the one in the middle
    // stays readable.
    QTest::newRow("trailing blank") << "1 2 " << QByteArray("1 2%20");
    QTest::newRow("leading blank") << " 1 2" << QByteArray("%201 2");
    QTest::newRow("one blank") << " " << QByteArray("%20");
    QTest::newRow("two blanks") << "  " << QByteArray("%20%20");
    // The percent sign is escaped as %25, since it introduces the other escapes.
    QTest::newRow("50%") << "50%" << QByteArray("50%25");
    QTest::newRow("brackets") << "[a]b" << QByteArray("%5Ba%5Db");
    QTest::newRow("line break") << "a\r\nb" << QByteArray("a%0D%0Ab");
    // Escaping the first letter is enough to make the name differ from the reserved section: "S"
    // is 53 in hex and "s" is 73, so the letter case is kept.
    QTest::newRow("Setup") << "Setup" << QByteArray("%53etup");
    QTest::newRow("sETUP") << "sETUP" << QByteArray("%73ETUP");
    // A lone percent sign stands for the empty name. It cannot be mixed up with a device called
    // "%", because that one is written as %25.
    QTest::newRow("empty") << "" << QByteArray("%");
}

void tst_Settings::sectionNames()
{
    QFETCH(QString, ain);
    QFETCH(QByteArray, section);

    m_settings.devices = {device(ain, 9)};
    m_store->saveDevices(m_settings);
    const QByteArray text = readFile(QStringLiteral("FritzDevices.ini"));
    QVERIFY2(text.startsWith(QByteArray('[' + section + "]\nID=9\n")), text.constData());

    // The file is written by hand for the second half, so reading is checked on its own and not
    // only as the reverse of writing.
    writeFile(QStringLiteral("FritzDevices.ini"), '[' + section + "]\nID=3\n");
    m_store->loadDevices(&m_settings);
    QCOMPARE(m_settings.devices.size(), 1);
    QCOMPARE(m_settings.devices.at(0).ain, ain);
    QCOMPARE(m_settings.devices.at(0).ID, quint8(3));
}

// A '%' that starts no escape is read as it stands, as in files of earlier versions.
void tst_Settings::handWrittenSectionNames_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("ain");

    // The name as typed by hand. The store itself would write "50%25", and both forms have to read
    // as "50%".
    QTest::newRow("50%") << QByteArray("50%") << "50%";
    QTest::newRow("%zz") << QByteArray("%zz") << "%zz";
    // One hex digit is not enough for an escape, so the text is kept and nothing past its end is
    // read.
    QTest::newRow("%4 at the end") << QByteArray("a%4") << "a%4";
    QTest::newRow("lower-case hex") << QByteArray("%5b%5D") << "[]";
    QTest::newRow("escaped letters") << QByteArray("%61%42c") << "aBc";
    // The escapes stand for bytes, not characters: the two bytes C3 and BC are joined first and
    // then decoded as UTF-8 into one letter.
    QTest::newRow("escaped UTF-8") << QByteArray("%C3%BC") << QStringLiteral("\u00fc");
}

void tst_Settings::handWrittenSectionNames()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, ain);

    // An ordinary device stands in front, so a misread header would also show in the count or in
    // the first entry.
    writeFile(QStringLiteral("FritzDevices.ini"), "[1 2]\nID=1\n[" + section + "]\nID=2\n");
    m_store->loadDevices(&m_settings);
    QCOMPARE(m_settings.devices.size(), 2);
    QCOMPARE(m_settings.devices.at(0).ain, QStringLiteral("1 2"));
    QCOMPARE(m_settings.devices.at(1).ain, ain);
    QCOMPARE(m_settings.devices.at(1).ID, quint8(2));
}

// Files of ordinary AINs read as before, and a save writes them byte for byte as before.
void tst_Settings::ordinaryDeviceFileUnchanged()
{
    // None of these devices has a role or run settings, and none of those keys may appear after
    // the save. Two empty lines separate the sections and none follow the last.
    const QByteArray file = "[11657 0123456]\n"
                            "ID=17\n"
                            "Name=Fridge\n"
                            "Battery=0\n"
                            "UpdatePresent=0\n"
                            "FunctionBitMask=35712\n"
                            "PollActive=1\n"
                            "\n"
                            "\n"
                            "[grp1A2B3C-3F7E2D]\n"
                            "ID=200\n"
                            "Name=All\n"
                            "Battery=0\n"
                            "UpdatePresent=0\n"
                            "FunctionBitMask=0\n"
                            "PollActive=0\n"
                            "\n"
                            "\n"
                            "[Z-9 x]\n"
                            "ID=3\n"
                            "Name=\n"
                            "Battery=80\n"
                            "UpdatePresent=1\n"
                            "FunctionBitMask=320\n"
                            "PollActive=1\n";
    writeFile(QStringLiteral("FritzDevices.ini"), file);
    m_store->loadDevices(&m_settings);
    QCOMPARE(m_settings.devices.size(), 3);
    QCOMPARE(m_settings.devices.at(0).ain, QStringLiteral("11657 0123456"));
    QCOMPARE(m_settings.devices.at(1).ain, QStringLiteral("grp1A2B3C-3F7E2D"));
    QCOMPARE(m_settings.devices.at(2).ain, QStringLiteral("Z-9 x"));
    QCOMPARE(m_settings.devices.at(2).Battery, 80);

    // A save edits an existing file and keeps what it finds there. With the file removed, the text
    // has to be built from the list alone.
    QVERIFY(QFile::remove(path(QStringLiteral("FritzDevices.ini"))));
    m_store->saveDevices(m_settings);
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), file);
}

void tst_Settings::emptyDeviceListLeavesNoFile()
{
    m_settings.devices.clear();
    // No file exists yet, and an empty list must not create one.
    m_store->saveDevices(m_settings);
    QVERIFY(!QFile::exists(path(QStringLiteral("FritzDevices.ini"))));

    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    m_store->saveDevices(m_settings);
    QVERIFY(QFile::exists(path(QStringLiteral("FritzDevices.ini"))));
    m_settings.devices.clear();
    m_store->saveDevices(m_settings);
    // Emptying the list removes the file that was there instead of leaving one without devices.
    QVERIFY(!QFile::exists(path(QStringLiteral("FritzDevices.ini"))));
    // Having no file is the normal state for an empty list, so this load simply yields an empty
    // one.
    m_store->loadDevices(&m_settings);
    QVERIFY(m_settings.devices.isEmpty());
}

void tst_Settings::findDevice_data()
{
    QTest::addColumn<QStringList>("ains");
    QTest::addColumn<QString>("ain");
    QTest::addColumn<int>("expected");

    const QStringList three{QStringLiteral("11657 0123456"), QStringLiteral("09995 0765432"),
                            QStringLiteral("grp1A2B3C-3F7E2D")};
    QTest::newRow("first") << three << "11657 0123456" << 0;
    QTest::newRow("last") << three << "grp1A2B3C-3F7E2D" << 2;
    QTest::newRow("absent") << three << "11657 0000000" << -1;
    // Names are compared exactly: neither a missing blank nor another letter case is forgiven.
    QTest::newRow("without space") << three << "116570123456" << -1;
    QTest::newRow("other letter case") << three << "GRP1A2B3C-3F7E2D" << -1;
    QTest::newRow("empty list") << QStringList() << "11657 0123456" << -1;
    // An empty name finds nothing, even though an entry with an empty name is in the list.
    QTest::newRow("empty AIN with empty entry") << QStringList{QStringLiteral("a"), QString()} << "" << -1;
    // With two entries of the same name the search stops at the first, index 1 here.
    QTest::newRow("duplicate gives lower index")
        << QStringList{QStringLiteral("x"), QStringLiteral("d 1"), QStringLiteral("d 1")} << "d 1" << 1;
}

void tst_Settings::findDevice()
{
    QFETCH(QStringList, ains);
    QFETCH(QString, ain);
    QFETCH(int, expected);

    Settings settings;
    for (const QString &a : std::as_const(ains))
        settings.devices.append(device(a, 1));
    QCOMPARE(settings.findDevice(ain), expected);
}

void tst_Settings::activePollCount()
{
    Settings settings;
    QCOMPARE(settings.activePollCount(), 0);
    settings.devices = {device(QStringLiteral("a"), 1), device(QStringLiteral("b"), 2)};
    QCOMPARE(settings.activePollCount(), 0);
    // The unticked device stands between two ticked ones, so the count can neither be the length
    // of the list nor stop at the first gap.
    settings.devices = {device(QStringLiteral("a"), 1, true), device(QStringLiteral("b"), 2),
                        device(QStringLiteral("c"), 3, true)};
    QCOMPARE(settings.activePollCount(), 2);
}

void tst_Settings::filesAreOwnerOnly()
{
    m_settings.Password = QStringLiteral("secret");
    m_store->saveSettings(m_settings);
    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    m_store->saveDevices(m_settings);
    // The files were created by these saves, so this is the mode the store gives to new files:
    // read and write for the owner and nothing for others.
    QCOMPARE(fileMode(m_store->settingsFileName()), 0600);
    QCOMPARE(fileMode(m_store->devicesFileName()), 0600);

    // A file that others could read is narrowed on the next save.
    QVERIFY(::chmod(QFile::encodeName(m_store->settingsFileName()).constData(), 0644) == 0);
    m_store->saveSettings(m_settings);
    QCOMPARE(fileMode(m_store->settingsFileName()), 0600);
}

void tst_Settings::readOnlyFolderAndFilesKeepOldFiles()
{
    // Root may write whatever the mode says, so the saves would succeed.
    if (::geteuid() == 0)
        QSKIP("a read-only folder does not stop root");
    m_store->saveSettings(m_settings);
    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    m_store->saveDevices(m_settings);
    // Taken before the modes change; these bytes are what must still be there at the end.
    const QByteArray oldSettings = readFile(QStringLiteral("Wattrove.ini"));
    const QByteArray oldDevices = readFile(QStringLiteral("FritzDevices.ini"));
    // Neither the folder nor the files may be written.
    QVERIFY(QFile::setPermissions(m_store->settingsFileName(), QFileDevice::ReadOwner));
    QVERIFY(QFile::setPermissions(m_store->devicesFileName(), QFileDevice::ReadOwner));
    // The folder loses its write permission, which rules out a new file put in the old one's
    // place, while the modes above rule out writing into the files themselves.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    m_settings.Pollinterval = 17;
    try {
        m_store->saveSettings(m_settings);
        // Reached only if nothing was thrown. Without it, a save that silently did nothing would
        // pass.
        QFAIL("saveSettings did not raise");
    } catch (const EIniError &e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + m_store->settingsFileName());
    }
    // With an empty list the save would delete the file. That needs a writable folder as well, so
    // it has to throw too.
    m_settings.devices.clear();
    QVERIFY_THROWS_EXCEPTION(EIniError, m_store->saveDevices(m_settings));

    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), oldSettings);
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), oldDevices);
}

// The folder refuses new files, but the files themselves may be written: they are written in place,
// keeping their mode, but for one open to everyone.
void tst_Settings::writableFileInReadOnlyFolder()
{
    if (::geteuid() == 0)
        QSKIP("a read-only folder does not stop root");
    m_store->saveSettings(m_settings);
    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    m_store->saveDevices(m_settings);
    // One mode without access for everyone and one with it, to see both rules applied when a file
    // is written in place.
    QVERIFY(::chmod(QFile::encodeName(m_store->settingsFileName()).constData(), 0640) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_store->devicesFileName()).constData(), 0644) == 0);
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // Longer and then shorter than before, so that no old bytes are left at the end.
    for (const int interval : {17, 5}) {
        m_settings.Pollinterval = interval;
        m_settings.TableName = interval == 17 ? QStringLiteral("a much longer table name") : QString();
        m_settings.devices = interval == 17 ? FritzDeviceList{device(QStringLiteral("1 2"), 7, true),
                                                              device(QStringLiteral("3 4"), 8)}
                                            : FritzDeviceList{device(QStringLiteral("5"), 9)};
        // Saves both files in one call; they are then loaded into a new value and compared field
        // by field.
        m_store->save(m_settings);

        Settings loaded;
        QVERIFY(m_store->load(&loaded));
        compareValues(loaded, m_settings);
        QCOMPARE(loaded.devices.size(), m_settings.devices.size());
        for (int i = 0; i < loaded.devices.size(); ++i) {
            QCOMPARE(loaded.devices.at(i).ain, m_settings.devices.at(i).ain);
            QCOMPARE(loaded.devices.at(i).ID, m_settings.devices.at(i).ID);
            QCOMPARE(loaded.devices.at(i).PollActive, m_settings.devices.at(i).PollActive);
        }
    }
    // The group's access stays because everyone else had none, while the device file was readable
    // by all and is narrowed even though it was written in place.
    QCOMPARE(fileMode(m_store->settingsFileName()), 0640);
    QCOMPARE(fileMode(m_store->devicesFileName()), 0600);
    // Hidden and system entries are listed too, so that a temporary file of any name would be
    // seen.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({QStringLiteral("FritzDevices.ini"), QStringLiteral("Wattrove.ini")}));

    // A file that does not exist yet cannot be made there.
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Deleting needs write permission on the folder, which is why it is given back for this one
    // step and taken away again.
    QVERIFY(QFile::remove(m_store->devicesFileName()));
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    try {
        m_store->saveDevices(m_settings);
        QFAIL("saveDevices did not raise");
    } catch (const EIniError &e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + m_store->devicesFileName());
    }
    QVERIFY(!QFile::exists(m_store->devicesFileName()));
}

// Written in place, a failed write puts the old bytes back.
void tst_Settings::failedWriteInPlaceKeepsOldFile()
{
    if (::geteuid() == 0)
        QSKIP("a read-only folder does not stop root");
    m_store->saveSettings(m_settings);
    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    m_store->saveDevices(m_settings);
    const QByteArray oldSettings = readFile(QStringLiteral("Wattrove.ini"));
    const QByteArray oldDevices = readFile(QStringLiteral("FritzDevices.ini"));
    // Without write permission on the folder the store has to write into the existing files, and
    // there a write that stops half way destroys old content unless it is put back.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Makes both texts clearly longer than the limit set below: some 390 more characters in the
    // settings and 20 more sections in the device file.
    m_settings.TableName = QString(400, QLatin1Char('x'));
    for (int i = 0; i < 20; ++i)
        m_settings.devices.append(device(QStringLiteral("3 %1").arg(i), quint8(i)));

    // Room for the old bytes but not for the new ones, as on a nearly full disk.
    struct rlimit oldLimit;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error, as on a full disk.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = oldLimit;
    // The larger of the two old sizes plus 10 bytes: enough to write either old text back, too
    // little for either new one. Only the soft limit is lowered, so it can be raised again.
    small.rlim_cur = rlim_t(std::max(oldSettings.size(), oldDevices.size()) + 10);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    // Errors are collected and checked later. A failing check here would return with the limit
    // still in place and disturb the tests that follow.
    QString settingsError;
    QString devicesError;
    try {
        m_store->saveSettings(m_settings);
    } catch (const EIniError &e) {
        settingsError = e.message();
    }
    try {
        m_store->saveDevices(m_settings);
    } catch (const EIniError &e) {
        devicesError = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::signal(SIGXFSZ, oldHandler);

    // An empty string here would mean that the save did not throw at all.
    QCOMPARE(settingsError, QStringLiteral("Unable to write to ") + m_store->settingsFileName());
    QCOMPARE(devicesError, QStringLiteral("Unable to write to ") + m_store->devicesFileName());
    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), oldSettings);
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), oldDevices);
}

// A mode the user chose stays; only a file open to everyone is narrowed to its owner.
void tst_Settings::existingModeKept_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");

    for (const char *name : {"Wattrove.ini", "FritzDevices.ini"}) {
        const QString file = QString::fromLatin1(name);
        QTest::addRow("%s 0600", name) << file << 0600 << 0600;
        QTest::addRow("%s 0640", name) << file << 0640 << 0640;
        QTest::addRow("%s 0660", name) << file << 0660 << 0660;
        // The last digit decides. Any access for everyone else brings the file down to 0600, which
        // also takes away the group's rights, as in the 0666 row.
        QTest::addRow("%s 0644", name) << file << 0644 << 0600;
        QTest::addRow("%s 0604", name) << file << 0604 << 0600;
        QTest::addRow("%s 0666", name) << file << 0666 << 0600;
    }
}

void tst_Settings::existingModeKept()
{
    QFETCH(QString, fileName);
    QFETCH(int, before);
    QFETCH(int, after);

    // Both files have to exist before the mode is changed, so a device is needed: an empty list
    // would leave no device file.
    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    m_store->save(m_settings);
    QVERIFY(::chmod(QFile::encodeName(path(fileName)).constData(), mode_t(before)) == 0);

    m_settings.Pollinterval = 42;
    // Both files get new content, so whichever one the row names has really been rewritten.
    m_settings.devices.append(device(QStringLiteral("3 4"), 2));
    m_store->save(m_settings);
    QCOMPARE(fileMode(path(fileName)), after);
    // The mode alone would also be right if nothing had been saved, so the new content is checked
    // as well.
    Settings loaded;
    m_store->load(&loaded);
    QCOMPARE(loaded.Pollinterval, 42);
    QCOMPARE(loaded.devices.size(), 2);
}

// A save by root (sudo, cron) leaves the files to the account and group they belonged to.
void tst_Settings::ownerAndGroupKept_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("uid");
    QTest::addColumn<int>("gid");

    for (const char *name : {"Wattrove.ini", "FritzDevices.ini"}) {
        const QString file = QString::fromLatin1(name);
        // Owner and group are changed together and one at a time, so a save that restores only one
        // of them, or swaps them, does not pass.
        QTest::addRow("%s owner and group", name) << file << 65534 << 65534;
        QTest::addRow("%s owner only", name) << file << 65534 << 0;
        QTest::addRow("%s group only", name) << file << 0 << 65534;
    }
}

void tst_Settings::ownerAndGroupKept()
{
    QFETCH(QString, fileName);
    QFETCH(int, uid);
    QFETCH(int, gid);
    // The reverse of the other skips: these rows run only as root, because chown to another
    // account is refused to anyone else.
    if (::geteuid() != 0)
        QSKIP("only root may give a file to another account");

    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    m_store->save(m_settings);
    const QByteArray file = QFile::encodeName(path(fileName));
    QVERIFY(::chown(file.constData(), uid_t(uid), gid_t(gid)) == 0);
    // A mode that existingModeKept() expects to stay. Here it must survive together with the
    // foreign owner.
    QVERIFY(::chmod(file.constData(), 0640) == 0);

    m_settings.Pollinterval = 42;
    m_settings.devices.append(device(QStringLiteral("3 4"), 2));
    m_store->save(m_settings);
    struct stat st;
    QVERIFY(::stat(file.constData(), &st) == 0);
    // A file newly created by root would belong to root, so the ids show that the store hands it
    // back to its former owner.
    QCOMPARE(int(st.st_uid), uid);
    QCOMPARE(int(st.st_gid), gid);
    QCOMPARE(int(st.st_mode & 07777), 0640);
    Settings loaded;
    m_store->load(&loaded);
    QCOMPARE(loaded.Pollinterval, 42);
    QCOMPARE(loaded.devices.size(), 2);
}

void tst_Settings::fullDiskKeepsOldFile()
{
    m_store->saveSettings(m_settings);
    m_settings.devices = {device(QStringLiteral("1 2"), 1), device(QStringLiteral("3 4"), 2)};
    m_store->saveDevices(m_settings);
    const QByteArray oldSettings = readFile(QStringLiteral("Wattrove.ini"));
    const QByteArray oldDevices = readFile(QStringLiteral("FritzDevices.ini"));
    // The content has to differ from the old one, otherwise the comparison at the end would prove
    // nothing.
    m_settings.devices.append(device(QStringLiteral("5 6"), 3));
    m_settings.FritzBoxUrl = QStringLiteral("http://other.box");

    // A file size limit makes writes past a few bytes fail, as a full disk would.
    struct rlimit oldLimit;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
    // Without this the first write past the limit would end the test program instead of failing.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = oldLimit;
    // 16 bytes are fewer than either file needs. Unlike in failedWriteInPlaceKeepsOldFile(), the
    // old text could not be written back either, so the old files must not have been touched when
    // the write fails.
    small.rlim_cur = 16;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    // Collected first and compared after the limit is lifted again, since a failing check would
    // leave the function early.
    QString settingsError;
    QString devicesError;
    try {
        m_store->saveSettings(m_settings);
    } catch (const EIniError &e) {
        settingsError = e.message();
    }
    try {
        m_store->saveDevices(m_settings);
    } catch (const EIniError &e) {
        devicesError = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::signal(SIGXFSZ, oldHandler);

    QCOMPARE(settingsError, QStringLiteral("Unable to write to ") + m_store->settingsFileName());
    QCOMPARE(devicesError, QStringLiteral("Unable to write to ") + m_store->devicesFileName());
    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), oldSettings);
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), oldDevices);
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({QStringLiteral("FritzDevices.ini"), QStringLiteral("Wattrove.ini")}));
}

void tst_Settings::missingFolderRaises()
{
    // The store does not create its folder on saving; that has to have been done before.
    const SettingsStore store(m_dir->path() + QStringLiteral("/missing"));
    try {
        store.saveSettings(m_settings);
        QFAIL("saveSettings did not raise");
    } catch (const EIniError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Unable to write to %1/missing/Wattrove.ini").arg(m_dir->path()));
        QCOMPARE(e.kind(), ErrorKind::Ini);
    }
    // With a device in the list there is something to write; an empty list needs no file.
    m_settings.devices = {device(QStringLiteral("1 2"), 1)};
    QVERIFY_THROWS_EXCEPTION(EIniError, store.saveDevices(m_settings));
    QVERIFY_THROWS_EXCEPTION(EIniError, store.save(m_settings));
}

// A directory stands in for a file that exists but cannot be read, even by root.
void tst_Settings::unreadableFilesAreNotOverwritten()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Wattrove.ini")));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("FritzDevices.ini")));
    m_settings.Pollinterval = 5;
    m_settings.devices = {device(QStringLiteral("a"), 1)};
    // The results are kept and checked later, after the values, because a load reports a failure
    // and fills in the defaults as well.
    const Result<void> settingsRead = m_store->loadSettings(&m_settings);
    const Result<void> devicesRead = m_store->loadDevices(&m_settings);
    // Neither the 5 nor the device set above survives: after a failed load the memory holds plain
    // defaults, and saving those is what must be prevented.
    QCOMPARE(m_settings.Pollinterval, 300);
    QVERIFY(m_settings.devices.isEmpty());
    QVERIFY(!settingsRead);
    QVERIFY(!devicesRead);
    QCOMPARE(settingsRead.error().kind, ErrorKind::Ini);
    const QString error = settingsRead.error().message + QLatin1Char('\n') + devicesRead.error().message;
    QVERIFY2(error.contains(QStringLiteral("Unable to read ") + m_store->settingsFileName()),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("Unable to read ") + m_store->devicesFileName()),
             qPrintable(error));

    // Readable again, but what is in memory now are defaults: the user's files must survive.
    QVERIFY(QDir(m_dir->path()).rmdir(QStringLiteral("Wattrove.ini")));
    QVERIFY(QDir(m_dir->path()).rmdir(QStringLiteral("FritzDevices.ini")));
    // The directories are replaced by proper files. The store has not read them yet, so its block
    // must still hold.
    writeFile(QStringLiteral("Wattrove.ini"), "[Setup]\nPollinterval=5\n");
    writeFile(QStringLiteral("FritzDevices.ini"), "[1 2]\nID=1\n");
    try {
        m_store->saveSettings(m_settings);
        QFAIL("saveSettings did not raise");
    } catch (const EIniError &e) {
        // Only the beginning is compared, as this message may say more than the path.
        QVERIFY2(e.message().startsWith(QStringLiteral("Unable to write to ") + m_store->settingsFileName()),
                 qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(EIniError, m_store->saveDevices(m_settings));
    QVERIFY_THROWS_EXCEPTION(EIniError, m_store->save(m_settings));
    // The three refused saves have left both files byte for byte as they were.
    QCOMPARE(readFile(QStringLiteral("Wattrove.ini")), QByteArray("[Setup]\nPollinterval=5\n"));
    QCOMPARE(readFile(QStringLiteral("FritzDevices.ini")), QByteArray("[1 2]\nID=1\n"));

    // The block belongs to the store that met the unreadable files, not to the folder.
    SettingsStore other(m_dir->path());
    Settings fromFiles;
    QVERIFY(other.load(&fromFiles));
    // The second store has read both files successfully and may therefore write them.
    other.saveSettings(fromFiles);
    other.saveDevices(fromFiles);

    // A successful load lifts the block.
    QVERIFY(m_store->loadSettings(&m_settings));
    // Each file has a block of its own, so both loads have to succeed before both saves below go
    // through.
    QVERIFY(m_store->loadDevices(&m_settings));
    QCOMPARE(m_settings.Pollinterval, 5);
    // These saves threw before the load; now they pass, and an exception here would fail the test.
    m_store->saveSettings(m_settings);
    m_store->saveDevices(m_settings);
}

void tst_Settings::scrambleLength_data()
{
    QTest::addColumn<QString>("clear");
    QTest::addColumn<int>("digits");

    // Two hex digits per UTF-8 byte, not per character: "ab" and a three-byte letter are 5 bytes
    // and give 10 digits.
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("abc") << "abc" << 6;
    QTest::newRow("ab\u00e4 (2-byte)") << QStringLiteral("ab\u00e4") << 8;
    QTest::newRow("ab\u20ac (3-byte)") << QStringLiteral("ab\u20ac") << 10;
    QTest::newRow("ab + emoji (4-byte)") << QStringLiteral("ab\U0001F600") << 12;
    QTest::newRow("space only") << " " << 2;
}

void tst_Settings::scrambleLength()
{
    QFETCH(QString, clear);
    QFETCH(int, digits);

    const QString scrambled = SettingsStore::scramblePassword(clear);
    QCOMPARE(scrambled.size(), digits);
    static const QRegularExpression upperHex(QStringLiteral("^[0-9A-F]*$"));
    // Only digits and capitals are allowed. The anchors make the pattern cover the whole text, and
    // the star lets the empty one pass.
    QVERIFY2(upperHex.match(scrambled).hasMatch(), qPrintable(scrambled));
}

// Stored passwords must stay readable by later builds: the key and constants may never change.
void tst_Settings::scrambleIsStable()
{
    // Pinned as a number because a changed key would make the passwords already stored in files
    // unreadable.
    QCOMPARE(SettingsStore::PasswordKey, quint16(0x7A31));
    QCOMPARE(SettingsStore::scramblePassword(QStringLiteral("secret")), QStringLiteral("092FA9C2B371"));
    // Leaving out the key must mean the same as passing PasswordKey.
    QCOMPARE(SettingsStore::scramblePassword(QStringLiteral("secret"), SettingsStore::PasswordKey),
             QStringLiteral("092FA9C2B371"));
    // The running key changes the scramble of each further byte.
    const QString same = SettingsStore::scramblePassword(QStringLiteral("aaaa"));
    // Each pair of digits is one byte. Four equal letters would give four equal pairs if the key
    // stayed the same; one difference between neighbours is enough, as two bytes may happen to
    // agree.
    QVERIFY(same.mid(0, 2) != same.mid(2, 2) || same.mid(2, 2) != same.mid(4, 2));
    QVERIFY(SettingsStore::scramblePassword(QStringLiteral("secret"), 1) !=
            SettingsStore::scramblePassword(QStringLiteral("secret"), 2));
}

void tst_Settings::unscramble_data()
{
    QTest::addColumn<QString>("scrambled");
    QTest::addColumn<QString>("clear");

    // Contains two-byte letters, so the bytes have to be put together again before they are
    // decoded.
    const QString stored = SettingsStore::scramblePassword(QStringLiteral("Grüße!"));
    QTest::newRow("upper case") << stored << QStringLiteral("Grüße!");
    QTest::newRow("lower case") << stored.toLower() << QStringLiteral("Grüße!");
    // A single digit at the end is half a byte and is dropped; the complete pairs before it still
    // count.
    QTest::newRow("odd length ignores last digit") << stored + QLatin1Char('7') << QStringLiteral("Grüße!");
    // One bad pair makes the whole result empty. The two good pairs in front of it are not
    // returned as part of a password.
    QTest::newRow("non-hex pair") << stored.left(4) + QStringLiteral("G1") << QString();
    QTest::newRow("non-hex first pair") << QStringLiteral("Z0") + stored << QString();
    QTest::newRow("space") << QStringLiteral("09 6C") << QString();
    // These count as digits in Unicode but are no hex digits, so a test for "is a digit" alone
    // would let them through.
    QTest::newRow("non-ASCII digit") << QStringLiteral("\u0661\u0662") << QString();
    QTest::newRow("empty") << QString() << QString();
    // A single digit makes no full pair, so nothing is left to decode.
    QTest::newRow("one digit") << "A" << QString();
}

void tst_Settings::unscramble()
{
    QFETCH(QString, scrambled);
    QFETCH(QString, clear);
    QCOMPARE(SettingsStore::unscramblePassword(scrambled), clear);
    QCOMPARE(SettingsStore::unscramblePassword(scrambled, SettingsStore::PasswordKey), clear);
}

void tst_Settings::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("clear");
    QTest::addColumn<int>("key");

    const QString texts[] = {QStringLiteral("a"), QStringLiteral("secret"), QStringLiteral("pässwörd 1"),
                             QStringLiteral("\u20ac\U0001F600 \"'=;[x]"),
                             QStringLiteral("a rather long password with 40 chars....")};
    // The two ends of the 16-bit range, a small key and the one in use, so that overflow in the
    // running key shows up in some row.
    for (const int key : {0, 1, int(SettingsStore::PasswordKey), 0xFFFF}) {
        for (const QString &text : texts)
            QTest::addRow("%s key %d", qPrintable(text), key) << text << key;
    }
}

void tst_Settings::scrambleRoundTrip()
{
    QFETCH(QString, clear);
    QFETCH(int, key);
    const QString scrambled = SettingsStore::scramblePassword(clear, quint16(key));
    QCOMPARE(SettingsStore::unscramblePassword(scrambled, quint16(key)), clear);
    // The scrambled text has only digits and capital letters, so it cannot contain any of these
    // texts, not even the one-letter row.
    QVERIFY(!scrambled.contains(clear));
}

void tst_Settings::onlyRegularFilesOfBoundedSizeAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("fifo") << "fifo" << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero" << "not a regular file";
    QTest::newRow("regular file of 5 MB") << "huge" << "larger than 4194304 bytes";
}

void tst_Settings::onlyRegularFilesOfBoundedSizeAreRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    for (const QString &file : {m_store->settingsFileName(), m_store->devicesFileName()}) {
        const QByteArray name = QFile::encodeName(file);
        if (kind == QStringLiteral("fifo")) {
            // Opening a named pipe for reading normally waits for a writer, and none will come. A
            // store that opened it without a check would hang the test here.
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == QStringLiteral("zero")) {
            // The link leads to a device that never ends, so reading it to the end would use up
            // all memory.
            QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
        } else {
            QFile big(file);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QByteArray line("[Setup]\n");
            // One section header and one very long comment line: the content is valid, so only its
            // size can be the reason for refusing it. 5 * 1024 * 1024 bytes exceed the limit of
            // 4194304.
            line += QByteArray(5 * 1024 * 1024, ';');
            QVERIFY(big.write(line) == line.size());
        }
    }
    // Neither blocks nor eats memory: both loads end with the defaults and say why.
    const Result<void> read = m_store->load(&m_settings);
    QCOMPARE(m_settings.Pollinterval, 300);
    QVERIFY(m_settings.devices.isEmpty());
    QVERIFY(!read);
    QCOMPARE(read.error().kind, ErrorKind::Ini);
    const QString error = read.error().message;
    // load() goes on after the settings file has failed and joins the messages with a line break.
    // The missing alerts file adds no line, since a missing file is no error.
    QCOMPARE(error.split(QLatin1Char('\n')).size(), 2); // one line per file
    QVERIFY2(error.contains(m_store->settingsFileName() + QStringLiteral(" (") + reason), qPrintable(error));
    QVERIFY2(error.contains(m_store->devicesFileName() + QStringLiteral(" (") + reason), qPrintable(error));
    // The refusal to save covers these cases too, so the special file or the oversized one is not
    // replaced by defaults.
    QVERIFY_THROWS_EXCEPTION(EIniError, m_store->saveSettings(m_settings));
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
