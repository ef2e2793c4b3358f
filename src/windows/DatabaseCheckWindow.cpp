#include "windows/DatabaseCheckWindow.h"
#include "windows/TaskDialog.h"

#include "ui_DatabaseCheckWindow.h"

#include "core/Errors.h"
#include "database/DatabaseCheck.h"
#include "database/DatabaseCheckWorker.h"
#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "windows/TaskMessages.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>

#include <climits>
#include <exception>

namespace {

// An entry whose caption is the configured table name is drawn in bold; in the findings list
// the captions are row ids, which rarely match.
class ListEntry : public QTreeWidgetItem
{
public:
    ListEntry(QTreeWidget *list, const Settings *settings) : QTreeWidgetItem(list), m_settings(settings) {}

    QVariant data(int column, int role) const override
    {
        if (role == Qt::FontRole && text(0) == m_settings->TableName) {
            QFont font = treeWidget() ? treeWidget()->font() : QFont();
            font.setBold(true);
            return font;
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    const Settings *m_settings;
};

// Grid lines between the cells of a report list.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

constexpr int MaxFirstColumnWidth = 200;

void showFailure(const QString &shortText, const QString &longText)
{
    showErrorMessage(QString(), shortText, longText, QString());
}

// Nothing may leave an event handler: errors of the database become an error message.
template<typename F>
void guarded(F &&handler)
{
    try {
        handler();
    } catch (const Exception &e) {
        showFailure(e.message(), e.className());
    } catch (const std::exception &e) {
        showFailure(QString::fromLocal8Bit(e.what()), QString());
    } catch (...) {
        showFailure(DatabaseCheckWindow::tr("Unknown error"), QString());
    }
}

} // namespace

DatabaseCheckWindow::DatabaseCheckWindow(EnergyDatabase *database, Settings *settings, QWidget *parent)
    : QWidget(parent), m_ui(new Ui::DatabaseCheckWindow), m_database(database), m_settings(settings),
      m_worker(new DatabaseCheckWorker(this)), m_counter(new TableCounter(this))
{
    // Shown from here too when the window is used on its own.
    if (m_database)
        m_database->setNoticeHandler(&showDatabaseNotice);
    m_ui->setupUi(this);
    setupList(m_ui->tablesView);
    setupList(m_ui->findingsView);

    QHeaderView *stat = m_ui->tablesView->header();
    stat->setStretchLastSection(true);
    stat->resizeSection(0, 150);

    QHeaderView *warn = m_ui->findingsView->header();
    warn->setStretchLastSection(false);
    warn->setSectionResizeMode(1, QHeaderView::Stretch);
    warn->resizeSection(0, 80);
    warn->resizeSection(2, 100);
    warn->resizeSection(3, 150);

    connect(m_ui->refreshTablesButton, &QPushButton::clicked, this, &DatabaseCheckWindow::refreshTables);
    connect(m_ui->openDatabaseButton, &QPushButton::clicked, this, &DatabaseCheckWindow::openDatabase);
    connect(m_ui->closeDatabaseButton, &QPushButton::clicked, this, &DatabaseCheckWindow::closeDatabase);
    connect(m_ui->exclusiveCheckBox, &QCheckBox::toggled, this, &DatabaseCheckWindow::setExclusiveMode);
    connect(m_ui->compactButton, &QPushButton::clicked, this, &DatabaseCheckWindow::compactDatabase);
    connect(m_ui->startCheckButton, &QPushButton::clicked, this, &DatabaseCheckWindow::startCheck);
    connect(m_ui->stopCheckButton, &QPushButton::clicked, m_worker, &DatabaseCheckWorker::cancel);
    connect(m_worker, &DatabaseCheckWorker::progressed, this,
            [this](const QList<DatabaseCheckFinding> &findings, qint64 rowsRead, qint64 rowsCounted) {
                guarded([&] { takeFindings(findings, rowsRead, rowsCounted); });
            });
    connect(m_worker, &DatabaseCheckWorker::finished, this,
            [this](const DatabaseCheck::Result &result) { guarded([&] { checkEnded(result); }); });
    connect(m_counter, &TableCounter::finished, this,
            [this](const QList<TableCounter::Table> &tables, const Error &) {
                guarded([&] { showTables(tables); });
            });
    if (m_database) {
        m_worker->setLog(m_database->log());
        m_worker->setNoticeHandler(m_database->noticeHandler());
        m_counter->setLog(m_database->log());
        m_counter->setNoticeHandler(m_database->noticeHandler());
    }

    const QList<QPair<QSpinBox *, qint32 Settings::*>> limitFields{
        {m_ui->voltMinSpinBox, &Settings::VoltMin}, {m_ui->voltMaxSpinBox, &Settings::VoltMax},
        {m_ui->pwrMinSpinBox, &Settings::PwrMin},   {m_ui->pwrMaxSpinBox, &Settings::PwrMax},
        {m_ui->tempMinSpinBox, &Settings::TempMin}, {m_ui->tempMaxSpinBox, &Settings::TempMax}};
    for (const auto &[box, field] : limitFields) {
        connect(box, &QSpinBox::valueChanged, this, [this, field = field](int value) {
            m_settings->*field = value;
            // A running scan applies the new limits from its next row, as it always has.
            m_worker->setLimits(limits());
        });
    }
    showLimits();
}

DatabaseCheckWindow::~DatabaseCheckWindow()
{
    // An unfinished scan ends here, and with it its hold on the file; the worker is waited for
    // before the list it fills goes.
    delete m_worker;
    m_worker = nullptr;
    delete m_counter;
    m_counter = nullptr;
    delete m_ui;
}

void DatabaseCheckWindow::setupList(QTreeWidget *list)
{
    list->setItemDelegate(new GridDelegate(list));
    QHeaderView *header = list->header();
    header->setSectionsMovable(false);
    connect(header, &QHeaderView::sectionResized, list, [header](int logicalIndex, int, int newSize) {
        if (logicalIndex == 0 && newSize > MaxFirstColumnWidth)
            header->resizeSection(0, MaxFirstColumnWidth);
    });
}

void DatabaseCheckWindow::showLimits()
{
    const DatabaseCheckLimits loaded{m_settings->VoltMin, m_settings->VoltMax, m_settings->PwrMin,
                                     m_settings->PwrMax,  m_settings->TempMin, m_settings->TempMax};
    m_ui->voltMinSpinBox->setValue(loaded.VoltMin);
    m_ui->voltMaxSpinBox->setValue(loaded.VoltMax);
    m_ui->pwrMinSpinBox->setValue(loaded.PwrMin);
    m_ui->pwrMaxSpinBox->setValue(loaded.PwrMax);
    m_ui->tempMinSpinBox->setValue(loaded.TempMin);
    m_ui->tempMaxSpinBox->setValue(loaded.TempMax);
    // A value outside a field's range is held to it; the field may not have changed to tell.
    const DatabaseCheckLimits shown = limits();
    m_settings->VoltMin = shown.VoltMin;
    m_settings->VoltMax = shown.VoltMax;
    m_settings->PwrMin = shown.PwrMin;
    m_settings->PwrMax = shown.PwrMax;
    m_settings->TempMin = shown.TempMin;
    m_settings->TempMax = shown.TempMax;
}

DatabaseCheckLimits DatabaseCheckWindow::limits() const
{
    DatabaseCheckLimits limits;
    limits.VoltMin = m_ui->voltMinSpinBox->value();
    limits.VoltMax = m_ui->voltMaxSpinBox->value();
    limits.PwrMin = m_ui->pwrMinSpinBox->value();
    limits.PwrMax = m_ui->pwrMaxSpinBox->value();
    limits.TempMin = m_ui->tempMinSpinBox->value();
    limits.TempMax = m_ui->tempMaxSpinBox->value();
    return limits;
}

void DatabaseCheckWindow::closeEvent(QCloseEvent *event)
{
    // A running scan ends at its next row; it must not outlive the window it fills.
    m_worker->cancel();
    QWidget::closeEvent(event);
}

void DatabaseCheckWindow::refreshTables()
{
    guarded([this] {
        m_ui->databasePathLabel->setText(m_settings->DBPath);
        if (!m_database || m_counter->isRunning())
            return;
        // The program's own connection would hold the file against the count.
        if (m_database->isExclusive())
            m_database->close();
        // Counting the rows of a large table reads all of it: a worker does, and the list shows it.
        if (!m_counter->start(m_database->fileName()))
            return;
        m_ui->refreshTablesButton->setEnabled(false);
        m_ui->refreshTablesButton->setText(tr("Refreshing..."));
        m_ui->tablesView->setEnabled(false);
    });
}

bool DatabaseCheckWindow::isRefreshing() const
{
    return m_counter->isRunning();
}

void DatabaseCheckWindow::setRefreshHook(std::function<void()> hook)
{
    m_counter->setHook(std::move(hook));
}

void DatabaseCheckWindow::showTables(const QList<TableCounter::Table> &tables)
{
    m_ui->refreshTablesButton->setEnabled(true);
    m_ui->refreshTablesButton->setText(tr("Refresh"));
    m_ui->tablesView->setEnabled(true);
    m_ui->tablesView->clear();
    for (const TableCounter::Table &table : tables) {
        auto *entry = new ListEntry(m_ui->tablesView, m_settings);
        entry->setText(0, table.name);
        entry->setText(1, QString::number(table.rows));
    }
    emit tablesRefreshed();
}

void DatabaseCheckWindow::openDatabase()
{
    guarded([this] {
        if (m_database)
            m_database->open();
    });
}

void DatabaseCheckWindow::closeDatabase()
{
    guarded([this] {
        if (m_database)
            m_database->close();
    });
}

void DatabaseCheckWindow::setExclusiveMode()
{
    guarded([this] {
        if (m_database)
            m_database->setExclusive(m_ui->exclusiveCheckBox->isChecked());
    });
}

void DatabaseCheckWindow::compactDatabase()
{
    guarded([this] {
        const QString fileName = m_settings->DBPath;
        if (!QFileInfo(fileName).isFile()) {
            showFailure(tr("Database file not found!"), QLatin1Char('"') + fileName + QLatin1Char('"'));
            return;
        }
        try {
            CompactDatabase(fileName);
        } catch (const Exception &e) {
            showFailure(tr("The database could not be compacted!"),
                        e.className() + QStringLiteral(" - ") + e.message());
        }
    });
}

void DatabaseCheckWindow::startCheck()
{
    // One scan at a time.
    if (m_checkRunning)
        return;
    guarded([this] { beginCheck(); });
}

void DatabaseCheckWindow::setCheckBatchHook(std::function<void()> hook)
{
    m_worker->setBatchHook(std::move(hook));
}

void DatabaseCheckWindow::showProgress(qint64 rowsRead)
{
    // Rows stored during the scan are read too: the bar grows with them.
    if (rowsRead > m_ui->checkProgressBar->maximum())
        m_ui->checkProgressBar->setMaximum(int(qMin<qint64>(rowsRead, INT_MAX)));
    m_ui->checkProgressBar->setValue(int(qMin<qint64>(rowsRead, INT_MAX)));
}

void DatabaseCheckWindow::takeFindings(const QList<DatabaseCheckFinding> &findings, qint64 rowsRead,
                                       qint64 rowsCounted)
{
    if (!m_checkRunning)
        return;
    m_inCheckSlice = true;
    struct Leave
    {
        bool &flag;
        ~Leave() { flag = false; }
    } leave{m_inCheckSlice};
    if (rowsCounted > m_ui->checkProgressBar->maximum())
        m_ui->checkProgressBar->setMaximum(int(qMin<qint64>(rowsCounted, INT_MAX)));
    for (const DatabaseCheckFinding &finding : findings)
        addFinding(finding);
    showProgress(rowsRead);
}

// The copy starts from an empty table: rows a former check copied are deleted, and only after a
// question whose default is No.
bool DatabaseCheckWindow::copyTableMayBeReplaced(EnergyDatabase &db)
{
    const Result<QStringList> tables = db.tableNames();
    if (!tables || !tables.value().contains(DbCheckCopyTableName()))
        return true;
    const quint32 rows = db.rowCount(DbCheckCopyTableName());
    if (rows == 0)
        return true;
    TaskMessage question;
    question.caption = windowTitle();
    question.shortText = tr("Delete the rows of \"%1\"?").arg(DbCheckCopyTableName());
    question.longText =
        tr("The check copies the rows it reads into the table \"%1\", which holds %2 rows now. "
           "They are deleted first.\r\n\r\nYes: delete them and check. No: check nothing; "
           "tick \"Read only\" to check without copying.")
            .arg(DbCheckCopyTableName())
            .arg(rows);
    question.buttons = TaskButton::Yes | TaskButton::No;
    question.defaultButton = TaskButton::No;
    question.icon = TaskIcon::Warning;
    return messageSink()->showTaskMessage(question) == TaskResult::Yes;
}

void DatabaseCheckWindow::beginCheck()
{
    EnergyDatabase *db = m_database;
    if (!db)
        return;
    m_ui->findingsView->clear();
    m_findingEntries.clear();

    DatabaseCheckWorker::Request request;
    request.copyRows = !m_ui->readOnlyCheckBox->isChecked();
    // The question comes first, on its own; only after a Yes does the scan empty the copy table.
    if (request.copyRows && !copyTableMayBeReplaced(*db))
        return;
    m_inCheckSlice = true;
    struct Leave
    {
        bool &flag;
        ~Leave() { flag = false; }
    } leave{m_inCheckSlice};
    request.fileName = db->fileName();
    request.tableName = m_settings->TableName;
    request.checkFormats = true;
    request.exclusive = m_ui->exclusiveCheckBox->isChecked();
    request.limits = limits();
    // The program's own connection would hold the file against the scan that is to hold it.
    if (request.exclusive)
        db->close();

    if (!m_worker->start(request))
        return;
    m_checkRunning = true;
    m_checkHoldsFile = request.exclusive;
    m_ui->startCheckButton->setEnabled(false);
    m_ui->stopCheckButton->setEnabled(true);
    m_ui->checkProgressBar->setMaximum(1);
    m_ui->checkProgressBar->setValue(0);
    m_ui->checkProgressBar->setFormat(tr("%v of %m rows"));
}

void DatabaseCheckWindow::endCheck()
{
    const bool heldFile = m_checkHoldsFile;
    m_checkHoldsFile = false;
    m_findingEntries.clear();
    m_checkRunning = false;
    m_ui->startCheckButton->setEnabled(true);
    m_ui->stopCheckButton->setEnabled(false);
    // Exclusive access was for this scan: the file is shared again, by the program's connection too.
    if (heldFile)
        m_ui->exclusiveCheckBox->setChecked(false);
}

void DatabaseCheckWindow::checkEnded(const DatabaseCheck::Result &result)
{
    if (!m_checkRunning)
        return;
    showProgress(result.rowsRead);
    endCheck();

    // A message may wait for the user, and the window may go meanwhile.
    const QPointer<DatabaseCheckWindow> self(this);
    switch (result.outcome) {
    case DatabaseCheck::Outcome::Finished:
        break;
    case DatabaseCheck::Outcome::Stopped:
        // The list holds the findings of the rows read so far, not of the table.
        m_ui->checkProgressBar->setFormat(tr("Cancelled after %v of %m rows"));
        break;
    case DatabaseCheck::Outcome::Failed:
        showFailure(tr("The database check failed!"), result.error);
        break;
    }
    if (self)
        emit checkFinished();
}

void DatabaseCheckWindow::addFinding(const DatabaseCheckFinding &finding)
{
    // Findings of one row arrive together; the look-up spares a search of the whole list.
    QTreeWidgetItem *entry = m_findingEntries.value(finding.RowID);
    if (!entry) {
        entry = new ListEntry(m_ui->findingsView, m_settings);
        entry->setText(0, QString::number(finding.RowID));
        m_findingEntries.insert(finding.RowID, entry);
    }
    // Further findings of the row follow behind the first, without a column of their own.
    int column = 1;
    while (!entry->text(column).isEmpty())
        column += 3;
    entry->setText(column, finding.Field);
    entry->setText(column + 1, finding.Value);
    entry->setText(column + 2, QString::number(finding.Result));
    if (column > 1)
        entry->setToolTip(0, entry->toolTip(0) + QLatin1Char('\n') + finding.Field + QStringLiteral(": ") +
                                 finding.Value);
    else
        entry->setToolTip(0, finding.Field + QStringLiteral(": ") + finding.Value);
}
