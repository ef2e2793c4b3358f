#pragma once

#include "reports/DeviceOverview.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class OverviewPage;
}

class Clock;
class EnergyDatabase;
class EnergyLedger;
class PollingCycle;
class QAbstractButton;
class ReadConnection;
class SliceLoader;
struct CycleResult;
struct Settings;

// "Overview": per device ticked for recording its power now, today's and this month's energy and
// cost (the Energy window's figures), its power over the last day, whether the router reaches it
// and how old its newest reading is, with a click to its Energy view and one to its chart. Reads in
// slices from the event loop through a connection of its own, after each cycle that stored rows
// while it is shown, and whenever it is shown.
class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    enum Column
    {
        DeviceColumn,
        PowerColumn,
        TodayColumn,
        MonthColumn,
        PowerDayColumn,
        StateColumn,
        AgeColumn,
        ActionsColumn,
        ColumnCount
    };

    // None is owned; all outlive the page. cycle may be null: the page then learns of stored rows
    // only through cycleFinished().
    OverviewPage(EnergyDatabase *database, const Settings *settings, PollingCycle *cycle,
                 QWidget *parent = nullptr);
    ~OverviewPage() override;

    // The clock of "today", "this month" and the ages; not owned, nullptr restores the system clock.
    void setClock(const Clock *clock);

    // Reads the figures again, now when shown, else when next shown.
    void refresh();
    // A cycle has ended: the router's word on each device's presence, and a read when rows were stored.
    void cycleFinished(const CycleResult &result);

    bool isLoading() const;
    // What the page shows in place of the devices (no database, no device ticked); empty when it shows them.
    QString emptyText() const;
    const QList<DeviceOverview> &devices() const { return m_devices; }
    // The row of the device, or -1.
    int rowOf(const QString &ain) const;
    QString cellText(int row, Column column) const;
    QAbstractButton *energyButton(int row) const;
    QAbstractButton *chartButton(int row) const;
    // The points the sparkline of the row draws at its present width.
    PowerSeries sparklinePoints(int row) const;
    QString statusText() const;

    // How long ago, in words: "just now", "5 min ago", "3 h ago", "2 days ago".
    static QString ageText(qint64 seconds);

signals:
    // A read has ended and is shown.
    void loaded();
    void energyRequested(const QString &ain);
    void chartRequested(const QString &ain);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    EnergyLedger &ledger();
    QDateTime now() const;
    void startRead();
    void readEnded(const QString &error);
    bool showEmptyState();
    void buildRows();
    void fillRow(int row);
    void fillAges();
    void setCell(int row, Column column, const QString &text, const QString &toolTip = QString(),
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    QString energyText(const std::optional<double> &wh) const;
    QString costText(const std::optional<double> &wh) const;
    QString currency() const;
    QString stateText(const QString &ain) const;
    template<typename F>
    void guarded(F &&f);

    Ui::OverviewPage *m_ui;
    EnergyDatabase *m_database;
    const Settings *m_settings;
    const Clock *m_clock = nullptr;
    std::unique_ptr<ReadConnection> m_reader;
    std::unique_ptr<EnergyLedger> m_ledger;
    QString m_readerFile;
    SliceLoader *m_slices;
    std::unique_ptr<DeviceOverviewReader> m_read;
    QList<DeviceOverview> m_devices;
    qint64 m_readAt = 0; // Unix seconds of the moment the figures were read for
    // The router's "present" from the last cycle, by AIN; a device it did not answer for is absent
    // from the hash. Bounded by the devices ticked.
    QHash<QString, bool> m_present;
    QTimer m_ageTimer; // keeps "5 min ago" true between reads
};
