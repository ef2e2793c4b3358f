#pragma once

#include "database/DatabaseCheck.h"
#include "database/DatabaseCheckWorker.h"

#include <QHash>
#include <QWidget>

#include <memory>

#include <functional>

class EnergyDatabase;
class QCloseEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class DatabaseCheckWindow;
}

struct Settings;

// The maintenance window of the energy database: the tables with their row counts, opening and
// closing, the locking mode, compaction, and a scan of the readings against six limits. Its limit
// fields show the settings' limits, and each edit of a field goes into the settings.
class DatabaseCheckWindow : public QWidget
{
    Q_OBJECT

public:
    // Neither is owned; both outlive the window. Without a database object the buttons that need
    // one do nothing.
    DatabaseCheckWindow(EnergyDatabase *database, Settings *settings, QWidget *parent = nullptr);
    ~DatabaseCheckWindow() override;

    // The settings' limits into the fields (the window does so when it is made), which write them
    // back held to their ranges.
    void showLimits();
    // As the fields show them.
    DatabaseCheckLimits limits() const;

    bool isCheckRunning() const { return m_checkRunning; }
    // True only while this window's thread works on a scan (starting it, or taking a batch of its
    // findings); the scan reads on a worker thread, and events are handled between those steps.
    bool isInCheckSlice() const { return m_inCheckSlice; }
    // For tests: called on the scan's worker thread before it reads each batch of rows.
    void setCheckBatchHook(std::function<void()> hook);
    // The table list is being read on a worker thread ("Refresh").
    bool isRefreshing() const;
    // For tests: called on that worker before it reads.
    void setRefreshHook(std::function<void()> hook);

signals:
    // A scan has ended (to the end, stopped, interrupted or failed) and the start button is back.
    void checkFinished();
    // The table list shows what the worker read.
    void tablesRefreshed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refreshTables();
    void showTables(const QList<TableCounter::Table> &tables);
    void openDatabase();
    void closeDatabase();
    void setExclusiveMode();
    void compactDatabase();
    void startCheck();

    void setupList(QTreeWidget *list);
    void addFinding(const DatabaseCheckFinding &finding);
    void beginCheck();
    void takeFindings(const QList<DatabaseCheckFinding> &findings, qint64 rowsRead, qint64 rowsCounted);
    void showProgress(qint64 rowsRead);
    void checkEnded(const DatabaseCheck::Result &result);
    bool copyTableMayBeReplaced(EnergyDatabase &db);
    void endCheck();

    Ui::DatabaseCheckWindow *m_ui;
    EnergyDatabase *m_database;
    Settings *m_settings;
    bool m_checkRunning = false;
    bool m_inCheckSlice = false;
    bool m_checkHoldsFile = false;
    DatabaseCheckWorker *m_worker;
    TableCounter *m_counter;
    // The entries of the running scan by row id; the list is cleared at every scan.
    QHash<qint64, QTreeWidgetItem *> m_findingEntries;
};
