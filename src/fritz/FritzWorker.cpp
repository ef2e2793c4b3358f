#include "fritz/FritzWorker.h"

#include "fritz/FritzSession.h"

TFritzWorker::TFritzWorker(const QString &threadName)
{
    // QThread names the system thread after the object name when it starts.
    setObjectName(threadName);
    connect(this, &QThread::finished, this, &TFritzWorker::OnThreadDone);
}

TFritzWorker::~TFritzWorker()
{
    wait();
}

void TFritzWorker::OnThreadDone()
{
    isTerminated = true;
}

void TFritzWorker::run()
{
    try {
        Execute();
    } catch (const Exception &e) {
        handOverException(e);
    } catch (const std::exception &e) {
        handOverException(Exception(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        handOverException(Exception(QStringLiteral("Unknown error")));
    }
}

void TFritzWorker::handOverException(const Exception &error)
{
    if (!OnException)
        return;
    try {
        FritzSession::runOnGuiThread([this, &error] {
            try {
                OnException(this, error);
            } catch (...) {
                // A failing handler must not end the thread with an error.
            }
        });
    } catch (...) {
    }
}
