#include "Recorder.h"

#include "core/Errors.h"
#include "core/TextLog.h"
#include "fritz/FritzTools.h"
#include "recording/PollingCycle.h"
#include "settings/SettingsGlobals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The signal handler wakes the event loop through this pipe: waiting between cycles then costs no
// wake-ups at all, where polling the flag woke the recorder ten times a second.
int g_stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    g_stopRequested.store(true);
    if (g_stopPipe[1] >= 0) {
        const int savedErrno = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
        errno = savedErrno;
    }
}

// The log keeps a few lines only: each is printed at once, and the recorder runs for months.
constexpr int KeptLogLines = 200;
// How often the stop flag is looked at; the stop must come within a second.
constexpr int StopPollMs = 100;
// parseArguments printed the help or the version: nothing more to do.
constexpr int AlreadyAnswered = -1;
// The longest interval a timer can hold, in seconds.
constexpr int LongestInterval = 2147483;

void printMessage(const QString &text)
{
    std::fprintf(stderr, "wattrove-recorder: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Reads one line from standard input; on a terminal the typed text is not echoed.
bool readSecretLine(QString *line)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string bytes;
    const bool gotLine = static_cast<bool>(std::getline(std::cin, bytes)) || !bytes.empty();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    *line = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return gotLine;
}

QString functionNames(const DeviceFunctions &f)
{
    QStringList names;
    if (f.Energy)
        names << QStringLiteral("energy");
    if (f.Temperature)
        names << QStringLiteral("temperature");
    if (f.HKR)
        names << QStringLiteral("thermostat");
    if (f.Outlet)
        names << QStringLiteral("outlet");
    if (f.Alarm)
        names << QStringLiteral("alarm");
    if (f.Button)
        names << QStringLiteral("button");
    if (f.DectRepeater)
        names << QStringLiteral("repeater");
    if (f.Microphone)
        names << QStringLiteral("microphone");
    if (f.HanfunDevice || f.HanfunUnit)
        names << QStringLiteral("hanfun");
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(','));
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QString deviceTable(const FritzDeviceList &devices)
{
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("Tick"), QStringLiteral("AIN"),       QStringLiteral("ID"),
                        QStringLiteral("Name"), QStringLiteral("Functions"), QStringLiteral("Present"),
                        QStringLiteral("Watt"), QStringLiteral("Volt"),      QStringLiteral("°C")};
    for (const FritzDevice &d : devices) {
        const int configured = LegacySettings::FindAINinDeviceList(d.Identifyer);
        const bool ticked = configured >= 0 && DeviceList.at(configured).PollActive;
        const QString celsius = d.FunctionBits.HKR ? d.HKR.tIst : d.Temperature.Celsius;
        rows << QStringList{ticked ? QStringLiteral("x") : QString(),
                            d.Identifyer,
                            QString::number(d.ID),
                            d.Name,
                            functionNames(d.FunctionBits),
                            d.Present ? QStringLiteral("yes") : QStringLiteral("no"),
                            orDash(d.Powermeter.Power),
                            orDash(d.Powermeter.Voltage),
                            orDash(celsius)};
    }
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], int(row[c].size()));
    }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += row[c].leftJustified(widths[c]) + QStringLiteral("  ");
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

Recorder::Recorder(QObject *parent) : QObject(parent), m_log(new TextLog(KeptLogLines, this))
{
    connect(m_log, &TextLog::lineAdded, this, &Recorder::printLogLine);
    m_cycleTimer.setSingleShot(true);
    connect(&m_cycleTimer, &QTimer::timeout, this, &Recorder::runCycle);
    m_stopPoll.setInterval(StopPollMs);
    connect(&m_stopPoll, &QTimer::timeout, this, &Recorder::checkStopSignal);
}

Recorder::~Recorder()
{
    if (EnergyDB == &m_db)
        EnergyDB = nullptr;
    FritzTools::LogLines = nullptr;
}

void Recorder::installStopSignals()
{
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_stopPipe[0] = g_stopPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Recorder::stopRequested()
{
    return g_stopRequested.load();
}

int Recorder::run(const QStringList &arguments)
{
    RecorderOptions options;
    int result = parseArguments(arguments, &options);
    if (result == AlreadyAnswered)
        return RecorderExit::Ok;
    if (result != RecorderExit::Ok)
        return result;

    FritzTools::Startup();
    FritzTools::LogLines = m_log;
    if (g_stopPipe[0] >= 0) {
        if (!m_stopNotifier) {
            m_stopNotifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, this);
            connect(m_stopNotifier, &QSocketNotifier::activated, this, &Recorder::checkStopSignal);
        }
        m_stopNotifier->setEnabled(true);
    } else {
        m_stopPoll.start();
    }

    try {
        result = loadSettings(options);
        if (result == RecorderExit::Ok && options.setPassword)
            result = setPassword();
        if (result == RecorderExit::Ok && options.discover)
            result = discover();
        if (result == RecorderExit::Ok && (!options.tick.isEmpty() || !options.untick.isEmpty()))
            result = changeTicks(options);
        if (result == RecorderExit::Ok && options.listDevices)
            result = listDevices();
        if (result == RecorderExit::Ok && options.records()) {
            result = prepareRecording();
            if (result == RecorderExit::Ok)
                result = options.once ? recordOnce() : recordForever();
        }
    } catch (const Exception &e) {
        printMessage(e.message());
        result = RecorderExit::Failed;
    } catch (const std::exception &e) {
        printMessage(QString::fromLocal8Bit(e.what()));
        result = RecorderExit::Failed;
    }
    m_stopPoll.stop();
    m_cycleTimer.stop();
    m_db.close();
    FritzTools::Shutdown();
    return result;
}

int Recorder::parseArguments(const QStringList &arguments, RecorderOptions *options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Records the readings of the ticked FRITZ!Box devices into the database every\n"
                       "Pollinterval seconds, with the settings files of the window program.\n"
                       "Set-up options run first, in the order listed; they end the program unless\n"
                       "--list-devices or --once is given as well.\n"
                       "Exit codes: 0 done, 1 failed (router, database, files, nothing to record),\n"
                       "2 unusable command line or settings."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption configDir(QStringLiteral("config-dir"),
                                       QStringLiteral("Folder of Ondrilux.ini and FritzDevices.ini (default: "
                                                      "$WATTROVE_CONFIG_DIR, else the program folder)."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption setPassword(
        QStringLiteral("set-password"),
        QStringLiteral("Read the router password from standard input and store "
                       "it scrambled in the settings file."));
    const QCommandLineOption discover(QStringLiteral("discover"),
                                      QStringLiteral("Replace the device file with the router's device list, "
                                                     "keeping the ticks by AIN."));
    const QCommandLineOption tick(QStringLiteral("tick"), QStringLiteral("Record the device with this AIN."),
                                  QStringLiteral("AIN"));
    const QCommandLineOption untick(QStringLiteral("untick"),
                                    QStringLiteral("Stop recording the device with this AIN."),
                                    QStringLiteral("AIN"));
    const QCommandLineOption listDevices(QStringLiteral("list-devices"),
                                         QStringLiteral("Print the router's device list as a table."));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("Run one polling cycle and exit."));
    parser.addOptions({configDir, setPassword, discover, tick, untick, listDevices, once});

    if (!parser.parse(arguments)) {
        printMessage(parser.errorText());
        return RecorderExit::BadSetup;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return AlreadyAnswered;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::fflush(stdout);
        return AlreadyAnswered;
    }
    if (!parser.positionalArguments().isEmpty()) {
        printMessage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
        return RecorderExit::BadSetup;
    }
    options->configDir =
        parser.isSet(configDir) ? parser.value(configDir) : qEnvironmentVariable("WATTROVE_CONFIG_DIR");
    options->setPassword = parser.isSet(setPassword);
    options->discover = parser.isSet(discover);
    options->tick = parser.values(tick);
    options->untick = parser.values(untick);
    options->listDevices = parser.isSet(listDevices);
    options->once = parser.isSet(once);
    return RecorderExit::Ok;
}

int Recorder::loadSettings(const RecorderOptions &options)
{
    if (!options.configDir.isEmpty()) {
        const QFileInfo dir(options.configDir);
        if (!dir.isDir()) {
            printMessage(QStringLiteral("the settings folder %1 does not exist").arg(options.configDir));
            return RecorderExit::BadSetup;
        }
        LegacySettings::SetSettingsDir(dir.absoluteFilePath());
    }
    LegacySettings::LoadSettings();
    LegacySettings::LoadDevices();
    const QString error = LegacySettings::errorString();
    if (!error.isEmpty()) {
        printMessage(error);
        return RecorderExit::BadSetup;
    }
    if (options.needsRouter() && !QFileInfo::exists(LegacySettings::SettingsFileName())) {
        printMessage(QStringLiteral("no settings file at %1 (give the folder with --config-dir)")
                         .arg(LegacySettings::SettingsFileName()));
        return RecorderExit::BadSetup;
    }

    SetFritzBoxUrl(FritzBoxUrl);
    FritzTools::Username = Username;
    FritzTools::Password =
        Password.isEmpty() ? QString() : LegacySettings::DecryptStr(Password, LegacySettings::PasswordKey);
    FritzTools::LogLevel = LogLevel;
    return RecorderExit::Ok;
}

int Recorder::setPassword()
{
    QString entered;
    if (!readSecretLine(&entered) || entered.isEmpty()) {
        printMessage(QStringLiteral("no password on standard input; the settings are unchanged"));
        return RecorderExit::Failed;
    }
    // SaveSettings scrambles the clear text it finds in Password.
    Password = entered;
    LegacySettings::SaveSettings();
    FritzTools::Password = entered;
    printMessage(QStringLiteral("password stored in %1").arg(LegacySettings::SettingsFileName()));
    return RecorderExit::Ok;
}

int Recorder::checkLogin()
{
    // Without a window nobody can be asked for the password, and the client refuses to log in
    // without one.
    if (FritzTools::Username.trimmed().isEmpty()) {
        printMessage(QStringLiteral("no Username in %1").arg(LegacySettings::SettingsFileName()));
        return RecorderExit::BadSetup;
    }
    if (FritzTools::Password.trimmed().isEmpty()) {
        printMessage(QStringLiteral("no router password in %1 (store one with --set-password)")
                         .arg(LegacySettings::SettingsFileName()));
        return RecorderExit::BadSetup;
    }
    return RecorderExit::Ok;
}

bool Recorder::fetchDevices(FritzDeviceList *devices)
{
    *devices = FritzTools::GetDeviceList();
    if (stopRequested())
        return false;
    if (devices->isEmpty()) {
        printMessage(
            QStringLiteral("the router at %1 sent no device list (see the log above)").arg(FritzBoxUrl));
        return false;
    }
    return true;
}

int Recorder::discover()
{
    if (const int result = checkLogin())
        return result;
    FritzDeviceList answer;
    if (!fetchDevices(&answer))
        return stopRequested() ? RecorderExit::Ok : RecorderExit::Failed;
    applyDiscoveredDevices(answer);
    std::fputs(deviceTable(DeviceList).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    printMessage(
        QStringLiteral("%1 devices written to %2").arg(DeviceList.size()).arg(LegacySettings::DevicesFileName()));
    return RecorderExit::Ok;
}

int Recorder::changeTicks(const RecorderOptions &options)
{
    // Every AIN is checked before anything changes, so a typo leaves the file as it was.
    for (const QString &ain : options.tick + options.untick) {
        if (LegacySettings::FindAINinDeviceList(ain) < 0) {
            printMessage(QStringLiteral("unknown AIN \"%1\": not in %2 (run --discover or --list-devices)")
                             .arg(ain, LegacySettings::DevicesFileName()));
            return RecorderExit::Failed;
        }
    }
    for (const QString &ain : options.tick)
        DeviceList[LegacySettings::FindAINinDeviceList(ain)].PollActive = true;
    for (const QString &ain : options.untick)
        DeviceList[LegacySettings::FindAINinDeviceList(ain)].PollActive = false;
    LegacySettings::SaveDevices();
    return RecorderExit::Ok;
}

int Recorder::listDevices()
{
    if (const int result = checkLogin())
        return result;
    FritzDeviceList answer;
    if (!fetchDevices(&answer))
        return stopRequested() ? RecorderExit::Ok : RecorderExit::Failed;
    std::fputs(deviceTable(answer).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return RecorderExit::Ok;
}

int Recorder::prepareRecording()
{
    if (LegacySettings::GetDeviceListActivePollCount() == 0) {
        printMessage(
            QStringLiteral("nothing to record: no device is ticked in %1 (use --discover, then --tick AIN)")
                .arg(LegacySettings::DevicesFileName()));
        return RecorderExit::Failed;
    }
    if (const int result = checkLogin())
        return result;

    m_db.setFileName(DBPath);
    m_db.setTableName(TableName);
    m_db.setLog(m_log);
    EnergyDB = &m_db;
    if (!m_db.createIfMissing()) {
        printMessage(QStringLiteral("cannot create the database %1").arg(DBPath));
        return RecorderExit::Failed;
    }
    QStringList tables;
    if (m_db.tableNames(&tables) < 0) {
        printMessage(QStringLiteral("cannot read the database %1 (see the log above)").arg(DBPath));
        return RecorderExit::Failed;
    }
    // Without a screen nobody can press "Create table": a table named in the settings but
    // missing from the file is made here, and an existing one is never touched.
    if (!tables.contains(TableName, Qt::CaseInsensitive)) {
        m_db.createTable(TableName);
        tables.clear();
        if (m_db.tableNames(&tables) < 0 || !tables.contains(TableName, Qt::CaseInsensitive)) {
            printMessage(QStringLiteral("cannot create the table \"%1\" in %2").arg(TableName, DBPath));
            return RecorderExit::Failed;
        }
        FritzTools::WriteLog(QStringLiteral("Created table \"%1\" in %2").arg(TableName, DBPath), 0);
    }

    int seconds = Pollinterval;
    if (seconds < 1 || seconds > LongestInterval) {
        seconds = qBound(1, seconds, LongestInterval);
        FritzTools::WriteLog(QStringLiteral("Pollinterval %1 is out of range; using %2 seconds")
                                 .arg(Pollinterval)
                                 .arg(seconds),
                             0);
    }
    m_intervalMs = seconds * 1000;
    FritzTools::WriteLog(QStringLiteral("Recording %1 devices every %2 s into %3, table \"%4\"")
                             .arg(LegacySettings::GetDeviceListActivePollCount())
                             .arg(seconds)
                             .arg(DBPath, TableName),
                         1);
    return RecorderExit::Ok;
}

int Recorder::recordOnce()
{
    FritzDeviceList answer;
    if (!fetchDevices(&answer))
        return stopRequested() ? RecorderExit::Ok : RecorderExit::Failed;
    const MeasurementList rows = buildMeasurements(
        DeviceList, answer,
        [] {
            return ValueChoice{LogTemp, LogVolt, LogPower, LogCurrent};
        },
        Clock::system());
    const int stored = storeMeasurements(m_db, rows).stored;
    FritzTools::WriteLog(QStringLiteral("Stored %1 rows").arg(stored), 1);
    return RecorderExit::Ok;
}

int Recorder::recordForever()
{
    if (stopRequested())
        return RecorderExit::Ok;
    m_cycleTimer.start(0);
    const int result = QCoreApplication::exec();
    FritzTools::WriteLog(QStringLiteral("Recorder stopped"), 1);
    return result;
}

void Recorder::runCycle()
{
    if (m_stopping || stopRequested()) {
        QCoreApplication::exit(RecorderExit::Ok);
        return;
    }
    m_inCycle = true;
    try {
        const FritzDeviceList answer = FritzTools::GetDeviceList();
        // A stop during the request abandons it: nothing of this cycle is stored.
        if (!stopRequested()) {
            const MeasurementList rows = buildMeasurements(
                DeviceList, answer,
                [] {
                    return ValueChoice{LogTemp, LogVolt, LogPower, LogCurrent};
                },
                Clock::system());
            const int stored = storeMeasurements(m_db, rows).stored;
            FritzTools::WriteLog(QStringLiteral("Stored %1 rows").arg(stored), 1);
        }
    } catch (const Exception &e) {
        FritzTools::WriteLog(QStringLiteral("Error:") + e.message(), 0);
    } catch (const std::exception &e) {
        FritzTools::WriteLog(QStringLiteral("Error:") + QString::fromLocal8Bit(e.what()), 0);
    }
    m_inCycle = false;
    if (m_stopping || stopRequested()) {
        QCoreApplication::exit(RecorderExit::Ok);
        return;
    }
    // Measured from the end of this cycle, so cycles never overlap or pile up.
    m_cycleTimer.start(m_intervalMs);
}

void Recorder::checkStopSignal()
{
    if (g_stopPipe[0] >= 0) {
        char bytes[16];
        while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
        }
    }
    if (!stopRequested() || m_stopping)
        return;
    m_stopping = true;
    m_cycleTimer.stop();
    FritzTools::Abort();
    if (!m_inCycle)
        QCoreApplication::exit(RecorderExit::Ok);
}

void Recorder::printLogLine(const QString &line)
{
    if (line.isEmpty())
        return;
    QString text = line;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n  "));
    text.replace(QLatin1Char('\r'), QStringLiteral("\n  "));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::fprintf(stderr, "%s %s\n", stamp.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    std::fflush(stderr);
}
