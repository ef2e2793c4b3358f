/*
 * Sets the recorder up from the command line, from questions on the terminal, or from a mix of
 * both. run() parses the options and then calls its steps in a fixed order: settings, password,
 * router and user, login, device list, choice, files. A step hands its findings on through members
 * such as m_url, m_password, m_pin, m_devices and m_ticks, and the first one that does not return
 * Ok ends the run with its exit code. Requests to the router are asynchronous; waitFor() turns
 * them into blocking calls with a local event loop.
 */
#include "recorder/RecorderSetup.h"

#include "recorder/Recorder.h"

#include "core/Guard.h"
#include "core/TerminalText.h"
#include "fritz/RequestText.h"
#include "recording/RecordingSession.h"
#include "settings/AppFolders.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// parseArguments printed the help: nothing more to do.
constexpr int AlreadyAnswered = -1;
// A password file holds one line; anything this long is no password file.
constexpr qint64 MaxPasswordFileBytes = 4096;
// The client's error lines kept for the message when the router cannot be reached.
constexpr int KeptDetailLines = 8;
// How often waitFor() looks at the stop flag while a request runs, in milliseconds.
constexpr int StopPollMs = 100;

// Messages go to standard error, apart from the questions and tables that printOut() sends to
// standard output. The text may hold names and errors that come from the router, hence the
// escaping before it reaches a terminal.
void printMessage(const QString &text)
{
    std::fprintf(stderr, "wattrove-recorder: %s\n", escapeControlCharacters(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

void printOut(const QString &text)
{
    std::fputs(escapeControlCharacters(text).toLocal8Bit().constData(), stdout);
    // A prompt has no line end, so a line-buffered stdout could hold it back while readLine()
    // already waits for the answer.
    std::fflush(stdout);
}

// Decides two things: whether readLine() switches the terminal's echo off, and whether ask() trims
// the answer.
enum class Echo
{
    Shown,
    Hidden
};

// One line of standard input without its line end; false at the end of the input, or when a stop
// signal broke the read. Hidden: a terminal does not echo what is typed.
bool readLine(QString *line, Echo echo = Echo::Shown)
{
    termios saved{};
    bool hidden = false;
    // Input from a pipe or a file fails the isatty test, so hidden stays false and no terminal
    // settings are touched.
    if (echo == Echo::Hidden && ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards what was typed but not yet read, so keys pressed before the
        // prompt do not end up in the password.
        hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    std::string bytes;
    // A last line without a line end still counts. Once the input has ended, std::cin stays in its
    // failed state, so later questions get false as well.
    const bool gotLine = static_cast<bool>(std::getline(std::cin, bytes)) || !bytes.empty();
    // The echo has to come back, or the shell would stay silent after the run. The Enter key was
    // not echoed either, so the line end is printed by hand.
    if (hidden) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        printOut(QStringLiteral("\n"));
    }
    // std::getline takes off the \n alone; with Windows line ends a \r would otherwise stay at the
    // end of the answer.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    *line = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return gotLine;
}

// Asks on standard output; an empty answer takes byDefault. False at the end of the input. Blanks
// around an answer go, but for a hidden one: a password may begin or end with one.
bool ask(const QString &question, const QString &byDefault, QString *answer, Echo echo = Echo::Shown)
{
    // With a default the prompt reads like "User name [anna]: ", without one like "User name: ".
    printOut(byDefault.isEmpty() ? question + QStringLiteral(": ")
                                 : QStringLiteral("%1 [%2]: ").arg(question, byDefault));
    QString line;
    if (!readLine(&line, echo)) {
        // The cursor still stands behind the prompt; this gives the message that follows a line of
        // its own.
        printOut(QStringLiteral("\n"));
        return false;
    }
    if (echo == Echo::Shown)
        line = line.trimmed();
    *answer = line.isEmpty() ? byDefault : line;
    // True does not promise any text: without a default an empty line comes back empty, which is
    // why callers repeat the question.
    return true;
}

// Takes out blanks but not tabs: "08761 0000434" becomes "087610000434".
QString withoutBlanks(QString text)
{
    text.remove(QLatin1Char(' '));
    return text;
}

// The numbers of the ticked devices, "1,3,4"; the user's default choice.
QString tickedNumbers(const FritzDeviceList &devices, const Settings &settings)
{
    QStringList numbers;
    for (int i = 0; i < devices.size(); ++i) {
        // The configured devices may stand in another order than the router's, so the two are
        // matched by AIN. A device new to the settings gives a negative index and stays out of the
        // default.
        const int configured = settings.findDevice(devices.at(i).ain);
        if (configured >= 0 && settings.devices.at(configured).PollActive)
            numbers << QString::number(i + 1);
    }
    // Empty when nothing is ticked. ask() then shows no default, and an empty answer is refused by
    // chooseDevicesByNumber() and asked again.
    return numbers.join(QLatin1Char(','));
}

// The first column is the position in the list plus one. tickedNumbers() and
// chooseDevicesByNumber() count the same way, so all three need the same list in the same order.
QString deviceChoiceTable(const FritzDeviceList &devices)
{
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("AIN"),
                        QStringLiteral("Product")};
    for (int i = 0; i < devices.size(); ++i) {
        const FritzDevice &d = devices.at(i);
        rows << QStringList{QString::number(i + 1), d.Name, d.ain,
                            d.ProductName.isEmpty() ? QStringLiteral("-") : d.ProductName};
    }
    // A column is as wide as its longest cell, the heading included.
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], int(row[c].size()));
    }
    QString out;
    for (const QStringList &row : std::as_const(rows)) {
        QString line = QStringLiteral("  ") + row[0].rightJustified(widths[0]);
        for (int c = 1; c < row.size(); ++c)
            line += QStringLiteral("  ") + row[c].leftJustified(widths[c]);
        // Takes off the padding that the last column got; the number in the first column stops the
        // loop at the latest.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

// The text says nothing about files: chooseDevices() adds "nothing was written" for a choice from
// the command line and prints the text bare when it asks again.
Error choiceError(const QString &text)
{
    return Error{ErrorKind::General, text};
}

} // namespace

// Looks for the exact word after the program's name without parsing the rest, so "--setup=x" does
// not count.
bool isSetupCommand(const QStringList &arguments)
{
    return arguments.mid(1).contains(QStringLiteral("--setup"));
}

// The result has one flag per device, number n at index n - 1. With a count of 6, "1,3-5" gives
// true, false, true, true, true, false. Items may overlap, but one bad item rejects the whole
// choice.
Result<QList<bool>> chooseDevicesByNumber(const QString &text, int count)
{
    const QString choice = text.trimmed();
    if (choice.isEmpty())
        return choiceError(QStringLiteral("no device chosen: give numbers such as 1,3-5, or all"));
    if (choice.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return QList<bool>(count, true);
    QList<bool> ticks(count, false);
    const QStringList parts = choice.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const QString item = part.trimmed();
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        bool firstOk = false;
        bool lastOk = false;
        int first = 0;
        int last = 0;
        // A leading dash makes no range: "-3" goes to the other branch, reads as minus three and
        // fails the test for first < 1. In "3-" the end is empty and in "1-3-5" it is "3-5";
        // neither is a number, so lastOk stays false.
        if (dash > 0) {
            first = item.left(dash).trimmed().toInt(&firstOk);
            last = item.mid(dash + 1).trimmed().toInt(&lastOk);
        } else {
            first = last = item.toInt(&firstOk);
            lastOk = firstOk;
        }
        // Past this test 1 <= first <= last <= count holds, which keeps the index number - 1
        // inside the list. An empty item, as in "1,,2", fails at firstOk.
        if (!firstOk || !lastOk || first < 1 || last > count || first > last)
            return choiceError(QStringLiteral("\"%1\" is no device number or range of numbers from 1 to %2")
                                   .arg(item)
                                   .arg(count));
        for (int number = first; number <= last; ++number)
            ticks[number - 1] = true;
    }
    return ticks;
}

// The flags stand in the order of devices, and writeFiles() pairs them with the devices by index.
// One AIN that the router does not list rejects the whole text, so a typing error cannot quietly
// leave a device out.
Result<QList<bool>> chooseDevicesByAin(const QString &text, const FritzDeviceList &devices)
{
    const QString choice = text.trimmed();
    if (choice.isEmpty())
        return choiceError(QStringLiteral("no device chosen: give all, or AINs separated by commas"));
    if (choice.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return QList<bool>(devices.size(), true);
    QList<bool> ticks(devices.size(), false);
    const QStringList parts = choice.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const QString ain = part.trimmed();
        int found = -1;
        // The whole list is searched for an exact match before the looser comparison starts, so an
        // AIN written exactly wins over one that differs in blanks.
        for (int i = 0; i < devices.size() && found < 0; ++i) {
            if (devices.at(i).ain == ain)
                found = i;
        }
        // Routers print AINs with a blank, people often type them without.
        for (int i = 0; i < devices.size() && found < 0 && !ain.isEmpty(); ++i) {
            if (withoutBlanks(devices.at(i).ain) == withoutBlanks(ain))
                found = i;
        }
        if (found < 0)
            return choiceError(QStringLiteral("the router has no device with the AIN \"%1\"").arg(ain));
        ticks[found] = true;
    }
    return ticks;
}

// What the command line gave. An optional without a value means the option was absent and its
// question must be asked; parseArguments() refuses empty values, so a present one holds text.
struct RecorderSetup::Options
{
    QString configDir;
    std::optional<QString> router;
    std::optional<QString> user;
    QString passwordFile;
    bool passwordStdin = false;
    std::optional<QString> devices;
    bool trustCertificate = false;

    // False once router, user, a source for the password and the devices are all given. Besides
    // the questions, this governs the progress lines and whether trustCertificate() may ask.
    bool asksAnything() const
    {
        return !router || !user || (passwordFile.isEmpty() && !passwordStdin) || !devices;
    }
};

RecorderSetup::RecorderSetup(QObject *parent) : QObject(parent), m_options(std::make_unique<Options>())
{
    // Keeps the latest lines for printDetails(); the ninth pushes out the oldest. Errors are
    // dropped here, as an exception must not leave a slot.
    connect(&m_client, &FritzClient::logLine, this, [this](const QString &line) {
        guarded(
            [&] {
                m_details << line;
                while (m_details.size() > KeptDetailLines)
                    m_details.removeFirst();
            },
            [](const Error &) {});
    });
    // logIn() sees a login that is not ok both for refused credentials and for a router that did
    // not answer; this flag tells them apart.
    connect(&m_client, &FritzClient::loginRejected, this, [this](int blockSeconds) {
        m_rejected = true;
        m_blockSeconds = blockSeconds;
    });
}

// Defined here, where Options is complete, as destroying m_options requires.
RecorderSetup::~RecorderSetup() = default;

int RecorderSetup::run(const QStringList &arguments)
{
    const int parsed = parseArguments(arguments);
    if (parsed == AlreadyAnswered)
        return RecorderExit::Ok;
    if (parsed != RecorderExit::Ok)
        return parsed;
    // The order matters: the settings supply the defaults for the questions, a password on
    // standard input has to be read before the other answers, and the files come last so that a
    // failure in an earlier step leaves them unwritten.
    for (int (RecorderSetup::*step)() :
         {&RecorderSetup::loadSettings, &RecorderSetup::readPassword, &RecorderSetup::askForRouter,
          &RecorderSetup::logIn, &RecorderSetup::fetchDevices, &RecorderSetup::chooseDevices,
          &RecorderSetup::writeFiles}) {
        const int result = (this->*step)();
        if (result != RecorderExit::Ok)
            return result;
    }
    return RecorderExit::Ok;
}

int RecorderSetup::parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sets the recorder up: asks for the router's address, the user and the password, logs in,\n"
        "lists the router's devices and asks which to record, then writes Wattrove.ini and\n"
        "FritzDevices.ini as the window does. What the options give is not asked; with --router,\n"
        "--user, --password-file or --password-stdin, and --devices nothing is asked. Nothing is\n"
        "written unless the router answered and the choice is good.\n"
        "Exit codes: 0 done, 1 a file could not be written or the set-up was stopped, 2 an unusable\n"
        "command line, a bad choice of devices, no answer on standard input or a router certificate\n"
        "not trusted, 4 no router answered at the address, 5 the router refused the user name or\n"
        "password (or blocks logins for a while), 6 the router lists no devices."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    // Declared so that the parser accepts the word; isSetupCommand() looks for it in the arguments
    // directly.
    const QCommandLineOption setup(QStringLiteral("setup"), QStringLiteral("Set the recorder up."));
    const QCommandLineOption configDir(
        QStringLiteral("config-dir"),
        QStringLiteral("Folder of Wattrove.ini and FritzDevices.ini, made when "
                       "missing (default: as for recording)."),
        QStringLiteral("DIR"));
    const QCommandLineOption router(QStringLiteral("router"),
                                    QStringLiteral("The router's address, e.g. http://fritz.box or "
                                                   "https://192.168.178.1."),
                                    QStringLiteral("URL"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("The router user's name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("Read the password from the first line of FILE."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the password from the first line of standard input."));
    const QCommandLineOption devices(QStringLiteral("devices"),
                                     QStringLiteral("The devices to record: all, or their AINs separated by "
                                                    "commas (\"08761 0000434,087610000435\")."),
                                     QStringLiteral("all|AIN,AIN"));
    const QCommandLineOption trustCertificate(
        QStringLiteral("trust-certificate"),
        QStringLiteral("Trust the key of the certificate that an https:// router offers (check its "
                       "fingerprint on the router's own page first)."));
    parser.addOptions(
        {setup, configDir, router, user, passwordFile, passwordStdin, devices, trustCertificate});

    // parse() hands errors back, whereas QCommandLineParser::process() would end the program
    // itself. It also leaves the help to the test below. An unknown option beside --help ends here
    // as an error.
    if (!parser.parse(arguments)) {
        printMessage(parser.errorText());
        return RecorderExit::BadSetup;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        printOut(parser.helpText());
        return AlreadyAnswered;
    }
    if (!parser.positionalArguments().isEmpty()) {
        printMessage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
        return RecorderExit::BadSetup;
    }
    Options &o = *m_options;
    // The option wins over the environment variable; with neither, the text is empty and the
    // choice is left to chooseAppFolders().
    o.configDir =
        parser.isSet(configDir) ? parser.value(configDir) : qEnvironmentVariable("WATTROVE_CONFIG_DIR");
    // Blanks around these three values go, and an empty rest is an error: --user "" is refused and
    // does not lead to a question.
    for (const auto &[option, value] :
         {std::pair{&router, &o.router}, std::pair{&user, &o.user}, std::pair{&devices, &o.devices}}) {
        if (!parser.isSet(*option))
            continue;
        *value = parser.value(*option).trimmed();
        if (value->value().isEmpty()) {
            printMessage(QStringLiteral("--%1 needs a value").arg(option->names().first()));
            return RecorderExit::BadSetup;
        }
    }
    // Not trimmed, since a path may begin or end with a blank. An empty value is refused below, so
    // later steps can take a non-empty passwordFile as the sign that the option was given.
    o.passwordFile = parser.value(passwordFile);
    o.passwordStdin = parser.isSet(passwordStdin);
    if (parser.isSet(passwordFile) && o.passwordStdin) {
        printMessage(QStringLiteral("--password-file and --password-stdin cannot be given together"));
        return RecorderExit::BadSetup;
    }
    if (parser.isSet(passwordFile) && o.passwordFile.isEmpty()) {
        printMessage(QStringLiteral("--password-file needs a value"));
        return RecorderExit::BadSetup;
    }
    o.trustCertificate = parser.isSet(trustCertificate);
    return RecorderExit::Ok;
}

// Loads what is already configured: it supplies the defaults for the questions and is the base
// that writeFiles() changes.
int RecorderSetup::loadSettings()
{
    const AppFolders folders = chooseAppFolders(folderInputsFromEnvironment(appDir(), m_options->configDir));
    for (const QString &folder : {folders.configDir, folders.dataDir}) {
        if (const Result<void> made = makePrivateFolder(folder); !made) {
            printMessage(made.error().message);
            return RecorderExit::Failed;
        }
    }
    m_store = std::make_unique<SettingsStore>(folders.configDir, folders.dataDir);
    const Result<void> loaded = m_store->load(&m_settings);
    // Comes before the test of the result, so that a notice appears even when loading failed.
    if (!m_store->noticeString().isEmpty())
        printMessage(m_store->noticeString());
    if (!loaded) {
        printMessage(loaded.error().message);
        return RecorderExit::BadSetup;
    }
    if (m_options->asksAnything())
        printOut(QStringLiteral("Setting up the recorder in %1\n").arg(folders.configDir));
    return RecorderExit::Ok;
}

namespace {

// Serves both a question without an answer and a request cut short by a signal. A read broken by a
// signal looks like the end of the input, so the stop flag decides on the message and the exit
// code.
int noAnswer()
{
    if (Recorder::stopRequested()) {
        printMessage(QStringLiteral("stopped; nothing was written"));
        return RecorderExit::Failed;
    }
    printMessage(QStringLiteral("no answer on standard input; nothing was written"));
    return RecorderExit::BadSetup;
}

} // namespace

// With neither password option this returns Ok and leaves m_password empty; askForRouter() then
// asks for it.
int RecorderSetup::readPassword()
{
    const Options &o = *m_options;
    if (!o.passwordFile.isEmpty()) {
        QFile file(o.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            printMessage(QStringLiteral("cannot read the password file %1: %2")
                             .arg(o.passwordFile, file.errorString()));
            return RecorderExit::BadSetup;
        }
        // Asks for one byte more than the limit, which shows a file that is too large without
        // reading it whole: 4096 bytes pass, 4097 do not.
        QByteArray text = file.read(MaxPasswordFileBytes + 1);
        if (text.size() > MaxPasswordFileBytes) {
            printMessage(QStringLiteral("the password file %1 is larger than %2 bytes")
                             .arg(o.passwordFile)
                             .arg(MaxPasswordFileBytes));
            return RecorderExit::BadSetup;
        }
        // What follows the first line is ignored. Blanks stay, as they may belong to the password.
        const qsizetype end = text.indexOf('\n');
        if (end >= 0)
            text.truncate(end);
        if (text.endsWith('\r'))
            text.chop(1);
        m_password = QString::fromUtf8(text);
        if (m_password.isEmpty()) {
            printMessage(
                QStringLiteral("the first line of the password file %1 is empty").arg(o.passwordFile));
            return RecorderExit::BadSetup;
        }
        return RecorderExit::Ok;
    }
    // Read before anything is asked: the password is the first line of the input.
    if (o.passwordStdin) {
        // Further lines stay in std::cin, where askForRouter() and chooseDevices() find the
        // answers to their questions.
        if (!readLine(&m_password, Echo::Hidden) || m_password.isEmpty()) {
            if (Recorder::stopRequested())
                return noAnswer();
            printMessage(QStringLiteral("no password on standard input; nothing was written"));
            return RecorderExit::BadSetup;
        }
    }
    return RecorderExit::Ok;
}

// Takes what the options gave and asks for the rest, with the stored values as defaults. A
// question comes back until there is some text; the end of the input ends the run.
int RecorderSetup::askForRouter()
{
    const Options &o = *m_options;
    if (o.router) {
        m_url = *o.router;
    } else {
        do {
            if (!ask(QStringLiteral("Router address"), m_settings.FritzBoxUrl, &m_url))
                return noAnswer();
        } while (m_url.isEmpty());
    }
    if (o.user) {
        m_user = *o.user;
    } else {
        do {
            if (!ask(QStringLiteral("User name"), m_settings.Username.trimmed(), &m_user))
                return noAnswer();
        } while (m_user.isEmpty());
    }
    // readPassword() has filled m_password already.
    if (!o.passwordFile.isEmpty() || o.passwordStdin)
        return RecorderExit::Ok;
    const QString stored = m_settings.Password;
    const QString question = stored.isEmpty() ? QStringLiteral("Password")
                                              : QStringLiteral("Password (Enter keeps the stored one)");
    do {
        // No default shown: that would print the stored password.
        if (!ask(question, QString(), &m_password, Echo::Hidden))
            return noAnswer();
        // With no stored password this leaves m_password empty, and the question comes again.
        if (m_password.isEmpty())
            m_password = stored;
    } while (m_password.isEmpty());
    return RecorderExit::Ok;
}

// A refused request, a request that ends without an answer and a failed one all come back as an
// error in the result, so callers have one thing to test. The offer is filled in when the caller
// passes a place for it.
FritzResult RecorderSetup::waitFor(FritzReply *reply, CertificateOffer *offer)
{
    if (!reply)
        return Error{ErrorKind::General, QStringLiteral("the router client refused the request")};
    std::optional<FritzResult> result;
    QEventLoop loop;
    // With the loop as context the connection ends with this call, so the lambda cannot write to
    // result or offer after they are gone.
    connect(reply, &FritzReply::finished, &loop, [&result, offer, reply](const FritzResult &answer) {
        guarded(
            [&] {
                result = answer;
                if (offer)
                    *offer = reply->certificateOffer();
            },
            [](const Error &) {});
    });
    connect(&m_client, &FritzClient::requestFinished, &loop, &QEventLoop::quit);
    // SIGINT and SIGTERM only raise a flag; a request they stop ends within a second.
    QTimer stopPoll;
    // abort() does not leave the loop by itself; the loop ends when the client reports the request
    // as finished. Callers test stopRequested() afterwards to tell a stop from a failure.
    connect(&stopPoll, &QTimer::timeout, &loop, [this] {
        if (Recorder::stopRequested())
            m_client.abort();
    });
    stopPoll.start(StopPollMs);
    loop.exec();
    if (!result)
        return Error{ErrorKind::General, QStringLiteral("the request ended without an answer")};
    return *result;
}

int RecorderSetup::logIn()
{
    m_client.setBaseUrl(m_url);
    m_client.setUsername(m_user);
    m_client.setPassword(m_password);
    m_client.setLogLevel(0);
    // A key trusted for another router is none of this one's.
    const bool sameRouter =
        RequestText::normalizeBaseUrl(m_url) == RequestText::normalizeBaseUrl(m_settings.FritzBoxUrl);
    // writeFiles() saves m_pin, so a change to another router drops the old key unless a new one
    // is trusted during this login.
    m_pin = sameRouter ? m_settings.CertificatePin : QString();
    m_client.setCertificatePin(m_pin);
    if (m_options->asksAnything())
        printOut(QStringLiteral("Logging in to %1 as %2 ...\n").arg(m_url, m_user));

    // The second attempt is for a certificate that trustCertificate() accepted after the first was
    // refused. If that one is refused too, requestFailed() ends the login without another
    // question.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_details.clear();
        CertificateOffer offer;
        const FritzResult result = waitFor(m_client.requestLogin(), &offer);
        // Tested before the result, or an aborted request would be reported as trouble with the
        // router.
        if (Recorder::stopRequested())
            return noAnswer();
        if (!result) {
            if (attempt == 0 && result.error().is(ErrorKind::CertificateUntrusted) && !offer.isEmpty()) {
                // The variable holds an exit code: Ok is 0 and leads to the next attempt, anything
                // else ends the login.
                if (const int trusted = trustCertificate(offer))
                    return trusted;
                continue;
            }
            return requestFailed(result.error());
        }
        if (result.value().ok)
            return RecorderExit::Ok;
        if (m_rejected) {
            printMessage(QStringLiteral("the router at %1 refused the user name \"%2\" or the password; "
                                        "nothing was written")
                             .arg(m_url, m_user));
            return SetupExit::LoginRefused;
        }
        printMessage(
            QStringLiteral("no router answered at %1 (check the address); nothing was written").arg(m_url));
        printDetails();
        return SetupExit::Unreachable;
    }
    return RecorderExit::Failed;
}

// The option decides first, then the user's answer, where Enter means no. When the run may not
// ask, it ends with the fingerprint and advice on how to go on.
int RecorderSetup::trustCertificate(const CertificateOffer &offer)
{
    const QString text =
        offer.changed ? QStringLiteral("the certificate of the router at %1 has changed since its key was "
                                       "trusted.\n  offered certificate (SHA-256):   %2")
                            .arg(m_url, offer.fingerprint)
                      : QStringLiteral("the router at %1 offers a certificate that is not trusted yet.\n"
                                       "  certificate (SHA-256):   %2")
                            .arg(m_url, offer.fingerprint);
    bool trusted = m_options->trustCertificate;
    if (trusted) {
        printMessage(text + QStringLiteral("\n--trust-certificate: the key is trusted"));
    } else if (m_options->asksAnything()) {
        printMessage(text);
        QString answer;
        if (!ask(QStringLiteral(
                     "Compare it with the fingerprint the router's own page shows. Trust it? (yes/no)"),
                 QStringLiteral("no"), &answer))
            return noAnswer();
        trusted = answer.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
                  answer.compare(QLatin1String("y"), Qt::CaseInsensitive) == 0;
    } else {
        printMessage(text +
                     QStringLiteral("\nCompare the fingerprint with the one the router's own page shows; if "
                                    "they match, run again with --trust-certificate."));
        return RecorderExit::BadSetup;
    }
    if (!trusted) {
        printMessage(QStringLiteral("the router's certificate is not trusted; nothing was written"));
        return RecorderExit::BadSetup;
    }
    // The client needs the key for the second attempt; m_pin keeps it for writeFiles().
    m_pin = offer.pin;
    m_client.setCertificatePin(m_pin);
    return RecorderExit::Ok;
}

// Turns the kind of error into an exit code. Kinds without a case of their own count as a router
// that cannot be reached and get the client's detail lines as well.
int RecorderSetup::requestFailed(const Error &error)
{
    switch (error.kind) {
    case ErrorKind::LoginBlocked:
        printMessage(error.message + QStringLiteral("; nothing was written"));
        return SetupExit::LoginRefused;
    case ErrorKind::CertificateUntrusted:
        printMessage(error.message + QStringLiteral("; nothing was written"));
        return RecorderExit::BadSetup;
    default:
        printMessage(
            QStringLiteral("the router at %1 did not answer as a FRITZ!Box does: %2; nothing was written")
                .arg(m_url, error.message));
        printDetails();
        return SetupExit::Unreachable;
    }
}

// The first line of each of the client's error lines says why; the rest repeats the address.
void RecorderSetup::printDetails()
{
    for (const QString &line : std::as_const(m_details)) {
        // Cuts at the first \r or \n, whichever comes first; a line with nothing before that is
        // left out.
        const QString reason =
            line.section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!reason.isEmpty())
            printMessage(QStringLiteral("  ") + reason);
    }
}

int RecorderSetup::fetchDevices()
{
    // Lines kept from the login would otherwise turn up among the details printed here.
    m_details.clear();
    const FritzResult result = waitFor(m_client.requestDeviceList());
    if (Recorder::stopRequested())
        return noAnswer();
    if (!result)
        return requestFailed(result.error());
    m_devices = result.value().devices;
    logOut();
    if (m_devices.isEmpty()) {
        printMessage(
            QStringLiteral("the router at %1 lists no smart-home devices; nothing was written").arg(m_url));
        printDetails();
        return SetupExit::NoDevices;
    }
    return RecorderExit::Ok;
}

// The session is no longer needed, whatever the user chooses; a router that does not answer the
// logout ends the session by itself later.
void RecorderSetup::logOut()
{
    if (!m_client.hasSession())
        return;
    // Fires inside the event loop of waitFor(). When the logout ends in time, the timer is
    // destroyed with this function before it can abort anything.
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, this, [this] { m_client.abort(); });
    bound.start(RecordingSession::LogoutBoundMs);
    // The result is ignored: a failed logout does not spoil the set-up.
    waitFor(m_client.requestLogout());
}

// A bad --devices ends the run, while a bad typed choice is explained and asked again.
int RecorderSetup::chooseDevices()
{
    if (m_options->devices) {
        const Result<QList<bool>> chosen = chooseDevicesByAin(*m_options->devices, m_devices);
        if (!chosen) {
            printMessage(chosen.error().message + QStringLiteral("; nothing was written"));
            return RecorderExit::BadSetup;
        }
        m_ticks = chosen.value();
        return RecorderExit::Ok;
    }
    printOut(QStringLiteral("The router's devices:\n") + deviceChoiceTable(m_devices));
    const QString byDefault = tickedNumbers(m_devices, m_settings);
    for (;;) {
        QString text;
        if (!ask(QStringLiteral("Devices to record (numbers such as 1,3-5, or all)"), byDefault, &text))
            return noAnswer();
        const Result<QList<bool>> chosen = chooseDevicesByNumber(text, int(m_devices.size()));
        if (chosen) {
            m_ticks = chosen.value();
            return RecorderExit::Ok;
        }
        printMessage(chosen.error().message);
    }
}

int RecorderSetup::writeFiles()
{
    // Starts from the loaded settings, so that fields the set-up does not ask about keep their
    // values.
    Settings changed = m_settings;
    changed.FritzBoxUrl = m_url;
    changed.Username = m_user;
    changed.Password = m_password;
    changed.CertificatePin = m_pin;
    changed.devices = m_devices;
    // m_ticks was made from this same list, so the indexes match; value() gives false for an index
    // beyond its end.
    for (int i = 0; i < changed.devices.size(); ++i)
        changed.devices[i].PollActive = m_ticks.value(i);
    // Saving reports failure by throwing, unlike load() with its Result; here it becomes an exit
    // code.
    try {
        m_store->saveSettings(changed);
        m_store->saveDevices(changed);
    } catch (const Exception &e) {
        printMessage(e.message());
        return RecorderExit::Failed;
    }
    printMessage(QStringLiteral("settings written to %1; %2 of %3 devices to record, in %4")
                     .arg(m_store->settingsFileName())
                     .arg(changed.activePollCount())
                     .arg(changed.devices.size())
                     .arg(m_store->devicesFileName()));
    return RecorderExit::Ok;
}
