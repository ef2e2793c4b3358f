/*
 * Runs the recorder from the command line: it turns arguments into options, then either prints one
 * CSV report from the database or walks a fixed list of steps from loading the settings to
 * recording. A step that needs the router or the database lock returns Waiting, and a signal from
 * the client, the cycle or the session takes the run on. The settings, the current step and the
 * flags for a stopping or finished run are shared by these handlers. A run in the event loop
 * normally ends through finish, which closes the database, and exitNow, which releases the lock
 * and quits.
 */
#include "recorder/Recorder.h"

#include "database/EnergyLedger.h"
#include "reports/CsvWriter.h"
#include "reports/ApplianceRuns.h"
#include "reports/AlertReport.h"
#include "reports/EnergyReport.h"
#include "reports/HouseholdReport.h"
#include "reports/Standby.h"
#include "reports/TariffComparison.h"
#include "reports/TariffStore.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "core/TerminalText.h"
#include "core/Version.h"
#include "fritz/CertificatePin.h"
#include "settings/AppFolders.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A signal handler can reach nothing but process-wide state: the flag and the pipe are all it has.
std::atomic<bool> g_stopRequested{false};
// Only a lock-free atomic may be touched from a signal handler; one built on a lock could deadlock
// when the signal interrupts the code that holds it.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The signal handler wakes the event loop through this pipe, so that waiting between cycles costs
// no wake-ups at all.
int g_stopPipe[2] = {-1, -1};

// Sets the flag and drops one byte into the pipe; checkStopSignal does the real work later in the
// event loop. Nothing here may allocate, lock or call Qt, since the signal can arrive in the
// middle of other code.
extern "C" void onStopSignal(int)
{
    // Stored before the byte is written, so that whoever the pipe wakes already finds the flag
    // set.
    g_stopRequested.store(true);
    if (g_stopPipe[1] >= 0) {
        // write may change errno, and the interrupted code may be about to read its own value.
        const int savedErrno = errno;
        const char byte = 1;
        // The result does not matter: if the pipe is full, earlier bytes are still waiting to wake
        // the loop, and the flag is set in any case.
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
// A step started a router request; its answer continues the run.
constexpr int Waiting = -2;
// The longest interval a timer can hold, in seconds.
constexpr int LongestInterval = 2147483;

// Tells the user of a result or a refusal on stderr, which keeps stdout for the answers
// themselves, so that these can be piped. Control characters are escaped because the text can
// quote arguments, file names or the router's words.
void printMessage(const QString &text)
{
    std::fprintf(stderr, "wattrove-recorder: %s\n", escapeControlCharacters(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

// Receives each line of m_log and writes it with a time stamp. A carriage return inside an entry
// becomes a line break and two blanks, so that the entry's later lines stand apart from the next
// entry.
void printLogLine(const QString &line)
{
    if (line.isEmpty())
        return;
    QString text = line;
    // The pair goes first: replacing the lone carriage return first would turn one CRLF into two
    // line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n  "));
    text.replace(QLatin1Char('\r'), QStringLiteral("\n  "));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Answer bodies reach the log at level "Details": the router's text must not drive the terminal.
    std::fprintf(stderr, "%s %s\n", stamp.toLocal8Bit().constData(),
                 escapeControlCharacters(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

// Without a screen the database's notices go to stderr, the short text above the details.
void printNotice(const DatabaseNotice &notice)
{
    // The details may be empty; trimming drops the line break that would then be left at the end.
    const QString text = QString(notice.shortText + QLatin1Char('\n') + notice.longText).trimmed();
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void printToStdout(const QString &text)
{
    std::fputs(escapeControlCharacters(text).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// Reads one line from standard input; on a terminal the typed text is not echoed.
bool readSecretLine(QString *line)
{
    // Only a terminal gets the prompt and the echo handling; a password piped in by a script is
    // read as it comes, and no prompt lands in its output.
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
    // False means that the input ended with nothing read. An empty line counts as read and gives
    // an empty text, which setPassword refuses; a last line without a line break is accepted too.
    const bool gotLine = static_cast<bool>(std::getline(std::cin, bytes)) || !bytes.empty();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    // Input with CRLF line ends leaves a carriage return behind, which would become part of the
    // password.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    *line = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return gotLine;
}

// Joins the words of the set function flags with commas, for example "energy,temperature,outlet",
// in the fixed order of the tests below. Without a flag the result is "-", so that the table cell
// is not empty.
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

QString orDash(const std::optional<RouterReading> &reading, const QLocale &locale)
{
    return reading ? readingText(*reading, locale) : QStringLiteral("-");
}

} // namespace

// Builds the table of --list-devices and --discover as plain text. The devices can come straight
// from the router, so tick and role are looked up in the settings by AIN; a device the settings do
// not know has no tick and the role that defaultRole gives it.
QString deviceTable(const FritzDeviceList &devices, const Settings &settings)
{
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("Tick"),    QStringLiteral("AIN"),       QStringLiteral("ID"),
                        QStringLiteral("Name"),    QStringLiteral("Functions"), QStringLiteral("Role"),
                        QStringLiteral("Present"), QStringLiteral("Watt"),      QStringLiteral("Volt"),
                        QStringLiteral("°C")};
    const QLocale locale;
    for (const FritzDevice &d : devices) {
        const int configured = settings.findDevice(d.ain);
        const bool ticked = configured >= 0 && settings.devices.at(configured).PollActive;
        const DeviceRole role = configured >= 0 ? roleOf(settings.devices.at(configured)) : defaultRole(d);
        const std::optional<RouterReading> celsius =
            deviceReading(d, d.FunctionBits.HKR ? DeviceReading::ThermostatActual : DeviceReading::Celsius);
        rows << QStringList{ticked ? QStringLiteral("x") : QString(),
                            d.ain,
                            QString::number(d.ID),
                            d.Name,
                            functionNames(d.FunctionBits),
                            deviceRoleKey(role),
                            d.Present ? QStringLiteral("yes") : QStringLiteral("no"),
                            orDash(deviceReading(d, DeviceReading::Power), locale),
                            orDash(deviceReading(d, DeviceReading::Voltage), locale),
                            orDash(celsius, locale)};
    }
    QList<int> widths(rows.first().size(), 0);
    // Each column becomes as wide as its longest cell, the heading included: the heading "AIN"
    // over numbers of 12 characters gives a column of 12, followed by a gap of two blanks.
    for (const QStringList &row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], int(row[c].size()));
    }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += row[c].leftJustified(widths[c]) + QStringLiteral("  ");
        // The padding and the gap behind the last cell would otherwise leave blanks at the end of
        // the line.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

// Wires the parts together and starts nothing itself. m_cycle refers to the cycle that the session
// hands out, so m_session has to be constructed before it. Slots that can fail run inside guarded,
// since an exception must not travel through Qt's event loop.
Recorder::Recorder(QObject *parent)
    : QObject(parent), m_log(KeptLogLines), m_session(&m_client, &m_database, &m_settings),
      m_cycle(*m_session.cycle()), m_alerts(&m_settings, &m_database)
{
    connect(&m_alerts, &AlertMonitor::alertRaised, this,
            [this](const AlertRecord &alert) { guarded([&] { alertRaised(alert); }); });
    connect(&m_alertCommand, &AlertCommand::logLine, this,
            [this](const QString &line, int level) { guarded([&] { writeLog(line, level); }); });
    // A log line travels from writeLog to the client, from the client's logLine signal into m_log
    // and from there to stderr, so messages of the recorder and of the client come out in one
    // stream.
    connect(&m_log, &TextLog::lineAdded, this, &printLogLine);
    connect(&m_client, &FritzClient::logLine, &m_log, &TextLog::add);
    // The device list requests of askForDevices call the same handler directly, so blocked logins
    // and untrusted certificates are treated alike in both ways of asking the router.
    connect(&m_cycle, &PollingCycle::requestError, this, &Recorder::handleRequestError);
    connect(&m_client, &FritzClient::requestFinished, this, &Recorder::handleRequestFinished);
    connect(&m_cycle, &PollingCycle::finished, this, &Recorder::handleCycleFinished);
    connect(&m_indexBuilder, &IndexBuilder::finished, this, &Recorder::handleIndexBuilt);
    connect(&m_session, &RecordingSession::loginRejected, this, &Recorder::logLoginRejected);
    connect(&m_session, &RecordingSession::failed, this, &Recorder::fail);
    connect(&m_session, &RecordingSession::ended, this, [this] { guarded([this] { exitNow(); }); });
    connect(&m_session, &RecordingSession::cycleDue, this, &Recorder::startCycle);
    connect(&m_session, &RecordingSession::lockRegained, this, &Recorder::retryLock);
    connect(&m_session, &RecordingSession::lockHeldElsewhere, this,
            [this](qint64 pid) { guarded([&] { lockHeldElsewhere(pid); }); });
    connect(&m_session, &RecordingSession::lockUnusable, this,
            [this](const Error &error) { guarded([&] { lockUnusable(error); }); });
    m_database.setLog(&m_log);
    m_database.setNoticeHandler(&printNotice);

    m_stopPoll.setInterval(StopPollMs);
    connect(&m_stopPoll, &QTimer::timeout, this, &Recorder::checkStopSignal);
}

Recorder::~Recorder() = default;

// Must be called before run, which chooses between the pipe and the polling timer by looking at
// the pipe. A second call keeps the pipe it finds.
void Recorder::installStopSignals()
{
    // Without O_NONBLOCK the handler could hang on a full pipe and checkStopSignal on an empty
    // one. Should pipe2 fail, both ends are -1: the handler then only sets the flag, and run polls
    // it every 100 ms.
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

// Parses the options, then either answers a report from the database at once, without an event
// loop, or runs the steps inside one. The result is the exit code of the process; AlreadyAnswered
// becomes Ok, because help and version are a success.
int Recorder::run(const QStringList &arguments)
{
    const int parsed = parseArguments(arguments, &m_options);
    if (parsed == AlreadyAnswered)
        return RecorderExit::Ok;
    if (parsed != RecorderExit::Ok)
        return parsed;
    // parseArguments lets at most one of these six reports through, so the order of the tests
    // decides nothing.
    if (!m_options.energy.isEmpty())
        return printEnergy();
    if (m_options.compareTariffs)
        return printTariffComparison();
    if (m_options.projection)
        return printProjection();
    if (m_options.runs)
        return printRuns();
    if (m_options.standby)
        return printStandby();
    if (m_options.alerts)
        return printAlerts();

    // A signal that came before this point is not lost: its byte still lies in the pipe and
    // activates the notifier as soon as the loop runs.
    if (g_stopPipe[0] >= 0) {
        if (!m_stopNotifier) {
            m_stopNotifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, this);
            connect(m_stopNotifier, &QSocketNotifier::activated, this, &Recorder::checkStopSignal);
        }
        m_stopNotifier->setEnabled(true);
    } else {
        m_stopPoll.start();
    }

    m_step = Step::LoadSettings;
    m_finished = false;
    // The first step is queued, not called: QCoreApplication::exit has no effect before exec has
    // started, so a step that fails at once could otherwise not end the loop.
    QTimer::singleShot(0, this, &Recorder::runSteps);
    const int loopResult = QCoreApplication::exec();
    // If something else quit the loop, finish has not run and m_exitCode says nothing about this
    // run; the loop's own result is used then.
    return m_finished ? m_exitCode : loopResult;
}

// Fills the options and refuses combinations that do not fit together, before the settings or the
// database are looked at. Returns Ok to go on, AlreadyAnswered after help or version, or BadSetup
// after a message. The options can be partly filled when it refuses, so they must not be used
// then.
int Recorder::parseArguments(const QStringList &givenArguments, RecorderOptions *options)
{
    // "--role AIN ROLE" takes two values, which the parser cannot: they are taken out first.
    QStringList arguments;
    for (qsizetype i = 0; i < givenArguments.size(); ++i) {
        const QString &argument = givenArguments.at(i);
        if (i == 0 || (argument != QLatin1String("--role") && argument != QLatin1String("-role"))) {
            arguments << argument;
            continue;
        }
        // Both values must follow. With the program name, --role and an AIN there are three
        // arguments, and 1 + 2 >= 3 refuses the missing role; with a role behind them there are
        // four and the test lets it pass.
        if (i + 2 >= givenArguments.size()) {
            printMessage(
                QStringLiteral("--role takes an AIN and a role: --role AIN consumer|generator|meter"));
            return RecorderExit::BadSetup;
        }
        const QString role = givenArguments.at(i + 2);
        if (!deviceRoleFromKey(role)) {
            printMessage(
                QStringLiteral("unknown role \"%1\": --role takes consumer, generator or meter").arg(role));
            return RecorderExit::BadSetup;
        }
        options->roles.append({givenArguments.at(i + 1), role});
        i += 2;
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Records the readings of the ticked FRITZ!Box devices into the database every\n"
                       "Pollinterval seconds, with the settings files of the window program.\n"
                       "Set-up options run first, in the order listed; they end the program unless\n"
                       "--list-devices, --once or --import-history is given as well.\n"
                       "Exit codes: 0 done, 1 failed (router, database, files, nothing to record),\n"
                       "2 unusable command line or settings, a router certificate not trusted, or\n"
                       "another program polling into the same database, 3 a folder or a link where\n"
                       "the database's lock file (<database>.lock) belongs."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption configDir(QStringLiteral("config-dir"),
                                       QStringLiteral("Folder of Wattrove.ini and FritzDevices.ini (default: "
                                                      "$WATTROVE_CONFIG_DIR, else the program folder where "
                                                      "it is writable, else the XDG folders)."),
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
    // Only for the help: the arguments of --role were taken out above.
    const QCommandLineOption role(
        QStringLiteral("role"),
        QStringLiteral("Set what the device with this AIN counts for the household: "
                       "consumer (an outlet's use), generator (an outlet a solar "
                       "system feeds through) or meter (the house meter; a "
                       "FRITZ!Smart Energy 250 is one by itself)."),
        QStringLiteral("AIN> <ROLE"));
    const QCommandLineOption listDevices(QStringLiteral("list-devices"),
                                         QStringLiteral("Print the router's device list as a table."));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("Run one polling cycle and exit."));
    const QCommandLineOption where(QStringLiteral("where"),
                                   QStringLiteral("Print the folders of the settings and the database, and exit."));
    const QCommandLineOption trustCertificate(
        QStringLiteral("trust-certificate"),
        QStringLiteral("Trust the key of the certificate that an https:// router offers and store it in "
                       "the settings file, also when it differs from the key stored before (the router "
                       "makes a new certificate when its names change). Check its fingerprint on the "
                       "router's own page first. Without it an unknown or changed key ends the run "
                       "with exit code 2."));
    const QCommandLineOption energy(QStringLiteral("energy"),
                                    QStringLiteral("Print the energy per device and day or month from the ledger "
                                                   "as CSV, and exit."),
                                    QStringLiteral("day|month"));
    const QCommandLineOption runs(
        QStringLiteral("runs"),
        QStringLiteral(
            "Print the appliance runs (a wash, a kettle boiling) that started from --from to --to "
            "(default: the last 365 days) from the ledger as CSV, and exit. The energy is the "
            "counter's rise over the run; the thresholds come with each device's kind (RunKind in "
            "FritzDevices.ini, else guessed from its name) or its own RunStartWatts, RunStopWatts, "
            "RunStartSeconds and RunStopSeconds."));
    const QCommandLineOption standby(
        QStringLiteral("standby"),
        QStringLiteral("Print each device's standby from the ledger as CSV, and exit: the 10th percentile "
                       "of its power readings between 0:00 and 5:00 over the last 30 days, and that power "
                       "for a year. For a house meter (FRITZ!Smart Energy 250, AIN ending in -1) it is the "
                       "house's base load."));
    const QCommandLineOption alerts(
        QStringLiteral("alerts"), QStringLiteral("Print the alerts of the past from the database as CSV, and "
                                                 "exit."));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("With --energy, --runs, --alerts or --compare-tariffs: the first day."),
                                  QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("With --energy, --runs, --alerts or --compare-tariffs: the last day; with "
                                               "--projection: the day whose end it stands at (default: now)."),
                                QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption compareTariffs(
        QStringLiteral("compare-tariffs"),
        QStringLiteral("Print the cost of the ledger's energy from --from to --to under each tariff of "
                       "Tariffs.ini side by side as CSV, and exit."));
    const QCommandLineOption projection(
        QStringLiteral("projection"),
        QStringLiteral("Print this month's and this year's cost so far and projected to their end (from the "
                       "same period last year, else from the last 30 days) as CSV, and exit."));
    const QCommandLineOption ain(QStringLiteral("ain"),
                                 QStringLiteral("With --energy, --runs or --standby: only this device."),
                                 QStringLiteral("AIN"));
    const QCommandLineOption house(
        QStringLiteral("house"),
        QStringLiteral("With --energy: the household instead of the devices, by their roles: grid "
                       "import, export, production, self-consumption, the outlets and the untracked rest "
                       "in Wh (the figures that need the house meter are empty in a period without one)."));
    const QCommandLineOption importHistory(
        QStringLiteral("import-history"),
        QStringLiteral("Import the router's own history of the ticked devices (a day of temperatures, "
                       "an hour of power and voltage, a month of days and a year of months of energy) "
                       "into the ledger where it has no readings, print how many samples were added, "
                       "and exit. Recording imports it by itself at a device's first cycle and after "
                       "a gap."));
    const QCommandLineOption push(
        QStringLiteral("push"),
        QStringLiteral("While recording, push every reading of the ledger as InfluxDB line protocol to this URL "
                       "(InfluxDB 1.x .../write?db=NAME, 2.x .../api/v2/write?org=O&bucket=B with PushToken, "
                       "VictoriaMetrics .../write); overrides PushURL. What the engine has taken is remembered "
                       "in the database: nothing is lost while it is down."),
        QStringLiteral("URL"));
    const QCommandLineOption pushBackfill(
        QStringLiteral("push-backfill"),
        QStringLiteral("With --push or PushURL: send the ledger's readings from this day or time on, the router's "
                       "imported history included, before the new ones."),
        QStringLiteral("DAY"));
    const QCommandLineOption metricsListen(
        QStringLiteral("metrics-listen"),
        QStringLiteral("While recording, serve the newest readings and the recorder's health in the Prometheus "
                       "text format at http://ADDRESS:PORT/metrics; a bare port listens on 127.0.0.1 only."),
        QStringLiteral("ADDR:PORT"));
    // Only for the help: main() hands a command line with --setup to RecorderSetup.
    const QCommandLineOption setup(QStringLiteral("setup"),
                                   QStringLiteral("Ask for the router's address, the user, the password and the "
                                                  "devices to record, write the settings files, and exit; "
                                                  "\"--setup --help\" shows the options that answer instead."));
    parser.addOptions({setup, configDir, setPassword, discover, tick, untick, role, listDevices, once,
                       trustCertificate, energy, house, runs, standby, alerts, compareTariffs, projection, from, to, ain,
                       importHistory, where, push, pushBackfill, metricsListen});

    // parse only reports whether it understood the line. process would print the error and end the
    // program itself, past the exit codes promised in the help.
    if (!parser.parse(arguments)) {
        printMessage(parser.errorText());
        return RecorderExit::BadSetup;
    }
    // Tested before the checks below, so that help and version are answered even next to a
    // combination of options that would be refused.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        printToStdout(parser.helpText());
        return AlreadyAnswered;
    }
    if (parser.isSet(versionOption)) {
        printToStdout(QStringLiteral("wattrove-recorder " WATTROVE_VERSION "\n"));
        return AlreadyAnswered;
    }
    if (!parser.positionalArguments().isEmpty()) {
        printMessage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
        return RecorderExit::BadSetup;
    }
    // The option wins over the environment variable. When both are missing the text stays empty,
    // and loadSettings leaves the choice of the folder to chooseAppFolders.
    options->configDir =
        parser.isSet(configDir) ? parser.value(configDir) : qEnvironmentVariable("WATTROVE_CONFIG_DIR");
    options->setPassword = parser.isSet(setPassword);
    options->discover = parser.isSet(discover);
    options->tick = parser.values(tick);
    options->untick = parser.values(untick);
    options->listDevices = parser.isSet(listDevices);
    options->once = parser.isSet(once);
    options->trustCertificate = parser.isSet(trustCertificate);
    options->energy = parser.value(energy);
    options->energyFrom = parser.value(from);
    options->energyTo = parser.value(to);
    options->energyAin = parser.value(ain);
    options->house = parser.isSet(house);
    // An empty value is refused here as well, which lets run take a non-empty energy as the sign
    // that this report was asked for.
    if (parser.isSet(energy) && options->energy != QLatin1String("day") && options->energy != QLatin1String("month")) {
        printMessage(QStringLiteral("--energy takes \"day\" or \"month\", not \"%1\"").arg(options->energy));
        return RecorderExit::BadSetup;
    }
    options->runs = parser.isSet(runs);
    options->standby = parser.isSet(standby);
    options->compareTariffs = parser.isSet(compareTariffs);
    options->projection = parser.isSet(projection);
    options->alerts = parser.isSet(alerts);
    // Each test counts as 0 or 1, so the sum is the number of reports asked for: --runs together
    // with --standby gives 2 and is refused.
    if (int(parser.isSet(energy)) + int(options->runs) + int(options->standby) + int(options->compareTariffs) +
            int(options->projection) + int(options->alerts) >
        1) {
        printMessage(QStringLiteral("--energy, --runs, --standby, --alerts, --compare-tariffs and --projection "
                                    "cannot be given together"));
        return RecorderExit::BadSetup;
    }
    if (options->house && !parser.isSet(energy)) {
        printMessage(QStringLiteral("--house can only go with --energy"));
        return RecorderExit::BadSetup;
    }
    if (options->house && parser.isSet(ain)) {
        printMessage(QStringLiteral("--house counts every device by its role; --ain does not go with it"));
        return RecorderExit::BadSetup;
    }
    if (parser.isSet(from) && !parser.isSet(energy) && !options->runs && !options->compareTariffs &&
        !options->alerts) {
        printMessage(QStringLiteral("--from goes with --energy, --runs, --alerts or --compare-tariffs"));
        return RecorderExit::BadSetup;
    }
    if (parser.isSet(to) && !parser.isSet(energy) && !options->runs && !options->compareTariffs &&
        !options->projection && !options->alerts) {
        printMessage(QStringLiteral("--to goes with --energy, --runs, --alerts, --compare-tariffs or --projection"));
        return RecorderExit::BadSetup;
    }
    if (!parser.isSet(energy) && !options->runs && !options->standby && parser.isSet(ain)) {
        printMessage(QStringLiteral("--ain goes with --energy, --runs or --standby"));
        return RecorderExit::BadSetup;
    }
    options->importHistory = parser.isSet(importHistory);
    if (options->once && options->importHistory) {
        printMessage(QStringLiteral("--once and --import-history cannot be given together"));
        return RecorderExit::BadSetup;
    }
    options->where = parser.isSet(where);
    options->pushUrl = parser.value(push);
    options->metricsListen = parser.value(metricsListen);
    if (parser.isSet(pushBackfill)) {
        const QString text = parser.value(pushBackfill);
        // A time is taken as written, a bare day as its first moment in local time, so 2026-11-01
        // means the readings from midnight on. A text that is neither is refused.
        QDateTime when = QDateTime::fromString(text, Qt::ISODate);
        if (!when.isValid()) {
            const QDate day = QDate::fromString(text, Qt::ISODate);
            if (day.isValid())
                when = day.startOfDay();
        }
        if (!when.isValid()) {
            printMessage(QStringLiteral("--push-backfill takes a day (2026-11-01) or a time (2026-11-01T06:00:00), "
                                        "not \"%1\"")
                             .arg(text));
            return RecorderExit::BadSetup;
        }
        options->pushBackfillFrom = when.toSecsSinceEpoch();
    }
    // These three work only beside a lasting recording. A run that ends after one cycle or one
    // report would not start them, as startRecording returns before it reaches startFeeds.
    if ((!options->pushUrl.isEmpty() || options->pushBackfillFrom || !options->metricsListen.isEmpty()) &&
        (options->once || options->importHistory || options->answersOnly())) {
        printMessage(QStringLiteral("--push, --push-backfill and --metrics-listen go with recording, not with "
                                    "--once, --import-history or --energy"));
        return RecorderExit::BadSetup;
    }
    return RecorderExit::Ok;
}

// Runs the steps from m_step on until one waits for the router or the run ends.
void Recorder::runSteps()
{
    guarded([this] {
        while (!m_finished && m_step != Step::Done) {
            // A stop that arrived between two steps ends the run here as a success, before the
            // next step changes anything.
            if (m_stopping) {
                finish(RecorderExit::Ok);
                return;
            }
            const Step step = m_step;
            // Advanced before the step runs, so that a step which waits is followed by the next
            // one when runSteps is called again, and so that loadSettings can set Done without
            // being overwritten.
            m_step = Step(int(step) + 1);
            const int result = runStep(step);
            if (result == Waiting)
                return;
            if (result != RecorderExit::Ok) {
                finish(result);
                return;
            }
        }
        finish(RecorderExit::Ok);
    });
}

// Wraps the work of slots and queued calls: an error that ::guarded reports goes to fail and ends
// the run with Failed. Work that should go on after an error has to handle it itself.
void Recorder::guarded(const std::function<void()> &work)
{
    ::guarded(
        work, [this](const Error &error) { fail(error); }, QStringLiteral("unexpected error"));
}

// Ends the run after an error reported by guarded or the session. finish sets m_finished early, so
// when the error came out of finish itself, or finish throws here, control drops to the bottom and
// quits the loop directly, without waiting for the session's end.
void Recorder::fail(const Error &error)
{
    try {
        printMessage(error.message);
        // An error inside finish() itself must still end the event loop.
        if (!m_finished) {
            finish(RecorderExit::Failed);
            return;
        }
    } catch (...) {
    }
    m_exitCode = RecorderExit::Failed;
    QCoreApplication::exit(RecorderExit::Failed);
}

// Maps each step to its work; a step whose option was not given returns Ok and lets the loop go
// on. The enumerators must be consecutive and in the order of execution, because runSteps gets the
// next one by adding 1.
int Recorder::runStep(Step step)
{
    switch (step) {
    case Step::LoadSettings:
        return loadSettings();
    case Step::SetPassword:
        return m_options.setPassword ? setPassword() : RecorderExit::Ok;
    case Step::Discover:
        return m_options.discover ? askForDevices(Pending::Discover) : RecorderExit::Ok;
    case Step::ChangeTicks:
        return m_options.tick.isEmpty() && m_options.untick.isEmpty() ? RecorderExit::Ok : changeTicks();
    case Step::ChangeRoles:
        return m_options.roles.isEmpty() ? RecorderExit::Ok : changeRoles();
    case Step::ListDevices:
        return m_options.listDevices ? askForDevices(Pending::ListDevices) : RecorderExit::Ok;
    case Step::PrepareRecording:
        return m_options.records() ? prepareRecording() : RecorderExit::Ok;
    case Step::Record:
        return m_options.records() ? startRecording() : RecorderExit::Ok;
    case Step::Done:
        break;
    }
    return RecorderExit::Ok;
}

// Finds the folders, creates the store and loads the settings. It runs as a step and is also
// called directly by the report methods, which need m_store and m_settings before they can use
// databasePath.
int Recorder::loadSettings()
{
    AppFolders folders = chooseAppFolders(folderInputsFromEnvironment(appDir(), QString()));
    if (!m_options.configDir.isEmpty()) {
        const QFileInfo folder(m_options.configDir);
        // A folder named by the user is not created here: a typo must end the run rather than lead
        // to a new, empty folder with default settings.
        if (!folder.isDir()) {
            printMessage(QStringLiteral("the settings folder %1 does not exist").arg(m_options.configDir));
            return RecorderExit::BadSetup;
        }
        // Chosen again with the absolute path, so that the files stay the same even if the working
        // directory changes later.
        folders = chooseAppFolders(folderInputsFromEnvironment(appDir(), folder.absoluteFilePath()));
    } else if (folders.source == FolderSource::XdgFolders && !m_options.where) {
        for (const QString &folder : {folders.configDir, folders.dataDir}) {
            if (const Result<void> made = makePrivateFolder(folder); !made) {
                printMessage(made.error().message);
                return RecorderExit::Failed;
            }
        }
    }
    const QString dir = folders.configDir;
    m_store = std::make_unique<SettingsStore>(dir, folders.dataDir);
    const Result<void> loaded = m_store->load(&m_settings);
    if (!m_store->noticeString().isEmpty())
        writeLog(m_store->noticeString(), 0);
    // Kept for later instead of returned at once: --where must show which folder and file are
    // meant even when that file cannot be read.
    const QString error = loaded ? QString() : loaded.error().message;
    if (m_options.where) {
        printToStdout(describeFolders(folders) + QStringLiteral("Settings file: ") + m_store->settingsFileName() +
                      QStringLiteral("\nDatabase: ") + databasePath() + QLatin1Char('\n'));
        // runSteps has already moved m_step on, so this replaces the next step and the loop ends
        // with Ok; set-up options on the same command line are not carried out.
        m_step = Step::Done;
        return RecorderExit::Ok;
    }
    if (!error.isEmpty()) {
        printMessage(error);
        return RecorderExit::BadSetup;
    }
    if (m_options.needsRouter() && !QFileInfo::exists(m_store->settingsFileName())) {
        printMessage(QStringLiteral("no settings file at %1 (give the folder with --config-dir)")
                         .arg(m_store->settingsFileName()));
        return RecorderExit::BadSetup;
    }

    m_session.applySettingsToClient();
    return RecorderExit::Ok;
}

// Stores a new password read from standard input. It runs before the steps that ask the router, so
// --set-password and --discover in one call already log in with the new one.
int Recorder::setPassword()
{
    QString entered;
    if (!readSecretLine(&entered) || entered.isEmpty()) {
        printMessage(QStringLiteral("no password on standard input; the settings are unchanged"));
        return RecorderExit::Failed;
    }
    // Changed on a copy and saved first: if saving throws, m_settings still holds the password
    // that was loaded.
    Settings changed = m_settings;
    changed.Password = entered;
    m_store->saveSettings(changed);
    m_settings = changed;
    m_client.setPassword(entered);
    printMessage(QStringLiteral("password stored in %1").arg(m_store->settingsFileName()));
    return RecorderExit::Ok;
}

// Refuses a run without a user name or password before a request is made; blank text counts as
// missing. Callers treat a result other than 0 as a refusal, which relies on Ok being 0.
int Recorder::checkLogin()
{
    // Without a window nobody can be asked for the password, and the client refuses to log in
    // without one.
    if (m_settings.Username.trimmed().isEmpty()) {
        printMessage(QStringLiteral("no Username in %1").arg(m_store->settingsFileName()));
        return RecorderExit::BadSetup;
    }
    if (m_settings.Password.trimmed().isEmpty()) {
        printMessage(QStringLiteral("no router password in %1 (store one with --set-password)")
                         .arg(m_store->settingsFileName()));
        return RecorderExit::BadSetup;
    }
    return RecorderExit::Ok;
}

// Starts a device list request and returns Waiting; the answer then comes in two signals. The
// reply's own finished puts the devices into m_answer, and the client's requestFinished lets
// handleRequestFinished use them for the purpose kept in m_pending, so the first has to arrive
// before the second. A request that cannot start gives an exit code instead.
int Recorder::askForDevices(Pending pending)
{
    if (const int result = checkLogin())
        return result;
    // An answer left from --discover must not pass as the answer to --list-devices in the same
    // run.
    m_answer.clear();
    m_pending = pending;
    FritzReply *reply = m_client.requestDeviceList();
    if (!reply) {
        m_pending = Pending::None;
        printMessage(QStringLiteral("the router at %1 sent no device list (see the log above)")
                         .arg(m_settings.FritzBoxUrl));
        return RecorderExit::Failed;
    }
    connect(reply, &FritzReply::finished, this, [this, reply](const FritzResult &result) {
        if (result) {
            m_answer = result.value().devices;
            return;
        }
        handleRequestError(result.error(), reply->certificateOffer());
        // A request abandoned by a stop failed on purpose.
        if (!m_stopping)
            guarded([this, &result] { writeLog(QStringLiteral("Error:") + result.error().message, 0); });
    });
    return Waiting;
}

// Sorts out the two failures that change how the run goes on. A blocked login is only noted here,
// for handleCycleFinished to treat apart from other errors; a certificate offer goes to the trust
// check. Logging the error itself is left to others.
void Recorder::handleRequestError(const Error &error, const CertificateOffer &offer)
{
    if (error.is(ErrorKind::LoginBlocked))
        m_cycleBlocked = true;
    if (!offer.isEmpty())
        handleUntrustedCertificate(offer);
}

// Takes the run on after a device list request. With m_pending at None the signal belongs to some
// other request, such as one of a cycle, and is ignored.
void Recorder::handleRequestFinished()
{
    // The end of the run is the session's: it logs out.
    if (m_finished || m_pending == Pending::None)
        return;
    const Pending pending = m_pending;
    m_pending = Pending::None;
    guarded([this, pending] {
        if (m_stopping) {
            finish(RecorderExit::Ok);
            return;
        }
        if (m_finished)
            return;
        // The key was stored during this request, so the same question is asked once more; pending
        // is carried along because m_pending has been cleared.
        if (m_retryAfterTrust) {
            m_retryAfterTrust = false;
            // From the event loop: the client is still delivering this request's end.
            QTimer::singleShot(0, this, [this, pending] {
                guarded([this, pending] {
                    // Only Waiting means that the request is on its way. After another result no
                    // signal will follow, so the run has to end here.
                    if (askForDevices(pending) != Waiting)
                        finish(RecorderExit::Failed);
                });
            });
            return;
        }
        // An empty list also stands for a failed request, since m_answer was cleared before
        // asking. Either way it must not reach applyDiscovery, which would replace the known
        // devices with nothing.
        if (m_answer.isEmpty()) {
            printMessage(QStringLiteral("the router at %1 sent no device list (see the log above)")
                             .arg(m_settings.FritzBoxUrl));
            finish(RecorderExit::Failed);
            return;
        }
        const int result = pending == Pending::Discover ? applyDiscovery(m_answer) : printDevices(m_answer);
        if (result != RecorderExit::Ok) {
            finish(result);
            return;
        }
        runSteps();
    });
}

// Decides about a router certificate that is not trusted yet. Without --trust-certificate the run
// ends with BadSetup after the fingerprints have been shown. With it the key is stored and
// m_retryAfterTrust is set; the handler that receives the end of the request then repeats it.
void Recorder::handleUntrustedCertificate(const CertificateOffer &offer)
{
    const QString &offeredPin = offer.pin;
    const QString &fingerprint = offer.fingerprint;
    const bool changed = offer.changed;
    guarded([&] {
        if (m_finished || m_stopping)
            return;
        const QString stored = CertificatePin::keyFingerprintOfPin(m_settings.CertificatePin);
        QString text;
        if (changed) {
            text = QStringLiteral("the certificate of the router at %1 has changed: its key is not the one "
                                  "trusted in %2, so nothing was sent to it.\n"
                                  "  trusted key (SHA-256):           %3\n"
                                  "  offered key (SHA-256):           %4\n"
                                  "  offered certificate (SHA-256):   %5\n"
                                  "The router makes a new certificate when its names change (a reset, a new "
                                  "MyFRITZ! name).")
                       .arg(m_settings.FritzBoxUrl, m_store->settingsFileName(),
                            stored.isEmpty() ? QStringLiteral("(unreadable)") : stored,
                            CertificatePin::keyFingerprintOfPin(offeredPin), fingerprint);
        } else {
            text = QStringLiteral("the router at %1 offers a certificate that is not trusted yet, so nothing "
                                  "was sent to it.\n"
                                  "  certificate (SHA-256):   %2")
                       .arg(m_settings.FritzBoxUrl, fingerprint);
        }
        // Trust is given once per run. A second untrusted certificate after that ends the run as
        // if the option were missing, so a key that keeps changing cannot cause endless retries.
        if (!m_options.trustCertificate || m_trustedThisRun) {
            printMessage(text + QStringLiteral("\nCompare the fingerprint with the one the router's own page "
                                               "shows; if they match, run once with --trust-certificate."));
            finish(RecorderExit::BadSetup);
            return;
        }
        const Result<void> saved = m_session.trust(offer, *m_store);
        if (!saved) {
            printMessage(saved.error().message);
            finish(RecorderExit::Failed);
            return;
        }
        m_trustedThisRun = true;
        m_retryAfterTrust = true;
        printMessage(text + QStringLiteral("\n--trust-certificate: the key is trusted and stored in %1")
                                .arg(m_store->settingsFileName()));
    });
}

int Recorder::applyDiscovery(const FritzDeviceList &answer)
{
    applyDiscoveredDevices(answer, &m_settings, *m_store);
    printToStdout(deviceTable(m_settings.devices, m_settings));
    printMessage(QStringLiteral("%1 devices written to %2")
                     .arg(m_settings.devices.size())
                     .arg(m_store->devicesFileName()));
    return RecorderExit::Ok;
}

// Sets and clears PollActive for the listed AINs. Unticking comes second, so an AIN given to both
// options ends up unticked.
int Recorder::changeTicks()
{
    // Every AIN is checked before anything changes, so a typo leaves the file as it was.
    for (const QString &ain : m_options.tick + m_options.untick) {
        // This check also keeps the loops below from indexing the list with the negative result
        // for an unknown AIN.
        if (m_settings.findDevice(ain) < 0) {
            printMessage(QStringLiteral("unknown AIN \"%1\": not in %2 (run --discover or --list-devices)")
                             .arg(ain, m_store->devicesFileName()));
            return RecorderExit::Failed;
        }
    }
    Settings changed = m_settings;
    for (const QString &ain : std::as_const(m_options.tick))
        changed.devices[changed.findDevice(ain)].PollActive = true;
    for (const QString &ain : std::as_const(m_options.untick))
        changed.devices[changed.findDevice(ain)].PollActive = false;
    m_store->saveDevices(changed);
    m_settings = changed;
    return RecorderExit::Ok;
}

// Applies the roles in the order of the command line; when an AIN is named twice the last role
// counts. The role texts were checked by parseArguments, so the optional can be dereferenced
// below.
int Recorder::changeRoles()
{
    // Like the ticks: every AIN is checked before anything changes.
    for (const auto &[ain, role] : std::as_const(m_options.roles)) {
        if (m_settings.findDevice(ain) < 0) {
            printMessage(QStringLiteral("unknown AIN \"%1\": not in %2 (run --discover or --list-devices)")
                             .arg(ain, m_store->devicesFileName()));
            return RecorderExit::Failed;
        }
    }
    Settings changed = m_settings;
    for (const auto &[ain, role] : std::as_const(m_options.roles))
        changed.devices[changed.findDevice(ain)].role = deviceRoleFromKey(role);
    m_store->saveDevices(changed);
    m_settings = changed;
    for (const auto &[ain, role] : std::as_const(m_options.roles)) {
        printMessage(QStringLiteral("role of %1: %2").arg(ain, deviceRoleKey(*deviceRoleFromKey(role))));
    }
    return RecorderExit::Ok;
}

int Recorder::printDevices(const FritzDeviceList &answer)
{
    printToStdout(deviceTable(answer, m_settings));
    return RecorderExit::Ok;
}

// The path from the settings, or the store's default when none is set. Needs m_store, so
// loadSettings must have run.
QString Recorder::databasePath() const
{
    return m_settings.DBPath.isEmpty() ? m_store->defaultDatabasePath() : m_settings.DBPath;
}

namespace {

// A day as YYYY-MM-DD exactly; an empty text is an open end.
bool parseDay(const QString &text, QDate *date)
{
    // The date stays invalid, and callers use isValid to tell an open end from a given day.
    if (text.isEmpty())
        return true;
    *date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // The date must give back the same text, so only the full form with leading zeros passes;
    // 2026-02-30 already fails as invalid.
    return date->isValid() && date->toString(QStringLiteral("yyyy-MM-dd")) == text;
}

} // namespace

// Answers from the file without touching it: no database, ledger or table is created here. Loads the
// settings and checks --from and --to first.
int Recorder::openForReading()
{
    const int loaded = loadSettings();
    if (loaded != RecorderExit::Ok)
        return loaded;
    QDate from;
    QDate to;
    if (!parseDay(m_options.energyFrom, &from)) {
        printMessage(QStringLiteral("--from \"%1\" is no date (YYYY-MM-DD)").arg(m_options.energyFrom));
        return RecorderExit::BadSetup;
    }
    if (!parseDay(m_options.energyTo, &to)) {
        printMessage(QStringLiteral("--to \"%1\" is no date (YYYY-MM-DD)").arg(m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    if (from.isValid() && to.isValid() && from > to) {
        printMessage(QStringLiteral("--from %1 is after --to %2").arg(m_options.energyFrom, m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    const QString dbPath = databasePath();
    if (!QFileInfo(dbPath).isFile()) {
        printMessage(QStringLiteral("no database at %1").arg(dbPath));
        return RecorderExit::BadSetup;
    }
    m_database.setFileName(dbPath);
    // Set before open, so that the promise above to create no ledger already holds while the file
    // is opened.
    m_database.setCreatesLedger(false);
    if (!m_database.open()) {
        printMessage(QStringLiteral("cannot open the database %1").arg(dbPath));
        return RecorderExit::Failed;
    }
    return RecorderExit::Ok;
}

// The same for answers from the ledger, which the file must hold; --ain must name one of its devices.
int Recorder::openLedgerToRead()
{
    if (const int opened = openForReading(); opened != RecorderExit::Ok)
        return opened;
    EnergyLedger &ledger = m_database.ledger();
    // A ledger that cannot even be looked for is no ledger to read.
    const Result<bool> hasLedger = ledger.exists();
    if (!hasLedger || !hasLedger.value()) {
        printMessage(QStringLiteral("the database %1 has no energy ledger (it is made when this version records)")
                         .arg(databasePath()));
        return RecorderExit::BadSetup;
    }
    if (!m_options.energyAin.isEmpty()) {
        const QList<LedgerDevice> devices = ledger.devices().valueOr();
        const bool known = std::any_of(devices.cbegin(), devices.cend(),
                                       [this](const LedgerDevice &d) { return d.ain == m_options.energyAin; });
        if (!known) {
            printMessage(QStringLiteral("unknown AIN \"%1\": the ledger has no readings of it").arg(m_options.energyAin));
            return RecorderExit::BadSetup;
        }
    }
    return RecorderExit::Ok;
}

int Recorder::printAlerts()
{
    if (const int opened = openForReading(); opened != RecorderExit::Ok)
        return opened;
    QDate from;
    QDate to;
    // The results can be ignored: openForReading has already refused texts that are no dates.
    parseDay(m_options.energyFrom, &from);
    parseDay(m_options.energyTo, &to);
    const qint64 fromTime = from.isValid() ? from.startOfDay().toSecsSinceEpoch() : 0;
    // The start of the day after --to, so that the whole last day is covered: --to 2026-03-31
    // gives 2026-04-01 0:00 local time. An open end is passed on as 0.
    const qint64 toTime = to.isValid() ? to.addDays(1).startOfDay().toSecsSinceEpoch() : 0;
    const Result<QList<AlertRecord>> alerts = m_database.alerts(fromTime, toTime);
    if (!alerts) {
        printMessage(alerts.error().message);
        return RecorderExit::Failed;
    }
    printToStdout(alertsCsv(alerts.value()));
    return RecorderExit::Ok;
}

// Prints the ledger's energy by day or month, per device or, with --house, for the household. The
// dates are checked before openLedgerToRead, so a bad date is reported even where the settings
// cannot be loaded.
int Recorder::printEnergy()
{
    QDate from;
    QDate to;
    if (!parseDay(m_options.energyFrom, &from)) {
        printMessage(QStringLiteral("--from \"%1\" is no date (YYYY-MM-DD)").arg(m_options.energyFrom));
        return RecorderExit::BadSetup;
    }
    if (!parseDay(m_options.energyTo, &to)) {
        printMessage(QStringLiteral("--to \"%1\" is no date (YYYY-MM-DD)").arg(m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    if (from.isValid() && to.isValid() && from > to) {
        printMessage(
            QStringLiteral("--from %1 is after --to %2").arg(m_options.energyFrom, m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    if (const int opened = openLedgerToRead(); opened != RecorderExit::Ok)
        return opened;
    EnergyLedger &ledger = m_database.ledger();
    const EnergyLedger::Period period =
        ledgerPeriodFor(m_options.energy == QLatin1String("month") ? EnergyPeriod::Month : EnergyPeriod::Day);
    const Result<QList<LedgerEnergy>> rows = ledger.energy(period, from, to, m_options.energyAin);
    if (!rows) {
        printMessage(rows.error().message);
        return RecorderExit::Failed;
    }
    if (m_options.house) {
        // The roles come from the present settings, so a role changed today also counts for past
        // periods. parseArguments refuses --ain next to --house, so the rows are not narrowed to
        // one device here.
        const HouseholdView view =
            buildHousehold(seriesEnergy(rows.value(), ledger.timeZone()), SeriesRoles(m_settings.devices),
                           period == EnergyLedger::Period::Month ? HouseholdSpan::Month : HouseholdSpan::Day);
        printToStdout(householdCsv(view));
        return RecorderExit::Ok;
    }
    printToStdout(ledgerEnergyCsv(rows.value(), period));
    return RecorderExit::Ok;
}

// Opens the database and makes sure that it holds a ledger. Unlike openLedgerToRead it neither
// loads the settings nor looks at the dates or --ain, so the caller must have called loadSettings
// before.
int Recorder::openLedgerForReading()
{
    const QString dbPath = databasePath();
    if (!QFileInfo(dbPath).isFile()) {
        printMessage(QStringLiteral("no database at %1").arg(dbPath));
        return RecorderExit::BadSetup;
    }
    m_database.setFileName(dbPath);
    m_database.setCreatesLedger(false);
    if (!m_database.open()) {
        printMessage(QStringLiteral("cannot open the database %1").arg(dbPath));
        return RecorderExit::Failed;
    }
    // A ledger that cannot even be looked for is no ledger to read.
    const Result<bool> hasLedger = m_database.ledger().exists();
    if (!hasLedger || !hasLedger.value()) {
        printMessage(QStringLiteral("the database %1 has no energy ledger (it is made when this version records)")
                         .arg(dbPath));
        return RecorderExit::BadSetup;
    }
    return RecorderExit::Ok;
}

namespace {

QString tariffName(const TariffSchedule &tariff)
{
    return tariff.name().isEmpty() ? QStringLiteral("Current price") : tariff.name();
}

// Money in a CSV cell: rounded to cents as every cost is shown.
double cents(Money money)
{
    // 100 units make a cent. Half a cent is added or taken away by sign, because integer division
    // cuts towards zero: 12350 units give 12400 / 100 = 124 cents, or 1.24, and -12350 units give
    // -1.24.
    const qint64 c = money.units >= 0 ? (money.units + 50) / 100 : (money.units - 50) / 100;
    return double(c) / 100.0;
}

// The configured price, as a cost of runs and standby; none without a price.
RunCost priceCost(const Settings &settings)
{
    return priceSettingCost(settings.PricePerKWh);
}

} // namespace

// Costs the same energy under each tariff and prints the results as rows to compare. Both days are
// required here, while the other reports accept an open end. Settings, dates and tariffs are
// checked before the database is opened.
int Recorder::printTariffComparison()
{
    const int loaded = loadSettings();
    if (loaded != RecorderExit::Ok)
        return loaded;
    QDate from;
    QDate to;
    if (!parseDay(m_options.energyFrom, &from) || !from.isValid()) {
        printMessage(QStringLiteral("--compare-tariffs needs --from YYYY-MM-DD, not \"%1\"").arg(m_options.energyFrom));
        return RecorderExit::BadSetup;
    }
    if (!parseDay(m_options.energyTo, &to) || !to.isValid()) {
        printMessage(QStringLiteral("--compare-tariffs needs --to YYYY-MM-DD, not \"%1\"").arg(m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    if (from > to) {
        printMessage(QStringLiteral("--from %1 is after --to %2").arg(m_options.energyFrom, m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    QStringList skipped;
    const Result<QList<TariffSchedule>> tariffs = TariffStore(m_store->dir()).load(m_settings.PricePerKWh, &skipped);
    for (const QString &line : std::as_const(skipped))
        printMessage(QStringLiteral("Tariffs.ini %1; left out").arg(line));
    if (!tariffs) {
        printMessage(tariffs.error().message);
        return RecorderExit::BadSetup;
    }
    if (tariffs.value().isEmpty()) {
        printMessage(QStringLiteral("no tariff to compare: set PricePerKWh or write %1")
                         .arg(TariffStore(m_store->dir()).fileName()));
        return RecorderExit::BadSetup;
    }
    const int opened = openLedgerForReading();
    if (opened != RecorderExit::Ok)
        return opened;
    // The days are cut in the ledger's time zone, not the machine's, and the tariffs get the same
    // zone below, so that the energy and the prices refer to the same hours.
    const auto span = localDaySpan(from, to, m_database.ledger().timeZone());
    const Result<QuarterEnergy> energy = loadQuarterEnergy(m_database.ledger(), span.first, span.second);
    if (!energy) {
        printMessage(energy.error().message);
        return RecorderExit::Failed;
    }
    QList<TariffSchedule> zoned = tariffs.value();
    for (TariffSchedule &tariff : zoned)
        tariff.setTimeZone(m_database.ledger().timeZone());
    const QList<TariffComparisonRow> rows = compareTariffs(zoned, energy.value());
    CsvWriter csv;
    csv.text(QStringLiteral("tariff")).text(QStringLiteral("from")).text(QStringLiteral("to"));
    csv.text(QStringLiteral("energy_kwh")).text(QStringLiteral("cost")).text(QStringLiteral("difference"));
    csv.text(QStringLiteral("unpriced_slots"));
    csv.endRow();
    // Row i belongs to tariff i: the names are taken from zoned by position, so compareTariffs has
    // to keep the order of its input.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TariffComparisonRow &row = rows.at(i);
        csv.text(tariffName(zoned.at(i))).text(from.toString(Qt::ISODate)).text(to.toString(Qt::ISODate));
        csv.number(double(row.milliWh) / 1e6, 3).number(cents(row.cost), 2).number(cents(row.difference), 2);
        csv.number(qint64(row.unpricedSlots));
        csv.endRow();
    }
    printToStdout(csv.toString());
    return RecorderExit::Ok;
}

// Prints one row for the month and one for the year, each with the cost so far and the projected
// cost. Only the first tariff of the store is used.
int Recorder::printProjection()
{
    const int loaded = loadSettings();
    if (loaded != RecorderExit::Ok)
        return loaded;
    QDate at;
    if (!parseDay(m_options.energyTo, &at)) {
        printMessage(QStringLiteral("--to \"%1\" is no date (YYYY-MM-DD)").arg(m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    const Result<QList<TariffSchedule>> tariffs = TariffStore(m_store->dir()).load(m_settings.PricePerKWh);
    if (!tariffs || tariffs.value().isEmpty()) {
        printMessage(QStringLiteral("no tariff to cost with: set PricePerKWh or write %1")
                         .arg(TariffStore(m_store->dir()).fileName()));
        return RecorderExit::BadSetup;
    }
    const int opened = openLedgerForReading();
    if (opened != RecorderExit::Ok)
        return opened;
    TariffSchedule tariff = tariffs.value().first();
    tariff.setTimeZone(m_database.ledger().timeZone());
    // The end of the day --to is taken as the start of the next one: 2026-06-30 gives 2026-07-01
    // 0:00. The zone is read back from the tariff, so it must have been set before this line.
    const qint64 now = at.isValid() ? at.addDays(1).startOfDay(tariff.timeZone()).toSecsSinceEpoch()
                                    : QDateTime::currentSecsSinceEpoch();
    const Result<YearAhead> ahead = projectCosts(m_database.ledger(), tariff, now);
    if (!ahead) {
        printMessage(ahead.error().message);
        return RecorderExit::Failed;
    }
    CsvWriter csv;
    for (const char *caption : {"period", "from", "to", "tariff", "so_far", "projected", "basis"})
        csv.text(QString::fromLatin1(caption));
    csv.endRow();
    // Fills the seven columns in the order of the captions above; a cell added in one place needs
    // its counterpart in the other.
    const auto row = [&](const char *period, const CostProjection &p) {
        csv.text(QString::fromLatin1(period)).text(p.from.toString(Qt::ISODate)).text(p.to.toString(Qt::ISODate));
        csv.text(tariffName(tariff)).number(cents(p.soFar), 2).number(cents(p.projected), 2);
        csv.text(p.basis == CostProjection::Basis::LastYear     ? QStringLiteral("same period last year")
                 : p.basis == CostProjection::Basis::Last30Days ? QStringLiteral("last 30 days")
                                                                : QStringLiteral("none"));
        csv.endRow();
    };
    row("month", ahead.value().month);
    row("year", ahead.value().year);
    printToStdout(csv.toString());
    return RecorderExit::Ok;
}

// Finds appliance runs in the ledger's readings and prints them. The devices come from the ledger,
// so one that has since left the settings is still searched, with default settings and its stored
// name.
int Recorder::printRuns()
{
    QDate from;
    QDate to;
    if (!parseDay(m_options.energyFrom, &from)) {
        printMessage(QStringLiteral("--from \"%1\" is no date (YYYY-MM-DD)").arg(m_options.energyFrom));
        return RecorderExit::BadSetup;
    }
    if (!parseDay(m_options.energyTo, &to)) {
        printMessage(QStringLiteral("--to \"%1\" is no date (YYYY-MM-DD)").arg(m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    const QDate today = QDate::currentDate();
    // An open end is today, or the day of --from if that lies in the future, so the order check
    // below cannot complain about a date that was not given.
    if (!to.isValid())
        to = from.isValid() ? std::max(from, today) : today;
    // Both end days count, so 364 days back make 365 days: 2026-12-31 gives 2026-01-01.
    if (!from.isValid())
        from = to.addDays(-364);
    if (from > to) {
        printMessage(
            QStringLiteral("--from %1 is after --to %2").arg(m_options.energyFrom, m_options.energyTo));
        return RecorderExit::BadSetup;
    }
    if (const int opened = openLedgerToRead(); opened != RecorderExit::Ok)
        return opened;
    EnergyLedger &ledger = m_database.ledger();
    const Result<QList<LedgerDevice>> known = ledger.devices();
    if (!known) {
        printMessage(known.error().message);
        return RecorderExit::Failed;
    }
    QList<RunDevice> devices;
    for (const LedgerDevice &device : known.value()) {
        if (!m_options.energyAin.isEmpty() && device.ain != m_options.energyAin)
            continue;
        const int configured = m_settings.findDevice(device.ain);
        // Without an entry in the settings, or with an unnamed one, the ledger's name fills in, so
        // that rules guessed from the name still have something to go by.
        FritzDevice settings = configured >= 0 ? m_settings.devices.at(configured) : FritzDevice();
        if (settings.Name.isEmpty() || configured < 0)
            settings.Name = device.name;
        devices.append({device.ain, device.name, runRulesFor(settings)});
    }
    const QTimeZone zone = ledger.timeZone();
    // The end is the start of the day after --to, in the ledger's zone like the beginning, so the
    // last day is searched in full.
    const Result<QList<ApplianceRun>> runs =
        ledgerRuns(ledger, devices, from.startOfDay(zone).toSecsSinceEpoch(),
                   to.addDays(1).startOfDay(zone).toSecsSinceEpoch(), priceCost(m_settings));
    if (!runs) {
        printMessage(runs.error().message);
        return RecorderExit::Failed;
    }
    printToStdout(runsCsv(runs.value(), zone));
    return RecorderExit::Ok;
}

// Works out the standby of the ledger's devices back from the present. parseArguments refuses
// --from and --to for this report, so the date checks inside openLedgerToRead have nothing to
// object to.
int Recorder::printStandby()
{
    if (const int opened = openLedgerToRead(); opened != RecorderExit::Ok)
        return opened;
    EnergyLedger &ledger = m_database.ledger();
    const Result<QList<LedgerDevice>> known = ledger.devices();
    if (!known) {
        printMessage(known.error().message);
        return RecorderExit::Failed;
    }
    QList<StandbyDevice> devices;
    for (const LedgerDevice &device : known.value()) {
        if (!m_options.energyAin.isEmpty() && device.ain != m_options.energyAin)
            continue;
        const int configured = m_settings.findDevice(device.ain);
        devices.append({device.ain, device.name,
                        configured >= 0 ? m_settings.devices.at(configured).ProductName : QString()});
    }
    const Result<QList<DeviceStandby>> rows =
        ledgerStandby(ledger, devices, QDateTime::currentSecsSinceEpoch(), ledger.timeZone(), StandbyRules(),
                      priceCost(m_settings));
    if (!rows) {
        printMessage(rows.error().message);
        return RecorderExit::Failed;
    }
    printToStdout(standbyCsv(rows.value()));
    return RecorderExit::Ok;
}

// Checks and prepares what recording needs. Refusals that need no file come first: feed options,
// ticks and login. Then comes the lock, and only behind it are the database and the table touched.
// It can run more than once, because retryLock repeats the step after a wait for the lock.
int Recorder::prepareRecording()
{
    if (const int feeds = checkFeeds())
        return feeds;
    if (m_settings.activePollCount() == 0) {
        printMessage(
            QStringLiteral("nothing to record: no device is ticked in %1 (use --discover, then --tick AIN)")
                .arg(m_store->devicesFileName()));
        return RecorderExit::Failed;
    }
    if (const int result = checkLogin())
        return result;

    const QString dbPath = databasePath();
    const QString tableName = m_settings.TableName;
    // A second poller would store every reading twice; systemd must not restart into the same refusal.
    // A refusal ends the run when the session reports it; --once waits a while for another poller's
    // cycle first.
    if (!m_session.takeLock(dbPath, m_options.once ? RecordingSession::OnceLockWaitMs : 0))
        return Waiting;
    m_database.setFileName(dbPath);
    m_database.setTableName(tableName);
    if (!m_database.createIfMissing()) {
        printMessage(QStringLiteral("cannot create the database %1").arg(dbPath));
        return RecorderExit::Failed;
    }
    // Without a screen nobody can press "Create table": a table named in the settings but
    // missing from the file is made here, and an existing one is never touched. Another
    // recorder starting on the same file at the same moment may be the one that makes it.
    const Result<EnergyDatabase::TableOutcome> table = m_database.ensureTable(tableName);
    if (!table) {
        printMessage(QStringLiteral("cannot create the table \"%1\" in %2").arg(tableName, dbPath));
        return RecorderExit::Failed;
    }
    if (table.value() == EnergyDatabase::TableOutcome::Created)
        writeLog(QStringLiteral("Created table \"%1\" in %2").arg(tableName, dbPath), 0);

    int seconds = m_settings.Pollinterval;
    // The milliseconds must fit an int: 2147483 s give 2147483000, just below the limit of
    // 2147483647. A value of 0 or less becomes 1 second.
    if (seconds < 1 || seconds > LongestInterval) {
        seconds = qBound(1, seconds, LongestInterval);
        writeLog(QStringLiteral("Pollinterval %1 is out of range; using %2 seconds")
                     .arg(m_settings.Pollinterval)
                     .arg(seconds),
                 0);
    }
    m_intervalMs = seconds * 1000;
    if (!m_settings.AlertCommand.trimmed().isEmpty() &&
        !m_alertCommand.setCommandLine(m_settings.AlertCommand))
        writeLog(QStringLiteral("AlertCommand has an unclosed quote; no command is run for alerts"), 0);
    else if (m_settings.AlertCommand.trimmed().isEmpty())
        m_alertCommand.setCommandLine(QString());
    // A day at most: a timer holds no longer, and no alert waits for longer.
    m_alertCommand.setTimeLimitMs(qBound(1, m_settings.AlertCommandSeconds, 86400) * 1000);
    if (!m_options.importHistory)
        writeLog(QStringLiteral("Recording %1 devices every %2 s into %3, table \"%4\"")
                     .arg(m_settings.activePollCount())
                     .arg(seconds)
                     .arg(dbPath, tableName),
                 1);
    return RecorderExit::Ok;
}

// Starts an import, a single cycle or the lasting recording, by the options, and returns Waiting;
// handleCycleFinished receives the results. That handler also calls it again when a certificate
// has just been trusted during an import or a single cycle.
int Recorder::startRecording()
{
    // The signal may have come while prepareRecording worked without the event loop. Ok lets
    // runSteps go on to Done and finish, so nothing more is asked of the router.
    if (stopRequested())
        return RecorderExit::Ok;
    if (m_options.importHistory) {
        if (!m_cycle.startImport()) {
            printMessage(QStringLiteral("the router's history could not be asked for (see the log above)"));
            return RecorderExit::Failed;
        }
        return Waiting;
    }
    if (!m_runWatcher) {
        m_runWatcher = std::make_unique<RunWatcher>(
            recordedRunDevices(m_settings.devices), priceCost(m_settings), [this](const ApplianceRun &run) {
                // Rounded to the nearest minute: 89 s give 119 / 60 = 1, while 90 s give 2.
                const qint64 minutes = (run.durationSeconds() + 30) / 60;
                writeLog(QStringLiteral("Run finished: %1 (%2), %3 min, %4 Wh%5")
                             .arg(run.name, run.ain)
                             .arg(minutes)
                             .arg(run.energyWh ? QString::number(*run.energyWh) : QStringLiteral("?"))
                             .arg(run.cost ? QStringLiteral(", cost ") + run.cost->toDecimal() : QString()),
                         1);
                // A device whose rules ask for it is told of the run's end as an alert.
                m_alerts.runFinished(run.ain, run.start, run.end, run.energyWh.value_or(0), run.cost.value_or(Money{}));
            });
    }
    if (m_options.once) {
        if (!m_cycle.start()) {
            printMessage(QStringLiteral("the router at %1 sent no device list (see the log above)")
                             .arg(m_settings.FritzBoxUrl));
            return RecorderExit::Failed;
        }
        return Waiting;
    }
    if (const int feeds = startFeeds())
        return feeds;
    m_looping = true;
    // Only a recorder that goes on builds the index: the rows a single cycle keeps during the build
    // would have to wait for it, and it stores them without the index as well.
    if (m_database.isIndexMissing() && m_indexBuilder.start())
        writeLog(QStringLiteral("Building the index of table \"%1\" in %2; the cycles' rows are stored when "
                                "it is done")
                     .arg(m_settings.TableName, databasePath()),
                 0);
    // From here on the session sets the pace: it signals cycleDue for startCycle and is told by
    // requestEnded when a cycle is over.
    m_session.start(m_intervalMs);
    return Waiting;
}

// The URL of --push goes before PushURL of the settings; token, pin and home come from the
// settings in both cases. With neither, the URL is empty, which means that nothing is pushed.
PushTarget Recorder::pushTarget() const
{
    const QString url = m_options.pushUrl.isEmpty() ? m_settings.PushURL : m_options.pushUrl;
    return PushTarget{url, m_settings.PushToken, m_settings.PushCertificatePin, m_settings.PushHome};
}

// Checks the feed options before the lock is taken and the database touched, without starting
// anything. startFeeds relies on it and uses the parsed address without another test.
int Recorder::checkFeeds()
{
    if (!m_options.metricsListen.isEmpty()) {
        if (const auto address = MetricsServer::parseAddress(m_options.metricsListen); !address) {
            printMessage(address.error().message);
            return RecorderExit::BadSetup;
        }
    }
    const PushTarget target = pushTarget();
    if (m_options.pushBackfillFrom && target.url.isEmpty()) {
        printMessage(QStringLiteral("--push-backfill needs --push URL or PushURL in the settings"));
        return RecorderExit::BadSetup;
    }
    if (!target.url.isEmpty()) {
        if (const QString problem = target.problem(); !problem.isEmpty()) {
            printMessage(QStringLiteral("cannot push: %1").arg(problem));
            return RecorderExit::BadSetup;
        }
    }
    return RecorderExit::Ok;
}

// Starts the metrics server and the push feed as far as they are wanted and not there yet. The
// server comes first, because the feed is then given to it as the source of its backlog figure.
int Recorder::startFeeds()
{
    QHash<QString, DeviceTags> tags;
    for (const FritzDevice &device : m_settings.devices)
        tags.insert(device.ain, deviceTags(device));
    if (!m_options.metricsListen.isEmpty() && !m_metrics) {
        const auto address = MetricsServer::parseAddress(m_options.metricsListen);
        // Held locally until it listens, so a failed start leaves m_metrics empty.
        auto metrics = std::make_unique<MetricsServer>();
        if (auto listening = metrics->listen(address.value().first, address.value().second); !listening) {
            printMessage(listening.error().message);
            return RecorderExit::Failed;
        }
        metrics->setDeviceTags(tags);
        writeLog(QStringLiteral("Serving metrics at http://%1:%2/metrics")
                     .arg(address.value().first.toString())
                     .arg(metrics->port()),
                 1);
        m_metrics = std::move(metrics);
    }
    const PushTarget target = pushTarget();
    if (!target.url.isEmpty() && !m_push) {
        m_push = std::make_unique<PushFeed>(databasePath(), target);
        connect(m_push.get(), &PushFeed::logLine, this,
                [this](const QString &line, qint32 level) { guarded([&] { writeLog(line, level); }); });
        m_push->setDeviceTags(tags);
        writeLog(QStringLiteral("Pushing readings to %1").arg(target.displayUrl()), 1);
        m_push->start(m_options.pushBackfillFrom);
        // The server gets a plain pointer to the feed, so the feed must live at least as long as
        // the server.
        if (m_metrics)
            m_metrics->setBacklogSource([push = m_push.get()] { return push->backlog(); });
    }
    return RecorderExit::Ok;
}

// Logs how the build ended and stores the rows that cycles kept back during it. A failed or
// cancelled build does not end the recording.
void Recorder::handleIndexBuilt(const IndexBuilder::Result &result)
{
    guarded([this, &result] {
        // Milliseconds are shown as seconds with one decimal: 1234 ms give "1.2".
        const QString seconds = QString::number(result.elapsedMs / 1000.0, 'f', 1);
        switch (result.outcome) {
        case IndexBuilder::Outcome::Built:
            writeLog(QStringLiteral("Index of table \"%1\" built in %2 s").arg(result.tableName, seconds), 0);
            break;
        case IndexBuilder::Outcome::Cancelled:
            writeLog(
                QStringLiteral("Index of table \"%1\" cancelled after %2 s; it is built at the next start")
                    .arg(result.tableName, seconds),
                0);
            break;
        case IndexBuilder::Outcome::Failed:
            writeLog(QStringLiteral("Error:The index of table \"%1\" was not built after %2 s: %3")
                         .arg(result.tableName, seconds, result.error.message),
                     0);
            break;
        }
        // The rows kept meanwhile, at once rather than at the next cycle.
        if (!m_cycle.isRunning() && m_cycle.pendingRows() > 0)
            writeLog(QStringLiteral("Stored %1 rows").arg(m_cycle.storeKept()), 1);
    });
}

// Starts the next cycle when the session says that it is due. m_cycleBlocked describes one cycle
// only, so it is cleared before the start and handleRequestError can set it again.
void Recorder::startCycle()
{
    guarded([this] {
        if (m_stopping || m_finished)
            return;
        m_cycleBlocked = false;
        // Refused only while another request runs; the session tries again at the next interval.
        if (m_cycle.start())
            m_session.requestStarted(RecordingSession::Request::Cycle);
    });
}

// Evaluates the end of a cycle or an import. The order matters: a stop or a finished run comes
// first, then the repeat after a newly trusted certificate, then a blocked login, and only what is
// left reaches the metrics, the push feed and the run watcher. After that a single cycle or an
// import finishes the run, while a lasting recording goes back to the session.
void Recorder::handleCycleFinished(const CycleResult &result)
{
    guarded([this, &result] {
        // A stop abandons the cycle: nothing of it is stored, and there is nothing to report.
        if (m_stopping) {
            finish(RecorderExit::Ok);
            return;
        }
        if (m_finished)
            return;
        if (m_retryAfterTrust) {
            m_retryAfterTrust = false;
            // The certificate stood in the way of this cycle, so it is repeated now rather than an
            // interval later. The session must know that the request has ended before tick is
            // called.
            if (m_looping) {
                m_session.requestEnded();
                QTimer::singleShot(0, this, [this] { guarded([this] { m_session.tick(); }); });
            } else {
                QTimer::singleShot(0, this, [this] {
                    guarded([this] {
                        if (startRecording() != Waiting)
                            finish(RecorderExit::Failed);
                    });
                });
            }
            return;
        }
        if (!m_options.importHistory)
            m_alerts.cycleFinished(result);
        // While the router blocks logins a cycle sends nothing; saying so each time would only
        // fill the log, so an outage is logged once.
        if (m_cycleBlocked && !m_options.once) {
            if (m_session.reports(Error{ErrorKind::LoginBlocked, result.error}))
                writeLog(QStringLiteral("Error:") + result.error, 0);
            m_session.requestEnded();
            return;
        }
        if (!result.error.isEmpty())
            writeLog(QStringLiteral("Error:") + result.error, 0);
        if (m_metrics)
            m_metrics->cycleFinished(result, QDateTime::currentSecsSinceEpoch());
        if (m_push)
            m_push->wake();
        if (m_runWatcher) {
            QList<LedgerReading> readings;
            // Judged on what reached the file, as the reports and the alerts are.
            for (const Measurement &row : result.rows) {
                if (row.stored)
                    readings.append(ledgerReading(row));
            }
            m_runWatcher->addReadings(readings);
        }
        if (m_options.importHistory) {
            printToStdout(QStringLiteral("%1 samples added from the router's history\n").arg(result.imported));
            if (!result.error.isEmpty()) {
                printMessage(QStringLiteral("the history of some devices was not imported (see the log above)"));
                finish(RecorderExit::Failed);
                return;
            }
            finish(RecorderExit::Ok);
            return;
        }
        // A failed request brings no list at all; an error while storing comes with one.
        if (m_options.once && result.answered == 0) {
            printMessage(QStringLiteral("the router at %1 sent no device list (see the log above)")
                             .arg(m_settings.FritzBoxUrl));
            finish(RecorderExit::Failed);
            return;
        }
        writeLog(QStringLiteral("Stored %1 rows").arg(result.stored), 1);
        if (m_options.once) {
            // No next cycle will take the rows the cycle kept back.
            if (result.failed > 0) {
                printMessage(QStringLiteral("%1 rows were not stored in %2 (see the log above)")
                                 .arg(result.failed)
                                 .arg(databasePath()));
                finish(RecorderExit::Failed);
                return;
            }
            finish(RecorderExit::Ok);
            return;
        }
        // The next one an interval after the end of this one.
        m_session.requestEnded();
    });
}

// Called by the notifier or the polling timer. It empties the pipe, then stops the session and
// abandons what is running. It acts once per run; later signals only get their bytes drained.
void Recorder::checkStopSignal()
{
    if (g_stopPipe[0] >= 0) {
        char bytes[16];
        // Reads until the pipe is empty, or the notifier would fire again and again. The read end
        // does not block, so a read on the empty pipe returns -1 and ends the loop.
        while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
        }
    }
    if (!stopRequested() || m_stopping || m_finished)
        return;
    // Set before anything is cancelled, as the handlers that receive the abandoned request look at
    // it to finish with Ok instead of reporting an error.
    m_stopping = true;
    guarded([this] {
        m_session.stop();
        // A running request is abandoned; its end finishes the run.
        if (m_cycle.isRunning()) {
            m_cycle.cancel();
            return;
        }
        if (m_pending != Pending::None) {
            m_client.abort();
            return;
        }
        finish(RecorderExit::Ok);
    });
}

// Repeats PrepareRecording once the lock can be had. While that step waits, m_step already stands
// at Record, because runSteps moved it on; at another value the signal does not concern the
// present step and is ignored.
void Recorder::retryLock()
{
    if (m_finished || m_stopping || m_step != Step::Record)
        return;
    m_step = Step::PrepareRecording;
    runSteps();
}

// Ends the run when another process holds the lock. A pid of 0 or less means that the holder
// cannot be named.
void Recorder::lockHeldElsewhere(qint64 pid)
{
    if (m_finished)
        return;
    const QString holder = pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("another process");
    printMessage(QStringLiteral("the database %1 is recorded into by %2 already (another "
                                "recorder or the Wattrove window); only one may poll into it")
                     .arg(databasePath(), holder));
    finish(RecorderExit::BadSetup);
}

// Ends the run when the lock file itself cannot be used. Something in its place that is not a file
// gets its own exit code, other causes give Failed.
void Recorder::lockUnusable(const Error &error)
{
    if (m_finished)
        return;
    printMessage(QStringLiteral("cannot lock the database %1: %2").arg(databasePath(), error.message));
    // Nobody ever removes a folder or a link there by itself.
    finish(m_session.databaseLock().failure() == DatabaseLock::Failure::NotAFile ? RecorderExit::LockPathNotAFile
                                                                                 : RecorderExit::Failed);
}

// Winds the run down once; later calls return at once and keep the first exit code. What produces
// data stops first, then the database is closed, and only then is the session asked to end, whose
// ended signal leads to exitNow.
void Recorder::finish(int exitCode)
{
    if (m_finished)
        return;
    // Set before the rest, so that signals raised by the calls below find the run finished and do
    // not set it going again.
    m_finished = true;
    m_exitCode = exitCode;
    m_session.stop();
    m_stopPoll.stop();
    // What the engine took is in the cursor; the rest goes at the next start.
    if (m_push)
        m_push->stop();
    // Destroyed while m_push still exists, because its backlog source points to the feed.
    m_metrics.reset();
    if (m_stopNotifier)
        m_stopNotifier->setEnabled(false);
    // A cancelled build leaves the file as it was; the rows kept during it are stored on its end.
    if (m_indexBuilder.isRunning()) {
        m_indexBuilder.cancel();
        // Cancelling alone does not wait; this makes sure that the builder no longer works on the
        // file when the database is closed.
        m_indexBuilder.waitForFinished();
    }
    if (m_looping) {
        // Counted after the build has ended, since its end may still have stored some of the kept
        // rows.
        if (m_cycle.pendingRows() > 0)
            writeLog(
                QStringLiteral("%1 rows kept for the next cycle were not stored").arg(m_cycle.pendingRows()),
                0);
        writeLog(QStringLiteral("Recorder stopped"), 1);
    }
    m_database.close();
    // Comes last, because the session's end leads to exitNow, which releases the lock; by then the
    // file must be closed.
    m_session.end();
}

// Leaves the event loop when the session has ended and, unless a stop was asked for, the alert
// commands are done. The idle signal calls it again after such a wait; m_exited lets only one call
// through to the end.
void Recorder::exitNow()
{
    if (m_exited)
        return;
    // The alerts of a last cycle reach their command; each is killed at its time limit. A stop
    // signal does not wait.
    if (!m_stopping && !stopRequested() && !m_alertCommand.isIdle()) {
        if (!m_waitingForCommands) {
            m_waitingForCommands = true;
            connect(&m_alertCommand, &AlertCommand::idle, this, [this] { guarded([this] { exitNow(); }); });
        }
        return;
    }
    m_exited = true;
    m_alertCommand.killAll();
    // A logout the router does not answer must not hold the exit up.
    m_client.abort();
    // Released after the database is closed and the requests are dropped, so that a recorder
    // waiting for the lock does not overlap with this one.
    m_session.releaseLock();
    QCoreApplication::exit(m_exitCode);
}

void Recorder::logLoginRejected(int blockSeconds)
{
    guarded([this, blockSeconds] {
        writeLog(QStringLiteral("The router rejected the user name or password. It accepts the next login in "
                                "%1 s; no login is tried before then.")
                     .arg(blockSeconds),
                 0);
    });
}

// Logged at the level of errors, so that a log of errors only still holds what the user asked to hear.
void Recorder::alertRaised(const AlertRecord &alert)
{
    // Logged first, so that the alert is on record even if running the command throws.
    writeLog(alertLogLine(alert), 0);
    m_alertCommand.run(alert);
}

// Level 0 is used for errors and for what must be seen in a log of errors only, level 1 for the
// ordinary course of a recording.
void Recorder::writeLog(const QString &line, qint32 level)
{
    m_client.writeLog(line, level);
}
