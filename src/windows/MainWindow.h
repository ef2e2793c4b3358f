#pragma once

#include "core/DeviceRecords.h"
#include "database/IndexBuilder.h"
#include "reports/ApplianceRuns.h"
#include "windows/AboutPage.h"

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>

namespace Ui {
class MainWindow;
}

class AlertMonitor;
class AlertsWindow;
struct AlertRecord;
class ChartWindow;
class QMenu;
class EnergyWindow;
class OverviewPage;
class Clock;
class DatabaseCheckWindow;
class DatabaseLock;
class EnergyDatabase;
class FritzClient;
class IndexBuilder;
class QPushButton;
struct CertificateOffer;
struct Error;
class PollingCycle;
class RecordingSession;
class QButtonGroup;
class QCloseEvent;
class QLabel;
class QTimer;
class QMenu;
class QTreeWidgetItem;
class SettingsStore;
class TextLog;
class TrayIcon;
struct CycleResult;
struct Settings;

// The lines that the diagnostics view writes for one device of the router's answer.
QStringList deviceDiagnosticLines(const FritzDevice &device);

// The main window: what the session's polling timer and its cycle do, configuration, device discovery and the
// diagnostics. Its controls and the settings value move in step: every edit goes into the settings
// and on to the client or the database at once. It creates the chart and database check windows.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // None is owned; all outlive the window. The session works on the same client, database and
    // settings.
    MainWindow(Settings *settings, SettingsStore *store, EnergyDatabase *database, FritzClient *client,
               RecordingSession *session, QWidget *parent = nullptr);
    ~MainWindow() override;

    // What the buttons, the switch and the timer start; each returns at once, the request's
    // end comes as requestEnded().
    void pollTimerFired();
    void queryNow();
    void queryActiveToggled();
    void findDevices();
    void listRouterDevices();
    void createTable();

    // Passed on by the autostart entry: the folder this window was started on, where it has one of
    // its own (--config-dir), so that the session starts it on the same settings.
    void setAutostartArguments(const QStringList &arguments) { m_autostartArguments = arguments; }

    // What the device counts for the household (empty: the role of its kind); shown in the device
    // list and kept in the device file when the window closes, as the ticks are.
    void setDeviceRole(const QString &ain, std::optional<DeviceRole> role);
    // The device list's context menu for that device: a checkable entry per role, the device's ticked.
    // The caller owns it.
    QMenu *deviceRoleMenu(const QString &ain);

    QTimer *pollTimer() const;
    QTimer *pollLockTimer() const;
    // For looking at only: the build of the readings index an old file lacks.
    IndexBuilder *indexBuilder() const { return m_indexBuilder; }
    TextLog *logLines() const { return m_log; }
    DatabaseCheckWindow *databaseCheckWindow() const { return m_databaseCheck; }
    ChartWindow *chartWindow() const { return m_chartWindow; }
    EnergyWindow *energyWindow() const { return m_energyWindow; }
    AlertsWindow *alertsWindow() const { return m_alertsWindow; }
    // Judges each cycle of this window against the alert rules.
    AlertMonitor *alertMonitor() const { return m_alertMonitor; }
    void showAlerts();
    OverviewPage *overviewPage() const { return m_overview; }
    QString statusText() const;
    // True while a request of this window runs (the buttons that start one are disabled then).
    bool isRequestRunning() const { return m_request != Request::None; }
    // The time source of the cycle and the chart; not owned, nullptr restores the system clock.
    void setClock(const Clock *clock);

    // Takes the database's poll lock where it is free; while another process (the recorder) holds
    // it, this window shows the readings but does not poll, and looks again now and then.
    void checkPollLock();
    bool isPollingAllowed() const;

    // Asks the user for the router password; the entry, or an empty text when cancelled. Asked
    // before a request that logs in starts while no password is set.
    using PasswordPrompt = std::function<QString()>;
    void setPasswordPrompt(PasswordPrompt prompt);

    // Recording: the "Query active" switch, which the tray's menu turns on and off too.
    bool isRecording() const;
    void setRecording(bool on);
    // When the last cycle stored a reading (the cycle's clock); invalid before the first.
    QDateTime lastReadingTime() const { return m_lastReading; }

    // The tray icon is shown where the desktop has a tray (QSystemTrayIcon::isSystemTrayAvailable()
    // at the start; tests set it). Only then does closing the window while it records offer to go
    // on recording in the tray.
    TrayIcon *trayIcon() const { return m_tray; }
    void setTrayAvailable(bool available);
    bool isTrayAvailable() const { return m_trayAvailable; }
    void showFromTray();
    // Closes the window and ends the program without asking, recording or not.
    void quit();

    // What opens the links of the About page; the desktop's unless set.
    void setUrlOpener(AboutPage::UrlOpener opener) { m_urlOpener = std::move(opener); }

signals:
    // A request of this window has ended: its answer is shown, its buttons are enabled again.
    void requestEnded();
    void recordingChanged(bool recording);
    // The close has been carried out: request cut short, settings saved, database closed.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void alertRaised(const AlertRecord &alert);

    enum class Request
    {
        None,
        Cycle,
        Discovery,
        Diagnostics
    };

    enum class CloseChoice
    {
        Quit,
        KeepInTray,
        Stay
    };

    void setUp();
    CloseChoice closeChoice();
    void showStoredResults();
    void closeDown();
    void settingsToControls();
    void connectHandlers();
    void setupColumns();

    bool canStartRequest() const;
    bool startCycle();
    bool startDeviceListRequest(Request kind);
    void cutRequestShort();
    void endRequestWhenDone();
    void setRequestButtonsEnabled(bool enabled);
    void cycleDue();

    void loginRejected(int blockSeconds);
    void lockHeldElsewhere(qint64 pid);
    void lockUnusable();

    void deviceListArrived(const FritzDeviceList &devices);
    void requestFailed(const Error &error, const CertificateOffer &offer);
    void askPasswordIfNeeded();
    void clientRequestFinished();
    void cycleFinished(const CycleResult &result);
    void certificateNotTrusted(const CertificateOffer &offer);
    void askCertificateTrust();
    void showDiscoveredDevices(const FritzDeviceList &answer);
    void showRouterDevices(const FritzDeviceList &devices);

    void fillDevicesView();
    void setStatusText(const QString &text);
    // Starts the build of the readings index when the file lacks it and this window records into it.
    void buildIndexIfMissing();
    void showIndexProgress(int percent);
    void indexBuildEnded(const IndexBuilder::Result &result);
    int logDetailsIndex() const;
    void setLogDetailsIndex(int index);
    void showLogLine(const QString &line);

    void intervalChanged(int value);
    void fritzBoxUrlChanged(const QString &text);
    void usernameChanged(const QString &text);
    void passwordChanged(const QString &text);
    void databasePathChanged(const QString &text);
    void tableNameChanged(const QString &text);
    void logLevelChosen(int index);
    void deviceTickChanged(QTreeWidgetItem *item, int column);
    void showDeviceMenu(const QPoint &pos);
    void clearLog();
    void selectDatabasePath();
    void showDatabaseCheck();
    void showChart();
    void showEnergy();
    void showPasswordNote();
    void showFolders();
    void diagnosticsToggled(bool shown);
    void showCreateTableNote();
    // Without the lock, `reason` says why on the "Query" page. The session looks again now and then.
    void setPollingAllowed(bool allowed, const QString &reason = QString());
    void startRecordingToggled(bool checked);
    void autostartToggled(bool checked);

    Ui::MainWindow *m_ui;
    Settings *m_settings;
    SettingsStore *m_store;
    EnergyDatabase *m_database;
    FritzClient *m_client;
    RecordingSession *m_session;
    PollingCycle *m_cycle;
    TextLog *m_log = nullptr;
    DatabaseCheckWindow *m_databaseCheck = nullptr;
    ChartWindow *m_chartWindow = nullptr;
    EnergyWindow *m_energyWindow = nullptr;
    AlertsWindow *m_alertsWindow = nullptr;
    AlertMonitor *m_alertMonitor = nullptr;
    // Appliance runs in the readings as they come, for the rules that ask to be told of a run's end;
    // made anew when the ticked devices change.
    std::unique_ptr<RunWatcher> m_runWatcher;
    QStringList m_runWatcherAins;
    void watchForRuns(const CycleResult &result);
    OverviewPage *m_overview = nullptr;
    QLabel *m_statusLabel = nullptr;
    IndexBuilder *m_indexBuilder = nullptr;
    QLabel *m_indexLabel = nullptr;
    QPushButton *m_indexCancelButton = nullptr;
    // The user cancelled the build: it is offered again at the next start, not in this run.
    bool m_indexBuildCancelled = false;
    // Which of the router's interfaces gives the devices, and what the user should know of it.
    QLabel *m_interfaceLabel = nullptr;
    QStringList m_wholeKwhMeters;
    void showInterface();
    QButtonGroup *m_logDetails = nullptr;
    Request m_request = Request::None;
    // A request ends when the client has finished and, for a cycle, the cycle has given its result.
    bool m_waitingForClient = false;
    bool m_waitingForCycle = false;
    bool m_failureLogged = false;
    bool m_closed = false;
    QStringList m_autostartArguments;
    // The key the router offered in the request that just ended, asked about once it has ended.
    struct PendingCertificate
    {
        QString pin;
        QString fingerprint;
        bool changed = false;
        Request request = Request::None; // run again when the user trusts the key
    };
    PendingCertificate m_certificateOffer;
    PasswordPrompt m_passwordPrompt;
    TrayIcon *m_tray = nullptr;
    bool m_trayAvailable = false;
    bool m_quitting = false;
    // The user chose to go on recording in the tray; asked once per run.
    bool m_keepRecordingInTray = false;
    QDateTime m_lastReading;
    AboutPage::UrlOpener m_urlOpener = &AboutPage::openWithDesktop;
};
