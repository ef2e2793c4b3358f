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

QStringList deviceDiagnosticLines(const FritzDevice &Device)
{
    QStringList lines;
    lines << QStringLiteral("Name:") + Device.Name;
    lines << QStringLiteral("Present:") + boolText(Device.Present);
    if (Device.FunctionBits.Temperature) {
        lines << QStringLiteral("Temp.Cel:") + Device.Temperature.Celsius;
        lines << QStringLiteral("Temp.Off:") + Device.Temperature.Offset;
    }
    if (Device.FunctionBits.Energy) {
        lines << QStringLiteral("Pwr.Voltage:") + Device.Powermeter.Voltage;
        lines << QStringLiteral("Pwr.Power:") + Device.Powermeter.Power;
        lines << QStringLiteral("Pwr.Energy:") + Device.Powermeter.Energy;
    }
    if (Device.FunctionBits.HKR) {
        const HkrState &hkr = Device.HKR;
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
    lines << QStringLiteral("Batt:") + QString::number(Device.Battery);
    lines << QStringLiteral("BattLow:") + boolText(Device.BatteryLow);
    lines << QStringLiteral("Update:") + boolText(Device.UpdatePresent);
    lines << QStringLiteral("PollActive:") + boolText(Device.PollActive);
    lines << QStringLiteral("fbTemp:") + boolText(Device.FunctionBits.Temperature);
    lines << QStringLiteral("fbButton:") + boolText(Device.FunctionBits.Button);
    lines << QStringLiteral("fbOutlet:") + boolText(Device.FunctionBits.Outlet);
    lines << QStringLiteral("Wattrove:") + boolText(Device.FunctionBits.Energy);
    lines << QStringLiteral("fbHKR:") + boolText(Device.FunctionBits.HKR);
    lines << QStringLiteral("fbHunFun:") + boolText(Device.FunctionBits.HanfunDevice);
    lines << QStringLiteral("GroupType:") + Device.grouptype;
    lines << QStringLiteral("SubModel:") + Device.SubModel;
    lines << QStringLiteral("Model:") + Device.Model;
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

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    m_log = new TextLog(TextLog::DefaultMaxLines, this);
    ui->Memo1->setMaximumBlockCount(TextLog::DefaultMaxLines);
    ui->Memo3->setMaximumBlockCount(DiagnosticsMaxLines);
    ui->Memo3->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("sbMainText"));
    ui->sbMain->addWidget(m_statusLabel, 1);

    m_logDetails = new QButtonGroup(this);
    m_logDetails->addButton(ui->rbErrors, 0);
    m_logDetails->addButton(ui->rbInfo, 1);
    m_logDetails->addButton(ui->rbDetails, 2);
    m_logDetails->addButton(ui->rbAll, 3);

    ui->Image1->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    ui->Image2->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QString readme = projectReadmeUrl();
    ui->laWebsite->setText(linkHtml(readme, QStringLiteral("Wattrove README")));
    ui->laSupport->setText(
        linkHtml(readme + QStringLiteral("#reporting-a-problem"), QStringLiteral("Reporting a problem")));

    setupColumns();
    connectHandlers();
    guarded(m_log, [this] { FormCreate(); });
}

MainWindow::~MainWindow()
{
    Timer1->stop();
    if (FritzTools::LogLines == m_log)
        FritzTools::LogLines = nullptr;
    FritzTools::SetExceptionHandler({});
    if (m_ownsDatabase) {
        delete EnergyDB;
        EnergyDB = nullptr;
        m_ownsDatabase = false;
    }
    delete ui;
}

void MainWindow::setupColumns()
{
    QHeaderView *results = ui->lvLastresults->header();
    results->resizeSection(0, 150);
    results->resizeSection(1, 160);
    results->resizeSection(3, 70);
    results->resizeSection(4, 70);
    results->resizeSection(5, 90);

    QHeaderView *devices = ui->lv->header();
    devices->resizeSection(0, 180);
    devices->resizeSection(1, 150);
    devices->resizeSection(3, 80);
    devices->resizeSection(4, 80);
    for (int column : {2, 3, 4})
        ui->lv->headerItem()->setTextAlignment(column, Qt::AlignCenter);

    const int diagnosticsWidths[] = {120, 40, 80, 90, 130, 120, 120};
    for (int column = 0; column < 7; ++column)
        ui->lvDeviceList->setColumnWidth(column, diagnosticsWidths[column]);
}

void MainWindow::connectHandlers()
{
    connect(m_log, &TextLog::lineAdded, this, &MainWindow::showLogLine);
    connect(m_log, &TextLog::cleared, ui->Memo1, &QPlainTextEdit::clear);

    connect(Timer1, &QTimer::timeout, this, [this] { guarded(m_log, [this] { Timer1Timer(); }); });
    connect(ui->buQueryNow, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { buQueryNowClick(); }); });
    connect(ui->cbQueryActive, &QCheckBox::toggled, this,
            [this] { guarded(m_log, [this] { cbQueryActiveClick(); }); });
    connect(ui->buGetFritzDevices, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { buGetFritzDevicesClick(); }); });
    connect(ui->buCreateDB, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { buCreateDBClick(); }); });
    connect(ui->buGetDeviceList, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { buGetDeviceListClick(); }); });

    connect(ui->edIntervall, &QSpinBox::valueChanged, this,
            [this](int value) { guarded(m_log, [&] { edIntervallChange(value); }); });
    connect(ui->edFritzBoxUrl, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { edFritzBoxUrlChange(text); }); });
    connect(ui->edUsername, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { edUsernameChange(text); }); });
    connect(ui->edPassword, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { edPasswordChange(text); }); });
    connect(ui->edDBPath, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { edDBPathChange(text); }); });
    connect(ui->edTableName, &QLineEdit::textChanged, this,
            [this](const QString &text) { guarded(m_log, [&] { edTableNameChange(text); }); });
    connect(m_logDetails, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            guarded(m_log, [&] { rgLogDetailsClick(id); });
    });
    connect(ui->lv, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        guarded(m_log, [&] { lvItemChecked(item, column); });
    });

    connect(ui->buDelLog, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { buDelLogClick(); }); });
    connect(ui->buSelectDBPath, &QToolButton::clicked, this,
            [this] { guarded(m_log, [this] { buSelectDBPathClick(); }); });
    connect(ui->buDBCheck, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { buDBCheckClick(); }); });
    connect(ui->buShowChart, &QPushButton::clicked, this,
            [this] { guarded(m_log, [this] { buShowChartClick(); }); });
    connect(ui->Image1, &QToolButton::clicked, this, [this] { guarded(m_log, [this] { Image1Click(); }); });
    connect(ui->Image2, &QToolButton::clicked, this, [this] { guarded(m_log, [this] { Image2Click(); }); });

    auto openLink = [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); };
    connect(ui->laWebsite, &QLabel::linkActivated, this, openLink);
    connect(ui->laSupport, &QLabel::linkActivated, this, openLink);
}

// ---------------------------------------------------------------------------------------------
// Start-up and close

void MainWindow::FormCreate()
{
    setWindowTitle(ProgramTitle);
    ui->gbAbout->setTitle(ProgramTitle);

    Timer1->setInterval(ui->edIntervall->value() * 1000);

    EnergyDB = new EnergyDatabase();
    m_ownsDatabase = true;
    EnergyDB->setFileName(DBPath);
    EnergyDB->setTableName(TableName);
    EnergyDB->setLog(m_log);

    SetFritzBoxUrl(FritzBoxUrl);
    FritzTools::Username = Username;
    FritzTools::Password = Password; // still scrambled; SettingsToControls puts the clear one in
    FritzTools::LogLines = m_log;
    FritzTools::SetExceptionHandler([this](QObject *Sender, const Exception &E) { OnException(Sender, E); });
    FritzTools::LogLevel = LogLevel;

    m_frmDB = new DatabaseCheckWindow(this);
    m_frmDB->setWindowFlag(Qt::Window, true);
    m_frmDB->hide();

    SettingsToControls();
    FillDeviceListView();
    ui->PageControl1->setCurrentWidget(ui->tsQuery);

    // The help text promises an empty database on first start; an existing file is left alone.
    EnergyDB->createIfMissing();
}

void MainWindow::SettingsToControls()
{
    if (!Password.isEmpty()) {
        Password = LegacySettings::DecryptStr(Password, LegacySettings::PasswordKey);
        ui->edPassword->setText(Password);
        // An unreadable stored password unscrambles to nothing and leaves the field unchanged, so
        // no change handler would take the scrambled text away from the client.
        FritzTools::Password = Password;
    }
    ui->edFritzBoxUrl->setText(FritzBoxUrl);
    ui->edUsername->setText(Username);
    ui->edDBPath->setText(DBPath);
    ui->edTableName->setText(TableName);
    ui->edIntervall->setValue(Pollinterval);
    ui->cbLogTemp->setChecked(LogTemp);
    ui->cbLogVolt->setChecked(LogVolt);
    ui->cbLogCurrent->setChecked(LogCurrent);
    ui->cbLogPower->setChecked(LogPower);
    setLogDetailsIndex(LogLevel);
    m_frmDB->SetLimits(VoltMin, VoltMax, PwrMin, PwrMax, TempMin, TempMax);
}

void MainWindow::ControlsToSettings()
{
    FritzBoxUrl = ui->edFritzBoxUrl->text();
    Username = ui->edUsername->text();
    if (!ui->edPassword->text().isEmpty())
        Password = ui->edPassword->text();
    DBPath = ui->edDBPath->text();
    TableName = ui->edTableName->text();
    LogTemp = ui->cbLogTemp->isChecked();
    LogVolt = ui->cbLogVolt->isChecked();
    LogCurrent = ui->cbLogCurrent->isChecked();
    LogPower = ui->cbLogPower->isChecked();
    Pollinterval = ui->edIntervall->value();
    LogLevel = logDetailsIndex();
    if (m_frmDB)
        m_frmDB->GetLimits(VoltMin, VoltMax, PwrMin, PwrMax, TempMin, TempMax);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closed)
        guarded(m_log, [this] { FormClose(); });
    event->accept();
}

void MainWindow::FormClose()
{
    m_closed = true;
    // No cycle may start from here on, and a request still waiting is cut short: its answer
    // would have nowhere to go once EnergyDB is freed.
    Timer1->stop();
    if (isRequestRunning())
        FritzTools::Abort();

    ControlsToSettings();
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

    if (m_frmDB)
        m_frmDB->close();
    // A handler that waits for the router still holds EnergyDB; it is freed when that handler ends.
    if (!isRequestRunning())
        releaseDatabase();
    emit formClosed();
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
        if (ui->cbQueryActive->isChecked())
            Timer1->start();
    }
}

void MainWindow::setRequestButtonsEnabled(bool enabled)
{
    ui->buQueryNow->setEnabled(enabled);
    ui->buGetFritzDevices->setEnabled(enabled);
    ui->buGetDeviceList->setEnabled(enabled);
}

bool MainWindow::canStartRequest() const
{
    return !m_closed && m_requestDepth == 0 && !FritzTools::isBusy() && EnergyDB;
}

// ---------------------------------------------------------------------------------------------
// The polling cycle

void MainWindow::Timer1Timer()
{
    if (m_closed)
        return;
    if (!canStartRequest()) {
        // Another request of this window is waiting: this tick is dropped and the timer armed
        // again when that request ends, so ticks never pile up.
        if (m_requestDepth > 0) {
            Timer1->stop();
            m_tickSkipped = true;
        }
        return;
    }
    Timer1->stop();
    guarded(m_log, [this] { QueryDevices(); });
    // A switch turned off while the cycle waited keeps the timer off.
    if (!m_closed && ui->cbQueryActive->isChecked())
        Timer1->start();
}

void MainWindow::buQueryNowClick()
{
    if (!canStartRequest())
        return;
    QueryDevices();
}

void MainWindow::QueryDevices()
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
            choice.Temp = ui->cbLogTemp->isChecked();
            choice.Volt = ui->cbLogVolt->isChecked();
            choice.Power = ui->cbLogPower->isChecked();
            choice.Current = ui->cbLogCurrent->isChecked();
            return choice;
        },
        clock, [] { QCoreApplication::processEvents(); });
    if (m_closed)
        return;

    setStatusText(QStringLiteral("Writing to database..."));
    ui->lvLastresults->clear();
    storeMeasurements(*EnergyDB, measurements, [this](const Measurement &row) {
        auto *item = new QTreeWidgetItem(QStringList{row.Date + QLatin1Char(' ') + row.Time, row.Name,
                                                     row.Temp, row.Power, row.Volt, row.Current});
        ui->lvLastresults->addTopLevelItem(item);
    });
    setStatusText(QStringLiteral("Waiting..."));
}

void MainWindow::OnException(QObject *Sender, const Exception &E)
{
    Q_UNUSED(Sender);
    m_log->add(QStringLiteral("Error:") + E.message());
}

// ---------------------------------------------------------------------------------------------
// Configuration

void MainWindow::edIntervallChange(int value)
{
    if (value >= 10)
        Timer1->setInterval(value * 1000);
}

void MainWindow::edFritzBoxUrlChange(const QString &text)
{
    FritzBoxUrl = text;
    SetFritzBoxUrl(text);
}

void MainWindow::edUsernameChange(const QString &text)
{
    Username = text;
    FritzTools::Username = text;
}

void MainWindow::edPasswordChange(const QString &text)
{
    Password = text;
    FritzTools::Password = text;
}

void MainWindow::edDBPathChange(const QString &text)
{
    DBPath = text;
    if (EnergyDB)
        EnergyDB->setFileName(text);
}

void MainWindow::edTableNameChange(const QString &text)
{
    TableName = text;
    if (EnergyDB)
        EnergyDB->setTableName(text);
}

void MainWindow::rgLogDetailsClick(int index)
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

void MainWindow::cbQueryActiveClick()
{
    const bool active = ui->cbQueryActive->isChecked();
    if (active && (DeviceList.isEmpty() || LegacySettings::GetDeviceListActivePollCount() == 0)) {
        showTaskMessage(QString(), QString(),
                        QStringLiteral("No devices configured for query!\r\n\r\nSetup your devices first in "
                                       "configuration tab"),
                        QString(), QString(), TaskButton::Ok, TaskIcon::Warning);
        ui->cbQueryActive->setChecked(false);
        return;
    }
    if (active)
        Timer1->start();
    else
        Timer1->stop();
    if (Timer1->isActive())
        Timer1Timer();
}

void MainWindow::buGetFritzDevicesClick()
{
    if (!canStartRequest())
        return;
    RequestScope scope(this);

    const FritzDeviceList answer = FritzTools::GetDeviceList();
    if (m_closed || answer.isEmpty())
        return;
    // The list view's ticks live in DeviceList (lvItemChecked), so they carry over from there.
    try {
        applyDiscoveredDevices(answer);
    } catch (const Exception &e) {
        showErrorMessage(QString(), QStringLiteral("The device list could not be saved!"), e.message(),
                         QString());
    }
    FillDeviceListView();
}

void MainWindow::FillDeviceListView()
{
    ui->lv->clear();
    // lvItemChecked writes to DeviceList while the rows come in; walk a copy.
    const FritzDeviceList devices = DeviceList;
    for (const FritzDevice &device : devices) {
        auto *item =
            new QTreeWidgetItem(QStringList{device.Name, device.Identifyer, QString::number(device.ID),
                                            device.UpdatePresent ? QStringLiteral("-1") : QStringLiteral("0"),
                                            QString::number(device.Battery)});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        for (int column : {2, 3, 4})
            item->setTextAlignment(column, Qt::AlignCenter);
        ui->lv->addTopLevelItem(item);
        item->setCheckState(0, device.PollActive ? Qt::Checked : Qt::Unchecked);
    }
}

void MainWindow::lvItemChecked(QTreeWidgetItem *item, int column)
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

void MainWindow::buCreateDBClick()
{
    if (!EnergyDB)
        return;
    const QString name = ui->edTableName->text();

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

void MainWindow::buSelectDBPathClick()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, QStringLiteral("Database"), QFileInfo(ui->edDBPath->text()).absolutePath(),
        QStringLiteral("SQLite database (*.db);;All files (*)"));
    if (!fileName.isEmpty())
        ui->edDBPath->setText(fileName);
}

void MainWindow::buDBCheckClick()
{
    if (!m_frmDB)
        return;
    m_frmDB->show();
    m_frmDB->raise();
    m_frmDB->activateWindow();
}

void MainWindow::buShowChartClick()
{
    if (!Form1)
        return;
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
}

void MainWindow::buDelLogClick()
{
    m_log->clear();
}

void MainWindow::Image1Click()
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

void MainWindow::Image2Click()
{
    showTaskMessage(QString(), QString(),
                    QStringLiteral("Warning! Overwrites an existing .db file without any prompt!"), QString(),
                    QString(), TaskButton::Ok, TaskIcon::Warning);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

void MainWindow::buGetDeviceListClick()
{
    if (!canStartRequest())
        return;
    RequestScope scope(this);

    ui->lvDeviceList->setRowCount(0);
    ui->Memo3->clear();
    const FritzDeviceList devices = FritzTools::GetDeviceList();
    if (m_closed)
        return;

    for (const FritzDevice &device : devices) {
        const int row = ui->lvDeviceList->rowCount();
        ui->lvDeviceList->insertRow(row);
        const QStringList texts{device.Identifyer,  QString::number(device.ID),
                                device.fwVersion,   device.Manufacturer,
                                device.ProductName, QString::number(device.FunctionBitMask),
                                device.Name};
        for (int column = 0; column < texts.size(); ++column)
            ui->lvDeviceList->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        for (const QString &line : deviceDiagnosticLines(device))
            ui->Memo3->appendPlainText(line);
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
    ui->Memo1->appendPlainText(text);
}
