#pragma once

#include "fritz/FritzTools.h"

#include <QThread>

// The common frame of the router client's worker threads: Execute runs once on the worker's own
// thread; an error it raises goes to OnException (on the GUI thread) and no further; the end of
// the thread sets isTerminated on the thread that created the worker.
class TFritzWorker : public QThread
{
    Q_OBJECT

public:
    explicit TFritzWorker(const QString &threadName);
    // Waits for the thread to end, so a worker is never destroyed while it runs.
    ~TFritzWorker() override;

    ExceptionCallback OnException;
    bool isTerminated = false;

    void OnThreadDone();

protected:
    virtual void Execute() = 0;

private:
    void run() override;
    void handOverException(const Exception &error);
};
