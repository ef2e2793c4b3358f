#pragma once

#include "database/DatabaseCheck.h"

#include <QHash>
#include <QWidget>

class QCloseEvent;
class QTreeWidget;
class QTreeWidgetItem;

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

    void setLimits(const DatabaseCheckLimits &limits);
    // As the fields show them, held to the fields' ranges.
    DatabaseCheckLimits limits() const;

    bool isCheckRunning() const { return m_checkRunning; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refreshTables();
    void fillTablesView();
    void openDatabase();
    void closeDatabase();
    void setExclusiveMode();
    void compactDatabase();
    void startCheck();

    void setupList(QTreeWidget *list);
    void addFinding(const DatabaseCheckFinding &finding);
    void runCheck();

    Ui::DatabaseCheckWindow *m_ui;
    bool m_checkRunning = false;
    bool m_stopCheck = false;
    // The entries of the running scan by row id; the list is cleared at every scan.
    QHash<qint64, QTreeWidgetItem *> m_findingEntries;
};
