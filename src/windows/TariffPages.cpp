/*
 * Lets the user edit a list of electricity tariffs, and costs the ledger's energy with them side
 * by side. TariffsPage keeps the list in memory; each change goes into that list first, is then
 * saved, and is announced with tariffsChanged. TariffComparisonPage works on its own copy, handed
 * over through setTariffs(), and computes when compare() is called. There the first tariff is the
 * reference: the others are measured against it, and it alone is used to project the month and the
 * year.
 */
#include "windows/TariffPages.h"

#include "core/Clock.h"
#include "core/Guard.h"
#include "database/EnergyLedger.h"
#include "reports/TariffStore.h"
#include "settings/Settings.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The last so many refused lines are listed; the count says how many there were.
constexpr int ListedRejections = 20;

// Fixed leaves the switch and shares the final return, so a value outside the enumeration reads as
// a fixed price as well.
QString kindCaption(TariffSchedule::Kind kind)
{
    switch (kind) {
    case TariffSchedule::Kind::TimeOfUse:
        return TariffsPage::tr("Time of use");
    case TariffSchedule::Kind::Dynamic:
        return TariffsPage::tr("Dynamic");
    case TariffSchedule::Kind::Fixed:
        break;
    }
    return TariffsPage::tr("Fixed price");
}

} // namespace

TariffsPage::TariffsPage(Settings *settings, const QString &settingsDir, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_dir(settingsDir), m_list(new QListWidget(this)),
      m_name(new QLineEdit(this)), m_kind(new QComboBox(this)), m_prices(new QPlainTextEdit(this)),
      m_feedIn(new QLineEdit(this)), m_status(new QLabel(this)), m_import(new QLabel(this))
{
    // Each entry carries its kind as data. showSelected() finds the entry by that number and
    // applyEdits() casts it back, so the order of the entries may change freely.
    for (const auto kind :
         {TariffSchedule::Kind::Fixed, TariffSchedule::Kind::TimeOfUse, TariffSchedule::Kind::Dynamic})
        m_kind->addItem(kindCaption(kind), int(kind));
    m_prices->setPlaceholderText(tr("0.3512\n2026-01-01 0.3390\nNight|Mo-Su|22:00-06:00|0.2400"));
    m_prices->setToolTip(
        tr("One price per line, with the day from which it holds (none: since ever); below a "
           "price, its periods: name|weekdays|from-to|price, e.g. Night|Mo-Su|22:00-06:00|0.24. "
           "Outside its periods, and where a dynamic tariff has no price, the price above holds."));
    m_feedIn->setPlaceholderText(tr("none"));
    m_import->setWordWrap(true);
    m_import->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setWordWrap(true);

    auto *add = new QPushButton(tr("New tariff"), this);
    auto *remove = new QPushButton(tr("Remove"), this);
    auto *apply = new QPushButton(tr("Save"), this);
    auto *import = new QPushButton(tr("Import dynamic prices…"), this);
    add->setObjectName(QStringLiteral("addTariffButton"));
    remove->setObjectName(QStringLiteral("removeTariffButton"));
    apply->setObjectName(QStringLiteral("saveTariffButton"));
    import->setObjectName(QStringLiteral("importPricesButton"));

    auto *form = new QFormLayout;
    form->addRow(tr("Name"), m_name);
    form->addRow(tr("Kind"), m_kind);
    form->addRow(tr("Prices per kWh"), m_prices);
    form->addRow(tr("Feed-in per kWh"), m_feedIn);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(apply);
    buttons->addWidget(import);
    buttons->addStretch(1);
    auto *editor = new QVBoxLayout;
    editor->addLayout(form);
    editor->addLayout(buttons);
    editor->addWidget(m_import);
    editor->addWidget(m_status);
    editor->addStretch(1);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    auto *left = new QVBoxLayout;
    left->addWidget(m_list, 1);
    left->addLayout(listButtons);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(editor, 2);

    // Selecting another row refills the editor, and edits not yet saved with the button are
    // dropped. Errors end up in the status label here and in the button slots below.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        ::guarded([this] { showSelected(); }, [this](const Error &e) { setStatus(e.message); });
    });
    connect(add, &QPushButton::clicked, this,
            [this] { ::guarded([this] { addTariff(); }, [this](const Error &e) { setStatus(e.message); }); });
    connect(remove, &QPushButton::clicked, this, [this] {
        ::guarded([this] { removeTariff(); }, [this](const Error &e) { setStatus(e.message); });
    });
    connect(apply, &QPushButton::clicked, this, [this] {
        ::guarded([this] { applyEdits(); }, [this](const Error &e) { setStatus(e.message); });
    });
    connect(import, &QPushButton::clicked, this, [this] {
        ::guarded([this] { askImportFile(); }, [this](const Error &e) { setStatus(e.message); });
    });
    // The tariffsChanged emitted by this first load reaches nobody outside, as the object is still
    // being built; an owner has to take the first list itself.
    reload();
}

// Replaces the list with what the store holds, or with the price setting when there is no folder.
// Unsaved edits in the fields are lost, since the first tariff is selected and shown afterwards.
void TariffsPage::reload()
{
    QStringList skipped;
    const QString price = m_settings ? m_settings->PricePerKWh : QString();
    // Without a settings folder there is no Tariffs.ini to read: the price setting is the tariff.
    QList<TariffSchedule> fromPrice;
    // A price that cannot be turned into a tariff leaves this list empty, and without a folder the
    // page then starts with no tariff.
    if (const auto tariff = TariffSchedule::fromPricePerKWh(price, QString()))
        fromPrice.append(*tariff);
    const Result<QList<TariffSchedule>> loaded =
        m_dir.isEmpty() ? Result<QList<TariffSchedule>>(fromPrice) : TariffStore(m_dir).load(price, &skipped);
    m_tariffs = loaded.valueOr();
    // A failed load takes precedence over the list of skipped entries; a load without either
    // clears the old message.
    if (!loaded)
        setStatus(loaded.error().message);
    else if (!skipped.isEmpty())
        setStatus(tr("Left out of Tariffs.ini: %1").arg(skipped.join(QStringLiteral("; "))));
    else
        setStatus(QString());
    showList();
    // Row -1 means no selection, which empties and disables the editor.
    selectTariff(m_tariffs.isEmpty() ? -1 : 0);
    emit tariffsChanged();
}

// Rebuilds the captions from m_tariffs and keeps the current row, without touching the editor's
// fields.
void TariffsPage::showList()
{
    // clear() and setCurrentRow() would otherwise emit currentRowChanged, and showSelected() would
    // overwrite what the user has typed.
    const QSignalBlocker blocker(m_list);
    // Has to be read before clear(), which resets the current row to -1.
    const int row = m_list->currentRow();
    m_list->clear();
    for (const TariffSchedule &tariff : std::as_const(m_tariffs))
        m_list->addItem(QStringLiteral("%1 (%2)").arg(TariffComparisonPage::displayName(tariff.name()),
                                                      kindCaption(tariff.kind())));
    // Keeps the row within the new list: row 2 of three tariffs becomes row 1 once two are left.
    // With an empty list the result is -1.
    m_list->setCurrentRow(std::min(row, int(m_list->count()) - 1));
}

// Calls showSelected() itself because currentRowChanged comes only when the row really changes.
// After a removal the same row number can stand for another tariff, whose values still have to be
// shown.
void TariffsPage::selectTariff(int index)
{
    m_list->setCurrentRow(index);
    showSelected();
}

int TariffsPage::currentTariff() const
{
    return m_list->currentRow();
}

// Copies the selected tariff into the fields. Without a valid selection a default tariff fills
// them and they are disabled, so nothing can be typed that belongs to no tariff.
void TariffsPage::showSelected()
{
    const int index = currentTariff();
    const bool chosen = index >= 0 && index < m_tariffs.size();
    const TariffSchedule tariff = chosen ? m_tariffs.at(index) : TariffSchedule();
    m_name->setText(tariff.name());
    m_kind->setCurrentIndex(m_kind->findData(int(tariff.kind())));
    m_prices->setPlainText(pricesToText(tariff.prices()));
    m_feedIn->setText(tariff.feedInPerKWh() ? tariff.feedInPerKWh()->toDecimal() : QString());
    for (QWidget *field : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_kind),
                           static_cast<QWidget *>(m_prices), static_cast<QWidget *>(m_feedIn)})
        field->setEnabled(chosen);
    // Replaces the report of an earlier import with the bare count, or with nothing for a tariff
    // that is not dynamic.
    m_import->setText(chosen && tariff.kind() == TariffSchedule::Kind::Dynamic
                          ? tr("%n imported prices.", nullptr, int(tariff.dynamicPrices().size()))
                          : QString());
}

// Checks all the input before it changes the tariff, so a refused price or feed-in leaves the
// stored values as they were. True means the edits are in the list; a failed write shows in the
// status.
bool TariffsPage::applyEdits()
{
    const int index = currentTariff();
    if (index < 0 || index >= m_tariffs.size())
        return false;
    int errorLine = 0;
    const auto prices = pricesFromText(m_prices->toPlainText(), &errorLine);
    if (!prices) {
        setStatus(tr("Line %1 of the prices is neither a price (\"2026-01-01 0.3390\") nor a period "
                     "(\"Night|Mo-Su|22:00-06:00|0.24\").")
                      .arg(errorLine));
        return false;
    }
    // An empty field stays nullopt and means no feed-in price, which is different from a price of
    // 0.
    std::optional<Money> feedIn;
    if (!m_feedIn->text().trimmed().isEmpty()) {
        feedIn = Money::fromDecimal(m_feedIn->text());
        if (!feedIn) {
            setStatus(tr("The feed-in price is no number with at most four decimals, such as 0.082."));
            return false;
        }
    }
    // A reference into the list, so the setters change the stored tariff directly. The dynamic
    // prices are not edited here; importPrices() sets them.
    TariffSchedule &tariff = m_tariffs[index];
    tariff.setName(m_name->text().trimmed());
    tariff.setKind(TariffSchedule::Kind(m_kind->currentData().toInt()));
    tariff.setPrices(*prices);
    tariff.setFeedInPerKWh(feedIn);
    // Cleared before save(), so that an error from writing is not wiped out.
    setStatus(QString());
    save();
    showList();
    emit tariffsChanged();
    return true;
}

// Appends a fixed tariff, saves, and selects it for editing.
void TariffsPage::addTariff()
{
    // The last price of the first tariff serves as the starting value; with no tariff yet, it is
    // Money().
    const std::optional<Money> price =
        m_tariffs.isEmpty() ? std::nullopt : std::optional<Money>(m_tariffs.first().prices().last().price);
    // The number is the new count, so with two tariffs present the next is "Tariff 3". The null
    // date stands for a price without a starting day.
    TariffSchedule tariff(tr("Tariff %1").arg(m_tariffs.size() + 1), TariffSchedule::Kind::Fixed,
                          {TariffPrice{QDate(), price.value_or(Money()), {}}});
    m_tariffs.append(tariff);
    save();
    showList();
    selectTariff(int(m_tariffs.size()) - 1);
    emit tariffsChanged();
}

void TariffsPage::removeTariff()
{
    const int index = currentTariff();
    if (index < 0 || index >= m_tariffs.size())
        return;
    m_tariffs.removeAt(index);
    save();
    showList();
    // Selects the tariff that moved up into the gap, or the new last one: removing row 2 of three
    // selects row 1. Removing the only tariff gives -1.
    selectTariff(std::min(index, int(m_tariffs.size()) - 1));
    emit tariffsChanged();
}

// Reads a price file into the selected tariff and makes it dynamic. The report is shown whether or
// not prices were found; false leaves the tariff unchanged.
bool TariffsPage::importPrices(const QString &fileName)
{
    const int index = currentTariff();
    if (index < 0 || index >= m_tariffs.size())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setStatus(tr("%1 cannot be read: %2").arg(fileName, file.errorString()));
        return false;
    }
    // At most 64 MiB are read, which bounds the memory a wrongly chosen file can take.
    const DynamicImport import = DynamicImport::read(file.read(64 * 1024 * 1024));
    QStringList lines;
    lines << tr("%n prices read, in slots of %1 minutes.", nullptr, int(import.prices.size()))
                 .arg(import.slotSeconds / 60);
    if (!import.rejected.isEmpty()) {
        lines << tr("%n lines refused:", nullptr, int(import.rejected.size()));
        // The line above gives the full count while the details stop at the limit: of 25 refusals,
        // the first 20 in the list are shown.
        for (qsizetype i = 0; i < import.rejected.size() && i < ListedRejections; ++i)
            lines << tr("line %1: %2").arg(import.rejected.at(i).line).arg(import.rejected.at(i).reason);
    }
    if (!import.missingHours.isEmpty()) {
        QStringList spans;
        const QLocale locale;
        // The start is given with its date and the end as a time alone, both in the system's local
        // time.
        for (const auto &[from, to] : import.missingHours)
            spans << QStringLiteral("%1 – %2").arg(
                locale.toString(QDateTime::fromSecsSinceEpoch(from), QLocale::ShortFormat),
                locale.toString(QDateTime::fromSecsSinceEpoch(to).time(), QLocale::ShortFormat));
        lines << tr("No price (the fixed price holds, marked in the comparison): %1")
                     .arg(spans.join(QStringLiteral("; ")));
    }
    // Set before the check for an empty result, so that the refused lines explain why a file gave
    // no price.
    m_import->setText(lines.join(QLatin1Char('\n')));
    if (import.prices.isEmpty()) {
        setStatus(tr("%1 holds no price; the tariff is unchanged.").arg(fileName));
        return false;
    }
    TariffSchedule &tariff = m_tariffs[index];
    // The kind changes with the import, while the tariff's ordinary prices stay in place for the
    // hours without a dynamic one.
    tariff.setKind(TariffSchedule::Kind::Dynamic);
    tariff.setDynamicPrices(import.prices, import.slotSeconds);
    save();
    showList();
    {
        // The box is set directly instead of through showSelected(), which would replace the
        // import report with a count and drop unsaved edits.
        const QSignalBlocker blocker(m_kind);
        m_kind->setCurrentIndex(m_kind->findData(int(TariffSchedule::Kind::Dynamic)));
    }
    emit tariffsChanged();
    return true;
}

// The dialog blocks until it is closed and gives an empty name when cancelled. The import still
// runs inside the button's guarded call.
void TariffsPage::askImportFile()
{
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Import dynamic prices"), QString(),
                                                          tr("Price files (*.csv);;All files (*)"));
    if (!fileName.isEmpty())
        importPrices(fileName);
}

// Writes the whole list, not just the changed tariff. Without a settings folder the changes live
// in memory for as long as the page does.
void TariffsPage::save()
{
    if (m_dir.isEmpty())
        return;
    const Result<void> saved = TariffStore(m_dir).save(m_tariffs);
    if (!saved)
        setStatus(saved.error().message);
}

void TariffsPage::setStatus(const QString &text)
{
    m_status->setText(text);
}

QString TariffsPage::statusText() const
{
    return m_status->text();
}

// Holds the last import's lines until a tariff is shown again, when showSelected() overwrites
// them.
QString TariffsPage::importReport() const
{
    return m_import->text();
}

TariffComparisonPage::TariffComparisonPage(std::function<EnergyLedger &()> ledger, Settings *settings,
                                           QWidget *parent)
    : QWidget(parent), m_ledger(std::move(ledger)), m_settings(settings), m_from(new QDateEdit(this)),
      m_to(new QDateEdit(this)), m_table(new QTableWidget(this)), m_summary(new QLabel(this)),
      m_month(new QLabel(this)), m_year(new QLabel(this))
{
    const QLocale locale;
    for (QDateEdit *edit : {m_from, m_to}) {
        edit->setCalendarPopup(true);
        edit->setLocale(locale);
        edit->setDisplayFormat(locale.dateFormat(QLocale::ShortFormat));
    }
    auto *compareButton = new QPushButton(tr("Compare"), this);
    compareButton->setObjectName(QStringLiteral("compareTariffsButton"));
    m_table->setColumnCount(5);
    m_table->setHorizontalHeaderLabels(
        {tr("Tariff"), tr("Energy"), tr("Cost"), tr("Difference"), tr("Without price")});
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_summary->setWordWrap(true);

    auto *range = new QHBoxLayout;
    range->addWidget(new QLabel(tr("From"), this));
    range->addWidget(m_from);
    range->addWidget(new QLabel(tr("to"), this));
    range->addWidget(m_to);
    range->addWidget(compareButton);
    range->addStretch(1);
    auto *ahead = new QGroupBox(tr("The year ahead"), this);
    auto *aheadLayout = new QVBoxLayout(ahead);
    aheadLayout->addWidget(m_month);
    aheadLayout->addWidget(m_year);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_summary);
    layout->addWidget(ahead);

    connect(compareButton, &QPushButton::clicked, this, [this] {
        ::guarded([this] { compare(); }, [this](const Error &e) { m_summary->setText(e.message); });
    });
    const QDate today = QDate::currentDate();
    // The first of this month less one month starts the default range, the whole previous month:
    // on 15 March 2026 it runs from 1 to 28 February.
    const QDate lastMonth = QDate(today.year(), today.month(), 1).addMonths(-1);
    setRange(lastMonth, lastMonth.addMonths(1).addDays(-1));
}

// Affects the projections of the next compare(); the range fields keep their dates.
void TariffComparisonPage::setClock(const Clock *clock)
{
    m_clock = clock;
}

// Just stores the list. A table already shown keeps its old rows until compare() runs again.
void TariffComparisonPage::setTariffs(const QList<TariffSchedule> &tariffs)
{
    m_tariffs = tariffs;
}

void TariffComparisonPage::setRange(const QDate &from, const QDate &to)
{
    m_from->setDate(from);
    m_to->setDate(to);
}

// Gives the nameless tariff a caption; TariffsPage uses it for its list too, so both pages show
// the same name.
QString TariffComparisonPage::displayName(const QString &name)
{
    return name.isEmpty() ? tr("Current price") : name;
}

// Without settings the amount is formatted with an empty currency.
QString TariffComparisonPage::money(Money amount) const
{
    return formatMoney(amount, QLocale(), m_settings ? m_settings->Currency.trimmed() : QString());
}

// Costs the chosen range with every tariff, fills the table and the summary, then projects the
// month and the year with the first tariff.
void TariffComparisonPage::compare()
{
    // Everything is emptied up front, so a return on an error below leaves no figures of an
    // earlier comparison beside the message.
    m_rows.clear();
    m_table->setRowCount(0);
    m_summary->clear();
    m_month->clear();
    m_year->clear();
    if (m_tariffs.isEmpty()) {
        m_summary->setText(tr("No tariff: enter a price per kWh or a tariff on the Tariffs page."));
        return;
    }
    EnergyLedger &ledger = m_ledger();
    // A copy, because the time zone set on each tariff belongs to the ledger in use and should not
    // alter the list handed in.
    QList<TariffSchedule> tariffs = m_tariffs;
    for (TariffSchedule &tariff : tariffs)
        tariff.setTimeZone(ledger.timeZone());
    // Dates entered in reverse are swapped, so 31 March to 1 March compares the same days as 1 to
    // 31 March.
    const QDate from = std::min(m_from->date(), m_to->date());
    const QDate to = std::max(m_from->date(), m_to->date());
    const auto span = localDaySpan(from, to, ledger.timeZone());
    const Result<QuarterEnergy> energy = loadQuarterEnergy(ledger, span.first, span.second);
    if (!energy) {
        m_summary->setText(tr("The ledger cannot be read: %1").arg(energy.error().message));
        return;
    }
    m_rows = compareTariffs(tariffs, energy.value());
    const QLocale locale;
    m_table->setRowCount(int(m_rows.size()));
    // Adds up over all tariffs and only decides whether the footnote to the asterisks is needed.
    int unpriced = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        const TariffComparisonRow &row = m_rows.at(i);
        const auto cell = [&](int column, const QString &text, bool right = true) {
            auto *item = new QTableWidgetItem(text);
            if (right)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(i, column, item);
        };
        cell(0, displayName(row.tariff) + (row.unpricedSlots > 0 ? QStringLiteral(" *") : QString()), false);
        // Milliwatt-hours to kWh: 1234567 is shown as 1.235 kWh.
        cell(1, tr("%1 kWh").arg(locale.toString(double(row.milliWh) / 1e6, 'f', 3)));
        cell(2, money(row.cost));
        // The reference row has no difference to show. A dearer tariff gets an explicit plus sign,
        // so that it stands out from a cheaper one.
        cell(3, i == 0
                    ? QString()
                    : (row.difference.units > 0 ? QStringLiteral("+") : QString()) + money(row.difference));
        cell(4, row.unpricedSlots > 0 ? tr("%n quarter hours", nullptr, row.unpricedSlots) : QString());
        unpriced += row.unpricedSlots;
    }
    // The cheapest other tariff against the first.
    int cheapest = 0;
    // The strict comparison keeps the earlier tariff when costs are equal, so a tie with the
    // reference counts as the reference being cheapest.
    for (int i = 1; i < m_rows.size(); ++i) {
        if (m_rows.at(i).cost < m_rows.at(cheapest).cost)
            cheapest = i;
    }
    // A range that is exactly one calendar month is named by it: 1 to 28 February 2026 reads "in
    // February 2026", while 1 to 27 February is written with both dates.
    const QString rangeText = from.day() == 1 && to == from.addMonths(1).addDays(-1)
                                  ? tr("in %1").arg(locale.toString(from, QStringLiteral("MMMM yyyy")))
                                  : tr("from %1 to %2")
                                        .arg(locale.toString(from, QLocale::ShortFormat),
                                             locale.toString(to, QLocale::ShortFormat));
    // A cheaper tariff has a negative difference, so the last case subtracts it from zero: -2.50
    // reads as 2.50 less.
    QStringList summary;
    if (m_rows.size() < 2)
        summary << tr("Enter a second tariff on the Tariffs page to compare.");
    else if (cheapest == 0)
        summary << tr("%1 was the cheapest of the tariffs %2.")
                       .arg(displayName(m_rows.first().tariff), rangeText);
    else
        summary << tr("%1 would have cost %2 less than %3 %4.")
                       .arg(displayName(m_rows.at(cheapest).tariff),
                            money(Money() - m_rows.at(cheapest).difference),
                            displayName(m_rows.first().tariff), rangeText);
    if (unpriced > 0)
        summary << tr("* Quarter hours without a dynamic price are costed at the tariff's fixed price.");
    m_summary->setText(summary.join(QLatin1Char('\n')));

    // The projection starts from the current time and does not depend on the range chosen above.
    const qint64 now = (m_clock ? *m_clock : Clock::system()).now().toSecsSinceEpoch();
    // Uses the copy of the first tariff, which already has the ledger's time zone.
    const Result<YearAhead> ahead = projectCosts(ledger, tariffs.first(), now);
    // The comparison above stays visible if this fails; the message takes the month's label and
    // the year's stays empty.
    if (!ahead) {
        m_month->setText(tr("The ledger cannot be read: %1").arg(ahead.error().message));
        return;
    }
    m_month->setText(periodText(tr("This month"), ahead.value().month));
    m_year->setText(periodText(tr("This year"), ahead.value().year));
}

// Tells the reader which past readings an expected cost rests on. Basis::None shares the final
// return with any value outside the enumeration.
QString TariffComparisonPage::basisText(const CostProjection &projection) const
{
    switch (projection.basis) {
    case CostProjection::Basis::LastYear:
        return tr("from the same period last year");
    case CostProjection::Basis::Last30Days:
        return tr("from the last 30 days");
    case CostProjection::Basis::None:
        break;
    }
    return tr("nothing to project from");
}

QString TariffComparisonPage::periodText(const QString &caption, const CostProjection &projection) const
{
    // All four texts go into one arg() call, which replaces them in a single pass, so a percent
    // sign and digit inside one of them is not taken for a placeholder.
    return tr("%1: %2 so far, %3 expected by its end (%4)")
        .arg(caption, money(projection.soFar), money(projection.projected), basisText(projection));
}

QString TariffComparisonPage::summaryText() const
{
    return m_summary->text();
}

// Holds the error message instead when the projection could not be read.
QString TariffComparisonPage::monthText() const
{
    return m_month->text();
}

// Empty until a compare() has got as far as projecting the year.
QString TariffComparisonPage::yearText() const
{
    return m_year->text();
}
