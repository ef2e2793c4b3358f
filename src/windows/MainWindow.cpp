#include "windows/MainWindow.h"

#include "ui_MainWindow.h"

#include "core/Errors.h"
#include "windows/DatabaseCheckWindow.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzTools.h"
#include "windows/ChartWindow.h"
#include "core/Messages.h"
#include "recording/PollingCycle.h"
#include "settings/SettingsGlobals.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidgetItem>
#include <QTimer>
#include <QUrl>

namespace {

const QString ProgramTitle = QStringLiteral("Wattrove v1.0.0");
// The project's own page is its README: next to the program when installed, or at the top of the
// source tree when run from a build folder (build/src/wattrove).
QString projectReadmeUrl()
{
    const QStringList candidates{QString(appDir() + QStringLiteral("README.md")),
                                 QString(appDir() + QStringLiteral("../../README.md"))};
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.exists())
            return QUrl::fromLocalFile(info.canonicalFilePath()).toString();
    }
    return QUrl::fromLocalFile(appDir() + QStringLiteral("README.md")).toString();
}

// The diagnostics list is emptied at every fetch; this only bounds a router with very many devices.
constexpr int DiagnosticsMaxLines = 20000;

QString boolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString linkHtml(const QString &url, const QString &text)
{
    return QStringLiteral("<a href=\"") + url.toHtmlEscaped() + QStringLiteral("\">") + text.toHtmlEscaped() +
           QStringLiteral("</a>");
}

// Runs a handler at the edge of the event loop: nothing may escape into Qt.
template<typename Handler>
void guarded(TextLog *log, Handler &&handler)
{
    try {
        handler();
    } catch (const Exception &e) {
        if (log)
            log->add(QStringLiteral("Error:") + e.message());
    } catch (const std::exception &e) {
        if (log)
            log->add(QStringLiteral("Error:") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        if (log)
            log->add(QStringLiteral("Error:unknown error"));
    }
}

} // namespace

QStringList deviceDiagnosticLines(const FritzDevice &device)
{
    QStringList lines;
    lines << QStringLiteral("Name:") + device.Name;
    lines << QStringLiteral("Present:") + boolText(device.Present);
    if (device.FunctionBits.Temperature) {
        lines << QStringLiteral("Temp.Cel:") + device.Temperature.Celsius;
        lines << QStringLiteral("Temp.Off:") + device.Temperature.Offset;
    }
    if (device.FunctionBits.Energy) {
        lines << QStringLiteral("Pwr.Voltage:") + device.Powermeter.Voltage;
        lines << QStringLiteral("Pwr.Power:") + device.Powermeter.Power;
        lines << QStringLiteral("Pwr.Energy:") + device.Powermeter.Energy;
    }
    if (device.FunctionBits.HKR) {
        const HkrState &hkr = device.HKR;
        lines << QStringLiteral("Hkr.Ist:") + hkr.tIst;
        lines << QStringLiteral("Hkr.Soll:") + hkr.tSoll;
        lines << QStringLiteral("Hkr.Absenk:") + hkr.Absenk;
        lines << QStringLiteral("Hkr.Komfort:") + hkr.Komfort;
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
    lines << QStringLiteral("Wattrove:") + boolText(device.FunctionBits.Energy);
    lines << QStringLiteral("fbHKR:") + boolText(device.FunctionBits.HKR);
    lines << QStringLiteral("fbHunFun:") + boolText(device.FunctionBits.HanfunDevice);
    lines << QStringLiteral("GroupType:") + device.grouptype;
    lines << QStringLiteral("SubModel:") + device.SubModel;
    lines << QStringLiteral("Model:") + device.Model;
    lines << QStringLiteral("----------------------------");
    return lines;
}

// Marks the time in which the window waits for the router. The client serves one request at a
// time and the window keeps handling events meanwhile, so the buttons that would start another
// one are disabled, and whatever the wait held back is done when it ends.
class MainWindow::RequestScope
{
public:
    explicit RequestScope(MainWindow *window) : m_window(window)
    {
        if (++m_window->m_requestDepth == 1)
            m_window->setRequestButtonsEnabled(false);
    }
    ~RequestScope()
    {
        if (--m_window->m_requestDepth == 0) {
            m_window->setRequestButtonsEnabled(true);
            m_window->requestEnded();
        }
    }
    RequestScope(const RequestScope &) = delete;
    RequestScope &operator=(const RequestScope &) = delete;

private:
    MainWindow *m_window;
};

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_ui(new Ui::MainWindow)
{
    m_ui->setupUi(this);

    m_pollTimer = new QTimer(this);
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));

    m_log = new TextLog(TextLog::DefaultMaxLines, this);
    m_ui->logView->setMaximumBlockCount(TextLog::DefaultMaxLines);
    m_ui->diagnosticsView->setMaximumBlockCount(DiagnosticsMaxLines);
    m_ui->diagnosticsView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_ui->statusBar->addWidget(m_statusLabel, 1);

    m_logDetails = new QButtonGroup(this);
    m_logDetails->addButton(m_ui->logErrorsRadioButton, 0);
    m_logDetails->addButton(m_ui->logInfoRadioButton, 1);
    m_logDetails->addButton(m_ui->logDetailsRadioButton, 2);
    m_logDetails->addButton(m_ui->logAllRadioButton, 3);

    m_ui->passwordNoteButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    m_ui->createTableNoteButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QString readme = projectReadmeUrl();
    m_ui->websiteLabel->setText(linkHtml(readme, QStringLiteral("Wattrove README")));
    m_ui->supportLabel->setText(
        linkHtml(readme + QStringLiteral("#reporting-a-problem"), QStringLiteral("Reporting a problem")));

    setupColumns();
    connectHandlers();
    guarded(m_log, [this] { setUp(); });
}

MainWindow::~MainWindow()
{
    m_pollTimer->stop();
    if (FritzTools::LogLines == m_log)
        FritzTools::LogLines = nullptr;
    FritzTools::SetExceptionHandler({});
    if (m_ownsDatabase) {
        delete EnergyDB;
        EnergyDB = nullptr;
        m_ownsDatabase = false;
    }
    delete m_ui;
}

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

    const int diagnosticsWidths[] = {120, 40, 80, 90, 130, 120, 120};
    for (int column = 0; column < 7; ++column)
        m_ui->deviceInfosView->setColumnWidth(column, diagnosticsWidths[column]);
}

void MainWindow::connectHandlers()
{
    connect(m_log, &TextLog::lineAdded, this, &MainWindow::showLogLine);
    connect(m_log, &TextLog::cleared, m_ui->logView, &QPlainTextEdit::clear);

    connect(m_pollTimer, &QTimer::timeout, this, [this] { guarded(m_log, [this] { pollTimerFired(); }); });
    connect(m_ui->queryNowButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { queryNow(); }); });
    connect(m_ui->queryActiveCheckBox, &QCheckBox::toggled, this,
            [this] { guarded(m_log, [this] { queryActiveToggled(); }); });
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
    connect(m_logDetails, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            guarded(m_log, [&] { logLevelChosen(id); });
    });
    connect(m_ui->devicesView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        guarded(m_log, [&] { deviceTickChanged(item, column); });
    });

    connect(m_ui->clearLogButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { clearLog(); }); });
    connect(m_ui->selectDatabasePathButton, &QToolButton::clicked, this,
            [this] { guarded(m_log, [this] { selectDatabasePath(); }); });
    connect(m_ui->databaseCheckButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { showDatabaseCheck(); }); });
    connect(m_ui->showChartButton, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { showChart(); }); });
    connect(m_ui->passwordNoteButton, &QToolButton::clicked, this, [this] { guarded(m_log, [this] { showPasswordNote(); }); });
    connect(m_ui->createTableNoteButton, &QToolButton::clicked, this, [this] { guarded(m_log, [this] { showCreateTableNote(); }); });

    auto openLink = [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); };
    connect(m_ui->websiteLabel, &QLabel::linkActivated, this, openLink);
    connect(m_ui->supportLabel, &QLabel::linkActivated, this, openLink);
}

// ---------------------------------------------------------------------------------------------
// Start-up and close

void MainWindow::setUp()
{
    setWindowTitle(ProgramTitle);
    m_ui->aboutGroupBox->setTitle(ProgramTitle);

    m_pollTimer->setInterval(m_ui->intervalSpinBox->value() * 1000);

    EnergyDB = new EnergyDatabase();
    m_ownsDatabase = true;
    EnergyDB->setFileName(DBPath);
    EnergyDB->setTableName(TableName);
    EnergyDB->setLog(m_log);

    SetFritzBoxUrl(FritzBoxUrl);
    FritzTools::Username = Username;
    FritzTools::Password = Password; // still scrambled; settingsToControls puts the clear one in
    FritzTools::LogLines = m_log;
    FritzTools::SetExceptionHandler([this](QObject *, const Exception &e) { logException(e); });
    FritzTools::LogLevel = LogLevel;

    m_databaseCheck = new DatabaseCheckWindow(this);
    m_databaseCheck->setWindowFlag(Qt::Window, true);
    m_databaseCheck->hide();

    settingsToControls();
    fillDevicesView();
    m_ui->pages->setCurrentWidget(m_ui->queryPage);

    // The help text promises an empty database on first start; an existing file is left alone.
    EnergyDB->createIfMissing();
}

void MainWindow::settingsToControls()
{
    if (!Password.isEmpty()) {
        Password = LegacySettings::DecryptStr(Password, LegacySettings::PasswordKey);
        m_ui->passwordEdit->setText(Password);
        // An unreadable stored password unscrambles to nothing and leaves the field unchanged, so
        // no change handler would take the scrambled text away from the client.
        FritzTools::Password = Password;
    }
    m_ui->fritzBoxUrlEdit->setText(FritzBoxUrl);
    m_ui->usernameEdit->setText(Username);
    m_ui->databasePathEdit->setText(DBPath);
    m_ui->tableNameEdit->setText(TableName);
    m_ui->intervalSpinBox->setValue(Pollinterval);
    m_ui->logTempCheckBox->setChecked(LogTemp);
    m_ui->logVoltCheckBox->setChecked(LogVolt);
    m_ui->logCurrentCheckBox->setChecked(LogCurrent);
    m_ui->logPowerCheckBox->setChecked(LogPower);
    setLogDetailsIndex(LogLevel);
    m_databaseCheck->setLimits({VoltMin, VoltMax, PwrMin, PwrMax, TempMin, TempMax});
}

void MainWindow::controlsToSettings()
{
    FritzBoxUrl = m_ui->fritzBoxUrlEdit->text();
    Username = m_ui->usernameEdit->text();
    if (!m_ui->passwordEdit->text().isEmpty())
        Password = m_ui->passwordEdit->text();
    DBPath = m_ui->databasePathEdit->text();
    TableName = m_ui->tableNameEdit->text();
    LogTemp = m_ui->logTempCheckBox->isChecked();
    LogVolt = m_ui->logVoltCheckBox->isChecked();
    LogCurrent = m_ui->logCurrentCheckBox->isChecked();
    LogPower = m_ui->logPowerCheckBox->isChecked();
    Pollinterval = m_ui->intervalSpinBox->value();
    LogLevel = logDetailsIndex();
    if (m_databaseCheck) {
        const DatabaseCheckLimits limits = m_databaseCheck->limits();
        VoltMin = limits.VoltMin;
        VoltMax = limits.VoltMax;
        PwrMin = limits.PwrMin;
        PwrMax = limits.PwrMax;
        TempMin = limits.TempMin;
        TempMax = limits.TempMax;
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closed)
        guarded(m_log, [this] { closeDown(); });
    event->accept();
}

void MainWindow::closeDown()
{
    m_closed = true;
    // No cycle may start from here on, and a request still waiting is cut short: its answer
    // would have nowhere to go once EnergyDB is freed.
    m_pollTimer->stop();
    if (isRequestRunning())
        FritzTools::Abort();

    controlsToSettings();
    try {
        LegacySettings::SaveSettings();
    } catch (const Exception &e) {
        showErrorMessage(QString(), QStringLiteral("The settings could not be saved!"), e.message(),
                         QString());
    }
    try {
        LegacySettings::SaveDevices();
    } catch (const Exception &e) {
        showErrorMessage(QString(), QStringLiteral("The device list could not be saved!"), e.message(),
                         QString());
    }

    if (m_databaseCheck)
        m_databaseCheck->close();
    // A handler that waits for the router still holds EnergyDB; it is freed when that handler ends.
    if (!isRequestRunning())
        releaseDatabase();
    emit closed();
}

void MainWindow::releaseDatabase()
{
    if (!m_ownsDatabase)
        return;
    delete EnergyDB;
    EnergyDB = nullptr;
    m_ownsDatabase = false;
}

void MainWindow::requestEnded()
{
    if (m_closed) {
        releaseDatabase();
        return;
    }
    if (m_tickSkipped) {
        m_tickSkipped = false;
        if (m_ui->queryActiveCheckBox->isChecked())
            m_pollTimer->start();
    }
}

void MainWindow::setRequestButtonsEnabled(bool enabled)
{
    m_ui->queryNowButton->setEnabled(enabled);
    m_ui->findDevicesButton->setEnabled(enabled);
    m_ui->getDeviceListButton->setEnabled(enabled);
}

bool MainWindow::canStartRequest() const
{
    return !m_closed && m_requestDepth == 0 && !FritzTools::isBusy() && EnergyDB;
}

// ---------------------------------------------------------------------------------------------
// The polling cycle

void MainWindow::pollTimerFired()
{
    if (m_closed)
        return;
    if (!canStartRequest()) {
        // Another request of this window is waiting: this tick is dropped and the timer armed
        // again when that request ends, so ticks never pile up.
        if (m_requestDepth > 0) {
            m_pollTimer->stop();
            m_tickSkipped = true;
        }
        return;
    }
    m_pollTimer->stop();
    guarded(m_log, [this] { runCycle(); });
    // A switch turned off while the cycle waited keeps the timer off.
    if (!m_closed && m_ui->queryActiveCheckBox->isChecked())
        m_pollTimer->start();
}

void MainWindow::queryNow()
{
    if (!canStartRequest())
        return;
    runCycle();
}

void MainWindow::runCycle()
{
    if (!canStartRequest())
        return;
    RequestScope scope(this);

    setStatusText(QStringLiteral("Query Fritz..."));
    const FritzDeviceList answer = FritzTools::GetDeviceList();
    if (m_closed)
        return;

    const Clock &clock = m_clock ? *m_clock : Clock::system();
    const MeasurementList measurements = buildMeasurements(
        DeviceList, answer,
        [this] {
            ValueChoice choice;
            choice.Temp = m_ui->logTempCheckBox->isChecked();
            choice.Volt = m_ui->logVoltCheckBox->isChecked();
            choice.Power = m_ui->logPowerCheckBox->isChecked();
            choice.Current = m_ui->logCurrentCheckBox->isChecked();
            return choice;
        },
        clock, [] { QCoreApplication::processEvents(); });
    if (m_closed)
        return;

    setStatusText(QStringLiteral("Writing to database..."));
    m_ui->lastResultsView->clear();
    storeMeasurements(*EnergyDB, measurements, [this](const Measurement &row) {
        auto *item = new QTreeWidgetItem(QStringList{row.Date + QLatin1Char(' ') + row.Time, row.Name,
                                                     row.Temp, row.Power, row.Volt, row.Current});
        m_ui->lastResultsView->addTopLevelItem(item);
    });
    setStatusText(QStringLiteral("Waiting..."));
}

void MainWindow::logException(const Exception &e)
{
    m_log->add(QStringLiteral("Error:") + e.message());
}

// ---------------------------------------------------------------------------------------------
// Configuration

void MainWindow::intervalChanged(int value)
{
    if (value >= 10)
        m_pollTimer->setInterval(value * 1000);
}

void MainWindow::fritzBoxUrlChanged(const QString &text)
{
    FritzBoxUrl = text;
    SetFritzBoxUrl(text);
}

void MainWindow::usernameChanged(const QString &text)
{
    Username = text;
    FritzTools::Username = text;
}

void MainWindow::passwordChanged(const QString &text)
{
    Password = text;
    FritzTools::Password = text;
}

void MainWindow::databasePathChanged(const QString &text)
{
    DBPath = text;
    if (EnergyDB)
        EnergyDB->setFileName(text);
}

void MainWindow::tableNameChanged(const QString &text)
{
    TableName = text;
    if (EnergyDB)
        EnergyDB->setTableName(text);
}

void MainWindow::logLevelChosen(int index)
{
    LogLevel = index;
    FritzTools::LogLevel = index;
}

int MainWindow::logDetailsIndex() const
{
    return m_logDetails->checkedId();
}

void MainWindow::setLogDetailsIndex(int index)
{
    if (QAbstractButton *button = m_logDetails->button(qBound(0, index, 3)))
        button->setChecked(true);
}

void MainWindow::queryActiveToggled()
{
    const bool active = m_ui->queryActiveCheckBox->isChecked();
    if (active && (DeviceList.isEmpty() || LegacySettings::GetDeviceListActivePollCount() == 0)) {
        showTaskMessage(QString(), QString(),
                        QStringLiteral("No devices configured for query!\r\n\r\nSetup your devices first in "
                                       "configuration tab"),
                        QString(), QString(), TaskButton::Ok, TaskIcon::Warning);
        m_ui->queryActiveCheckBox->setChecked(false);
        return;
    }
    if (active)
        m_pollTimer->start();
    else
        m_pollTimer->stop();
    if (m_pollTimer->isActive())
        pollTimerFired();
}

void MainWindow::findDevices()
{
    if (!canStartRequest())
        return;
    RequestScope scope(this);

    const FritzDeviceList answer = FritzTools::GetDeviceList();
    if (m_closed || answer.isEmpty())
        return;
    // The list view's ticks live in DeviceList (deviceTickChanged), so they carry over from there.
    try {
        applyDiscoveredDevices(answer);
    } catch (const Exception &e) {
        showErrorMessage(QString(), QStringLiteral("The device list could not be saved!"), e.message(),
                         QString());
    }
    fillDevicesView();
}

void MainWindow::fillDevicesView()
{
    m_ui->devicesView->clear();
    // deviceTickChanged writes to DeviceList while the rows come in; walk a copy.
    const FritzDeviceList devices = DeviceList;
    for (const FritzDevice &device : devices) {
        auto *item =
            new QTreeWidgetItem(QStringList{device.Name, device.Identifyer, QString::number(device.ID),
                                            device.UpdatePresent ? QStringLiteral("-1") : QStringLiteral("0"),
                                            QString::number(device.Battery)});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        for (int column : {2, 3, 4})
            item->setTextAlignment(column, Qt::AlignCenter);
        m_ui->devicesView->addTopLevelItem(item);
        item->setCheckState(0, device.PollActive ? Qt::Checked : Qt::Unchecked);
    }
}

void MainWindow::deviceTickChanged(QTreeWidgetItem *item, int column)
{
    if (!item || column != 0 || item->columnCount() < 2)
        return;
    const int index = LegacySettings::FindAINinDeviceList(item->text(1));
    if (index < 0) {
        showSimpleMessage(QStringLiteral("Error! AIN unkown in devicelist!"));
        return;
    }
    DeviceList[index].PollActive = item->checkState(0) == Qt::Checked;
}

void MainWindow::createTable()
{
    if (!EnergyDB)
        return;
    const QString name = m_ui->tableNameEdit->text();

    // Recreating a table throws its readings away: ask first when there are any.
    quint32 rows = 0;
    if (QFileInfo::exists(EnergyDB->fileName())) {
        const bool wasOpen = EnergyDB->isOpen();
        QStringList tables;
        if (EnergyDB->tableNames(&tables) > 0 && tables.contains(name, Qt::CaseInsensitive))
            rows = EnergyDB->rowCount(name);
        if (!wasOpen)
            EnergyDB->close();
    }
    if (rows > 0) {
        const int answer = showTaskMessage(
            QString(), QStringLiteral("The table \"%1\" holds %2 rows.").arg(name).arg(rows),
            QStringLiteral("\"Create table\" deletes all of them and creates the table anew, empty.\r\n\r\n"
                           "Create the table anew?"),
            QString(), QString(), TaskButton::Yes | TaskButton::No, TaskIcon::Warning);
        if (answer != TaskResult::Yes)
            return;
    }
    EnergyDB->createTable(name);
}

void MainWindow::selectDatabasePath()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, QStringLiteral("Database"), QFileInfo(m_ui->databasePathEdit->text()).absolutePath(),
        QStringLiteral("SQLite database (*.db);;All files (*)"));
    if (!fileName.isEmpty())
        m_ui->databasePathEdit->setText(fileName);
}

void MainWindow::showDatabaseCheck()
{
    if (!m_databaseCheck)
        return;
    m_databaseCheck->show();
    m_databaseCheck->raise();
    m_databaseCheck->activateWindow();
}

void MainWindow::showChart()
{
    if (!Form1)
        return;
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
}

void MainWindow::clearLog()
{
    m_log->clear();
}

void MainWindow::showPasswordNote()
{
    showTaskMessage(
        QString(), QString(),
        QStringLiteral(
            "Your password will be saved to the settings ini file! \r\nIt is \"encrypted\" with a simple "
            "function and possible easy to decrypt for everyone who has basic knowledge of decryption "
            "algorithms.\r\n\r\nYou can leave the password empty, Kelvane will ask you at application "
            "start for the password. It will never be saved and just hold in memory."),
        QString(), QString(), TaskButton::Ok, TaskIcon::Information);
}

void MainWindow::showCreateTableNote()
{
    showTaskMessage(QString(), QString(),
                    QStringLiteral("Warning! Overwrites an existing .db file without any prompt!"), QString(),
                    QString(), TaskButton::Ok, TaskIcon::Warning);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

void MainWindow::listRouterDevices()
{
    if (!canStartRequest())
        return;
    RequestScope scope(this);

    m_ui->deviceInfosView->setRowCount(0);
    m_ui->diagnosticsView->clear();
    const FritzDeviceList devices = FritzTools::GetDeviceList();
    if (m_closed)
        return;

    for (const FritzDevice &device : devices) {
        const int row = m_ui->deviceInfosView->rowCount();
        m_ui->deviceInfosView->insertRow(row);
        const QStringList texts{device.Identifyer,  QString::number(device.ID),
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

void MainWindow::setClock(const Clock *clock)
{
    m_clock = clock;
}

void MainWindow::showLogLine(const QString &line)
{
    QString text = line;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_ui->logView->appendPlainText(text);
}
