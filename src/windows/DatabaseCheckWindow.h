#pragma once

#include <QHash>
#include <QWidget>

class QCloseEvent;
class QTreeWidget;
class QTreeWidgetItem;
struct DatabaseCheckFinding;
struct DatabaseCheckLimits;

namespace Ui {
class DatabaseCheckWindow;
}

// The maintenance window of the energy database: the tables with their row counts, opening and
// closing, the locking mode, compaction, and a scan of the readings against six limits. Its limit
// fields hold the limit settings while the program runs. Works on the global EnergyDB.
class DatabaseCheckWindow : public QWidget
{
    Q_OBJECT

public:
    explicit DatabaseCheckWindow(QWidget *parent = nullptr);
    ~DatabaseCheckWindow() override;

    void SetLimits(int VoltMin, int VoltMax, int PwrMin, int PwrMax, int TempMin, int TempMax);
    void GetLimits(int &VoltMin, int &VoltMax, int &PwrMin, int &PwrMax, int &TempMin, int &TempMax) const;

    bool isCheckRunning() const { return fCheckRunning; }

    void UpdateDBStat();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buRefreshStatClick();
    void dbOpenClick();
    void dbCloseClick();
    void cbExclusiveDBClick();
    void buCompressDBClick();
    void buStartCheckClick();

    void setupList(QTreeWidget *list);
    DatabaseCheckLimits currentLimits() const;
    void addFinding(const DatabaseCheckFinding &finding);
    void runCheck();

    Ui::DatabaseCheckWindow *ui;
    bool fCheckRunning = false;
    bool fStopCheck = false;
    // The entries of the running scan by row id; the list is cleared at every scan.
    QHash<qint64, QTreeWidgetItem *> fFindingEntries;
};
