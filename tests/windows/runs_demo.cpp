// Not a test: a wash of the simulator's washing machine profile on its Washer outlet and a kettle's
// boil on its Kitchen outlet, recorded by polling cycles every ten minutes on a clock the program
// moves (the router's clock moved alike) and the router's 10-second history imported after a gap,
// into a settings folder of its own; then the Energy window on its runs page, saved as an image.
//   runs-demo --dir _runs --grab docs/runs.png [--size 1100x560]
// Afterwards `wattrove-recorder --config-dir _runs --runs --from 2024-03-01 --to 2024-03-01` prints the
// same runs as CSV.

#include "core/Clock.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"
#include "windows/EnergyWindow.h"
#include "windows/RunsPage.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

namespace {

// main() moves the time by assigning `at`. The polling cycle and the window are both given this
// one object, so they go by the same moment.
class SettableClock : public Clock
{
public:
    QDateTime now() const override { return at; }
    QDateTime at;
};

// Builds an outlet that takes part in polling. The list of functions is decoded from the mask, so
// the two cannot disagree.
FritzDevice outlet(quint8 id, const QString &ain, const QString &name)
{
    FritzDevice d;
    d.ID = id;
    d.ain = ain;
    d.Name = name;
    d.FunctionBitMask = 35712;
    d.FunctionBits = decodeFunctionBits(d.FunctionBitMask);
    d.PollActive = true;
    return d;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto value = [&args](const QString &name) {
        const int at = int(args.indexOf(name));
        return at > 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const QString dir = value(QStringLiteral("--dir"));
    const QString grab = value(QStringLiteral("--grab"));
    if (dir.isEmpty() || grab.isEmpty()) {
        std::fprintf(stderr, "usage: runs-demo --dir DIR --grab FILE [--size WxH]\n");
        return 2;
    }
    QSize size(1100, 560);
    const QStringList sizeParts = value(QStringLiteral("--size")).split(QLatin1Char('x'));
    if (sizeParts.size() == 2)
        size = QSize(sizeParts.at(0).toInt(), sizeParts.at(1).toInt());
    QDir().mkpath(dir);
    // Readings left by an earlier run would mix with the new ones and add to the runs shown, so
    // each start begins with an empty database.
    QFile::remove(QDir(dir).filePath(QStringLiteral("EnergyLog.db")));

    // The simulator has to run before the settings are filled in, since its address is taken from
    // baseUrl() once it is up.
    SimProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "runs-demo: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    SettingsStore store(QDir(dir).absolutePath() + QLatin1Char('/'));
    Settings settings;
    settings.FritzBoxUrl = sim.baseUrl();
    settings.Username = QStringLiteral("admin");
    settings.Password = QStringLiteral("secret");
    settings.DBPath = QDir(dir).absoluteFilePath(QStringLiteral("EnergyLog.db"));
    settings.TableName = QStringLiteral("Energy");
    settings.LogTemp = settings.LogVolt = settings.LogPower = settings.LogEnergy = true;
    // Ten minutes in seconds, the same spacing as the regular offsets in the loop below.
    settings.Pollinterval = 600;
    settings.PricePerKWh = QStringLiteral("0.32");
    settings.Currency = QStringLiteral("€");
    settings.devices = {outlet(16, QStringLiteral("08761 0000434"), QStringLiteral("Kitchen")),
                        outlet(17, QStringLiteral("08761 0000435"), QStringLiteral("Washer"))};
    // Written to the folder so that a program started on it later finds the same devices, price
    // and database.
    store.save(settings);

    TextLog log;
    FritzClient client;
    client.setBaseUrl(settings.FritzBoxUrl);
    client.setUsername(settings.Username);
    client.setPassword(settings.Password);
    EnergyDatabase db;
    db.setFileName(settings.DBPath);
    db.setTableName(settings.TableName);
    db.setLog(&log);
    if (!db.createIfMissing()) {
        std::fprintf(stderr, "runs-demo: cannot make %s\n", qPrintable(settings.DBPath));
        return 1;
    }
    PollingCycle cycle(&client, &db, &settings);
    SettableClock clock;
    cycle.setClock(&clock);

    // At night, so that the standby table has readings to go by.
    const qint64 t0 = QDateTime(QDate(2024, 3, 1), QTime(1, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // The simulator's clock is set before the profiles, whose start times are absolute seconds on
    // the same scale.
    sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(t0)}});
    sim.control(QStringLiteral("profile"), {{QStringLiteral("ain"), QStringLiteral("08761 0000435")},
                                            {QStringLiteral("name"), QStringLiteral("washer")},
                                            {QStringLiteral("delay"), QStringLiteral("600")},
                                            {QStringLiteral("at"), QString::number(t0 + 60)}});
    // The kettle starts at t0 + 1500, which is 01:25 UTC and falls between the polls at 1200 and
    // 1800.
    sim.control(QStringLiteral("profile"), {{QStringLiteral("ain"), QStringLiteral("08761 0000434")},
                                            {QStringLiteral("name"), QStringLiteral("kettle")},
                                            {QStringLiteral("at"), QString::number(t0 + 1500)}});
    // Five polls stand 600 s apart, then 1850 s pass before the one at 4250. That is the gap,
    // about three poll intervals long, and one more regular poll follows it.
    for (const qint64 offset : {0, 600, 1200, 1800, 2400, 4250, 4850}) {
        clock.at = QDateTime::fromSecsSinceEpoch(t0 + offset, QTimeZone::utc());
        // Both clocks are moved to the same second before the cycle starts; otherwise the program
        // and the router would disagree about when a reading was taken.
        sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(t0 + offset)}});
        // The cycle works through the event loop, so this local loop waits for its end. Without it
        // the next pass would move the clocks while a cycle was still running. The connection goes
        // away with the loop at the end of each pass.
        QEventLoop loop;
        QObject::connect(&cycle, &PollingCycle::finished, &loop, &QEventLoop::quit);
        if (!cycle.start()) {
            std::fprintf(stderr, "runs-demo: the cycle did not start\n");
            return 1;
        }
        loop.exec();
    }

    EnergyWindow window(&db, &settings, nullptr);
    // 150 s after the last poll, at 02:23:20 UTC, so every recorded reading lies in the past for
    // the window.
    clock.at = QDateTime::fromSecsSinceEpoch(t0 + 5000, QTimeZone::utc());
    window.setClock(&clock);
    window.resize(size);
    window.show();
    window.showRunsTab();
    // The local date can differ from the UTC one: three hours west of UTC it is still 29 February
    // at this moment. Asking for the UTC date there would look at the wrong day.
    const QDate day = clock.at.toLocalTime().date();
    window.runsPage()->showRuns(QString(), day, day);
    // The short wait lets the page paint before the window is grabbed.
    QTimer::singleShot(300, &app, [&] {
        window.grab().save(grab);
        // The cast fits the argument to %lld whatever integer type size() returns.
        std::printf("%lld runs; saved %s\n", qlonglong(window.runsPage()->runs().size()), qPrintable(grab));
        app.quit();
    });
    return app.exec();
}
