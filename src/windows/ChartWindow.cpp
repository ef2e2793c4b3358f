/*
 * Shows the recorded readings of one device as power, voltage and temperature curves over a chosen
 * time span. A load runs in slices on the event loop: ChartLoader reads the table, the three
 * curves go to m_series, and their views are made before the final replot. m_loading guards that
 * whole run, and view updates outside a load have a slice runner of their own. The chart's mouse
 * events come in through eventFilter() and change the axis ranges, while m_spanMin and m_spanMax
 * keep the span that undoing a zoom returns to. Setting m_timeZoomed keeps a load from moving the
 * time axis the user has set.
 */
#include "windows/ChartWindow.h"
#include "windows/WindowPlacement.h"

#include "core/Clock.h"
#include "core/DateFormats.h"
#include "core/Errors.h"
#include "core/Readings.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/SliceLoader.h"
#include "settings/Settings.h"
#include "windows/ChartEditor.h"
#include "windows/ChartLayers.h"

#include "ui_ChartWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QRubberBand>
#include <QScreen>
#include <QWheelEvent>

#include "windows/ChartPlot.h"

#include <cmath>

namespace {

// A function, not a constant: the caption follows the translation installed when it is shown.
QString windowCaption()
{
    return ChartWindow::tr("Chart view");
}

// Used twice: a drag shorter than this in all counts as a click, and a longer one zooms an axis
// only when the rectangle is at least this long in that direction.
constexpr int MinimumDragPixels = 4;
// The part of the range that remains after one wheel step: 0.85 after one, about 0.72 after two,
// and 1/0.85, about 1.18, after one step the other way.
constexpr double WheelZoomFactor = 0.85;
constexpr int VoltAxisMinimum = 220;
constexpr int VoltAxisHeadroom = 100;        // pixels above the highest voltage
constexpr int ViewPointsPerSlice = 1 << 17;  // a few milliseconds of reducing points to pixel columns
// Shown by a readout with no point under the mouse.
const QString NothingUnderMouse = QStringLiteral("\u2013");

QString leftOutNote()
{
    return ChartWindow::tr(
        "While loading data itwill be checked if new value is like previous value and then skipped.");
}

// The user's long time format without the time zone, which the readings do not carry.
QString timeFormatWithoutZone(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    // Text between single quotes is literal in a Qt time format, so a "t" there stays. "HH:mm:ss
    // t" becomes "HH:mm:ss " and is then trimmed. A doubled quote flips the flag twice and so
    // leaves it as it was.
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result.append(c);
    }
    return result.trimmed();
}

// Date and time of a point as the user writes them; a point at midnight shows its date alone.
QString formatPointTime(double key)
{
    const QLocale locale;
    const QDateTime at = chartKeyToDateTime(key);
    const QString date = shortDate(locale, at.date());
    if (at.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + locale.toString(at.time(), timeFormatWithoutZone(locale));
}

// A value of the table as the readout shows it: "–" for the table's mark of no value; seven digits,
// as many as the table's single-precision values hold (a real -1 °C is written a hair below -1).
QString formatValue(double value)
{
    if (value == NoReading)
        return QString(QChar(0x2013));
    QLocale locale;
    // Keeps 1500 from being written with a thousands separator, whatever the locale.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // A single-precision 230.1 is really 230.1000061; seven digits bring back 230.1.
    return locale.toString(value, 'g', 7);
}

// Every handler of the window runs through this: nothing may leave an event handler.
template<typename F>
void guarded(QWidget *window, F &&f)
{
    // Runs the function at once, before returning, so callers may capture by reference here. A
    // lambda that runs later, from a signal or a timer, has to capture its arguments by value, as
    // the connections in this class do.
    try {
        f();
    } catch (const Exception &e) {
        QMessageBox::critical(window, windowCaption(), e.className() + QStringLiteral(" - ") + e.message());
    } catch (const std::exception &e) {
        QMessageBox::critical(window, windowCaption(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(window, windowCaption(), ChartWindow::tr("Unknown error"));
    }
}

} // namespace

// The settings must not be null, since they are used without a check; database and store may be.
// Only m_slices reports its end to loadEnded(), as the view slices finish their own work with a
// replot.
ChartWindow::ChartWindow(EnergyDatabase *database, Settings *settings, SettingsStore *store, QWidget *parent)
    : QWidget(parent), m_ui(new Ui::ChartWindow), m_database(database), m_settings(settings), m_store(store),
      m_slices(new SliceLoader(this)), m_viewSlices(new SliceLoader(this))
{
    m_ui->setupUi(this);
    connect(m_slices, &SliceLoader::finished, this,
            [this](const QString &error) { guarded(this, [&] { loadEnded(error); }); });
    setWindowTitle(windowCaption());

    m_ui->devicesView->horizontalHeader()->resizeSection(0, 50);
    m_ui->devicesView->horizontalHeader()->resizeSection(1, 180);
    m_ui->devicesView->verticalHeader()->setDefaultSectionSize(m_ui->devicesView->fontMetrics().height() + 6);
    // A table gets its mouse events on the viewport, not on the widget itself, so the filter for
    // double-clicks goes there.
    m_ui->devicesView->viewport()->installEventFilter(this);
    m_ui->devicesView->setToolTip(leftOutNote());

    auto *zoomGroup = new QButtonGroup(this);
    // The ids 0, 1 and 2 are the indexes chooseZoom() expects.
    zoomGroup->addButton(m_ui->zoomHorizontalRadioButton, 0);
    zoomGroup->addButton(m_ui->zoomVerticalRadioButton, 1);
    zoomGroup->addButton(m_ui->zoomBothRadioButton, 2);
    connect(zoomGroup, &QButtonGroup::idClicked, this,
            [this](int id) { guarded(this, [&] { chooseZoom(id); }); });
    connect(m_ui->todayRadioButton, &QRadioButton::clicked, this,
            [this] { guarded(this, [&] { showToday(); }); });
    connect(m_ui->weekRadioButton, &QRadioButton::clicked, this,
            [this] { guarded(this, [&] { showWeek(); }); });
    connect(m_ui->monthRadioButton, &QRadioButton::clicked, this,
            [this] { guarded(this, [&] { showMonth(); }); });
    connect(m_ui->quarterRadioButton, &QRadioButton::clicked, this,
            [this] { guarded(this, [&] { showQuarter(); }); });
    connect(m_ui->yearRadioButton, &QRadioButton::clicked, this,
            [this] { guarded(this, [&] { showYear(); }); });
    connect(m_ui->view3DCheckBox, &QCheckBox::clicked, this, [this] { guarded(this, [&] { toggle3D(); }); });
    connect(m_ui->antialiasCheckBox, &QCheckBox::clicked, this,
            [this] { guarded(this, [&] { applyDrawingMode(); }); });
    connect(m_ui->editChartButton, &QPushButton::clicked, this,
            [this] { guarded(this, [&] { editChart(); }); });

    setupChart();
    for (ChartGraph *series : m_series)
        series->clearSeries();
    // Needs the series and axes that setupChart() has made. No clock can be set yet, so this first
    // span comes from the system clock.
    showToday();
    restorePlacement();
}

ChartWindow::~ChartWindow()
{
    // The program may end with the window open: no hide event reaches this class then.
    if (isVisible())
        guarded(this, [&] { savePlacement(); });
    // An unfinished load ends here, and its connection with it.
    m_slices->cancel();
    // The slice functions use m_series and m_ui, while the runners are child objects that live on
    // until the base class destructor. Both must therefore stop before m_ui is deleted.
    m_viewSlices->cancel();
    if (m_loader)
        m_loader->cancel();
    // Override cursors are a stack shared by the whole application: a load cut short here would
    // otherwise leave the wait cursor on for the other windows.
    if (m_loading)
        QApplication::restoreOverrideCursor();
    delete m_ui;
}

void ChartWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    guarded(this, [&] { savePlacement(); });
}

void ChartWindow::restorePlacement()
{
    ::restorePlacement(this, m_settings->ChartWindowGeometry);
}

// Writes only when the placement has changed since it was last kept. A failed save goes to the log
// instead of a message box, since this runs while the window hides or is destroyed.
void ChartWindow::savePlacement()
{
    const QString text = placementOf(this);
    if (text == m_settings->ChartWindowGeometry)
        return;
    m_settings->ChartWindowGeometry = text;
    if (!m_store)
        return;
    try {
        m_store->saveSettings(*m_settings);
    } catch (const Exception &e) {
        if (m_database && m_database->log())
            m_database->log()->add(QStringLiteral("Error:") + e.message());
    }
}

// The clock is not owned and is asked anew at each call of now(), so it must outlive its use here.
// Null brings back the system clock. A span already shown does not change until the next one is
// chosen or loaded.
void ChartWindow::setClock(const Clock *clock)
{
    m_clock = clock;
}

QDateTime ChartWindow::now() const
{
    return (m_clock ? *m_clock : Clock::system()).now();
}

QCustomPlot *ChartWindow::chart() const
{
    return m_ui->chart;
}

bool ChartWindow::is3D() const
{
    return m_depth && m_depth->visible();
}

// ---------------------------------------------------------------------------------------------
// Chart set-up

void ChartWindow::setupChart()
{
    QCustomPlot *plot = m_ui->chart;
    plot->setMouseTracking(true);
    plot->installEventFilter(this);
    // Must come before the graphs are made: each would otherwise enter itself in the legend,
    // beside the CheckLegendItem that setupLegend() adds for it.
    plot->setAutoAddPlottableToLegend(false);
    // The plot's own dragging, zooming and selecting stay off, because chartMouseEvent() turns the
    // mouse into range changes itself.
    plot->setInteractions(QCP::Interactions());
    plot->setLocale(QLocale());
    // DepthLayer is given this layer by name, so the layer has to exist first. Just above the
    // background it is drawn before the grid and the curves, which then lie over the walls.
    plot->addLayer(QStringLiteral("depth"), plot->layer(QStringLiteral("background")), QCustomPlot::limAbove);

    // Captions in the user's language; object names in English, which the chart settings name boxes by.
    auto *power = new ChartGraph(plot->xAxis, plot->yAxis, ChartGraph::HitShape::Area);
    power->setName(tr("Power"));
    power->setObjectName(QStringLiteral("Power"));
    power->setPen(QPen(QColor(28, 100, 170), 1.0));
    // Makes this a filled series before setSeriesColor(), which gives such a series its gradient.
    power->setBrush(QBrush(Qt::SolidPattern));
    power->setSeriesColor(QColor(28, 100, 170));

    auto *volt = new ChartGraph(plot->xAxis, plot->yAxis2, ChartGraph::HitShape::Line);
    volt->setName(tr("Volt"));
    volt->setObjectName(QStringLiteral("Volt"));
    volt->setPen(QPen(Qt::black, 1.0, Qt::DashLine));

    auto *temp = new ChartGraph(plot->xAxis, plot->yAxis, ChartGraph::HitShape::Line);
    temp->setName(tr("Temp"));
    temp->setObjectName(QStringLiteral("Temp"));
    temp->setPen(QPen(QColor(255, 128, 0), 2.0));

    // The order is fixed: power, volt, temp. loadSlice() fills the curves by these indexes, and
    // the readout and the axis scaling pick their series by them.
    m_series[0] = power;
    m_series[1] = volt;
    m_series[2] = temp;

    for (ChartGraph *series : m_series) {
        series->setViewInParts(true);
        // The signal is emitted while the plot is drawing. The queued connection puts the work off
        // until the drawing is over, so that no view is changed or replotted from inside it.
        connect(
            series, &ChartGraph::viewOutdated, this, [this] { guarded(this, [&] { updateViewsSoon(); }); },
            Qt::QueuedConnection);
    }

    m_depth = new DepthLayer(plot, plot->axisRect(), QStringLiteral("depth"));
    m_depth->setGraphs({power, volt, temp});
    m_depth->setVisible(false);

    // A child of the plot, so its geometry is in the same widget pixels as the mouse positions of
    // the plot's events.
    m_rubberBand = new QRubberBand(QRubberBand::Rectangle, plot);
    m_rubberBand->hide();

    setupAxes();
    setupLegend();
    applyDrawingMode();
    connect(plot, &QCustomPlot::afterLayout, this, [this] { guarded(this, [&] { keepVoltHeadroom(); }); });
}

void ChartWindow::setupAxes()
{
    QCustomPlot *plot = m_ui->chart;

    plot->xAxis->setTicker(
        QSharedPointer<QCPAxisTicker>(new LocalTimeTicker(plot->xAxis, LocalTimeTicker::Labels::TimeOfDay)));
    // The vertical grid lines come from the top axis instead, so that they mark days and not
    // hours.
    plot->xAxis->grid()->setVisible(false);

    plot->xAxis2->setVisible(true);
    plot->xAxis2->setTickLabels(true);
    plot->xAxis2->setTicker(
        QSharedPointer<QCPAxisTicker>(new LocalTimeTicker(plot->xAxis2, LocalTimeTicker::Labels::DayMonth)));
    plot->xAxis2->grid()->setVisible(true);
    plot->xAxis2->grid()->setPen(QPen(QColor(190, 190, 190), 1.0, Qt::DotLine));

    // Both time axes show one range: the top one names the days of the bottom one's hours.
    connect(plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), plot->xAxis2,
            qOverload<const QCPRange &>(&QCPAxis::setRange));
    // This does not go round in circles: an axis set to the range it already has emits no
    // rangeChanged.
    connect(plot->xAxis2, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), plot->xAxis,
            qOverload<const QCPRange &>(&QCPAxis::setRange));

    plot->yAxis->setLabel(tr("Watt"));
    plot->yAxis->setNumberFormat(QStringLiteral("f"));
    plot->yAxis->setNumberPrecision(1);
    plot->yAxis->grid()->setPen(QPen(QColor(215, 215, 215), 1.0, Qt::SolidLine));

    plot->yAxis2->setVisible(true);
    plot->yAxis2->setTickLabels(true);
    plot->yAxis2->setLabel(tr("Volt"));
    auto volts = QSharedPointer<QCPAxisTickerFixed>::create();
    volts->setTickStep(1.0);
    // Allows only whole multiples of one volt as steps. With no decimals in the labels, a step of
    // half a volt would give neighbouring ticks the same text.
    volts->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    plot->yAxis2->setTicker(volts);
    plot->yAxis2->setNumberFormat(QStringLiteral("f"));
    plot->yAxis2->setNumberPrecision(0);
}

void ChartWindow::setupLegend()
{
    QCustomPlot *plot = m_ui->chart;
    QCPLegend *legend = plot->legend;
    legend->setVisible(true);
    legend->setFillOrder(QCPLegend::foColumnsFirst);
    legend->setBorderPen(QPen(QColor(170, 170, 170)));
    legend->setColumnSpacing(18);
    for (ChartGraph *series : m_series)
        legend->addItem(new CheckLegendItem(legend, series));

    // Below the chart, centred: a row of its own with stretching cells either side.
    auto *row = new QCPLayoutGrid;
    plot->plotLayout()->addElement(1, 0, row);
    // Stretch factors must be above zero; one this small leaves the legend row at about its
    // minimum height and gives the rest to the plot.
    plot->plotLayout()->setRowStretchFactor(1, 0.001);
    row->setMargins(QMargins(5, 0, 5, 6));
    row->addElement(0, 0, new QCPLayoutElement(plot));
    // An element has one layout at a time: adding the legend here takes it out of the corner of
    // the axis rectangle where QCustomPlot puts it at first.
    row->addElement(0, 1, legend);
    row->addElement(0, 2, new QCPLayoutElement(plot));
    row->setColumnStretchFactor(0, 1);
    row->setColumnStretchFactor(1, 0.001);
    row->setColumnStretchFactor(2, 1);

    connect(plot, &QCustomPlot::legendClick, this,
            [this](QCPLegend *l, QCPAbstractLegendItem *item, QMouseEvent *) {
                guarded(this, [&] { toggleSeries(l, item); });
            });
}

// A click on the legend beside its entries comes with no item; the cast then gives null and
// nothing happens. The left axis is fitted again because hiding power or temperature changes its
// range, but not over a range the user has zoomed to.
void ChartWindow::toggleSeries(QCPLegend *, QCPAbstractLegendItem *item)
{
    auto *entry = qobject_cast<QCPPlottableLegendItem *>(item);
    if (!entry || !entry->plottable())
        return;
    entry->plottable()->setVisible(!entry->plottable()->visible());
    if (!m_timeZoomed)
        rescaleAxis(m_ui->chart->yAxis);
    m_ui->chart->replot();
}

// ---------------------------------------------------------------------------------------------
// Device list and loading

void ChartWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    guarded(this, [&] { fillDevicesView(); });
}

// Builds the list anew from the settings, which drops the selection. Row and device index are the
// same afterwards; showDevice() relies on that.
void ChartWindow::fillDevicesView()
{
    QTableWidget *list = m_ui->devicesView;
    list->clearContents();
    list->setRowCount(0);
    const FritzDeviceList &devices = m_settings->devices;
    list->setRowCount(int(devices.size()));
    for (int row = 0; row < devices.size(); ++row) {
        const FritzDevice &device = devices.at(row);
        list->setItem(row, 0, new QTableWidgetItem(QString::number(device.ID)));
        list->setItem(row, 1, new QTableWidgetItem(device.Name));
    }
}

// Reads the id from the first column of the selected row, whichever of its cells is selected.
// Without a selection the chart stays as it is.
void ChartWindow::loadSelectedDevice()
{
    const QList<QTableWidgetItem *> selected = m_ui->devicesView->selectedItems();
    if (selected.isEmpty())
        return;
    const QTableWidgetItem *idItem = m_ui->devicesView->item(selected.first()->row(), 0);
    if (!idItem || idItem->text().isEmpty())
        return;
    loadDevice(idItem->text());
}

void ChartWindow::showDevice(const QString &ain)
{
    // The list's rows are the configured devices, in their order.
    fillDevicesView();
    const int index = m_settings->findDevice(ain);
    if (index < 0)
        return;
    m_ui->devicesView->selectRow(index);
    loadDevice(QString::number(m_settings->devices.at(index).ID));
}

void ChartWindow::showToday()
{
    applyResolution(ChartResolution::Today);
}

void ChartWindow::showWeek()
{
    applyResolution(ChartResolution::Week);
}

void ChartWindow::showMonth()
{
    applyResolution(ChartResolution::Month);
}

void ChartWindow::showQuarter()
{
    applyResolution(ChartResolution::Quarter);
}

void ChartWindow::showYear()
{
    applyResolution(ChartResolution::Year);
}

// Changes only the axes: the curves keep the readings of the last load, and the new span decides
// what the next loadDevice() asks for.
void ChartWindow::applyResolution(ChartResolution resolution)
{
    m_resolution = resolution;
    applyTimeRange(chartSpan(resolution, now()));
    rescaleValueAxes();
    m_ui->chart->replot();
}

// The span is stored first because rescaleAxis() takes the time range from these members. Clearing
// m_timeZoomed lets loads and legend clicks fit the axes again.
void ChartWindow::applyTimeRange(const ChartSpan &span)
{
    m_spanMin = span.axisMin;
    m_spanMax = span.axisMax;
    m_timeZoomed = false;
    rescaleAxis(m_ui->chart->xAxis2);
    rescaleAxis(m_ui->chart->xAxis);
}

void ChartWindow::loadDevice(const QString &id)
{
    // A second double-click during a load must not start another one over it.
    if (m_loading)
        return;
    // A view still being made belongs to the readings that are cleared next.
    m_viewSlices->cancel();
    for (ChartGraph *series : m_series)
        series->clearSeries();
    m_ui->chart->replot();
    if (id.isEmpty())
        return;
    bool isNumber = false;
    const qint64 devId = id.toLongLong(&isNumber);
    if (!isNumber)
        return;
    EnergyDatabase *db = m_database;
    if (!db) {
        QMessageBox::critical(this, windowCaption(), tr("No database is open."));
        return;
    }
    const QString table = m_settings->TableName.isEmpty() ? db->tableName() : m_settings->TableName;

    // Everything a load keeps between slices is set back here, before the first slice can run. The
    // cursor set below is taken back by endLoad(), or by the destructor if the window goes first.
    m_loader = std::make_unique<ChartLoader>(db, table, devId, chartSpan(m_resolution, now()));
    m_loadStage = LoadStage::Reading;
    m_loaderOpened = false;
    m_failuresLogged = 0;
    m_loading = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_loadFailure.clear();
    // A slice returns true when there is nothing more to do. Testing m_loading first keeps
    // loadSlice() from touching a loader that endLoad() has already let go.
    m_slices->start([this] { return !m_loading || loadSlice(&m_loadFailure); });
}

bool ChartWindow::isInLoadSlice() const
{
    return m_slices->isInSlice();
}

void ChartWindow::loadEnded(const QString &error)
{
    // A copy, since the message box below runs the event loop, where a new load may start and
    // clear m_loadFailure.
    QString failure = m_loadFailure;
    if (!error.isEmpty()) {
        endLoad();
        failure = error;
    }
    // The load is over before anything that may run the event loop or end the window.
    if (!failure.isEmpty()) {
        m_ui->chart->replot();
        QMessageBox::critical(this, windowCaption(), failure);
    } else if (!m_loading && m_loadStage == LoadStage::Drawing) {
        emit loaded();
    }
}

// May be called more than once for a load: the test makes sure that the cursor is restored exactly
// once for the one that loadDevice() set. Lets go of the loader and of m_loaded, so whatever still
// needs them has to come before.
void ChartWindow::endLoad()
{
    if (!m_loading)
        return;
    m_loading = false;
    m_loader.reset();
    m_loaded = ChartData();
    QApplication::restoreOverrideCursor();
}

// Called after each reading step. m_failuresLogged remembers how far the list has been written, so
// that each failure is logged once; without a log the count moves on all the same. Needs m_loader,
// so it runs before endLoad().
void ChartWindow::logFailures()
{
    const QStringList &failures = m_loader->data().failures;
    TextLog *log = m_database ? m_database->log() : nullptr;
    for (; m_failuresLogged < failures.size(); ++m_failuresLogged) {
        if (log)
            log->add(failures.at(m_failuresLogged));
    }
}

void ChartWindow::showCounts(const QStringList &lines)
{
    if (TextLog *log = m_database ? m_database->log() : nullptr) {
        for (const QString &line : lines)
            log->add(line);
    }
    m_ui->devicesView->setToolTip(leftOutNote() + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
}

// Does one slice and returns true when the load is over, having called endLoad(). The stages
// follow each other as Reading, Curves, Drawing; returning false lets the event loop run before
// the next slice, which keeps the window alive during a long load.
bool ChartWindow::loadSlice(QString *failure)
{
    switch (m_loadStage) {
    case LoadStage::Reading: {
        // Opening the file and running the query take a slice of their own.
        const bool finished = m_loader->step(m_loaderOpened ? ChartLoader::ProgressRows : 0);
        m_loaderOpened = true;
        logFailures();
        if (!finished)
            return false;
        const ChartData &data = m_loader->data();
        // Ends without a message. The stage is still Reading, so loadEnded() does not emit
        // loaded() either.
        if (data.cancelled) {
            endLoad();
            return true;
        }
        if (data.queryFailed) {
            *failure = data.error.isEmpty() ? tr("The readings could not be read.") : data.error;
            endLoad();
            return true;
        }
        // One beep tells that a device records no voltage; one per row would go on for minutes.
        if (data.voltageMissing)
            QApplication::beep();
        // From here on the data lives in m_loaded, and the later stages no longer ask the loader.
        m_loaded = m_loader->takeData();
        m_loadStage = LoadStage::Curves;
        m_curve = 0;
        return false;
    }
    case LoadStage::Curves: {
        ChartSeriesData *curves[] = {&m_loaded.power, &m_loaded.volt, &m_loaded.temp};
        ChartSeriesData &curve = *curves[m_curve];
        // Moves the points into the series instead of copying them, which leaves the curve in
        // m_loaded empty. One curve is handed over per slice.
        m_series[m_curve]->setSeries(std::move(curve.keys), std::move(curve.values), m_loaded.lastKey);
        if (++m_curve < 3)
            return false;
        // Unless the user has moved it, the time axis ends at the moment of the load, so that the
        // readings taken since the span was chosen are in view.
        if (!m_timeZoomed)
            applyTimeRange(chartSpan(m_resolution, now()));
        rescaleValueAxes();
        // Lays the plot out for the new value ranges (the labels' widths move the pixel columns)
        // before the views are made for its columns; long series show nothing yet.
        m_ui->chart->replot();
        m_loadStage = LoadStage::Drawing;
        return false;
    }
    case LoadStage::Drawing:
        if (!updateViews())
            return false;
        break;
    }
    // Before endLoad(), which empties m_loaded.
    showCounts(m_loaded.countLines());
    endLoad();
    m_ui->chart->replot();
    return true;
}

// Does at most one part of one series per call and returns true only when a call finds all views
// current. A series of three million points takes up to 23 calls at 131072 points each. Every call
// starts again at the first series, so an axis that moved in between is noticed.
bool ChartWindow::updateViews()
{
    for (ChartGraph *series : m_series) {
        if (!series->viewIsCurrent()) {
            series->updateView(ViewPointsPerSlice);
            return false;
        }
    }
    return true;
}

// A long series shows the view it has until the new one is made; a load makes its own.
void ChartWindow::updateViewsSoon()
{
    if (m_loading || m_viewSlices->isRunning())
        return;
    m_viewSlices->start([this] {
        // A load that began in the meantime makes the views itself, in its Drawing stage.
        if (m_loading)
            return true;
        if (!updateViews())
            return false;
        m_ui->chart->replot();
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Axis ranges

void ChartWindow::rescaleValueAxes()
{
    rescaleAxis(m_ui->chart->yAxis);
    rescaleAxis(m_ui->chart->yAxis2);
}

// Fits one axis by the window's own rules: time axes to the stored span, the left axis to the
// visible power and temperature series, the right one to the voltages. Does not replot; that is
// left to the caller.
void ChartWindow::rescaleAxis(QCPAxis *axis)
{
    QCustomPlot *plot = m_ui->chart;
    if (axis == plot->xAxis || axis == plot->xAxis2) {
        axis->setRange(chartKey(m_spanMin), chartKey(m_spanMax));
        return;
    }
    if (axis == plot->yAxis) {
        QCPRange range;
        bool any = false;
        for (ChartGraph *series : {m_series[0], m_series[2]}) {
            bool found = false;
            const QCPRange r = series->getValueRange(found);
            if (!series->visible() || !found)
                continue;
            range = any ? QCPRange(std::min(range.lower, r.lower), std::max(range.upper, r.upper)) : r;
            any = true;
        }
        if (!any)
            range = QCPRange(0, 10);
        // The power area stands on zero.
        if (m_series[0]->visible())
            range.expand(0.0);
        // Five percent of the range, but at least 0.5, so that a flat curve still gets some
        // height. Power from 0 to 200 gives 0 to 210. The lower end gets a margin only when it is
        // below zero: -5 to 95 becomes -10 to 100.
        const double margin = std::max(range.size() * 0.05, 0.5);
        axis->setRange(range.lower < 0 ? range.lower - margin : range.lower, range.upper + margin);
        return;
    }
    if (axis == plot->yAxis2) {
        // Remembered so that keepVoltHeadroom() can tell this range from one the user has set.
        m_voltAutoRange = automaticVoltRange();
        axis->setRange(m_voltAutoRange);
        return;
    }
    axis->rescale();
}

QCPRange ChartWindow::automaticVoltRange() const
{
    double highest = VoltAxisMinimum + 1;
    bool found = false;
    const QCPRange r = m_series[1]->getValueRange(found);
    if (found)
        highest = std::max(highest, r.upper);
    // At least twice the headroom, so that the divisor below is never under one half, even while
    // the plot is tiny or not laid out yet.
    const double height = std::max(m_ui->chart->axisRect()->height(), VoltAxisHeadroom * 2);
    // Leaves VoltAxisHeadroom pixels between the highest voltage and the top of the axis.
    const double upper =
        (highest - VoltAxisMinimum * VoltAxisHeadroom / height) / (1.0 - VoltAxisHeadroom / height);
    // With a highest voltage of 240 and a plot 400 pixels high, the upper end is (240 - 55) /
    // 0.75, about 246.7. The 6.7 volts above the curve are then a quarter of the axis, which is
    // 100 pixels. Without readings the highest counts as 221, so the range is never empty.
    return QCPRange(VoltAxisMinimum, upper);
}

// The headroom above the voltages is in pixels: it follows the height of the plot, as long as
// nobody has zoomed, scrolled or fixed the axis since it was set.
void ChartWindow::keepVoltHeadroom()
{
    QCPAxis *axis = m_ui->chart->yAxis2;
    if (axis->range() != m_voltAutoRange)
        return;
    const QCPRange wanted = automaticVoltRange();
    // Ends the cycle: the replot asked for below lays the plot out again, which calls this method
    // again, until the height no longer changes the result.
    if (qFuzzyCompare(wanted.upper, m_voltAutoRange.upper))
        return;
    m_voltAutoRange = wanted;
    axis->setRange(wanted);
    replotSoon();
}

// ---------------------------------------------------------------------------------------------
// Mouse

void ChartWindow::showReadoutAt(int x, int y)
{
    const QPointF pos(x, y);
    const int p = m_series[0]->pointAt(pos);
    if (p < 0) {
        m_ui->timeLabel->setText(NothingUnderMouse);
        m_ui->powerLabel->setText(NothingUnderMouse);
    } else {
        m_ui->timeLabel->setText(formatPointTime(m_series[0]->pointKey(p)));
        m_ui->powerLabel->setText(formatValue(m_series[0]->pointValue(p)));
    }
    const int v = m_series[1]->pointAt(pos);
    m_ui->voltLabel->setText(v < 0 ? NothingUnderMouse : formatValue(m_series[1]->pointValue(v)));
    const int t = m_series[2]->pointAt(pos);
    m_ui->tempLabel->setText(t < 0 ? NothingUnderMouse : formatValue(m_series[2]->pointValue(t)));

    // Compared before the new states are set; moving the mouse without entering or leaving a line
    // then costs no replot.
    const bool changed = m_series[1]->highlighted() != (v >= 0) || m_series[2]->highlighted() != (t >= 0);
    m_series[1]->setHighlighted(v >= 0);
    m_series[2]->setHighlighted(t >= 0);
    if (changed)
        replotSoon();
}

void ChartWindow::clearReadout()
{
    for (QLabel *label : {m_ui->timeLabel, m_ui->powerLabel, m_ui->voltLabel, m_ui->tempLabel})
        label->setText(NothingUnderMouse);
    for (ChartGraph *series : m_series)
        series->setHighlighted(false);
}

// Takes the drag as it was made, from its start to its end. One that ends above its start undoes
// the zoom, whichever way it went sideways; one that goes down zooms, to the left as well as to
// the right.
void ChartWindow::zoomRect(const QRect &dragged)
{
    const QPoint from = dragged.topLeft();
    const QPoint to = dragged.bottomRight();
    if (to.y() < from.y()) {
        undoZoom();
        return;
    }
    const QRect r = QRect(from, to).normalized();
    QCustomPlot *plot = m_ui->chart;
    if (m_zoomOrientations.testFlag(Qt::Horizontal) && r.width() >= MinimumDragPixels) {
        plot->xAxis->setRange(plot->xAxis->pixelToCoord(r.left()), plot->xAxis->pixelToCoord(r.right()));
        m_timeZoomed = true;
    }
    if (m_zoomOrientations.testFlag(Qt::Vertical) && r.height() >= MinimumDragPixels) {
        // Pixels count downwards while values grow upwards, so the bottom edge gives the lower end
        // of the range.
        for (QCPAxis *axis : {plot->yAxis, plot->yAxis2})
            axis->setRange(axis->pixelToCoord(r.bottom()), axis->pixelToCoord(r.top()));
        m_timeZoomed = true;
    }
    plot->replot();
}

// Goes back to the span last chosen or loaded. applyTimeRange() reads only the two axis ends, so
// the dates may stay empty.
void ChartWindow::undoZoom()
{
    applyTimeRange(ChartSpan{QDate(), QDate(), m_spanMin, m_spanMax});
    rescaleValueAxes();
    m_ui->chart->replot();
}

void ChartWindow::zoomWheel(const QPoint &pos, double steps)
{
    QCustomPlot *plot = m_ui->chart;
    const double factor = std::pow(WheelZoomFactor, steps);
    if (m_zoomOrientations.testFlag(Qt::Horizontal)) {
        // Scales about the time under the mouse, which therefore keeps its place. The top axis
        // follows through its connection.
        plot->xAxis->scaleRange(factor, plot->xAxis->pixelToCoord(pos.x()));
        m_timeZoomed = true;
    }
    if (m_zoomOrientations.testFlag(Qt::Vertical)) {
        for (QCPAxis *axis : {plot->yAxis, plot->yAxis2})
            axis->scaleRange(factor, axis->pixelToCoord(pos.y()));
        m_timeZoomed = true;
    }
    replotSoon();
}

void ChartWindow::scrollBy(const QPoint &pixels)
{
    QCustomPlot *plot = m_ui->chart;
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis, plot->yAxis2}) {
        const int delta = axis->orientation() == Qt::Horizontal ? pixels.x() : pixels.y();
        if (delta == 0)
            continue;
        // The distance between two pixels in the units of the axis, with the sign that makes the
        // curves follow the mouse. With 100 units over 500 pixels, a drag of 10 pixels to the
        // right moves the range back by 2.
        axis->moveRange(axis->pixelToCoord(0) - axis->pixelToCoord(delta));
    }
    m_timeZoomed = true;
    replotSoon();
}

bool ChartWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Stays false when the handler throws, so the event then goes on to the widget as usual.
    bool handled = false;
    guarded(this, [&] {
        if (watched == m_ui->devicesView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
            // The selected row loads, wherever in the list the double-click lands.
            QTimer::singleShot(0, this, [this] { guarded(this, [&] { loadSelectedDevice(); }); });
        } else if (watched == m_ui->chart) {
            handled = chartMouseEvent(event);
        }
    });
    return handled || QWidget::eventFilter(watched, event);
}

// Returns true only for the wheel, which is used up here. The other events go on to the plot,
// which needs the presses and releases for its legend clicks.
bool ChartWindow::chartMouseEvent(QEvent *event)
{
    QCustomPlot *plot = m_ui->chart;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        // A zoom starts only inside the axes, so that a click on the legend does not begin a drag.
        // Scrolling may start anywhere on the chart.
        if (e->button() == Qt::LeftButton && plot->axisRect()->rect().contains(pos)) {
            m_zoomDragging = true;
            m_dragStart = pos;
            m_rubberBand->setGeometry(QRect(pos, QSize()));
            m_rubberBand->show();
        } else if (e->button() == Qt::RightButton) {
            m_scrolling = true;
            m_scrollLast = pos;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        if (m_zoomDragging)
            m_rubberBand->setGeometry(QRect(m_dragStart, pos).normalized());
        if (m_scrolling) {
            // Moves by the step since the last event, not since the press, because each call
            // shifts the range left by the one before.
            scrollBy(pos - m_scrollLast);
            m_scrollLast = pos;
        }
        showReadoutAt(pos.x(), pos.y());
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        if (e->button() == Qt::LeftButton && m_zoomDragging) {
            m_zoomDragging = false;
            m_rubberBand->hide();
            // The rectangle is not normalized, as zoomRect() reads the direction of the drag from
            // it.
            if ((pos - m_dragStart).manhattanLength() >= MinimumDragPixels)
                zoomRect(QRect(m_dragStart, pos));
        } else if (e->button() == Qt::RightButton) {
            m_scrolling = false;
        }
        return false;
    }
    case QEvent::Wheel: {
        auto *e = static_cast<QWheelEvent *>(event);
        // A usual wheel notch is 120 units. Finer wheels and touchpads send less, which gives part
        // of a step: 60 is half a step, a factor of about 0.92.
        zoomWheel(e->position().toPoint(), e->angleDelta().y() / 120.0);
        return true;
    }
    case QEvent::Leave:
        clearReadout();
        replotSoon();
        return false;
    case QEvent::Resize:
        // The filter sees the event before the plot does, so the offsets are worked out a turn of
        // the event loop later, from the new size.
        if (is3D())
            QTimer::singleShot(0, this, [this] { guarded(this, [&] { apply3D(); }); });
        return false;
    default:
        return false;
    }
}

// Requests made before the event loop runs again end in one replot, which suits the mouse
// handlers, where many events may come in a row.
void ChartWindow::replotSoon()
{
    m_ui->chart->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------------------------------------
// Options

void ChartWindow::chooseZoom(int index)
{
    if (index == 0)
        m_zoomOrientations = Qt::Horizontal;
    else if (index == 1)
        m_zoomOrientations = Qt::Vertical;
    else
        m_zoomOrientations = Qt::Horizontal | Qt::Vertical;
}

void ChartWindow::toggle3D()
{
    apply3D();
}

void ChartWindow::apply3D()
{
    const bool on = m_ui->view3DCheckBox->isChecked();
    m_depth->setVisible(on);
    // The back wall reaches up and to the right by the depth: the top and right axes step aside.
    // The depth follows the plot, which shrinks by the offsets: settle them in a few rounds.
    for (int round = 0; round < 3; ++round) {
        // Switched off, the offsets go back to zero and the axes return to the edges of the plot.
        const int depth = on ? m_depth->depth() : 0;
        m_ui->chart->xAxis2->setOffset(depth);
        m_ui->chart->yAxis2->setOffset(depth);
        // Runs the layout without drawing, so that the next round measures the depth on the plot
        // as these offsets have left it.
        for (auto phase :
             {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
            m_ui->chart->plotLayout()->update(phase);
    }
    m_ui->chart->replot();
}

void ChartWindow::applyDrawingMode()
{
    QCustomPlot *plot = m_ui->chart;
    const bool smooth = m_ui->antialiasCheckBox->isChecked();
    // QCustomPlot has one set of elements forced to be smooth and one forced not to be; those in
    // neither follow their own setting. Filling one set and emptying the other leaves no element
    // to its own setting.
    plot->setAntialiasedElements(smooth ? QCP::aeAll : QCP::aeNone);
    plot->setNotAntialiasedElements(smooth ? QCP::aeNone : QCP::aeAll);
    plot->replot();
}

void ChartWindow::editChart()
{
    // The editor fits axes through this callback, so its result follows the same rules as the
    // window's own scaling. It runs modally, so the captured window and the editor itself stay in
    // place until exec() returns.
    ChartEditor editor(
        m_ui->chart, [this](QCPAxis *axis) { rescaleAxis(axis); }, this);
    editor.exec();
}
