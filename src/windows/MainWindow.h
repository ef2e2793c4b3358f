#pragma once

#include "core/DeviceRecords.h"

#include <QMainWindow>
#include <QStringList>

namespace Ui {
class MainWindow;
}

class Clock;
class Exception;
class QButtonGroup;
class QCloseEvent;
class QLabel;
class QTimer;
class QTreeWidgetItem;
class TextLog;
class DatabaseCheckWindow;

// The lines that the diagnostics view writes for one device of the router's answer.
QStringList deviceDiagnosticLines(const FritzDevice &device);

// The main window: the polling timer and its cycle, configuration, device discovery and the
// diagnostics. It owns EnergyDB and the database check window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // --- the polling cycle ---
    void pollTimerFired();
    void queryNow();
    void runCycle();
    void logException(const Exception &e);

    // --- configuration ---
    void fillDevicesView();
    void queryActiveToggled();
    void findDevices();
    void createTable();

    // --- diagnostics ---
    void listRouterDevices();

    // Seen by tests and the entry point.
    QTimer *pollTimer() const { return m_pollTimer; }
    TextLog *logLines() const { return m_log; }
    DatabaseCheckWindow *databaseCheckWindow() const { return m_databaseCheck; }
    QString statusText() const;
    // True while a request to the router runs (the buttons that start one are disabled then).
    bool isRequestRunning() const { return m_requestDepth > 0; }
    // The time source of the cycle; not owned, nullptr restores the system clock.
    void setClock(const Clock *clock);

signals:
    // The close has been carried out: settings saved, EnergyDB freed.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    class RequestScope;

    void setUp();
    void closeDown();
    void settingsToControls();
    void controlsToSettings();
    void connectHandlers();
    void setupColumns();
    void setStatusText(const QString &text);
    int logDetailsIndex() const;
    void setLogDetailsIndex(int index);
    void releaseDatabase();
    void requestEnded();
    void setRequestButtonsEnabled(bool enabled);
    bool canStartRequest() const;
    void showLogLine(const QString &line);

    void intervalChanged(int value);
    void fritzBoxUrlChanged(const QString &text);
    void usernameChanged(const QString &text);
    void passwordChanged(const QString &text);
    void databasePathChanged(const QString &text);
    void tableNameChanged(const QString &text);
    void logLevelChosen(int index);
    void deviceTickChanged(QTreeWidgetItem *item, int column);
    void clearLog();
    void selectDatabasePath();
    void showDatabaseCheck();
    void showChart();
    void showPasswordNote();
    void showCreateTableNote();

    Ui::MainWindow *m_ui;
    QTimer *m_pollTimer = nullptr;
    TextLog *m_log = nullptr;
    DatabaseCheckWindow *m_databaseCheck = nullptr;
    QLabel *m_statusLabel = nullptr;
    QButtonGroup *m_logDetails = nullptr;
    const Clock *m_clock = nullptr;
    int m_requestDepth = 0;
    bool m_tickSkipped = false;
    bool m_closed = false;
    bool m_ownsDatabase = false;
};
