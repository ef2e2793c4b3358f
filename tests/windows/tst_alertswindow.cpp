#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "windows/AlertRulesDialog.h"
#include "windows/AlertsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The key that ties a device, its rules and its alerts together across the tests.
const QString FreezerAin = QStringLiteral("08761 0000434");

} // namespace

// The rules dialog in words, and the alerts window's list and rule storage.
class tst_AlertsWindow : public QObject
{
    Q_OBJECT

private slots:
    void sentences_data();
    void sentences();
    void dialogEditsRules();
    void rulesSavedWhenAccepted_data();
    void rulesSavedWhenAccepted();
    void listShowsHistoryNewestFirst();
};

void tst_AlertsWindow::sentences_data()
{
    // The sentences are already built while the rows are set up, so sentences() has only to
    // compare two strings.
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("freezer stopped")
        << AlertRulesDialog::powerBelowSentence(QStringLiteral("Freezer"), 5, 30)
        << "Tell me when the power of Freezer stays below 5 W for longer than 30 minutes.";
    // Levels are written without needless decimals: 5 gives "5", while 1500.5 keeps its fraction.
    QTest::newRow("heater left on")
        << AlertRulesDialog::powerAboveSentence(QStringLiteral("Heater"), 1500.5, 120)
        << "Tell me when the power of Heater stays above 1500.5 W for longer than 120 minutes.";
    QTest::newRow("plug gone")
        << AlertRulesDialog::absentSentence(QStringLiteral("Freezer"), 15)
        << "Tell me when the router has not reached Freezer for longer than 15 minutes.";
    // Levels may be negative, and the sign has to survive into the sentence.
    QTest::newRow("too warm") << AlertRulesDialog::temperatureAboveSentence(QStringLiteral("Freezer"), -12.5)
                              << "Tell me when the temperature of Freezer rises above -12.5 °C.";
    QTest::newRow("too cold") << AlertRulesDialog::temperatureBelowSentence(QStringLiteral("Cellar"), 3)
                              << "Tell me when the temperature of Cellar falls below 3 °C.";
    QTest::newRow("day") << AlertRulesDialog::dayEnergySentence(QStringLiteral("Heat pump"), 20)
                         << "Tell me when Heat pump uses more than 20 kWh in one day.";
    QTest::newRow("run") << AlertRulesDialog::runFinishedSentence(QStringLiteral("Washer"))
                         << "Tell me when a run of Washer has finished, with its energy and cost.";
    // A name is a name: "%2" in it is not filled in.
    QTest::newRow("name with a marker")
        << AlertRulesDialog::powerBelowSentence(QStringLiteral("Plug %2"), 5, 30)
        << "Tell me when the power of Plug %2 stays below 5 W for longer than 30 minutes.";
}

void tst_AlertsWindow::sentences()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void tst_AlertsWindow::dialogEditsRules()
{
    // Fields left alone here mean that the rule is off, so only two rows of the dialog should
    // start ticked.
    DeviceAlerts rules;
    rules.ain = FreezerAin;
    rules.powerBelowW = 5;
    rules.powerBelowMinutes = 30;
    rules.runFinished = true;
    AlertRulesDialog dialog(QStringLiteral("Freezer"), rules);
    QVERIFY(dialog.row(AlertRulesDialog::PowerBelow).on->isChecked());
    QVERIFY(!dialog.row(AlertRulesDialog::PowerAbove).on->isChecked());
    QVERIFY(dialog.row(AlertRulesDialog::RunFinished).on->isChecked());
    // Before any edit the dialog must hand back exactly the rules it was given, otherwise opening
    // and accepting it would change them.
    QVERIFY(dialog.rules() == rules);
    // sentences() follows the order of the row constants: PowerBelow comes first, and the same
    // constants serve as indexes further down.
    QCOMPARE(dialog.sentences().first(),
             QStringLiteral("Tell me when the power of Freezer stays below 5 W for longer than 30 minutes."));
    // The sentence of a rule that is off is disabled, and ticking the rule enables it, as checked
    // below.
    QVERIFY(!dialog.row(AlertRulesDialog::TemperatureAbove).sentence->isEnabled());

    // The sentence follows the edits.
    dialog.row(AlertRulesDialog::PowerBelow).level->setValue(2.5);
    dialog.row(AlertRulesDialog::PowerBelow).minutes->setValue(45);
    QCOMPARE(
        dialog.sentences().first(),
        QStringLiteral("Tell me when the power of Freezer stays below 2.5 W for longer than 45 minutes."));
    // One rule is switched off and another on, so that the final comparison covers both
    // directions.
    dialog.row(AlertRulesDialog::RunFinished).on->setChecked(false);
    dialog.row(AlertRulesDialog::TemperatureAbove).on->setChecked(true);
    dialog.row(AlertRulesDialog::TemperatureAbove).level->setValue(-12);
    QVERIFY(dialog.row(AlertRulesDialog::TemperatureAbove).sentence->isEnabled());
    QCOMPARE(dialog.sentences().at(AlertRulesDialog::TemperatureAbove),
             QStringLiteral("Tell me when the temperature of Freezer rises above -12 °C."));

    // Built from scratch and not copied from `rules`, so a value that the dialog kept for the
    // unticked run rule, or wrote for one never ticked, would show up as a difference.
    DeviceAlerts expected;
    expected.ain = FreezerAin;
    expected.powerBelowW = 2.5;
    expected.powerBelowMinutes = 45;
    expected.temperatureAboveC = -12;
    QVERIFY(dialog.rules() == expected);
}

void tst_AlertsWindow::rulesSavedWhenAccepted_data()
{
    // Both rows make the same edits and differ only in how the dialog is closed.
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

void tst_AlertsWindow::rulesSavedWhenAccepted()
{
    QFETCH(bool, accept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SettingsStore store(dir.path());
    Settings settings;
    // The device is added before the window is made, because the box is checked right after
    // construction, with no reload in between.
    FritzDevice freezer;
    freezer.ain = FreezerAin;
    freezer.Name = QStringLiteral("Freezer");
    settings.devices << freezer;
    EnergyDatabase database;
    AlertsWindow window(&database, &settings, &store, nullptr);
    QCOMPARE(window.deviceBox()->count(), 1);
    QCOMPARE(window.deviceBox()->currentText(), QStringLiteral("Freezer (08761 0000434)"));
    // Takes the place of showing the dialog, which would wait for a user. The edits are made in
    // both cases and only the result differs, so a cancelled dialog has to discard changes that
    // were really there.
    window.setDialogRunner([accept](AlertRulesDialog *dialog) {
        dialog->row(AlertRulesDialog::Absent).on->setChecked(true);
        dialog->row(AlertRulesDialog::Absent).minutes->setValue(20);
        return accept ? QDialog::Accepted : QDialog::Rejected;
    });
    // The click runs its handler, and with it the runner, before it returns, so the results can be
    // read at once.
    window.rulesButton()->click();

    Settings loaded;
    // A fresh Settings object shows what the store holds, not what the window keeps in memory.
    // Loading must also succeed after a cancel.
    QVERIFY(store.loadAlerts(&loaded));
    // An accepted dialog gives 20 minutes; after a cancel the value stays unset, which is not the
    // same as 0.
    QCOMPARE(loaded.alertsFor(FreezerAin).absentMinutes, accept ? std::optional<qint32>(20) : std::nullopt);
    QCOMPARE(settings.alertsFor(FreezerAin).absentMinutes, accept ? std::optional<qint32>(20) : std::nullopt);
}

void tst_AlertsWindow::listShowsHistoryNewestFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SettingsStore store(dir.path());
    Settings settings;
    EnergyDatabase database;
    database.setFileName(dir.filePath(QStringLiteral("e.db")));
    database.setTableName(QStringLiteral("Energy"));
    QVERIFY(database.createIfMissing());
    // Stored oldest first with the times 1000, 2000 and 3000, so the list must turn the order
    // round to pass.
    QVERIFY(database.addAlert({1000, FreezerAin, "Freezer", "power-below", "fired", "2.0 W"}));
    QVERIFY(database.addAlert({2000, FreezerAin, "Freezer", "power-below", "cleared", "80.0 W"}));
    QVERIFY(
        database.addAlert({3000, QString(), "http://fritz.box", "router-unreachable", "fired", "15 min"}));
    AlertsWindow window(&database, &settings, &store, nullptr);
    window.reload();
    QTreeWidget *list = window.alertList();
    QCOMPARE(list->topLevelItemCount(), 3);
    // The alert without an AIN is shown as "Router", not by the address stored as its name.
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Router"));
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Router unreachable"));
    // A cleared alert keeps the name of its rule and adds that things are back to normal; a fired
    // one shows the rule alone.
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Power below the level (back to normal)"));
    QCOMPARE(list->topLevelItem(2)->text(1), QStringLiteral("Freezer"));
    QCOMPARE(list->topLevelItem(2)->text(3), QStringLiteral("2.0 W"));
    QVERIFY(!window.rulesButton()->isEnabled()); // no device configured

    // With the three alerts already listed this makes MaxListed + 13 in all, so 13 have to drop
    // out.
    for (int i = 0; i < AlertsWindow::MaxListed + 10; ++i)
        window.addAlert({4000 + i, FreezerAin, "Freezer", "run-finished", "fired", QString::number(i)});
    QCOMPARE(list->topLevelItemCount(), AlertsWindow::MaxListed);
    // The last alert added carries i = MaxListed + 9. Finding it on top shows that new entries go
    // in at the front and that the limit does not cut off the newest.
    QCOMPARE(list->topLevelItem(0)->text(3), QString::number(AlertsWindow::MaxListed + 9));
}

QTEST_MAIN(tst_AlertsWindow)
#include "tst_alertswindow.moc"
