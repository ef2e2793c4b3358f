/*
 * Shows the alert history as a list and lets the user edit the rules of one device at a time. The
 * list starts empty: reload() fills it from the database, and addAlert() puts further alerts on
 * top, both through the same path and under the same limit. The device box holds AINs as its item
 * data, and editRules() uses the chosen one to find the device in the shared Settings, run the
 * dialog, and then update and save the rules. The static functions put an alert into words without
 * needing a window.
 */
#include "windows/AlertsWindow.h"

#include "core/Guard.h"
#include "core/TextLog.h"
#include "recording/AlertMonitor.h"
#include "settings/Settings.h"
#include "windows/AlertRulesDialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

AlertsWindow::AlertsWindow(EnergyDatabase *database, Settings *settings, SettingsStore *store, TextLog *log,
                           QWidget *parent)
    : QWidget(parent), m_database(database), m_settings(settings), m_store(store), m_log(log)
{
    setObjectName(QStringLiteral("alertsWindow"));
    setWindowTitle(tr("Alerts"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Device:"), this));
    m_devices = new QComboBox(this);
    m_devices->setObjectName(QStringLiteral("alertDeviceBox"));
    top->addWidget(m_devices, 1);
    m_rulesButton = new QPushButton(tr("Rules..."), this);
    m_rulesButton->setObjectName(QStringLiteral("alertRulesButton"));
    m_rulesButton->setToolTip(tr("When to be told about this device"));
    top->addWidget(m_rulesButton);
    layout->addLayout(top);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("alertList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({tr("Time"), tr("Device"), tr("Rule"), tr("Value")});
    m_list->header()->resizeSection(0, 150);
    m_list->header()->resizeSection(1, 160);
    m_list->header()->resizeSection(2, 220);
    layout->addWidget(m_list, 1);
    resize(700, 400);

    connect(m_rulesButton, &QPushButton::clicked, this, [this] { guarded(m_log, [this] { editRules(); }); });
    // The default runner blocks in exec() until the dialog is closed; its return value is what
    // editRules() compares with QDialog::Accepted.
    m_runDialog = [](AlertRulesDialog *dialog) { return dialog->exec(); };
    // Must come after the combo box and the button are created, as it uses both.
    fillDevices();
}

// Translates a stored rule key for display. A key that alertRuleFromKey() does not recognise is
// returned unchanged, so the alert still shows something.
QString AlertsWindow::ruleName(const QString &rule)
{
    AlertRule kind = AlertRule::PowerBelow;
    if (!alertRuleFromKey(rule, &kind))
        return rule;
    switch (kind) {
    case AlertRule::PowerBelow:
        return tr("Power below the level");
    case AlertRule::PowerAbove:
        return tr("Power above the level");
    case AlertRule::Absent:
        return tr("Not reached by the router");
    case AlertRule::TemperatureAbove:
        return tr("Temperature above the level");
    case AlertRule::TemperatureBelow:
        return tr("Temperature below the level");
    case AlertRule::DayEnergyAbove:
        return tr("Energy of the day above the level");
    case AlertRule::RunFinished:
        return tr("Run finished");
    case AlertRule::RouterUnreachable:
        return tr("Router unreachable");
    }
    return rule;
}

QString AlertsWindow::alertTitle(const AlertRecord &alert)
{
    // An empty AIN marks an alert about the router itself rather than about a device.
    const QString who = alert.ain.isEmpty() ? tr("Router") : alert.device;
    return alert.state == AlertCleared ? tr("%1: back to normal").arg(who)
                                       : tr("%1: %2").arg(who, ruleName(alert.rule));
}

// Puts the value in only when there is one. An alert with the value "3 W" reads "Power below the
// level: 3 W (time)", and without a value "Power below the level (time)"; a cleared alert begins
// with "No longer:".
QString AlertsWindow::alertText(const AlertRecord &alert)
{
    const QString when = QLocale().toString(QDateTime::fromSecsSinceEpoch(alert.time), QLocale::ShortFormat);
    const QString what =
        alert.state == AlertCleared ? tr("No longer: %1").arg(ruleName(alert.rule)) : ruleName(alert.rule);
    return alert.value.isEmpty() ? tr("%1 (%2)").arg(what, when)
                                 : tr("%1: %2 (%3)").arg(what, alert.value, when);
}

void AlertsWindow::addAlert(const AlertRecord &alert)
{
    const QString rule = alert.state == AlertCleared ? tr("%1 (back to normal)").arg(ruleName(alert.rule))
                                                     : ruleName(alert.rule);
    auto *item = new QTreeWidgetItem(
        QStringList{QLocale().toString(QDateTime::fromSecsSinceEpoch(alert.time), QLocale::ShortFormat),
                    alert.ain.isEmpty() ? tr("Router") : alert.device, rule, alert.value});
    item->setToolTip(1, alert.ain);
    m_list->insertTopLevelItem(0, item);
    // Trims from the bottom, where the oldest entries are. takeTopLevelItem() hands the item over
    // to the caller, hence the delete.
    while (m_list->topLevelItemCount() > MaxListed)
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
}

void AlertsWindow::reload()
{
    fillDevices();
    // Cleared before the database is tried, so a failed open or query leaves an empty list rather
    // than outdated entries.
    m_list->clear();
    if (!m_database->isOpen() && !m_database->open())
        return;
    const Result<QList<AlertRecord>> alerts = m_database->alerts();
    if (!alerts)
        return;
    const QList<AlertRecord> &all = alerts.value();
    // Takes only the last MaxListed entries: with 1200 alerts it starts at index 200, with 30 at
    // 0. Each one is inserted on top, so the last entry of the query ends up first in the list,
    // which relies on alerts() returning the oldest first.
    for (qsizetype i = qMax<qsizetype>(0, all.size() - MaxListed); i < all.size(); ++i)
        addAlert(all.at(i));
}

void AlertsWindow::fillDevices()
{
    // The choice is remembered by AIN, not by position or name, so it survives reordering and
    // renaming. If that device is gone, the box stays on its first entry.
    const QString current = m_devices->currentData().toString();
    m_devices->clear();
    for (const FritzDevice &device : m_settings->devices)
        m_devices->addItem(device.Name.isEmpty() ? device.ain
                                                 : QStringLiteral("%1 (%2)").arg(device.Name, device.ain),
                           device.ain);
    const int index = m_devices->findData(current);
    if (index >= 0)
        m_devices->setCurrentIndex(index);
    m_rulesButton->setEnabled(m_devices->count() > 0);
}

void AlertsWindow::editRules()
{
    const QString ain = m_devices->currentData().toString();
    const int index = m_settings->findDevice(ain);
    // Reached when the box is empty, or when the device has left the settings since the box was
    // last filled.
    if (index < 0)
        return;
    // This reference is used only to build the dialog, which copies the name. Don't use it after
    // the dialog has run, because the device list could change while its event loop is active.
    const FritzDevice &device = m_settings->devices.at(index);
    AlertRulesDialog dialog(device.Name.isEmpty() ? ain : device.Name, m_settings->alertsFor(ain), this);
    if (m_runDialog(&dialog) != QDialog::Accepted)
        return;
    // The rules carry the AIN passed in through alertsFor(), which tells setAlerts() whose they
    // are. The settings in memory change first, since saveAlerts() writes from them.
    m_settings->setAlerts(dialog.rules());
    m_store->saveAlerts(*m_settings);
}
