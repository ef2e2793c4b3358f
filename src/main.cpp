#include "core/Version.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/RecordingSession.h"
#include "settings/AppFolders.h"
#include "settings/Settings.h"
#include "windows/MainWindow.h"
#include "windows/TaskDialog.h"
#include "windows/TaskMessages.h"
#include "windows/Translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QTranslator>

#include <cstdio>
#include <exception>

namespace {

// The folders of the INI files and the database: --config-dir, else WATTROVE_CONFIG_DIR, else the
// program folder where it is writable, else the XDG folders (see AppFolders.h).
AppFolders appFolders(const QApplication &app, bool *minimized)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Records the readings of FRITZ!Box smart-home devices."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configDirOption(QStringLiteral("config-dir"),
                                             QStringLiteral("Folder of the settings and device files."),
                                             QStringLiteral("DIR"));
    parser.addOption(configDirOption);
    const QCommandLineOption minimizedOption(
        QStringLiteral("minimized"), QStringLiteral("Start minimised, into the tray where the desktop has one."));
    parser.addOption(minimizedOption);
    parser.process(app);
    *minimized = parser.isSet(minimizedOption);

    QString dir = parser.value(configDirOption);
    if (dir.isEmpty())
        dir = qEnvironmentVariable("WATTROVE_CONFIG_DIR");
    const AppFolders folders = chooseAppFolders(folderInputsFromEnvironment(appDir(), dir));
    // A failure shows later, as the settings or the database that cannot be written.
    makePrivateFolder(folders.configDir);
    makePrivateFolder(folders.dataDir);
    return folders;
}

int run(QApplication &app)
{
    bool minimized = false;
    const AppFolders folders = appFolders(app, &minimized);
    SettingsStore store(folders.configDir, folders.dataDir);

    TaskDialog messages;
    setMessageSink(&messages);

    Settings settings;
    // An INI file that exists but cannot be read is left alone (it is not overwritten at close);
    // the user has to know why the program shows the defaults.
    if (const Result<void> loaded = store.load(&settings); !loaded)
        showErrorMessage(QStringLiteral("Wattrove"),
                         QCoreApplication::translate("main", "The settings could not be read"),
                         loaded.error().message, QString());

    int result = 0;
    {
        EnergyDatabase database;
        FritzClient client;
        RecordingSession session(&client, &database, &settings);

        // The chart window may still be open when the main window closes; the program ends anyway.
        QApplication::setQuitOnLastWindowClosed(false);
        MainWindow window(&settings, &store, &database, &client, &session);
        if (!store.noticeString().isEmpty())
            client.writeLog(store.noticeString(), 0);
        window.setPasswordPrompt(&askRouterPassword);
        if (folders.source == FolderSource::ConfigDirOption)
            window.setAutostartArguments({QStringLiteral("--config-dir"), folders.configDir});
        QObject::connect(&window, &MainWindow::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        // Minimised into the tray, whose icon shows the window; never into a tray that is not
        // there, where the window could not be found again.
        if (!minimized)
            window.show();
        else if (!window.isTrayAvailable())
            window.showMinimized();

        result = app.exec();
    }

    setMessageSink(nullptr);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    try {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Wattrove"));
        QApplication::setApplicationVersion(QStringLiteral(WATTROVE_VERSION));
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("wattrove"), QIcon(QStringLiteral(":/wattrove-256.png"))));
        QApplication::setDesktopFileName(QStringLiteral("wattrove"));
        // English texts are the source; other languages where a translation is there.
        QTranslator translator;
        loadTranslation(&app, &translator, QLocale(), translationFolders(appDir()));
        QTranslator qtTranslator;
        loadQtTranslation(&app, &qtTranslator, QLocale());
        return run(app);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Wattrove: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "Wattrove: unexpected error\n");
        return 1;
    }
}
