/*
 * Turns alerts into child processes through a first-in, first-out queue. run() appends an alert
 * and calls startNext(), which fills the free slots; each child reports through its signals to
 * ended(), which frees the slot, logs the outcome and calls startNext() again, so the queue drains
 * by itself. setCommandLine() has to succeed first, because run() drops alerts while the program
 * is empty. A timer per process kills a child that overruns, and its end then takes the same path
 * through ended().
 */
#include "recording/AlertCommand.h"

#include "core/Guard.h"

#include <QDateTime>
#include <QProcess>
#include <QTimer>

AlertCommand::AlertCommand(QObject *parent) : QObject(parent)
{
}

AlertCommand::~AlertCommand()
{
    killAll();
}

bool AlertCommand::setCommandLine(const QString &commandLine)
{
    m_program = splitCommandLine(commandLine);
    return !m_program.isEmpty();
}

// Walks the text once, collecting characters into word until a blank outside quotes ends it.
// Quoted and bare parts that touch join into one word: a"b c"'d' e gives "ab cd" and "e". An
// unclosed quote discards even the words already found.
QStringList AlertCommand::splitCommandLine(const QString &commandLine)
{
    QStringList words;
    QString word;
    // Tells an empty quoted word from no word at all: "" sets it without adding a character, so an
    // empty argument is kept while repeated blanks add nothing.
    bool inWord = false;
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('\'')) {
            const qsizetype end = commandLine.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return {};
            word += commandLine.mid(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i;; ++i) {
                if (i >= commandLine.size())
                    return {};
                const QChar q = commandLine.at(i);
                if (q == QLatin1Char('"'))
                    break;
                // Skips the backslash only before one of these four characters; before anything
                // else it stays, so "\n" yields a backslash and an n.
                if (q == QLatin1Char('\\') && i + 1 < commandLine.size() &&
                    QStringLiteral("\"\\$`").contains(commandLine.at(i + 1)))
                    ++i;
                word += commandLine.at(i);
            }
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 < commandLine.size())
                word += commandLine.at(++i);
            inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                   c == QLatin1Char('\r')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

void AlertCommand::setTimeLimitMs(int ms)
{
    m_timeLimitMs = qMax(1, ms);
}

QProcessEnvironment AlertCommand::environmentFor(const AlertRecord &alert, const QProcessEnvironment &base)
{
    QProcessEnvironment environment = base;
    environment.insert(QStringLiteral("WATTROVE_DEVICE"), alert.device);
    environment.insert(QStringLiteral("WATTROVE_AIN"), alert.ain);
    environment.insert(QStringLiteral("WATTROVE_RULE"), alert.rule);
    environment.insert(QStringLiteral("WATTROVE_STATE"), alert.state);
    environment.insert(QStringLiteral("WATTROVE_VALUE"), alert.value);
    // Local time with its offset from UTC, which a script can hand to `date -d` as it is.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(alert.time);
    environment.insert(QStringLiteral("WATTROVE_TIME"),
                       local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
    return environment;
}

void AlertCommand::run(const AlertRecord &alert)
{
    if (m_program.isEmpty())
        return;
    m_waiting.append(alert);
    if (m_waiting.size() > MaxWaiting) {
        m_waiting.removeFirst();
        // A command that hangs each time would otherwise say this for every alert.
        if (!m_droppingSaid)
            emit logLine(
                QStringLiteral("Alert command: too many alerts waiting; the oldest are not passed on"), 0);
        m_droppingSaid = true;
    }
    startNext();
}

void AlertCommand::startNext()
{
    while (m_running.size() < MaxRunning && !m_waiting.isEmpty()) {
        const AlertRecord alert = m_waiting.takeFirst();
        auto *process = new QProcess(this);
        process->setProgram(m_program.first());
        process->setArguments(m_program.mid(1));
        process->setProcessEnvironment(environmentFor(alert, QProcessEnvironment::systemEnvironment()));
        // With null devices a command that reads input sees its end at once, and its output does
        // not pile up in QProcess's buffers.
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        auto *limit = new QTimer(process);
        limit->setSingleShot(true);
        limit->setInterval(m_timeLimitMs);
        const QString name = m_program.first();
        connect(limit, &QTimer::timeout, process, [this, process, name] {
            guarded(
                [&] {
                    // Marked before the kill, so that the finished handler passes an empty line to
                    // ended() instead of logging the kill a second time as a crash.
                    process->setProperty("killedByLimit", true);
                    process->kill();
                    emit logLine(QStringLiteral("Alert command %1 killed after %2 s")
                                     .arg(name)
                                     .arg(m_timeLimitMs / 1000.0),
                                 0);
                },
                [](const Error &) {});
        });
        connect(process, &QProcess::finished, this,
                [this, process, name](int exitCode, QProcess::ExitStatus status) {
                    guarded(
                        [&] {
                            if (process->property("killedByLimit").toBool())
                                ended(process, QString(), 0);
                            else if (status == QProcess::CrashExit)
                                ended(process, QStringLiteral("Alert command %1 crashed").arg(name), 0);
                            else
                                ended(process,
                                      QStringLiteral("Alert command %1 exited with code %2")
                                          .arg(name)
                                          .arg(exitCode),
                                      exitCode == 0 ? 1 : 0);
                        },
                        [](const Error &) {});
                });
        // QProcess sends no finished() when the start fails, so only that error ends the process
        // here; a crash also arrives through finished() and is reported there.
        connect(process, &QProcess::errorOccurred, this, [this, process, name](QProcess::ProcessError error) {
            guarded(
                [&] {
                    if (error == QProcess::FailedToStart)
                        ended(process,
                              QStringLiteral("Alert command %1 could not be started: %2")
                                  .arg(name, process->errorString()),
                              0);
                },
                [](const Error &) {});
        });
        // Listed before start(), because a failed start can be reported from within that call:
        // ended() must find the process to free its slot, and the check below then leaves the
        // timer alone.
        m_running.append(process);
        process->start();
        if (m_running.contains(process))
            limit->start();
    }
}

void AlertCommand::ended(QProcess *process, const QString &line, int level)
{
    // Only the first report for a process counts, so its slot is freed once.
    if (!m_running.removeOne(process))
        return;
    process->disconnect(this);
    // Deletion is deferred because this runs inside a signal of the process itself.
    process->deleteLater();
    if (!line.isEmpty())
        emit logLine(line, level);
    if (m_waiting.isEmpty())
        m_droppingSaid = false;
    startNext();
    if (isIdle())
        emit idle();
}

// Disconnects each process before killing it, so no kill is logged and idle() is not emitted. Each
// wait lasts at most one second, so four stubborn processes can hold the caller for about four.
void AlertCommand::killAll()
{
    m_waiting.clear();
    const QList<QProcess *> running = m_running;
    m_running.clear();
    for (QProcess *process : running) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        delete process;
    }
}
