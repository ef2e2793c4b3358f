#pragma once

#include "core/Errors.h"
#include "recording/LineProtocol.h"
#include "recording/PollingCycle.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

class QTcpServer;
class QTcpSocket;

// Serves the newest readings and the recorder's own health in the Prometheus text format at
// /metrics, for Prometheus, VictoriaMetrics' scraper or anything else that scrapes: counters in base
// units (the energy counter in joules), gauges of power, voltage, temperature and presence. Listens on
// loopback unless told another address. Each request gets one answer and the connection is closed;
// a client that sends nothing is dropped after a few seconds.
class MetricsServer : public QObject
{
    Q_OBJECT

public:
    explicit MetricsServer(QObject *parent = nullptr);
    ~MetricsServer() override;

    // "127.0.0.1:9464", "[::1]:9464", "0.0.0.0:9464"; a bare port means loopback.
    static Result<std::pair<QHostAddress, quint16>> parseAddress(const QString &text);
    Result<void> listen(const QHostAddress &address, quint16 port);
    quint16 port() const;

    void setDeviceTags(const QHash<QString, DeviceTags> &tags);
    // The end of a cycle: its rows (those present and stored update the devices' values).
    void cycleFinished(const CycleResult &result, qint64 unixTime);
    // Readings waiting for a push target; empty: no push is set up.
    void setBacklogSource(std::function<qint64()> backlog);

    // The page /metrics answers with.
    QByteArray page() const;

private:
    void serve(QTcpSocket *socket);

    struct DeviceState
    {
        QString name;
        bool present = false;
        std::optional<qint64> powerMw, voltageMv, energyWh, celsiusTenths;
    };

    QTcpServer *m_server = nullptr;
    std::map<QString, DeviceState> m_devices; // by AIN, so the page's order is stable
    QHash<QString, DeviceTags> m_tags;
    std::function<qint64()> m_backlog;
    qint64 m_cycles = 0;
    qint64 m_failures = 0;
    qint64 m_lastCycle = 0;
};
