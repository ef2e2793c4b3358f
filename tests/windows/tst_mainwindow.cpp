/*
 * Drives the main window against a simulated router, with a settings folder and database file made
 * afresh for each test, and checks widgets, settings, stored rows, log lines and messages. One
 * simulator and one message sink serve the whole run; the store, database, client and recording
 * session are rebuilt by init() and released by cleanup(). A test first fills the shared settings,
 * then starts the window, which works on those same objects through plain pointers. Actions that
 * talk to the router go through runRequest(), which waits for the window's end signal before the
 * results are compared. A program restart is played by dropping the window, making a new client
 * and session, and starting another window.
 */
#include "core/TextLog.h"
#include "core/Version.h"
#include "database/EnergyDatabase.h"
#include "database/IndexBuilder.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "support/RecordingMessageSink.h"
#include "support/SimProcess.h"
#include "windows/DatabaseCheckWindow.h"
#include "windows/EnergyWindow.h"
#include "windows/MainWindow.h"
#include "windows/TaskDialog.h"
#include "windows/TaskMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include <memory>
#include <sqlite3.h>

namespace {

// Devices that the simulator's router lists. Tests that need a device missing from the router use
// other numbers, such as 99999 0000001, which a discovery then drops.
const QString KitchenAIN = QStringLiteral("08761 0000434");
const QString WasherAIN = QStringLiteral("08761 0000435");
const QString LivingRoomAIN = QStringLiteral("09995 0001234");
const QString BalconyAIN = QStringLiteral("11657 0001919");
// The length of the simulator's device list. The diagnostics test adds up one line count for each
// of these devices, so a change in the simulator has to be followed there as well.
constexpr int RouterDeviceCount = 5;
// Generous: a request to the simulator on the loopback takes milliseconds.
constexpr int RequestWaitMs = 30000;

// Records the messages instead of showing them, so no test ever waits on a modal dialog.
struct RecordingSink : RecordingMessageSink
{
    // Ok is the answer given unless a test sets another one through the answer member, as the
    // tests on the table question do.
    RecordingSink() : RecordingMessageSink(TaskResult::Ok) {}
};

// Shows the real message box and answers it with one key, as a user typing on would.
struct KeyPressingSink : RecordingMessageSink
{
    // The base class still records each message; its canned answer is not used, because the answer
    // comes from the button that the key presses.
    explicit KeyPressingSink(Qt::Key key) : key(key) {}
    int showTaskMessage(const TaskMessage &message) override
    {
        // Recorded before the box is built, so that the test can count the question and look at
        // its default button afterwards.
        RecordingMessageSink::showTaskMessage(message);
        std::unique_ptr<QMessageBox> box(TaskDialog::createMessageBox(message, nullptr));
        // Shown with show() and not exec(): no nested event loop starts, and the key press below
        // is handled before keyClick() returns. The clicked button can therefore be read straight
        // after it.
        box->show();
        QTest::keyClick(box.get(), key);
        // Return presses the default button and Escape the escape button, so the result tells
        // which button the message box gave those roles. A key that presses neither Yes nor No
        // ends in Close.
        switch (box->standardButton(box->clickedButton())) {
        case QMessageBox::Yes:
            return TaskResult::Yes;
        case QMessageBox::No:
            return TaskResult::No;
        default:
            return TaskResult::Close;
        }
    }
    Qt::Key key;
};

// Each reading one second after the one before, starting a second before midnight.
class SteppingClock : public Clock
{
public:
    // The first call of now() returns the start itself; the step comes after the reading.
    explicit SteppingClock(const QDateTime &start) : m_next(start) {}
    // Every call uses up one second, so the stored times also count the readings taken. From
    // 23:59:59, three rows with one reading each get 23:59:59, 00:00:00 and 00:00:01; a second
    // reading within the first row would pair the old date with the time 00:00:00.
    QDateTime now() const override
    {
        const QDateTime result = m_next;
        m_next = m_next.addSecs(1);
        return result;
    }

private:
    // Mutable because now() is const in the Clock interface, yet has to move on with each call.
    mutable QDateTime m_next;
};

// Builds a device record as the settings would hold it. The mask and its decoded bits are set
// together, since a record with just one of them would contradict itself. Fields not named here,
// such as the role and the presence, keep their defaults.
FritzDevice configured(const QString &AIN, quint8 ID, qint32 mask, bool ticked,
                       const QString &name = QString())
{
    FritzDevice d;
    d.ain = AIN;
    d.ID = ID;
    d.Name = name;
    d.FunctionBitMask = mask;
    d.FunctionBits = decodeFunctionBits(mask);
    d.PollActive = ticked;
    return d;
}

// One row of the readings table in the types the tests compare. A value of -1 in the four numeric
// readings marks one that was not recorded; the cycle test expects it for a voltage the thermostat
// does not measure.
struct StoredRow
{
    QString Date;
    QString Time;
    double Volt;
    double Power;
    double Current;
    double Temp;
    QString AIN;
    qint64 DevID;
};

// Reads the rows in the order of their insertion, so that index 0 is the first device stored. The
// table name is quoted as an identifier because SQL cannot bind it as a parameter. A query that
// could not run gives an empty list, just like an empty table; tests that rename the table have to
// pass its name.
QList<StoredRow> storedRows(EnergyDatabase &db, const QString &table = QStringLiteral("Energy"))
{
    QList<StoredRow> rows;
    DataQuery *q =
        db.query(QStringLiteral("SELECT Date, Time, Volt, Power, Current, Temp, AIN, DevID FROM ") +
                 EnergyDatabase::quoteIdentifier(table) + QStringLiteral(" ORDER BY rowid"));
    if (!q || !q->isActive())
        return rows;
    // The query is walked with first(), next() and atEnd(); the fields are read by name, and the
    // order of the values here has to match the members of StoredRow, since the braces fill them
    // by position.
    for (q->first(); !q->atEnd(); q->next()) {
        rows.append({q->fieldAsString(QStringLiteral("Date")), q->fieldAsString(QStringLiteral("Time")),
                     q->fieldAsFloat(QStringLiteral("Volt")), q->fieldAsFloat(QStringLiteral("Power")),
                     q->fieldAsFloat(QStringLiteral("Current")), q->fieldAsFloat(QStringLiteral("Temp")),
                     q->fieldAsString(QStringLiteral("AIN")), q->fieldAsInteger(QStringLiteral("DevID"))});
    }
    return rows;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data
// supplies the rows for the slot of the same name, which then runs once per row, with init() and
// cleanup() around each run.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void sizeAndPlaceKeptWhenClosed();

    void firstStartShowsDefaults();
    void intervalFieldSetsTimer();
    void diagnosticLinesFollowFunctions_data();
    void diagnosticLinesFollowFunctions();
    void diagnosticReadingsUseTheLocaleShownWith_data();
    void diagnosticReadingsUseTheLocaleShownWith();
    void discoveryReplacesListAndCarriesTicksByAIN();
    void discoverySaveErrorIsShownAndListKept();
    void tickOnUnknownAINIsReported();
    void roleChosenFromTheDeviceMenu();
    void querySwitchRefusesWithNothingTicked_data();
    void querySwitchRefusesWithNothingTicked();
    void querySwitchRunsCycleAtOnce();
    void statusBarShowsTheInterfaceInUse_data();
    void statusBarShowsTheInterfaceInUse();
    void defaultLogSaysWhatWasStoredWithoutRequestLines();
    void switchTurnedOffDuringCycleStaysOff();
    void tickDuringRequestIsSkippedAndTimerArmedAfter();
    void lastResultsShowWhatReachedTheFile();
    void lastResultsAtStartShowTheNewestStoredRows_data();
    void lastResultsAtStartShowTheNewestStoredRows();
    void switchOnDuringDiscoveryCyclesWhenItEnds();
    void cycleStoresChosenValues();
    void unreachableRouterChangesNothingAndTimerRuns();
    void failedRequestIsLoggedAndChangesNothing_data();
    void failedRequestIsLoggedAndChangesNothing();
    void settingsRoundTripWithScrambledPassword();
    void unreadableStoredPasswordIsDropped();
    void saveErrorAtCloseIsShownAndWindowCloses();
    void closeDuringRequestStoresNothing();
    void loginRejectionIsSaidOncePerOutage();
    void closingLogsOut_data();
    void closingLogsOut();
    void createTableAsksOnFilledTable();
    void createTableConcernsTheFileInTheField();
    void energyButtonOpensEnergyWindow();
    void diagnosticsListRouterDevices();
    void messageBoxShowsDetailsAndLinks();
    void programPrintsItsVersion();
    void windowDoesNotPollWhileRecorderHoldsLock();
    void windowDoesNotPollWhileLockPathIsAFolder();
    void queryAtStartStoresFirstCycleWithoutClick();
    void autostartEntryWrittenAndRemoved();
    void autostartEntryKeepsTheFolder();
    void keyOnTheDeleteQuestionKeepsTheRows_data();
    void keyOnTheDeleteQuestionKeepsTheRows();
    void oldFileGetsItsIndexWhileTheWindowGoesOn();

private:
    // The client and the cycle as the program's start makes them; a new pair is a new start.
    void makeClientAndSession();
    // Expects the settings to be filled already, and hands over the ownership of the window; the
    // tests put it into m_window, where child() and runRequest() look for it.
    std::unique_ptr<MainWindow> startWindow();
    // Runs what starts a request of the window and waits until the window has handled its end.
    bool runRequest(const std::function<void()> &start);
    void useSimulator();
    int deviceListRequests();
    int simStat(const char *name);
    int loginPageRequests();
    // The simulator holds back its next answer, so that a test can act while a request waits.
    QString delayNextAnswer(int ms)
    {
        // The count of 1 limits the delay to the next answer, so the requests after it run at full
        // speed. The reply is returned for the caller to compare with "OK".
        return m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QString::number(ms)},
                                                        {QStringLiteral("count"), QStringLiteral("1")}});
    }
    template<typename T>
    T *child(const char *name)
    {
        // Searches the whole tree below the window for the object name and the widget type
        // together; a right name with a wrong type is not found either.
        T *w = m_window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }

    // Shared by the whole run, since starting a process for each test would be slow; init() sets
    // its state and counters back instead.
    SimProcess *m_sim = nullptr;
    // From here to m_window the members stand in the order of their dependence. C++ destroys them
    // in reverse, so the window goes before the session, the session before the client and the
    // database, and the folder with the files goes after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsStore> m_store;
    // Held by value: the window and the session keep its address. Assigning a new Settings() to it
    // changes the contents and leaves those pointers valid.
    Settings m_settings;
    std::unique_ptr<EnergyDatabase> m_database;
    std::unique_ptr<FritzClient> m_client;
    std::unique_ptr<RecordingSession> m_session;
    std::unique_ptr<MainWindow> m_window;
    RecordingSink m_sink;
    // Kept for the whole run, unlike m_dir. An autostart entry written by one test is still there
    // in the next, so the tests that write one also remove it.
    std::unique_ptr<QTemporaryDir> m_xdgConfig;
};

// The sink and the environment variable are set before any window exists, because a window may
// show a message or look for the autostart entry as soon as it starts.
void TestMainWindow::initTestCase()
{
    setMessageSink(&m_sink);
    // The autostart entry goes below XDG_CONFIG_HOME: never into the real one.
    m_xdgConfig = std::make_unique<QTemporaryDir>();
    QVERIFY(m_xdgConfig->isValid());
    // encodeName() gives the path in the encoding of the file system, which the environment
    // variable needs as bytes.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_xdgConfig->path()));

    SimProcess::Options options;
    options.extraArgs = {QStringLiteral("--static")};
    // A failure to start ends this function early, and Qt Test then runs none of the tests, as
    // they could not reach a router.
    m_sim = new SimProcess(options);
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

// Runs after the last test and its cleanup(), so no window is left that could still show a message
// or send a request when the simulator and the sink go.
void TestMainWindow::cleanupTestCase()
{
    delete m_sim;
    m_sim = nullptr;
    setMessageSink(nullptr);
}

// Makes the state of a first start: an empty folder, default settings, a simulator with its
// counters at zero, and a client without a login.
void TestMainWindow::init()
{
    // Normally cleanup() has released these already. If its check failed, it returned before doing
    // so, and the session would still point at the database replaced below.
    m_session.reset();
    m_client.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<SettingsStore>(m_dir->path() + QLatin1Char('/'));
    m_settings = Settings();
    // Loading from the empty folder also fills in what depends on it, such as the database path
    // that the lock tests build on.
    m_store->load(&m_settings);
    // Assigned in place: the address registered with setMessageSink() stays the same while the
    // recorded messages and a changed answer are cleared.
    m_sink = RecordingSink();
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    m_database = std::make_unique<EnergyDatabase>();
    makeClientAndSession();
}

// Takes things down from the user to the used: the window holds pointers to everything below, and
// the session to the client and the database. The folder goes last, once nothing has a file in it
// open.
void TestMainWindow::cleanup()
{
    m_window.reset();
    // The window lets go of the database file when it goes.
    QVERIFY(!m_database->isOpen());
    m_session.reset();
    m_client.reset();
    m_database.reset();
    m_store.reset();
    m_dir.reset();
}

void TestMainWindow::makeClientAndSession()
{
    // The old session points at the old client, so it has to go before the assignment below
    // destroys that client. The database and the settings are not renewed here; a test that wants
    // a new database has to make it before this call, since the session is given its address.
    m_session.reset();
    m_client = std::make_unique<FritzClient>();
    m_session = std::make_unique<RecordingSession>(m_client.get(), m_database.get(), &m_settings);
}

// A second window assigned to m_window would be built while the first one still lives, because the
// old value is destroyed only after the new one is complete. Tests that restart therefore reset
// m_window first; otherwise both windows would compete for the database and its lock.
std::unique_ptr<MainWindow> TestMainWindow::startWindow()
{
    auto window = std::make_unique<MainWindow>(&m_settings, m_store.get(), m_database.get(), m_client.get(),
                                               m_session.get());
    window->show();
    return window;
}

// True when a request ended, false when the window refused to start one or when none ended within
// the wait. Tests of a refusal expect false and also check that the router was not asked.
bool TestMainWindow::runRequest(const std::function<void()> &start)
{
    // Connected before start(), since a request can end while start() is still running, and a
    // signal sent before the spy exists would be lost.
    QSignalSpy ended(m_window.get(), &MainWindow::requestEnded);
    start();
    // Asked before isRequestRunning(): a request that has already ended is no longer running and
    // would otherwise be taken for a refused one.
    if (ended.count() > 0)
        return true;
    // Refused: nothing to wait for.
    if (!m_window->isRequestRunning())
        return false;
    // Runs the event loop, which is also what lets the single-shot timers of the tests act while
    // the request waits for its answer.
    return ended.wait(RequestWaitMs);
}

// The settings point at the simulator, with the password that it accepts.
void TestMainWindow::useSimulator()
{
    m_settings.FritzBoxUrl = m_sim->baseUrl();
    m_settings.Username = QStringLiteral("admin");
    m_settings.Password = QStringLiteral("secret");
}

// Counts the device lists fetched since the last reset of the simulator. With
// {"commands":{"getdevicelistinfos":2}} it returns 2; a missing key at either level gives 0, which
// is what a test sees when nothing was asked. Discovery and a polling cycle both add one.
int TestMainWindow::deviceListRequests()
{
    const QJsonObject stats =
        QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
    // The cycle also asks for the router's history of a device; only the device lists count here.
    return stats.value(QStringLiteral("commands"))
        .toObject()
        .value(QStringLiteral("getdevicelistinfos"))
        .toInt();
}

// Reads a counter at the top level of the statistics, such as "logins" or "sessions". A misspelt
// name gives 0 and not an error, so take care with comparisons against 0.
int TestMainWindow::simStat(const char *name)
{
    return QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8())
        .object()
        .value(QLatin1String(name))
        .toInt();
}

// Counts calls of the login page, whether or not they led to a login. That shows more than the
// failed logins: a client that merely fetched the page during its block time would be noticed too.
// The dot is part of the key.
int TestMainWindow::loginPageRequests()
{
    return QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8())
        .object()
        .value(QStringLiteral("requests"))
        .toObject()
        .value(QStringLiteral("login_sid.lua"))
        .toInt();
}

// Starts with untouched default settings and an empty folder, and checks that fields, timer,
// client and database agree on them.
void TestMainWindow::firstStartShowsDefaults()
{
    m_window = startWindow();

    const QString title = QStringLiteral("Wattrove v") + QLatin1String(WATTROVE_VERSION);
    QCOMPARE(m_window->windowTitle(), title);
    QCOMPARE(child<QGroupBox>("aboutGroupBox")->title(), title);
    // Compared by object name, because the page shown at the first start is not the one at index
    // 0, which the next checks name.
    QCOMPARE(child<QTabWidget>("pages")->currentWidget()->objectName(), QStringLiteral("queryPage"));
    QCOMPARE(child<QTabWidget>("pages")->widget(0)->objectName(), QStringLiteral("overviewPage"));
    QCOMPARE(child<QTabWidget>("pages")->tabText(0), QStringLiteral("Overview"));
    QCOMPARE(child<QSpinBox>("intervalSpinBox")->value(), 300);
    // The field counts seconds and the timer milliseconds: 300 becomes 300000. The interval is set
    // even though the timer does not run yet.
    QCOMPARE(m_window->pollTimer()->interval(), 300000);
    QVERIFY(!m_window->pollTimer()->isActive());
    QVERIFY(!child<QCheckBox>("queryActiveCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>("logTempCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>("logVoltCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>("logPowerCheckBox")->isChecked());
    QVERIFY(!child<QCheckBox>("logCurrentCheckBox")->isChecked());
    // A new installation logs what a user follows; the request lines come from "Details" on.
    QVERIFY(child<QRadioButton>("logInfoRadioButton")->isChecked());
    // The radio buttons map to numbers that the client uses: "Info" is 1 here, and "All" is 3 in
    // the round-trip test.
    QCOMPARE(m_client->logLevel(), 1);
    QCOMPARE(child<QLineEdit>("tableNameEdit")->text(), QStringLiteral("Energy"));
    QCOMPARE(child<QLineEdit>("databasePathEdit")->text(), m_store->defaultDatabasePath());
    QCOMPARE(m_database->fileName(), m_store->defaultDatabasePath());
    QVERIFY(child<QLineEdit>("passwordEdit")->text().isEmpty());
    QCOMPARE(child<QTreeWidget>("devicesView")->topLevelItemCount(), 0);
    QVERIFY(m_sink.tasks.isEmpty());

    // The database check window shows the limits of the settings.
    const DatabaseCheckLimits limits = m_window->databaseCheckWindow()->limits();
    QCOMPARE(limits.VoltMin, m_settings.VoltMin);
    QCOMPARE(limits.TempMax, m_settings.TempMax);

    // The empty database that the help text promises.
    QVERIFY(QFile::exists(m_store->defaultDatabasePath()));
    // The file alone would not show that it can be used; the table has to be there under the
    // default name and without rows.
    QVERIFY(m_database->tableNames().valueOr().contains(QStringLiteral("Energy")));
    QCOMPARE(m_database->rowCount(QStringLiteral("Energy")), 0u);
}

// The field, the timer and the setting have to move together. A value outside the field's range
// must reach the other two as the corrected value, not as the one that was typed.
void TestMainWindow::intervalFieldSetsTimer()
{
    m_settings.Pollinterval = 300;
    m_window = startWindow();
    auto *interval = child<QSpinBox>("intervalSpinBox");
    interval->setValue(60);
    QCOMPARE(m_window->pollTimer()->interval(), 60000);
    QCOMPARE(m_settings.Pollinterval, 60);
    interval->setValue(5); // below the field's limit: kept at 10
    QCOMPARE(interval->value(), 10);
    QCOMPARE(m_window->pollTimer()->interval(), 10000);
    QCOMPARE(m_settings.Pollinterval, 10);
}

// Each function adds its own lines to the 16 that a device without functions has: 2 for a
// temperature sensor, 3 for an energy meter and 14 for a thermostat. The last mask has both the
// first and the second, hence 16 + 2 + 3 = 21.
void TestMainWindow::diagnosticLinesFollowFunctions_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("lines");
    QTest::newRow("no functions") << 0 << 16;
    QTest::newRow("temperature") << (1 << FunctionBit::Temperature) << 18;
    QTest::newRow("energy") << (1 << FunctionBit::Energy) << 19;
    QTest::newRow("thermostat") << (1 << FunctionBit::HKR) << 30;
    QTest::newRow("outlet with sensor") << 35712 << 21;
}

void TestMainWindow::diagnosticLinesFollowFunctions()
{
    QFETCH(int, mask);
    QFETCH(int, lines);
    FritzDevice device = configured(KitchenAIN, 16, mask, false, QStringLiteral("Kitchen"));
    // Set by hand, since configured() leaves the presence at its default; the second line of the
    // text is checked against it.
    device.Present = true;
    const QStringList text = deviceDiagnosticLines(device);
    QCOMPARE(text.size(), lines);
    QCOMPARE(text.first(), QStringLiteral("Name:Kitchen"));
    QCOMPARE(text.at(1), QStringLiteral("Present:True"));
    QVERIFY(text.contains(QStringLiteral("PollActive:False")));
    // A row of 28 dashes closes the block of a device, which separates it from the next one when
    // several are listed.
    QCOMPARE(text.last(), QString(28, QLatin1Char('-')));
}

// The numbers follow from the integers set in the test: 215 tenths give 21.5 degrees, 230456 mV
// round to 230, 12345 mW to 12.3, and 12345678 Wh become 12345.678 kWh, which four significant
// digits write as 1.235E4. The target of 253 half degrees gives 126.5.
void TestMainWindow::diagnosticReadingsUseTheLocaleShownWith_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany)
                           << QStringList{QStringLiteral("Temp.Cel:21,5"), QStringLiteral("Pwr.Voltage:230"),
                                          QStringLiteral("Pwr.Power:12,3"),
                                          QStringLiteral("Pwr.Energy:1,235E4"),
                                          QStringLiteral("Hkr.Soll:126,5")};
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                           << QStringList{QStringLiteral("Temp.Cel:21.5"), QStringLiteral("Pwr.Voltage:230"),
                                          QStringLiteral("Pwr.Power:12.3"),
                                          QStringLiteral("Pwr.Energy:1.235E4"),
                                          QStringLiteral("Hkr.Soll:126.5")};
}

// The record holds the router's integers; the locale only decides how the list writes them.
void TestMainWindow::diagnosticReadingsUseTheLocaleShownWith()
{
    QFETCH(QLocale, locale);
    QFETCH(QStringList, expected);
    // The thermostat bit is added to the outlet's mask so that a single device shows temperature,
    // electrical readings and target temperature at once.
    FritzDevice device = configured(KitchenAIN, 16, 35712 | (1 << FunctionBit::HKR), false);
    device.celsiusTenths = 215;
    device.voltageMv = 230456;
    device.powerMw = 12345;
    device.energyWh = 12345678;
    device.HKR.targetHalfDegrees = 253;

    // A default-constructed QLocale is a copy of the current default. It is put back before the
    // checks, because a failing check leaves the function at once and would pass the changed
    // locale on to the tests that follow.
    const QLocale previous;
    QLocale::setDefault(locale);
    const QStringList text = deviceDiagnosticLines(device);
    QLocale::setDefault(previous);
    for (const QString &line : expected)
        QVERIFY2(text.contains(line),
                 qPrintable(line + QStringLiteral(" in ") + text.join(QLatin1Char('|'))));
}

// Three stored devices meet a router with five. Kitchen is stored with a wrong ID and an old name,
// so its tick can come across only through the AIN; the last device is unknown to the router and
// has to vanish together with its tick.
void TestMainWindow::discoveryReplacesListAndCarriesTicksByAIN()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 99, 35712, true, QStringLiteral("Old name")),
                          configured(WasherAIN, 17, 35712, false),
                          configured(QStringLiteral("99999 0000001"), 50, 35712, true)};
    // Puts the old list into the file as well, so that the comparison at the end shows the file
    // being replaced and not merely created.
    m_store->saveDevices(m_settings);
    m_window = startWindow();
    auto *devicesView = child<QTreeWidget>("devicesView");
    QCOMPARE(devicesView->topLevelItemCount(), 3);

    QVERIFY(runRequest([&] { child<QPushButton>("findDevicesButton")->click(); }));

    QCOMPARE(devicesView->topLevelItemCount(), RouterDeviceCount);
    QCOMPARE(m_settings.devices.size(), RouterDeviceCount);
    QCOMPARE(devicesView->topLevelItem(0)->text(0), QStringLiteral("Kitchen"));
    QCOMPARE(devicesView->topLevelItem(0)->text(1), KitchenAIN);
    // The router's ID replaces the stored 99, as its name replaced the old one.
    QCOMPARE(devicesView->topLevelItem(0)->text(2), QStringLiteral("16"));
    QCOMPARE(devicesView->topLevelItem(0)->text(3), QStringLiteral("0"));
    QCOMPARE(devicesView->topLevelItem(0)->checkState(0), Qt::Checked);
    for (int row = 1; row < RouterDeviceCount; ++row)
        QCOMPARE(devicesView->topLevelItem(row)->checkState(0), Qt::Unchecked);
    QCOMPARE(devicesView->topLevelItem(2)->text(4), QStringLiteral("80")); // the thermostat's battery

    // The devices file holds exactly the router's devices, with the carried tick.
    Settings stored;
    // Loaded into a separate object, so the values come from the file and not from the list the
    // window holds in memory.
    m_store->loadDevices(&stored);
    QCOMPARE(stored.devices.size(), RouterDeviceCount);
    QCOMPARE(stored.devices.at(0).ain, KitchenAIN);
    QCOMPARE(stored.devices.at(0).ID, quint8(16));
    QCOMPARE(stored.devices.at(0).Name, QStringLiteral("Kitchen"));
    QVERIFY(stored.devices.at(0).PollActive);
    // One tick, not two: that of the device missing from the router is dropped with it.
    QCOMPARE(stored.activePollCount(), 1);
    QCOMPARE(stored.findDevice(QStringLiteral("99999 0000001")), -1);
}

// An error in writing the file must cost neither the devices found nor the use of the button; just
// the message tells of it.
void TestMainWindow::discoverySaveErrorIsShownAndListKept()
{
    useSimulator();
    // A folder where the device file should be: no write can succeed, whoever runs the test.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("FritzDevices.ini")));
    m_window = startWindow();

    QVERIFY(runRequest([&] { child<QPushButton>("findDevicesButton")->click(); }));

    QCOMPARE(m_sink.tasks.size(), 1);
    QCOMPARE(m_sink.tasks.first().icon, TaskIcon::Error);
    QCOMPARE(m_sink.tasks.first().shortText, QStringLiteral("The device list could not be saved!"));
    // The devices are found all the same; the close tries the file again.
    QCOMPARE(child<QTreeWidget>("devicesView")->topLevelItemCount(), RouterDeviceCount);
    QCOMPARE(m_settings.devices.size(), RouterDeviceCount);
    QVERIFY(child<QPushButton>("findDevicesButton")->isEnabled());
}

// First the normal case, where a tick goes straight into the settings without a message, then the
// case where the view has a row whose device is gone from the settings.
void TestMainWindow::tickOnUnknownAINIsReported()
{
    m_settings.devices = {configured(KitchenAIN, 16, 35712, false)};
    m_window = startWindow();
    auto *devicesView = child<QTreeWidget>("devicesView");
    devicesView->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QVERIFY(m_settings.devices.at(0).PollActive);
    QVERIFY(m_sink.simple.isEmpty());

    // Emptied behind the window's back: the tree still shows the row, but the lookup by its AIN
    // finds nothing. The message arrives in the list of simple messages, and its text is compared
    // letter by letter.
    m_settings.devices.clear();
    devicesView->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(m_sink.simple, QStringList{QStringLiteral("Error! AIN unkown in devicelist!")});
}

// A role is either chosen by the user or follows from the kind of device. The settings hold it as
// an optional value, and an empty one means that the kind decides, which the role column still
// shows as a word.
void TestMainWindow::roleChosenFromTheDeviceMenu()
{
    const QString meterAin = QStringLiteral("15282 1234567-1");
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true), configured(meterAin, 25, 130, true)};
    m_window = startWindow();
    auto *devicesView = child<QTreeWidget>("devicesView");
    QCOMPARE(devicesView->topLevelItem(0)->text(5), QStringLiteral("Consumer"));
    QCOMPARE(devicesView->topLevelItem(1)->text(5), QStringLiteral("House meter")); // by its kind

    // The caller owns the menu. It is never opened here; triggering its actions has the same
    // effect as a click and does not block the test.
    std::unique_ptr<QMenu> menu(m_window->deviceRoleMenu(KitchenAIN));
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.at(0)->isChecked(), true);
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Generator"));
    actions.at(1)->trigger();
    QCOMPARE(m_settings.devices.at(0).role, std::optional<DeviceRole>(DeviceRole::Generator));
    QCOMPARE(devicesView->topLevelItem(0)->text(5), QStringLiteral("Generator"));
    QVERIFY(m_settings.devices.at(0).PollActive); // the tick stays

    // Back to the role of its kind: the file keeps no role for it.
    menu.reset(m_window->deviceRoleMenu(KitchenAIN));
    // The actions of the first menu are gone with it, so the entry is taken from the new menu. It
    // is the last one and must be enabled while a chosen role is in force.
    QAction *byKind = menu->actions().last();
    QVERIFY(byKind->isEnabled());
    byKind->trigger();
    QCOMPARE(m_settings.devices.at(0).role, std::optional<DeviceRole>());
    QCOMPARE(devicesView->topLevelItem(0)->text(5), QStringLiteral("Consumer"));
    // No menu is made for an AIN that is not in the list, so callers have to be ready for null.
    QVERIFY(!m_window->deviceRoleMenu(QStringLiteral("99999 9999999")));
}

// Two ways to have nothing to poll: no devices at all, and devices without a tick. Both have to be
// refused with the same message.
void TestMainWindow::querySwitchRefusesWithNothingTicked_data()
{
    QTest::addColumn<bool>("withDevices");
    QTest::newRow("empty list") << false;
    QTest::newRow("all unticked") << true;
}

void TestMainWindow::querySwitchRefusesWithNothingTicked()
{
    QFETCH(bool, withDevices);
    useSimulator();
    if (withDevices)
        m_settings.devices = {configured(KitchenAIN, 16, 35712, false),
                              configured(WasherAIN, 17, 35712, false)};
    m_window = startWindow();

    auto *active = child<QCheckBox>("queryActiveCheckBox");
    // No runRequest() here: the refusal happens within this call, so the message and the state of
    // the box can be checked right after it.
    active->setChecked(true);

    QCOMPARE(m_sink.tasks.size(), 1);
    QCOMPARE(m_sink.tasks.first().icon, TaskIcon::Warning);
    QCOMPARE(m_sink.tasks.first().buttons, TaskButton::Ok);
    // The two parts are joined before the comparison, so the test holds the whole wording and not
    // the place where it is split into headline and text.
    QCOMPARE(m_sink.tasks.first().shortText + m_sink.tasks.first().longText,
             QStringLiteral(
                 "No devices configured for query!\r\n\r\nSetup your devices first in configuration tab"));
    // The window has to take the tick back itself; a ticked box with a stopped timer would claim a
    // recording that does not run.
    QVERIFY(!active->isChecked());
    QVERIFY(!m_window->pollTimer()->isActive());
    QVERIFY(!m_window->isRequestRunning());
    QCOMPARE(deviceListRequests(), 0);
}

// The first cycle comes with the click and not after the first interval of 60 s. Of the two
// devices just one is ticked, so one row is stored and one line listed.
void TestMainWindow::querySwitchRunsCycleAtOnce()
{
    useSimulator();
    m_settings.Pollinterval = 60;
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true), configured(WasherAIN, 17, 35712, false)};
    m_window = startWindow();

    auto *active = child<QCheckBox>("queryActiveCheckBox");
    QVERIFY(runRequest([&] { active->setChecked(true); }));

    QCOMPARE(deviceListRequests(), 1);
    QCOMPARE(m_window->statusText(), QStringLiteral("Waiting..."));
    QCOMPARE(child<QTreeWidget>("lastResultsView")->topLevelItemCount(), 1);
    QCOMPARE(storedRows(*m_database).size(), 1);
    QVERIFY(m_window->pollTimer()->isActive());
    QCOMPARE(m_window->pollTimer()->interval(), 60000);
    QVERIFY(m_sink.tasks.isEmpty());

    active->setChecked(false);
    QVERIFY(!m_window->pollTimer()->isActive());
}

// The row count tells whether the meter was reached. Two devices are ticked, an outlet and the
// meter; a router without a meter reader yields 1 row, the others 2, both through the REST
// interface and through the classic list.
void TestMainWindow::statusBarShowsTheInterfaceInUse_data()
{
    QTest::addColumn<QString>("router");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("rows");
    // FRITZ!OS 7 has no meter reader.
    QTest::newRow("FRITZ!OS 7, auto") << "classic"
                                      << "auto"
                                      << "1"
                                      << "Router interface: classic device list" << 1;
    QTest::newRow("FRITZ!OS 8.20, auto") << "both"
                                         << "auto"
                                         << "1"
                                         << "Router interface: smart-home REST" << 2;
    QTest::newRow("FRITZ!OS 8.20, classic chosen") << "both"
                                                   << "classic"
                                                   << "1"
                                                   << "Router interface: classic device list" << 2;
    QTest::newRow("meter without its PIN") << "both"
                                           << "auto"
                                           << "0"
                                           << "Router interface: smart-home REST\nElectricity meter: whole "
                                              "kWh only: enter the meter's PIN in the "
                                              "router for watt-hours"
                                           << 2;
}

// Router mode and meter PIN are set in the simulator after init() has reset it, so one row of data
// does not affect the next.
void TestMainWindow::statusBarShowsTheInterfaceInUse()
{
    QFETCH(QString, router);
    QFETCH(QString, choice);
    QFETCH(QString, pin);
    QFETCH(QString, shown);
    QFETCH(int, rows);
    QCOMPARE(m_sim->control(QStringLiteral("interface"), {{QStringLiteral("mode"), router}}),
             QStringLiteral("OK"));
    QCOMPARE(m_sim->control(QStringLiteral("meter"), {{QStringLiteral("pin"), pin}}), QStringLiteral("OK"));
    useSimulator();
    m_settings.Interface = choice;
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true),
                          configured(QStringLiteral("15282 1234567-1"), 30, 130, true)};
    m_window = startWindow();
    auto *label = child<QLabel>("interfaceLabel");
    // Empty until the first request has ended, since only an answer of the router shows which
    // interface is in use.
    QVERIFY(label->text().isEmpty());
    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));
    QCOMPARE(label->text(), shown);
    // The meter reader is one row, whichever interface gave it.
    QCOMPARE(storedRows(*m_database).size(), rows);
}

// A new installation's log tells a user what happened; the request lines would bury it.
void TestMainWindow::defaultLogSaysWhatWasStoredWithoutRequestLines()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true), configured(WasherAIN, 17, 35712, true)};
    m_window = startWindow();
    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));
    QCOMPARE(storedRows(*m_database).size(), 2);

    const QString log = m_window->logLines()->text();
    QVERIFY2(log.contains(QStringLiteral("Stored 2 readings")), qPrintable(log));
    // "://" would come from a request address and "()" from a line naming a call; these two marks
    // stand for the request lines in this check. The whole log is printed if one turns up.
    QVERIFY2(!log.contains(QStringLiteral("://")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("()")), qPrintable(log));
}

// The cycle in flight is completed and its row kept, while its end must not arm the timer again,
// although it was started by the switch.
void TestMainWindow::switchTurnedOffDuringCycleStaysOff()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    auto *active = child<QCheckBox>("queryActiveCheckBox");
    QCOMPARE(delayNextAnswer(1500), QStringLiteral("OK"));

    bool sawRequest = false;
    // Fires after 300 ms, well inside the 1500 ms for which the answer is held. The window is the
    // context object, so the timer is dropped if the window goes. The lambda may use the local
    // variables by reference because runRequest() keeps this function waiting.
    QTimer::singleShot(300, m_window.get(), [&] {
        sawRequest = m_window->isRequestRunning();
        active->setChecked(false);
    });
    // Runs the first cycle, which waits for the delayed answer.
    QVERIFY(runRequest([&] { active->setChecked(true); }));

    // Proves that the switch was turned off while a request was waiting. Without this check the
    // test would also pass if the cycle had ended before the timer fired.
    QVERIFY(sawRequest);
    QVERIFY(!active->isChecked());
    QVERIFY(!m_window->pollTimer()->isActive());
    QCOMPARE(storedRows(*m_database).size(), 1);
}

// Requests do not overlap and do not queue up here: two ticks arrive during the first request and
// both are dropped. One request and one row remain at the end, with the timer running for the next
// interval.
void TestMainWindow::tickDuringRequestIsSkippedAndTimerArmedAfter()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    auto *active = child<QCheckBox>("queryActiveCheckBox");
    QCOMPARE(delayNextAnswer(1500), QStringLiteral("OK"));

    bool buttonsDisabled = false;
    QTimer::singleShot(300, m_window.get(), [&] {
        // Noted here and checked after the request, since a failing QVERIFY inside the lambda
        // would leave just the lambda and let the test go on.
        buttonsDisabled = !child<QPushButton>("queryNowButton")->isEnabled() &&
                          !child<QPushButton>("findDevicesButton")->isEnabled() &&
                          !child<QPushButton>("getDeviceListButton")->isEnabled();
        // Switching on ticks at once; that tick meets the running request.
        active->setChecked(true);
        m_window->pollTimerFired();
    });
    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));

    QVERIFY(buttonsDisabled);
    QVERIFY(child<QPushButton>("queryNowButton")->isEnabled());
    QCOMPARE(deviceListRequests(), 1);
    QCOMPARE(storedRows(*m_database).size(), 1);
    QVERIFY(active->isChecked());
    QVERIFY(m_window->pollTimer()->isActive()); // armed again after the request
}

// Unlike a tick that meets a running cycle, a switch-on during a discovery is remembered: a
// discovery stores no rows, so the first cycle still has to be made when it ends.
void TestMainWindow::switchOnDuringDiscoveryCyclesWhenItEnds()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_settings.Pollinterval = 300;
    m_window = startWindow();
    auto *active = child<QCheckBox>("queryActiveCheckBox");
    QCOMPARE(delayNextAnswer(1500), QStringLiteral("OK"));

    // Counts two ends, the discovery's and the cycle's. runRequest() would return after the first
    // one, so the spy is used directly.
    QSignalSpy ended(m_window.get(), &MainWindow::requestEnded);
    QTimer::singleShot(300, m_window.get(), [&] { active->setChecked(true); });
    child<QPushButton>("findDevicesButton")->click();
    QVERIFY(ended.wait(20000)); // the discovery
    // The cycle follows at once, not 300 s later.
    if (ended.size() < 2)
        QVERIFY(ended.wait(20000));
    // One device list for the discovery and one for the cycle.
    QCOMPARE(deviceListRequests(), 2);
    QCOMPARE(storedRows(*m_database).size(), 1);
    QVERIFY(m_window->pollTimer()->isActive());
}

// Five devices are set up and three rows expected: Washer has no tick, and the last device is
// ticked but not known to the router. The rows follow the order of the list.
void TestMainWindow::cycleStoresChosenValues()
{
    useSimulator();
    m_settings.LogTemp = true;
    m_settings.LogVolt = true;
    m_settings.LogPower = true;
    // This setting governs the column named Current, and the check box named logCurrentCheckBox
    // sets it. With the setting off, the outlet's row holds -1 there.
    m_settings.LogEnergy = false;
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true), configured(WasherAIN, 17, 35712, false),
                          configured(LivingRoomAIN, 18, 320, true), configured(BalconyAIN, 19, 1048864, true),
                          configured(QStringLiteral("12345 6789012"), 200, 35712, true)};
    m_window = startWindow();
    const SteppingClock clock(QDateTime(QDate(2022, 7, 20), QTime(23, 59, 59)));
    // Set after the start and before the first cycle, so the cycle's first reading of the clock is
    // the start time, 23:59:59.
    m_window->setClock(&clock);

    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));

    QVERIFY(!m_window->pollTimer()->isActive()); // "Query now" leaves the timer alone
    QCOMPARE(m_window->statusText(), QStringLiteral("Waiting..."));
    const QList<StoredRow> rows = storedRows(*m_database);
    QCOMPARE(rows.size(), 3);

    // Outlet with sensor: voltage, power and sensor temperature; the counter was not chosen.
    QCOMPARE(rows.at(0).AIN, KitchenAIN);
    QCOMPARE(rows.at(0).DevID, 16);
    QCOMPARE(rows.at(0).Volt, 230.0);
    // QCOMPARE compares doubles with a small relative tolerance, so decimal fractions such as 45.3
    // can be written as they are read.
    QCOMPARE(rows.at(0).Power, 45.3);
    QCOMPARE(rows.at(0).Current, -1.0);
    QCOMPARE(rows.at(0).Temp, 21.5);
    // Thermostat: its measured temperature only.
    QCOMPARE(rows.at(1).AIN, LivingRoomAIN);
    QCOMPARE(rows.at(1).Temp, 20.5);
    QCOMPARE(rows.at(1).Volt, -1.0);
    QCOMPARE(rows.at(1).Power, -1.0);
    QCOMPARE(rows.at(1).Current, -1.0);
    // A sensor without energy meter records its temperature, below zero as the router sends it.
    QCOMPARE(rows.at(2).AIN, BalconyAIN);
    QCOMPARE(rows.at(2).DevID, 19);
    QCOMPARE(rows.at(2).Temp, -3.5);
    QCOMPARE(rows.at(2).Volt, -1.0);

    // One clock reading per row: date and time never straddle midnight apart.
    QCOMPARE(rows.at(0).Date + QLatin1Char(' ') + rows.at(0).Time, QStringLiteral("2022-07-20 23:59:59"));
    QCOMPARE(rows.at(1).Date + QLatin1Char(' ') + rows.at(1).Time, QStringLiteral("2022-07-21 00:00:00"));
    QCOMPARE(rows.at(2).Date + QLatin1Char(' ') + rows.at(2).Time, QStringLiteral("2022-07-21 00:00:01"));

    auto *results = child<QTreeWidget>("lastResultsView");
    QCOMPARE(results->topLevelItemCount(), 3);
    QTreeWidgetItem *first = results->topLevelItem(0);
    QCOMPARE(first->text(0), QStringLiteral("2022-07-20 23:59:59"));
    QCOMPARE(first->text(1), QStringLiteral("Kitchen"));
    // A value stored as -1 is shown as a dash. The balcony's -3.5 further down is a real reading,
    // so the display must not take every negative number for a missing one.
    QCOMPARE(first->text(5), QStringLiteral("\u2013"));
    QCOMPARE(results->topLevelItem(1)->text(1), QStringLiteral("Living room"));
    QCOMPARE(results->topLevelItem(2)->text(2), QStringLiteral("-3.5"));
    QCOMPARE(results->topLevelItem(2)->text(3), QStringLiteral("\u2013"));

    // The next cycle replaces the list's lines.
    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));
    QCOMPARE(results->topLevelItemCount(), 3);
    QCOMPARE(storedRows(*m_database).size(), 6);
}

// A line in the list claims a stored row, so nothing is listed while the file is away. The
// readings of those cycles are kept in memory and written when the file is back.
void TestMainWindow::lastResultsShowWhatReachedTheFile()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    auto *results = child<QTreeWidget>("lastResultsView");
    const QString path = m_database->fileName();
    // Closed before the file is moved, so that the next cycle has to open the path anew and finds
    // nothing there.
    m_database->close();
    QVERIFY(QFile::rename(path, path + QStringLiteral(".aside")));

    // An unplugged disk: one message for the outage, the log line at every cycle, nothing listed.
    for (int cycle = 0; cycle < 2; ++cycle)
        QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));
    QCOMPARE(results->topLevelItemCount(), 0);
    QCOMPARE(m_sink.shortTexts, QStringList{QStringLiteral("Database file not found!")});
    QCOMPARE(m_window->logLines()->lines().filter(QStringLiteral("not available; ")).size(), 2);

    // Back again: the kept rows go in first, without a restart.
    QVERIFY(QFile::rename(path + QStringLiteral(".aside"), path));
    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));
    QCOMPARE(results->topLevelItemCount(), 1);
    // Two rows kept from the failed cycles and one from the cycle that succeeded make 3; the list
    // shows just the last cycle's line.
    QCOMPARE(storedRows(*m_database).size(), 3);
}

void TestMainWindow::lastResultsAtStartShowTheNewestStoredRows_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("frost");
    QTest::addColumn<QString>("power");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << "-3.5"
                             << "45.3";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "-3,5"
                            << "45,3";
}

// Before any cycle of this run: the newest row of each ticked device the file holds, as the cycle
// that stored it showed it.
void TestMainWindow::lastResultsAtStartShowTheNewestStoredRows()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, frost);
    QFETCH(QString, power);

    {
        EnergyDatabase writer;
        writer.setFileName(m_store->defaultDatabasePath());
        // Written through a database object of its own, closed at the end of the block, so the
        // window finds the rows in the file as if an earlier run had left them.
        writer.setTableName(QStringLiteral("Energy"));
        QVERIFY(writer.createIfMissing());
        const QString day = QStringLiteral("2022-07-20");
        // The values stand in the order voltage, power, energy counter, temperature. This older
        // Kitchen row must lose against the one five minutes later.
        QVERIFY(writer.insert(day, QStringLiteral("10:00:00"), RowValues{229, 12.5, -1, 20}, KitchenAIN, 16));
        QVERIFY(
            writer.insert(day, QStringLiteral("10:05:00"), RowValues{230, 45.3, -1, 21.5}, KitchenAIN, 16));
        QVERIFY(
            writer.insert(day, QStringLiteral("10:05:00"), RowValues{-1, -1, -1, 20.5}, LivingRoomAIN, 18));
        QVERIFY(writer.insert(day, QStringLiteral("10:05:01"), RowValues{-1, -1, -1, -3.5}, BalconyAIN, 19));
        QVERIFY(writer.insert(day, QStringLiteral("10:05:02"), RowValues{-1, -1, -1, -1}, WasherAIN, 17));
        writer.close();
    }
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true, QStringLiteral("Kitchen")),
                          configured(LivingRoomAIN, 18, 320, false, QStringLiteral("Living room")),
                          configured(BalconyAIN, 19, 1048864, true, QStringLiteral("Balcony")),
                          configured(WasherAIN, 17, 35712, true, QStringLiteral("Washer")),
                          configured(QStringLiteral("12345 6789012"), 200, 35712, true)};
    const QLocale previous;
    // The list is filled and its numbers written during the start, so the locale matters just for
    // that call. It is put back before the checks, which leave the function when they fail.
    QLocale::setDefault(locale);
    m_window = startWindow();
    QLocale::setDefault(previous);

    auto *results = child<QTreeWidget>("lastResultsView");
    QCOMPARE(results->topLevelItemCount(), 3);
    // Joins the six columns of a line with bars, so that one comparison covers a whole line and a
    // failure prints it in full. The columns are time, name, temperature, power, voltage and
    // energy counter.
    const auto texts = [&](int row) {
        QStringList columns;
        for (int column = 0; column < 6; ++column)
            columns << results->topLevelItem(row)->text(column);
        return columns.join(QLatin1Char('|'));
    };
    const QString none = QStringLiteral("\u2013");
    QCOMPARE(texts(0),
             QStringLiteral("2022-07-20 10:05:00|Kitchen|%1|%2|230|%3")
                 .arg(QStringLiteral("21") + locale.decimalPoint() + QStringLiteral("5"), power, none));
    QCOMPARE(texts(1), QStringLiteral("2022-07-20 10:05:01|Balcony|%1|%2|%2|%2").arg(frost, none));
    QCOMPARE(texts(2), QStringLiteral("2022-07-20 10:05:02|Washer|%1|%1|%1|%1").arg(none));
}

// A router that does not answer must leave the device list and its file alone, and must not stop
// the recording: the timer goes on, so a later cycle can succeed.
void TestMainWindow::unreachableRouterChangesNothingAndTimerRuns()
{
    // A second simulator is started just to learn an address that was in use a moment ago; once it
    // has stopped, nothing listens there.
    SimProcess gone;
    QVERIFY(gone.start());
    const QString deadUrl = gone.baseUrl();
    gone.stop();

    m_settings.FritzBoxUrl = deadUrl;
    m_settings.Username = QStringLiteral("admin");
    m_settings.Password = QStringLiteral("secret");
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    const QString devicesFile = m_store->devicesFileName();
    // Checked before the discovery as well, so that the same check after it shows that the failed
    // request did not create the file.
    QVERIFY(!QFile::exists(devicesFile));

    QVERIFY(runRequest([&] { child<QPushButton>("findDevicesButton")->click(); }));
    QCOMPARE(m_settings.devices.size(), 1);
    QCOMPARE(child<QTreeWidget>("devicesView")->topLevelItemCount(), 1);
    QVERIFY(!QFile::exists(devicesFile));

    QVERIFY(runRequest([&] { child<QCheckBox>("queryActiveCheckBox")->setChecked(true); }));
    QCOMPARE(m_window->statusText(), QStringLiteral("Waiting..."));
    QCOMPARE(child<QTreeWidget>("lastResultsView")->topLevelItemCount(), 0);
    QCOMPARE(storedRows(*m_database).size(), 0);
    QVERIFY(m_window->pollTimer()->isActive());
    QVERIFY(m_window->logLines()->count() > 0); // the client said why
}

// The three buttons that start a request; each has to cope with a broken answer in the same way.
void TestMainWindow::failedRequestIsLoggedAndChangesNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("query now") << QStringLiteral("queryNowButton");
    QTest::newRow("find devices") << QStringLiteral("findDevicesButton");
    QTest::newRow("device list infos") << QStringLiteral("getDeviceListButton");
}

// A request that an error ended leaves its one "Error:" line, as the exception handler did.
void TestMainWindow::failedRequestIsLoggedAndChangesNothing()
{
    QFETCH(QString, button);
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    // Spoils one answer, and is set after the window has started and right before the click, so
    // that the answer to this request is the one affected.
    QCOMPARE(m_sim->control(QStringLiteral("malformed"), {{QStringLiteral("count"), QStringLiteral("1")}}),
             QStringLiteral("OK"));

    // The name comes from the test data as a QString, while child() takes a literal; hence the
    // direct search with its own check for null.
    auto *pressed = m_window->findChild<QPushButton *>(button);
    QVERIFY(pressed);
    QVERIFY(runRequest([&] { pressed->click(); }));

    // The pattern asks for at least one character after the colon, so an error line without a
    // reason would not count. Exactly one line is expected, whichever layer noticed the error.
    const QStringList errors =
        m_window->logLines()->lines().filter(QRegularExpression(QStringLiteral("^Error:.")));
    QCOMPARE(errors.size(), 1);
    QVERIFY(!m_window->isRequestRunning());
    QVERIFY(pressed->isEnabled());
    QCOMPARE(storedRows(*m_database).size(), 0);
    QCOMPARE(child<QTreeWidget>("lastResultsView")->topLevelItemCount(), 0);
    QCOMPARE(child<QTreeWidget>("devicesView")->topLevelItemCount(), 1);
    QCOMPARE(m_settings.devices.size(), 1);
    QCOMPARE(child<QTableWidget>("deviceInfosView")->rowCount(), 0);
    QVERIFY(!QFile::exists(m_store->devicesFileName()));
    QVERIFY(m_sink.tasks.isEmpty());
}

// Follows each edit twice: first into the settings, the client and the database while the window
// is open, then through the files into a second start.
void TestMainWindow::settingsRoundTripWithScrambledPassword()
{
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    child<QLineEdit>("fritzBoxUrlEdit")->setText(m_sim->baseUrl());
    child<QLineEdit>("usernameEdit")->setText(QStringLiteral("admin"));
    child<QLineEdit>("passwordEdit")->setText(QStringLiteral("secret"));
    child<QLineEdit>("tableNameEdit")->setText(QStringLiteral("Readings"));
    child<QSpinBox>("intervalSpinBox")->setValue(60);
    child<QCheckBox>("logTempCheckBox")->setChecked(false);
    child<QCheckBox>("logCurrentCheckBox")->setChecked(true);
    child<QRadioButton>("logAllRadioButton")->setChecked(true);
    m_window->databaseCheckWindow()->findChild<QSpinBox *>(QStringLiteral("voltMinSpinBox"))->setValue(210);
    QCOMPARE(m_client->logLevel(), 3);
    QCOMPARE(m_client->password(), QStringLiteral("secret"));
    child<QTreeWidget>("devicesView")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // Every edit is in the settings at once, and with the client and the database.
    QCOMPARE(m_settings.FritzBoxUrl, m_sim->baseUrl());
    QCOMPARE(m_client->baseUrl(), m_sim->baseUrl());
    QCOMPARE(m_settings.Username, QStringLiteral("admin"));
    QCOMPARE(m_client->username(), QStringLiteral("admin"));
    QCOMPARE(m_settings.Password, QStringLiteral("secret"));
    QCOMPARE(m_settings.TableName, QStringLiteral("Readings"));
    QCOMPARE(m_database->tableName(), QStringLiteral("Readings"));
    QCOMPARE(m_settings.Pollinterval, 60);
    QVERIFY(!m_settings.LogTemp);
    // Ticked through logCurrentCheckBox above; the setting behind that box has the other name.
    QVERIFY(m_settings.LogEnergy);
    QCOMPARE(m_settings.LogLevel, 3);
    QCOMPARE(m_settings.VoltMin, 210);
    QVERIFY(!m_settings.devices.at(0).PollActive);

    QSignalSpy closed(m_window.get(), &MainWindow::closed);
    // The client has not logged in here, so there is no logout to wait for, and the closed signal
    // has come by the time close() returns.
    QVERIFY(m_window->close());
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_database->isOpen());
    m_window.reset();

    // The file is read as plain text, past the settings classes. The password must not stand
    // anywhere in it, and the entry has to be the scrambled form.
    QFile ini(m_store->settingsFileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    QVERIFY(!text.contains(QStringLiteral("secret")));
    QVERIFY(text.contains(QStringLiteral("Password=") +
                          SettingsStore::scramblePassword(QStringLiteral("secret"))));

    // The next start.
    m_settings = Settings();
    m_store->load(&m_settings);
    m_database = std::make_unique<EnergyDatabase>();
    // After the new database, because the session is given a pointer to it.
    makeClientAndSession();
    m_window = startWindow();
    QCOMPARE(child<QLineEdit>("passwordEdit")->text(), QStringLiteral("secret"));
    QCOMPARE(m_client->password(), QStringLiteral("secret"));
    QCOMPARE(m_settings.Password, QStringLiteral("secret"));
    QCOMPARE(child<QLineEdit>("usernameEdit")->text(), QStringLiteral("admin"));
    QCOMPARE(m_client->username(), QStringLiteral("admin"));
    QCOMPARE(child<QLineEdit>("fritzBoxUrlEdit")->text(), m_sim->baseUrl());
    QCOMPARE(m_client->baseUrl(), m_sim->baseUrl());
    QCOMPARE(child<QLineEdit>("tableNameEdit")->text(), QStringLiteral("Readings"));
    QCOMPARE(m_database->tableName(), QStringLiteral("Readings"));
    QCOMPARE(child<QSpinBox>("intervalSpinBox")->value(), 60);
    QCOMPARE(m_window->pollTimer()->interval(), 60000);
    QVERIFY(!child<QCheckBox>("logTempCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>("logCurrentCheckBox")->isChecked());
    QVERIFY(child<QRadioButton>("logAllRadioButton")->isChecked());
    QCOMPARE(m_client->logLevel(), 3);
    QCOMPARE(m_window->databaseCheckWindow()->limits().VoltMin, 210);
    // Whether the polling was on is not restored; that depends on the setting for recording at the
    // start, which is off here.
    QVERIFY(!child<QCheckBox>("queryActiveCheckBox")->isChecked());
    QCOMPARE(m_settings.devices.size(), 1);
    QVERIFY(!m_settings.devices.at(0).PollActive);
    QCOMPARE(child<QTreeWidget>("devicesView")->topLevelItem(0)->checkState(0), Qt::Unchecked);
}

// init() loaded the settings before this file existed, so they are cleared and loaded again after
// it is written. The entry has characters that are no hexadecimal digits and cannot be turned back
// into a password.
void TestMainWindow::unreadableStoredPasswordIsDropped()
{
    QFile ini(m_store->settingsFileName());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Setup]\nPassword=not hex\n");
    ini.close();
    m_settings = Settings();
    m_store->load(&m_settings);

    m_window = startWindow();
    QVERIFY(child<QLineEdit>("passwordEdit")->text().isEmpty());
    QVERIFY(m_settings.Password.isEmpty());
    QVERIFY(m_client->password().isEmpty()); // the login asks instead of sending the stored text
}

// The error is shown once and does not hold the window back: a user with a full or write-protected
// disk has to be able to leave the program.
void TestMainWindow::saveErrorAtCloseIsShownAndWindowCloses()
{
    // A folder where the settings file should be: no write can succeed, whoever runs the test.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Wattrove.ini")));
    m_window = startWindow();
    QSignalSpy closed(m_window.get(), &MainWindow::closed);

    QVERIFY(m_window->close());

    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_database->isOpen());
    QCOMPARE(m_sink.tasks.size(), 1);
    QCOMPARE(m_sink.tasks.first().icon, TaskIcon::Error);
    QVERIFY(!m_sink.tasks.first().longText.isEmpty());
}

// Closing ends the waiting request, and the window reports that end like any other, so
// runRequest() returns true although no answer was used. The settings and the device list are
// saved all the same.
void TestMainWindow::closeDuringRequestStoresNothing()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    // Noted while the window has the database in use, for the separate look at the file after the
    // close.
    const QString dbPath = m_database->fileName();
    QCOMPARE(m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("3000")},
                                                      {QStringLiteral("count"), QStringLiteral("2")}}),
             QStringLiteral("OK"));
    QSignalSpy closed(m_window.get(), &MainWindow::closed);

    bool closedWhileWaiting = false;
    QTimer::singleShot(300, m_window.get(), [&] {
        closedWhileWaiting = m_window->isRequestRunning();
        m_window->close();
    });
    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));

    QVERIFY(closedWhileWaiting);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_database->isOpen());
    QVERIFY(!m_window->isRequestRunning());
    QVERIFY(QFile::exists(m_store->settingsFileName()));
    QVERIFY(QFile::exists(m_store->devicesFileName()));

    // A fresh object on the same path, so the window's own database stays closed and the count
    // comes from the file.
    EnergyDatabase db;
    db.setFileName(dbPath);
    QCOMPARE(storedRows(db).size(), 0);
}

// An outage lasts from the first rejected login to the next login that succeeds, and is reported
// once in that span. Meanwhile the client holds back its attempts for the block time the router
// names, which grows from 1 s to 2 s in this test.
void TestMainWindow::loginRejectionIsSaidOncePerOutage()
{
    useSimulator();
    m_settings.Password = QStringLiteral("wrong");
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    qint64 nowMs = 0;
    // The client's waiting time follows this variable, so the test steps over the block without
    // sleeping. It is set before the window starts, ahead of the first login.
    m_client->setMonotonicClock([&nowMs] { return nowMs; });
    m_window = startWindow();
    auto *queryNow = child<QPushButton>("queryNowButton");
    const auto cycle = [&] { QVERIFY(runRequest([&] { queryNow->click(); })); };
    // The router's block runs on the simulator's own clock, which nowMs does not move. Both have
    // to be ended together: the client would not try before its time is over, and the router would
    // refuse an attempt before its own is.
    const auto routerBlockEnds = [&] {
        QCOMPARE(m_sim->control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("0")}}),
                 QStringLiteral("OK"));
    };

    cycle();
    QCOMPARE(m_sink.tasks.size(), 1);
    QCOMPARE(m_sink.tasks.first().icon, TaskIcon::Error);
    const QString rejection = QStringLiteral("The router rejected the user name or password.");
    QCOMPARE(m_sink.tasks.first().shortText, rejection);
    QVERIFY2(m_sink.tasks.first().longText.contains(QStringLiteral(" 1 s")),
             qPrintable(m_sink.tasks.first().longText));
    QCOMPARE(simStat("failedLogins"), 1);

    // Cycles within the block time send nothing and say nothing new.
    const int loginRequests = loginPageRequests();
    cycle();
    cycle();
    QCOMPARE(loginPageRequests(), loginRequests);
    QCOMPARE(m_sink.tasks.size(), 1);
    const QStringList errors =
        m_window->logLines()->lines().filter(QRegularExpression(QStringLiteral("^Error:.")));
    // Waiting out the block is no new error, so three cycles leave at most the line of the first.
    QVERIFY2(errors.size() <= 1, qPrintable(errors.join(QLatin1Char('\n'))));

    // The block has passed; the same password is refused again, within the same outage.
    nowMs += 1000;
    routerBlockEnds();
    cycle();
    QCOMPARE(simStat("failedLogins"), 2);
    QCOMPARE(m_sink.tasks.size(), 1);

    // The user types the right password: still no attempt before the router's block time passed.
    child<QLineEdit>("passwordEdit")->setText(QStringLiteral("secret"));
    cycle();
    QCOMPARE(simStat("logins"), 0);
    QCOMPARE(m_sink.tasks.size(), 1);
    nowMs += 2000;
    routerBlockEnds();
    cycle();
    // One success after two rejections, and no attempt fell into a block, as the count of blocked
    // logins below confirms.
    QCOMPARE(simStat("logins"), 1);
    QCOMPARE(storedRows(*m_database).size(), 1);
    QCOMPARE(simStat("blockedLogins"), 0);

    // After a login ended the outage, a new rejection is said again.
    m_client->clearSession();
    child<QLineEdit>("passwordEdit")->setText(QStringLiteral("wrong again"));
    cycle();
    QCOMPARE(m_sink.tasks.size(), 2);
    QCOMPARE(m_sink.tasks.last().shortText, rejection);
}

void TestMainWindow::closingLogsOut_data()
{
    QTest::addColumn<bool>("requestRunning");
    QTest::newRow("idle") << false;
    QTest::newRow("during a cycle") << true;
}

// The router should not keep a session after the program has gone. The first cycle logs in, so one
// session is open before the close, and none may be left after it.
void TestMainWindow::closingLogsOut()
{
    QFETCH(bool, requestRunning);
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    m_window = startWindow();
    QVERIFY(runRequest([&] { child<QPushButton>("queryNowButton")->click(); }));
    QCOMPARE(simStat("sessions"), 1);
    QSignalSpy closed(m_window.get(), &MainWindow::closed);

    if (requestRunning) {
        // The answer is held until the reset below: the close cuts the cycle short, then logs out.
        QCOMPARE(delayNextAnswer(60000), QStringLiteral("OK"));
        child<QPushButton>("queryNowButton")->click();
        QVERIFY(m_window->isRequestRunning());
        // Waits until the second device list request has arrived at the simulator; the first came
        // from the cycle above. Closing earlier could cut off a request that the router has not
        // seen yet.
        QTRY_VERIFY_WITH_TIMEOUT(deviceListRequests() == 2, RequestWaitMs);
    }
    QVERIFY(m_window->close());
    // The logout has to be answered before the window reports that it is closed, which can happen
    // during close() or later. Waiting for a signal that has already come would fail, so the spy
    // is asked first.
    if (closed.isEmpty())
        QVERIFY(closed.wait(RequestWaitMs));
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_client->hasSession());
    QVERIFY(!m_database->isOpen());
    QCOMPARE(simStat("sessions"), 0);
    // Read before the simulator is reset below, since the reset also clears what it has recorded.
    const QString lastLogin = QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8())
                                  .object()
                                  .value(QStringLiteral("lastQuery"))
                                  .toObject()
                                  .value(QStringLiteral("login_sid.lua"))
                                  .toString();
    QVERIFY2(lastLogin.startsWith(QStringLiteral("logout=1&sid=")), qPrintable(lastLogin));
    // Wakes the answer still held for the request that was cut short.
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    // The cycle cut short stored nothing.
    QCOMPARE(storedRows(*m_database).size(), 1);
}

// Goes through the three cases in turn: a filled table and "No", a filled table and "Yes", and the
// table emptied by the second. The message count tells whether a question was asked.
void TestMainWindow::createTableAsksOnFilledTable()
{
    m_window = startWindow();
    m_database->insert(QStringLiteral("2022-07-20"), QStringLiteral("10:00:00"), QStringLiteral("230"),
                       QStringLiteral("1.5"), QStringLiteral("-1"), QStringLiteral("-1"), KitchenAIN, 16);
    m_database->insert(QStringLiteral("2022-07-20"), QStringLiteral("10:05:00"), QStringLiteral("231"),
                       QStringLiteral("1.5"), QStringLiteral("-1"), QStringLiteral("-1"), KitchenAIN, 16);
    // Two rows, as the question has to name this number.
    QCOMPARE(m_database->rowCount(QStringLiteral("Energy")), 2u);
    auto *create = child<QPushButton>("createTableButton");

    m_sink.answer = TaskResult::No;
    create->click();
    QCOMPARE(m_sink.tasks.size(), 1);
    // A copy, so it stays valid when the next message makes the list grow.
    const TaskMessage question = m_sink.tasks.first();
    QVERIFY(question.buttons & TaskButton::Yes);
    QVERIFY(question.buttons & TaskButton::No);
    QVERIFY(question.shortText.contains(QStringLiteral("\"Energy\"")));
    QVERIFY(question.shortText.contains(QStringLiteral("2 rows")));
    QCOMPARE(m_database->rowCount(QStringLiteral("Energy")), 2u);

    m_sink.answer = TaskResult::Yes;
    create->click();
    QCOMPARE(m_sink.tasks.size(), 2);
    // The table exists again and is empty; a count of 0 together with the third click shows that
    // it can be used further.
    QCOMPARE(m_database->rowCount(QStringLiteral("Energy")), 0u);

    // An empty table is made anew without a question.
    create->click();
    QCOMPARE(m_sink.tasks.size(), 2);
    QCOMPARE(m_database->rowCount(QStringLiteral("Energy")), 0u);
}

// The energy window is made together with the main window and merely shown by the button. It is a
// child of the main window and yet a window of its own, which is why both isWindow() and
// findChildren() are asked.
void TestMainWindow::energyButtonOpensEnergyWindow()
{
    m_window = startWindow();
    EnergyWindow *energy = m_window->energyWindow();
    QVERIFY(energy);
    QVERIFY(!energy->isVisible());

    child<QPushButton>("showEnergyButton")->click();
    QVERIFY(energy->isVisible());
    QVERIFY(energy->isWindow());
    QCOMPARE(energy->windowTitle(), QStringLiteral("Energy"));
    // It reads the ledger in slices from the event loop and then has nothing left to do.
    QTRY_VERIFY_WITH_TIMEOUT(!energy->isLoading(), 10000);

    // A second click shows the same window again, not another one.
    energy->hide();
    child<QPushButton>("showEnergyButton")->click();
    QVERIFY(energy->isVisible());
    QCOMPARE(m_window->findChildren<EnergyWindow *>().size(), 1);
}

// The path typed into the field counts from the click on, not the file that is open at that
// moment. A mix-up would delete the rows of the wrong file.
void TestMainWindow::createTableConcernsTheFileInTheField()
{
    m_window = startWindow();
    const QString oldPath = m_database->fileName();
    QVERIFY(m_database->insert(QStringLiteral("2022-07-20"), QStringLiteral("10:00:00"),
                               QStringLiteral("230"), QStringLiteral("1.5"), QStringLiteral("-1"),
                               QStringLiteral("-1"), KitchenAIN, 16));
    // The old file is open when the path changes, so the button has to leave it before it works on
    // the new one.
    QVERIFY(m_database->isOpen());
    const QString newPath = QFileInfo(oldPath).absolutePath() + QStringLiteral("/Fresh.db");

    child<QLineEdit>("databasePathEdit")->setText(newPath);
    child<QPushButton>("createTableButton")->click();

    // No question (the new file holds nothing), the old file untouched, the new one made.
    QCOMPARE(m_sink.tasks.size(), 0);
    QVERIFY(QFile::exists(newPath));
    QCOMPARE(m_database->fileName(), newPath);
    QCOMPARE(m_database->rowCount(QStringLiteral("Energy")), 0u);
    // A second database object keeps an eye on the old file through the whole test, independent of
    // the file that the window is using.
    EnergyDatabase old;
    old.setFileName(oldPath);
    old.setTableName(QStringLiteral("Energy"));
    QCOMPARE(old.rowCount(), 1u);

    // Back to the old file: the question names its rows, and a "No" keeps them.
    child<QLineEdit>("databasePathEdit")->setText(oldPath);
    m_sink.answer = TaskResult::No;
    child<QPushButton>("createTableButton")->click();
    QCOMPARE(m_sink.tasks.size(), 1);
    QVERIFY(m_sink.tasks.first().shortText.contains(QStringLiteral("1 rows")));
    QCOMPARE(old.rowCount(), 1u);
}

// The diagnostics page shows what the router sends and leaves the user's device list as it is, so
// it also works before any device has been set up.
void TestMainWindow::diagnosticsListRouterDevices()
{
    useSimulator();
    m_window = startWindow();
    auto *list = child<QTableWidget>("deviceInfosView");
    auto *diagnostics = child<QPlainTextEdit>("diagnosticsView");
    QCOMPARE(list->columnCount(), 7);
    QCOMPARE(list->horizontalHeaderItem(3)->text(), QStringLiteral("manufactor"));

    // Pressed twice to show that the views are filled anew: appended text would give 244 lines at
    // the second press instead of 122.
    for (int press = 0; press < 2; ++press) {
        QVERIFY(runRequest([&] { child<QPushButton>("getDeviceListButton")->click(); }));
        QCOMPARE(list->rowCount(), RouterDeviceCount);
        QCOMPARE(list->item(0, 0)->text(), KitchenAIN);
        QCOMPARE(list->item(0, 1)->text(), QStringLiteral("16"));
        QCOMPARE(list->item(0, 5)->text(), QStringLiteral("35712"));
        QCOMPARE(list->item(0, 6)->text(), QStringLiteral("Kitchen"));
        // Outlets 21 lines each, thermostat 32, sensor 18, thermostat group 30.
        QCOMPARE(diagnostics->blockCount(), 21 + 21 + 32 + 18 + 30);
    }
    QVERIFY(diagnostics->toPlainText().startsWith(QStringLiteral("Name:Kitchen\nPresent:True\n")));
    QVERIFY(m_settings.devices.isEmpty()); // the view reads the router only
}

// The long text is shown as rich text, so links have to survive while other special characters are
// escaped. The "&" outside the link turns into "&amp;", and the link's own markup stays as it is.
void TestMainWindow::messageBoxShowsDetailsAndLinks()
{
    TaskMessage message;
    message.caption = QStringLiteral("Caption");
    message.shortText = QStringLiteral("Short");
    message.longText = QStringLiteral("See <a href=\"https://example.org/x\">the page</a> & more");
    message.detailText = QStringLiteral("detail lines");
    message.footer = QStringLiteral("Footer");
    message.buttons = TaskButton::Yes | TaskButton::No;
    message.icon = TaskIcon::Error;

    std::unique_ptr<QMessageBox> box(TaskDialog::createMessageBox(message, nullptr));
    box->show();
    QCOMPARE(box->windowTitle(), QStringLiteral("Caption"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box->detailedText(), QStringLiteral("detail lines"));
    QVERIFY(
        box->informativeText().contains(QStringLiteral("<a href=\"https://example.org/x\">the page</a>")));
    QVERIFY(box->informativeText().contains(QStringLiteral("&amp; more")));
    // A message box has no footer of its own; the footer goes into the informative text after the
    // long text.
    QVERIFY(box->informativeText().contains(QStringLiteral("Footer")));

    QAbstractButton *details = nullptr;
    for (QAbstractButton *button : box->buttons()) {
        // Qt adds a button with this role for the detailed text, and it is the one action button
        // in the box.
        if (box->buttonRole(button) == QMessageBox::ActionRole)
            details = button;
    }
    QVERIFY(details);
    QCOMPARE(details->text(), QStringLiteral("Details"));
    details->click();
    // Qt gives the button another label when the details open. The box has to put its own text
    // back, possibly after a turn of the event loop, hence the comparison that waits.
    QTRY_COMPARE(details->text(), QStringLiteral("Details"));
}

// Runs the built program as a process of its own. waitForFinished() is also false if the program
// could not be started, so that case fails here and not at the exit code. The printed line break
// is trimmed off.
void TestMainWindow::programPrintsItsVersion()
{
    QProcess program;
    program.start(QStringLiteral(WATTROVE_PROGRAM_PATH), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(RequestWaitMs));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()).trimmed(),
             QStringLiteral("Wattrove ") + QLatin1String(WATTROVE_VERSION));
}

// The lock file beside the database lets one process at a time record. Whoever finds it held shows
// the readings but polls nothing, and looks again from time to time.
void TestMainWindow::windowDoesNotPollWhileRecorderHoldsLock()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    // The recorder's lock, as QLockFile writes it; the holder is this process.
    QLockFile recorderLock(m_settings.DBPath + QStringLiteral(".lock"));
    // With a wait of 0 the call gives up at once if the lock is taken. It is taken before the
    // window starts, so the window's first look finds it held.
    QVERIFY(recorderLock.tryLock(0));
    m_window = startWindow();

    auto *active = child<QCheckBox>("queryActiveCheckBox");
    auto *queryNow = child<QPushButton>("queryNowButton");
    auto *reason = child<QLabel>("pollLockLabel");
    QVERIFY(!m_window->isPollingAllowed());
    QVERIFY(!active->isEnabled());
    QVERIFY(!queryNow->isEnabled());
    // isHidden() asks for the label's own state. isVisible() would also be false if the label
    // stood on a page that is not in front.
    QVERIFY(!reason->isHidden());
    QVERIFY2(reason->text().contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(reason->text()));
    QVERIFY(m_window->pollLockTimer()->isActive());
    // The readings stay in view.
    QVERIFY(child<QPushButton>("showChartButton")->isEnabled());
    QVERIFY(child<QPushButton>("databaseCheckButton")->isEnabled());

    // Nothing polls, whatever asks.
    QVERIFY(!runRequest([&] { m_window->queryNow(); }));
    // A disabled box can still be changed by the program, so the window has to take this tick back
    // itself.
    active->setChecked(true);
    QVERIFY(!active->isChecked());
    QVERIFY(!m_window->pollTimer()->isActive());
    QCOMPARE(deviceListRequests(), 0);

    // Still held at the next look; taken over once the recorder has ended.
    m_window->checkPollLock();
    QVERIFY(!m_window->isPollingAllowed());
    recorderLock.unlock();
    m_window->checkPollLock();
    QVERIFY(m_window->isPollingAllowed());
    QVERIFY(active->isEnabled());
    QVERIFY(queryNow->isEnabled());
    QVERIFY(reason->isHidden());
    QVERIFY(!m_window->pollLockTimer()->isActive());
    QVERIFY(runRequest([&] { queryNow->click(); }));
    QCOMPARE(storedRows(*m_database).size(), 1);
    // Now the window holds it, and a recorder would be refused.
    QLockFile second(m_settings.DBPath + QStringLiteral(".lock"));
    // A second QLockFile on the same path is refused even within one process, so it can stand in
    // for a recorder here.
    QVERIFY(!second.tryLock(0));
}

// A folder at the lock's path is no recorder's lock: the window says what stands there and does not
// poll, since a recorder could not see the window's polling either, until someone removes it.
void TestMainWindow::windowDoesNotPollWhileLockPathIsAFolder()
{
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    const QString lockPath = m_settings.DBPath + QStringLiteral(".lock");
    // Made before the start, so the window meets the folder when it first tries to take its lock.
    QVERIFY(QDir().mkdir(lockPath));
    m_window = startWindow();

    auto *reason = child<QLabel>("pollLockLabel");
    QVERIFY(!m_window->isPollingAllowed());
    QVERIFY(!child<QCheckBox>("queryActiveCheckBox")->isEnabled());
    QVERIFY(!child<QPushButton>("queryNowButton")->isEnabled());
    QVERIFY(!reason->isHidden());
    QVERIFY2(reason->text().contains(lockPath + QStringLiteral(" is a folder or a link, not a lock file")),
             qPrintable(reason->text()));
    // As with a held lock, the request is refused inside the window, and the simulator's count
    // confirms that nothing was sent.
    QVERIFY(!runRequest([&] { m_window->queryNow(); }));
    QCOMPARE(deviceListRequests(), 0);

    QVERIFY(QDir().rmdir(lockPath));
    m_window->checkPollLock();
    QVERIFY(m_window->isPollingAllowed());
    QVERIFY(reason->isHidden());
    // With the folder gone the window has taken the lock, which leaves an ordinary file at the
    // path.
    QVERIFY(QFileInfo(lockPath).isFile());
}

// With the setting on, showing the window is enough to tick the switch and run the first cycle.
void TestMainWindow::queryAtStartStoresFirstCycleWithoutClick()
{
    useSimulator();
    m_settings.Pollinterval = 60;
    m_settings.QueryAtStart = true;
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    // Built here and not by startWindow(), which also shows the window: the spy has to be
    // connected before show() so that it cannot miss the first cycle.
    auto window = std::make_unique<MainWindow>(&m_settings, m_store.get(), m_database.get(), m_client.get(),
                                               m_session.get());
    QSignalSpy ended(window.get(), &MainWindow::requestEnded);
    window->show();
    // Moving the pointer leaves the window at its address, so the spy stays connected. child()
    // needs m_window from here on.
    m_window = std::move(window);
    QVERIFY(child<QCheckBox>("startRecordingCheckBox")->isChecked());
    QVERIFY(ended.wait(RequestWaitMs));
    QVERIFY(child<QCheckBox>("queryActiveCheckBox")->isChecked());
    QCOMPARE(storedRows(*m_database).size(), 1);
    QVERIFY(m_window->pollTimer()->isActive());

    // Off by default, and the box writes the setting.
    child<QCheckBox>("startRecordingCheckBox")->setChecked(false);
    QVERIFY(!m_settings.QueryAtStart);
    QVERIFY(!Settings().QueryAtStart);
}

// The box reflects the entry on the disk: ticking writes it, a new window reads its state from it,
// and unticking deletes it.
void TestMainWindow::autostartEntryWrittenAndRemoved()
{
    const QString entry = m_xdgConfig->path() + QStringLiteral("/autostart/wattrove.desktop");
    m_window = startWindow();
    auto *autostart = child<QCheckBox>("autostartCheckBox");
    QVERIFY(!autostart->isChecked());

    autostart->setChecked(true);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    QVERIFY2(text.startsWith("[Desktop Entry]\n"), text.constData());
    // The line breaks at both ends make this a comparison with the whole line, so further
    // arguments would be noticed.
    QVERIFY2(text.contains(
                 QByteArray("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + " --minimized\n")),
             text.constData());

    // A new start shows the box ticked; unticking removes the entry.
    m_window.reset();
    makeClientAndSession();
    m_window = startWindow();
    autostart = child<QCheckBox>("autostartCheckBox");
    QVERIFY(autostart->isChecked());
    autostart->setChecked(false);
    QVERIFY(!QFile::exists(entry));
}

// The arguments have to be given before the box is ticked, since that writes the entry. The path
// contains a space and has to be put in quotes, or the desktop would split it in two; the option
// before it stays unquoted.
void TestMainWindow::autostartEntryKeepsTheFolder()
{
    const QString entry = m_xdgConfig->path() + QStringLiteral("/autostart/wattrove.desktop");
    m_window = startWindow();
    m_window->setAutostartArguments({QStringLiteral("--config-dir"), QStringLiteral("/home/a/my energy/")});
    child<QCheckBox>("autostartCheckBox")->setChecked(true);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains(QByteArray("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() +
                                      " --config-dir \"/home/a/my energy/\" --minimized\n")),
             text.constData());
    // The folder for the entry outlives this test, so a remaining entry would show the box ticked
    // in a later one.
    child<QCheckBox>("autostartCheckBox")->setChecked(false);
    QVERIFY(!QFile::exists(entry));
}

// Two keys that accept the default button and one that dismisses the box. Keys are stored as int
// because that is the type of the column.
void TestMainWindow::keyOnTheDeleteQuestionKeepsTheRows_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// The question about deleting rows has to default to "No", so that someone who types on when the
// box appears loses nothing.
void TestMainWindow::keyOnTheDeleteQuestionKeepsTheRows()
{
    QFETCH(int, key);
    KeyPressingSink keys{Qt::Key(key)};
    // In force just around the click. The usual sink is put back before the checks, because a
    // failing check returns at once and the program would be left with a pointer to this local
    // object.
    setMessageSink(&keys);
    m_window = startWindow();
    m_database->insert(QStringLiteral("2022-07-20"), QStringLiteral("10:00:00"), QStringLiteral("230"),
                       QStringLiteral("1.5"), QStringLiteral("-1"), QStringLiteral("-1"), KitchenAIN, 16);
    child<QPushButton>("createTableButton")->click();
    setMessageSink(&m_sink);
    QCOMPARE(keys.tasks.size(), 1);
    QCOMPARE(keys.tasks.first().defaultButton, TaskButton::No);
    QCOMPARE(m_database->rowCount(QStringLiteral("Energy")), 1u);
}

// The window opens where it was closed, as big as it was: its placement goes into the settings.
void TestMainWindow::sizeAndPlaceKeptWhenClosed()
{
    // The form is width x height + left + top. A placement like this can be left over from a
    // screen that is no longer attached, and must be corrected on opening.
    m_settings.MainWindowGeometry = QStringLiteral("1x1+5000+5000"); // too small, off every screen
    m_window = startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->width() >= m_window->minimumSizeHint().width());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(area.contains(m_window->pos()));

    // Larger than the minimum by 30 and 20, so that the layout cannot change the size again and
    // both numbers differ from what the start would choose.
    const QSize size = m_window->minimumSizeHint() + QSize(30, 20);
    m_window->resize(size);
    m_window->move(area.topLeft() + QPoint(10, 15));
    // Read back instead of computed, since the window system has the last word on the place.
    const QPoint place = m_window->pos();
    QVERIFY(m_window->close());
    m_window.reset();
    QCOMPARE(
        m_settings.MainWindowGeometry,
        QStringLiteral("%1x%2+%3+%4").arg(size.width()).arg(size.height()).arg(place.x()).arg(place.y()));
    // Shows that the placement also went into the settings file and not just into the object in
    // memory.
    Settings loaded;
    QVERIFY(m_store->loadSettings(&loaded));
    QCOMPARE(loaded.MainWindowGeometry, m_settings.MainWindowGeometry);
}

namespace {

// Whether the file holds the readings index of table Energy, as another program would see it.
bool fileHasIndex(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = 'Energy_DevID_Date_Time'", -1, &s,
                       nullptr);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return found;
}

// The rows of one device in table Energy.
int rowsOf(const QString &path, const QString &ain)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM Energy WHERE AIN = ?", -1, &s, nullptr);
    const QByteArray text = ain.toUtf8();
    // Parameters are numbered from 1. SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    sqlite3_bind_text(s, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    const int rows = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

} // namespace

// A file without the index gets it built in the background. The test stops that build at its first
// step, uses the window meanwhile, cancels, and then lets a second start finish the work.
void TestMainWindow::oldFileGetsItsIndexWhileTheWindowGoesOn()
{
    m_settings.TableName = QStringLiteral("Energy");
    {
        EnergyDatabase writer;
        writer.setFileName(m_settings.DBPath);
        writer.setTableName(m_settings.TableName);
        QVERIFY(writer.createIfMissing());
    }
    {
        sqlite3 *db = nullptr;
        sqlite3_open(m_settings.DBPath.toUtf8().constData(), &db);
        // Removes the index and adds 20000 rows in one statement. The times run from 00:00:01 to
        // 05:33:20, and the IDs repeat from 16 to 19. The AIN "old" keeps these rows out of the
        // counts for Kitchen below. SQLite is used directly, as the database class would create
        // the index.
        QCOMPARE(
            sqlite3_exec(db,
                         "DROP INDEX \"Energy_DevID_Date_Time\";"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                         "INSERT INTO Energy SELECT '2020-01-01', time(i, 'unixepoch'), 230, 1, 2, 3, 'old', "
                         "16 + i % 4 FROM n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    useSimulator();
    m_settings.devices = {configured(KitchenAIN, 16, 35712, true)};
    // The first semaphore tells the test that the build has reached a step, the second one holds
    // the build there. The hook waits on the builder's side while the window goes on, so the two
    // have to run in different threads.
    QSemaphore held;
    QSemaphore go;
    m_window = startWindow();
    // The build starts once the window runs; held at its first step here.
    m_window->indexBuilder()->setStepHook([&](int) {
        held.release();
        // The time limit lets the build go on by itself if the test fails before it releases the
        // semaphore.
        go.tryAcquire(1, 30000);
    });
    QTRY_VERIFY2_WITH_TIMEOUT(held.available() > 0, qPrintable(m_window->logLines()->text()), 30000);

    auto *label = child<QLabel>("indexLabel");
    auto *cancel = child<QPushButton>("indexCancelButton");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Preparing the database for fast reading: 0 %"));
    QVERIFY(cancel->isVisible());
    QVERIFY(m_database->isBuildingIndex());
    // The rest of the window answers meanwhile.
    auto *pages = child<QTabWidget>("pages");
    pages->setCurrentIndex(pages->count() - 1);
    QCOMPARE(pages->currentIndex(), pages->count() - 1);

    // A cycle meanwhile keeps its row.
    QVERIFY(runRequest([&] { m_window->queryNow(); }));
    QCOMPARE(m_session->cycle()->pendingRows(), 1);
    QCOMPARE(rowsOf(m_settings.DBPath, KitchenAIN), 0);

    // Cancelled before the build is let go, so it meets the request to stop at its next step. The
    // large number released covers further calls of the hook, which then do not wait.
    cancel->click();
    go.release(1000000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->indexBuilder()->isRunning(), 30000);
    QVERIFY(!label->isVisible());
    QVERIFY(!cancel->isVisible());
    QVERIFY(!m_database->isBuildingIndex());
    QVERIFY(!fileHasIndex(m_settings.DBPath));
    // The kept row is stored once the build has ended.
    QCOMPARE(m_session->cycle()->pendingRows(), 0);
    QCOMPARE(rowsOf(m_settings.DBPath, KitchenAIN), 1);
    // Not offered again in this run: the next cycle stores its row and builds nothing.
    QVERIFY(runRequest([&] { m_window->queryNow(); }));
    QVERIFY(!m_window->indexBuilder()->isRunning());
    QCOMPARE(rowsOf(m_settings.DBPath, KitchenAIN), 2);

    // The next start builds it to the end.
    m_window.reset();
    makeClientAndSession();
    m_window = startWindow();
    // First the index becomes visible to another connection, then the builder reports its end and
    // the window hides its label. The two are awaited one after the other, since the second can
    // come a little later.
    QTRY_VERIFY_WITH_TIMEOUT(fileHasIndex(m_settings.DBPath), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->indexBuilder()->isRunning(), 30000);
    QVERIFY(!child<QLabel>("indexLabel")->isVisible());
    QVERIFY(!m_database->isIndexMissing());
    QVERIFY(m_sink.shortTexts.isEmpty());
}

// Written out instead of using Qt's macro, because the platform has to be chosen before the
// application object exists. The offscreen platform lets the tests run without a display; a value
// already set in the environment is kept, for instance to watch the windows.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Made after the application and destroyed before it, as widgets need a living QApplication.
    // The return value is the number of failed tests, so 0 means success.
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
