/*
 * Runs a real database server for a test and reads its contents back over HTTP. The constructor
 * picks the port, start() launches the program on it with a temporary data folder and polls the
 * health page, and get() and exportSeries() then query the server. Port and folder belong to the
 * object and not to one run, so stop() followed by start() meets the same data. get() spins an
 * event loop, so other events of the test are delivered while it waits.
 */
#pragma once

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

// VictoriaMetrics from Debian's package, started on 127.0.0.1 on a free port with its data in a
// folder of the test's; stopped (and started again on the same port and data) by the test.
class VictoriaMetrics
{
public:
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("victoria-metrics")); }
    static bool available() { return !program().isEmpty(); }

    static quint16 freePort()
    {
        // Listening on port 0 makes the system choose; the probe closes on return, which frees the
        // number for the server.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    explicit VictoriaMetrics(const QStringList &extraArguments = {}) : m_extra(extraArguments)
    {
        m_port = freePort();
    }
    ~VictoriaMetrics() { stop(); }

    quint16 port() const { return m_port; }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

    bool start()
    {
        m_process.setProgram(program());
        m_process.setArguments(QStringList{QStringLiteral("-httpListenAddr=127.0.0.1:%1").arg(m_port),
                                           QStringLiteral("-storageDataPath=%1").arg(m_data.path()),
                                           QStringLiteral("-retentionPeriod=100y"),
                                           QStringLiteral("-loggerLevel=ERROR"),
                                           QStringLiteral("-search.latencyOffset=0s")} +
                               m_extra);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Discards normal output, while errors still reach the test's own output.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Until the server listens, get() returns an empty body and the loop tries again: 200
        // pauses of 50 ms, so at least 10 s before giving up.
        for (int i = 0; i < 200; ++i) {
            if (get(QStringLiteral("/health")).trimmed() == "OK")
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // An orderly end is tried first, since a later start() reads the same data folder; kill()
        // is the fallback after 15 s.
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QByteArray get(const QString &pathAndQuery)
    {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url(pathAndQuery))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 10 s. The reply is then unfinished and the body empty, just as for a
        // refused connection.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return body;
    }

    // Every stored sample of the series matching `selector`, one JSON object per series.
    QList<QJsonObject> exportSeries(const QString &selector)
    {
        get(QStringLiteral("/internal/force_flush"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("match[]"), selector);
        const QByteArray body =
            get(QStringLiteral("/api/v1/export?") + query.toString(QUrl::FullyEncoded));
        QList<QJsonObject> series;
        // The export holds one JSON object per line; the piece after the last newline is empty and
        // skipped.
        for (const QByteArray &line : body.split('\n')) {
            if (!line.trimmed().isEmpty())
                series.append(QJsonDocument::fromJson(line).object());
        }
        return series;
    }

private:
    QStringList m_extra;
    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
};
