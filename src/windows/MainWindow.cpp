/*
 * Drives the main window: its controls write into the shared Settings, and its handlers start
 * router requests, show their results and open the other windows. One request is open at a time.
 * m_request names its kind, m_waitingForClient and m_waitingForCycle say what has yet to finish,
 * and endRequestWhenDone() closes it once both are clear. The constructor builds the widgets,
 * connects the handlers and then runs setUp(), which relies on those handlers when it loads the
 * controls. Closing goes from closeEvent() through closeChoice() to closeDown(), and a request cut
 * short there still ends by the usual path.
 */
#include "windows/MainWindow.h"

#include "ui_MainWindow.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "core/TextLog.h"
#include "core/Version.h"
#include "database/DatabaseLock.h"
#include "database/EnergyDatabase.h"
#include "database/ReadConnection.h"
#include "database/ReadingColumns.h"
#include "fritz/CertificatePin.h"
#include "fritz/FritzClient.h"
#include "recording/AlertMonitor.h"
#include "recording/PollingCycle.h"
#include "recording/RecordingSession.h"
#include "settings/AppFolders.h"
#include "settings/Autostart.h"
#include "settings/Settings.h"
#include "windows/AlertsWindow.h"
#include "windows/ChartWindow.h"
#include "windows/DatabaseCheckWindow.h"
#include "windows/EnergyWindow.h"
#include "windows/HouseholdPage.h"
#include "windows/InstalledFiles.h"
#include "windows/OverviewPage.h"
#include "windows/TaskDialog.h"
#include "windows/TaskMessages.h"
#include "windows/TrayIcon.h"
#include "windows/WindowPlacement.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableWidgetItem>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

QString programTitle()
{
    return QStringLiteral("Wattrove v") + QStringLiteral(WATTROVE_VERSION);
}

// The project's own page is its README: the installed copy, or the source tree's in a build folder.
QString projectReadmeUrl()
{
    const QString path = projectReadmePath(appDir(), QStringLiteral(WATTROVE_SOURCE_DIR));
    // Where no README was found the link still gets a path built from appDir(), so the About page
    // does not end up with an empty target.
    return QUrl::fromLocalFile(path.isEmpty() ? appDir() + QStringLiteral("README.md") : path).toString();
}

// The diagnostics list is emptied at every fetch; this only bounds a router with very many devices.
constexpr int DiagnosticsMaxLines = 20000;

// Fixed words rather than tr(): the diagnostics lines read the same whatever the user's language
// is.
QString boolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// A reading as the diagnostics show it; empty where the device has none.
QString shownReading(const std::optional<RouterReading> &reading, const QLocale &locale)
{
    return reading ? readingText(*reading, locale) : QString();
}

// What "Last results" shows where a row records no value: the table's -1 would read as a reading
// (-1 °C is a temperature).
QString noValueText()
{
    return QString(QChar(0x2013));
}

// A row's value as "Last results" shows it.
QString recordedReading(const std::optional<RouterReading> &reading, const QLocale &locale)
{
    return reading ? readingText(*reading, locale) : noValueText();
}

// A value of the table as the router sent it: the table holds it scaled into V, W, kWh and °C, at
// most four significant digits, which scaled back gives the same text as when it was recorded.
std::optional<RouterReading> storedReading(double value, RouterUnit unit)
{
    // The marker has to be caught before the scaling, which would turn it into an ordinary number.
    // NaN and infinity are kept away from qRound64(), as neither has an integer value to convert
    // to.
    if (value == NoReading || !std::isfinite(value))
        return std::nullopt;
    // Temperatures count in tenths, the other units in thousandths of the table's unit: 21.5 °C
    // becomes 215, 230.1 V becomes 230100 mV and 1.234 kWh becomes 1234 Wh. The product is
    // rounded, not cut off, because it may land just below the whole number.
    const double scale = unit == RouterUnit::TenthDegree ? 10.0 : 1000.0;
    return RouterReading{qRound64(value * scale), unit};
}

QString linkHtml(const QString &url, const QString &text)
{
    // Both parts are escaped. toHtmlEscaped() replaces double quotes too, so a quote in a path
    // cannot end the href attribute early.
    return QStringLiteral("<a href=\"") + url.toHtmlEscaped() + QStringLiteral("\">") + text.toHtmlEscaped() +
           QStringLiteral("</a>");
}

} // namespace

// Builds one device's block as label and value lines. The temperature, energy and thermostat
// groups depend on the function bits, not on whether a reading is there: a device with the bit but
// no value shows the label with nothing behind it. The lines from "Batt:" on come for every
// device.
QStringList deviceDiagnosticLines(const FritzDevice &device)
{
    QStringList lines;
    lines << QStringLiteral("Name:") + device.Name;
    lines << QStringLiteral("Present:") + boolText(device.Present);
    const QLocale locale;
    const auto value = [&](DeviceReading which) {
        return shownReading(deviceReading(device, which), locale);
    };
    if (device.FunctionBits.Temperature) {
        lines << QStringLiteral("Temp.Cel:") + value(DeviceReading::Celsius);
        lines << QStringLiteral("Temp.Off:") + value(DeviceReading::Offset);
    }
    if (device.FunctionBits.Energy) {
        lines << QStringLiteral("Pwr.Voltage:") + value(DeviceReading::Voltage);
        lines << QStringLiteral("Pwr.Power:") + value(DeviceReading::Power);
        lines << QStringLiteral("Pwr.Energy:") + value(DeviceReading::Energy);
    }
    if (device.FunctionBits.HKR) {
        const HkrState &hkr = device.HKR;
        lines << QStringLiteral("Hkr.Ist:") + value(DeviceReading::ThermostatActual);
        lines << QStringLiteral("Hkr.Soll:") + value(DeviceReading::ThermostatTarget);
        lines << QStringLiteral("Hkr.Absenk:") + value(DeviceReading::ThermostatEconomy);
        lines << QStringLiteral("Hkr.Komfort:") + value(DeviceReading::ThermostatComfort);
        lines << QStringLiteral("Hkr.Battlow:") + boolText(hkr.BattLow);
        lines << QStringLiteral("Hkr.Batt:") + QString::number(hkr.Batt);
        lines << QStringLiteral("Hkr.WindowOpen:") + boolText(hkr.WindowOpenActive);
        lines << QStringLiteral("Hkr.Holiday:") + boolText(hkr.HolidayActive);
        lines << QStringLiteral("Hkr.Summer:") + boolText(hkr.SummerActive);
        lines << QStringLiteral("Hkr.Lock:") + boolText(hkr.Lock);
        lines << QStringLiteral("Hkr.DevLock:") + boolText(hkr.Devicelock);
        lines << QStringLiteral("Hkr.NextChange.Change:") + hkr.NextChange.tChange;
        lines << QStringLiteral("Hkr.NextChange.Ende:") + hkr.NextChange.Endperiod;
        lines << QStringLiteral("Hkr.Errorcode:") + QString::number(hkr.Errorcode);
    }
    lines << QStringLiteral("Batt:") + QString::number(device.Battery);
    lines << QStringLiteral("BattLow:") + boolText(device.BatteryLow);
    lines << QStringLiteral("Update:") + boolText(device.UpdatePresent);
    lines << QStringLiteral("PollActive:") + boolText(device.PollActive);
    lines << QStringLiteral("fbTemp:") + boolText(device.FunctionBits.Temperature);
    lines << QStringLiteral("fbButton:") + boolText(device.FunctionBits.Button);
    lines << QStringLiteral("fbOutlet:") + boolText(device.FunctionBits.Outlet);
    lines << QStringLiteral("Energy:") + boolText(device.FunctionBits.Energy);
    lines << QStringLiteral("fbHKR:") + boolText(device.FunctionBits.HKR);
    lines << QStringLiteral("fbHunFun:") + boolText(device.FunctionBits.HanfunDevice);
    lines << QStringLiteral("GroupType:") + device.grouptype;
    lines << QStringLiteral("SubModel:") + device.SubModel;
    lines << QStringLiteral("Model:") + device.Model;
    // Ends the block, since showRouterDevices() appends the devices one after another to the same
    // view.
    lines << QStringLiteral("----------------------------");
    return lines;
}

// The objects passed in are not deleted here, and the destructor still calls the client, the
// session and the database, so these have to outlive the window. The session must not be null, as
// its cycle is read in the initialiser list. The order of the body matters: the log comes first
// because later parts are given it, and setUp() comes last.
MainWindow::MainWindow(Settings *settings, SettingsStore *store, EnergyDatabase *database,
                       FritzClient *client, RecordingSession *session, QWidget *parent)
    : QMainWindow(parent), m_ui(new Ui::MainWindow), m_settings(settings), m_store(store),
      m_database(database), m_client(client), m_session(session), m_cycle(session->cycle())
{
    m_ui->setupUi(this);

    m_log = new TextLog(TextLog::DefaultMaxLines, this);
    // The same bound as the log's own. showLogLine() can turn one log line into several blocks, so
    // the view may drop its oldest text before the log does.
    m_ui->logView->setMaximumBlockCount(TextLog::DefaultMaxLines);
    m_ui->diagnosticsView->setMaximumBlockCount(DiagnosticsMaxLines);
    m_ui->diagnosticsView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_ui->statusBar->addWidget(m_statusLabel, 1);
    m_indexBuilder = new IndexBuilder(m_database, this);
    m_indexLabel = new QLabel(this);
    m_indexLabel->setObjectName(QStringLiteral("indexLabel"));
    m_indexCancelButton = new QPushButton(tr("Cancel"), this);
    m_indexCancelButton->setObjectName(QStringLiteral("indexCancelButton"));
    m_ui->statusBar->addPermanentWidget(m_indexLabel);
    m_ui->statusBar->addPermanentWidget(m_indexCancelButton);
    // Both stay hidden until buildIndexIfMissing() has started a build, and indexBuildEnded()
    // hides them again.
    m_indexLabel->hide();
    m_indexCancelButton->hide();
    m_interfaceLabel = new QLabel(this);
    m_interfaceLabel->setObjectName(QStringLiteral("interfaceLabel"));
    m_interfaceLabel->setWordWrap(true);
    m_ui->statusBar->addPermanentWidget(m_interfaceLabel);

    // The ids are the log levels themselves: logLevelChosen() stores the id in the settings and
    // hands it to the client. Renumbering the buttons would change what an already saved level
    // means.
    m_logDetails = new QButtonGroup(this);
    m_logDetails->addButton(m_ui->logErrorsRadioButton, 0);
    m_logDetails->addButton(m_ui->logInfoRadioButton, 1);
    m_logDetails->addButton(m_ui->logDetailsRadioButton, 2);
    m_logDetails->addButton(m_ui->logAllRadioButton, 3);

    m_ui->passwordNoteButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    m_ui->createTableNoteButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QString readme = projectReadmeUrl();
    m_ui->websiteLabel->setText(linkHtml(readme, tr("Wattrove README")));
    // The fragment is added after the address has been built. Given to fromLocalFile() as part of
    // the path, the # would count as a character of the file name.
    m_ui->supportLabel->setText(
        linkHtml(readme + QStringLiteral("#reporting-a-problem"), tr("Reporting a problem")));
    m_ui->versionLabel->setText(AboutPage::versionText());
    m_ui->licenceLabel->setText(AboutPage::licenceText());

    // The parent owns the window, and the Qt::Window flag makes it one of its own instead of a
    // widget drawn inside this one. The chart, energy and alerts windows below are made in the
    // same way, once, and later only shown.
    m_databaseCheck = new DatabaseCheckWindow(m_database, m_settings, this);
    m_databaseCheck->setWindowFlag(Qt::Window, true);
    m_databaseCheck->hide();
    m_chartWindow = new ChartWindow(m_database, m_settings, m_store, this);
    m_chartWindow->setWindowFlag(Qt::Window, true);
    m_chartWindow->hide();
    m_energyWindow = new EnergyWindow(m_database, m_settings, m_store, this);
    m_energyWindow->setWindowFlag(Qt::Window, true);
    m_energyWindow->hide();
    m_alertsWindow = new AlertsWindow(m_database, m_settings, m_store, m_log, this);
    m_alertsWindow->setWindowFlag(Qt::Window, true);
    m_alertsWindow->hide();
    m_alertMonitor = new AlertMonitor(m_settings, m_database, this);
    {
        // Beside the other windows' buttons, before the spacer that ends the column.
        auto *alertsButton = new QPushButton(tr("Alerts..."), m_ui->commandsGroupBox);
        alertsButton->setObjectName(QStringLiteral("showAlertsButton"));
        alertsButton->setToolTip(tr("When a device stops, stays on, goes away or finishes a run: the rules "
                                    "and the alerts so far"));
        // The position counts the layout's items from the .ui file, starting at 0, so the button
        // becomes the third. Items added or moved there shift where it lands.
        m_ui->commandsLayout->insertWidget(2, alertsButton);
        connect(alertsButton, &QPushButton::clicked, this,
                [this] { guarded(m_log, [this] { showAlerts(); }); });
    }
    m_overview = new OverviewPage(m_database, m_settings, m_cycle, m_ui->pages);
    // Inserting in front moves the pages of the .ui file up by one index. A page therefore has to
    // be chosen by its widget, as setUp() does, and not by the number it has in the form.
    m_ui->pages->insertTab(0, m_overview, m_overview->windowTitle());

    setupColumns();
    // Connected before setUp() so that loading the controls runs their handlers, which carry the
    // values on to the client, the database and the session.
    connectHandlers();
    m_tray = new TrayIcon(this);
    setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
    // The desktop session ends: no question holds up the logout, the program ends with it.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { m_quitting = true; });
    guarded(m_log, [this] { setUp(); });
}

// Takes things apart in order: the index build, the session, the signals, an open request and the
// database. The disconnecting has to come before m_ui is deleted, because the handlers use its
// widgets, while the connections of this object would otherwise last until the base class
// destructor.
MainWindow::~MainWindow()
{
    // A build still running ends here (its file as it was), before the connection goes.
    disconnect(m_indexBuilder, nullptr, this, nullptr);
    m_indexBuilder->cancel();
    m_indexBuilder->waitForFinished();
    m_session->stop();
    // Nothing of a request may reach this window any more; whatever still runs is cut short.
    disconnect(m_client, nullptr, this, nullptr);
    disconnect(m_cycle, nullptr, this, nullptr);
    disconnect(m_session, nullptr, this, nullptr);
    // The slots that would close the request are disconnected by now, so endRequestWhenDone() will
    // not run for it. The session is told of the end by hand.
    if (isRequestRunning()) {
        cutRequestShort();
        m_session->requestEnded();
    }
    // The log is a child of this window and goes with it, while the database lives on. Its pointer
    // is cleared only if it is still this log, so that one set by somebody else in the meantime
    // stays.
    if (m_database->log() == m_log)
        m_database->setLog(nullptr);
    m_database->setNoticeHandler({});
    m_database->close();
    delete m_ui;
}

// Sets starting widths in pixels. Column 2 of both lists, and the role column of the device list,
// get none here and keep what the form or Qt gives them.
void MainWindow::setupColumns()
{
    QHeaderView *results = m_ui->lastResultsView->header();
    results->resizeSection(0, 150);
    results->resizeSection(1, 160);
    results->resizeSection(3, 70);
    results->resizeSection(4, 70);
    results->resizeSection(5, 90);

    QHeaderView *devices = m_ui->devicesView->header();
    devices->resizeSection(0, 180);
    devices->resizeSection(1, 150);
    devices->resizeSection(3, 80);
    devices->resizeSection(4, 80);
    for (int column : {2, 3, 4})
        m_ui->devicesView->headerItem()->setTextAlignment(column, Qt::AlignCenter);

    // One width for each column, in the order in which showRouterDevices() fills them: AIN, ID,
    // firmware, manufacturer, product, bit mask, name. A new column needs an entry here, a higher
    // loop bound and a text there.
    const int diagnosticsWidths[] = {120, 40, 80, 90, 130, 120, 120};
    for (int column = 0; column < 7; ++column)
        m_ui->deviceInfosView->setColumnWidth(column, diagnosticsWidths[column]);
}

// Joins the signals of the controls, client, cycle, session and index builder to their handlers.
// The inner lambdas capture by reference, which is valid only because guarded() runs them before
// it returns; closeEvent() depends on the same thing when it reads its result afterwards.
void MainWindow::connectHandlers()
{
    // The view has no other source than the log: the client's lines go into the log first and come
    // here through lineAdded(). As cleared() empties the view too, the two stay in step.
    connect(m_log, &TextLog::lineAdded, this, &MainWindow::showLogLine);
    connect(m_ui->startRecordingCheckBox, &QCheckBox::toggled, this,
            [this](bool checked) { guarded(m_log, [&] { startRecordingToggled(checked); }); });
    connect(m_ui->autostartCheckBox, &QCheckBox::toggled, this,
            [this](bool checked) { guarded(m_log, [&] { autostartToggled(checked); }); });
    connect(m_log, &TextLog::cleared, m_ui->logView, &QPlainTextEdit::clear);
    connect(m_client, &FritzClient::logLine, m_log, &TextLog::add);
    connect(m_client, &FritzClient::interfaceChanged, this,
            [this] { guarded(m_log, [this] { showInterface(); }); });

    // Failures of a cycle's request come this way. Those of discovery and diagnostics come through
    // the reply in startDeviceListRequest(), and both routes meet in requestFailed().
    connect(m_cycle, &PollingCycle::requestError, this,
            [this](const Error &error, const CertificateOffer &offer) {
                guarded(m_log, [&] { requestFailed(error, offer); });
            });
    connect(m_client, &FritzClient::requestFinished, this,
            [this] { guarded(m_log, [this] { clientRequestFinished(); }); });
    connect(m_session, &RecordingSession::loginRejected, this,
            [this](int blockSeconds) { guarded(m_log, [&] { loginRejected(blockSeconds); }); });
    connect(m_session, &RecordingSession::logoutFailed, this,
            [this](const Error &error) { m_log->add(QStringLiteral("Error:") + error.message); });
    connect(m_session, &RecordingSession::failed, this,
            [this](const Error &error) { m_log->add(QStringLiteral("Error:") + error.message); });
    // closed() follows the session's ended(), which closeDown() asks for as its last step. Whoever
    // waits for closed() thus waits for the session as well.
    connect(m_session, &RecordingSession::ended, this, [this] { guarded(m_log, [this] { emit closed(); }); });
    connect(m_cycle, &PollingCycle::finished, this,
            [this](const CycleResult &result) { guarded(m_log, [&] { cycleFinished(result); }); });
    connect(m_indexBuilder, &IndexBuilder::progressed, this,
            [this](int percent) { guarded(m_log, [&] { showIndexProgress(percent); }); });
    connect(m_indexBuilder, &IndexBuilder::finished, this,
            [this](const IndexBuilder::Result &result) { guarded(m_log, [&] { indexBuildEnded(result); }); });
    connect(m_indexCancelButton, &QPushButton::clicked, this, [this] {
        guarded(m_log, [this] {
            // Remembered so that buildIndexIfMissing(), which runs again after every cycle, does
            // not start the build that the user has just stopped.
            m_indexBuildCancelled = true;
            m_indexBuilder->cancel();
        });
    });
    connect(m_alertMonitor, &AlertMonitor::alertRaised, this,
            [this](const AlertRecord &alert) { guarded(m_log, [&] { alertRaised(alert); }); });

    connect(m_session, &RecordingSession::cycleDue, this, [this] { guarded(m_log, [this] { cycleDue(); }); });
    connect(m_session, &RecordingSession::lockHeldElsewhere, this,
            [this](qint64 pid) { guarded(m_log, [&] { lockHeldElsewhere(pid); }); });
    connect(m_session, &RecordingSession::lockUnusable, this,
            [this] { guarded(m_log, [this] { lockUnusable(); }); });
    connect(m_session, &RecordingSession::lockRegained, this,
            [this] { guarded(m_log, [this] { setPollingAllowed(true); }); });
    connect(m_ui->queryNowButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { queryNow(); }); });
    connect(m_ui->queryActiveCheckBox, &QCheckBox::toggled, this,
            [this] { guarded(m_log, [this] { queryActiveToggled(); }); });
    // Connected second on purpose of order: Qt calls slots in the order they were connected, so
    // queryActiveToggled() has run before recordingChanged() does.
    connect(m_ui->queryActiveCheckBox, &QCheckBox::toggled, this, &MainWindow::recordingChanged);
    connect(m_ui->findDevicesButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { findDevices(); }); });
    connect(m_ui->createTableButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { createTable(); }); });
    connect(m_ui->getDeviceListButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { listRouterDevices(); }); });

    connect(m_ui->intervalSpinBox, &QSpinBox::valueChanged, this,
            [this](int value) { guarded(m_log, [&] { intervalChanged(value); }); });
    connect(m_ui->fritzBoxUrlEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { fritzBoxUrlChanged(text); }); });
    connect(m_ui->usernameEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { usernameChanged(text); }); });
    connect(m_ui->passwordEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { passwordChanged(text); }); });
    connect(m_ui->databasePathEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { databasePathChanged(text); }); });
    connect(m_ui->tableNameEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { tableNameChanged(text); }); });
    // These four switches write their flag straight into the settings, which closeDown() saves. No
    // other object has to be told at the moment of the click.
    connect(m_ui->logTempCheckBox, &QCheckBox::toggled, this, [this](bool on) { m_settings->LogTemp = on; });
    connect(m_ui->logVoltCheckBox, &QCheckBox::toggled, this, [this](bool on) { m_settings->LogVolt = on; });
    connect(m_ui->logPowerCheckBox, &QCheckBox::toggled, this,
            [this](bool on) { m_settings->LogPower = on; });
    // The control is named after current but switches the energy reading. The table's Current
    // column holds energy in the same way, as showStoredResults() reads it.
    connect(m_ui->logCurrentCheckBox, &QCheckBox::toggled, this,
            [this](bool on) { m_settings->LogEnergy = on; });
    // Changing the choice sends this signal twice, once for the button that goes off and once for
    // the one that goes on. Only the second carries the new level.
    connect(m_logDetails, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            guarded(m_log, [&] { logLevelChosen(id); });
    });
    connect(m_ui->devicesView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        guarded(m_log, [&] { deviceTickChanged(item, column); });
    });
    m_ui->devicesView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->devicesView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { guarded(m_log, [&] { showDeviceMenu(pos); }); });

    connect(m_ui->clearLogButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { clearLog(); }); });
    connect(m_ui->selectDatabasePathButton, &QToolButton::clicked, this,
            [this] { guarded(m_log, [this] { selectDatabasePath(); }); });
    connect(m_ui->databaseCheckButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { showDatabaseCheck(); }); });
    connect(m_ui->showChartButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { showChart(); }); });
    connect(m_ui->showEnergyButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { showEnergy(); }); });
    connect(m_ui->passwordNoteButton, &QToolButton::clicked, this,
            [this] { guarded(m_log, [this] { showPasswordNote(); }); });
    connect(m_ui->createTableNoteButton, &QToolButton::clicked, this,
            [this] { guarded(m_log, [this] { showCreateTableNote(); }); });

    connect(m_overview, &OverviewPage::energyRequested, this, [this](const QString &ain) {
        guarded(m_log, [&] {
            showEnergy();
            m_energyWindow->showDevice(ain);
        });
    });
    connect(m_overview, &OverviewPage::chartRequested, this, [this](const QString &ain) {
        guarded(m_log, [&] {
            showChart();
            m_chartWindow->showDevice(ain);
        });
    });

    connect(m_ui->diagnosticsButton, &QPushButton::toggled, this,
            [this](bool shown) { guarded(m_log, [&] { diagnosticsToggled(shown); }); });
    // m_urlOpener is read when a link is clicked, not when the lambda is made, so an opener set
    // after construction is the one used.
    auto openLink = [this](const QString &link) {
        guarded(m_log, [&] { AboutPage::openLink(link, m_urlOpener); });
    };
    connect(m_ui->websiteLabel, &QLabel::linkActivated, this, openLink);
    connect(m_ui->supportLabel, &QLabel::linkActivated, this, openLink);
}

// ---------------------------------------------------------------------------------------------
// Start-up and close

void MainWindow::setUp()
{
    setWindowTitle(programTitle());
    restorePlacement(this, m_settings->MainWindowGeometry);
    m_ui->aboutGroupBox->setTitle(programTitle());

    // The spin box still holds the form's value here, which gives the session an interval to begin
    // with. settingsToControls() loads the saved one, and intervalChanged() passes it on.
    m_session->setInterval(m_ui->intervalSpinBox->value() * 1000);

    // Filled in before the first use, since the database, the folder label and the path edit below
    // all take the path from the settings.
    if (m_settings->DBPath.isEmpty())
        m_settings->DBPath = m_store->defaultDatabasePath();
    m_database->setFileName(m_settings->DBPath);
    m_database->setTableName(m_settings->TableName);
    m_database->setLog(m_log);
    m_database->setNoticeHandler(&showDatabaseNotice);
    showFolders();

    m_session->applySettingsToClient();

    settingsToControls();
    fillDevicesView();
    // Chosen by widget, because the overview page has been inserted in front of it.
    m_ui->pages->setCurrentWidget(m_ui->queryPage);

    // The help text promises an empty database on first start; an existing file is left alone.
    m_database->createIfMissing();
    showStoredResults();

    m_ui->startRecordingCheckBox->setChecked(m_settings->QueryAtStart);
    {
        // The tick shows whether the autostart file exists. Without the blocker, setting it would
        // run autostartToggled() and write or remove the file at every start. The switch above
        // needs none: its handler only writes the same value back.
        const QSignalBlocker quiet(m_ui->autostartCheckBox);
        m_ui->autostartCheckBox->setChecked(QFileInfo::exists(autostartFileName()));
    }
    // The path edit's handler may have done this already, but an edit whose text did not change
    // sends no signal. Asking here covers that case.
    checkPollLock();
    // Once the window shows; a file without the readings index is given it meanwhile.
    QTimer::singleShot(0, this, [this] { guarded(m_log, [this] { buildIndexIfMissing(); }); });
    // Once the window runs, so that a start without devices can say so.
    if (m_settings->QueryAtStart && isPollingAllowed()) {
        // The conditions are tested again inside the timer, because the window may have been
        // closed or the lock refused before the event loop gets to it.
        QTimer::singleShot(0, this, [this] {
            guarded(m_log, [this] {
                if (!m_closed && isPollingAllowed())
                    m_ui->queryActiveCheckBox->setChecked(true);
            });
        });
    }
}

// Each control's change handler writes its value back into the settings; a copy keeps the
// values that are still to come from being overwritten on the way.
void MainWindow::settingsToControls()
{
    const Settings loaded = *m_settings;
    m_ui->passwordEdit->setText(loaded.Password);
    m_ui->fritzBoxUrlEdit->setText(loaded.FritzBoxUrl);
    m_ui->usernameEdit->setText(loaded.Username);
    m_ui->databasePathEdit->setText(loaded.DBPath);
    m_ui->tableNameEdit->setText(loaded.TableName);
    m_ui->intervalSpinBox->setValue(loaded.Pollinterval);
    m_ui->logTempCheckBox->setChecked(loaded.LogTemp);
    m_ui->logVoltCheckBox->setChecked(loaded.LogVolt);
    m_ui->logCurrentCheckBox->setChecked(loaded.LogEnergy);
    m_ui->logPowerCheckBox->setChecked(loaded.LogPower);
    setLogDetailsIndex(loaded.LogLevel);
    // A value outside a control's range is held to it, and the control may not have changed to
    // tell: these two go back as the controls show them.
    intervalChanged(m_ui->intervalSpinBox->value());
    // An example: a saved level of 7 is held to 3 by setLogDetailsIndex(). If that button was
    // checked already, no signal comes, and this call is what puts the 3 into the settings and the
    // client.
    logLevelChosen(logDetailsIndex());
}

// closeDown() runs once: it sets m_closed, and a later close event is then accepted straight away.
// The choice is preset to Quit, so a question that gives no answer does not hold the window open.
// Both other choices refuse the event, but only KeepInTray hides the window; recording goes on in
// either case.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closed) {
        CloseChoice choice = CloseChoice::Quit;
        guarded(m_log, [&] { choice = closeChoice(); });
        if (choice != CloseChoice::Quit) {
            event->ignore();
            if (choice == CloseChoice::KeepInTray)
                hide();
            return;
        }
        guarded(m_log, [this] { closeDown(); });
    }
    event->accept();
}

// Asks only where closing would end a running recording that the tray icon could keep reachable. A
// Yes is remembered, so later closes hide the window without a question. A No switches recording
// off before quitting. Any other answer, such as a dismissed dialog, leaves the window as it is.
MainWindow::CloseChoice MainWindow::closeChoice()
{
    // Without a tray the window could not be found again: closing quits, as it always did.
    if (m_quitting || !m_trayAvailable || !isRecording())
        return CloseChoice::Quit;
    if (m_keepRecordingInTray)
        return CloseChoice::KeepInTray;
    switch (messageSink()->showTaskMessage(TrayIcon::keepRecordingQuestion())) {
    case TaskResult::Yes:
        m_keepRecordingInTray = true;
        return CloseChoice::KeepInTray;
    case TaskResult::No:
        setRecording(false);
        return CloseChoice::Quit;
    default:
        return CloseChoice::Stay;
    }
}

// The switch itself is the state. There is no second flag that would have to be kept in step with
// it.
bool MainWindow::isRecording() const
{
    return m_ui->queryActiveCheckBox->isChecked();
}

void MainWindow::setRecording(bool on)
{
    // The switch's handler starts or stops the timer, and refuses what cannot be recorded.
    m_ui->queryActiveCheckBox->setChecked(on);
}

// The flag decides more than the icon: closeChoice() offers to keep recording only with a tray,
// and alertRaised() sends notifications only then.
void MainWindow::setTrayAvailable(bool available)
{
    m_trayAvailable = available;
    m_tray->setVisible(available);
}

// showNormal() is used because show() would leave a minimised window minimised. Raising and
// activating bring it in front of the windows that covered it meanwhile.
void MainWindow::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::quit()
{
    // Set before close(), so that closeChoice() answers Quit without asking, even while recording.
    m_quitting = true;
    close();
}

void MainWindow::closeDown()
{
    // Set first, because the steps below can set off signals: canStartRequest(), checkPollLock()
    // and the result handlers look at this flag and then start or show nothing more.
    m_closed = true;
    m_session->releaseLock();
    // No cycle may start from here on, and a request still waiting is cut short: its answer is
    // neither stored nor shown.
    m_session->stop();
    if (isRequestRunning())
        cutRequestShort();

    // A window never shown (started into the tray) keeps what was kept.
    if (testAttribute(Qt::WA_WState_Created) && !isMinimized())
        m_settings->MainWindowGeometry = placementOf(this);
    // The settings and the device list have a try block each, so a failure of the first still lets
    // the second be saved. Either failure is shown, and the closing goes on.
    try {
        m_store->saveSettings(*m_settings);
    } catch (const Exception &e) {
        showErrorMessage(QString(), tr("The settings could not be saved!"), e.message(), QString());
    }
    try {
        m_store->saveDevices(*m_settings);
    } catch (const Exception &e) {
        showErrorMessage(QString(), tr("The device list could not be saved!"), e.message(), QString());
    }

    m_databaseCheck->close();
    // A cancelled build leaves the file as it was; the rows kept during it are stored now.
    if (m_indexBuilder->isRunning()) {
        m_indexBuilder->cancel();
        m_indexBuilder->waitForFinished();
    }
    // A request cut short still ends; the file is let go of then.
    if (!isRequestRunning())
        m_database->close();
    // A request that is still open here is closed later by endRequestWhenDone(), which sees
    // m_closed and closes the database in place of the step above.
    m_session->end();
}

// Only tells the user. The pause between logins is the session's affair, and editing the user name
// or the password ends it early through endLoginOutage().
void MainWindow::loginRejected(int blockSeconds)
{
    if (m_closed)
        return;
    showErrorMessage(QString(), tr("The router rejected the user name or password."),
                     tr("It accepts the next login in %1 s. Until then Wattrove sends no login "
                        "attempt, so that the router does not lock you out of its own "
                        "page.\r\n\r\nCheck the user name and the password on the "
                        "\"Configuration\" page.")
                         .arg(blockSeconds),
                     QString());
}

// ---------------------------------------------------------------------------------------------
// Requests: one at a time, started in a handler and finished in the slots of the client's and
// the cycle's signals. The buttons that would start another one are disabled meanwhile.

bool MainWindow::canStartRequest() const
{
    // isRequestRunning() covers what this window has begun and not yet closed. The client and the
    // cycle are asked as well, because either may be occupied without a request of this window
    // being open.
    return !m_closed && !isRequestRunning() && !m_client->isBusy() && !m_cycle->isRunning();
}

// Starts a cycle and returns whether it got under way; the callers check canStartRequest() first.
// All state is set before m_cycle->start(), since the cycle may report back before that call
// returns. If it refuses, everything is put back, including the status text.
bool MainWindow::startCycle()
{
    if (!isPollingAllowed())
        return false;
    const QString statusBefore = statusText();
    m_request = Request::Cycle;
    m_session->requestStarted(RecordingSession::Request::Cycle);
    // A cycle ends in two halves, its own finished() and the client's requestFinished(), which may
    // come in either order. Each clears one of these flags.
    m_waitingForCycle = true;
    m_waitingForClient = true;
    m_failureLogged = false;
    setRequestButtonsEnabled(false);
    setStatusText(tr("Query Fritz..."));
    if (!m_client->isBusy())
        askPasswordIfNeeded();
    if (!m_cycle->start()) {
        m_request = Request::None;
        m_waitingForCycle = false;
        m_waitingForClient = false;
        setRequestButtonsEnabled(true);
        setStatusText(statusBefore);
        m_session->requestEnded();
        return false;
    }
    // A cycle that leaves the client idle, because it sent nothing or is done already, brings no
    // further requestFinished(). Waiting for one would leave the buttons disabled. If the cycle
    // has finished too, the next call closes the request at once.
    if (!m_client->isBusy())
        m_waitingForClient = false;
    endRequestWhenDone();
    return true;
}

// Fetches the device list for discovery or diagnostics; kind decides later where the answer goes.
// m_waitingForCycle stays clear, so the client's end alone closes the request. Without a reply
// object the state is put back and false returned. Both callers check canStartRequest() before.
bool MainWindow::startDeviceListRequest(Request kind)
{
    m_request = kind;
    m_session->requestStarted(RecordingSession::Request::Other);
    m_waitingForClient = true;
    m_failureLogged = false;
    setRequestButtonsEnabled(false);
    askPasswordIfNeeded();
    FritzReply *reply = m_client->requestDeviceList();
    if (!reply) {
        m_request = Request::None;
        m_waitingForClient = false;
        setRequestButtonsEnabled(true);
        m_session->requestEnded();
        return false;
    }
    // This brings the answer but does not close the request; clientRequestFinished() does.
    // deviceListArrived() goes by m_request, so the list is shown only when it comes before the
    // request is closed.
    connect(reply, &FritzReply::finished, this, [this, reply](const FritzResult &result) {
        guarded(m_log, [&] {
            if (result)
                deviceListArrived(result.value().devices);
            else
                requestFailed(result.error(), reply->certificateOffer());
        });
    });
    return true;
}

void MainWindow::setPasswordPrompt(PasswordPrompt prompt)
{
    m_passwordPrompt = std::move(prompt);
}

// Does nothing without a prompt, while the client is busy or when it needs no password. The
// request then goes out with what the client has.
void MainWindow::askPasswordIfNeeded()
{
    // The entry is the client's for this run only; it is never written to the settings.
    if (m_passwordPrompt && m_client->needsPassword() && !m_client->isBusy())
        m_client->setPassword(m_passwordPrompt());
}

// A cycle is cancelled as a whole, any other request directly at the client. m_request is left
// set: the signals that follow clear it through endRequestWhenDone(), and the destructor, which
// has cut those off, reports the end itself.
void MainWindow::cutRequestShort()
{
    if (m_request == Request::Cycle)
        m_cycle->cancel();
    else
        m_client->abort();
}

void MainWindow::deviceListArrived(const FritzDeviceList &devices)
{
    if (m_closed)
        return;
    // The cycle's answer is the cycle's to handle.
    if (m_request == Request::Discovery)
        showDiscoveredDevices(devices);
    else if (m_request == Request::Diagnostics)
        showRouterDevices(devices);
}

// The common end of failed requests. An offered certificate is noted even when the session does
// not want the error reported again. m_failureLogged is set in both cases, so that cycleFinished()
// does not write the same failure from the cycle's result.
void MainWindow::requestFailed(const Error &error, const CertificateOffer &offer)
{
    if (!offer.isEmpty())
        certificateNotTrusted(offer);
    if (m_session->reports(error))
        m_log->add(QStringLiteral("Error:") + error.message);
    m_failureLogged = true;
}

void MainWindow::certificateNotTrusted(const CertificateOffer &offer)
{
    // A key the user refused is not asked about at every cycle; the log keeps telling of the failure.
    if (m_closed || m_session->isDeclined(offer) || !isRequestRunning())
        return;
    // Only noted here and asked about after the request has ended. The kind is stored with it,
    // because m_request is back to None by then and askCertificateTrust() has to know what to
    // repeat.
    m_certificateOffer = {offer.pin, offer.fingerprint, offer.changed, m_request};
}

// Puts the pending offer to the user, stores the answer in the session and, after a Yes, repeats
// the request that failed. The text differs for a first certificate and for one that replaces a
// trusted key; the second shows both keys for comparison.
void MainWindow::askCertificateTrust()
{
    // Taken out and cleared before the dialog opens. A request that ends while it is open would
    // otherwise find the offer still pending and schedule the same question again.
    const PendingCertificate offer = m_certificateOffer;
    m_certificateOffer = PendingCertificate();
    if (offer.pin.isEmpty() || m_closed)
        return;
    const QString url = m_settings->FritzBoxUrl;
    const QString checkOnRouter =
        tr("Compare it with the fingerprint (SHA-256) of the certificate that the router's own page shows "
           "under Internet > Permit Access > FRITZ!Box Services (open the page on the router itself or in a "
           "browser, which shows the certificate's fingerprint too).");
    int answer = TaskResult::No;
    if (!offer.changed) {
        // The arg() with several arguments fills all places in one pass, so a % followed by a
        // digit in the address is not taken for a placeholder.
        answer = showTaskMessage(
            QString(), tr("Trust the router's certificate?"),
            tr("The router at %1 proves itself with a certificate that no certificate authority "
               "has signed, as FRITZ!Box routers do. Its fingerprint (SHA-256) is:\r\n\r\n%2\r\n\r\n")
                    .arg(url, offer.fingerprint) +
                checkOnRouter +
                tr("\r\n\r\nYes: Wattrove trusts this certificate's key from now on and talks to "
                   "the router. No: nothing is sent to the router."),
            tr("Key (as stored in the settings): ") + offer.pin, QString(), TaskButton::Yes | TaskButton::No,
            TaskIcon::Shield);
    } else {
        // The stored pin is turned into a fingerprint so that the old and the new key can be
        // compared in the same form. An empty result is shown as "(unreadable)".
        const QString stored = CertificatePin::keyFingerprintOfPin(m_settings->CertificatePin);
        answer = showTaskMessage(
            QString(), tr("The router's certificate has changed!"),
            tr("The router at %1 offers a certificate with a key other than the one Wattrove "
               "trusts, so nothing was sent to it.\r\n\r\nTrusted key (SHA-256): %2\r\n"
               "Offered key (SHA-256): %3\r\nOffered certificate's fingerprint (SHA-256): "
               "%4\r\n\r\nThe router makes a new certificate when its names change, e.g. after "
               "a reset to factory settings or a new MyFRITZ! name. ")
                    .arg(url, stored.isEmpty() ? tr("(unreadable)") : stored,
                         CertificatePin::keyFingerprintOfPin(offer.pin), offer.fingerprint) +
                checkOnRouter +
                tr("\r\n\r\nYes: trust the new key (only when the fingerprints match). No: keep "
                   "refusing it. The recorder accepts it with --trust-certificate."),
            tr("New key (as stored in the settings): ") + offer.pin, QString(),
            TaskButton::Yes | TaskButton::No, TaskIcon::Warning);
    }
    const CertificateOffer offered{offer.pin, offer.fingerprint, offer.changed};
    // Anything but Yes counts as a refusal, a dismissed dialog included. certificateNotTrusted()
    // then stays quiet about this offer until forgetDeclined() is called, by a query made by hand
    // or a changed address.
    if (answer != TaskResult::Yes) {
        m_session->decline(offered);
        m_log->add(QStringLiteral("The router's certificate was not trusted: ") + offer.fingerprint);
        return;
    }
    // A failed save is shown but does not stop here: the request is repeated all the same.
    const Result<void> saved = m_session->trust(offered, *m_store);
    if (!saved)
        showErrorMessage(QString(), tr("The settings could not be saved!"), saved.error().message, QString());
    m_log->add(QStringLiteral("The router's certificate is trusted: ") + offer.fingerprint);
    // Repeated through the ordinary handlers, so canStartRequest() is checked again. If another
    // request was begun meanwhile, nothing is started.
    switch (offer.request) {
    case Request::Cycle:
        queryNow();
        break;
    case Request::Discovery:
        findDevices();
        break;
    case Request::Diagnostics:
        listRouterDevices();
        break;
    case Request::None:
        break;
    }
}

// Ignored when this window has no request open. For discovery and diagnostics this is the whole
// end; for a cycle it is one half, and cycleFinished() brings the other.
void MainWindow::clientRequestFinished()
{
    if (!isRequestRunning())
        return;
    m_waitingForClient = false;
    endRequestWhenDone();
}

// The text has two sources, the client's interface and the meters named by the last cycle, so it
// is built anew when either changes. An empty text hides the label and gives its room back to the
// status bar.
void MainWindow::showInterface()
{
    QString text;
    switch (m_client->currentInterface()) {
    case FritzInterface::Unknown:
        break;
    case FritzInterface::Classic:
        text = tr("Router interface: classic device list");
        break;
    case FritzInterface::Rest:
        text = tr("Router interface: smart-home REST");
        break;
    }
    for (const QString &meter : m_wholeKwhMeters)
        text += QLatin1Char('\n') +
                tr("%1: whole kWh only: enter the meter's PIN in the router for watt-hours").arg(meter);
    m_interfaceLabel->setText(text);
    m_interfaceLabel->setVisible(!text.isEmpty());
}

// Hands the stored rows of a cycle to the run watcher, which turns them into finished appliance
// runs for the alert monitor. It is kept from cycle to cycle, because a run spans many of them.
void MainWindow::watchForRuns(const CycleResult &result)
{
    QStringList ains;
    for (const FritzDevice &device : std::as_const(m_settings->devices)) {
        if (device.PollActive)
            ains << device.ain;
    }
    // Rebuilt only when the list of ticked AINs differs, its order included. A new watcher is
    // given no earlier readings, so rebuilding it at every cycle would keep it from seeing a run
    // from start to end.
    if (!m_runWatcher || ains != m_runWatcherAins) {
        m_runWatcherAins = ains;
        m_runWatcher = std::make_unique<RunWatcher>(
            recordedRunDevices(m_settings->devices), priceSettingCost(m_settings->PricePerKWh),
            [this](const ApplianceRun &run) {
                // A run for which no energy or no cost is known is passed on with zero in that
                // place.
                m_alertMonitor->runFinished(run.ain, run.start, run.end, run.energyWh.value_or(0),
                                            run.cost.value_or(Money{}));
            });
    }
    QList<LedgerReading> readings;
    for (const Measurement &row : result.rows) {
        // Judged on what reached the file, as the reports are.
        if (row.stored)
            readings.append(ledgerReading(row));
    }
    m_runWatcher->addReadings(readings);
}

// Takes the window's share of a cycle's end: meters, alerts, runs, log and "Last results". The
// alert and run checks come before the closed test, so they also see the result of a cycle that
// ends while the window closes. The request itself is closed at the end, if the client has
// finished too.
void MainWindow::cycleFinished(const CycleResult &result)
{
    if (m_request != Request::Cycle)
        return;
    if (result.wholeKwhMeters != m_wholeKwhMeters) {
        m_wholeKwhMeters = result.wholeKwhMeters;
        showInterface();
    }
    m_waitingForCycle = false;
    m_alertMonitor->cycleFinished(result);
    watchForRuns(result);
    // A failure of the request is in the log already; one of the storing is not.
    if (!result.error.isEmpty() && !m_failureLogged)
        m_log->add(QStringLiteral("Error:") + result.error);
    // What a user follows cycle by cycle, at the client's log level with the router's lines.
    if (result.stored > 0)
        m_client->writeLog(result.stored == 1 ? QStringLiteral("Stored 1 reading")
                                              : QStringLiteral("Stored %1 readings").arg(result.stored),
                           1);
    // After closing, the widgets are left alone, but the function still goes on to
    // endRequestWhenDone(), which then closes the database.
    if (!m_closed) {
        setStatusText(tr("Writing to database..."));
        m_ui->lastResultsView->clear();
        // What reached the file; rows the database refused wait in the cycle, and the log says so.
        const QLocale locale;
        for (const Measurement &row : result.rows) {
            if (!row.active || !row.stored)
                continue;
            const QDateTime taken = QDateTime::fromSecsSinceEpoch(row.utcTime);
            // Moves forward only, so the rows may come in any order and the newest time is kept.
            if (!m_lastReading.isValid() || taken > m_lastReading)
                m_lastReading = taken;
            auto *item = new QTreeWidgetItem(
                QStringList{row.Date + QLatin1Char(' ') + row.Time, row.Name,
                            recordedReading(row.temperature, locale), recordedReading(row.power, locale),
                            recordedReading(row.voltage, locale), recordedReading(row.energy, locale)});
            m_ui->lastResultsView->addTopLevelItem(item);
        }
        setStatusText(tr("Waiting..."));
    }
    endRequestWhenDone();
    // The lock may have come back since the start, or the file been changed.
    buildIndexIfMissing();
}

// Called at start and after every cycle, so it has to give up early and quietly.
// m_indexBuildCancelled holds it off after a cancel by the user or a failed build; the lock check
// leaves the file to whoever records into it.
void MainWindow::buildIndexIfMissing()
{
    // Another program that records into the file builds it itself.
    if (m_closed || m_indexBuildCancelled || m_indexBuilder->isRunning() || !isPollingAllowed())
        return;
    // When start() returns false no build is running, and neither a log line nor the progress
    // display may appear, as no end would come to take it away.
    if (!m_indexBuilder->start())
        return;
    m_log->add(QStringLiteral("Building the index of table \"%1\" in %2")
                   .arg(m_database->tableName(), m_database->fileName()));
    // Set before the label is shown, so that the last percentage of an earlier build does not
    // appear for a moment.
    showIndexProgress(0);
    m_indexLabel->show();
    m_indexCancelButton->show();
}

void MainWindow::showIndexProgress(int percent)
{
    m_indexLabel->setText(tr("Preparing the database for fast reading: %1 %").arg(percent));
}

void MainWindow::indexBuildEnded(const IndexBuilder::Result &result)
{
    m_indexLabel->hide();
    m_indexCancelButton->hide();
    // Seconds with one decimal: 2340 ms gives "2.3".
    const QString seconds = QString::number(result.elapsedMs / 1000.0, 'f', 1);
    switch (result.outcome) {
    case IndexBuilder::Outcome::Built:
        m_log->add(QStringLiteral("Index of table \"%1\" built in %2 s").arg(result.tableName, seconds));
        break;
    // The flag against further attempts is not set here, because the Cancel button has set it
    // before the builder stopped. A build cancelled by closing needs none.
    case IndexBuilder::Outcome::Cancelled:
        m_log->add(QStringLiteral("Index of table \"%1\" cancelled after %2 s; it is built at the next start")
                       .arg(result.tableName, seconds));
        break;
    case IndexBuilder::Outcome::Failed:
        // Not tried again in this run: a failure would come back at every cycle.
        m_indexBuildCancelled = true;
        m_log->add(QStringLiteral("Error:The index of table \"%1\" was not built: %2")
                       .arg(result.tableName, result.error.message));
        break;
    }
    // The rows kept meanwhile, at once rather than at the next cycle.
    if (!m_cycle->isRunning())
        m_cycle->storeKept();
}

// The newest row of each ticked device: before this run's first cycle, "Last results" shows what the
// last one stored.
void MainWindow::showStoredResults()
{
    // Reads through a connection of its own and leaves m_database as it is. A file that is not
    // there or cannot be opened leaves the list as it was.
    ReadConnection reader;
    if (!QFileInfo::exists(m_database->fileName()) || !reader.open(m_database->fileName()))
        return;
    // Collected first and handed to the view in one go. Until then the items belong to nobody, so
    // the exception handler has to delete them; the early returns below come before the first one
    // is made.
    QList<QTreeWidgetItem *> items;
    try {
        // The table name is the user's text. The first query binds it as a value, while the second
        // has to quote it, because SQLite takes no parameter in place of a table name.
        const QString table = m_database->tableName();
        // A new database may not have the table yet. Looking for it first keeps that case from
        // becoming an error, and NOCASE matches the way SQLite compares table names.
        DataQuery *exists =
            reader.query(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                                        "name = ? COLLATE NOCASE"),
                         {table});
        if (!exists || !exists->isActive())
            return;
        exists->first();
        if (exists->atEnd())
            return;
        // Along the chart's index on (DevID, Date, Time), newest first.
        const QString sql =
            QStringLiteral("SELECT Date, Time, Volt, Power, Current, Temp FROM ") +
            EnergyDatabase::quoteIdentifier(table) +
            QStringLiteral(" WHERE DevID = ? AND AIN = ? ORDER BY Date DESC, Time DESC LIMIT 1");
        const QLocale locale;
        for (const FritzDevice &device : m_settings->devices) {
            if (!device.PollActive || device.ain.isEmpty())
                continue;
            // The query asks for the low byte of the ID, so 261 is looked up as 5. Devices that
            // share a low byte are told apart by the AIN in the condition.
            DataQuery *row = reader.query(sql, {qint64(static_cast<quint8>(device.ID)), device.ain});
            // A query that fails ends the loop, since the same statement would be run for the
            // remaining devices; the rows found so far are still shown. A device that merely has
            // no row is passed over below.
            if (!row || !row->isActive())
                break;
            row->first();
            if (row->atEnd())
                continue;
            // Goes back to the router's units, so that a row from the file gets the same text as
            // one fresh from a cycle, and a missing value the same dash.
            const auto shown = [&](const QString &column, RouterUnit unit) {
                return recordedReading(storedReading(row->fieldAsFloat(column), unit), locale);
            };
            // The columns have to stand in the order cycleFinished() uses: time, name,
            // temperature, power, voltage, energy. The last comes from the Current column.
            items << new QTreeWidgetItem(
                QStringList{row->fieldAsString(ReadingColumn::Date) + QLatin1Char(' ') +
                                row->fieldAsString(ReadingColumn::Time),
                            device.Name, shown(ReadingColumn::Temp, RouterUnit::TenthDegree),
                            shown(ReadingColumn::Power, RouterUnit::Milliwatt),
                            shown(ReadingColumn::Volt, RouterUnit::Millivolt),
                            shown(ReadingColumn::Current, RouterUnit::WattHour)});
            row->close();
        }
        m_ui->lastResultsView->clear();
        m_ui->lastResultsView->addTopLevelItems(items);
    } catch (const Exception &e) {
        qDeleteAll(items);
        // The list stays empty until the first cycle; the file's trouble shows then.
        m_log->add(QStringLiteral("Last results not read from the database: ") + e.message());
    }
}

// Closes a request that has got under way. It is called after each half of the end and does
// nothing until both flags are clear, so the order of the two signals does not matter and a second
// call does no harm.
void MainWindow::endRequestWhenDone()
{
    if (!isRequestRunning() || m_waitingForClient || m_waitingForCycle)
        return;
    // Cleared before anybody is told of the end. A slot of requestEnded() may start the next
    // request, which would be refused while this one still counts as running.
    m_request = Request::None;
    setRequestButtonsEnabled(true);
    // closeDown() leaves the file open while a request runs, so it is closed here once the request
    // is over.
    if (m_closed)
        m_database->close();
    else
        m_session->requestEnded();
    emit requestEnded();
    // Asked from the event loop, not from within the signals that ended the request.
    if (!m_certificateOffer.pin.isEmpty() && !m_closed)
        QTimer::singleShot(0, this, [this] { guarded(m_log, [this] { askCertificateTrust(); }); });
}

// Only the query button depends on the lock, because a cycle stores readings. Finding and listing
// devices ask the router alone and stay possible while another program records.
void MainWindow::setRequestButtonsEnabled(bool enabled)
{
    m_ui->queryNowButton->setEnabled(enabled && isPollingAllowed());
    m_ui->findDevicesButton->setEnabled(enabled);
    m_ui->getDeviceListButton->setEnabled(enabled);
}

// ---------------------------------------------------------------------------------------------
// The polling cycle

void MainWindow::pollTimerFired()
{
    if (!m_closed)
        m_session->tick();
}

void MainWindow::cycleDue()
{
    // The session arms the timer again when no cycle starts here.
    if (canStartRequest())
        startCycle();
}

void MainWindow::queryNow()
{
    // A query asked for by hand lifts earlier refusals, so the certificate question can come
    // again. The timer's cycles go through cycleDue(), which leaves them in place.
    m_session->forgetDeclined();
    if (canStartRequest())
        startCycle();
}

void MainWindow::queryActiveToggled()
{
    const bool active = m_ui->queryActiveCheckBox->isChecked();
    if (active && !isPollingAllowed()) {
        // Taking the tick back runs this handler a second time, now with active false, and that
        // inner call stops the session. The same happens below when no device is ticked.
        m_ui->queryActiveCheckBox->setChecked(false);
        return;
    }
    if (active && m_settings->activePollCount() == 0) {
        showTaskMessage(QString(), QString(),
                        tr("No devices configured for query!\r\n\r\nSetup your devices first in "
                           "configuration tab"),
                        QString(), QString(), TaskButton::Ok, TaskIcon::Warning);
        m_ui->queryActiveCheckBox->setChecked(false);
        return;
    }
    // A switch turned off while a request runs keeps the timer off after it.
    if (active)
        m_session->start();
    else
        m_session->stop();
}

// ---------------------------------------------------------------------------------------------
// Configuration

void MainWindow::intervalChanged(int value)
{
    m_settings->Pollinterval = value;
    // A shorter interval is kept in the settings but does not reach the timer: 5 leaves it at its
    // last value, while 10 sets it to 10000 ms.
    if (value >= 10)
        m_session->setInterval(value * 1000);
}

void MainWindow::fritzBoxUrlChanged(const QString &text)
{
    m_settings->FritzBoxUrl = text;
    m_client->setBaseUrl(text);
    // A refusal was given for the router at the old address. With another address the question has
    // to be open again.
    m_session->forgetDeclined();
}

void MainWindow::usernameChanged(const QString &text)
{
    // Compared before the assignment, which would make the two equal. Loading the saved name at
    // start sends the same text and therefore does not end a login pause; a real edit does.
    // passwordChanged() works in the same way.
    if (text != m_settings->Username)
        m_session->endLoginOutage();
    m_settings->Username = text;
    m_client->setUsername(text);
}

void MainWindow::passwordChanged(const QString &text)
{
    if (text != m_settings->Password)
        m_session->endLoginOutage();
    m_settings->Password = text;
    m_client->setPassword(text);
}

void MainWindow::databasePathChanged(const QString &text)
{
    m_settings->DBPath = text;
    m_database->setFileName(text);
    showFolders();
    // The lock belongs to the database file, so permission to record has to be settled anew for
    // every path, including those passed through while typing.
    checkPollLock();
}

void MainWindow::checkPollLock()
{
    if (m_closed)
        return;
    // A refusal comes as lockHeldElsewhere() or lockUnusable(), and only when it is new.
    m_session->watchLock(m_settings->DBPath);
    // Only the good case is dealt with here. It takes away the message and the disabled switch
    // that a refusal for an earlier path may have left behind.
    if (isPollingAllowed())
        setPollingAllowed(true);
}

bool MainWindow::isPollingAllowed() const
{
    return m_session->isPollingAllowed();
}

QTimer *MainWindow::pollTimer() const
{
    return m_session->pollTimer();
}

QTimer *MainWindow::pollLockTimer() const
{
    return m_session->lockTimer();
}

// The message stays until the session sends lockRegained() or another path passes checkPollLock().
void MainWindow::lockHeldElsewhere(qint64 pid)
{
    if (m_closed)
        return;
    setPollingAllowed(
        false, tr("The recorder (process %1) records into this database; this window shows the readings "
                  "but does not query the FritzBox until the recorder ends.")
                   .arg(pid));
}

void MainWindow::lockUnusable()
{
    if (m_closed)
        return;
    setPollingAllowed(false, tr("%1 is a folder or a link, not a lock file; this window shows the readings "
                                "but does not query the FritzBox until it is removed.")
                                 .arg(m_session->databaseLock().lockFileName()));
}

// Shows the lock's state in the controls; the permission itself is the session's. Allowing enables
// the switch but does not tick it, so a recording ended by a refusal does not resume by itself.
void MainWindow::setPollingAllowed(bool allowed, const QString &reason)
{
    if (allowed) {
        m_ui->pollLockLabel->hide();
        m_ui->queryActiveCheckBox->setEnabled(true);
        m_ui->queryActiveCheckBox->setToolTip(QString());
        // While a request runs the button stays off, and endRequestWhenDone() enables it
        // afterwards.
        m_ui->queryNowButton->setEnabled(!isRequestRunning());
        return;
    }
    m_ui->pollLockLabel->setText(reason);
    m_ui->pollLockLabel->show();
    m_ui->queryActiveCheckBox->setChecked(false);
    m_ui->queryActiveCheckBox->setEnabled(false);
    m_ui->queryActiveCheckBox->setToolTip(reason);
    m_ui->queryNowButton->setEnabled(false);
    // Clearing the tick stops the session only if the switch was on, since an unchanged check box
    // sends no signal. This call covers the other case.
    m_session->stop();
}

void MainWindow::startRecordingToggled(bool checked)
{
    m_settings->QueryAtStart = checked;
}

void MainWindow::autostartToggled(bool checked)
{
    const Result<void> written = setAutostart(autostartFileName(), checked,
                                              QCoreApplication::applicationFilePath(), m_autostartArguments);
    if (!written) {
        m_log->add(QStringLiteral("Error:") + written.error().message);
        // The tick goes back to what it was before the failed change. Without the blocker this
        // would run the handler again and try the opposite change.
        const QSignalBlocker quiet(m_ui->autostartCheckBox);
        m_ui->autostartCheckBox->setChecked(!checked);
    }
}

void MainWindow::tableNameChanged(const QString &text)
{
    m_settings->TableName = text;
    m_database->setTableName(text);
}

void MainWindow::logLevelChosen(int index)
{
    m_settings->LogLevel = index;
    m_client->setLogLevel(index);
}

// QButtonGroup gives -1 while no button is checked. settingsToControls() checks one before it
// asks.
int MainWindow::logDetailsIndex() const
{
    return m_logDetails->checkedId();
}

void MainWindow::setLogDetailsIndex(int index)
{
    // Levels outside the four buttons are held to the nearest: -2 gives 0 and 7 gives 3.
    if (QAbstractButton *button = m_logDetails->button(qBound(0, index, 3)))
        button->setChecked(true);
}

void MainWindow::findDevices()
{
    if (canStartRequest())
        startDeviceListRequest(Request::Discovery);
}

void MainWindow::showDiscoveredDevices(const FritzDeviceList &answer)
{
    // The list view's ticks live in the settings (deviceTickChanged), so they carry over from there.
    // An empty answer tells of a failed request (the log says why): the list stays as it is.
    try {
        if (!applyDiscoveredDevices(answer, m_settings, *m_store))
            return;
    } catch (const Exception &e) {
        // There is no return after the message. The view is filled from the settings in any case,
        // so it shows what they now hold.
        showErrorMessage(QString(), tr("The device list could not be saved!"), e.message(), QString());
    }
    fillDevicesView();
}

void MainWindow::fillDevicesView()
{
    m_ui->devicesView->clear();
    // deviceTickChanged writes to the settings while the rows come in; walk a copy.
    const FritzDeviceList devices = m_settings->devices;
    for (const FritzDevice &device : devices) {
        // Other methods rely on these positions: deviceTickChanged() and showDeviceMenu() read the
        // AIN from column 1, and setDeviceRole() finds the row by it and writes the role into
        // column 5.
        auto *item =
            new QTreeWidgetItem(QStringList{device.Name, device.ain, QString::number(device.ID),
                                            device.UpdatePresent ? QStringLiteral("-1") : QStringLiteral("0"),
                                            QString::number(device.Battery), deviceRoleName(roleOf(device))});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        for (int column : {2, 3, 4})
            item->setTextAlignment(column, Qt::AlignCenter);
        m_ui->devicesView->addTopLevelItem(item);
        // Set once the item is in the tree, so this sends itemChanged() and deviceTickChanged()
        // writes the same value back. The device must be in the settings by then, or that handler
        // reports an unknown AIN.
        item->setCheckState(0, device.PollActive ? Qt::Checked : Qt::Unchecked);
    }
}

void MainWindow::deviceTickChanged(QTreeWidgetItem *item, int column)
{
    // itemChanged() comes for texts and alignments too, while the tick sits in column 0. An item
    // with fewer than two columns has no AIN to look up.
    if (!item || column != 0 || item->columnCount() < 2)
        return;
    // Looked up by AIN, not by row, so the list view and the settings need not have the same
    // order.
    const int index = m_settings->findDevice(item->text(1));
    if (index < 0) {
        showSimpleMessage(tr("Error! AIN unkown in devicelist!"));
        return;
    }
    m_settings->devices[index].PollActive = item->checkState(0) == Qt::Checked;
}

// An empty role takes the user's choice away. The text shown is read back through roleOf() after
// the change, so it names the role now in force, whether chosen or given by the device's kind. An
// unknown AIN changes nothing.
void MainWindow::setDeviceRole(const QString &ain, std::optional<DeviceRole> role)
{
    const int index = m_settings->findDevice(ain);
    if (index < 0)
        return;
    m_settings->devices[index].role = role;
    const QString shown = deviceRoleName(roleOf(m_settings->devices.at(index)));
    for (int i = 0; i < m_ui->devicesView->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_ui->devicesView->topLevelItem(i);
        if (item->text(1) == ain) {
            // The new text would otherwise send itemChanged() from the list. The view still
            // repaints, because it follows its model, whose signals are not blocked.
            const QSignalBlocker blocker(m_ui->devicesView);
            item->setText(5, shown);
        }
    }
    // The household tab sorts the devices by the roles it is shown with.
    if (m_energyWindow)
        m_energyWindow->rolesChanged();
}

// Builds the menu but does not show it; an unknown AIN gives a null pointer. The actions capture
// the AIN rather than the device, because the device list can be replaced while the menu is open.
// The window is the parent, so a menu that nobody closes is deleted with it.
QMenu *MainWindow::deviceRoleMenu(const QString &ain)
{
    const int index = m_settings->findDevice(ain);
    if (index < 0)
        return nullptr;
    const FritzDevice &device = m_settings->devices.at(index);
    auto *menu = new QMenu(this);
    // An action group is exclusive by default, so the roles behave like radio buttons with one
    // tick among them.
    auto *group = new QActionGroup(menu);
    const DeviceRole current = roleOf(device);
    for (DeviceRole role : {DeviceRole::Consumer, DeviceRole::Generator, DeviceRole::Meter}) {
        QAction *action = menu->addAction(deviceRoleName(role));
        action->setCheckable(true);
        action->setChecked(role == current);
        action->setData(deviceRoleKey(role));
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, ain, role] { guarded(m_log, [&] { setDeviceRole(ain, role); }); });
    }
    menu->addSeparator();
    QAction *byKind = menu->addAction(tr("Role of its kind (%1)").arg(deviceRoleName(defaultRole(device))));
    // Without a role of the user's own, the one of its kind is in force already and there is
    // nothing to take back.
    byKind->setEnabled(device.role.has_value());
    connect(byKind, &QAction::triggered, this,
            [this, ain] { guarded(m_log, [&] { setDeviceRole(ain, {}); }); });
    return menu;
}

void MainWindow::showDeviceMenu(const QPoint &pos)
{
    QTreeWidgetItem *item = m_ui->devicesView->itemAt(pos);
    if (!item)
        return;
    QMenu *menu = deviceRoleMenu(item->text(1));
    if (!menu)
        return;
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes. Otherwise every right click would leave one behind until the window goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A scroll area reports the click in the coordinates of its viewport, so the viewport has to
    // do the mapping. Going through the view itself would be off by the header's height.
    menu->popup(m_ui->devicesView->viewport()->mapToGlobal(pos));
}

void MainWindow::createTable()
{
    const QString name = m_ui->tableNameEdit->text();

    // A file named in the field that does not exist yet is made, with the table.
    if (!QFileInfo::exists(m_database->fileName())) {
        m_database->createIfMissing();
        return;
    }
    // Recreating a table throws its readings away: ask first when there are any.
    quint32 rows = 0;
    {
        // Counting may open the file, so one that was closed before is closed again afterwards.
        const bool wasOpen = m_database->isOpen();
        const Result<QStringList> tables = m_database->tableNames();
        // Compared without case, as SQLite does: "Readings" and "readings" are the same table, and
        // its rows would be lost under either spelling.
        if (tables && tables.value().contains(name, Qt::CaseInsensitive))
            rows = m_database->rowCount(name);
        if (!wasOpen)
            m_database->close();
    }
    if (rows > 0) {
        TaskMessage question = makeTaskMessage(
            QString(), tr("The table \"%1\" holds %2 rows.").arg(name).arg(rows),
            tr("\"Create table\" deletes all of them and creates the table anew, empty.\r\n\r\n"
               "Create the table anew?"),
            QString(), QString(), TaskButton::Yes | TaskButton::No, TaskIcon::Warning);
        // A Return or Escape typed in passing must not throw the readings away.
        question.defaultButton = TaskButton::No;
        if (messageSink()->showTaskMessage(question) != TaskResult::Yes)
            return;
    }
    m_database->createTable(name);
}

void MainWindow::selectDatabasePath()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Database"), QFileInfo(m_ui->databasePathEdit->text()).absolutePath(),
        tr("SQLite database (*.db);;All files (*)"));
    // A cancelled dialog returns an empty name and changes nothing. A chosen one only goes into
    // the edit, whose handler databasePathChanged() passes it on and checks the lock.
    if (!fileName.isEmpty())
        m_ui->databasePathEdit->setText(fileName);
}

// The same window serves every call. show() does nothing for one that is open already, so raising
// and activating bring it forward. showChart(), showAlerts() and showEnergy() follow the same
// pattern, the last two with a reload.
void MainWindow::showDatabaseCheck()
{
    m_databaseCheck->show();
    m_databaseCheck->raise();
    m_databaseCheck->activateWindow();
}

void MainWindow::showChart()
{
    m_chartWindow->show();
    m_chartWindow->raise();
    m_chartWindow->activateWindow();
}

void MainWindow::showAlerts()
{
    m_alertsWindow->show();
    m_alertsWindow->reload();
    m_alertsWindow->raise();
    m_alertsWindow->activateWindow();
}

// The list always gets the alert; a desktop with a tray shows it as a notification too.
void MainWindow::alertRaised(const AlertRecord &alert)
{
    m_log->add(alertLogLine(alert));
    m_alertsWindow->addAlert(alert);
    if (m_trayAvailable)
        m_tray->showNotification(AlertsWindow::alertTitle(alert), AlertsWindow::alertText(alert));
}

void MainWindow::showEnergy()
{
    m_energyWindow->show();
    m_energyWindow->reload();
    m_energyWindow->raise();
    m_energyWindow->activateWindow();
}

void MainWindow::showFolders()
{
    m_ui->foldersLabel->setText(tr("Settings: %1\nDatabase: %2").arg(m_store->dir(), m_settings->DBPath));
}

void MainWindow::diagnosticsToggled(bool shown)
{
    m_ui->deviceInfosGroupBox->setVisible(shown);
    m_ui->diagnosticsGroupBox->setVisible(shown);
    // The spacer takes the page's height only while the lists are hidden.
    m_ui->aboutPageSpacer->changeSize(20, 0, QSizePolicy::Minimum,
                                      shown ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // A spacer whose size changes does not tell its layout. Without this the page would keep the
    // arrangement computed before.
    m_ui->aboutPageLayout->invalidate();
}

void MainWindow::clearLog()
{
    // The view is not touched here; the log's cleared() signal empties it.
    m_log->clear();
}

void MainWindow::showPasswordNote()
{
    showTaskMessage(
        QString(), QString(),
        tr("Your password will be saved to the settings ini file! \r\nIt is \"encrypted\" with a simple "
           "function and possible easy to decrypt for everyone who has basic knowledge of decryption "
           "algorithms.\r\n\r\nYou can leave the password empty, Wattrove will ask you at application "
           "start for the password. It will never be saved and just hold in memory."),
        QString(), QString(), TaskButton::Ok, TaskIcon::Information);
}

void MainWindow::showCreateTableNote()
{
    showTaskMessage(QString(), QString(),
                    tr("Warning! \"Create table\" deletes the readings of an existing table of that name. "
                       "It asks first, naming the table and its row count."),
                    QString(), QString(), TaskButton::Ok, TaskIcon::Warning);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

void MainWindow::listRouterDevices()
{
    if (!canStartRequest())
        return;
    // Emptied after the check and before the request: a start refused by the check leaves the old
    // lists standing, while a failed request leaves them empty rather than showing outdated
    // devices.
    m_ui->deviceInfosView->setRowCount(0);
    m_ui->diagnosticsView->clear();
    startDeviceListRequest(Request::Diagnostics);
}

// Adds to whatever the two lists hold, so it relies on listRouterDevices() having emptied them.
// The table gets one row for a device, the text view its whole block of lines.
void MainWindow::showRouterDevices(const FritzDeviceList &devices)
{
    for (const FritzDevice &device : devices) {
        const int row = m_ui->deviceInfosView->rowCount();
        m_ui->deviceInfosView->insertRow(row);
        const QStringList texts{device.ain,         QString::number(device.ID),
                                device.fwVersion,   device.Manufacturer,
                                device.ProductName, QString::number(device.FunctionBitMask),
                                device.Name};
        for (int column = 0; column < texts.size(); ++column)
            m_ui->deviceInfosView->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        for (const QString &line : deviceDiagnosticLines(device))
            m_ui->diagnosticsView->appendPlainText(line);
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers

QString MainWindow::statusText() const
{
    return m_statusLabel->text();
}

void MainWindow::setStatusText(const QString &text)
{
    m_statusLabel->setText(text);
}

// The cycle, the chart, the energy window, the overview and the alert monitor get the same clock,
// so that they agree on what the time is. A part left out would judge periods by another one.
void MainWindow::setClock(const Clock *clock)
{
    m_cycle->setClock(clock);
    m_chartWindow->setClock(clock);
    m_energyWindow->setClock(clock);
    m_overview->setClock(clock);
    m_alertMonitor->setClock(clock);
}

void MainWindow::showLogLine(const QString &line)
{
    QString text = line;
    // The pair has to go before the single character, or each "\r\n" would end up as two line
    // breaks and show an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_ui->logView->appendPlainText(text);
}
