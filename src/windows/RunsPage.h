#pragma once

#include "reports/ApplianceRuns.h"
#include "reports/Standby.h"

#include <QDate>
#include <QList>
#include <QWidget>

#include <functional>

class Clock;
class EnergyLedger;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
struct Settings;

// The Energy window's page of appliance runs (start, end, duration, energy, peak, cost per run of a
// device and range) and of each device's standby and the house's base load.
class RunsPage : public QWidget
{
    Q_OBJECT

public:
    // ledger gives the window's ledger for reading; settings (not owned) outlive the page.
    RunsPage(std::function<EnergyLedger &()> ledger, const Settings *settings, QWidget *parent = nullptr);

    // The clock "today" counts from (the range becomes its last 30 days); not owned, nullptr restores
    // the system clock.
    void setClock(const Clock *clock);
    // Reads the devices, the runs and the standby again.
    void reload();
    // Shows the runs of one device (empty: all) from..to (whole days) and reads them.
    void showRuns(const QString &ain, const QDate &from, const QDate &to);
    // The runs' CSV as the recorder's --runs prints it; false with statusText() saying why.
    bool exportCsv(const QString &fileName);

    const QList<ApplianceRun> &runs() const { return m_runs; }
    const QList<DeviceStandby> &standby() const { return m_standby; }
    QTableWidget *runsTable() const { return m_runsTable; }
    QTableWidget *standbyTable() const { return m_standbyTable; }
    QString statusText() const;

signals:
    void loaded();

private:
    void loadDevices();
    void loadRuns();
    void loadStandby();
    void drawRuns();
    void drawStandby();
    void askExportFile();
    QString costText(const std::optional<Money> &cost) const;
    RunCost cost() const;
    QDate today() const;
    template<typename F>
    void guarded(F &&f);

    std::function<EnergyLedger &()> m_ledger;
    const Settings *m_settings;
    const Clock *m_clock = nullptr;
    bool m_filling = false;
    bool m_rangeFromClock = false; // the range follows the clock set, at the next reload

    QComboBox *m_deviceBox;
    QDateEdit *m_fromEdit;
    QDateEdit *m_toEdit;
    QPushButton *m_exportButton;
    QTableWidget *m_runsTable;
    QTableWidget *m_standbyTable;
    QLabel *m_standbyNote;
    QLabel *m_status;

    QList<LedgerDevice> m_devices;
    QList<ApplianceRun> m_runs;
    QList<DeviceStandby> m_standby;
};
