#include "windows/ChartWindow.h"

#include "windows/ChartEditor.h"
#include "windows/ChartLayers.h"
#include "core/Errors.h"
#include "database/EnergyDatabase.h"
#include "settings/SettingsGlobals.h"

#include "ui_ChartWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCursor>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QRubberBand>
#include <QWheelEvent>

#include "windows/ChartPlot.h"

#include <cmath>

ChartWindow *Form1 = nullptr;

namespace {

const QString WindowCaption = QStringLiteral("Chart view");
constexpr int MinimumDragPixels = 4;
constexpr double WheelZoomFactor = 0.85;
constexpr int VoltAxisMinimum = 220;
constexpr int VoltAxisHeadroom = 100; // pixels above the highest voltage

// The user's long time format without the time zone, which the readings do not carry.
QString timeFormatWithoutZone(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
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
    const QString date = locale.toString(at.date(), QLocale::ShortFormat);
    if (at.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + locale.toString(at.time(), timeFormatWithoutZone(locale));
}

QString formatValue(double value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

// Every handler of the window runs through this: nothing may leave an event handler.
template<typename F>
void guarded(QWidget *window, F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        QMessageBox::critical(window, WindowCaption, e.className() + QStringLiteral(" - ") + e.message());
    } catch (const std::exception &e) {
        QMessageBox::critical(window, WindowCaption, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(window, WindowCaption, QStringLiteral("Unknown error"));
    }
}

// Shows the wait cursor while a load runs, and takes it away on every way out.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

ChartWindow::ChartWindow(QWidget *parent)
    : QWidget(parent), ui(new Ui::ChartWindow), m_clock([] { return QDateTime::currentDateTime(); })
{
    ui->setupUi(this);
    setWindowTitle(WindowCaption);

    ui->lv->horizontalHeader()->resizeSection(0, 50);
    ui->lv->horizontalHeader()->resizeSection(1, 180);
    ui->lv->verticalHeader()->setDefaultSectionSize(ui->lv->fontMetrics().height() + 6);
    ui->lv->viewport()->installEventFilter(this);
    ui->Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto *zoomGroup = new QButtonGroup(this);
    zoomGroup->addButton(ui->rbZoomHorizontal, 0);
    zoomGroup->addButton(ui->rbZoomVertical, 1);
    zoomGroup->addButton(ui->rbZoomBoth, 2);
    connect(zoomGroup, &QButtonGroup::idClicked, this,
            [this](int id) { guarded(this, [&] { rbZoomClick(id); }); });
    connect(ui->rbToday, &QRadioButton::clicked, this, [this] { guarded(this, [&] { rbTodayClick(); }); });
    connect(ui->rbWeek, &QRadioButton::clicked, this, [this] { guarded(this, [&] { rbWeekClick(); }); });
    connect(ui->rbMonth, &QRadioButton::clicked, this, [this] { guarded(this, [&] { rbMonthClick(); }); });
    connect(ui->rbQuarter, &QRadioButton::clicked, this,
            [this] { guarded(this, [&] { rbQuarterClick(); }); });
    connect(ui->cb3D, &QCheckBox::clicked, this, [this] { guarded(this, [&] { cb3DClick(); }); });
    connect(ui->cbAntialias, &QCheckBox::clicked, this,
            [this] { guarded(this, [&] { cbAntialiasClick(); }); });
    connect(ui->cbGDI, &QCheckBox::clicked, this, [this] { guarded(this, [&] { cbGDIClick(); }); });
    connect(ui->Button1, &QPushButton::clicked, this, [this] { guarded(this, [&] { Button1Click(); }); });

    setupChart();
    for (ChartGraph *series : m_series)
        series->clearSeries();
    rbTodayClick();
}

ChartWindow::~ChartWindow()
{
    delete ui;
}

void ChartWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QCustomPlot *ChartWindow::chart() const
{
    return ui->ch;
}

bool ChartWindow::is3D() const
{
    return m_depth && m_depth->visible();
}

// ---------------------------------------------------------------------------------------------
// Chart set-up

void ChartWindow::setupChart()
{
    QCustomPlot *ch = ui->ch;
    ch->setMouseTracking(true);
    ch->installEventFilter(this);
    ch->setAutoAddPlottableToLegend(false);
    ch->setInteractions(QCP::Interactions());
    ch->setLocale(QLocale());
    ch->addLayer(QStringLiteral("depth"), ch->layer(QStringLiteral("background")), QCustomPlot::limAbove);

    auto *power = new ChartGraph(ch->xAxis, ch->yAxis, ChartGraph::HitShape::Area);
    power->setName(QStringLiteral("Power"));
    power->setPen(QPen(QColor(28, 100, 170), 1.0));
    power->setBrush(QBrush(Qt::SolidPattern));
    power->setSeriesColor(QColor(28, 100, 170));

    auto *volt = new ChartGraph(ch->xAxis, ch->yAxis2, ChartGraph::HitShape::Line);
    volt->setName(QStringLiteral("Volt"));
    volt->setPen(QPen(Qt::black, 1.0, Qt::DashLine));

    auto *temp = new ChartGraph(ch->xAxis, ch->yAxis, ChartGraph::HitShape::Line);
    temp->setName(QStringLiteral("Temp"));
    temp->setPen(QPen(QColor(255, 128, 0), 2.0));

    m_series[0] = power;
    m_series[1] = volt;
    m_series[2] = temp;

    m_depth = new DepthLayer(ch, ch->axisRect(), QStringLiteral("depth"));
    m_depth->setGraphs({power, volt, temp});
    m_depth->setVisible(false);

    m_rubberBand = new QRubberBand(QRubberBand::Rectangle, ch);
    m_rubberBand->hide();

    setupAxes();
    setupLegend();
    applyDrawingMode();
    connect(ch, &QCustomPlot::afterLayout, this, [this] { guarded(this, [&] { keepVoltHeadroom(); }); });
}

void ChartWindow::setupAxes()
{
    QCustomPlot *ch = ui->ch;

    ch->xAxis->setTicker(
        QSharedPointer<QCPAxisTicker>(new LocalTimeTicker(ch->xAxis, LocalTimeTicker::Labels::TimeOfDay)));
    ch->xAxis->grid()->setVisible(false);

    ch->xAxis2->setVisible(true);
    ch->xAxis2->setTickLabels(true);
    ch->xAxis2->setTicker(
        QSharedPointer<QCPAxisTicker>(new LocalTimeTicker(ch->xAxis2, LocalTimeTicker::Labels::DayMonth)));
    ch->xAxis2->grid()->setVisible(true);
    ch->xAxis2->grid()->setPen(QPen(QColor(190, 190, 190), 1.0, Qt::DotLine));

    // Both time axes show one range: the top one names the days of the bottom one's hours.
    connect(ch->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), ch->xAxis2,
            qOverload<const QCPRange &>(&QCPAxis::setRange));
    connect(ch->xAxis2, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), ch->xAxis,
            qOverload<const QCPRange &>(&QCPAxis::setRange));

    ch->yAxis->setLabel(QStringLiteral("Watt"));
    ch->yAxis->setNumberFormat(QStringLiteral("f"));
    ch->yAxis->setNumberPrecision(1);
    ch->yAxis->grid()->setPen(QPen(QColor(215, 215, 215), 1.0, Qt::SolidLine));

    ch->yAxis2->setVisible(true);
    ch->yAxis2->setTickLabels(true);
    ch->yAxis2->setLabel(QStringLiteral("Volt"));
    auto volts = QSharedPointer<QCPAxisTickerFixed>::create();
    volts->setTickStep(1.0);
    volts->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    ch->yAxis2->setTicker(volts);
    ch->yAxis2->setNumberFormat(QStringLiteral("f"));
    ch->yAxis2->setNumberPrecision(0);
}

void ChartWindow::setupLegend()
{
    QCustomPlot *ch = ui->ch;
    QCPLegend *legend = ch->legend;
    legend->setVisible(true);
    legend->setFillOrder(QCPLegend::foColumnsFirst);
    legend->setBorderPen(QPen(QColor(170, 170, 170)));
    legend->setColumnSpacing(18);
    for (ChartGraph *series : m_series)
        legend->addItem(new CheckLegendItem(legend, series));

    // Below the chart, centred: a row of its own with stretching cells either side.
    auto *row = new QCPLayoutGrid;
    ch->plotLayout()->addElement(1, 0, row);
    ch->plotLayout()->setRowStretchFactor(1, 0.001);
    row->setMargins(QMargins(5, 0, 5, 6));
    row->addElement(0, 0, new QCPLayoutElement(ch));
    row->addElement(0, 1, legend);
    row->addElement(0, 2, new QCPLayoutElement(ch));
    row->setColumnStretchFactor(0, 1);
    row->setColumnStretchFactor(1, 0.001);
    row->setColumnStretchFactor(2, 1);

    connect(ch, &QCustomPlot::legendClick, this,
            [this](QCPLegend *l, QCPAbstractLegendItem *item, QMouseEvent *) {
                guarded(this, [&] { toggleSeries(l, item); });
            });
}

void ChartWindow::toggleSeries(QCPLegend *, QCPAbstractLegendItem *item)
{
    auto *entry = qobject_cast<QCPPlottableLegendItem *>(item);
    if (!entry || !entry->plottable())
        return;
    entry->plottable()->setVisible(!entry->plottable()->visible());
    if (!m_timeZoomed)
        rescaleAxis(ui->ch->yAxis);
    ui->ch->replot();
}

// ---------------------------------------------------------------------------------------------
// Device list and loading

void ChartWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    guarded(this, [&] { FormShow(); });
}

void ChartWindow::FormShow()
{
    QTableWidget *lv = ui->lv;
    lv->clearContents();
    lv->setRowCount(0);
    lv->setRowCount(int(DeviceList.size()));
    for (int row = 0; row < DeviceList.size(); ++row) {
        const FritzDevice &device = DeviceList.at(row);
        lv->setItem(row, 0, new QTableWidgetItem(QString::number(device.ID)));
        lv->setItem(row, 1, new QTableWidgetItem(device.Name));
    }
}

void ChartWindow::lvDblClick()
{
    const QList<QTableWidgetItem *> selected = ui->lv->selectedItems();
    if (selected.isEmpty())
        return;
    const QTableWidgetItem *idItem = ui->lv->item(selected.first()->row(), 0);
    if (!idItem || idItem->text().isEmpty())
        return;
    LoadDB(idItem->text());
}

void ChartWindow::rbTodayClick()
{
    applyResolution(ChartResolution::Today);
}

void ChartWindow::rbWeekClick()
{
    applyResolution(ChartResolution::Week);
}

void ChartWindow::rbMonthClick()
{
    applyResolution(ChartResolution::Month);
}

void ChartWindow::rbQuarterClick()
{
    applyResolution(ChartResolution::Quarter);
}

void ChartWindow::applyResolution(ChartResolution resolution)
{
    m_resolution = resolution;
    applyTimeRange(chartSpan(resolution, m_clock()));
    rescaleValueAxes();
    ui->ch->replot();
}

void ChartWindow::applyTimeRange(const ChartSpan &span)
{
    m_spanMin = span.axisMin;
    m_spanMax = span.axisMax;
    m_timeZoomed = false;
    rescaleAxis(ui->ch->xAxis2);
    rescaleAxis(ui->ch->xAxis);
}

void ChartWindow::LoadDB(const QString &aID)
{
    // Events run during a load; a second double-click must not start another one over it.
    if (m_loading)
        return;
    for (ChartGraph *series : m_series)
        series->clearSeries();
    ui->ch->replot();
    if (aID.isEmpty())
        return;
    bool isNumber = false;
    const qint64 devId = aID.toLongLong(&isNumber);
    if (!isNumber)
        return;
    EnergyDatabase *db = EnergyDB;
    if (!db) {
        QMessageBox::critical(this, WindowCaption, QStringLiteral("No database is open."));
        return;
    }
    const QString table = TableName.isEmpty() ? db->tableName() : TableName;

    QPointer<ChartWindow> self(this);
    int failuresShown = 0;
    auto showFailures = [&](const ChartData &soFar) {
        for (; failuresShown < soFar.failures.size(); ++failuresShown)
            ui->Memo1->appendPlainText(soFar.failures.at(failuresShown));
    };
    ChartData data;
    {
        WaitCursor wait;
        m_loading = true;
        data = ChartLoader::load(db, table, devId, chartSpan(m_resolution, m_clock()),
                                 [&](const ChartData &soFar) {
                                     showFailures(soFar);
                                     QCoreApplication::processEvents();
                                     // The window or the database may have gone meanwhile.
                                     return !self.isNull() && EnergyDB == db;
                                 });
        if (self.isNull())
            return;
        m_loading = false;
    }
    if (data.cancelled)
        return;
    showFailures(data);
    if (data.queryFailed) {
        ui->ch->replot();
        const QString text =
            data.error.isEmpty() ? QStringLiteral("The readings could not be read.") : data.error;
        QMessageBox::critical(this, WindowCaption, text);
        return;
    }
    showLoaded(data);
}

void ChartWindow::showLoaded(const ChartData &data)
{
    // One beep tells that a device records no voltage; one per row would go on for minutes.
    if (data.voltageMissing)
        QApplication::beep();
    // On a quarter, handing the points to the plot and drawing them take tens of milliseconds
    // each: events run between these steps too, with the load still marked as running.
    QPointer<ChartWindow> self(this);
    const auto letEventsThrough = [&] {
        m_loading = true;
        QCoreApplication::processEvents();
        if (self.isNull())
            return false;
        m_loading = false;
        return true;
    };
    m_series[0]->setSeries(data.power.keys, data.power.values, data.lastKey);
    if (!letEventsThrough())
        return;
    m_series[1]->setSeries(data.volt.keys, data.volt.values, data.lastKey);
    m_series[2]->setSeries(data.temp.keys, data.temp.values, data.lastKey);
    if (!letEventsThrough())
        return;

    ui->Memo1->clear();
    for (const QString &line : data.countLines())
        ui->Memo1->appendPlainText(line);

    // Unless the user has moved it, the time axis ends at the moment of the load, so that the
    // readings taken since the span was chosen are in view.
    if (!m_timeZoomed)
        applyTimeRange(chartSpan(m_resolution, m_clock()));
    rescaleValueAxes();
    ui->ch->replot();
    emit loaded();
}

// ---------------------------------------------------------------------------------------------
// Axis ranges

void ChartWindow::rescaleValueAxes()
{
    rescaleAxis(ui->ch->yAxis);
    rescaleAxis(ui->ch->yAxis2);
}

void ChartWindow::rescaleAxis(QCPAxis *axis)
{
    QCustomPlot *ch = ui->ch;
    if (axis == ch->xAxis || axis == ch->xAxis2) {
        axis->setRange(chartKey(m_spanMin), chartKey(m_spanMax));
        return;
    }
    if (axis == ch->yAxis) {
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
        const double margin = std::max(range.size() * 0.05, 0.5);
        axis->setRange(range.lower < 0 ? range.lower - margin : range.lower, range.upper + margin);
        return;
    }
    if (axis == ch->yAxis2) {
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
    const double height = std::max(ui->ch->axisRect()->height(), VoltAxisHeadroom * 2);
    // Leaves VoltAxisHeadroom pixels between the highest voltage and the top of the axis.
    const double upper =
        (highest - VoltAxisMinimum * VoltAxisHeadroom / height) / (1.0 - VoltAxisHeadroom / height);
    return QCPRange(VoltAxisMinimum, upper);
}

// The headroom above the voltages is in pixels: it follows the height of the plot, as long as
// nobody has zoomed, scrolled or fixed the axis since it was set.
void ChartWindow::keepVoltHeadroom()
{
    QCPAxis *axis = ui->ch->yAxis2;
    if (axis->range() != m_voltAutoRange)
        return;
    const QCPRange wanted = automaticVoltRange();
    if (qFuzzyCompare(wanted.upper, m_voltAutoRange.upper))
        return;
    m_voltAutoRange = wanted;
    axis->setRange(wanted);
    replotSoon();
}

// ---------------------------------------------------------------------------------------------
// Mouse

void ChartWindow::chMouseMove(int X, int Y)
{
    const QPointF pos(X, Y);
    const int p = m_series[0]->pointAt(pos);
    if (p < 0) {
        ui->laTime->clear();
        ui->laPower->clear();
    } else {
        ui->laTime->setText(formatPointTime(m_series[0]->pointKey(p)));
        ui->laPower->setText(formatValue(m_series[0]->pointValue(p)));
    }
    const int v = m_series[1]->pointAt(pos);
    ui->laVolt->setText(v < 0 ? QString() : formatValue(m_series[1]->pointValue(v)));
    const int t = m_series[2]->pointAt(pos);
    ui->laTemp->setText(t < 0 ? QString() : formatValue(m_series[2]->pointValue(t)));

    const bool changed = m_series[1]->highlighted() != (v >= 0) || m_series[2]->highlighted() != (t >= 0);
    m_series[1]->setHighlighted(v >= 0);
    m_series[2]->setHighlighted(t >= 0);
    if (changed)
        replotSoon();
}

void ChartWindow::zoomRect(const QRect &dragged)
{
    const QPoint from = dragged.topLeft();
    const QPoint to = dragged.bottomRight();
    if (to.y() < from.y()) {
        undoZoom();
        return;
    }
    const QRect r = QRect(from, to).normalized();
    QCustomPlot *ch = ui->ch;
    if (m_zoomOrientations.testFlag(Qt::Horizontal) && r.width() >= MinimumDragPixels) {
        ch->xAxis->setRange(ch->xAxis->pixelToCoord(r.left()), ch->xAxis->pixelToCoord(r.right()));
        m_timeZoomed = true;
    }
    if (m_zoomOrientations.testFlag(Qt::Vertical) && r.height() >= MinimumDragPixels) {
        for (QCPAxis *axis : {ch->yAxis, ch->yAxis2})
            axis->setRange(axis->pixelToCoord(r.bottom()), axis->pixelToCoord(r.top()));
        m_timeZoomed = true;
    }
    ch->replot();
}

void ChartWindow::undoZoom()
{
    applyTimeRange(ChartSpan{QDate(), QDate(), m_spanMin, m_spanMax});
    rescaleValueAxes();
    ui->ch->replot();
}

void ChartWindow::zoomWheel(const QPoint &pos, double steps)
{
    QCustomPlot *ch = ui->ch;
    const double factor = std::pow(WheelZoomFactor, steps);
    if (m_zoomOrientations.testFlag(Qt::Horizontal)) {
        ch->xAxis->scaleRange(factor, ch->xAxis->pixelToCoord(pos.x()));
        m_timeZoomed = true;
    }
    if (m_zoomOrientations.testFlag(Qt::Vertical)) {
        for (QCPAxis *axis : {ch->yAxis, ch->yAxis2})
            axis->scaleRange(factor, axis->pixelToCoord(pos.y()));
        m_timeZoomed = true;
    }
    replotSoon();
}

void ChartWindow::scrollBy(const QPoint &pixels)
{
    QCustomPlot *ch = ui->ch;
    for (QCPAxis *axis : {ch->xAxis, ch->yAxis, ch->yAxis2}) {
        const int delta = axis->orientation() == Qt::Horizontal ? pixels.x() : pixels.y();
        if (delta == 0)
            continue;
        axis->moveRange(axis->pixelToCoord(0) - axis->pixelToCoord(delta));
    }
    m_timeZoomed = true;
    replotSoon();
}

bool ChartWindow::eventFilter(QObject *watched, QEvent *event)
{
    bool handled = false;
    guarded(this, [&] {
        if (watched == ui->lv->viewport() && event->type() == QEvent::MouseButtonDblClick) {
            // The selected row loads, wherever in the list the double-click lands.
            QTimer::singleShot(0, this, [this] { guarded(this, [&] { lvDblClick(); }); });
        } else if (watched == ui->ch) {
            handled = chartMouseEvent(event);
        }
    });
    return handled || QWidget::eventFilter(watched, event);
}

bool ChartWindow::chartMouseEvent(QEvent *event)
{
    QCustomPlot *ch = ui->ch;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        if (e->button() == Qt::LeftButton && ch->axisRect()->rect().contains(pos)) {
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
            scrollBy(pos - m_scrollLast);
            m_scrollLast = pos;
        }
        chMouseMove(pos.x(), pos.y());
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        if (e->button() == Qt::LeftButton && m_zoomDragging) {
            m_zoomDragging = false;
            m_rubberBand->hide();
            if ((pos - m_dragStart).manhattanLength() >= MinimumDragPixels)
                zoomRect(QRect(m_dragStart, pos));
        } else if (e->button() == Qt::RightButton) {
            m_scrolling = false;
        }
        return false;
    }
    case QEvent::Wheel: {
        auto *e = static_cast<QWheelEvent *>(event);
        zoomWheel(e->position().toPoint(), e->angleDelta().y() / 120.0);
        return true;
    }
    case QEvent::Leave:
        for (ChartGraph *series : m_series)
            series->setHighlighted(false);
        replotSoon();
        return false;
    case QEvent::Resize:
        if (is3D())
            QTimer::singleShot(0, this, [this] { guarded(this, [&] { apply3D(); }); });
        return false;
    default:
        return false;
    }
}

void ChartWindow::replotSoon()
{
    ui->ch->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------------------------------------
// Options

void ChartWindow::rbZoomClick(int itemIndex)
{
    if (itemIndex == 0)
        m_zoomOrientations = Qt::Horizontal;
    else if (itemIndex == 1)
        m_zoomOrientations = Qt::Vertical;
    else
        m_zoomOrientations = Qt::Horizontal | Qt::Vertical;
}

void ChartWindow::cb3DClick()
{
    apply3D();
}

void ChartWindow::apply3D()
{
    const bool on = ui->cb3D->isChecked();
    m_depth->setVisible(on);
    // The back wall reaches up and to the right by the depth: the top and right axes step aside.
    // The depth follows the plot, which shrinks by the offsets: settle them in a few rounds.
    for (int round = 0; round < 3; ++round) {
        const int depth = on ? m_depth->depth() : 0;
        ui->ch->xAxis2->setOffset(depth);
        ui->ch->yAxis2->setOffset(depth);
        for (auto phase :
             {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
            ui->ch->plotLayout()->update(phase);
    }
    ui->ch->replot();
}

void ChartWindow::cbAntialiasClick()
{
    applyDrawingMode();
}

void ChartWindow::cbGDIClick()
{
    applyDrawingMode();
}

void ChartWindow::applyDrawingMode()
{
    QCustomPlot *ch = ui->ch;
    const bool quality = ui->cbGDI->isChecked();
    const bool smooth = quality && ui->cbAntialias->isChecked();
    ch->setAntialiasedElements(smooth ? QCP::aeAll : QCP::aeNone);
    ch->setNotAntialiasedElements(smooth ? QCP::aeNone : QCP::aeAll);
    ch->setPlottingHint(QCP::phFastPolylines, !quality);

    // High-quality drawing always smooths its text; plain drawing smooths nothing.
    const auto strategy =
        quality ? QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferQuality) : QFont::NoAntialias;
    auto styled = [strategy](QFont font) {
        font.setStyleStrategy(strategy);
        return font;
    };
    for (QCPAxis *axis : ch->axisRect()->axes()) {
        axis->setTickLabelFont(styled(axis->tickLabelFont()));
        axis->setLabelFont(styled(axis->labelFont()));
    }
    ch->legend->setFont(styled(ch->legend->font()));
    for (int i = 0; i < ch->legend->itemCount(); ++i)
        ch->legend->item(i)->setFont(styled(ch->legend->item(i)->font()));
    ch->replot();
}

void ChartWindow::Button1Click()
{
    ChartEditor editor(
        ui->ch, [this](QCPAxis *axis) { rescaleAxis(axis); }, this);
    editor.exec();
}
