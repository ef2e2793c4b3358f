#pragma once

#include "database/EnergyDatabase.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QPushButton;
class QTreeWidget;
struct Settings;
class SettingsStore;
class TextLog;

// The alerts: the list of what the rules said (time, device, rule, value), newest first, from the
// database's history and as they come; and the rules of each configured device, edited in
// AlertRulesDialog and saved into "Alerts.ini".
class AlertsWindow : public QWidget
{
    Q_OBJECT

public:
    // None is owned; all outlive the window.
    AlertsWindow(EnergyDatabase *database, Settings *settings, SettingsStore *store, TextLog *log,
                 QWidget *parent = nullptr);

    // The list keeps this many alerts; older ones are in the database (and --alerts).
    static constexpr int MaxListed = 1000;

    QTreeWidget *alertList() const { return m_list; }
    QComboBox *deviceBox() const { return m_devices; }
    QPushButton *rulesButton() const { return m_rulesButton; }

    // Puts a new alert at the top of the list.
    void addAlert(const AlertRecord &alert);
    // The list from the database's history; the device choice from the settings.
    void reload();
    // Opens the rules of the chosen device; the rules are saved when the dialog is accepted.
    void editRules();

    // The alert in words for a person, as a notification says it: a title and a text.
    static QString alertTitle(const AlertRecord &alert);
    static QString alertText(const AlertRecord &alert);
    static QString ruleName(const QString &rule);

    // Runs the dialog; tests replace it to answer it themselves.
    using DialogRunner = std::function<int(class AlertRulesDialog *)>;
    void setDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

private:
    void fillDevices();

    EnergyDatabase *m_database;
    Settings *m_settings;
    SettingsStore *m_store;
    TextLog *m_log;
    QComboBox *m_devices;
    QPushButton *m_rulesButton;
    QTreeWidget *m_list;
    DialogRunner m_runDialog;
};
