#pragma once

#include "database/EnergyDatabase.h"

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

class QProcess;

// Runs the user's command ("AlertCommand") for each alert: the program and its arguments split from
// the setting as a shell would split them (splitCommandLine), but started directly, never through a
// shell, so nothing in a device's name is ever executed. The alert travels in environment variables
// (WATTROVE_DEVICE, WATTROVE_AIN, WATTROVE_RULE, WATTROVE_STATE, WATTROVE_VALUE, WATTROVE_TIME).
// Commands run asynchronously, at most MaxRunning at once; further alerts wait, at most MaxWaiting of
// them (the oldest give way). A command still running after the time limit is killed. How each ended
// goes to logLine(); nothing it does holds up the caller.
class AlertCommand : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxRunning = 4;
    static constexpr int MaxWaiting = 64;

    explicit AlertCommand(QObject *parent = nullptr);
    ~AlertCommand() override;

    // The setting's text; empty: no command. False when the text splits into nothing.
    bool setCommandLine(const QString &commandLine);
    QStringList program() const { return m_program; }
    void setTimeLimitMs(int ms);
    int timeLimitMs() const { return m_timeLimitMs; }

    // The words of a command line as a POSIX shell splits them, and nothing more: blanks separate,
    // '...' keeps everything, "..." keeps everything but a backslash before " \ $ or `, and a
    // backslash outside quotes keeps the next character. Nothing is expanded or run. An unclosed
    // quote gives nothing.
    static QStringList splitCommandLine(const QString &commandLine);

    // The environment the command gets for an alert, on top of `base`.
    static QProcessEnvironment environmentFor(const AlertRecord &alert, const QProcessEnvironment &base);

    void run(const AlertRecord &alert);
    int runningCount() const { return int(m_running.size()); }
    int waitingCount() const { return int(m_waiting.size()); }
    bool isIdle() const { return m_running.isEmpty() && m_waiting.isEmpty(); }
    // Kills what runs and forgets what waits (the program ends).
    void killAll();

signals:
    // level: 0 for a failure, 1 for what went right.
    void logLine(const QString &line, int level);
    // The last command ended and none waits.
    void idle();

private:
    void startNext();
    void ended(QProcess *process, const QString &line, int level);

    QStringList m_program;
    int m_timeLimitMs = 60000;
    QList<QProcess *> m_running;
    QList<AlertRecord> m_waiting;
    bool m_droppingSaid = false;
};
