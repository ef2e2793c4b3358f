// fritzbox-sim: a small stand-in for a FRITZ!Box's smart-home HTTP interface, for tests and trials.

#include "SimServer.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: fritzbox-sim [--port N] [--user NAME] [--password PW] [--devices FILE] [--static]\n"
    "                    [--session-timeout SEC] [--login md5|pbkdf2|both] [--tls]\n"
    "                    [--no-devicestats] [--no-datatime] [--exit-with-parent]\n"
    "                    [--interface classic|rest-meter|both] [--house] [--meter-pin 0|1]\n";

// Fills config and the out parameters option by option, so anything not given keeps the caller's
// default and a repeated option ends with its last value. On the first bad argument it prints the
// usage and returns false, leaving what was already parsed in place.
bool parseArguments(int argc, char **argv, SimConfig *config, int *port, bool *exitWithParent,
                    QString *devicesFile)
{
    for (int i = 1; i < argc; ++i) {
        QString arg = QString::fromLocal8Bit(argv[i]);
        QString value;
        // Splits at the first '=' only, so "--password=a=b" gives the option "--password" and the
        // value "a=b". Arguments that do not start with "--" are never split.
        const int eq = arg.indexOf(QLatin1Char('='));
        const bool inlineValue = arg.startsWith(QLatin1String("--")) && eq > 0;
        if (inlineValue) {
            value = arg.mid(eq + 1);
            arg.truncate(eq);
        }
        // Takes the inline value if there is one, else the next argument, and then advances i so
        // that the loop does not read that value as an option. It returns false when the command
        // line ends first, leaving out untouched.
        auto takeValue = [&](QString *out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *out = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        QString text;
        bool ok = true;
        if (arg == QLatin1String("--static")) {
            config->frozen = true;
        } else if (arg == QLatin1String("--tls")) {
            config->tls = true;
        } else if (arg == QLatin1String("--no-devicestats")) {
            config->deviceStats = false;
        } else if (arg == QLatin1String("--no-datatime")) {
            config->dataTime = false;
        } else if (arg == QLatin1String("--house")) {
            config->rest.houseDevices = true;
        } else if (arg == QLatin1String("--interface")) {
            ok = takeValue(&text) && simInterfaceFromText(text, &config->rest.interface);
        } else if (arg == QLatin1String("--meter-pin")) {
            ok = takeValue(&text) && (text == QLatin1String("0") || text == QLatin1String("1"));
            config->rest.meterPin = text == QLatin1String("1");
        } else if (arg == QLatin1String("--exit-with-parent")) {
            *exitWithParent = true;
        } else if (arg == QLatin1String("--port")) {
            // toInt overwrites the result of takeValue, but a missing value is still caught: text
            // stays empty, which toInt rejects. Port 0 is allowed and asks for a free port.
            ok = takeValue(&text);
            *port = text.toInt(&ok);
            ok = ok && *port >= 0 && *port <= 65535;
        } else if (arg == QLatin1String("--user")) {
            ok = takeValue(&config->user);
        } else if (arg == QLatin1String("--password")) {
            ok = takeValue(&config->password);
        } else if (arg == QLatin1String("--devices")) {
            ok = takeValue(devicesFile);
        } else if (arg == QLatin1String("--login")) {
            ok = takeValue(&text);
            // A missing value leaves text empty, matches none of the three names and ends in the
            // same error as an unknown one.
            if (text == QLatin1String("md5"))
                config->loginMode = LoginMode::Md5;
            else if (text == QLatin1String("pbkdf2"))
                config->loginMode = LoginMode::Pbkdf2;
            else if (text == QLatin1String("both"))
                config->loginMode = LoginMode::Both;
            else
                ok = false;
        } else if (arg == QLatin1String("--session-timeout")) {
            ok = takeValue(&text);
            config->sessionTimeoutSec = text.toInt(&ok);
            ok = ok && config->sessionTimeoutSec > 0;
        } else {
            ok = false;
        }
        if (!ok) {
            // i may have moved on to the value by now: "--port abc" reports "abc", while "--port"
            // at the end of the line reports "--port".
            std::fprintf(stderr, "fritzbox-sim: bad argument %s\n%s", argv[i], kUsage);
            return false;
        }
    }
    return true;
}

// Returns the exit status: 2 for bad arguments, 1 when setup or serving fails, 0 after a normal
// stop.
int runSimulator(int argc, char **argv)
{
    SimConfig config;
    int port = 0;
    bool exitWithParent = false;
    QString devicesFile;
    if (!parseArguments(argc, argv, &config, &port, &exitWithParent, &devicesFile))
        return 2;

    // A test that crashes must not leave its simulator holding a port.
    if (exitWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal only covers a parent that exits after the prctl call. If it was gone
        // before, the process already belongs to init and no signal would come, so it quits here.
        if (getppid() == 1)
            return 0;
    }

    config.devicesXml = DeviceSet::builtInXml();
    if (!devicesFile.isEmpty()) {
        QFile file(devicesFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fritzbox-sim: cannot read %s: %s\n", qPrintable(devicesFile),
                         qPrintable(file.errorString()));
            return 1;
        }
        config.devicesXml = file.readAll();
    }
    // This set is only a trial load, so a bad file ends with a message before any port is bound;
    // the server gets the raw bytes through config.
    DeviceSet check;
    QString error;
    if (!check.load(config.devicesXml, &error)) {
        std::fprintf(stderr, "fritzbox-sim: device list is not usable XML: %s\n", qPrintable(error));
        return 1;
    }

    // Signals are taken by one waiting thread; every other thread inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the server and the waiting thread exist, since threads copy the mask of
    // their creator. An unblocked SIGTERM would kill the process by default instead of reaching
    // sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed would otherwise end the whole process; now the
    // write just fails.
    std::signal(SIGPIPE, SIG_IGN);

    SimServer server(config);
    const int bound = server.bind(port);
    if (bound <= 0) {
        std::fprintf(stderr, "fritzbox-sim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // Prints the port actually bound, which differs from the requested one when that was 0.
    std::printf("listening on %s://127.0.0.1:%d\n", config.tls ? "https" : "http", bound);
    if (const SimCertificate *certificate = server.certificate())
        std::printf("certificate pin %s fingerprint %s\n", qPrintable(certificate->pin()),
                    qPrintable(certificate->fingerprint()));
    // Output to a pipe is buffered, and run() blocks from here on, so without the flush a waiting
    // test would not see the port.
    std::fflush(stdout);

    // Detached because sigwait may never return: if run() ends by itself, a join would hang. On a
    // signal, stop() makes run() return on the main thread.
    std::thread([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server.stop();
    }).detach();

    return server.run() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return runSimulator(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fritzbox-sim: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "fritzbox-sim: unknown error\n");
    }
    return 1;
}
