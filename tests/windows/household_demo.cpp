// Not a test: the Energy window's household tab on the house of HouseholdFixture.h, saved as an
// image. For the picture in the docs:
//   QT_QPA_PLATFORM=offscreen household-demo --grab docs/household.png [--size 1100x720]

#include "core/Clock.h"
#include "HouseholdFixture.h"
#include "settings/Settings.h"
#include "windows/EnergyWindow.h"
#include "windows/HouseholdPage.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Holds the window's time at noon on the day after the fixture's last one, so all three days lie
// complete in the past and the picture does not depend on when it is made.
class FixedClock : public Clock
{
public:
    QDateTime now() const override
    {
        return QDateTime(QDate(2024, 6, 13), QTime(12, 0), household::berlin());
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Gives the argument after `name`, or an empty string when the option is missing or stands
    // last.
    const auto value = [&args](const QString &name) {
        const int at = args.indexOf(name);
        return at > 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const QString grab = value(QStringLiteral("--grab"));
    if (grab.isEmpty()) {
        std::fprintf(stderr, "usage: household-demo --grab FILE [--size WxH]\n");
        return 2;
    }
    QSize size(1100, 720);
    // Without the option the split yields one empty part, so the default size stays.
    const QStringList sizeParts = value(QStringLiteral("--size")).split(QLatin1Char('x'));
    if (sizeParts.size() == 2)
        size = QSize(sizeParts.at(0).toInt(), sizeParts.at(1).toInt());

    QTemporaryDir dir;
    EnergyDatabase database;
    database.setFileName(dir.filePath(QStringLiteral("household.db")));
    database.setTableName(QStringLiteral("Energy"));
    // The order matters: the file must exist and be open before the ledger can be filled, and `||`
    // stops at the first step that fails.
    if (!database.createIfMissing() || !database.open() || !household::fill(database.ledger())) {
        std::fprintf(stderr, "household-demo: the database could not be filled\n");
        return 1;
    }
    Settings settings;
    settings.devices = household::devices();
    settings.PricePerKWh = QStringLiteral("0.32");
    settings.FeedInPerKWh = QStringLiteral("0.08");
    settings.Currency = QStringLiteral("€");
    FixedClock clock;
    EnergyWindow window(&database, &settings, nullptr);
    window.setClock(&clock);
    // Both ends belong to the range: 10 June plus 3 - 1 days is 12 June.
    window.setCustomRange(household::firstDay(), household::firstDay().addDays(household::Days - 1));
    window.householdPage()->setSpan(HouseholdSpan::Day);
    window.resize(size);
    window.show();
    // Connected before showHouseholdTab() starts the load, so the signal cannot be missed.
    QObject::connect(&window, &EnergyWindow::householdLoaded, &window, [&] {
        QTimer::singleShot(300, &window, [&] {
            window.grab().save(grab);
            app.quit();
        });
    });
    window.showHouseholdTab();
    // Ends the program with an error when the signal never comes, so a script calling it does not
    // hang.
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, "household-demo: the tab did not load within a minute\n");
        app.exit(1);
    });
    return app.exec();
}
