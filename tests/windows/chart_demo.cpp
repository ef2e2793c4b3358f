// Shows the chart window on a temporary database holding a week of readings taken every ten
// seconds, for looking at the window on a real display (screenshots).
// Options: --days N (7), --fridge, --hover, --3d, --antialias, --plain (no high-quality drawing), --quarter,
// --grab FILE.
#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "windows/ChartLayers.h"
#include "windows/ChartWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

namespace {

// Two outlets: a desk (computer and screens on working days, standby at night) and a fridge
// (cooling runs of about twenty minutes). The room is warmer by day.
void fillDays(EnergyDatabase &db, const QDateTime &now, int days)
{
    // The seed is fixed, so the sequence of draws repeats from run to run. The rows still differ,
    // because they end at `now` and the hour and weekday of each step decide both the values and
    // how many draws are made.
    QRandomGenerator random(20261216);
    db.createTable(QStringLiteral("Energy"));
    // One transaction holds every insert. Seven days and six hours at ten-second steps are about
    // 62,600 steps with two rows each, and a commit per row would make the fill far slower.
    db.beginTransaction();
    const QLocale locale;
    double volt = 231;
    bool cooling = false;
    int phaseLeft = 0;
    double temp = 20.5;
    double desk = 2.3;
    const QDateTime start = now.addDays(-days).addSecs(-3600 * 6);
    for (QDateTime at = start; at <= now; at = at.addSecs(10)) {
        const QString date = at.date().toString(QStringLiteral("yyyy-MM-dd"));
        const QString time = at.time().toString(QStringLiteral("HH:mm:ss"));
        // A draw of 0 out of 60 comes about once in ten minutes of data. The voltage then moves by
        // -1, 0 or 1, and the clamp keeps it within 227 to 235.
        if (random.bounded(60) == 0)
            volt = std::clamp(volt + (random.bounded(3) - 1), 227.0, 235.0);
        const double hour = at.time().hour() + at.time().minute() / 60.0;
        // The sine peaks at 15:00 with 22.0 and is lowest at 3:00 with 19.2.
        const double target = 20.6 + 1.4 * std::sin((hour - 9) / 24.0 * 2 * M_PI);
        // About every five minutes the temperature closes 30 % of its gap to the target, rounded
        // to a tenth: 20.0 with a target of 22.0 becomes 20.6. A gap below about 0.17 rounds away
        // and leaves the value as it was.
        if (random.bounded(30) == 0)
            temp = std::round((temp + (target - temp) * 0.3) * 10) / 10;

        // Qt counts weekdays from Monday = 1 to Sunday = 7, so this is Monday to Friday.
        const bool workday = at.date().dayOfWeek() <= 5;
        const bool working = workday && ((hour >= 8.0 && hour < 12.5) || (hour >= 13.25 && hour < 17.75));
        const bool evening = hour >= 19.5 && hour < 22.0;
        // Work gives 70 to 139.9 W, swinging with a period of about two hours; evenings give 38 to
        // 43.9 W, except on Wednesdays. Otherwise one step in twenty jumps to 2.2 or 2.4, and the
        // rest keep the last standby value, with 2.3 replacing a figure above 3 left over from
        // use.
        if (working)
            desk = std::round((95 + 25 * std::sin(hour * 3.1) + random.bounded(200) / 10.0) * 10) / 10;
        else if (evening && at.date().dayOfWeek() != 3)
            desk = std::round((38 + random.bounded(60) / 10.0) * 10) / 10;
        else
            desk = random.bounded(20) == 0 ? (random.bounded(2) ? 2.4 : 2.2) : desk > 3 ? 2.3 : desk;
        // The numbers go in as text in the default locale's notation. The last argument must equal
        // the ID that main() gives the device, 17 here and 18 for the fridge.
        db.insert(date, time, locale.toString(volt, 'f', 0), locale.toString(desk, 'f', 1),
                  QStringLiteral("12"), locale.toString(temp, 'f', 1), QStringLiteral("11657 0123456"), 17);

        // The count starts at 0, so the first step already begins a cooling run. A run lasts 90 to
        // 149 steps (15 to 25 minutes), a pause 180 to 299 steps (30 to 50 minutes).
        if (--phaseLeft <= 0) {
            cooling = !cooling;
            phaseLeft = cooling ? 90 + random.bounded(60) : 180 + random.bounded(120);
        }
        const double fridge = cooling ? std::round((76 + random.bounded(40) / 10.0) * 10) / 10 : 0.0;
        db.insert(date, time, locale.toString(volt, 'f', 0), locale.toString(fridge, 'f', 1),
                  QStringLiteral("40"), QStringLiteral("-1"), QStringLiteral("11657 0654321"), 18);
    }
    db.commitTransaction();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir;
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("EnergyLog.db")));
    db.setTableName(QStringLiteral("Energy"));
    Settings settings;
    settings.TableName = QStringLiteral("Energy");
    // Index 0 is the program's own name and -1 means the option is missing, hence `> 0`. Text that
    // is no number becomes 0 days, which leaves just the six extra hours that fillDays() puts in
    // front.
    const int daysArg = args.indexOf(QStringLiteral("--days"));
    const int days = daysArg > 0 && daysArg + 1 < args.size() ? args.at(daysArg + 1).toInt() : 7;
    QElapsedTimer timer;
    timer.start();
    fillDays(db, QDateTime::currentDateTime(), days);
    qInfo("filled %d days in %lld ms", days, timer.elapsed());

    FritzDevice desk;
    desk.ID = 17;
    desk.Name = QStringLiteral("Desk");
    FritzDevice fridge;
    fridge.ID = 18;
    fridge.Name = QStringLiteral("Fridge");
    settings.devices = {desk, fridge};

    ChartWindow form(&db, &settings);
    form.resize(1280, 860);
    form.show();
    form.findChild<QRadioButton *>(QStringLiteral("weekRadioButton"))->click();
    if (args.contains(QStringLiteral("--quarter")))
        form.findChild<QRadioButton *>(QStringLiteral("quarterRadioButton"))->click();
    // click() flips a check box and does not set it, so the options below give the result they are
    // named for only from the box's initial state.
    if (args.contains(QStringLiteral("--3d")))
        form.findChild<QCheckBox *>(QStringLiteral("view3DCheckBox"))->click();
    if (args.contains(QStringLiteral("--antialias")))
        form.findChild<QCheckBox *>(QStringLiteral("antialiasCheckBox"))->click();
    if (args.contains(QStringLiteral("--plain")))
        form.findChild<QCheckBox *>(QStringLiteral("highQualityCheckBox"))->click();
    auto *devicesView = form.findChild<QTableWidget *>(QStringLiteral("devicesView"));
    // The row number relies on the table listing the devices in the order of settings.devices:
    // desk first, fridge second.
    devicesView->selectRow(args.contains(QStringLiteral("--fridge")) ? 1 : 0);
    // The load runs from the event loop; the rest follows once it has ended.
    QObject::connect(&form, &ChartWindow::loaded, &form, [&] {
        qInfo("loaded in %lld ms", timer.elapsed());
        // Restarted so that the next figure covers the replot alone.
        timer.restart();
        form.chart()->replot();
        qInfo("drawn in %lld ms", timer.elapsed());
        if (args.contains(QStringLiteral("--hover"))) {
            // Where a user would point: into the power area of a working day late in the span.
            QCustomPlot *ch = form.chart();
            const auto *power = form.powerSeries()->data().data();
            // The search starts three quarters into the series and walks on to the first value of
            // 90 or more. If there is none, the bound stops it on the last sample.
            int at = power->size() * 3 / 4;
            while (at + 1 < power->size() && power->at(at)->value < 90)
                ++at;
            form.showReadoutAt(int(ch->xAxis->coordToPixel(power->at(at)->key)) + 1,
                               int(ch->yAxis->coordToPixel(power->at(at)->value / 2)));
        }

        const int grab = args.indexOf(QStringLiteral("--grab"));
        if (grab > 0 && grab + 1 < args.size()) {
            // The wait lets pending paints reach the window before it is grabbed. `grab` is
            // captured by value because it is gone by the time the timer fires; the objects
            // captured by reference live in main().
            QTimer::singleShot(300, &form, [&, grab] {
                form.grab().save(args.at(grab + 1));
                app.quit();
            });
        }
    });
    timer.restart();
    form.loadSelectedDevice();
    return app.exec();
}
