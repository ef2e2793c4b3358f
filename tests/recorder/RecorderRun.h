#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// One run of the recorder program (WATTROVE_RECORDER_PATH, set by the test's target) with the given
// arguments and standard input, as a script would run it.
struct RecorderRun
{
    static constexpr int TimeoutMs = 60'000;

    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
    QString both() const { return out + QLatin1Char('\n') + err; }
};

inline RecorderRun
runRecorder(const QStringList &args, const QByteArray &input = QByteArray(),
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(WATTROVE_RECORDER_PATH), args);
    RecorderRun result;
    if (!process.waitForStarted(RecorderRun::TimeoutMs))
        return result;
    process.write(input);
    process.closeWriteChannel();
    result.finished =
        process.waitForFinished(RecorderRun::TimeoutMs) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
