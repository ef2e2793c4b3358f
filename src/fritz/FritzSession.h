#pragma once

#include "core/Errors.h"

#include <QString>

#include <functional>

// The router client's inner operations, shared by FritzTools and its worker threads. They do not
// check whether another request is in flight: only code that already holds the one request slot
// (a command, or the worker it started) calls them.
namespace FritzSession {

bool getSid();
QString sendRequest(const QString &Resource);
bool logOut();

// A plain-text number answer: line feeds removed, read in the user's number format; -1 when the
// rest is not a number.
float parseNumberAnswer(const QString &answer);

// True on the thread that called FritzTools::Startup() (or anywhere before it was called).
bool isGuiThread();

// Runs fn on the thread that called FritzTools::Startup() and waits until it has run; an error
// that fn raises is raised again on the calling thread. Runs fn at once when already on that thread.
void runOnGuiThread(const std::function<void()> &fn);

// Hands an error that ended a worker to the client's exception handler, or to the log when none
// is installed. Runs on the GUI thread; nothing the handler raises gets out.
void deliverException(QObject *sender, const Exception &error);

// Holds the client's one request slot for the life of a command. A command that finds the slot
// taken logs one line at level 1 and returns its failure result at once.
class OperationGuard
{
public:
    explicit OperationGuard(const QString &what);
    ~OperationGuard();
    OperationGuard(const OperationGuard &) = delete;
    OperationGuard &operator=(const OperationGuard &) = delete;

    bool acquired() const { return m_acquired; }

private:
    bool m_acquired = false;
};

} // namespace FritzSession
