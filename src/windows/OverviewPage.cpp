/*
 * Shows one table row per device with its power, energy, cost, presence and age, filled from a
 * sliced read of the database and from the router's last cycle. Showing the page or a cycle that
 * stored rows leads to refresh(), which either shows a hint page or starts a read that replaces
 * any read still running. When the slices end, readEnded() takes over the devices, rebuilds the
 * row widgets if the device list changed, and fills rows and ages. Reading goes through a ledger
 * and connection separate from the recording ones, and ledger() brings them up to date before each
 * read. Table row and index in m_devices are the same number throughout, so both have to change
 * together.
 */
#include "windows/OverviewPage.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "database/ReadConnection.h"
#include "database/SliceLoader.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"

#include "ui_OverviewPage.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>

namespace {

// The ages move on between reads; a minute is their smallest step.
constexpr int AgeRefreshMs = 30 * 1000;
// Power and energy cells can hold two lines of text, so a row is taller than a single line needs.
constexpr int RowHeight = 48;
constexpr int SparklineWidth = 240;

// The last day's power, painted: a pale band from the lowest to the highest power of each pixel
// column and the mean as a line over it. The series is reduced to the columns at each paint, so
// that a day of readings every few seconds draws as lightly as one every few minutes.
class Sparkline : public QWidget
{
public:
    explicit Sparkline(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sparkline"));
        setMinimumWidth(120);
    }

    void setSeries(const PowerSeries &series, qint64 from, qint64 to)
    {
        m_series = series;
        // The window is stored apart from the series, because the readings may cover just a part
        // of it and the x axis still has to span the whole.
        m_from = from;
        m_to = to;
        update();
    }

    // Leaves out the margin on both sides, so that there is one column per drawable pixel: a width
    // of 240 gives 232 columns. The lower bound of 1 covers a widget narrower than its margins.
    PowerSeries columns() const
    {
        return powerColumns(m_series, m_from, m_to, std::max(1, width() - 2 * Margin));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PowerSeries points = columns();
        // NaN marks a column without a value and must not enter the maximum. With no power above
        // zero the scale becomes 1, which keeps the division in y() below valid. A highest power
        // of 100 W gives a top of 115 W.
        double top = 0;
        for (const double high : points.maximum)
            if (!std::isnan(high))
                top = std::max(top, high);
        // Headroom above the highest power, so that a steady device's line is not drawn on the edge.
        top = top > 0 ? top * 1.15 : 1;
        QPainter painter(this);
        const QRectF area = QRectF(rect()).adjusted(Margin, Margin, -Margin, -Margin);
        // The whole day's frame, so that a few hours of readings show where in the day they lie:
        // the zero line and a mark every six hours.
        QColor frame = palette().color(QPalette::Mid);
        frame.setAlpha(120);
        painter.setPen(QPen(frame, 1));
        painter.drawLine(QPointF(area.left(), area.bottom() + 0.5),
                         QPointF(area.right(), area.bottom() + 0.5));
        // Five marks for four equal parts, so the first and the last stand on the edges of the
        // frame.
        for (int mark = 0; mark <= 4; ++mark) {
            const double at = area.left() + area.width() * mark / 4.0;
            painter.drawLine(QPointF(at, area.bottom() - 2), QPointF(at, area.bottom() + 0.5));
        }
        if (points.keys.isEmpty())
            return;
        painter.setRenderHint(QPainter::Antialiasing);
        const double span = double(m_to - m_from);
        // Maps a time linearly onto the width: in a window of 86400 seconds, a key 21600 seconds
        // after m_from lands at a quarter of it, on the second mark.
        const auto x = [&](double key) { return area.left() + (key - m_from) / span * area.width(); };
        // Widget coordinates grow downwards, so the height is subtracted from the bottom: 0 W lies
        // on the zero line and top at the upper edge.
        const auto y = [&](double watts) { return area.bottom() - watts / top * area.height(); };

        const QColor line = palette().color(QPalette::Highlight);
        QColor band = line;
        band.setAlpha(60);
        painter.setPen(QPen(band, 1));
        for (int i = 0; i < points.keys.size(); ++i) {
            // Where lowest and highest are equal the band has no height, and the mean line alone
            // shows the column.
            if (std::isnan(points.minimum.at(i)) || points.maximum.at(i) <= points.minimum.at(i))
                continue;
            const double at = x(points.keys.at(i));
            painter.drawLine(QPointF(at, y(points.minimum.at(i))), QPointF(at, y(points.maximum.at(i))));
        }
        QPainterPath path;
        // Tells whether the previous point had a value. A NaN closes the line, and the next value
        // starts a new piece with moveTo, so gaps in the readings are not bridged.
        bool open = false;
        for (int i = 0; i < points.keys.size(); ++i) {
            if (std::isnan(points.mean.at(i))) {
                open = false;
                continue;
            }
            const QPointF point(x(points.keys.at(i)), y(points.mean.at(i)));
            if (open)
                path.lineTo(point);
            else
                path.moveTo(point);
            open = true;
        }
        painter.setPen(QPen(line, 1.4));
        // Drawn before the brush is set, since drawPath would otherwise fill the area the line
        // encloses.
        painter.drawPath(path);
        // A lone point between two breaks still shows.
        painter.setBrush(line);
        for (int i = 0; i < points.keys.size(); ++i) {
            // A missing neighbour at either end counts as a break too, so a series of one single
            // point gets its dot. The path alone would show nothing there, as it holds a moveTo
            // without a lineTo.
            const bool before = i > 0 && !std::isnan(points.mean.at(i - 1));
            const bool after = i + 1 < points.keys.size() && !std::isnan(points.mean.at(i + 1));
            if (!std::isnan(points.mean.at(i)) && !before && !after)
                painter.drawEllipse(QPointF(x(points.keys.at(i)), y(points.mean.at(i))), 1.5, 1.5);
        }
    }

private:
    static constexpr int Margin = 4;
    PowerSeries m_series;
    qint64 m_from = 0;
    // Not 0, so that the span is never zero when the widget is painted before its first
    // setSeries().
    qint64 m_to = 1;
};

QString wattText(const QLocale &locale, double watts)
{
    return locale.toString(watts, 'f', 1) + QStringLiteral(" W");
}

} // namespace

// Runs f through the free function of the same name, with a handler that puts an Error's message
// into the status line. The slots and the show event enter the page's work through it. The leading
// :: is needed because the member hides the free function.
template<typename F>
void OverviewPage::guarded(F &&f)
{
    ::guarded(std::forward<F>(f), [this](const Error &error) { m_ui->statusLabel->setText(error.message); });
}

OverviewPage::OverviewPage(EnergyDatabase *database, const Settings *settings, PollingCycle *cycle,
                           QWidget *parent)
    : QWidget(parent), m_ui(new Ui::OverviewPage), m_database(database), m_settings(settings),
      m_reader(std::make_unique<ReadConnection>()), m_slices(new SliceLoader(this))
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("overviewPage"));
    // The callback reads m_readerFile when it is called, not now, so the name is still empty here.
    // ledger() has to set it before the ledger is used.
    m_ledger = std::make_unique<EnergyLedger>(m_reader->connection(),
                                              [this] { return m_reader->open(m_readerFile).ok(); });

    QTableWidget *table = m_ui->devicesTable;
    table->setColumnCount(ColumnCount);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(RowHeight);
    // The sparkline takes the room the figures leave: the wider, the more of the day it shows.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(PowerDayColumn, QHeaderView::Stretch);
    table->horizontalHeader()->setMinimumSectionSize(60);
    table->horizontalHeader()->resizeSection(PowerDayColumn, SparklineWidth);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Sets the header texts through the same path as a language change. It has to follow
    // setColumnCount(), because labels are given to existing columns only.
    changeEvent(nullptr);

    m_ageTimer.setInterval(AgeRefreshMs);
    // The timer is started in showEvent() and stopped in hideEvent(), so a hidden page does not
    // rewrite its ages.
    connect(&m_ageTimer, &QTimer::timeout, this, [this] { guarded([this] { fillAges(); }); });
    connect(m_slices, &SliceLoader::finished, this,
            [this](const QString &error) { guarded([&] { readEnded(error); }); });
    if (cycle) {
        connect(cycle, &PollingCycle::finished, this,
                [this](const CycleResult &result) { guarded([&] { cycleFinished(result); }); });
    }
    // Chooses the page to begin with; the first read waits for showEvent(), since refresh() does
    // nothing while the page is invisible.
    showEmptyState();
}

OverviewPage::~OverviewPage()
{
    // The order matters: the slices step m_read, and m_read was built on the ledger, which works
    // on the reader's connection. Each is therefore ended before what it uses. The loader itself
    // is a child object and is deleted only after the members are gone.
    m_slices->cancel();
    m_read.reset();
    m_ledger.reset();
    delete m_ui;
}

void OverviewPage::changeEvent(QEvent *event)
{
    if (event)
        QWidget::changeEvent(event);
    // A null event comes from the constructor and passes on to the texts below, just as a language
    // change does. Other events end here after the base class has seen them.
    if (event && event->type() != QEvent::LanguageChange)
        return;
    m_ui->retranslateUi(this);
    m_ui->devicesTable->setHorizontalHeaderLabels({tr("Device"), tr("Power"), tr("Today"), tr("This month"),
                                                   tr("Last 24 hours"), tr("State"), tr("Last reading"),
                                                   QString()});
    // The figures' headers stand over their right-aligned numbers.
    for (const Column column : {PowerColumn, TodayColumn, MonthColumn}) {
        if (QTableWidgetItem *header = m_ui->devicesTable->horizontalHeaderItem(column))
            header->setTextAlignment(int(Qt::AlignRight | Qt::AlignVCenter));
    }
}

void OverviewPage::setClock(const Clock *clock)
{
    m_clock = clock;
}

// Both the moment of a read and the ages come from here, so a clock that has been set moves them
// together.
QDateTime OverviewPage::now() const
{
    return (m_clock ? *m_clock : Clock::system()).now();
}

// Returns the page's own ledger, made ready for one read. When the database file has changed, the
// old connection is closed and the new name noted; opening is left to the callback given in the
// constructor.
EnergyLedger &OverviewPage::ledger()
{
    EnergyLedger &recording = m_database->ledger();
    if (m_readerFile != m_database->fileName()) {
        // The ledger is told first, while the connection it works on is still there.
        m_ledger->connectionClosed();
        m_reader->close();
        m_readerFile = m_database->fileName();
    }
    // What the ledger learnt of the file is read again at each read: rows were stored meanwhile.
    m_ledger->connectionClosed();
    // The log, time zone and power limit are taken over from the recording ledger at each read, so
    // that a change there applies to the next figures and both ledgers work by the same values.
    m_reader->setLog(m_database->log());
    m_ledger->setLog(m_database->log());
    m_ledger->setTimeZone(recording.timeZone());
    m_ledger->setMaxPlugPowerW(recording.maxPlugPowerW());
    return *m_ledger;
}

// ---------------------------------------------------------------------------------------------
// Reading

void OverviewPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_ageTimer.start();
    // Shown again after a while: the ages first, the figures as soon as they are read.
    guarded([this] {
        fillAges();
        refresh();
    });
}

void OverviewPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only the timer stops. A read under way is not cancelled here, and readEnded() also fills a
    // hidden page.
    m_ageTimer.stop();
}

void OverviewPage::refresh()
{
    // Hidden, the page reads when it is next shown.
    if (!isVisible())
        return;
    // Nothing can be read in this state, so a running read is dropped and the old rows go with it.
    // loaded() is emitted all the same, so that a listener waiting for the end of a refresh gets
    // it.
    if (showEmptyState()) {
        m_slices->cancel();
        m_read.reset();
        m_devices.clear();
        m_ui->devicesTable->setRowCount(0);
        emit loaded();
        return;
    }
    startRead();
}

void OverviewPage::startRead()
{
    // Cancelled before m_read is replaced, because the running slices work on that object.
    m_slices->cancel();
    // One moment serves the whole read. It is kept in m_readAt for the status text and for the
    // sparkline's window, so that figures and chart end at the same second even if the read takes
    // a while.
    const QDateTime moment = now();
    m_read = std::make_unique<DeviceOverviewReader>(ledger(), overviewDevices(m_settings->devices), moment);
    m_readAt = moment.toSecsSinceEpoch();
    // The null check covers a read that was dropped in the meantime.
    m_slices->start([this] { return !m_read || m_read->step(); });
}

bool OverviewPage::isLoading() const
{
    return m_slices->isRunning();
}

void OverviewPage::readEnded(const QString &error)
{
    if (!m_read)
        return;
    // Moved into a local, so m_read is empty from here on and a slot of loaded() may start a new
    // read without touching this one.
    const std::unique_ptr<DeviceOverviewReader> read = std::move(m_read);
    // An error from the slices takes precedence over the one the reader itself noted.
    const QString failure = error.isEmpty() ? read->errorString() : error;
    if (!failure.isEmpty())
        m_ui->statusLabel->setText(tr("Could not read the readings: %1").arg(failure));
    else
        m_ui->statusLabel->setText(tr("Read at %1")
                                       .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(m_readAt).time(),
                                                               QLocale::ShortFormat)));
    // The devices are taken over after a failure too; the status line then tells that the read did
    // not succeed.
    const QList<DeviceOverview> devices = read->devices();
    // Compares AIN and name position by position, so a device that was renamed, moved, added or
    // removed causes a rebuild. The size is compared first, which keeps the index valid in both
    // lists.
    bool sameDevices = devices.size() == m_devices.size();
    for (int i = 0; sameDevices && i < devices.size(); ++i)
        sameDevices = devices.at(i).ain == m_devices.at(i).ain && devices.at(i).name == m_devices.at(i).name;
    // Replaced before the rows are built and filled, as buildRows(), fillRow() and fillAges() all
    // read this list.
    m_devices = devices;
    // The rows' widgets are made anew only when the devices changed, so that a cycle every few
    // seconds does not make the table flicker.
    if (!sameDevices || m_ui->devicesTable->rowCount() != devices.size())
        buildRows();
    for (int row = 0; row < m_devices.size(); ++row)
        fillRow(row);
    fillAges();
    emit loaded();
}

void OverviewPage::cycleFinished(const CycleResult &result)
{
    // When no device answered, the last known presence stays instead of every row falling back to
    // "–". Otherwise the hash is built anew, so a device missing from this cycle loses its old
    // state.
    if (result.answered > 0) {
        m_present.clear();
        for (const Measurement &row : result.rows) {
            if (row.active)
                m_present.insert(row.AIN, row.present);
        }
        // The rows are refilled from the devices already held, so presence is up to date at once
        // even when the cycle stored nothing and no read follows.
        for (int row = 0; row < m_devices.size(); ++row)
            fillRow(row);
    }
    if (result.stored > 0 || result.imported > 0)
        refresh();
}

// ---------------------------------------------------------------------------------------------
// Showing

bool OverviewPage::showEmptyState()
{
    // Picks the hint by what has to be done first: ticking a device comes before having a
    // database. An empty text means that devices can be shown. The result is true while the hint
    // page stands in their place.
    QString text;
    if (overviewDevices(m_settings->devices).isEmpty())
        text = tr("No device is ticked for recording.\n\nTick the devices to record under "
                  "\"Fritz-Devices\" on the \"Configuration\" page; their power, energy and cost "
                  "show here.");
    else if (m_database->fileName().isEmpty() || !QFileInfo::exists(m_database->fileName()))
        text = tr("No database yet.\n\nThe devices show here once a query has stored their first "
                  "readings.");
    m_ui->emptyLabel->setText(text);
    m_ui->stack->setCurrentWidget(text.isEmpty() ? m_ui->devicesPage : m_ui->emptyPage);
    if (!text.isEmpty())
        m_ui->statusLabel->clear();
    return !text.isEmpty();
}

QString OverviewPage::emptyText() const
{
    return m_ui->stack->currentWidget() == m_ui->emptyPage ? m_ui->emptyLabel->text() : QString();
}

// Creates the widgets of each row and leaves the text cells empty; setCell() makes their items
// when fillRow() and fillAges() first write to them. The table takes ownership of the widgets set
// into its cells.
void OverviewPage::buildRows()
{
    QTableWidget *table = m_ui->devicesTable;
    table->clearContents();
    table->setRowCount(int(m_devices.size()));
    for (int row = 0; row < m_devices.size(); ++row) {
        const QString ain = m_devices.at(row).ain;
        table->setCellWidget(row, PowerDayColumn, new Sparkline);

        auto *actions = new QWidget;
        auto *layout = new QHBoxLayout(actions);
        layout->setContentsMargins(4, 0, 4, 0);
        auto *energy = new QToolButton(actions);
        // energyButton() and chartButton() find the buttons by these object names, so the strings
        // have to match there.
        energy->setObjectName(QStringLiteral("energyButton"));
        energy->setText(tr("Energy"));
        auto *chart = new QToolButton(actions);
        chart->setObjectName(QStringLiteral("chartButton"));
        chart->setText(tr("Chart"));
        chart->setToolTip(tr("Open the chart of this device"));
        layout->addWidget(energy);
        layout->addWidget(chart);
        if (m_devices.at(row).metered) {
            energy->setToolTip(tr("Open the Energy window on this device"));
        } else {
            // Without counted energy there is nothing to open; the chart button stays usable,
            // since such a device may still have other readings.
            energy->setEnabled(false);
            energy->setToolTip(tr("This device counts no energy"));
        }
        // The AIN is captured by value rather than the row, so the click names the right device
        // whatever happens to m_devices later.
        connect(energy, &QToolButton::clicked, this, [this, ain] { emit energyRequested(ain); });
        connect(chart, &QToolButton::clicked, this, [this, ain] { emit chartRequested(ain); });
        table->setCellWidget(row, ActionsColumn, actions);
    }
}

// Reuses the item of the cell where there is one. Text, tooltip and alignment are all set each
// time, so nothing of the earlier content remains; a colour set on the item does stay.
void OverviewPage::setCell(int row, Column column, const QString &text, const QString &toolTip,
                           Qt::Alignment alignment)
{
    QTableWidgetItem *item = m_ui->devicesTable->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        m_ui->devicesTable->setItem(row, column, item);
    }
    item->setText(text);
    item->setToolTip(toolTip);
    item->setTextAlignment(int(alignment));
}

void OverviewPage::fillRow(int row)
{
    // The device list can be longer than the table until the rows have been built, so rows the
    // table does not have yet are skipped.
    if (row >= m_ui->devicesTable->rowCount())
        return;
    const DeviceOverview &device = m_devices.at(row);
    const QLocale locale;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    setCell(row, DeviceColumn, device.name, device.ain);

    // Power and temperature go on a line each, and a device that reports just one of them gets a
    // single line. The local name hides the method now() within this function.
    QStringList now;
    if (const std::optional<double> watts = device.powerW())
        now << wattText(locale, *watts);
    if (const std::optional<double> celsius = device.celsius())
        now << locale.toString(*celsius, 'f', 1) + QStringLiteral(" °C");
    setCell(row, PowerColumn, now.isEmpty() ? QStringLiteral("–") : now.join(QLatin1Char('\n')),
            device.last ? QString() : tr("No reading yet"), right);

    // Tells two kinds of missing figure apart: a device that counts no energy, and a metered one
    // for which the ledger has none in the range. Both show "–", and the tooltip gives the reason.
    const auto energyCell = [&](Column column, const std::optional<double> &wh) {
        if (!device.metered) {
            setCell(row, column, QStringLiteral("–"), tr("This device counts no energy"), right);
            return;
        }
        const QString cost = costText(wh);
        setCell(row, column, energyText(wh) + (cost.isEmpty() ? QString() : QLatin1Char('\n') + cost),
                wh ? QString() : tr("The ledger holds no energy of this device for this range"), right);
    };
    energyCell(TodayColumn, device.todayWh);
    energyCell(MonthColumn, device.monthWh);

    // The cast relies on buildRows() putting nothing but a Sparkline into this column. The pointer
    // is null when the cell has no widget.
    if (auto *sparkline = static_cast<Sparkline *>(m_ui->devicesTable->cellWidget(row, PowerDayColumn))) {
        // The 24 hours (86400 seconds) end at the moment of the read and not at the present one,
        // so refilling the row after a cycle does not shift the curve.
        sparkline->setSeries(device.power, m_readAt - 86400, m_readAt);
        double highest = 0;
        for (const double watts : device.power.maximum)
            if (!std::isnan(watts))
                highest = std::max(highest, watts);
        sparkline->setToolTip(
            device.power.keys.isEmpty()
                ? tr("No power readings in the last 24 hours")
                : tr("Power over the last 24 hours, highest %1").arg(wattText(locale, highest)));
    }

    // Three cases: not in the hash means unknown, otherwise the stored value decides between
    // present and absent.
    const auto present = m_present.constFind(device.ain);
    if (present == m_present.constEnd())
        setCell(row, StateColumn, QStringLiteral("–"), tr("Known after the next query of the router"));
    else if (*present)
        setCell(row, StateColumn, tr("Present"), tr("The router reaches the device"));
    else
        setCell(row, StateColumn, tr("Absent"), tr("The router does not reach the device"));
    if (QTableWidgetItem *item = m_ui->devicesTable->item(row, StateColumn)) {
        // Red only for a device known to be absent. The empty brush restores the default colour,
        // which is needed because the item is reused from one fill to the next.
        item->setForeground(present != m_present.constEnd() && !*present ? QBrush(QColor(200, 30, 30))
                                                                         : QBrush());
    }
}

void OverviewPage::fillAges()
{
    const qint64 moment = now().toSecsSinceEpoch();
    const QLocale locale;
    // Bounded by both counts, because the timer or a show event may come while the list and the
    // table differ in length.
    for (int row = 0; row < std::min(int(m_devices.size()), m_ui->devicesTable->rowCount()); ++row) {
        const DeviceOverview &device = m_devices.at(row);
        // Without an age the row is finished here, so device.last is read further down only for a
        // device that has one.
        const std::optional<qint64> age = device.ageSeconds(moment);
        if (!age) {
            setCell(row, AgeColumn, tr("No reading yet"));
            continue;
        }
        setCell(row, AgeColumn, ageText(*age),
                locale.toString(QDateTime::fromSecsSinceEpoch(device.last->time), QLocale::ShortFormat));
    }
}

// Whole units, rounded down: 3599 seconds give 59 minutes and 86399 give 23 hours. From 86400 up
// to 172799 it is "1 day ago", which has a text of its own for the singular. A negative age, from
// a reading later than the clock, counts as "just now".
QString OverviewPage::ageText(qint64 seconds)
{
    if (seconds < 60)
        return tr("just now");
    if (seconds < 3600)
        return tr("%1 min ago").arg(seconds / 60);
    if (seconds < 86400)
        return tr("%1 h ago").arg(seconds / 3600);
    if (seconds < 2 * 86400)
        return tr("1 day ago");
    return tr("%1 days ago").arg(seconds / 86400);
}

QString OverviewPage::energyText(const std::optional<double> &wh) const
{
    if (!wh)
        return QStringLiteral("–");
    // Watt-hours become kilowatt-hours with three decimals, so 1234 Wh shows as 1.234 kWh, written
    // with the locale's separators.
    return QLocale().toString(*wh / 1000.0, 'f', 3) + QStringLiteral(" kWh");
}

QString OverviewPage::currency() const
{
    const QString chosen = m_settings->Currency.trimmed();
    // A currency setting of nothing but spaces counts as not set, and the symbol of the locale is
    // used.
    return chosen.isEmpty() ? QLocale().currencySymbol() : chosen;
}

// The cost as the Energy window shows it; none where no price is set or no energy known.
QString OverviewPage::costText(const std::optional<double> &wh) const
{
    const double price = priceFromSetting(m_settings->PricePerKWh);
    // The test asks whether the energy is known, not whether it is above zero: a known 0 Wh still
    // gets a cost. An empty result makes fillRow() leave out the second line.
    if (!wh || price <= 0)
        return {};
    return QLocale().toCurrencyString(energyCost(*wh, price), currency());
}

// ---------------------------------------------------------------------------------------------
// For tests and the main window

int OverviewPage::rowOf(const QString &ain) const
{
    for (int row = 0; row < m_devices.size(); ++row) {
        if (m_devices.at(row).ain == ain)
            return row;
    }
    return -1;
}

QString OverviewPage::cellText(int row, Column column) const
{
    // Columns that hold widgets, such as the sparkline and the buttons, have no item and give an
    // empty string, as does a row that does not exist.
    const QTableWidgetItem *item = m_ui->devicesTable->item(row, column);
    return item ? item->text() : QString();
}

QAbstractButton *OverviewPage::energyButton(int row) const
{
    // Null for a row without widgets, which callers have to check.
    QWidget *actions = m_ui->devicesTable->cellWidget(row, ActionsColumn);
    return actions ? actions->findChild<QAbstractButton *>(QStringLiteral("energyButton")) : nullptr;
}

QAbstractButton *OverviewPage::chartButton(int row) const
{
    QWidget *actions = m_ui->devicesTable->cellWidget(row, ActionsColumn);
    return actions ? actions->findChild<QAbstractButton *>(QStringLiteral("chartButton")) : nullptr;
}

PowerSeries OverviewPage::sparklinePoints(int row) const
{
    const auto *sparkline =
        static_cast<const Sparkline *>(m_ui->devicesTable->cellWidget(row, PowerDayColumn));
    // Calls the same reduction the paint uses, so the points depend on the widget's width at the
    // time of the call.
    return sparkline ? sparkline->columns() : PowerSeries();
}

QString OverviewPage::statusText() const
{
    return m_ui->statusLabel->text();
}
