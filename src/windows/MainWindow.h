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
QStringList deviceDiagnosticLines(const FritzDevice &Device);

// The main window: the polling timer and its cycle, configuration, device discovery and the
// diagnostics. It owns EnergyDB and the database check window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // --- the polling cycle ---
    void Timer1Timer();
    void buQueryNowClick();
    void QueryDevices();
    void OnException(QObject *Sender, const Exception &E);

    // --- configuration ---
    void FillDeviceListView();
    void cbQueryActiveClick();
    void buGetFritzDevicesClick();
    void buCreateDBClick();

    // --- diagnostics ---
    void buGetDeviceListClick();

    // Seen by tests and the entry point.
    QTimer *timer() const { return Timer1; }
    TextLog *logLines() const { return m_log; }
    DatabaseCheckWindow *databaseCheckWindow() const { return m_frmDB; }
    QString statusText() const;
    // True while a request to the router runs (the buttons that start one are disabled then).
    bool isRequestRunning() const { return m_requestDepth > 0; }
    // The time source of the cycle; not owned, nullptr restores the system clock.
    void setClock(const Clock *clock);

signals:
    // The close has been carried out: settings saved, EnergyDB freed.
    void formClosed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    class RequestScope;

    void FormCreate();
    void FormClose();
    void SettingsToControls();
    void ControlsToSettings();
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

    void edIntervallChange(int value);
    void edFritzBoxUrlChange(const QString &text);
    void edUsernameChange(const QString &text);
    void edPasswordChange(const QString &text);
    void edDBPathChange(const QString &text);
    void edTableNameChange(const QString &text);
    void rgLogDetailsClick(int index);
    void lvItemChecked(QTreeWidgetItem *item, int column);
    void buDelLogClick();
    void buSelectDBPathClick();
    void buDBCheckClick();
    void buShowChartClick();
    void Image1Click();
    void Image2Click();

    Ui::MainWindow *ui;
    QTimer *Timer1 = nullptr;
    TextLog *m_log = nullptr;
    DatabaseCheckWindow *m_frmDB = nullptr;
    QLabel *m_statusLabel = nullptr;
    QButtonGroup *m_logDetails = nullptr;
    const Clock *m_clock = nullptr;
    int m_requestDepth = 0;
    bool m_tickSkipped = false;
    bool m_closed = false;
    bool m_ownsDatabase = false;
};
