// Not a test: the main window on a settings folder (scripts/run-demo's _demo), opened on its Overview
// page after one query of the router, saved as an image. For the picture in the docs:
//   overview-demo --config-dir _demo --grab docs/overview.png [--size 1180x520]
// It runs the query as "Query now" does, so the router (the simulator) must be reachable.

#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "windows/MainWindow.h"
#include "windows/OverviewPage.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto value = [&args](const QString &name) {
        const int at = args.indexOf(name);
        return at > 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const QString dir = value(QStringLiteral("--config-dir"));
    const QString grab = value(QStringLiteral("--grab"));
    if (dir.isEmpty() || grab.isEmpty()) {
        std::fprintf(stderr, "usage: overview-demo --config-dir DIR --grab FILE [--size WxH]\n");
        return 2;
    }
    QSize size(1180, 520);
    const QStringList sizeParts = value(QStringLiteral("--size")).split(QLatin1Char('x'));
    if (sizeParts.size() == 2)
        size = QSize(sizeParts.at(0).toInt(), sizeParts.at(1).toInt());

    SettingsStore store(dir);
    Settings settings;
    store.load(&settings);
    EnergyDatabase database;
    FritzClient client;
    RecordingSession session(&client, &database, &settings);
    MainWindow window(&settings, &store, &database, &client, &session);
    window.resize(size);
    window.show();
    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("pages"));
    pages->setCurrentWidget(window.overviewPage());

    // The picture is taken once the query's rows are stored and read back.
    bool queried = false;
    QObject::connect(window.overviewPage(), &OverviewPage::loaded, &window, [&] {
        if (!queried || window.isRequestRunning())
            return;
        QTimer::singleShot(300, &window, [&] {
            window.grab().save(grab);
            window.close();
            app.quit();
        });
    });
    QObject::connect(&window, &MainWindow::requestEnded, &window, [&] { queried = true; });
    QTimer::singleShot(500, &window, [&] { window.queryNow(); });
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, "overview-demo: no query ended within a minute\n");
        app.exit(1);
    });
    return app.exec();
}
