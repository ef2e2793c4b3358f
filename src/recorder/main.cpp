/*
 * Starts one of two jobs in the same process, the set-up when the arguments ask for it and
 * otherwise the recorder, and returns its exit code to the shell. An exception that escapes either
 * becomes a line on stderr and exit code 1.
 */
#include "recorder/Recorder.h"
#include "recorder/RecorderSetup.h"

#include "core/Version.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wattrove-recorder"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WATTROVE_VERSION));
    Recorder::installStopSignals();
    try {
        if (isSetupCommand(QCoreApplication::arguments())) {
            RecorderSetup setup;
            return setup.run(QCoreApplication::arguments());
        }
        Recorder recorder;
        return recorder.run(QCoreApplication::arguments());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wattrove-recorder: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "wattrove-recorder: unexpected error\n");
    }
    return 1;
}
