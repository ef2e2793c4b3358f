/*
 * Fills a page with a run table and a standby table read from an energy ledger, and writes the
 * listed runs to a CSV file. loadDevices() caches the ledger's devices, loadRuns() and
 * loadStandby() turn that cache plus the settings into queries, and drawRuns() and drawStandby()
 * render the kept results. The device cache therefore has to be filled before either query. Slots
 * started by the user run through guarded(), which shows an error's message in the status label,
 * while m_filling mutes the range slot as long as code sets the connected controls itself.
 */
#include "windows/RunsPage.h"

#include "core/Clock.h"
#include "core/DateFormats.h"
#include "core/Guard.h"
#include "database/EnergyLedger.h"
#include "settings/Settings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// The item has no owner until setItem() hands it to a table. With number set the text is
// right-aligned, so that digits line up.
QTableWidgetItem *cell(const QString &text, bool number = false)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

QTableWidget *newTable(QWidget *parent, const QStringList &header)
{
    auto *table = new QTableWidget(parent);
    // The count has to come first: setHorizontalHeaderLabels() labels existing columns and adds
    // none.
    table->setColumnCount(int(header.size()));
    table->setHorizontalHeaderLabels(header);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    return table;
}

} // namespace

// Runs f and turns an Error into status text. The leading :: is needed, as the plain name would
// find this one-parameter member instead of the free function.
template<typename F>
void RunsPage::guarded(F &&f)
{
    ::guarded(
        std::forward<F>(f), [this](const Error &error) { m_status->setText(error.message); },
        tr("Unknown error"));
}

RunsPage::RunsPage(std::function<EnergyLedger &()> ledger, const Settings *settings, QWidget *parent)
    : QWidget(parent), m_ledger(std::move(ledger)), m_settings(settings)
{
    const QLocale locale;
    m_deviceBox = new QComboBox(this);
    m_deviceBox->setObjectName(QStringLiteral("runsDeviceBox"));
    m_fromEdit = new QDateEdit(this);
    m_toEdit = new QDateEdit(this);
    for (QDateEdit *edit : {m_fromEdit, m_toEdit}) {
        edit->setLocale(locale);
        edit->setDisplayFormat(shortDateFormat(locale));
        edit->setCalendarPopup(true);
    }
    // The dates are set before the signals are connected below, so building the page does not
    // query the ledger.
    m_toEdit->setDate(today());
    // Both end days count, so 29 days back gives a range of 30: 30 March less 29 days is 1 March.
    m_fromEdit->setDate(today().addDays(-29));
    m_exportButton = new QPushButton(tr("Export CSV..."), this);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);

    // Two rows, so that the window still fits a small screen beside its own controls.
    m_deviceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_deviceBox->setMinimumContentsLength(10);
    auto *controls = new QGridLayout;
    controls->addWidget(new QLabel(tr("Device:"), this), 0, 0);
    controls->addWidget(m_deviceBox, 0, 1, 1, 3);
    controls->addWidget(m_exportButton, 0, 4);
    controls->addWidget(new QLabel(tr("From:"), this), 1, 0);
    controls->addWidget(m_fromEdit, 1, 1);
    controls->addWidget(new QLabel(tr("To:"), this), 1, 2);
    controls->addWidget(m_toEdit, 1, 3);
    controls->setColumnStretch(1, 1);
    controls->setColumnStretch(3, 1);

    m_runsTable = newTable(
        this, {tr("Start"), tr("End"), tr("Duration"), tr("Device"), tr("Energy"), tr("Peak"), tr("Cost")});
    m_runsTable->setObjectName(QStringLiteral("runsTable"));
    m_runsTable->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_standbyTable = newTable(this, {tr("Device"), tr("Standby"), tr("Per year"), tr("Cost per year")});
    m_standbyTable->setObjectName(QStringLiteral("standbyTable"));
    m_standbyTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_standbyNote =
        new QLabel(tr("Standby is the 10th percentile of a device's power readings between 0:00 "
                      "and 5:00 over the last 30 days; a house meter's is the house's base load."),
                   this);
    m_standbyNote->setWordWrap(true);

    auto *standbyBox = new QWidget(this);
    auto *standbyLayout = new QVBoxLayout(standbyBox);
    standbyLayout->setContentsMargins(0, 0, 0, 0);
    standbyLayout->addWidget(m_standbyTable);
    standbyLayout->addWidget(m_standbyNote);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_runsTable);
    splitter->addWidget(standbyBox);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);

    // Shared by the three range controls. Without the m_filling test, code that sets both dates
    // and the device would query the ledger once per changed control.
    const auto rangeChanged = [this] {
        if (!m_filling)
            guarded([this] { loadRuns(); });
    };
    connect(m_deviceBox, &QComboBox::currentIndexChanged, this, rangeChanged);
    connect(m_fromEdit, &QDateEdit::dateChanged, this, rangeChanged);
    connect(m_toEdit, &QDateEdit::dateChanged, this, rangeChanged);
    connect(m_exportButton, &QPushButton::clicked, this, [this] { guarded([this] { askExportFile(); }); });
}

void RunsPage::setClock(const Clock *clock)
{
    m_clock = clock;
    // The last 30 days of that clock, read at the next reload: setting a clock reads nothing of it.
    m_rangeFromClock = true;
}

// Converts to local time before taking the date: 23:30 UTC on 9 March is already 10 March at
// UTC+1.
QDate RunsPage::today() const
{
    return (m_clock ? *m_clock : Clock::system()).now().toLocalTime().date();
}

QString RunsPage::statusText() const
{
    return m_status->text();
}

// Read from the settings at each call, so a changed price counts from the next load on. Text that
// is no decimal price gives a default RunCost.
RunCost RunsPage::cost() const
{
    const std::optional<Money> price = Money::fromDecimal(m_settings->PricePerKWh.trimmed());
    return price ? fixedPriceCost(*price) : RunCost();
}

// The order matters: loadRuns() and loadStandby() both walk the device list that loadDevices()
// fills. The status is cleared first, so that a message from any of the three steps is still there
// at the end.
void RunsPage::reload()
{
    if (m_rangeFromClock) {
        m_rangeFromClock = false;
        const QDate day = today();
        // Both setDate() calls emit dateChanged; the flag holds back the queries they would start,
        // as loadRuns() follows below anyway.
        m_filling = true;
        m_toEdit->setDate(day);
        m_fromEdit->setDate(day.addDays(-29));
        m_filling = false;
    }
    m_status->clear();
    loadDevices();
    loadRuns();
    loadStandby();
}

void RunsPage::showRuns(const QString &ain, const QDate &from, const QDate &to)
{
    m_rangeFromClock = false; // a range asked for stands
    m_status->clear();
    // Has to run before m_filling is set below, because loadDevices() ends by resetting that flag
    // to false.
    if (m_devices.isEmpty())
        loadDevices();
    {
        m_filling = true;
        const int index = m_deviceBox->findData(ain);
        // findData() gives -1 for a device that is not in the box; max() turns that into entry 0,
        // "All devices".
        m_deviceBox->setCurrentIndex(std::max(0, index));
        m_fromEdit->setDate(from);
        m_toEdit->setDate(to);
        m_filling = false;
    }
    loadRuns();
}

// On failure the previous device list and the box stay as they were, so the queries that follow
// still have devices to work with.
void RunsPage::loadDevices()
{
    const Result<QList<LedgerDevice>> devices = m_ledger().devices();
    if (!devices) {
        m_status->setText(tr("Could not read the devices: %1").arg(devices.error().message));
        return;
    }
    m_devices = devices.value();
    // clear(), addItem() and setCurrentIndex() can each emit currentIndexChanged, which would read
    // the runs from a half-filled box.
    m_filling = true;
    // The choice is remembered by its data and not by its row, since a device may have moved in
    // the new list. A device that is gone falls back to entry 0.
    const QString chosen = m_deviceBox->currentData().toString();
    m_deviceBox->clear();
    m_deviceBox->addItem(tr("All devices"), QString());
    for (const LedgerDevice &device : std::as_const(m_devices))
        m_deviceBox->addItem(device.name.isEmpty() ? device.ain : device.name, device.ain);
    m_deviceBox->setCurrentIndex(std::max(0, m_deviceBox->findData(chosen)));
    m_filling = false;
}

// Builds one query entry per device in the chosen range, keeps the result in m_runs for the table
// and the export, and redraws.
void RunsPage::loadRuns()
{
    const QString chosen = m_deviceBox->currentData().toString();
    QList<RunDevice> devices;
    for (const LedgerDevice &device : std::as_const(m_devices)) {
        if (!chosen.isEmpty() && device.ain != chosen)
            continue;
        const int configured = m_settings->findDevice(device.ain);
        // A copy, so the name filled in below does not reach the settings. A device without a
        // configured name lends its ledger name, which runRulesFor() then sees.
        FritzDevice settings = configured >= 0 ? m_settings->devices.at(configured) : FritzDevice();
        if (configured < 0 || settings.Name.isEmpty())
            settings.Name = device.name;
        devices.append({device.ain, device.name, runRulesFor(settings)});
    }
    EnergyLedger &ledger = m_ledger();
    const QTimeZone zone = ledger.timeZone();
    const QDate from = m_fromEdit->date();
    // A range that ends before it starts shrinks to its first day: from 10 March to 5 March reads
    // 10 March alone.
    const QDate to = std::max(from, m_toEdit->date());
    // The end is the start of the day after the last one, so that day counts in full. Taking both
    // midnights in the ledger's zone keeps days of 23 or 25 hours right when daylight saving
    // changes.
    const Result<QList<ApplianceRun>> runs =
        ledgerRuns(ledger, devices, from.startOfDay(zone).toSecsSinceEpoch(),
                   to.addDays(1).startOfDay(zone).toSecsSinceEpoch(), cost());
    if (!runs) {
        m_status->setText(tr("Could not read the runs: %1").arg(runs.error().message));
        // Emptied on failure, so that neither the table nor an export shows runs of an earlier
        // range.
        m_runs.clear();
    } else {
        m_runs = runs.value();
    }
    drawRuns();
    // Emitted after a failed read too. Within reload() this comes before loadStandby(), so
    // standby() still holds the earlier rows at that moment.
    emit loaded();
}

// Covers every cached device whatever the device box and the dates say, as the standby is measured
// back from now. A device missing from the settings is passed with an empty product name.
void RunsPage::loadStandby()
{
    QList<StandbyDevice> devices;
    for (const LedgerDevice &device : std::as_const(m_devices)) {
        const int configured = m_settings->findDevice(device.ain);
        devices.append({device.ain, device.name,
                        configured >= 0 ? m_settings->devices.at(configured).ProductName : QString()});
    }
    EnergyLedger &ledger = m_ledger();
    const qint64 now = (m_clock ? *m_clock : Clock::system()).now().toSecsSinceEpoch();
    const Result<QList<DeviceStandby>> rows =
        ledgerStandby(ledger, devices, now, ledger.timeZone(), StandbyRules(), cost());
    if (!rows) {
        m_status->setText(tr("Could not read the standby: %1").arg(rows.error().message));
        m_standby.clear();
    } else {
        m_standby = rows.value();
    }
    drawStandby();
}

// A missing amount becomes an empty cell, which keeps "no cost known" apart from a cost of zero.
QString RunsPage::costText(const std::optional<Money> &amount) const
{
    return amount ? formatMoney(*amount, QLocale(), m_settings->Currency) : QString();
}

void RunsPage::drawRuns()
{
    const QLocale locale;
    const QTimeZone zone = m_ledger().timeZone();
    // Times are shown in the ledger's zone, the same one loadRuns() cut the days in, so a run
    // appears under the day it was read for.
    const auto when = [&](qint64 time) -> QString {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(time, zone);
        return shortDate(locale, at.date()) + QLatin1Char(' ') +
               locale.toString(at.time(), QStringLiteral("HH:mm"));
    };
    // Surplus rows go with their items; in the rows that stay, setItem() deletes the old item it
    // replaces.
    m_runsTable->setRowCount(int(m_runs.size()));
    for (int row = 0; row < m_runs.size(); ++row) {
        const ApplianceRun &run = m_runs.at(row);
        // Rounds to the nearest minute: 5430 s plus 30 is 5460, which makes 91 minutes and is
        // shown as 1:31 h.
        const qint64 minutes = (run.durationSeconds() + 30) / 60;
        m_runsTable->setItem(row, 0, cell(when(run.start)));
        m_runsTable->setItem(row, 1, cell(when(run.end)));
        m_runsTable->setItem(
            row, 2, cell(tr("%1:%2 h").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0')), true));
        m_runsTable->setItem(row, 3, cell(run.name.isEmpty() ? run.ain : run.name));
        // Watt-hours to kWh: 1234 becomes 1.234 kWh. A run without an energy value gets an empty
        // cell.
        m_runsTable->setItem(
            row, 4,
            cell(run.energyWh ? tr("%1 kWh").arg(locale.toString(double(*run.energyWh) / 1000.0, 'f', 3))
                              : QString(),
                 true));
        // Milliwatts to whole watts: 2150400 is shown as 2150 W, grouped as the locale does it.
        m_runsTable->setItem(
            row, 5, cell(tr("%1 W").arg(locale.toString(double(run.peakMw) / 1000.0, 'f', 0)), true));
        m_runsTable->setItem(row, 6, cell(costText(run.cost), true));
    }
    m_runsTable->resizeColumnsToContents();
    m_runsTable->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_exportButton->setEnabled(!m_runs.isEmpty());
    // Written only into an empty status, so that a read error is not replaced by the plain "no
    // runs".
    if (m_status->text().isEmpty() && m_runs.isEmpty())
        m_status->setText(tr("No runs in this range."));
}

void RunsPage::drawStandby()
{
    const QLocale locale;
    m_standbyTable->setRowCount(int(m_standby.size()));
    for (int row = 0; row < m_standby.size(); ++row) {
        const DeviceStandby &standby = m_standby.at(row);
        const QString name = standby.name.isEmpty() ? standby.ain : standby.name;
        // The addition is made for the cell alone; the name in m_standby stays as read.
        m_standbyTable->setItem(row, 0,
                                cell(standby.houseMeter ? tr("%1 (the house's base load)").arg(name) : name));
        // A device without a standby value says so here, and its yearly energy and cost cells stay
        // empty if they have no value either. 1540 mW is shown as 1.5 W.
        m_standbyTable->setItem(row, 1,
                                cell(standby.standbyMw ? tr("%1 W").arg(locale.toString(
                                                             double(*standby.standbyMw) / 1000.0, 'f', 1))
                                                       : tr("no night readings"),
                                     true));
        m_standbyTable->setItem(
            row, 2,
            cell(standby.yearWh ? tr("%1 kWh").arg(locale.toString(double(*standby.yearWh) / 1000.0, 'f', 1))
                                : QString(),
                 true));
        m_standbyTable->setItem(row, 3, cell(costText(standby.yearCost), true));
    }
    m_standbyTable->resizeColumnsToContents();
    m_standbyTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

// Writes the runs last loaded, without querying them again, so the file matches the table.
bool RunsPage::exportCsv(const QString &fileName)
{
    QSaveFile file(fileName);
    const QByteArray text = runsCsv(m_runs, m_ledger().timeZone()).toUtf8();
    // The chain stops at the first failure. QSaveFile replaces the target only in commit(), so
    // after a failed or short write an existing file keeps its content.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    if (!written)
        m_status->setText(tr("Could not write %1").arg(QDir::toNativeSeparators(fileName)));
    return written;
}

// open() returns at once, so the chosen name arrives later through fileSelected; the dialog
// deletes itself when it closes.
void RunsPage::askExportFile()
{
    auto *dialog = new QFileDialog(this, tr("Export runs"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({tr("CSV files (*.csv)")});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // Needs its own guarded(), because the one around askExportFile() has already returned when
    // the user picks a file.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString &file) { guarded([&] { exportCsv(file); }); });
    dialog->open();
}
