/*
 * Checks where the program keeps its configuration and data, and how those folders are made and
 * handed on. The choice itself is tested as a plain function of a FolderInputs value, with tables
 * of inputs and expected paths, while probing for writability and creating folders are tested on
 * real temporary folders. The chosen pair then goes into a SettingsStore, which must put its
 * settings file into the one folder and a relative or default database path into the other. The
 * autostart entry is checked as well, since it must repeat the command line's folder option in a
 * form the desktop reads back unchanged.
 */
#include "settings/AppFolders.h"
#include "settings/Autostart.h"
#include "settings/Settings.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class tst_AppFolders : public QObject
{
    Q_OBJECT

private slots:
    void appDirEndsWithDelimiter();
    void chooseFolders_data();
    void chooseFolders();
    void readOnlyProgramFolderIsNotWritable();
    void privateFolderCreatedWithOwnerOnlyMode();
    void existingFolderKeepsItsMode();
    void autostartEntryKeepsArguments_data();
    void autostartEntryKeepsArguments();
    void relativeDatabasePathLivesInDataFolder_data();
    void relativeDatabasePathLivesInDataFolder();
};

void tst_AppFolders::chooseFolders_data()
{
    // The rows fix the order of precedence: the command line option wins even over a writable
    // program folder, that folder wins over XDG variables, and those count only when the program
    // folder is read-only. A relative XDG path is ignored in favour of the default below the home
    // folder.
    QTest::addColumn<bool>("programWritable");
    QTest::addColumn<QString>("configDirOption");
    QTest::addColumn<QString>("xdgConfig");
    QTest::addColumn<QString>("xdgData");
    QTest::addColumn<QString>("expectedConfig");
    QTest::addColumn<QString>("expectedData");
    QTest::addColumn<int>("expectedSource");

    const int option = int(FolderSource::ConfigDirOption);
    const int program = int(FolderSource::ProgramFolder);
    const int xdg = int(FolderSource::XdgFolders);
    QTest::newRow("writable program folder") << true << "" << "" << "" << "/opt/wattrove/"
                                             << "/opt/wattrove/" << program;
    QTest::newRow("writable program folder, XDG set") << true << "" << "/x/conf" << "/x/data"
                                                      << "/opt/wattrove/" << "/opt/wattrove/" << program;
    QTest::newRow("read-only program folder, XDG unset")
        << false << "" << "" << "" << "/home/ann/.config/wattrove/" << "/home/ann/.local/share/wattrove/" << xdg;
    QTest::newRow("read-only program folder, XDG set")
        << false << "" << "/x/conf/" << "/x/data" << "/x/conf/wattrove/" << "/x/data/wattrove/" << xdg;
    QTest::newRow("read-only program folder, XDG relative")
        << false << "" << "conf" << "data" << "/home/ann/.config/wattrove/" << "/home/ann/.local/share/wattrove/"
        << xdg;
    QTest::newRow("--config-dir, writable program folder")
        << true << "/srv/meter" << "/x/conf" << "/x/data" << "/srv/meter/" << "/srv/meter/" << option;
    QTest::newRow("--config-dir, read-only program folder")
        << false << "/srv/meter/" << "" << "" << "/srv/meter/" << "/srv/meter/" << option;
}

void tst_AppFolders::chooseFolders()
{
    QFETCH(bool, programWritable);
    QFETCH(QString, configDirOption);
    QFETCH(QString, xdgConfig);
    QFETCH(QString, xdgData);
    QFETCH(QString, expectedConfig);
    QFETCH(QString, expectedData);
    QFETCH(int, expectedSource);

    // The inputs are filled by hand, so neither the real environment nor the paths named here have
    // any influence on the result.
    FolderInputs inputs;
    inputs.programDir = QStringLiteral("/opt/wattrove/");
    inputs.programDirWritable = programWritable;
    inputs.configDirOption = configDirOption;
    inputs.xdgConfigHome = xdgConfig;
    inputs.xdgDataHome = xdgData;
    inputs.home = QStringLiteral("/home/ann");
    const AppFolders folders = chooseAppFolders(inputs);
    QCOMPARE(folders.configDir, expectedConfig);
    QCOMPARE(folders.dataDir, expectedData);
    QCOMPARE(int(folders.source), expectedSource);

    // The store built from the folders puts the default database into the data folder.
    const SettingsStore store(folders.configDir, folders.dataDir);
    QCOMPARE(store.settingsFileName(), expectedConfig + QStringLiteral("Wattrove.ini"));
    QCOMPARE(store.defaultDatabasePath(), expectedData + QStringLiteral("EnergyLog.db"));
}

void tst_AppFolders::readOnlyProgramFolderIsNotWritable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(isWritableFolder(dir.path()));
    QVERIFY(!isWritableFolder(dir.path() + QStringLiteral("/missing")));
    // Permission bits do not hold root back, so the probe below would find the folder writable.
    if (::geteuid() == 0)
        QSKIP("root may write into any folder");
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
    // The probe runs while the folder is read-only and the mode is put back before any check,
    // because a failing check returns at once and would leave the folder in that state.
    const FolderInputs inputs = folderInputsFromEnvironment(dir.path(), QString());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    QVERIFY(!inputs.programDirWritable);
    QCOMPARE(chooseAppFolders(inputs).source, FolderSource::XdgFolders);
}

void tst_AppFolders::privateFolderCreatedWithOwnerOnlyMode()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.path() + QStringLiteral("/share/wattrove/");
    const Result<void> made = makePrivateFolder(target);
    QVERIFY2(made, qPrintable(made ? QString() : made.error().message));
    // Both levels were missing, so both have to come out private, not just the last one.
    for (const QString &created : QStringList{dir.path() + QStringLiteral("/share"), target}) {
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(created).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
    // A second start finds it there.
    QVERIFY(makePrivateFolder(target));

    // A regular file where a parent folder is needed makes creation fail for root too, so this
    // part needs no skip.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result<void> blocked = makePrivateFolder(dir.path() + QStringLiteral("/file/wattrove"));
    QVERIFY(!blocked);
    QCOMPARE(blocked.error().kind, ErrorKind::File);
    QVERIFY(blocked.error().message.contains(dir.path() + QStringLiteral("/file")));
}

void tst_AppFolders::existingFolderKeepsItsMode()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The mode is set explicitly because QTemporaryDir creates its folder for the owner only,
    // which would hide a change to 0700.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QVERIFY(makePrivateFolder(dir.path() + QStringLiteral("/wattrove")));
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(dir.path()).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0755));
}

void tst_AppFolders::relativeDatabasePathLivesInDataFolder_data()
{
    QTest::addColumn<QString>("dbPath");
    QTest::addColumn<QString>("expectedInData"); // empty: the path as written

    QTest::newRow("empty") << "" << "EnergyLog.db";
    QTest::newRow("relative") << "meter/readings.db" << "meter/readings.db";
    QTest::newRow("absolute") << "/srv/readings.db" << "";
}

void tst_AppFolders::relativeDatabasePathLivesInDataFolder()
{
    QFETCH(QString, dbPath);
    QFETCH(QString, expectedInData);
    QTemporaryDir config;
    // Two separate folders, so a path resolved against the configuration folder instead of the
    // data folder shows up as a mismatch.
    QTemporaryDir data;
    QVERIFY(config.isValid() && data.isValid());
    QFile file(config.path() + QStringLiteral("/Wattrove.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Setup]\nDBPath=" + dbPath.toUtf8() + "\n");
    file.close();

    SettingsStore store(config.path(), data.path());
    Settings settings;
    QVERIFY(store.load(&settings));
    // An empty expectation stands for an absolute path, which must come back exactly as written.
    QCOMPARE(settings.DBPath, expectedInData.isEmpty() ? dbPath : data.path() + QLatin1Char('/') + expectedInData);
}

void tst_AppFolders::autostartEntryKeepsArguments_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("exec");

    QTest::newRow("no folder") << QStringLiteral("/usr/bin/wattrove") << QStringList()
                               << QByteArray("Exec=/usr/bin/wattrove --minimized");
    QTest::newRow("config dir") << QStringLiteral("/usr/bin/wattrove")
                                << QStringList{QStringLiteral("--config-dir"), QStringLiteral("/home/a/wattrove/")}
                                << QByteArray("Exec=/usr/bin/wattrove --config-dir /home/a/wattrove/ --minimized");
    QTest::newRow("config dir with space") << QStringLiteral("/opt/w b/wattrove")
                                           << QStringList{QStringLiteral("--config-dir"), QStringLiteral("/home/a/my energy")}
                                           << QByteArray("Exec=\"/opt/w b/wattrove\" --config-dir \"/home/a/my energy\" --minimized");
    // Two layers of quoting meet here. Inside double quotes a quote or dollar needs a backslash,
    // and that backslash is itself doubled as part of a desktop file string; a percent sign is
    // doubled because a single one starts a field code.
    QTest::newRow("config dir with quote, dollar and percent")
        << QStringLiteral("/usr/bin/wattrove")
        << QStringList{QStringLiteral("--config-dir"), QStringLiteral("/h/\"$x%")}
        << QByteArray("Exec=/usr/bin/wattrove --config-dir \"/h/\\\\\"\\\\$x%%\" --minimized");
}

void tst_AppFolders::autostartEntryKeepsArguments()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, exec);
    const QByteArray entry = autostartEntry(program, arguments);
    // Line breaks on both sides make this match the whole line, so arguments missing or added at
    // either end are noticed.
    QVERIFY2(entry.contains(QByteArray("\n" + exec + "\n")), entry.constData());
}

void tst_AppFolders::appDirEndsWithDelimiter()
{
    const QString dir = appDir();
    QVERIFY(dir.endsWith(QLatin1Char('/')));
    // Qt's applicationDirPath() has no closing slash, and callers append file names directly to
    // appDir().
    QCOMPARE(dir, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}

QTEST_GUILESS_MAIN(tst_AppFolders)
#include "tst_appfolders.moc"
