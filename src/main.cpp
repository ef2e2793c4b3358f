#include "windows/TaskDialog.h"
#include "fritz/FritzTools.h"
#include "windows/ChartWindow.h"
#include "windows/MainWindow.h"
#include "core/Messages.h"
#include "settings/SettingsGlobals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <exception>

namespace {

// The folder of the two INI files: --config-dir, else WATTROVE_CONFIG_DIR, else the program folder.
QString configDir(const QApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Records the readings of FRITZ!Box smart-home devices."));
    parser.addHelpOption();
    const QCommandLineOption configDirOption(QStringLiteral("config-dir"),
                                             QStringLiteral("Folder of the settings and device files."),
                                             QStringLiteral("DIR"));
    parser.addOption(configDirOption);
    parser.process(app);

    QString dir = parser.value(configDirOption);
    if (dir.isEmpty())
        dir = qEnvironmentVariable("WATTROVE_CONFIG_DIR");
    if (dir.isEmpty())
        return QString();
    dir = QDir(dir).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

int run(QApplication &app)
{
    FritzTools::Startup();

    const QString dir = configDir(app);
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        LegacySettings::SetSettingsDir(dir);
    }

    TaskDialog messages;
    setMessageSink(&messages);
    FritzTools::SetPasswordPrompt(&askRouterPassword);

    LegacySettings::LoadSettings();
    LegacySettings::LoadDevices();
    // An INI file that exists but cannot be read is left alone (it is not overwritten at close);
    // the user has to know why the program shows the defaults.
    if (!LegacySettings::errorString().isEmpty())
        showErrorMessage(QStringLiteral("Wattrove"), QStringLiteral("The settings could not be read"),
                         LegacySettings::errorString(), QString());

    int result = 0;
    {
        // The chart window may still be open when the main window closes; the program ends anyway.
        QApplication::setQuitOnLastWindowClosed(false);
        MainWindow frmMain;
        QObject::connect(&frmMain, &MainWindow::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        frmMain.show();

        Form1 = new ChartWindow();
        Form1->hide();

        result = app.exec();

        delete Form1;
        Form1 = nullptr;
    }

    FritzTools::SetPasswordPrompt({});
    setMessageSink(nullptr);
    FritzTools::Shutdown();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    try {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Wattrove"));
        QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        return run(app);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Wattrove: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "Wattrove: unexpected error\n");
        return 1;
    }
}
