/*
 * Drives a real main window and its tray icon through recording, closing, quitting and alerts,
 * with a simulator process answering in place of a router. The simulator lives for the whole run,
 * while init() builds fresh settings, database, client and session for each test row and cleanup()
 * takes them down again. Tests put the result of startWindow() into m_window first, since
 * startRecording() works on that member. Questions to the user end up in m_sink, which gives the
 * prepared answer and keeps what was asked. Requests finish asynchronously, so the tests wait on
 * signal spies before they look at results.
 */
#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "support/RecordingMessageSink.h"
#include "support/SimProcess.h"
#include "windows/AlertsWindow.h"
#include "windows/MainWindow.h"
#include "windows/TaskMessages.h"
#include "windows/TrayIcon.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// Must name a device the simulator knows, because both the settings in init() and the control
// command of the alert test use it. The simulator compares AINs with the blanks removed, so the
// blank in the middle does no harm.
const QString KitchenAIN = QStringLiteral("08761 0000434");
// Same value as the functionbitmask of the Kitchen entry in the simulator's built-in device list,
// so settings and router agree about the device.
constexpr int OutletMask = 35712;
// Upper limit for one wait. A spy returns as soon as its signal arrives, so a passing test does
// not spend this time.
constexpr int RequestWaitMs = 30000;
// Compared as a whole string by questions(); if the window words its question differently, the
// count stays 0.
const QString KeepQuestion = QStringLiteral("Keep recording in the tray?");

// Every reading at one fixed time, so that the tooltip can be compared whole.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &at) : m_at(at) {}
    QDateTime now() const override { return m_at; }

private:
    QDateTime m_at;
};

} // namespace

// The tray's menu and tooltip, and what closing the window does while it records.
class tst_TrayIcon : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() and cleanupTestCase() once for the run, and init() and
    // cleanup() around each data row, so one row's window or recording does not reach the next.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void menuStartsAndStopsRecording();
    // A slot ending in _data is not run as a test; it fills the table for the slot of the same
    // name without the suffix.
    void toolTipText_data();
    void toolTipText();
    void closingWhileRecordingAsksOnce_data();
    void closingWhileRecordingAsksOnce();
    void closingQuitsWithoutQuestion_data();
    void closingQuitsWithoutQuestion();
    void quitFromTheTrayEndsRecording();
    void alertIsNotifiedOrListed_data();
    void alertIsNotifiedOrListed();

private:
    // Hands the window over instead of storing it; the caller has to move it into m_window.
    std::unique_ptr<MainWindow> startWindow();
    // Switches recording on and waits for the first cycle to end.
    bool startRecording();
    // Counts since the last init(), which replaces the contents of the sink.
    int questions() const { return int(m_sink.shortTexts.count(KeepQuestion)); }

    // Owned by hand: created in initTestCase() and deleted in cleanupTestCase(), since starting a
    // process for each row is not needed.
    SimProcess *m_sim = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsStore> m_store;
    Settings m_settings;
    std::unique_ptr<EnergyDatabase> m_database;
    std::unique_ptr<FritzClient> m_client;
    std::unique_ptr<RecordingSession> m_session;
    std::unique_ptr<MainWindow> m_window;
    // Registered by address in initTestCase(), so it has to stay a member that is overwritten in
    // place and not be replaced by another object.
    RecordingMessageSink m_sink;
};

void tst_TrayIcon::initTestCase()
{
    // Set before a window exists, so that no question can open a real dialog and block the run.
    setMessageSink(&m_sink);
    m_sim = new SimProcess();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void tst_TrayIcon::cleanupTestCase()
{
    delete m_sim;
    m_sim = nullptr;
    // The sink is a member of this object, so the global pointer is cleared before the object goes
    // away.
    setMessageSink(nullptr);
}

// Builds the objects in the order in which they depend on one another: the session takes the
// client, the database and the settings as plain pointers. The URL and the login are set after
// load(), otherwise loading could replace them.
void tst_TrayIcon::init()
{
    // A new empty directory per row keeps settings saved by one test out of the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<SettingsStore>(m_dir->path() + QLatin1Char('/'));
    m_settings = Settings();
    m_store->load(&m_settings);
    m_settings.FritzBoxUrl = m_sim->baseUrl();
    m_settings.Username = QStringLiteral("admin");
    m_settings.Password = QStringLiteral("secret");
    FritzDevice kitchen;
    kitchen.ain = KitchenAIN;
    kitchen.ID = 16;
    kitchen.Name = QStringLiteral("Kitchen");
    kitchen.FunctionBitMask = OutletMask;
    kitchen.FunctionBits = decodeFunctionBits(OutletMask);
    kitchen.PollActive = true;
    m_settings.devices = {kitchen};
    // Drops the tasks, texts and answer of the previous row; the address registered as message
    // sink stays the same.
    m_sink = RecordingMessageSink();
    // The simulator process outlives the row, so a power value pinned by the alert test would
    // still be there without this reset.
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    m_database = std::make_unique<EnergyDatabase>();
    m_client = std::make_unique<FritzClient>();
    m_session = std::make_unique<RecordingSession>(m_client.get(), m_database.get(), &m_settings);
}

// Takes things down in the reverse order of their use: the window first, as it was given pointers
// to the rest, then the session, then the client and the database it was built on.
void tst_TrayIcon::cleanup()
{
    m_window.reset();
    m_session.reset();
    m_client.reset();
    m_database.reset();
    m_store.reset();
    m_dir.reset();
}

std::unique_ptr<MainWindow> tst_TrayIcon::startWindow()
{
    auto window = std::make_unique<MainWindow>(&m_settings, m_store.get(), m_database.get(), m_client.get(),
                                               m_session.get());
    // The offscreen platform has no tray; the window is told it has one.
    window->setTrayAvailable(true);
    window->show();
    return window;
}

// Triggers the menu action, which toggles, so calling this while recording would switch recording
// off. Returns false if recording did not start or no cycle ended in time.
bool tst_TrayIcon::startRecording()
{
    // Connected before the trigger. If the request ends while trigger() still runs, count() is
    // already 1 and wait(), which needs a further signal, is skipped.
    QSignalSpy ended(m_window.get(), &MainWindow::requestEnded);
    m_window->trayIcon()->recordingAction()->trigger();
    return m_window->isRecording() && (ended.count() > 0 || ended.wait(RequestWaitMs));
}

void tst_TrayIcon::menuStartsAndStopsRecording()
{
    // Today's date, because the tooltip shows the time alone only for a reading of the current
    // day.
    const FixedClock clock(QDateTime(QDate::currentDate(), QTime(14, 32, 5)));
    m_window = startWindow();
    // Has to come before recording starts, so that the first reading is stamped 14:32:05.
    m_window->setClock(&clock);
    TrayIcon *tray = m_window->trayIcon();
    QVERIFY(tray->isVisible());

    const QList<QAction *> actions = tray->menu()->actions();
    QVERIFY(actions.contains(tray->showAction()));
    QVERIFY(actions.contains(tray->recordingAction()));
    QVERIFY(actions.contains(tray->quitAction()));
    QCOMPARE(tray->showAction()->text(), QStringLiteral("Show"));
    QCOMPARE(tray->quitAction()->text(), QStringLiteral("Quit"));
    QCOMPARE(tray->recordingAction()->text(), QStringLiteral("Start recording"));
    QCOMPARE(tray->toolTip(), QStringLiteral("Wattrove — not recording"));

    QVERIFY(startRecording());
    QVERIFY(m_window->pollTimer()->isActive());
    QCOMPARE(tray->recordingAction()->text(), QStringLiteral("Stop recording"));
    QCOMPARE(m_window->lastReadingTime(), clock.now());
    // The time alone: the reading is of today (the date, should midnight pass meanwhile).
    QVERIFY2(tray->toolTip().startsWith(QStringLiteral("Wattrove — recording, last reading ")),
             qPrintable(tray->toolTip()));
    QVERIFY2(tray->toolTip().contains(QStringLiteral("14:32")), qPrintable(tray->toolTip()));

    // The same action that started recording now stops it; its text follows the state.
    tray->recordingAction()->trigger();
    QVERIFY(!m_window->isRecording());
    QVERIFY(!m_window->pollTimer()->isActive());
    QCOMPARE(tray->recordingAction()->text(), QStringLiteral("Start recording"));
    // Stopping keeps the last reading time, so the tooltip differs from the one at the start,
    // which had no reading to name.
    QVERIFY2(tray->toolTip().startsWith(QStringLiteral("Wattrove — not recording, last reading ")),
             qPrintable(tray->toolTip()));

    // "Show" brings back a window that went into the tray.
    m_window->hide();
    tray->showAction()->trigger();
    QVERIFY(m_window->isVisible());
    QVERIFY(m_sink.tasks.isEmpty());
}

// The rows count as "now" 1 March 2024, 18:00, the same moment toolTipText() passes in; change
// both together. Yesterday is then 29 February, which also takes the comparison across the end of
// a month.
void tst_TrayIcon::toolTipText_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QDateTime>("lastReading");
    QTest::addColumn<QString>("expected");

    const QDateTime now(QDate(2024, 3, 1), QTime(18, 0));
    const QDateTime yesterday(QDate(2024, 2, 29), QTime(23, 55));
    // Built with the default locale's short format, so the expected text follows the machine the
    // test runs on.
    const QString yesterdayText = QLocale().toString(yesterday.date(), QLocale::ShortFormat);
    QTest::newRow("nothing stored, not recording") << false << QDateTime() << "Wattrove — not recording";
    QTest::newRow("nothing stored, recording")
        << true << QDateTime() << "Wattrove — recording, no reading stored yet";
    // 14:32:59 must give 14:32: seconds are cut off, not rounded up.
    QTest::newRow("recording, reading of today")
        << true << QDateTime(now.date(), QTime(14, 32, 59)) << "Wattrove — recording, last reading 14:32";
    // A router that has not answered since yesterday: the time alone would look like today's.
    QTest::newRow("recording, reading of yesterday")
        << true << yesterday
        << QStringLiteral("Wattrove — recording, last reading ") + yesterdayText + QStringLiteral(" 23:55");
    QTest::newRow("stopped, reading of today")
        << false << QDateTime(now.date(), QTime(9, 5)) << "Wattrove — not recording, last reading 09:05";
}

void tst_TrayIcon::toolTipText()
{
    QFETCH(bool, recording);
    QFETCH(QDateTime, lastReading);
    QFETCH(QString, expected);
    // The static function gets its "now" as an argument, so this needs neither a window nor a
    // clock.
    QCOMPARE(TrayIcon::toolTipText(recording, lastReading, QDateTime(QDate(2024, 3, 1), QTime(18, 0))),
             expected);
}

void tst_TrayIcon::closingWhileRecordingAsksOnce_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("keepsRecording");
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<bool>("programEnds");

    QTest::newRow("yes: into the tray") << int(TaskResult::Yes) << true << false << false;
    QTest::newRow("no: stop and quit") << int(TaskResult::No) << false << false << true;
    QTest::newRow("cancel: nothing happens") << int(TaskResult::Cancel) << true << true << false;
}

void tst_TrayIcon::closingWhileRecordingAsksOnce()
{
    QFETCH(int, answer);
    QFETCH(bool, keepsRecording);
    QFETCH(bool, windowShown);
    QFETCH(bool, programEnds);

    m_window = startWindow();
    QVERIFY(startRecording());
    QSignalSpy closed(m_window.get(), &MainWindow::closed);
    // Must be set before close(), because the question is put and answered inside that call;
    // questions() is checked right after it without waiting.
    m_sink.answer = answer;

    m_window->close();
    QCOMPARE(questions(), 1);
    QCOMPARE(m_sink.tasks.constLast().buttons, TaskButton::Yes | TaskButton::No | TaskButton::Cancel);
    QCOMPARE(m_window->isRecording(), keepsRecording);
    QCOMPARE(m_window->pollTimer()->isActive(), keepsRecording);
    QCOMPARE(m_window->isVisible(), windowShown);
    // The closed signal may come during close() or later from the event loop, so both count. In
    // the other rows the program goes on and the signal must not have been sent.
    if (programEnds)
        QVERIFY(closed.count() > 0 || closed.wait(RequestWaitMs));
    else
        QCOMPARE(closed.count(), 0);

    if (answer == TaskResult::Yes) {
        // Once answered, the window goes into the tray again without a word.
        m_window->trayIcon()->showAction()->trigger();
        QVERIFY(m_window->isVisible());
        m_window->close();
        QCOMPARE(questions(), 1);
        QVERIFY(!m_window->isVisible());
        QVERIFY(m_window->isRecording());
        QCOMPARE(closed.count(), 0);
    }
}

void tst_TrayIcon::closingQuitsWithoutQuestion_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("recording");
    QTest::newRow("no tray, recording") << false << true;
    QTest::newRow("tray, not recording") << true << false;
}

void tst_TrayIcon::closingQuitsWithoutQuestion()
{
    QFETCH(bool, tray);
    QFETCH(bool, recording);

    m_window = startWindow();
    // Overrides the tray that startWindow() switched on, before recording starts, so that the
    // window closes under the conditions of the row.
    m_window->setTrayAvailable(tray);
    QCOMPARE(m_window->trayIcon()->isVisible(), tray);
    if (recording)
        QVERIFY(startRecording());
    QSignalSpy closed(m_window.get(), &MainWindow::closed);
    m_window->close();
    // There is nothing to ask in either row: without a tray the window has nowhere to go, and
    // without recording there is nothing to keep running.
    QCOMPARE(questions(), 0);
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->pollTimer()->isActive());
    QVERIFY(closed.count() > 0 || closed.wait(RequestWaitMs));
}

// Quitting from the menu is an explicit choice, so it ends the program without the question even
// while recording, and with the window hidden.
void tst_TrayIcon::quitFromTheTrayEndsRecording()
{
    m_window = startWindow();
    QVERIFY(startRecording());
    m_window->hide();
    QSignalSpy closed(m_window.get(), &MainWindow::closed);
    m_window->trayIcon()->quitAction()->trigger();
    QCOMPARE(questions(), 0);
    QVERIFY(!m_window->pollTimer()->isActive());
    QVERIFY(closed.count() > 0 || closed.wait(RequestWaitMs));
    // Checked only after the closed signal, by which time the database has to be closed.
    QVERIFY(!m_database->isOpen());
}

void tst_TrayIcon::alertIsNotifiedOrListed_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
}

// A cycle's alert: a notification from the tray where there is one; the window's list always holds it.
void tst_TrayIcon::alertIsNotifiedOrListed()
{
    QFETCH(bool, tray);
    // 52000 is in milliwatts, 52.0 W, just over the 50 W level set below. Setting it also pins the
    // value: Kitchen's usual power swings around 45.3 W between about 36 and 54 W, so the alert
    // would otherwise depend on the moment of the query.
    QCOMPARE(m_sim->control(QStringLiteral("set"), {{QStringLiteral("ain"), KitchenAIN},
                                                    {QStringLiteral("power"), QStringLiteral("52000")}}),
             QStringLiteral("OK"));
    DeviceAlerts rules;
    rules.ain = KitchenAIN;
    rules.powerAboveW = 50;
    // With zero minutes a single reading above the level is enough, so one query raises the alert.
    rules.powerAboveMinutes = 0;
    m_settings.setAlerts(rules);
    m_window = startWindow();
    m_window->setTrayAvailable(tray);
    QSignalSpy ended(m_window.get(), &MainWindow::requestEnded);
    m_window->queryNow();
    // Waits for a signal that comes after queryNow() has returned, from the event loop.
    QVERIFY(ended.wait(RequestWaitMs));

    QTreeWidget *list = m_window->alertsWindow()->alertList();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Kitchen"));
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Power above the level"));
    QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("52.0 W"));
    const QString notification = m_window->trayIcon()->lastNotification();
    if (tray)
        QVERIFY2(notification.startsWith(
                     QStringLiteral("Kitchen: Power above the level\nPower above the level: 52.0 W (")),
                 qPrintable(notification));
    else
        QCOMPARE(notification, QString());

    // A second cycle with the power still high says nothing more; the history holds the one alert.
    m_window->queryNow();
    // Waits for the end of the second request; the first one's signal was already used up above.
    QVERIFY(ended.wait(RequestWaitMs));
    QCOMPARE(list->topLevelItemCount(), 1);
    // Opening the list must not add the same alert a second time.
    m_window->showAlerts();
    QCOMPARE(list->topLevelItemCount(), 1);
}

// Supplies main() with an application object. The moc file included after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_TrayIcon)
#include "tst_trayicon.moc"
