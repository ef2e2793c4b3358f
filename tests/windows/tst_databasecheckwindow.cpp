#include "windows/DatabaseCheckWindow.h"
#include "support/RecordingMessageSink.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "core/Messages.h"
#include "settings/SettingsGlobals.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Error messages are recorded, never shown: a modal dialog would block the test.
struct RecordingSink : RecordingMessageSink
{
    RecordingSink() : RecordingMessageSink(TaskResult::Ok) {}
};

QStringList headerTexts(QTreeWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->columnCount(); ++i)
        texts.append(list->headerItem()->text(i));
    return texts;
}

QList<int> limitList(const DatabaseCheckLimits &limits)
{
    return {limits.VoltMin, limits.VoltMax, limits.PwrMin, limits.PwrMax, limits.TempMin, limits.TempMax};
}

} // namespace

class TestDatabaseCheckWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void designValuesUntilSet();
    void limitsRoundTrip_data();
    void limitsRoundTrip();
    void controlsAsDesigned();

    void statisticsListTablesAndBoldsConfiguredTable();
    void scanListsFindingsOneEntryPerRow();
    void scanOfEmptyTableListsAndLogsNothing();
    void scanReadsConfiguredTable();
    void scanOfMissingTableShowsError();
    void startButtonWaitsForRunningScanAndCloseStopsIt();
    void windowDestroyedDuringScan();
    void databaseFreedDuringScan();
    void closingDatabaseDuringScanIsReported();
    void copyModeFillsTempTable();

    void compactionShrinksFileAfterDeletes();
    void compactionOfLockedFileShowsError();
    void openCloseAndExclusive();

private:
    template<typename T>
    T *control(const char *name) const
    {
        T *widget = m_window->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("control %s missing", name);
        return widget;
    }
    void insert(const QString &table, const QString &volt, const QString &power = QStringLiteral("100"),
                const QString &temp = QStringLiteral("21"));
    void startCheck() { control<QPushButton>("startCheckButton")->click(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TextLog> m_log;
    QPointer<DatabaseCheckWindow> m_window;
    RecordingSink m_sink;
};

void TestDatabaseCheckWindow::init()
{
    setMessageSink(&m_sink);
    m_sink.shortTexts.clear();
    m_sink.longTexts.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_log = std::make_unique<TextLog>();
    DBPath = m_dir->filePath(QStringLiteral("EnergyLog.db"));
    TableName = QStringLiteral("Energy");
    EnergyDB = new EnergyDatabase();
    EnergyDB->setFileName(DBPath);
    EnergyDB->setTableName(TableName);
    EnergyDB->setLog(m_log.get());
    EnergyDB->createTable(TableName);
    m_window = new DatabaseCheckWindow();
    m_window->setLimits({200, 250, 0, 3600, -30, 60});
}

void TestDatabaseCheckWindow::cleanup()
{
    delete m_window;
    delete EnergyDB;
    EnergyDB = nullptr;
    m_log.reset();
    m_dir.reset();
    setMessageSink(nullptr);
}

void TestDatabaseCheckWindow::insert(const QString &table, const QString &volt, const QString &power, const QString &temp)
{
    EnergyDB->insert(table, QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), volt, power,
                     QStringLiteral("5"), temp, QStringLiteral("11630 0123456"), 17);
}

// ---------------------------------------------------------------------------------------------

void TestDatabaseCheckWindow::designValuesUntilSet()
{
    DatabaseCheckWindow fresh;
    QCOMPARE(limitList(fresh.limits()), (QList<int>{220, 250, 0, 3600, -30, 50}));
}

void TestDatabaseCheckWindow::limitsRoundTrip_data()
{
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("loaded defaults") << QList<int>{200, 250, 0, 3600, -30, 60}
                                     << QList<int>{200, 250, 0, 3600, -30, 60};
    QTest::newRow("range ends") << QList<int>{0, 500, 5000, 0, -100, 100}
                                << QList<int>{0, 500, 5000, 0, -100, 100};
    QTest::newRow("outside the ranges")
        << QList<int>{-5, 600, -1, 9000, -150, 150} << QList<int>{0, 500, 0, 5000, -100, 100};
}

void TestDatabaseCheckWindow::limitsRoundTrip()
{
    QFETCH(QList<int>, given);
    QFETCH(QList<int>, expected);
    m_window->setLimits({given[0], given[1], given[2], given[3], given[4], given[5]});
    QCOMPARE(limitList(m_window->limits()), expected);
    QCOMPARE(control<QSpinBox>("tempMinSpinBox")->value(), expected[4]);
}

void TestDatabaseCheckWindow::controlsAsDesigned()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("frmDB"));
    QCOMPARE(headerTexts(control<QTreeWidget>("tablesView")),
             (QStringList{QStringLiteral("Table name"), QStringLiteral("Record count")}));
    QCOMPARE(headerTexts(control<QTreeWidget>("findingsView")),
             (QStringList{QStringLiteral("ID"), QStringLiteral("Field"), QStringLiteral("Value"),
                          QStringLiteral("Msg")}));
    const QStringList checks{QStringLiteral("Check Date format"), QStringLiteral("Check Time format"),
                             QStringLiteral("Check limits")};
    const char *checkNames[] = {"checkDateFormatCheckBox", "checkTimeFormatCheckBox", "checkLimitsCheckBox"};
    for (int i = 0; i < 3; ++i) {
        QCheckBox *box = control<QCheckBox>(checkNames[i]);
        QCOMPARE(box->text(), checks[i]);
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
    }
    QVERIFY(control<QCheckBox>("readOnlyCheckBox")->isChecked());
    QVERIFY(!control<QCheckBox>("exclusiveCheckBox")->isChecked());
    const QList<QPair<const char *, QString>> buttons{
        {"refreshTablesButton", QStringLiteral("buRefreshStat")},
        {"openDatabaseButton", QStringLiteral("dbOpen")},
        {"closeDatabaseButton", QStringLiteral("dbClose")},
        {"compactButton", QStringLiteral("buCompressDB")},
        {"startCheckButton", QStringLiteral("buStartCheck")}};
    for (const auto &[name, caption] : buttons)
        QCOMPARE(control<QPushButton>(name)->text(), caption);

    QGroupBox *limits = control<QGroupBox>("limitsGroupBox");
    QCOMPARE(limits->title(), QStringLiteral(" Limits"));
    QGroupBox *checkDb = control<QGroupBox>("checkGroupBox");
    QCOMPARE(checkDb->title(), QStringLiteral(" Check DB "));
    QVERIFY(checkDb->isAncestorOf(limits));
    QVERIFY(limits->isAncestorOf(control<QSpinBox>("voltMinSpinBox")));
    QGroupBox *info = control<QGroupBox>("infoGroupBox");
    QCOMPARE(info->title(), QStringLiteral(" Info "));
    QVERIFY(info->isAncestorOf(control<QTreeWidget>("tablesView")));
    QVERIFY(info->isAncestorOf(control<QLabel>("databasePathLabel")));

    QCOMPARE(control<QSpinBox>("voltMaxSpinBox")->maximum(), 500);
    QCOMPARE(control<QSpinBox>("pwrMaxSpinBox")->maximum(), 5000);
    QCOMPARE(control<QSpinBox>("tempMinSpinBox")->minimum(), -100);
}

void TestDatabaseCheckWindow::statisticsListTablesAndBoldsConfiguredTable()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    insert(QStringLiteral("Energy"), QStringLiteral("231"));
    EnergyDB->createTable(QStringLiteral("Other"));
    TableName = QStringLiteral("Other");

    control<QPushButton>("refreshTablesButton")->click();

    QCOMPARE(control<QLabel>("databasePathLabel")->text(), DBPath);
    QTreeWidget *list = control<QTreeWidget>("tablesView");
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Energy"));
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("2"));
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("Other"));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("0"));
    QVERIFY(!list->topLevelItem(0)->font(0).bold());
    QVERIFY(list->topLevelItem(1)->font(0).bold());
    QVERIFY(list->topLevelItem(1)->font(1).bold());

    // Drawn by the name as it is now, matched with case.
    TableName = QStringLiteral("other");
    QVERIFY(!list->topLevelItem(1)->font(0).bold());
    TableName = QStringLiteral("Energy");
    QVERIFY(list->topLevelItem(0)->font(0).bold());
}

void TestDatabaseCheckWindow::scanListsFindingsOneEntryPerRow()
{
    insert(QStringLiteral("Energy"), QStringLiteral("251"), QStringLiteral("4000")); // 1: two findings
    insert(QStringLiteral("Energy"), QStringLiteral("250"));                         // 2: at the limit
    insert(QStringLiteral("Energy"), QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("-1")); // 3
    insert(QStringLiteral("Energy"), QStringLiteral("251")); // 4: one finding

    startCheck();

    QTreeWidget *list = control<QTreeWidget>("findingsView");
    QCOMPARE(list->topLevelItemCount(), 2);
    QTreeWidgetItem *first = list->topLevelItem(0);
    QCOMPARE(first->text(0), QStringLiteral("1"));
    QCOMPARE(first->text(1), QStringLiteral("Volt"));
    QCOMPARE(first->text(2), QStringLiteral("251"));
    QCOMPARE(first->text(3), QStringLiteral("1"));
    // The second finding follows behind the first, outside the columns.
    QCOMPARE(first->text(4), QStringLiteral("Power"));
    QCOMPARE(first->text(5), QStringLiteral("4000"));
    QCOMPARE(first->text(6), QStringLiteral("1"));
    QCOMPARE(list->columnCount(), 4);
    QTreeWidgetItem *second = list->topLevelItem(1);
    QCOMPARE(second->text(0), QStringLiteral("4"));
    QCOMPARE(second->text(1), QStringLiteral("Volt"));
    QVERIFY(second->text(4).isEmpty());
    QCOMPARE(m_log->count(), 0);
    QVERIFY(m_sink.shortTexts.isEmpty());
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());

    // A lower temperature limit of 0 turns the unmeasured temperature of row 3 into a finding;
    // the list is rebuilt, not added to.
    control<QSpinBox>("tempMinSpinBox")->setValue(0);
    startCheck();
    QCOMPARE(list->topLevelItemCount(), 3);
    QTreeWidgetItem *third = list->topLevelItem(1);
    QCOMPARE(third->text(0), QStringLiteral("3"));
    QCOMPARE(third->text(1), QStringLiteral("Temp"));
    QCOMPARE(third->text(2), QStringLiteral("-1"));
}

void TestDatabaseCheckWindow::scanOfEmptyTableListsAndLogsNothing()
{
    startCheck();
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 0);
    QCOMPARE(m_log->count(), 0);
    QVERIFY(m_sink.shortTexts.isEmpty());
    // The scan asks for the exclusive locking mode, and the box says so.
    QVERIFY(EnergyDB->isExclusive());
    QVERIFY(control<QCheckBox>("exclusiveCheckBox")->isChecked());
}

void TestDatabaseCheckWindow::scanReadsConfiguredTable()
{
    EnergyDB->createTable(QStringLiteral("Other"));
    insert(QStringLiteral("Other"), QStringLiteral("300"));
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    TableName = QStringLiteral("Other");
    startCheck();
    QTreeWidget *list = control<QTreeWidget>("findingsView");
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("300"));
}

void TestDatabaseCheckWindow::scanOfMissingTableShowsError()
{
    TableName = QStringLiteral("Missing");
    startCheck();
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 0);
    QCOMPARE(m_sink.shortTexts.size(), 1);
    QVERIFY(m_sink.longTexts.at(0).startsWith(QLatin1String("ESQLiteError")));
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());
}

void TestDatabaseCheckWindow::startButtonWaitsForRunningScanAndCloseStopsIt()
{
    EnergyDB->beginTransaction();
    for (int i = 0; i < 300; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    EnergyDB->commitTransaction();
    m_window->show();

    bool enabledWhileRunning = true;
    bool otherControlsEnabled = false;
    QTimer::singleShot(0, m_window, [&] {
        enabledWhileRunning = control<QPushButton>("startCheckButton")->isEnabled();
        otherControlsEnabled = control<QPushButton>("refreshTablesButton")->isEnabled();
        QVERIFY(m_window->isCheckRunning());
        m_window->close();
    });
    startCheck();

    QVERIFY(!enabledWhileRunning);
    QVERIFY(otherControlsEnabled);
    QVERIFY(!m_window->isCheckRunning());
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());
    const int listed = control<QTreeWidget>("findingsView")->topLevelItemCount();
    QVERIFY2(listed < 300, qPrintable(QString::number(listed)));
    QVERIFY(m_sink.shortTexts.isEmpty());

    // The next scan runs to the end.
    startCheck();
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 300);
}

void TestDatabaseCheckWindow::windowDestroyedDuringScan()
{
    for (int i = 0; i < 50; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    QTimer::singleShot(0, [this] { delete m_window; });
    startCheck();
    QVERIFY(m_window.isNull());
    // The database object goes on working for its other users.
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    QCOMPARE(EnergyDB->rowCount(), 51u);
}

void TestDatabaseCheckWindow::databaseFreedDuringScan()
{
    for (int i = 0; i < 50; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    // As the main window's close does.
    QTimer::singleShot(0, [] {
        delete EnergyDB;
        EnergyDB = nullptr;
    });
    startCheck();
    QVERIFY(EnergyDB == nullptr);
    QVERIFY(control<QTreeWidget>("findingsView")->topLevelItemCount() < 50);
    QVERIFY(m_sink.shortTexts.isEmpty());
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());
    // Every handler copes with a missing database object.
    startCheck();
    control<QPushButton>("refreshTablesButton")->click();
    control<QPushButton>("openDatabaseButton")->click();
    control<QPushButton>("closeDatabaseButton")->click();
}

void TestDatabaseCheckWindow::closingDatabaseDuringScanIsReported()
{
    for (int i = 0; i < 50; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    QTimer::singleShot(0, m_window, [this] { control<QPushButton>("closeDatabaseButton")->click(); });
    startCheck();
    QVERIFY(!EnergyDB->isOpen());
    QCOMPARE(m_sink.shortTexts,
             QStringList{QStringLiteral("The database check stopped before the end of the table!")});
    QVERIFY(control<QTreeWidget>("findingsView")->topLevelItemCount() < 50);
    QCOMPARE(m_log->count(), 0);
}

void TestDatabaseCheckWindow::copyModeFillsTempTable()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230.5"));
    insert(QStringLiteral("Energy"), QStringLiteral("300"));
    control<QCheckBox>("readOnlyCheckBox")->setChecked(false);
    startCheck();
    QCOMPARE(EnergyDB->rowCount(QStringLiteral("tempTable")), 2u);
    DataQuery *q = EnergyDB->query(QStringLiteral("SELECT Volt FROM tempTable ORDER BY rowid"));
    q->first();
    QCOMPARE(q->fieldAsFloat(0), 230.5);
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 1);
    QVERIFY(m_sink.shortTexts.isEmpty());
}

void TestDatabaseCheckWindow::compactionShrinksFileAfterDeletes()
{
    EnergyDB->beginTransaction();
    for (int i = 0; i < 2000; ++i)
        EnergyDB->insert(QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), QStringLiteral("230"),
                         QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                         QString(400, QLatin1Char('x')), 1);
    EnergyDB->commitTransaction();
    EnergyDB->query(QStringLiteral("DELETE FROM Energy WHERE rowid > 5"));
    auto size = [] { return QFileInfo(DBPath).size() + QFileInfo(DBPath + QStringLiteral("-wal")).size(); };
    const qint64 before = size();

    control<QPushButton>("compactButton")->click();

    QVERIFY(m_sink.shortTexts.isEmpty());
    QVERIFY2(size() < before / 4, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(size())));
    QCOMPARE(EnergyDB->rowCount(), 5u);
}

void TestDatabaseCheckWindow::compactionOfLockedFileShowsError()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    EnergyDB->close();
    control<QCheckBox>("exclusiveCheckBox")->setChecked(true);
    QVERIFY(EnergyDB->isExclusive());
    QCOMPARE(EnergyDB->rowCount(), 1u); // now holds the file

    control<QPushButton>("compactButton")->click();

    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("The database could not be compacted!")});
    QCOMPARE(EnergyDB->rowCount(), 1u);

    // A missing file is named as such.
    m_sink.shortTexts.clear();
    DBPath = m_dir->filePath(QStringLiteral("gone.db"));
    control<QPushButton>("compactButton")->click();
    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("Database file not found!")});
    QVERIFY(!QFileInfo::exists(DBPath));
}

void TestDatabaseCheckWindow::openCloseAndExclusive()
{
    QVERIFY(!EnergyDB->isOpen());
    control<QPushButton>("openDatabaseButton")->click();
    QVERIFY(EnergyDB->isOpen());
    control<QPushButton>("closeDatabaseButton")->click();
    QVERIFY(!EnergyDB->isOpen());

    control<QCheckBox>("exclusiveCheckBox")->click();
    QVERIFY(EnergyDB->isExclusive());
    control<QCheckBox>("exclusiveCheckBox")->click();
    QVERIFY(!EnergyDB->isExclusive());

    // A missing file: Open says so, once.
    EnergyDB->setFileName(m_dir->filePath(QStringLiteral("gone.db")));
    control<QPushButton>("openDatabaseButton")->click();
    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("Database file not found!")});
}

QTEST_MAIN(TestDatabaseCheckWindow)
#include "tst_databasecheckwindow.moc"
