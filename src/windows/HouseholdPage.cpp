/*
 * Shows the household's energy per period as grouped bars and as a table with costs, with a note
 * below. showView stores a view and draws both; a change of price redraws the table alone, as the
 * bars hold no money. BarColumns drives the bars and the energy cells alike, so the two agree on
 * order and on which figures need a house meter. Choices in the controls leave as signals, and the
 * page itself reads nothing from the ledger.
 */
#include "windows/HouseholdPage.h"

#include "core/Guard.h"
#include "windows/ChartPlot.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Import and export in the grid's colours, production in the sun's; the outlets and the rest grey.
struct Column
{
    // Kept untranslated, as the array is built before a translator can be relied on; drawBars
    // passes it through tr().
    const char *name;
    QColor color;
    // The member of HouseholdPeriod that holds this figure, in watt-hours.
    qint64 HouseholdPeriod::*wh;
    // True where the figure is unknown without a house meter: such a period then gets no bar and a
    // dash in the table, not a 0.
    bool needsMeter;
};
// The order has to match the header labels set in the constructor, because drawTable fills columns
// 1 to 6 from it. A new entry also needs a label, a higher column count and a wider legend wrap.
const Column BarColumns[] = {
    {QT_TRANSLATE_NOOP("HouseholdPage", "Grid import"), QColor(214, 39, 40), &HouseholdPeriod::importWh,
     true},
    {QT_TRANSLATE_NOOP("HouseholdPage", "Grid export"), QColor(44, 160, 44), &HouseholdPeriod::exportWh,
     true},
    {QT_TRANSLATE_NOOP("HouseholdPage", "Production"), QColor(255, 187, 14), &HouseholdPeriod::productionWh,
     false},
    {QT_TRANSLATE_NOOP("HouseholdPage", "Self-consumption"), QColor(188, 140, 34),
     &HouseholdPeriod::selfConsumedWh, true},
    {QT_TRANSLATE_NOOP("HouseholdPage", "Outlets"), QColor(31, 119, 180), &HouseholdPeriod::outletsWh, false},
    {QT_TRANSLATE_NOOP("HouseholdPage", "Untracked"), QColor(150, 150, 150), &HouseholdPeriod::untrackedWh,
     true},
};
constexpr int BarCount = int(std::size(BarColumns));

QString kWhText(const QLocale &locale, qint64 wh)
{
    return locale.toString(double(wh) / 1000.0, 'f', 3) + QStringLiteral(" kWh");
}

// Names a period by its start, only as finely as the span needs: a month starting on 1 March 2024
// reads Mar 2024, a year 2024.
QString periodLabel(HouseholdSpan span, const QDateTime &start, const QLocale &locale)
{
    switch (span) {
    case HouseholdSpan::Hour:
        return locale.toString(start, QLocale::ShortFormat);
    case HouseholdSpan::Day:
        return locale.toString(start.date(), QLocale::ShortFormat);
    case HouseholdSpan::Month:
        return locale.toString(start.date(), QStringLiteral("MMM yyyy"));
    case HouseholdSpan::Year:
        break;
    }
    return QString::number(start.date().year());
}

// Goes through text with four decimals, the precision of the feed-in box, so that the binary
// rounding of a double does not reach the amount. Text that fromDecimal refuses becomes a default
// Money.
Money moneyOf(double value)
{
    return Money::fromDecimal(QString::number(value, 'f', 4)).value_or(Money{});
}

} // namespace

QString deviceRoleName(DeviceRole role)
{
    switch (role) {
    case DeviceRole::Generator:
        return QCoreApplication::translate("HouseholdPage", "Generator");
    case DeviceRole::Meter:
        return QCoreApplication::translate("HouseholdPage", "House meter");
    case DeviceRole::Consumer:
        break;
    }
    return QCoreApplication::translate("HouseholdPage", "Consumer");
}

HouseholdPage::HouseholdPage(QWidget *parent)
    : QWidget(parent), m_spanBox(new QComboBox(this)), m_feedInBox(new QDoubleSpinBox(this)),
      m_chart(new QCustomPlot(this)), m_table(new QTableWidget(this)), m_noteLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("householdPage"));
    // The index of an entry is cast to and from HouseholdSpan, so the entries must stay in the
    // order of its values. The start value is set before the signal is connected and therefore
    // emits no spanChosen.
    m_spanBox->addItems({tr("Hours"), tr("Days"), tr("Months"), tr("Years")});
    m_spanBox->setCurrentIndex(int(HouseholdSpan::Day));
    m_feedInBox->setLocale(QLocale());
    m_feedInBox->setDecimals(4);
    m_feedInBox->setRange(0, 100);
    m_feedInBox->setSingleStep(0.01);

    auto *controls = new QHBoxLayout;
    auto *spanLabel = new QLabel(tr("Per:"), this);
    spanLabel->setBuddy(m_spanBox);
    auto *feedInLabel = new QLabel(tr("Feed-in tariff:"), this);
    feedInLabel->setBuddy(m_feedInBox);
    controls->addWidget(spanLabel);
    controls->addWidget(m_spanBox);
    controls->addSpacing(16);
    controls->addWidget(feedInLabel);
    controls->addWidget(m_feedInBox);
    controls->addStretch(1);

    m_chart->setLocale(QLocale());
    // drawBars adds its bars to the legend itself; with this left on, the plot would add them too.
    m_chart->setAutoAddPlottableToLegend(false);
    m_chart->legend->setVisible(true);
    m_chart->legend->setFont(m_chart->font());
    m_chart->legend->setBorderPen(Qt::NoPen);
    m_chart->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    // Six entries fill one row, one for each of BarColumns.
    m_chart->legend->setWrap(6);
    // Moves the legend out of the plot area into a row of its own above it; the tiny stretch
    // factor keeps that row as low as its content allows.
    m_chart->plotLayout()->insertRow(0);
    m_chart->plotLayout()->addElement(0, 0, m_chart->legend);
    m_chart->plotLayout()->setRowStretchFactor(0, 0.001);
    m_chart->yAxis->setLabel(tr("Energy (kWh)"));
    m_chart->xAxis->grid()->setVisible(false);
    m_chart->setMinimumHeight(220);

    // One column for the period, six from BarColumns, two for money and one for the note. The note
    // has to stay last: drawTable and the report of the Energy window both treat the last column
    // as text of its own kind.
    m_table->setColumnCount(10);
    m_table->setHorizontalHeaderLabels({tr("Period"), tr("Grid import"), tr("Grid export"), tr("Production"),
                                        tr("Self-consumption"), tr("Outlets"), tr("Untracked"),
                                        tr("Import cost"), tr("Feed-in credit"), tr("Note")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_noteLabel->setWordWrap(true);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_chart);
    splitter->addWidget(m_table);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    // The table's own wish is the height of many rows: the chart gets the larger part from the start.
    splitter->setSizes({600, 400});

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_noteLabel);

    // An error's message takes the place of the note until the next drawTable writes it again.
    connect(m_spanBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        guarded([&] { emit spanChosen(HouseholdSpan(index)); },
                [this](const Error &e) { m_noteLabel->setText(e.message); });
    });
    connect(m_feedInBox, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        guarded(
            [&] {
                // The new tariff is stored and drawn before the signal goes out, so a receiver
                // finds the page already up to date.
                m_feedIn = moneyOf(value);
                drawTable();
                emit feedInEdited(m_feedIn);
            },
            [this](const Error &e) { m_noteLabel->setText(e.message); });
    });
}

HouseholdSpan HouseholdPage::span() const
{
    return HouseholdSpan(m_spanBox->currentIndex());
}

void HouseholdPage::setSpan(HouseholdSpan span)
{
    // Emits spanChosen through the box when the span differs from the present one; setting the
    // same span emits nothing.
    m_spanBox->setCurrentIndex(int(span));
}

void HouseholdPage::setPrices(Money pricePerKWh, Money feedInPerKWh, const QString &currency)
{
    m_price = pricePerKWh;
    m_feedIn = feedInPerKWh;
    m_currency = currency;
    {
        // Without the blocker setValue would run the edit handler, which would overwrite m_feedIn
        // with the box's rounded value and emit feedInEdited as if the user had typed it. Costs
        // are reckoned from the Money passed in, not from what the box can show.
        const QSignalBlocker blocker(m_feedInBox);
        m_feedInBox->setValue(double(feedInPerKWh.units) / Money::UnitsPerCurrencyUnit);
        m_feedInBox->setSuffix(QLatin1Char(' ') + currency + QStringLiteral("/kWh"));
    }
    drawTable();
}

void HouseholdPage::showView(const HouseholdView &view, const QString &rangeNote)
{
    m_view = view;
    m_rangeNote = rangeNote;
    drawBars();
    drawTable();
}

QString HouseholdPage::noteText() const
{
    return m_noteLabel->text();
}

QString HouseholdPage::notesText(HouseholdNotes notes) const
{
    // Several notes are joined into one line; with no flag set the result is empty, which
    // drawTable relies on to leave the line out.
    QStringList texts;
    if (notes.testFlag(HouseholdNote::NoMeter))
        texts << tr(
            "No house meter counted: import, export, self-consumption and the untracked rest are unknown.");
    if (notes.testFlag(HouseholdNote::OutletsAboveMeter))
        texts << tr("The outlets counted more than the house meter saw (it counts in whole steps): "
                    "the untracked rest shows 0.");
    if (notes.testFlag(HouseholdNote::ExportAboveProduction))
        texts << tr("The meter counted more export than the generators produced (a generator not recorded?): "
                    "self-consumption shows 0.");
    return texts.join(QLatin1Char(' '));
}

void HouseholdPage::drawBars()
{
    QCustomPlot *plot = m_chart;
    // Deletes the bars of the last drawing together with their legend entries; the plot owns them.
    plot->clearPlottables();
    const QLocale locale;
    const int periods = int(m_view.periods.size());

    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    // Keeps the axis to at most twelve labels: 30 periods give ceil(2.5) = 3, so periods 0, 3, 6
    // up to 27 are labelled. The lower bound of 1 keeps the step valid for an empty view.
    const int labelEvery = std::max(1, int(std::ceil(periods / 12.0)));
    for (int i = 0; i < periods; i += labelEvery)
        ticker->addTick(i, periodLabel(m_view.span, m_view.periods.at(i).start, locale));
    plot->xAxis->setTicker(ticker);
    plot->xAxis->setTickLabelRotation(periods > 6 ? 40 : 0);

    auto *group = new QCPBarsGroup(plot);
    group->setSpacingType(QCPBarsGroup::stAbsolute);
    group->setSpacing(0);
    double top = 0;
    for (const Column &column : BarColumns) {
        auto *bars = new QCPBars(plot->xAxis, plot->yAxis);
        bars->setName(tr(column.name));
        bars->setPen(QPen(column.color.darker(130), 0.5));
        bars->setBrush(column.color);
        // The six bars together take 0.8 of the unit between two periods, which leaves a gap of
        // 0.2 before the next group.
        bars->setWidth(0.8 / BarCount);
        bars->setBarsGroup(group);
        for (int i = 0; i < periods; ++i) {
            const HouseholdPeriod &p = m_view.periods.at(i);
            // Leaves a gap, since a bar of height 0 would claim a measured zero.
            if (column.needsMeter && !p.metered)
                continue;
            const double kWh = double(p.*column.wh) / 1000.0;
            bars->addData(i, kWh);
            top = std::max(top, kWh);
        }
        bars->addToLegend();
    }
    // Periods sit at 0, 1, 2 and so on, so three of them give -0.6 to 2.6, half a group plus a
    // margin at each end. An empty view is drawn as if it had one period.
    plot->xAxis->setRange(-0.6, std::max(periods, 1) - 0.4);
    // A tenth of headroom above the highest bar; without any energy the axis runs to 1, as it
    // needs a length above zero.
    plot->yAxis->setRange(0, top > 0 ? top * 1.1 : 1.0);
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void HouseholdPage::drawTable()
{
    const QLocale locale;
    const int periods = int(m_view.periods.size());
    // One row more than there are periods, for the total at the end.
    m_table->setRowCount(periods + 1);
    const auto addRow = [&](int row, const QString &label, const HouseholdPeriod &p, bool bold) {
        const HouseholdCost cost = householdCost(p, m_price, m_feedIn);
        const QString unknown = QStringLiteral("–");
        QStringList cells{label};
        for (const Column &column : BarColumns)
            cells << (column.needsMeter && !p.metered ? unknown : kWhText(locale, p.*column.wh));
        // Both amounts rest on the meter's import and export, so they are as unknown as those
        // figures when the period is not metered.
        cells << (p.metered ? formatMoney(cost.importCost, locale, m_currency) : unknown)
              << (p.metered ? formatMoney(cost.exportCredit, locale, m_currency) : unknown)
              << notesText(p.notes);
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            // Numbers are aligned right; the label and the note at the two ends stay left.
            if (c > 0 && c < cells.size() - 1)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (bold) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
            }
            // The note can be longer than its column, so the tooltip repeats it in full.
            if (c == cells.size() - 1)
                item->setToolTip(cells.at(c));
            // The table takes ownership and deletes the item that was in the cell, so a redraw
            // needs no clearing first.
            m_table->setItem(row, c, item);
        }
    };
    for (int i = 0; i < periods; ++i)
        addRow(i, periodLabel(m_view.span, m_view.periods.at(i).start, locale), m_view.periods.at(i), false);
    // The totals' costs are those of the summed energy, rounded once.
    HouseholdPeriod total = m_view.total;
    // Cleared in the copy only: the total row's note cell stays empty, and the notes appear below
    // the table, read from m_view.
    total.notes = {};
    addRow(periods, tr("Total"), total, true);
    m_table->resizeColumnsToContents();

    QStringList notes;
    if (!m_rangeNote.isEmpty())
        notes << m_rangeNote;
    if (periods == 0)
        notes << tr("The ledger holds no energy in this range.");
    const QString periodNotes = notesText(m_view.total.notes);
    if (!periodNotes.isEmpty())
        notes << tr("Some periods: %1").arg(periodNotes);
    // Added in every case, so the prices behind the costs are also in an exported report, which
    // takes this text through noteText.
    notes << tr("Import at %1/kWh, export at %2/kWh.")
                 .arg(formatMoney(m_price, locale, m_currency), formatMoney(m_feedIn, locale, m_currency));
    m_noteLabel->setText(notes.join(QLatin1Char('\n')));
}
