#include "SimProcess.h"

#include <QProcess>

SimProcess::SimProcess() = default;

SimProcess::SimProcess(const Options &options)
    : m_options(options)
{
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start()
{
    m_error = QStringLiteral("not implemented");
    return false;
}

void SimProcess::stop()
{
    delete m_process;
    m_process = nullptr;
}

QString SimProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString SimProcess::control(const QString &, const QList<QPair<QString, QString>> &)
{
    return QString();
}
