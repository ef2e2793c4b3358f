/*
 * Drives a DatabaseCheckWindow through its child controls against a real SQLite file in a
 * temporary directory. init() builds a new log, database and window before a test function runs,
 * and cleanup() takes them down in an order that respects who uses whom. Scans and refreshes run
 * on a worker, so tests start them with a button click and run the event loop until checkFinished
 * or tablesRefreshed arrives. Where timing matters, a hook executed by the worker parks it on two
 * semaphores until the test lets it go. Messages to the user end up in a recording sink, where
 * tests compare them.
 */
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "support/RecordingMessageSink.h"
#include "windows/DatabaseCheckWindow.h"
#include "windows/TaskDialog.h"
#include "windows/TaskMessages.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>

namespace {

// Error messages are recorded, never shown: a modal dialog would block the test.
struct RecordingSink : RecordingMessageSink
{
    // Ok is the standing answer to a message. A test that needs another one sets m_sink.answer and
    // must put Ok back, because init() clears the recorded texts but not the answer.
    RecordingSink() : RecordingMessageSink(TaskResult::Ok) {}
};

QStringList headerTexts(QTreeWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->columnCount(); ++i)
        texts.append(list->headerItem()->text(i));
    return texts;
}

// Fixes the order in which this test passes limits around: volt, power, temperature, with the
// minimum before the maximum. setLimits() and the data rows of limitsRoundTrip() rely on the same
// order.
QList<int> limitList(const DatabaseCheckLimits &limits)
{
    return {limits.VoltMin, limits.VoltMax, limits.PwrMin, limits.PwrMax, limits.TempMin, limits.TempMax};
}

} // namespace

// The sink, the settings and the semaphores live as long as the test object, so whatever one test
// leaves in them would reach the next if init() did not reset it. Directory, log, database and
// window are created anew instead.
class TestDatabaseCheckWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after a test function, and for limitsRoundTrip()
    // once per data row.
    void init();
    void cleanup();

    void limitsComeFromTheSettings();
    void limitsRoundTrip_data();
    void limitsRoundTrip();
    void controlsAsDesigned();

    void statisticsListTablesAndBoldsConfiguredTable();
    void refreshCountsOnAWorkerAndShowsIt();
    void scanListsFindingsOneEntryPerRow();
    void scanOfEmptyTableListsAndLogsNothing();
    void scanReadsConfiguredTable();
    void scanOfMissingTableShowsError();
    void startButtonWaitsForRunningScanAndCloseStopsIt();
    void windowDestroyedDuringScan();
    void databaseClosedWithItsWindowDuringScan();
    void windowWithoutDatabaseDoesNothing();
    void closingDatabaseDuringScanLeavesTheScanAlone();
    void exclusiveAccessEndsWithTheScan();
    void copyModeFillsTempTable();
    void copyOverFormerRowsAsksWithNoAsDefault();
    void userEventsRunBetweenSlicesOnly();
    void windowThreadRunsWhileTheCheckIsHeld();
    void stopShowsTheCheckAsCancelled();

    void compactionShrinksFileAfterDeletes();
    void compactionOfLockedFileShowsError();
    void openCloseAndExclusive();

private:
    // Searches by object name and widget type together. A miss ends the whole run with the name in
    // the message, since callers dereference the result at once and could do nothing with a null
    // pointer.
    template<typename T>
    T *control(const char *name) const
    {
        T *widget = m_window->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("control %s missing", name);
        return widget;
    }
    // The default power and temperature lie inside the limits set by init(), so a row given just a
    // voltage can produce a finding for its voltage alone.
    void insert(const QString &table, const QString &volt, const QString &power = QStringLiteral("100"),
                const QString &temp = QStringLiteral("21"));
    // Starts a scan and waits until it has ended.
    void startCheck()
    {
        // The spy must exist before the click. wait() counts signals that arrive after it is
        // called, so the check has to end through the event loop and not inside click(). That same
        // loop also runs the zero timers a test has queued beforehand. A failed QVERIFY here
        // returns from this helper, not from the calling test.
        QSignalSpy finished(m_window.data(), &DatabaseCheckWindow::checkFinished);
        control<QPushButton>("startCheckButton")->click();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
    }

    void setLimits(const QList<int> &limits);
    // Holds the scan's worker before each batch until release() (at most 10 s).
    void holdCheck()
    {
        // The hook runs on the worker's thread and touches nothing but the semaphores. It reports
        // its arrival first and waits second, so a test that has acquired m_held knows that the
        // worker is parked.
        m_window->setCheckBatchHook([this] {
            m_held.release();
            m_release.tryAcquire(1, 10000);
        });
    }
    // A hook call uses up one permit, so 1000 let the worker through its current batch and the
    // following ones too. The surplus stays in m_release until init() drains it.
    void release() { m_release.release(1000); }

    // Permits given by the worker, one per arrival in a holding hook.
    QSemaphore m_held;
    // Permits given by the test, one of which the worker takes to leave the hook.
    QSemaphore m_release;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TextLog> m_log;
    // The window gets the address of this object, so a test can change a table name, path or limit
    // after the window was built and the window works with the new value.
    Settings m_settings;
    std::unique_ptr<EnergyDatabase> m_database;
    // A QPointer, because windowDestroyedDuringScan() deletes the window itself. The pointer then
    // becomes null, and the delete in cleanup() does nothing.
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
    // Resets table name, path and limits that the previous test may have changed.
    m_settings = Settings();
    m_settings.DBPath = m_dir->filePath(QStringLiteral("EnergyLog.db"));
    m_settings.TableName = QStringLiteral("Energy");
    m_database = std::make_unique<EnergyDatabase>();
    m_database->setFileName(m_settings.DBPath);
    m_database->setTableName(m_settings.TableName);
    m_database->setLog(m_log.get());
    m_database->createTable(m_settings.TableName);
    // Drains permits left over from the previous test. With some of the 1000 from release() still
    // there, a worker that should be held would run straight through. Acquiring 0 returns at once.
    m_held.acquire(m_held.available());
    m_release.acquire(m_release.available());
    m_window = new DatabaseCheckWindow(m_database.get(), &m_settings);
    // Needs the window, because setLimits() ends by calling showLimits() on it. The values match
    // the "loaded defaults" row of limitsRoundTrip_data().
    setLimits({200, 250, 0, 3600, -30, 60});
}

void TestDatabaseCheckWindow::cleanup()
{
    // The window goes first because it uses the database, and the database goes before the log it
    // writes to. The directory follows once the file in it is no longer in use, and the sink is
    // detached last, so a message raised during teardown is still recorded.
    delete m_window;
    m_database.reset();
    m_log.reset();
    m_dir.reset();
    setMessageSink(nullptr);
}

// As the main window's start-up does: the loaded limits into the window.
void TestDatabaseCheckWindow::setLimits(const QList<int> &limits)
{
    // The indexes follow the order of limitList(). showLimits() can change m_settings in turn: a
    // value outside its field's range comes back clamped, which limitsRoundTrip() checks.
    m_settings.VoltMin = limits.at(0);
    m_settings.VoltMax = limits.at(1);
    m_settings.PwrMin = limits.at(2);
    m_settings.PwrMax = limits.at(3);
    m_settings.TempMin = limits.at(4);
    m_settings.TempMax = limits.at(5);
    m_window->showLimits();
}

void TestDatabaseCheckWindow::insert(const QString &table, const QString &volt, const QString &power,
                                     const QString &temp)
{
    // Date, time and the remaining columns are the same well-formed values in every row, so
    // findings can come from voltage, power and temperature alone.
    m_database->insert(table, QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), volt, power,
                       QStringLiteral("5"), temp, QStringLiteral("11630 0123456"), 17);
}

// ---------------------------------------------------------------------------------------------

void TestDatabaseCheckWindow::limitsComeFromTheSettings()
{
    // showLimits() is not called here, so 221 and 45 can reach the second window just by its
    // constructor reading the settings. The other four values are those from init().
    m_settings.VoltMin = 221;
    m_settings.TempMax = 45;
    DatabaseCheckWindow fresh(m_database.get(), &m_settings);
    QCOMPARE(limitList(fresh.limits()), (QList<int>{221, 250, 0, 3600, -30, 45}));
}

void TestDatabaseCheckWindow::limitsRoundTrip_data()
{
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("loaded defaults") << QList<int>{200, 250, 0, 3600, -30, 60}
                                     << QList<int>{200, 250, 0, 3600, -30, 60};
    // The power minimum of 5000 above its maximum of 0 is kept as given: the fields limit their
    // own range but do not order the pair.
    QTest::newRow("range ends") << QList<int>{0, 500, 5000, 0, -100, 100}
                                << QList<int>{0, 500, 5000, 0, -100, 100};
    // Values are moved to the nearest end of the range, for example 600 to 500 volts, -1 to 0 for
    // power and -150 to -100 for temperature.
    QTest::newRow("outside the ranges")
        << QList<int>{-5, 600, -1, 9000, -150, 150} << QList<int>{0, 500, 0, 5000, -100, 100};
}

void TestDatabaseCheckWindow::limitsRoundTrip()
{
    QFETCH(QList<int>, given);
    QFETCH(QList<int>, expected);
    setLimits(given);
    QCOMPARE(limitList(m_window->limits()), expected);
    // The settings hold what the fields hold.
    QCOMPARE((QList<int>{m_settings.VoltMin, m_settings.VoltMax, m_settings.PwrMin, m_settings.PwrMax,
                         m_settings.TempMin, m_settings.TempMax}),
             expected);
    // Index 4 is the lower temperature limit. This reads the field itself, beside limits() and the
    // settings.
    QCOMPARE(control<QSpinBox>("tempMinSpinBox")->value(), expected[4]);
}

void TestDatabaseCheckWindow::controlsAsDesigned()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Database check"));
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
        // Ticked but disabled: the user sees what a scan checks and cannot deselect it.
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
    }
    // Ticked by default, so a scan copies nothing unless the user clears the box, as
    // copyModeFillsTempTable() does.
    QVERIFY(control<QCheckBox>("readOnlyCheckBox")->isChecked());
    QVERIFY(!control<QCheckBox>("exclusiveCheckBox")->isChecked());
    const QList<QPair<const char *, QString>> buttons{{"refreshTablesButton", QStringLiteral("Refresh")},
                                                      {"openDatabaseButton", QStringLiteral("Open")},
                                                      {"closeDatabaseButton", QStringLiteral("Close")},
                                                      {"compactButton", QStringLiteral("Compact database")},
                                                      {"startCheckButton", QStringLiteral("Start check")}};
    for (const auto &[name, caption] : buttons)
        QCOMPARE(control<QPushButton>(name)->text(), caption);
    QCOMPARE(control<QCheckBox>("exclusiveCheckBox")->text(), QStringLiteral("Exclusive access"));
    QCOMPARE(control<QCheckBox>("readOnlyCheckBox")->text(), QStringLiteral("Read only"));

    QGroupBox *limits = control<QGroupBox>("limitsGroupBox");
    // The blanks belong to the titles: this one has a leading blank, while " Check DB " and " Info
    // " have one at both ends.
    QCOMPARE(limits->title(), QStringLiteral(" Limits"));
    QGroupBox *checkDb = control<QGroupBox>("checkGroupBox");
    QCOMPARE(checkDb->title(), QStringLiteral(" Check DB "));
    QVERIFY(checkDb->isAncestorOf(limits));
    QVERIFY(limits->isAncestorOf(control<QSpinBox>("voltMinSpinBox")));
    QGroupBox *info = control<QGroupBox>("infoGroupBox");
    QCOMPARE(info->title(), QStringLiteral(" Info "));
    QVERIFY(info->isAncestorOf(control<QTreeWidget>("tablesView")));
    QVERIFY(info->isAncestorOf(control<QLabel>("databasePathLabel")));

    // These ends are the ones to which limitsRoundTrip_data() expects outlying values to be
    // clamped.
    QCOMPARE(control<QSpinBox>("voltMaxSpinBox")->maximum(), 500);
    QCOMPARE(control<QSpinBox>("pwrMaxSpinBox")->maximum(), 5000);
    QCOMPARE(control<QSpinBox>("tempMinSpinBox")->minimum(), -100);
}

void TestDatabaseCheckWindow::statisticsListTablesAndBoldsConfiguredTable()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    insert(QStringLiteral("Energy"), QStringLiteral("231"));
    m_database->createTable(QStringLiteral("Other"));
    // Changed in the settings alone. The database object keeps "Energy" as its table name, so the
    // bold row shows that the window goes by the settings.
    m_settings.TableName = QStringLiteral("Other");

    QSignalSpy refreshed(m_window.data(), &DatabaseCheckWindow::tablesRefreshed);
    control<QPushButton>("refreshTablesButton")->click();
    QVERIFY(refreshed.wait(10000));

    QCOMPARE(control<QLabel>("databasePathLabel")->text(), m_settings.DBPath);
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
    m_settings.TableName = QStringLiteral("other");
    // No refresh happens in between: the same item gives another font as soon as the name changes.
    // "other" differs from "Other" in case and so matches no row.
    QVERIFY(!list->topLevelItem(1)->font(0).bold());
    m_settings.TableName = QStringLiteral("Energy");
    QVERIFY(list->topLevelItem(0)->font(0).bold());
}

void TestDatabaseCheckWindow::refreshCountsOnAWorkerAndShowsIt()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    QTreeWidget *list = control<QTreeWidget>("tablesView");
    QPushButton *refresh = control<QPushButton>("refreshTablesButton");
    m_window->show();
    // Like holdCheck(), but for the refresh: the worker reports that it has arrived and then waits
    // before it counts.
    m_window->setRefreshHook([this] {
        m_held.release();
        m_release.tryAcquire(1, 10000);
    });
    QSignalSpy refreshed(m_window.data(), &DatabaseCheckWindow::tablesRefreshed);
    refresh->click();
    // Blocks this thread without running its event loop. The worker arrives all the same, which
    // shows that the refresh does not depend on the window's thread.
    QVERIFY(m_held.tryAcquire(1, 10000));
    // The window's thread is back while the worker is held: it shows that it counts, and a second
    // click starts nothing.
    QVERIFY(m_window->isRefreshing());
    QVERIFY(!refresh->isEnabled());
    QCOMPARE(refresh->text(), QStringLiteral("Refreshing..."));
    QVERIFY(!list->isEnabled());
    QCOMPARE(list->topLevelItemCount(), 0);
    // click() on a disabled button emits nothing, so this must not lead to a second count.
    refresh->click();
    QVERIFY(refreshed.isEmpty());

    // A row stored meanwhile is counted: the worker reads after it is let go.
    insert(QStringLiteral("Energy"), QStringLiteral("231"));
    release();
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(refreshed.size(), 1);
    QVERIFY(!m_window->isRefreshing());
    QVERIFY(refresh->isEnabled());
    QCOMPARE(refresh->text(), QStringLiteral("Refresh"));
    QVERIFY(list->isEnabled());
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Energy"));
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("2"));
    // One permit was taken above, so 0 left means that the worker entered the hook exactly once
    // and the second click started no other refresh.
    QCOMPARE(m_held.available(), 0);
    QCOMPARE(m_log->count(), 0);

    // A file that is gone: the list empties, and the user is told as before.
    m_window->setRefreshHook(nullptr);
    // The connection has to let go of the file first, since some platforms refuse to remove an
    // open one.
    m_database->close();
    QVERIFY(QFile::remove(m_settings.DBPath));
    refresh->click();
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(refresh->isEnabled());
    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("Database file not found!")});
}

void TestDatabaseCheckWindow::scanListsFindingsOneEntryPerRow()
{
    insert(QStringLiteral("Energy"), QStringLiteral("251"), QStringLiteral("4000")); // 1: two findings
    insert(QStringLiteral("Energy"), QStringLiteral("250"));                         // 2: at the limit
    // Here -1 is no finding for voltage and power, although it is below their lower limits of 200
    // and 0. The temperature of -1 is compared like any other value and passes because it lies
    // between -30 and 60.
    insert(QStringLiteral("Energy"), QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("-1")); // 3
    insert(QStringLiteral("Energy"), QStringLiteral("251")); // 4: one finding

    startCheck();

    QTreeWidget *list = control<QTreeWidget>("findingsView");
    // Rows 1 and 4. Row 2 has 250, which equals the upper limit and is still allowed.
    QCOMPARE(list->topLevelItemCount(), 2);
    QTreeWidgetItem *first = list->topLevelItem(0);
    QCOMPARE(first->text(0), QStringLiteral("1"));
    QCOMPARE(first->text(1), QStringLiteral("Volt"));
    QCOMPARE(first->text(2), QStringLiteral("251"));
    QCOMPARE(first->text(3), QStringLiteral("1"));
    // The second finding follows behind the first, outside the columns.
    QCOMPARE(first->text(4), QStringLiteral("Power"));
    // A finding takes three texts: field, value and message. The first fills 1 to 3 and the second
    // 4 to 6. The view has four columns, so texts from index 4 on are kept in the item but not
    // displayed.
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
    // Rows 1, 3 and 4. Had the second scan added to the old list, there would be five entries.
    QCOMPARE(list->topLevelItemCount(), 3);
    // Entries follow the row order, so row 3 now stands between rows 1 and 4.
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
    // The scan leaves the program's connection as it found it, and the box says so.
    QVERIFY(!m_database->isExclusive());
    QVERIFY(!control<QCheckBox>("exclusiveCheckBox")->isChecked());
}

void TestDatabaseCheckWindow::scanReadsConfiguredTable()
{
    m_database->createTable(QStringLiteral("Other"));
    insert(QStringLiteral("Other"), QStringLiteral("300"));
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    // The database object still names "Energy", whose 230 volts would leave the list empty. The
    // one entry with 300 therefore proves that the scan takes its table from the settings.
    m_settings.TableName = QStringLiteral("Other");
    startCheck();
    QTreeWidget *list = control<QTreeWidget>("findingsView");
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("300"));
}

void TestDatabaseCheckWindow::scanOfMissingTableShowsError()
{
    m_settings.TableName = QStringLiteral("Missing");
    startCheck();
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 0);
    // The failure on the worker reaches the user as one message, with the error class at the start
    // of its long text. The scan still ends with checkFinished, and the start button comes back.
    QCOMPARE(m_sink.shortTexts.size(), 1);
    QVERIFY(m_sink.longTexts.at(0).startsWith(QLatin1String("ESQLiteError")));
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());
}

void TestDatabaseCheckWindow::startButtonWaitsForRunningScanAndCloseStopsIt()
{
    // One transaction for all rows, because SQLite otherwise commits every insert by itself, which
    // is slow.
    m_database->beginTransaction();
    for (int i = 0; i < 300; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    m_database->commitTransaction();
    m_window->show();

    bool enabledWhileRunning = true;
    bool otherControlsEnabled = false;
    holdCheck();
    // Queued now, but run by the event loop inside startCheck(), so after the click. The worker is
    // held at that time, so the scan cannot have ended before the lambda looks at the buttons.
    QTimer::singleShot(0, m_window, [&] {
        enabledWhileRunning = control<QPushButton>("startCheckButton")->isEnabled();
        otherControlsEnabled = control<QPushButton>("refreshTablesButton")->isEnabled();
        QVERIFY(m_window->isCheckRunning());
        // Closing comes before release(), so the request to stop is in place when the worker
        // wakes. close() hides the window without deleting it, which is why its controls can be
        // read afterwards and the next scan can use it.
        m_window->close();
        release();
    });
    startCheck();
    m_window->setCheckBatchHook(nullptr);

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
    // Not startCheck(): it would wait for a signal from a window that is gone by then. The timer
    // above fires in the event loop of the following QTRY_VERIFY.
    control<QPushButton>("startCheckButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_window.isNull(), 10000);
    QVERIFY(m_window.isNull());
    // The database object goes on working for its other users.
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    // The 50 rows from the start and the one just stored.
    QCOMPARE(m_database->rowCount(), 51u);
}

void TestDatabaseCheckWindow::databaseClosedWithItsWindowDuringScan()
{
    for (int i = 0; i < 50; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    // As the main window's close does.
    holdCheck();
    // Window and database are both closed while the worker is still parked, and release() comes
    // last. Otherwise the scan could reach its end before either was closed.
    QTimer::singleShot(0, m_window, [this] {
        m_window->close();
        m_database->close();
        release();
    });
    startCheck();
    QVERIFY(!m_database->isOpen());
    QVERIFY(control<QTreeWidget>("findingsView")->topLevelItemCount() < 50);
    QVERIFY(m_sink.shortTexts.isEmpty());
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());
    QCOMPARE(m_log->count(), 0);
}

void TestDatabaseCheckWindow::windowWithoutDatabaseDoesNothing()
{
    DatabaseCheckWindow bare(nullptr, &m_settings);
    // Every handler copes with a missing database object.
    for (const char *name :
         {"startCheckButton", "refreshTablesButton", "openDatabaseButton", "closeDatabaseButton"})
        bare.findChild<QPushButton *>(QLatin1String(name))->click();
    bare.findChild<QCheckBox *>(QStringLiteral("exclusiveCheckBox"))->click();
    QVERIFY(!bare.isCheckRunning());
    QCOMPARE(bare.findChild<QTreeWidget *>(QStringLiteral("tablesView"))->topLevelItemCount(), 0);
    // The path comes from the settings, so it is shown without a database object as well.
    QCOMPARE(bare.findChild<QLabel *>(QStringLiteral("databasePathLabel"))->text(), m_settings.DBPath);
    QVERIFY(m_sink.shortTexts.isEmpty());
}

// The scan reads through a connection of its own: closing the program's connection leaves it alone.
void TestDatabaseCheckWindow::closingDatabaseDuringScanLeavesTheScanAlone()
{
    for (int i = 0; i < 50; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    QTimer::singleShot(0, m_window, [this] { control<QPushButton>("closeDatabaseButton")->click(); });
    startCheck();
    QVERIFY(!m_database->isOpen());
    QVERIFY(m_sink.shortTexts.isEmpty());
    // All 50 rows are listed: closing the connection does not stop a scan, whereas closing the
    // window does.
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 50);
    QCOMPARE(m_log->count(), 0);
}

// Ticked, the scan holds the file while it runs; afterwards the box is clear again and a second
// connection (a recorder beside the window) stores, also after a scan that was stopped midway.
void TestDatabaseCheckWindow::exclusiveAccessEndsWithTheScan()
{
    m_database->beginTransaction();
    for (int i = 0; i < 2000; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    m_database->commitTransaction();
    TextLog recorderLog;
    // Plays a second program on the same file. Its own log supplies the reason if a store fails.
    EnergyDatabase recorder;
    recorder.setFileName(m_settings.DBPath);
    recorder.setTableName(m_settings.TableName);
    recorder.setLog(&recorderLog);
    auto store = [&recorder] {
        return recorder.insert(QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"),
                               QStringLiteral("230"), QStringLiteral("100"), QStringLiteral("5"),
                               QStringLiteral("21"), QStringLiteral("11630 0123456"), 17);
    };
    // This row's 230 volts are within the limits, so a complete scan reads 2001 rows but lists
    // 2000 of them.
    QVERIFY(store());
    // The recorder must not keep the file open while the scan wants it exclusively. The close at
    // the end of the loop does the same for the second pass.
    recorder.close();

    for (const bool stopMidway : {false, true}) {
        // Has to be ticked again in the second pass, because the end of a scan clears the box.
        control<QCheckBox>("exclusiveCheckBox")->setChecked(true);
        if (stopMidway) {
            holdCheck();
            QTimer::singleShot(0, m_window, [this] {
                control<QPushButton>("stopCheckButton")->click();
                release();
            });
        }
        startCheck();
        m_window->setCheckBatchHook(nullptr);
        QVERIFY(!control<QPushButton>("stopCheckButton")->isEnabled());
        const int listed = control<QTreeWidget>("findingsView")->topLevelItemCount();
        QVERIFY2(stopMidway ? listed < 2000 : listed == 2000, qPrintable(QString::number(listed)));
        // The bar counts rows read, not findings. In the first pass that is 2001 against 2000
        // entries, hence >= and not equality.
        QVERIFY(control<QProgressBar>("checkProgressBar")->value() >= listed);
        QVERIFY(!control<QCheckBox>("exclusiveCheckBox")->isChecked());
        QVERIFY(!m_database->isExclusive());
        QVERIFY2(store(), qPrintable(recorderLog.text()));
        QVERIFY(m_database->rowCount() > 2000u); // the program's connection opens again, shared
        // The first store ran before the program's connection was opened again. This one runs
        // beside it and would fail if that connection had come back exclusive.
        QVERIFY2(store(), qPrintable(recorderLog.text()));
        recorder.close();
    }
    QVERIFY(m_sink.shortTexts.isEmpty());
}

void TestDatabaseCheckWindow::copyModeFillsTempTable()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230.5"));
    insert(QStringLiteral("Energy"), QStringLiteral("300"));
    control<QCheckBox>("readOnlyCheckBox")->setChecked(false);
    startCheck();
    // Both rows are copied, not just the one with a finding.
    QCOMPARE(m_database->rowCount(QStringLiteral("tempTable")), 2u);
    // Sorted by rowid, the first row is the 230.5 one. Its fraction shows that the copy does not
    // cut values to whole numbers.
    DataQuery *q = m_database->query(QStringLiteral("SELECT Volt FROM tempTable ORDER BY rowid"));
    q->first();
    QCOMPARE(q->fieldAsFloat(0), 230.5);
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 1);
    QVERIFY(m_sink.shortTexts.isEmpty());
}

// The copy deletes what a former check left in "tempTable": only after a question that Enter and
// Escape both answer with No.
void TestDatabaseCheckWindow::copyOverFormerRowsAsksWithNoAsDefault()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230.5"));
    m_database->createTable(QStringLiteral("tempTable"));
    insert(QStringLiteral("tempTable"), QStringLiteral("231"));
    control<QCheckBox>("readOnlyCheckBox")->setChecked(false);

    // init() does not clear the recorded tasks, so the count below needs an empty list here.
    m_sink.tasks.clear();
    m_sink.answer = TaskResult::No;
    // A plain click and not startCheck(): the sink answers inside click(), and after No there is
    // no scan to wait for.
    control<QPushButton>("startCheckButton")->click();
    QCOMPARE(m_sink.tasks.size(), 1);
    const TaskMessage question = m_sink.tasks.first();
    QCOMPARE(question.buttons, TaskButton::Yes | TaskButton::No);
    QCOMPARE(question.defaultButton, TaskButton::No);
    QVERIFY(question.shortText.contains(QStringLiteral("tempTable")));
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());
    QCOMPARE(m_database->rowCount(QStringLiteral("tempTable")), 1u);

    // Builds the real message box from the recorded question, to check that the default button set
    // there also becomes the one for Enter and Escape.
    std::unique_ptr<QMessageBox> box(TaskDialog::createMessageBox(question, nullptr));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
    // show() returns at once, where exec() would block the test until somebody answered.
    box->show();
    QTest::keyClick(box.get(), Qt::Key_Escape);
    QCOMPARE(box->clickedButton(), box->button(QMessageBox::No));

    m_sink.answer = TaskResult::Yes;
    startCheck();
    QCOMPARE(m_sink.tasks.size(), 2);
    // The count is 1 before and after the copy, so it just rules out that the new row was added to
    // the old one. The value 230.5 in place of 231 proves the exchange.
    QCOMPARE(m_database->rowCount(QStringLiteral("tempTable")), 1u);
    DataQuery *q = m_database->query(QStringLiteral("SELECT Volt FROM tempTable"));
    q->first();
    QCOMPARE(q->fieldAsFloat(0), 230.5);
    // The sink outlives this test, and init() does not reset the answer.
    m_sink.answer = TaskResult::Ok;
}

// A scan reads on a worker: what the user does meanwhile is handled between the window's own steps
// of it, never inside one, and a second start meanwhile is ignored.
void TestDatabaseCheckWindow::userEventsRunBetweenSlicesOnly()
{
    // 1546 rows, all above the voltage limit. The final list size therefore tells whether a row
    // was lost or listed twice.
    const int rows = 3 * 512 + 10;
    m_database->beginTransaction();
    for (int i = 0; i < rows; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    m_database->commitTransaction();

    QSignalSpy finished(m_window.data(), &DatabaseCheckWindow::checkFinished);
    QPushButton *start = control<QPushButton>("startCheckButton");
    // Atomic, because the window's thread counts while the worker reads the value in its hook.
    std::atomic<int> handled{0};
    int insideASlice = 0;
    // The worker waits for the user's first events, however fast it reads.
    m_window->setCheckBatchHook([&handled] {
        // Waits at most 1000 times 10 ms per call, so a window that handles no events makes the
        // test fail instead of hang.
        for (int i = 0; i < 1000 && handled.load() < 3; ++i)
            QThread::msleep(10);
    });
    // A named std::function, because the lambda queues itself again. The chain ends when an event
    // finds no check running; that check comes first, before the local variables are touched.
    std::function<void()> userEvent = [&] {
        if (!m_window->isCheckRunning())
            return;
        ++handled;
        if (m_window->isInCheckSlice())
            ++insideASlice;
        // The disabled button would ignore click(). Emitting the signal reaches the start handler
        // directly, so the handler itself has to turn down the second start.
        emit start->clicked(false);
        // Queued, not called: the next event lines up behind what is already waiting, which gives
        // the window's own steps their turn.
        QMetaObject::invokeMethod(m_window.data(), userEvent, Qt::QueuedConnection);
    };
    start->click();
    QVERIFY(m_window->isCheckRunning());
    QVERIFY(!m_window->isInCheckSlice());
    QMetaObject::invokeMethod(m_window.data(), userEvent, Qt::QueuedConnection);
    QVERIFY(finished.wait(10000));
    QCOMPARE(insideASlice, 0);
    QVERIFY2(handled >= 3, qPrintable(QString::number(handled.load())));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!m_window->isCheckRunning());
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), rows);
    QVERIFY(m_sink.shortTexts.isEmpty());
}

// While the scan's worker is held, the window's thread goes on: a timer of the window ticks, the stop
// button is there; released, the scan lists every finding.
void TestDatabaseCheckWindow::windowThreadRunsWhileTheCheckIsHeld()
{
    for (int i = 0; i < 20; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    m_window->show();
    holdCheck();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, [&] {
        // The third tick lets the worker go, and ticks need a running event loop. Testing for
        // exactly 3 hands out the permits once.
        if (++ticks == 3)
            release();
    });
    QSignalSpy finished(m_window.data(), &DatabaseCheckWindow::checkFinished);
    timer.start();
    control<QPushButton>("startCheckButton")->click();
    QVERIFY(m_held.tryAcquire(1, 10000)); // the worker waits in the hook
    QVERIFY(finished.wait(10000));
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QCOMPARE(control<QTreeWidget>("findingsView")->topLevelItemCount(), 20);
    QProgressBar *progress = control<QProgressBar>("checkProgressBar");
    QCOMPARE(progress->value(), 20);
    QCOMPARE(progress->maximum(), 20);
    QCOMPARE(progress->text(), QStringLiteral("20 of 20 rows"));
    QVERIFY(m_sink.shortTexts.isEmpty());
}

// Stopped after its first batch, the scan keeps what it listed and says that it was cancelled: the
// list is not the table's.
void TestDatabaseCheckWindow::stopShowsTheCheckAsCancelled()
{
    const int rows = 5000; // more than one batch of the worker
    m_database->beginTransaction();
    for (int i = 0; i < rows; ++i)
        insert(QStringLiteral("Energy"), QStringLiteral("300"));
    m_database->commitTransaction();
    std::atomic<int> batches{0};
    m_window->setCheckBatchHook([&] {
        // Calls 1 and 2 pass and call 3 parks the worker, so one batch has been read when m_held
        // gets its permit.
        if (++batches < 3) // before the start and before the first batch
            return;
        m_held.release();
        m_release.tryAcquire(1, 10000);
    });
    QSignalSpy finished(m_window.data(), &DatabaseCheckWindow::checkFinished);
    control<QPushButton>("startCheckButton")->click();
    QVERIFY(m_held.tryAcquire(1, 10000));
    QTreeWidget *list = control<QTreeWidget>("findingsView");
    // The worker has read the batch, but its findings enter the list through the window's event
    // loop, which this macro keeps running. Stopping earlier could leave the list empty.
    QTRY_VERIFY_WITH_TIMEOUT(list->topLevelItemCount() > 0, 10000);
    // Stop is clicked before release(), so the worker finds the request when it wakes and does not
    // read all 5000 rows.
    control<QPushButton>("stopCheckButton")->click();
    release();
    QVERIFY(finished.wait(10000));
    const int listed = list->topLevelItemCount();
    QVERIFY2(listed > 0 && listed < rows, qPrintable(QString::number(listed)));
    QProgressBar *progress = control<QProgressBar>("checkProgressBar");
    // Every row has a finding here, so rows read and entries listed must agree.
    QCOMPARE(progress->value(), listed);
    QCOMPARE(progress->text(), QStringLiteral("Cancelled after %1 of %2 rows").arg(listed).arg(rows));
    QVERIFY(control<QPushButton>("startCheckButton")->isEnabled());
    QVERIFY(m_sink.shortTexts.isEmpty());

    // The next check runs to the end and says so.
    m_window->setCheckBatchHook(nullptr);
    startCheck();
    QCOMPARE(list->topLevelItemCount(), rows);
    // arg() replaces both occurrences of %1, which gives "5000 of 5000 rows".
    QCOMPARE(progress->text(), QStringLiteral("%1 of %1 rows").arg(rows));
}

void TestDatabaseCheckWindow::compactionShrinksFileAfterDeletes()
{
    m_database->beginTransaction();
    // The 400 characters per row bring the file to at least 800,000 bytes, enough for the
    // shrinking to stand out.
    for (int i = 0; i < 2000; ++i)
        m_database->insert(QStringLiteral("2022-07-20"), QStringLiteral("14:05:09"), QStringLiteral("230"),
                           QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                           QString(400, QLatin1Char('x')), 1);
    m_database->commitTransaction();
    // Rows 1 to 5 stay. SQLite keeps the freed pages in the file, so deleting alone does not make
    // it smaller.
    m_database->query(QStringLiteral("DELETE FROM Energy WHERE rowid > 5"));
    const QString path = m_settings.DBPath;
    // The write-ahead log is counted too, since content may still lie there. If it does not exist,
    // its size is 0.
    auto size = [&] { return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size(); };
    const qint64 before = size();

    control<QPushButton>("compactButton")->click();

    QVERIFY(m_sink.shortTexts.isEmpty());
    QVERIFY2(size() < before / 4, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(size())));
    QCOMPARE(m_database->rowCount(), 5u);
}

void TestDatabaseCheckWindow::compactionOfLockedFileShowsError()
{
    insert(QStringLiteral("Energy"), QStringLiteral("230"));
    m_database->close();
    // setChecked() acts on the database object at once, but the file itself is held from the first
    // access on, which is the row count below.
    control<QCheckBox>("exclusiveCheckBox")->setChecked(true);
    QVERIFY(m_database->isExclusive());
    QCOMPARE(m_database->rowCount(), 1u); // now holds the file

    control<QPushButton>("compactButton")->click();

    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("The database could not be compacted!")});
    QCOMPARE(m_database->rowCount(), 1u);

    // A missing file is named as such.
    m_sink.shortTexts.clear();
    // Just the settings get the new path, while the database object keeps its file: compaction
    // goes by the settings.
    m_settings.DBPath = m_dir->filePath(QStringLiteral("gone.db"));
    control<QPushButton>("compactButton")->click();
    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("Database file not found!")});
    // SQLite creates a missing file on opening by default, so this checks that the attempt left
    // none behind.
    QVERIFY(!QFileInfo::exists(m_settings.DBPath));
}

void TestDatabaseCheckWindow::openCloseAndExclusive()
{
    // init() has created the table and built the window without leaving a connection open, so the
    // change seen next is due to the Open button.
    QVERIFY(!m_database->isOpen());
    control<QPushButton>("openDatabaseButton")->click();
    QVERIFY(m_database->isOpen());
    control<QPushButton>("closeDatabaseButton")->click();
    QVERIFY(!m_database->isOpen());

    control<QCheckBox>("exclusiveCheckBox")->click();
    QVERIFY(m_database->isExclusive());
    control<QCheckBox>("exclusiveCheckBox")->click();
    QVERIFY(!m_database->isExclusive());

    // A missing file: Open says so, once.
    m_database->setFileName(m_dir->filePath(QStringLiteral("gone.db")));
    // This time the database object has the new name and the settings keep the old one, because
    // Open works through the object. Comparing with a one-element list also rules out a second
    // message.
    control<QPushButton>("openDatabaseButton")->click();
    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("Database file not found!")});
}

// Creates the QApplication that widgets need and runs the private slots. The class with Q_OBJECT
// is defined in a source file, so its generated meta-object code has to be included below.
QTEST_MAIN(TestDatabaseCheckWindow)
#include "tst_databasecheckwindow.moc"
