/*
 * Shows the energy ledger as bars with a cost table, a power chart, a household view, and pages
 * for runs and tariffs. A choice of range, period or devices queues jobs by kind instead of
 * reading at once; a slice loader runs one job per slice, and the last job of a chain draws and
 * emits a signal. A newer request first drops the waiting jobs of its kind. Reads go through
 * ledger(), which has a connection apart from the recorder's. Power, household and runs are marked
 * stale while their tab is not in front, and load when it is chosen.
 */
#include "windows/EnergyWindow.h"
#include "windows/RunsPage.h"

#include "core/Clock.h"
#include "core/DateFormats.h"
#include "core/Errors.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "database/ReadConnection.h"
#include "database/SliceLoader.h"
#include "reports/TariffStore.h"
#include "settings/Settings.h"
#include "windows/CalendarTicker.h"
#include "windows/ChartPlot.h"
#include "windows/EnergyReportPage.h"
#include "windows/HouseholdPage.h"
#include "windows/TariffPages.h"

#include "ui_EnergyWindow.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScreen>
#include <QToolTip>

#include <cmath>
#include <memory>

namespace {

QString windowCaption()
{
    return QCoreApplication::translate("EnergyWindow", "Energy");
}
// Zoomed to this span or less, the power chart shows the readings themselves ("about two days").
constexpr qint64 RawSpanSeconds = 50 * 3600;
// The hourly aggregates are read in pieces of this many days, so that no slice of a year is long.
constexpr qint64 HoursChunkSeconds = 61 * 86400;
// The timer starts again at each change of the axis, so a drag or a turn of the wheel leads to one
// read, 250 ms after its last step.
constexpr int ZoomSettleMs = 250;
// The household's hours cover at most the last days of the range: a year of hours is no chart.
constexpr int HouseholdHourDays = 7;

// The ranges in the order of the window's list.
constexpr RangePreset RangeOrder[] = {
    RangePreset::Yesterday, RangePreset::Last7Days, RangePreset::Last30Days,   RangePreset::ThisMonth,
    RangePreset::LastMonth, RangePreset::ThisYear,  RangePreset::Last12Months, RangePreset::Custom,
};

// A preset that is missing from RangeOrder falls back to index 0, the first entry. The combo box's
// entries have to stand in the same order as RangeOrder, as indexes pass between the two
// unchecked.
int rangeIndex(RangePreset preset)
{
    const auto *it = std::find(std::begin(RangeOrder), std::end(RangeOrder), preset);
    return it == std::end(RangeOrder) ? 0 : int(it - std::begin(RangeOrder));
}

// The way back from rangeIndex(). An index outside the list, such as the -1 of a combo box without
// a choice, counts as a custom range, which takes its dates from the two fields.
RangePreset rangeAt(int index)
{
    return index >= 0 && index < int(std::size(RangeOrder)) ? RangeOrder[index] : RangePreset::Custom;
}

// A size the window opens with where the settings keep none: the designed one, within the screen.
constexpr int DefaultWidth = 1100;
constexpr int DefaultHeight = 680;

// In the order of EnergyWindow::ExportFormat.
QStringList exportFilters()
{
    // askExportFile() casts the chosen filter's index straight to an ExportFormat and preselects
    // entry 0 or 1 by the locale's decimal mark. An entry that is moved here without the enum
    // would write another format than the one chosen.
    return {
        QCoreApplication::translate("EnergyWindow", "CSV, comma-separated (*.csv)"),
        QCoreApplication::translate("EnergyWindow", "CSV, semicolon-separated (*.csv)"),
        QCoreApplication::translate("EnergyWindow", "PNG image (*.png)"),
        QCoreApplication::translate("EnergyWindow", "PDF document (*.pdf)"),
    };
}

// The index is the device's place among the ticked ones, so bars, table and power chart agree on a
// colour as long as they count in the same order. Index 12 takes palette entry 2 at darker(135),
// index 22 the same entry at darker(170).
QColor deviceColor(int index)
{
    static const QColor palette[] = {
        QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),  QColor(214, 39, 40),
        QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(127, 127, 127),
        QColor(188, 189, 34),  QColor(23, 190, 207),
    };
    constexpr int count = int(sizeof(palette) / sizeof(palette[0]));
    const QColor base = palette[index % count];
    // Past the palette, the same hues again a little darker.
    return index < count ? base : base.darker(100 + 35 * (index / count));
}

// The router's own totals: the device's colour, paler.
QColor importedColor(const QColor &color)
{
    // A third of the saturation and 60 more brightness, capped at 255: the palette's first blue
    // goes from saturation 211 and value 180 to 70 and 240. A grey has hue -1, which setHsv()
    // accepts, so the legend's grey sample works too.
    QColor pale = color;
    pale.setHsv(color.hsvHue(), color.hsvSaturation() / 3, std::min(255, color.value() + 60));
    return pale;
}

// A power band's fill: the device's colour mixed into white, as a faint translucent fill would show
// it on the chart's background.
QColor paleColor(const QColor &color)
{
    // Each channel keeps 12 % of its distance from white, rounded: 31 becomes 255 - 224 * 0.12 =
    // 228. The blue (31, 119, 180) ends as (228, 239, 246), fully opaque.
    constexpr double share = 0.12;
    const auto mix = [share](int channel) { return int(255 - (255 - channel) * share + 0.5); };
    return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
}

// In a row of its own above the axes, so that it never covers a bar or a line.
void placeLegendAbove(QCustomPlot *plot)
{
    plot->legend->setVisible(true);
    plot->legend->setFont(plot->font());
    plot->legend->setBorderPen(Qt::NoPen);
    // With the columns filled first and a wrap of 5, the legend holds five entries a row; twelve
    // devices take three rows.
    plot->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    plot->legend->setWrap(5);
    // The new row pushes the axes down to row 1. Adding the legend there takes it out of the inset
    // layout over the axes, and the tiny stretch factor leaves all spare height to the chart.
    plot->plotLayout()->insertRow(0);
    plot->plotLayout()->addElement(0, 0, plot->legend);
    plot->plotLayout()->setRowStretchFactor(0, 0.001);
}

QString kWhText(const QLocale &locale, double wh)
{
    return locale.toString(wh / 1000.0, 'f', 3) + QStringLiteral(" kWh");
}

Money moneyFromSetting(const QString &text)
{
    // Rounded to four decimals and written with a decimal point whatever the locale, which is the
    // text fromDecimal() is given. A text it refuses becomes a zero amount instead of an error.
    return Money::fromDecimal(QString::number(priceFromSetting(text), 'f', 4)).value_or(Money{});
}

// Reads what saveSize() writes: "1100x680" gives 1100 by 680. Anything else, such as "1100",
// "1100x0" or letters, gives an invalid size, for which restoreSize() takes the default one.
QSize sizeFromSetting(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return {};
    bool widthOk = false;
    bool heightOk = false;
    const QSize size(parts.at(0).trimmed().toInt(&widthOk), parts.at(1).trimmed().toInt(&heightOk));
    return widthOk && heightOk && size.width() > 0 && size.height() > 0 ? size : QSize();
}

} // namespace

// Handlers and jobs run through this because an exception must not travel through Qt's event loop.
// What is thrown ends up in the status line, and the rest of f is skipped, so f has to leave the
// window usable wherever it stops.
template<typename F>
void EnergyWindow::guarded(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        setStatus(e.className() + QStringLiteral(" - ") + e.message());
    } catch (const std::exception &e) {
        setStatus(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        setStatus(tr("Unknown error"));
    }
}

// The order matters. The household page exists before showCurrency() hands it prices, and the
// tariff pages exist before the handlers are connected, since savePrice() and setClock() use them.
// The fields are filled before connectHandlers(), so filling them starts no load. The closing
// rangePresetChosen() only sets the dates: no devices are known yet, and reading begins with the
// first showEvent(). A null store is allowed; nothing is saved then.
EnergyWindow::EnergyWindow(EnergyDatabase *database, Settings *settings, SettingsStore *store,
                           QWidget *parent)
    : QWidget(parent), m_ui(new Ui::EnergyWindow), m_database(database), m_settings(settings), m_store(store),
      m_reader(std::make_unique<ReadConnection>()), m_slices(new SliceLoader(this)),
      m_household(new HouseholdPage(this))
{
    m_ui->setupUi(this);
    m_ui->tabs->addTab(m_household, tr("Household"));
    setWindowTitle(windowCaption());
    // The callback looks at m_readerFile when it is called, not now, so the ledger opens whichever
    // file ledger() has set by then.
    m_ledger = std::make_unique<EnergyLedger>(m_reader->connection(),
                                              [this] { return m_reader->open(m_readerFile).ok(); });
    m_zoomTimer.setSingleShot(true);
    m_zoomTimer.setInterval(ZoomSettleMs);

    const QLocale locale;
    m_ui->fromDateEdit->setLocale(locale);
    m_ui->toDateEdit->setLocale(locale);
    m_ui->fromDateEdit->setDisplayFormat(shortDateFormat(locale));
    m_ui->toDateEdit->setDisplayFormat(shortDateFormat(locale));
    m_ui->priceSpinBox->setLocale(locale);
    m_ui->periodComboBox->setCurrentIndex(int(m_period));
    m_ui->rangeComboBox->setCurrentIndex(rangeIndex(RangePreset::Last12Months));
    // Beside the tabs, where no height of the screen pushes it out of the window.
    m_ui->tabs->setCornerWidget(m_ui->exportButton, Qt::TopRightCorner);
    m_ui->controlsLayout->removeWidget(m_ui->exportButton);
    // A widget that gets a new parent is hidden until it is shown again.
    m_ui->exportButton->show();

    m_runsPage = new RunsPage([this]() -> EnergyLedger & { return ledger(); }, m_settings, this);
    m_ui->tabs->addTab(m_runsPage, tr("Runs and standby"));

    m_ui->energySplitter->setStretchFactor(0, 3);
    m_ui->energySplitter->setStretchFactor(1, 1);
    m_ui->powerLayout->setStretch(0, 1);
    m_ui->energyTable->setColumnCount(4);
    m_ui->energyTable->setHorizontalHeaderLabels(
        {tr("Device"), tr("Energy"), tr("Share"), tr("Cost")});
    m_ui->energyTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_ui->energyTable->verticalHeader()->setVisible(false);

    m_price = priceFromSetting(m_settings->PricePerKWh);
    {
        const QSignalBlocker blocker(m_ui->priceSpinBox);
        m_ui->priceSpinBox->setValue(m_price);
    }
    {
        const QSignalBlocker blocker(m_ui->currencyEdit);
        // An empty currency setting means the locale's symbol, as currency() has it; the
        // placeholder shows the user which one that is.
        m_ui->currencyEdit->setPlaceholderText(locale.currencySymbol());
        m_ui->currencyEdit->setText(m_settings->Currency);
    }
    showCurrency();
    restoreSize();

    m_tariffsPage = new TariffsPage(m_settings, m_store ? m_store->dir() : QString(), this);
    m_comparisonPage = new TariffComparisonPage([this]() -> EnergyLedger & { return ledger(); }, m_settings, this);
    m_comparisonPage->setTariffs(m_tariffsPage->tariffs());
    connect(m_tariffsPage, &TariffsPage::tariffsChanged, this,
            [this] { m_comparisonPage->setTariffs(m_tariffsPage->tariffs()); });
    m_ui->tabs->addTab(m_tariffsPage, tr("Tariffs"));
    m_ui->tabs->addTab(m_comparisonPage, tr("Compare tariffs"));

    setupBarsChart();
    setupPowerChart();
    connectHandlers();
    rangePresetChosen(m_ui->rangeComboBox->currentIndex());
}

EnergyWindow::~EnergyWindow()
{
    // The program may end with the window open: no hide event reaches this class then.
    if (isVisible())
        guarded([this] { saveSize(); });
    // No slice may run from here on, as the jobs use the ledger and the widgets. The ledger goes
    // before m_reader, whose connection it was built on; m_reader itself is freed after this body.
    m_slices->cancel();
    m_jobs.clear();
    m_ledger.reset();
    delete m_ui;
}

// Call this for each read and do not keep what it sets up: it follows the recorder's database to
// another file, forgets what is out of date, and takes over the log, the time zone and the power
// limit of the recorder's ledger each time, so that both judge the same rows alike. It needs a
// database object.
EnergyLedger &EnergyWindow::ledger()
{
    EnergyLedger &recording = m_database->ledger();
    // The ledger has to drop what it knows of the old file before the connection closes. The new
    // file is not opened here but by the callback given to the ledger in the constructor.
    if (m_readerFile != m_database->fileName()) {
        m_ledger->connectionClosed();
        m_reader->close();
        m_readerFile = m_database->fileName();
    }
    if (m_ledgerStale) {
        // What the ledger learnt of the file is read again: the recorder has stored on meanwhile. The
        // connection stays open, and with it the pages it has read.
        m_ledger->connectionClosed();
        m_ledgerStale = false;
    }
    m_reader->setLog(m_database->log());
    m_ledger->setLog(m_database->log());
    m_ledger->setTimeZone(recording.timeZone());
    m_ledger->setMaxPlugPowerW(recording.maxPlugPowerW());
    return *m_ledger;
}

void EnergyWindow::setClock(const Clock *clock)
{
    // The clock is asked only when the window loads: a clock of a test may move on each question.
    m_clock = clock;
    m_comparisonPage->setClock(clock);
    m_runsPage->setClock(clock);
}

// The day in the ledger's time zone, not the computer's: 23:30 UTC is already tomorrow for a
// ledger kept in Berlin. Without a clock set by setClock() the system's is asked.
QDate EnergyWindow::today() const
{
    const QDateTime now = (m_clock ? *m_clock : Clock::system()).now();
    return now.toTimeZone(m_database->ledger().timeZone()).date();
}

// Spans end at the start of the day after their last one instead of adding 86400 seconds, since a
// day on which the clocks change has 23 or 25 hours.
qint64 EnergyWindow::startOfDay(const QDate &date) const
{
    return date.startOfDay(m_database->ledger().timeZone()).toSecsSinceEpoch();
}

QCustomPlot *EnergyWindow::barsChart() const
{
    return m_ui->barsChart;
}

QCustomPlot *EnergyWindow::powerChart() const
{
    return m_ui->powerChart;
}

QString EnergyWindow::statusText() const
{
    return m_ui->statusLabel->text();
}

void EnergyWindow::setStatus(const QString &text)
{
    m_ui->statusLabel->setText(text);
}

void EnergyWindow::readFailed(const QString &what, const Error &error)
{
    setStatus(tr("Could not read %1: %2").arg(what, error.message));
}

// ---------------------------------------------------------------------------------------------
// Set-up

void EnergyWindow::setupBarsChart()
{
    QCustomPlot *plot = m_ui->barsChart;
    plot->setLocale(QLocale());
    plot->setAutoAddPlottableToLegend(false);
    // Without mouse tracking, moves would arrive only while a button is held, and eventFilter()
    // could show no readout on hovering.
    plot->setMouseTracking(true);
    plot->installEventFilter(this);
    placeLegendAbove(plot);
    plot->yAxis->setLabel(tr("Energy (kWh)"));
    plot->xAxis->grid()->setVisible(false);
}

void EnergyWindow::setupPowerChart()
{
    QCustomPlot *plot = m_ui->powerChart;
    plot->setLocale(QLocale());
    plot->setAutoAddPlottableToLegend(false);
    placeLegendAbove(plot);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Ten antialiased means of a year stroked as whole polylines take 20 ms; segment by segment 2 ms.
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // Only the time axis moves under the mouse; the height is worked out by drawPower() from the
    // points in view.
    plot->axisRect()->setRangeDrag(Qt::Horizontal);
    plot->axisRect()->setRangeZoom(Qt::Horizontal);
    plot->yAxis->setLabel(tr("Power (W)"));
    auto ticker = QSharedPointer<CalendarTicker>::create(m_database->ledger().timeZone());
    ticker->setTickCount(7);
    plot->xAxis->setTicker(ticker);
}

// The signals differ in what sets them off. activated and textEdited come from the user alone, so
// code that sets a combo box or the currency has to call the handler itself. dateChanged,
// valueChanged, toggled and itemChanged also follow a change made by code, so a method that sets
// several such fields blocks them and loads once afterwards.
void EnergyWindow::connectHandlers()
{
    connect(m_slices, &SliceLoader::finished, this, [this](const QString &error) {
        if (!error.isEmpty())
            setStatus(error);
    });
    connect(&m_zoomTimer, &QTimer::timeout, this, [this] { guarded([this] { loadRawIfZoomed(); }); });
    connect(m_ui->periodComboBox, &QComboBox::activated, this,
            [this](int index) { guarded([&] { setPeriod(EnergyPeriod(index)); }); });
    connect(m_ui->rangeComboBox, &QComboBox::activated, this,
            [this](int index) { guarded([&] { rangePresetChosen(index); }); });
    connect(m_ui->fromDateEdit, &QDateEdit::dateChanged, this, [this] { guarded([this] { customDatesChanged(); }); });
    connect(m_ui->toDateEdit, &QDateEdit::dateChanged, this, [this] { guarded([this] { customDatesChanged(); }); });
    connect(m_ui->currencyEdit, &QLineEdit::textEdited, this,
            [this] { guarded([this] { currencyEdited(); }); });
    // Typing changes the settings in memory only; the file is written when the field is left or
    // Enter is pressed.
    connect(m_ui->currencyEdit, &QLineEdit::editingFinished, this,
            [this] { guarded([this] { savePrice(); }); });
    connect(m_ui->layoutComboBox, &QComboBox::activated, this, [this] { guarded([this] { drawBars(); }); });
    connect(m_ui->previousCheckBox, &QCheckBox::toggled, this, [this] { guarded([this] { loadBars(); }); });
    connect(m_ui->priceSpinBox, &QDoubleSpinBox::valueChanged, this, [this] { guarded([this] { priceEdited(); }); });
    connect(m_ui->priceSpinBox, &QDoubleSpinBox::editingFinished, this, [this] { guarded([this] { savePrice(); }); });
    connect(m_ui->devicesList, &QListWidget::itemChanged, this, [this] { guarded([this] { devicesTicked(); }); });
    connect(m_ui->tabs, &QTabWidget::currentChanged, this, [this] { guarded([this] { tabChosen(); }); });
    connect(m_household, &HouseholdPage::spanChosen, this, [this] { guarded([this] { loadHousehold(); }); });
    connect(m_household, &HouseholdPage::feedInEdited, this, [this](Money feedIn) {
        guarded([&] {
            m_settings->FeedInPerKWh = feedIn.toDecimal();
            savePrice();
        });
    });
    connect(m_ui->exportButton, &QPushButton::clicked, this, [this] { guarded([this] { askExportFile(); }); });
    // loadPower() sets the axis itself and then calls loadRawIfZoomed() directly; the flag stops
    // the timer from asking for the same a second time.
    connect(m_ui->powerChart->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        if (!m_settingRange)
            m_zoomTimer.start();
    });
}

// The first showing loads everything. If reload() was called before, its jobs are still waiting
// and are not queued again; once the devices are known, showing the window again reads nothing.
void EnergyWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_devicesKnown && m_jobs.isEmpty())
        guarded([this] { reload(); });
}

void EnergyWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    guarded([this] { saveSize(); });
}

void EnergyWindow::restoreSize()
{
    QSize size = sizeFromSetting(m_settings->EnergyWindowGeometry);
    if (!size.isValid())
        size = QSize(DefaultWidth, DefaultHeight);
    // A size kept on a larger screen shrinks to this one.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    // The minimum is applied last and so wins over the screen. A kept 3000x2000 on a screen with
    // 1920 by 1040 free opens at 1920 by 1040, unless the contents need more.
    resize(size.expandedTo(minimumSizeHint()));
}

// Runs at every hide, so an unchanged size returns early and spares writing the settings.
// savePrice() writes them all, the size included.
void EnergyWindow::saveSize()
{
    const QString text = QStringLiteral("%1x%2").arg(width()).arg(height());
    if (text == m_settings->EnergyWindowGeometry)
        return;
    m_settings->EnergyWindowGeometry = text;
    savePrice();
}

// The event is only looked at: the base class's answer goes back, so the chart still receives its
// mouse moves.
bool EnergyWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->barsChart && event->type() == QEvent::MouseMove)
        guarded([&] { hoverBars(static_cast<QMouseEvent *>(event)); });
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Choices

void EnergyWindow::reload()
{
    // Presets count from today, so their dates are worked out again at each reload; a window left
    // open past midnight moves on with the day. Custom dates stay as they are.
    if (rangeAt(m_ui->rangeComboBox->currentIndex()) != RangePreset::Custom) {
        const DateRange chosen = presetRange(rangeAt(m_ui->rangeComboBox->currentIndex()), today());
        const QSignalBlocker fromBlocker(m_ui->fromDateEdit);
        const QSignalBlocker toBlocker(m_ui->toDateEdit);
        m_ui->fromDateEdit->setDate(chosen.from);
        m_ui->toDateEdit->setDate(chosen.to);
    }
    // The devices have to be queued before the bars: the job that reads the bars asks which
    // devices are ticked, and that is known only after the list has been filled.
    loadDevices();
    loadBars();
    m_powerStale = true;
    if (m_ui->tabs->currentWidget() == m_ui->powerTab)
        loadPower();
    m_householdStale = true;
    if (m_ui->tabs->currentWidget() == m_household)
        loadHousehold();
    m_runsStale = true;
    if (m_ui->tabs->currentWidget() == m_runsPage)
        tabChosen();
}

void EnergyWindow::setPeriod(EnergyPeriod period)
{
    m_period = period;
    m_ui->periodComboBox->setCurrentIndex(int(period));
    loadBars();
}

void EnergyWindow::setRangePreset(RangePreset preset)
{
    m_ui->rangeComboBox->setCurrentIndex(rangeIndex(preset));
    rangePresetChosen(rangeIndex(preset));
}

// The fields are set with their signals blocked. Otherwise the first setDate() would call
// customDatesChanged() and start a load for a range with one new and one old end; now a single
// load follows both.
void EnergyWindow::setCustomRange(const QDate &from, const QDate &to)
{
    m_ui->rangeComboBox->setCurrentIndex(rangeIndex(RangePreset::Custom));
    {
        const QSignalBlocker fromBlocker(m_ui->fromDateEdit);
        const QSignalBlocker toBlocker(m_ui->toDateEdit);
        m_ui->fromDateEdit->setDate(from);
        m_ui->toDateEdit->setDate(to);
    }
    rangePresetChosen(rangeIndex(RangePreset::Custom));
}

// Fills the date fields for a preset, then queues what depends on the range. While no devices are
// known it stops after the dates, because the reload() of the first showing reads everything
// anyway. The runs page is left alone here.
void EnergyWindow::rangePresetChosen(int index)
{
    const RangePreset preset = rangeAt(index);
    const bool custom = preset == RangePreset::Custom;
    if (!custom) {
        const DateRange chosen = presetRange(preset, today());
        const QSignalBlocker fromBlocker(m_ui->fromDateEdit);
        const QSignalBlocker toBlocker(m_ui->toDateEdit);
        m_ui->fromDateEdit->setDate(chosen.from);
        m_ui->toDateEdit->setDate(chosen.to);
    }
    if (!m_devicesKnown)
        return;
    loadBars();
    m_powerStale = true;
    if (m_ui->tabs->currentWidget() == m_ui->powerTab)
        loadPower();
    m_householdStale = true;
    if (m_ui->tabs->currentWidget() == m_household)
        loadHousehold();
}

// A date typed or picked makes the range a custom one at once: no field has to be left first.
void EnergyWindow::customDatesChanged()
{
    m_ui->rangeComboBox->setCurrentIndex(rangeIndex(RangePreset::Custom));
    rangePresetChosen(rangeIndex(RangePreset::Custom));
}

// A preset is worked out afresh from today instead of being read from the date fields. Custom
// dates in the wrong order are swapped, so callers can rely on from <= to.
DateRange EnergyWindow::range() const
{
    const RangePreset preset = rangeAt(m_ui->rangeComboBox->currentIndex());
    if (preset != RangePreset::Custom)
        return presetRange(preset, today());
    const QDate from = m_ui->fromDateEdit->date();
    const QDate to = m_ui->toDateEdit->date();
    return from <= to ? DateRange{from, to} : DateRange{to, from};
}

void EnergyWindow::setStacked(bool stacked)
{
    m_ui->layoutComboBox->setCurrentIndex(stacked ? 1 : 0);
    drawBars();
}

void EnergyWindow::setComparePrevious(bool compare)
{
    m_ui->previousCheckBox->setChecked(compare); // loads through toggled when it changes
}

// setValue() calls priceEdited() through valueChanged only when the value really changes; the
// direct call makes sure that table and household follow in either case.
void EnergyWindow::setPrice(double pricePerKWh)
{
    m_ui->priceSpinBox->setValue(pricePerKWh);
    priceEdited();
    savePrice();
}

void EnergyWindow::priceEdited()
{
    // Read back from the box, so that the price used is the one shown, held to the box's range and
    // decimals.
    m_price = m_ui->priceSpinBox->value();
    m_settings->PricePerKWh = priceToSetting(m_price);
    drawTable();
    showHouseholdPrices();
}

// setText() sends no textEdited, so both steps of a typed change, taking it over and saving it,
// are called here.
void EnergyWindow::setCurrency(const QString &currency)
{
    m_ui->currencyEdit->setText(currency);
    currencyEdited();
    savePrice();
}

// The setting if it holds more than blanks, else the locale's own symbol; the result serves the
// costs, the price field's suffix and the household page alike.
QString EnergyWindow::currency() const
{
    const QString chosen = m_settings->Currency.trimmed();
    return chosen.isEmpty() ? QLocale().currencySymbol() : chosen;
}

QString EnergyWindow::costText(double cost) const
{
    return QLocale().toCurrencyString(cost, currency());
}

void EnergyWindow::currencyEdited()
{
    m_settings->Currency = m_ui->currencyEdit->text().trimmed();
    showCurrency();
    drawTable();
}

void EnergyWindow::showCurrency()
{
    m_ui->priceSpinBox->setSuffix(QLatin1Char(' ') + currency() + QStringLiteral("/kWh"));
    showHouseholdPrices();
}

void EnergyWindow::showHouseholdPrices()
{
    m_household->setPrices(moneyFromSetting(m_settings->PricePerKWh),
                           moneyFromSetting(m_settings->FeedInPerKWh), currency());
}

// Writes the whole settings, not only the price: the window's size, the currency and the feed-in
// price come through here as well. Without a store the changes last in memory only. Errors of the
// saving are caught here and not left to guarded(), so that the status line can say what was not
// saved.
void EnergyWindow::savePrice()
{
    // Without a file of tariffs of its own, the price setting is the tariff.
    if (m_store && !QFile::exists(TariffStore(m_store->dir()).fileName()))
        m_tariffsPage->reload();
    if (!m_store)
        return;
    try {
        m_store->saveSettings(*m_settings);
    } catch (const Exception &e) {
        setStatus(tr("The price was not saved: ") + e.message());
    } catch (const std::exception &e) {
        setStatus(tr("The price was not saved: ") + QString::fromLocal8Bit(e.what()));
    }
}

// Ticks exactly the given devices and unticks the others; an AIN the list does not hold is passed
// over. Blocking the list turns one load per changed entry into a single one at the end.
void EnergyWindow::chooseDevices(const QStringList &ains)
{
    {
        const QSignalBlocker blocker(m_ui->devicesList);
        for (int i = 0; i < m_ui->devicesList->count(); ++i) {
            QListWidgetItem *item = m_ui->devicesList->item(i);
            item->setCheckState(ains.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
        }
    }
    devicesTicked();
}

// The wish is used once: loadDevices() ticks this device alone, whatever was ticked before, and
// then forgets it.
void EnergyWindow::showDevice(const QString &ain)
{
    // The list may not hold the device yet: it is ticked when the devices have been read.
    m_devicesToTick = QStringList{ain};
    reload();
}

// The household is not marked stale, since it counts the ledger's devices whether they are ticked
// or not.
void EnergyWindow::devicesTicked()
{
    loadBars();
    m_powerStale = true;
    if (m_ui->tabs->currentWidget() == m_ui->powerTab)
        loadPower();
}

void EnergyWindow::showPowerTab()
{
    m_ui->tabs->setCurrentWidget(m_ui->powerTab); // loads through currentChanged when stale
}

void EnergyWindow::showHouseholdTab()
{
    m_ui->tabs->setCurrentWidget(m_household); // loads through currentChanged when stale
}

void EnergyWindow::rolesChanged()
{
    m_householdStale = true;
    if (isVisible() && m_ui->tabs->currentWidget() == m_household)
        loadHousehold();
}

void EnergyWindow::tabChosen()
{
    if (m_ui->tabs->currentWidget() == m_ui->powerTab && m_powerStale && m_devicesKnown)
        loadPower();
    // The household reads every device of the ledger: it waits for no list of ticked ones.
    if (m_ui->tabs->currentWidget() == m_household && m_householdStale)
        loadHousehold();
    // The runs page exports its own table.
    m_ui->exportButton->setVisible(m_ui->tabs->currentWidget() != m_runsPage);
    if (m_ui->tabs->currentWidget() == m_runsPage && m_runsStale) {
        m_runsStale = false;
        m_runsPage->reload();
    }
}

void EnergyWindow::showRunsTab()
{
    m_ui->tabs->setCurrentWidget(m_runsPage); // reads through currentChanged when stale
}

// Goes through the list in the same order as tickedNames(), so entry i of both is the same device.
// The loaders pair the two by index, and that index also picks the device's colour; a filter added
// to one has to go into the other.
QStringList EnergyWindow::tickedAins() const
{
    QStringList ains;
    for (int i = 0; i < m_ui->devicesList->count(); ++i) {
        const QListWidgetItem *item = m_ui->devicesList->item(i);
        if (item->checkState() == Qt::Checked)
            ains << item->data(Qt::UserRole).toString();
    }
    return ains;
}

QStringList EnergyWindow::tickedNames() const
{
    QStringList names;
    for (int i = 0; i < m_ui->devicesList->count(); ++i) {
        const QListWidgetItem *item = m_ui->devicesList->item(i);
        if (item->checkState() == Qt::Checked)
            names << item->data(Qt::UserRole + 1).toString();
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Loading in slices

void EnergyWindow::addJob(JobKind kind, std::function<void()> run)
{
    // New jobs go to the end. A running job can therefore queue the steps that follow it, and they
    // run in the order they were added, possibly with jobs of other kinds between them. While a
    // round is running, the job simply joins it.
    m_jobs.append({kind, std::move(run)});
    if (!m_slices->isRunning()) {
        // A new round of reads sees what was stored since the last one.
        m_ledgerStale = true;
        m_slices->start([this] { return runSlice(); });
    }
}

// Only waiting jobs are dropped. The one that is running has already left the list, so it may drop
// jobs of its own kind and queue new ones.
void EnergyWindow::dropJobs(JobKind kind)
{
    m_jobs.removeIf([kind](const Job &job) { return job.kind == kind; });
}

// One job per call; the return value tells the loader whether the work is done. Emptiness is
// checked after the job as well, because the job may have queued more.
bool EnergyWindow::runSlice()
{
    if (m_jobs.isEmpty())
        return true;
    // Taken out of the list before it runs, since the job may add to the list or remove from it.
    const Job job = m_jobs.takeFirst();
    // A job that fails says so in the status line; the jobs after it still run.
    guarded([&] { job.run(); });
    return m_jobs.isEmpty();
}

// Reads the devices and rebuilds the list around the user's ticks. A failed read is reported and
// leaves an empty list, and the devices still count as known, so that the rest of the window goes
// on working.
void EnergyWindow::loadDevices()
{
    dropJobs(JobKind::Devices);
    addJob(JobKind::Devices, [this] {
        const Result<QList<LedgerDevice>> read = ledger().devices();
        if (!read)
            readFailed(tr("the devices"), read.error());
        const QList<LedgerDevice> devices = read.valueOr();
        const QSet<QString> metered = meteredDevices(devices);
        // clear() would lose the ticks, so they are kept by AIN. A device that was listed keeps
        // its state; a new one starts ticked only if its role is an outlet.
        QHash<QString, Qt::CheckState> ticks;
        for (int i = 0; i < m_ui->devicesList->count(); ++i) {
            const QListWidgetItem *item = m_ui->devicesList->item(i);
            ticks.insert(item->data(Qt::UserRole).toString(), item->checkState());
        }
        // Adding and ticking entries would otherwise send itemChanged for each of them, and each
        // would queue a load of the bars.
        const QSignalBlocker blocker(m_ui->devicesList);
        m_ui->devicesList->clear();
        // A meter's or a generator's counter is no consumption: the totals leave it out until ticked.
        const SeriesRoles roles(m_settings->devices);
        for (const LedgerDevice &device : devices) {
            if (!metered.contains(device.ain))
                continue;
            const QString name = device.name.isEmpty() ? device.ain : device.name;
            auto *item = new QListWidgetItem(name, m_ui->devicesList);
            item->setToolTip(device.ain);
            item->setData(Qt::UserRole, device.ain);
            item->setData(Qt::UserRole + 1, name);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            if (m_devicesToTick)
                item->setCheckState(m_devicesToTick->contains(device.ain) ? Qt::Checked : Qt::Unchecked);
            else
                item->setCheckState(ticks.value(
                    device.ain, roles.kindOf(device.ain) == SeriesKind::Outlet ? Qt::Checked : Qt::Unchecked));
        }
        // From here on the ticks in the list count again, so that the next reload keeps what the
        // user changed since.
        m_devicesToTick.reset();
        m_devicesKnown = true;
    });
}

// Sensors and thermostats count no energy: they would only take bar slots and rows of 0 kWh. A device
// counts as a meter when the ledger ever held energy of it and the settings do not say otherwise.
QSet<QString> EnergyWindow::meteredDevices(const QList<LedgerDevice> &devices)
{
    QSet<QString> metered;
    const Result<QList<LedgerEnergy>> energy = ledger().energy(EnergyLedger::Period::Month, {}, {});
    if (energy) {
        for (const LedgerEnergy &month : energy.value())
            metered.insert(month.ain);
    } else {
        // A ledger that could not say keeps every device in sight.
        for (const LedgerDevice &device : devices)
            metered.insert(device.ain);
    }
    // A mask of 0 says nothing about what the device can do, so the ledger's word stands. A mask
    // that is set but lacks the energy function takes the device out even if the ledger holds
    // energy of it.
    for (const FritzDevice &device : m_settings->devices) {
        if (device.FunctionBitMask != 0 && !device.FunctionBits.Energy)
            metered.remove(device.ain);
    }
    return metered;
}

// A chain of two or three jobs: read and build the bars, do the same for the period before if that
// is wanted, then draw. Calling it again drops the steps still waiting, so a quick run of choices
// ends in the drawing of the last one.
void EnergyWindow::loadBars()
{
    dropJobs(JobKind::Bars);
    // What to read is decided when the first slice runs, after the devices are known.
    addJob(JobKind::Bars, [this] {
        const QLocale locale;
        const EnergyPeriod period = m_period;
        // The range grows to whole weeks, months or years, and the figures are read for the grown
        // range; rangeNote() tells the user when the two differ.
        const DateRange whole = wholePeriods(period, range(), locale);
        const QStringList ains = tickedAins();
        const QStringList names = tickedNames();
        // Asked once and handed on, like the ticked devices, so that both sets of bars are built
        // for the same day and the same list.
        const QDate now = today();
        m_bars = buildEnergyBars(period, whole, readFigures(whole, ains), ains, names, locale, now);
        // Emptied even when no comparison is wanted; drawBars() draws the line of the period
        // before whenever this holds any periods.
        m_previous = EnergyBars();
        if (m_ui->previousCheckBox->isChecked()) {
            addJob(JobKind::Bars, [this, period, whole, ains, names, now] {
                const QLocale locale;
                const DateRange before = previousRange(whole);
                m_previous =
                    buildEnergyBars(period, before, readFigures(before, ains), ains, names, locale, now);
            });
        }
        // Queued after the comparison's job, so that one drawing shows both. The table waits for
        // it too, and barsLoaded tells that both are up to date.
        addJob(JobKind::Bars, [this] {
            drawBars();
            drawTable();
            emit barsLoaded();
        });
    });
}

// The range's totals need the months it holds whole as well as its days, whatever the bars are.
LedgerFigures EnergyWindow::readFigures(const DateRange &range, const QStringList &ains)
{
    // With no device ticked nothing is read, and the empty figures lead to the note that no device
    // is ticked.
    LedgerFigures figures;
    if (ains.isEmpty())
        return figures;
    // A range the ledger cannot read shows as one it holds nothing of.
    figures.days = ledger().energy(EnergyLedger::Period::Day, range.from, range.to).valueOr();
    figures.months = ledger().energy(EnergyLedger::Period::Month, range.from, range.to).valueOr();
    return figures;
}

// The first job settles range and devices, then queues the reads of the hours, one build per
// device, and a last job that publishes the series. Waiting raw jobs are dropped too, since they
// belong to the series about to be replaced. The stale mark goes as soon as the work is queued, so
// choosing the tab again does not queue it twice.
void EnergyWindow::loadPower()
{
    dropJobs(JobKind::Power);
    dropJobs(JobKind::Raw);
    m_powerStale = false;
    addJob(JobKind::Power, [this] {
        const DateRange chosen = range();
        const qint64 from = startOfDay(chosen.from);
        const qint64 to = startOfDay(chosen.to.addDays(1));
        const QStringList ains = tickedAins();
        const QStringList names = tickedNames();
        m_hours.clear();
        for (const QString &ain : ains) {
            // A year of 365 days makes six pieces, the last of 60 days. Each starts where the one
            // before ended, and they run in this order, so the hours of a device are appended in
            // order of time.
            for (qint64 start = from; start < to; start += HoursChunkSeconds) {
                const qint64 end = std::min(to, start + HoursChunkSeconds);
                addJob(JobKind::Power, [this, ain, start, end] {
                    m_hours[ain] += ledger().hours(ain, start, end).valueOr();
                });
            }
        }
        // A series a slice: ten devices' years at once kept the event loop waiting for 40 ms.
        auto built = std::make_shared<QList<PowerSeries>>();
        for (int i = 0; i < ains.size(); ++i) {
            addJob(JobKind::Power, [this, built, ain = ains.at(i), name = names.at(i)] {
                PowerSeries device = powerSeriesFromHours(m_hours.value(ain));
                device.ain = ain;
                device.name = name;
                *built << device;
            });
        }
        addJob(JobKind::Power, [this, built, from, to] {
            const QList<PowerSeries> series = *built;
            // The hours are no longer needed once they have become series, and a year of them for
            // many devices is large.
            m_hours.clear();
            m_hourlyPower = series;
            m_rawSpan.reset();
            m_powerSpan = {from, to};
            // No bucket has this width, so loadRawIfZoomed() finds a difference and draws the new
            // series even if the zoom is the same as before.
            m_bucketSeconds = 0;
            QCustomPlot *plot = m_ui->powerChart;
            m_settingRange = true;
            plot->xAxis->setRange(double(from), double(to));
            m_settingRange = false;
            loadRawIfZoomed();
            // After the slices loadRawIfZoomed may have queued.
            addJob(JobKind::Power, [this] { emit powerLoaded(); });
        });
    });
}

// Every device of the ledger counts, ticked or not: the household is all of them, each by its role.
void EnergyWindow::loadHousehold()
{
    // Needs no list of ticked devices. By hours it queues one read per device, otherwise it reads
    // all in a single query; either way a last job builds and shows the view.
    dropJobs(JobKind::Household);
    m_householdStale = false;
    addJob(JobKind::Household, [this] {
        const QLocale locale;
        const HouseholdSpan span = m_household->span();
        const QTimeZone zone = ledger().timeZone();
        DateRange chosen = range();
        QString note;
        // Shared, because the reads add to it one by one after this job has returned; the last job
        // to hold it frees it.
        auto energy = std::make_shared<QList<SeriesEnergy>>();
        if (span == HouseholdSpan::Hour) {
            // daysTo() leaves out the first day: the 1st to the 7th gives 6 and stays whole. The
            // 1st to the 8th gives 7, and the start moves to the 2nd, which makes seven days
            // again.
            if (chosen.from.daysTo(chosen.to) >= HouseholdHourDays) {
                chosen.from = chosen.to.addDays(1 - HouseholdHourDays);
                note = tr("Hours are shown for the last %1 days of the range, from %2.")
                           .arg(HouseholdHourDays)
                           .arg(shortDate(locale, chosen.from));
            }
            const qint64 from = startOfDay(chosen.from);
            const qint64 to = startOfDay(chosen.to.addDays(1));
            const QList<LedgerDevice> devices = ledger().devices().valueOr();
            for (const LedgerDevice &device : devices) {
                addJob(JobKind::Household, [this, energy, ain = device.ain, from, to, zone] {
                    *energy << seriesEnergy(ain, ledger().hours(ain, from, to).valueOr(), zone);
                });
            }
        } else {
            const EnergyPeriod whole = span == HouseholdSpan::Day     ? EnergyPeriod::Day
                                       : span == HouseholdSpan::Month ? EnergyPeriod::Month
                                                                      : EnergyPeriod::Year;
            chosen = wholePeriods(whole, chosen, locale);
            // A view by years reads the monthly figures as well, and the flag given to
            // seriesEnergy() tells it so.
            const EnergyLedger::Period period =
                span == HouseholdSpan::Day ? EnergyLedger::Period::Day : EnergyLedger::Period::Month;
            const Result<QList<LedgerEnergy>> read = ledger().energy(period, chosen.from, chosen.to);
            if (!read)
                readFailed(tr("the energy"), read.error());
            *energy = seriesEnergy(read.valueOr(), zone, span == HouseholdSpan::Year);
        }
        addJob(JobKind::Household, [this, energy, span, note] {
            m_household->showView(buildHousehold(*energy, SeriesRoles(m_settings->devices), span), note);
            emit householdLoaded();
        });
    });
}

// Setting the axis starts the zoom timer just as the mouse does, so the readings follow after the
// same delay and rawLoaded tells when they are drawn.
void EnergyWindow::zoomPower(qint64 fromTime, qint64 toTime)
{
    m_ui->powerChart->xAxis->setRange(double(fromTime), double(toTime));
    m_ui->powerChart->replot(QCustomPlot::rpQueuedReplot);
}

// Decides from the visible width what the chart draws. m_rawSpan is set while readings are shown
// and holds the span they cover; m_bucketSeconds is the width of the points drawn otherwise.
// Without hourly series there is nothing to draw or to splice into.
void EnergyWindow::loadRawIfZoomed()
{
    const QCPRange visible = m_ui->powerChart->xAxis->range();
    if (m_hourlyPower.isEmpty())
        return;
    if (visible.size() > double(RawSpanSeconds)) {
        // Wider spans draw hours, or buckets of them: a year of hourly bands takes seconds to paint.
        const qint64 bucket = powerBucketSeconds(visible.size());
        // Dragging a wide view keeps the bucket width and costs no new drawing, as the series
        // already cover the whole range. Only another width, or the way back from readings, builds
        // the points again, one device per job.
        if (m_rawSpan || bucket != m_bucketSeconds) {
            dropJobs(JobKind::Raw);
            const bool wasRaw = bool(m_rawSpan);
            m_rawSpan.reset();
            m_bucketSeconds = bucket;
            auto shown = std::make_shared<QList<PowerSeries>>();
            for (const PowerSeries &device : m_hourlyPower) {
                addJob(JobKind::Raw, [this, shown, device, bucket] {
                    *shown << (bucket == 3600 ? device
                                              : bucketPowerSeries(device, bucket, m_database->ledger().timeZone()));
                });
            }
            addJob(JobKind::Raw, [this, shown, wasRaw] {
                drawPower(*shown);
                m_ui->powerChart->replot(QCustomPlot::rpQueuedReplot);
                if (wasRaw)
                    emit rawLoaded();
            });
        }
        return;
    }
    // Rounded outwards to whole seconds, so that the span read covers everything in view: 1000.4
    // to 2000.2 becomes 1000 to 2001.
    const qint64 from = qint64(std::floor(visible.lower));
    const qint64 to = qint64(std::ceil(visible.upper));
    // Zooming further into readings that are already drawn reads nothing; leaving their span on
    // either side does.
    if (m_rawSpan && m_rawSpan->first <= from && m_rawSpan->second >= to)
        return;
    dropJobs(JobKind::Raw);
    m_raw.clear();
    for (const PowerSeries &device : m_hourlyPower) {
        const QString ain = device.ain;
        addJob(JobKind::Raw, [this, ain, from, to] {
            m_raw.insert(ain, powerSeriesFromReadings(ledger().readings(ain, from, to).valueOr()));
        });
    }
    // Runs after every device has been read. The readings replace the hours inside the span, while
    // the hours outside stay, so a drag past the edge still shows a curve until the next read.
    addJob(JobKind::Raw, [this, from, to] {
        QList<PowerSeries> spliced;
        for (const PowerSeries &device : m_hourlyPower)
            spliced << splicePowerSeries(device, m_raw.value(device.ain), from, to);
        m_raw.clear();
        m_rawSpan = qMakePair(from, to);
        m_bucketSeconds = 3600;
        drawPower(spliced);
        m_ui->powerChart->replot(QCustomPlot::rpQueuedReplot);
        emit rawLoaded();
    });
}

// ---------------------------------------------------------------------------------------------
// Drawing

void EnergyWindow::drawBars()
{
    QCustomPlot *plot = m_ui->barsChart;
    // This deletes the bars and graphs, so the pointers kept for hovering have to be cleared along
    // with it; readoutAt() would otherwise test objects that are gone.
    plot->clearPlottables();
    plot->clearItems();
    m_ownBars.clear();
    m_importedBars.clear();
    m_previousGraph = nullptr;
    m_unknownBars = nullptr;
    m_ui->readoutLabel->clear();

    const QLocale locale;
    const int periods = int(m_bars.starts.size());
    const int devices = int(m_bars.devices.size());
    const bool stacked = m_ui->layoutComboBox->currentIndex() == 1;

    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    // At most 16 labels: 30 days label every second bar, 365 days every 23rd.
    const int labelEvery = std::max(1, int(std::ceil(periods / 16.0)));
    for (int i = 0; i < periods; i += labelEvery)
        ticker->addTick(i, energyPeriodLabel(m_bars.period, m_bars.starts.at(i), locale));
    plot->xAxis->setTicker(ticker);
    plot->xAxis->setTickLabelRotation(periods > 8 ? 40 : 0);

    auto *group = new QCPBarsGroup(plot);
    group->setSpacingType(QCPBarsGroup::stAbsolute);
    group->setSpacing(0);
    // The periods stand 1 apart on the axis. Side by side, three devices get 0.8 / 3, about 0.27
    // each, which leaves a fifth of the place free between periods.
    const double width = stacked ? 0.75 : 0.8 / std::max(1, devices);
    QCPBars *below = nullptr;
    bool anyImported = false;
    for (int d = 0; d < devices; ++d) {
        const DeviceBars &device = m_bars.devices.at(d);
        const QColor color = deviceColor(d);
        auto *own = new QCPBars(plot->xAxis, plot->yAxis);
        auto *imported = new QCPBars(plot->xAxis, plot->yAxis);
        own->setName(device.name);
        own->setPen(QPen(color.darker(130), 0.5));
        own->setBrush(color);
        imported->setName(device.name);
        imported->setPen(QPen(color, 0.5));
        imported->setBrush(importedColor(color));
        // Zeros add no bar. In a stack a missing value counts as no height, so the next bar rests
        // on whatever lies below it.
        for (int i = 0; i < periods; ++i) {
            if (device.ownWh.at(i) != 0)
                own->addData(i, device.ownWh.at(i) / 1000.0);
            if (device.importedWh.at(i) != 0) {
                imported->addData(i, device.importedWh.at(i) / 1000.0);
                anyImported = true;
            }
        }
        own->setWidth(width);
        imported->setWidth(width);
        // moveAbove() takes a bar out of the stack it is in, so each device's pair goes onto the
        // stack below before its paler part goes onto it.
        if (stacked && below)
            own->moveAbove(below);
        imported->moveAbove(own);
        if (stacked) {
            // The stack thus runs own, imported, next own, next imported, and each device's two
            // parts stay together.
            below = imported;
        } else {
            own->setBarsGroup(group);
            imported->setBarsGroup(group);
        }
        // Only this half goes into the legend; the imported half bears the same name and would
        // list the device twice.
        own->addToLegend();
        m_ownBars << own;
        m_importedBars << imported;
    }
    if (anyImported) {
        // Only a legend entry: the pale shade stands for the router's own totals.
        auto *sample = new QCPBars(plot->xAxis, plot->yAxis);
        sample->setName(tr("Imported from the router (paler)"));
        sample->setPen(QPen(QColor(150, 150, 150), 0.5));
        sample->setBrush(importedColor(QColor(120, 120, 120)));
        sample->addToLegend();
    }
    double top = m_bars.highestBarWh(stacked) / 1000.0;
    // The height given here is provisional, because the line of the period before may still raise
    // the top; the hatched bars are stretched to the axis once its range is set.
    drawUnknownPeriods(top);
    if (!m_previous.starts.isEmpty()) {
        m_previousGraph = plot->addGraph();
        m_previousGraph->setName(tr("Period before (total): %1 to %2")
                                     .arg(shortDate(locale, m_previous.range.from),
                                          shortDate(locale, m_previous.range.to)));
        // Black over the coloured bars, with white-filled markers on each period.
        m_previousGraph->setPen(QPen(QColor(20, 20, 20), 2.2, Qt::DashLine));
        m_previousGraph->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(QColor(20, 20, 20), 1.8), Qt::white, 7));
        // Compared by position: the first period before stands over the first one shown. The two
        // ranges can hold different numbers of periods, so the loop stops at the shorter.
        const QVector<double> before = m_previous.periodTotals();
        for (int i = 0; i < std::min(periods, int(before.size())); ++i) {
            // A gap in the line where the ledger knows nothing of that period.
            if (!m_previous.known.value(i)) {
                m_previousGraph->addData(i, qQNaN());
                continue;
            }
            m_previousGraph->addData(i, before.at(i) / 1000.0);
            top = std::max(top, before.at(i) / 1000.0);
        }
        m_previousGraph->addToLegend();
    }
    // Bars are centred on 0, 1, 2 and so on: twelve periods run from -0.6 to 11.6, which keeps the
    // outer bars whole. The height gets a tenth of headroom, or 1 kWh when there is nothing to
    // show.
    plot->xAxis->setRange(-0.6, std::max(1, periods) - 0.4);
    plot->yAxis->setRange(0, top > 0 ? top * 1.1 : 1.0);
    if (m_unknownBars) {
        // Hatched from the axis to the top: whatever the day used, the ledger cannot say.
        for (auto it = m_unknownBars->data()->begin(); it != m_unknownBars->data()->end(); ++it)
            it->value = plot->yAxis->range().upper;
    }
    m_ui->rangeNoteLabel->setText(rangeNote());
    if (devices == 0)
        setStatus(tr("No device is ticked."));
    else if (m_bars.rangeTotalWh() == 0)
        setStatus(tr("The ledger holds no energy of these devices in this range."));
    else
        setStatus(tr("%1 to %2").arg(shortDate(locale, m_bars.range.from),
                                                  shortDate(locale, m_bars.range.to)));
    plot->replot(QCustomPlot::rpQueuedReplot);
}

// Periods the ledger holds no figure of, up to today: hatched, never bars of 0 kWh.
void EnergyWindow::drawUnknownPeriods(double top)
{
    if (m_bars.devices.isEmpty())
        return;
    QCustomPlot *plot = m_ui->barsChart;
    auto *unknown = new QCPBars(plot->xAxis, plot->yAxis);
    unknown->setName(tr("No figures (hatched)"));
    unknown->setPen(QPen(QColor(150, 150, 150), 0.5));
    unknown->setBrush(QBrush(QColor(150, 150, 150), Qt::BDiagPattern));
    unknown->setWidth(0.8);
    // Periods still to come are left out: having no figures of them is no gap.
    const int periods = m_bars.pastCount();
    for (int i = 0; i < periods; ++i) {
        if (!m_bars.known.value(i))
            unknown->addData(i, top > 0 ? top : 1.0);
    }
    // removePlottable() deletes the bars, so m_unknownBars stays null, as drawBars() set it, and
    // neither the stretching nor the hover looks at them.
    if (unknown->data()->isEmpty()) {
        plot->removePlottable(unknown);
        return;
    }
    // Behind the bars, so that a device's bar on a partly known period stays in front.
    unknown->setLayer(plot->layer(QStringLiteral("grid")));
    unknown->addToLegend();
    m_unknownBars = unknown;
}

QString EnergyWindow::unknownReason(int period) const
{
    if (m_bars.inMonthFigure.value(period))
        return tr("No daily figures: the router keeps them for 31 days only. The month's total, which "
                  "the table counts, includes this period.");
    return tr("The ledger holds no figures for this period.");
}

QString EnergyWindow::rangeNote() const
{
    const QLocale locale;
    const DateRange chosen = range();
    // No note before the first load, nor when the bars show exactly the chosen days. Bars by day
    // are never widened, so that case below has no text.
    if (!m_bars.range.isValid() || m_bars.range == chosen)
        return {};
    const QString shown = tr("%1 to %2")
                              .arg(shortDate(locale, m_bars.range.from),
                                   shortDate(locale, m_bars.range.to));
    const QString asked = tr("%1 to %2")
                              .arg(shortDate(locale, chosen.from),
                                   shortDate(locale, chosen.to));
    switch (m_bars.period) {
    case EnergyPeriod::Week:
        return tr("Whole weeks are shown: %1 (chosen: %2). The table counts the same days.")
            .arg(shown, asked);
    case EnergyPeriod::Month:
        return tr("Whole months are shown: %1 (chosen: %2). The table counts the same days.")
            .arg(shown, asked);
    case EnergyPeriod::Year:
        return tr("Whole years are shown: %1 (chosen: %2). The table counts the same days.")
            .arg(shown, asked);
    case EnergyPeriod::Day:
        break;
    }
    return {};
}

// Worked out from the loaded bars at each call, which is why a new price or currency needs only
// drawTable() and no read.
QList<EnergyTableRow> EnergyWindow::table() const
{
    return buildEnergyTable(m_bars, m_price);
}

void EnergyWindow::drawTable()
{
    const QLocale locale;
    const QList<EnergyTableRow> rows = table();
    QTableWidget *view = m_ui->energyTable;
    view->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const EnergyTableRow &row = rows.at(r);
        const QStringList texts{row.isTotal ? tr("Total") : row.name, kWhText(locale, row.energyWh),
                                locale.toString(row.share * 100.0, 'f', 1) + QStringLiteral(" %"),
                                costText(row.cost)};
        for (int c = 0; c < texts.size(); ++c) {
            auto *item = new QTableWidgetItem(texts.at(c));
            if (c > 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (row.isTotal) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            } else if (c == 0) {
                item->setToolTip(row.ain);
                // Row r is coloured as device r of the bars, so the rows have to keep the order of
                // the bars' devices. The darker shade keeps the text readable on white.
                item->setForeground(deviceColor(r).darker(120));
            }
            view->setItem(r, c, item);
        }
    }
    view->resizeColumnsToContents();
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

void EnergyWindow::drawPower(const QList<PowerSeries> &series)
{
    QCustomPlot *plot = m_ui->powerChart;
    plot->clearPlottables();
    // Bands as bars from the minimum to the maximum of each point: a filled polygon between two
    // curves costs the raster engine over 10 ms a spiky device, a bar a few microseconds.
    // Opaque bands cover those drawn before them: the widest go first, so that every band shows.
    QList<int> order;
    // The highest maximum of each device, with gaps skipped. A device reaching 2000 W is drawn
    // before one reaching 60 W; equals keep the order of the list.
    QList<double> reach;
    for (int d = 0; d < series.size(); ++d) {
        double highest = 0;
        for (const double value : series.at(d).maximum)
            if (!std::isnan(value))
                highest = std::max(highest, value);
        order << d;
        reach << highest;
    }
    std::stable_sort(order.begin(), order.end(), [&reach](int a, int b) { return reach.at(a) > reach.at(b); });
    for (const int d : order) {
        const PowerSeries &device = series.at(d);
        // Opaque and pale: a translucent fill of ten devices' bands over a year costs the raster
        // engine a quarter of a second per drawing, an opaque one a few milliseconds.
        const QColor band = paleColor(deviceColor(d));
        // An invisible bar from 0 to the minimum carries the visible one: with a minimum of 40 W
        // and a maximum of 90 W the base is 40 high, and the band on it 50, so it covers 40 to 90.
        auto *base = new QCPBars(plot->xAxis, plot->yAxis);
        base->setPen(Qt::NoPen);
        base->setBrush(Qt::NoBrush);
        auto *span = new QCPBars(plot->xAxis, plot->yAxis);
        span->setName(device.name);
        span->setPen(Qt::NoPen);
        span->setBrush(band);
        span->setAntialiased(false);
        span->setAntialiasedFill(false);
        // Widths in axis units, here seconds, so that the bands keep touching when the user zooms.
        span->setWidthType(QCPBars::wtPlotCoords);
        base->setWidthType(QCPBars::wtPlotCoords);
        QVector<double> keys, lows, heights;
        for (int i = 0; i < device.keys.size(); ++i) {
            const double low = device.minimum.at(i);
            const double high = device.maximum.at(i);
            // A gap or a point without spread gets no band; the line of the means still shows the
            // latter.
            if (std::isnan(low) || std::isnan(high) || high <= low)
                continue;
            keys << device.keys.at(i);
            lows << low;
            heights << high - low;
        }
        // Each point stands for its bucket; the widths of the buckets are the distances of the points.
        double width = 3600;
        for (int i = 1; i < device.keys.size(); ++i) {
            const double distance = device.keys.at(i) - device.keys.at(i - 1);
            if (distance > 0 && !std::isnan(device.mean.at(i)) && !std::isnan(device.mean.at(i - 1))) {
                width = std::max(width, distance);
                break;
            }
        }
        base->setWidth(width);
        span->setWidth(width);
        // The last argument says that the keys are sorted already, which spares a sort and makes
        // ascending points a condition on the series passed in.
        base->setData(keys, lows, true);
        span->setData(keys, heights, true);
        span->moveAbove(base);
    }
    // The height follows the means: a washing machine's 2 kW peaks would press every mean of a year
    // into the bottom pixels. The bands run off the top then; the means always fit.
    double highestMean = 0;
    double highestMaximum = 0;
    // Points outside the view do not count, so a peak elsewhere in the year does not flatten what
    // the user has zoomed to.
    const QCPRange visible = plot->xAxis->range();
    for (const PowerSeries &device : series) {
        for (int i = 0; i < device.keys.size(); ++i) {
            if (!visible.contains(device.keys.at(i)))
                continue;
            if (!std::isnan(device.mean.at(i)))
                highestMean = std::max(highestMean, device.mean.at(i));
            if (!std::isnan(device.maximum.at(i)))
                highestMaximum = std::max(highestMaximum, device.maximum.at(i));
        }
    }
    // Bands may take up to three times the highest mean. A mean of 100 W with peaks of 2000 W
    // gives 300, and with 8 % of headroom an axis to 324 W; peaks of only 105 W give 110 and an
    // axis to 118.8 W.
    const double top = std::max(highestMean * 1.1, std::min(highestMaximum, highestMean * 3));
    plot->yAxis->setRange(0, std::max(1.0, top * 1.08));
    // The means last, so that every line lies above every band.
    for (int d = 0; d < series.size(); ++d) {
        const PowerSeries &device = series.at(d);
        QCPGraph *mean = plot->addGraph();
        mean->setName(device.name);
        mean->setPen(QPen(deviceColor(d), 1.6));
        mean->setData(device.keys, device.mean, true);
        mean->addToLegend();
    }
    m_shownPower = series;
}

// ---------------------------------------------------------------------------------------------
// Hover and export

QString EnergyWindow::readoutAt(const QPoint &pos)
{
    QCustomPlot *plot = m_ui->barsChart;
    const QLocale locale;
    // Each device's two parts are asked in turn, the paler one first, and the last device before
    // the others; the first hit answers.
    for (int d = m_ownBars.size() - 1; d >= 0; --d) {
        for (QCPBars *bars : {m_importedBars.at(d), m_ownBars.at(d)}) {
            QVariant details;
            // A miss comes back as a negative distance; a point within a bar gives one just under
            // the tolerance.
            const double distance = bars->selectTest(pos, false, &details);
            if (distance < 0 || distance >= plot->selectionTolerance())
                continue;
            const QCPDataSelection hit = details.value<QCPDataSelection>();
            if (hit.isEmpty())
                continue;
            // The key of a bar is its period's index, stored as a double, hence the rounding
            // before it is used to look things up.
            const int index = int(std::lround(bars->data()->at(hit.dataRange().begin())->key));
            if (index < 0 || index >= m_bars.starts.size())
                continue;
            const DeviceBars &device = m_bars.devices.at(d);
            // Both parts together, whichever of them the pointer is on; the router's share is then
            // named apart in brackets.
            const double wh = device.periodWh(index);
            QString text =
                QStringLiteral("%1 · %2 · %3 · %4")
                    .arg(device.name, energyPeriodLabel(m_bars.period, m_bars.starts.at(index), locale),
                         kWhText(locale, wh), costText(energyCost(wh, m_price)));
            if (device.importedWh.at(index) > 0)
                text += tr(" (%1 from the router)").arg(kWhText(locale, device.importedWh.at(index)));
            return text;
        }
    }
    // Asked last, since the hatched bars lie behind the others: a device's bar on the same period
    // has answered already.
    if (m_unknownBars) {
        QVariant details;
        const double distance = m_unknownBars->selectTest(pos, false, &details);
        const QCPDataSelection hit = details.value<QCPDataSelection>();
        if (distance >= 0 && distance < plot->selectionTolerance() && !hit.isEmpty()) {
            const int index = int(std::lround(m_unknownBars->data()->at(hit.dataRange().begin())->key));
            if (index >= 0 && index < m_bars.starts.size())
                return QStringLiteral("%1 · %2").arg(
                    energyPeriodLabel(m_bars.period, m_bars.starts.at(index), locale), unknownReason(index));
        }
    }
    return {};
}

void EnergyWindow::hoverBars(QMouseEvent *event)
{
    const QString text = readoutAt(event->position().toPoint());
    m_ui->readoutLabel->setText(text);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, m_ui->barsChart);
}

void EnergyWindow::askExportFile()
{
    // One dialog at a time: a second click brings the open one to the front.
    if (m_exportDialog) {
        m_exportDialog->raise();
        return;
    }
    auto *dialog = new QFileDialog(this, tr("Export"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters = exportFilters();
    dialog->setNameFilters(filters);
    // Where the decimal mark is a comma, spreadsheets expect semicolons between fields.
    dialog->selectNameFilter(filters.at(QLocale().decimalPoint() == QStringLiteral(",") ? 1 : 0));
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog, filters](const QString &file) {
        guarded([&] {
            // A filter that is not found gives -1, which is taken as the first format,
            // comma-separated CSV.
            const int index = std::max(0, int(filters.indexOf(dialog->selectedNameFilter())));
            const auto format = ExportFormat(index);
            QString name = file;
            const QString suffix = format == ExportFormat::Png   ? QStringLiteral(".png")
                                   : format == ExportFormat::Pdf ? QStringLiteral(".pdf")
                                                                 : QStringLiteral(".csv");
            // The format follows the chosen filter and not the typed ending: "energy.txt" with a
            // CSV filter is saved as "energy.txt.csv".
            if (!name.endsWith(suffix, Qt::CaseInsensitive))
                name += suffix;
            // CSV from the energy tab goes into two files with names derived from the chosen one,
            // so the status line has to name both.
            const bool twoFiles = m_ui->tabs->currentWidget() == m_ui->energyTab &&
                                  (format == ExportFormat::CsvComma || format == ExportFormat::CsvSemicolon);
            if (exportTo(name, format))
                setStatus(tr("Saved %1")
                              .arg(QDir::toNativeSeparators(
                                  twoFiles ? energyCsvFileNames(name).join(QStringLiteral(", ")) : name)));
        });
    });
    m_exportDialog = dialog;
    // open() returns at once and the window keeps working behind the dialog. Which tab is in front
    // is therefore looked up when a file is chosen, not when the button is clicked.
    dialog->open();
}
