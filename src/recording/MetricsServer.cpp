/*
 * Keeps the newest values of each device in memory and answers HTTP scrapes with them as
 * Prometheus text. cycleFinished folds the end of a recording cycle into m_devices and the cycle
 * counters; page renders that state afresh for each request to /metrics, with labels from m_tags
 * and the backlog from a callback. serve handles one connection: it gathers the request across
 * readyRead signals, answers once the header is complete and closes. Nothing here locks, so cycles
 * and requests have to be handled on one thread.
 */
#include "recording/MetricsServer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int RequestLimitBytes = 8192;
constexpr int RequestTimeoutMs = 5000;

// Escapes what would end or break a quoted label value. Going byte by byte is enough, since UTF-8
// never uses these ASCII bytes inside a longer character.
QByteArray labelValue(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\n')
            out.append("\\n");
        else
            out.append(c);
    }
    return out;
}

// Base units from the router's integers, written exactly (no float rounding of the integers).
QByteArray scaled(qint64 value, int decimals)
{
    const bool negative = value < 0;
    // Negated as unsigned, because the smallest qint64 has no positive counterpart and negating it
    // as signed would overflow.
    const quint64 magnitude = negative ? 0 - quint64(value) : quint64(value);
    quint64 divisor = 1;
    for (int i = 0; i < decimals; ++i)
        divisor *= 10;
    QByteArray out = negative ? "-" : "";
    out += QByteArray::number(magnitude / divisor);
    if (decimals > 0) {
        // The padding keeps the zeros after the point: 1005 with 3 decimals leaves the remainder
        // 5, which becomes "005" and gives 1.005. Trailing zeros then go, so 3250 gives 3.25 and
        // 21000 gives 21 without a point.
        QByteArray fraction = QByteArray::number(magnitude % divisor).rightJustified(decimals, '0');
        while (fraction.endsWith('0'))
            fraction.chop(1);
        if (!fraction.isEmpty())
            out += "." + fraction;
    }
    return out;
}

} // namespace

MetricsServer::MetricsServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

MetricsServer::~MetricsServer() = default;

Result<std::pair<QHostAddress, quint16>> MetricsServer::parseAddress(const QString &text)
{
    QString host = QStringLiteral("127.0.0.1");
    QString port = text.trimmed();
    // The last colon parts host and port, since an IPv6 host has colons of its own: "[::1]:9464"
    // gives "[::1]", whose brackets are then removed. Without a colon the whole text is the port
    // and the host stays loopback.
    const int colon = port.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = port.left(colon);
        port = port.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    QHostAddress address;
    // The range is checked before the cast to quint16, which would turn 70000 into 4464.
    // setAddress takes only literal addresses and looks up no host names.
    if (!ok || number == 0 || number > 65535 || !address.setAddress(host))
        return Error{ErrorKind::Conversion,
                     QStringLiteral("\"%1\" is no address to listen on (e.g. 127.0.0.1:9464)").arg(text)};
    return std::make_pair(address, quint16(number));
}

Result<void> MetricsServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server->listen(address, port))
        return Error{ErrorKind::Transport, QStringLiteral("cannot listen on %1:%2: %3")
                                               .arg(address.toString())
                                               .arg(port)
                                               .arg(m_server->errorString())};
    return {};
}

// The port really bound, which matters after listening on port 0, where the system picks a free
// one; 0 while the server is not listening.
quint16 MetricsServer::port() const
{
    return m_server->serverPort();
}

void MetricsServer::setDeviceTags(const QHash<QString, DeviceTags> &tags)
{
    m_tags = tags;
}

void MetricsServer::setBacklogSource(std::function<qint64()> backlog)
{
    m_backlog = std::move(backlog);
}

void MetricsServer::cycleFinished(const CycleResult &result, qint64 unixTime)
{
    // Every cycle counts here, failed ones included, so the failures are a share of this number. A
    // cycle can fail with an error and still have an answer, in which case its rows update the
    // devices below.
    ++m_cycles;
    if (!result.error.isEmpty() || result.answered == 0)
        ++m_failures;
    m_lastCycle = unixTime;
    if (result.answered == 0)
        return; // no answer: the last values stand, presence included
    for (const Measurement &row : result.rows) {
        DeviceState &state = m_devices[row.AIN];
        state.name = row.Name;
        state.present = row.present;
        if (!row.present) {
            // An absent device's gauges disappear from the page instead of repeating old values;
            // only its presence is shown, as 0.
            state.powerMw = state.voltageMv = state.celsiusTenths = std::nullopt;
            continue; // the counter stays: it only ever rises
        }
        state.powerMw = row.powerMw;
        state.voltageMv = row.voltageMv;
        state.celsiusTenths = row.celsiusTenths;
        // A row without an energy value leaves the last counter standing, so the series does not
        // vanish for a cycle.
        if (row.energyWh)
            state.energyWh = row.energyWh;
    }
}

QByteArray MetricsServer::page() const
{
    QByteArray out;
    // Leaves the label set open: the value callbacks below add labels of their own if needed, then
    // the closing brace, the value and the newline.
    const auto labels = [this](const QString &ain, const DeviceState &state) {
        QByteArray text = "ain=\"" + labelValue(ain) + "\",name=\"" + labelValue(state.name) + "\"";
        const DeviceTags tags = m_tags.value(ain);
        if (!tags.kind.isEmpty())
            text += ",kind=\"" + labelValue(tags.kind) + "\"";
        return text;
    };
    // Uses the same "-2" ending as LineProtocol::append to tell a meter's export series from its
    // import. A device without tags counts as consuming.
    const auto direction = [this](const QString &ain) -> QByteArray {
        const DeviceTags tags = m_tags.value(ain);
        if (tags.kind == QLatin1String("meter"))
            return ain.endsWith(QLatin1String("-2")) ? "export" : "import";
        if (tags.role == QLatin1String("generator"))
            return "produced";
        return "consumed";
    };
    // Writes one metric for all devices. A callback that returns nothing leaves its device out,
    // and when no device has a value the HELP and TYPE lines are left out too, which is why the
    // samples are collected first.
    const auto gauge = [&](const char *name, const char *help, const char *type, auto value) {
        QByteArray body;
        for (const auto &[ain, state] : m_devices) {
            const QByteArray v = value(ain, state);
            if (!v.isEmpty())
                body += QByteArray(name) + "{" + labels(ain, state) + v;
        }
        if (body.isEmpty())
            return;
        out += QByteArray("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + body;
    };
    gauge("wattrove_energy_joules_total", "The device's energy counter.", "counter",
          [&](const QString &ain, const DeviceState &s) -> QByteArray {
              if (!s.energyWh)
                  return {};
              // One watt-hour is 3600 joules, so a counter of 2 Wh is shown as 7200.
              return ",direction=\"" + direction(ain) + "\"} " + QByteArray::number(*s.energyWh * 3600) + "\n";
          });
    gauge("wattrove_power_watts", "Power at the last cycle.", "gauge",
          [](const QString &, const DeviceState &s) -> QByteArray {
              return s.powerMw ? "} " + scaled(*s.powerMw, 3) + "\n" : QByteArray();
          });
    gauge("wattrove_voltage_volts", "Voltage at the last cycle.", "gauge",
          [this](const QString &ain, const DeviceState &s) -> QByteArray {
              if (!s.voltageMv || m_tags.value(ain).kind == QLatin1String("meter"))
                  return {};
              return "} " + scaled(*s.voltageMv, 3) + "\n";
          });
    gauge("wattrove_temperature_celsius", "Temperature at the last cycle.", "gauge",
          [](const QString &, const DeviceState &s) -> QByteArray {
              return s.celsiusTenths ? "} " + scaled(*s.celsiusTenths, 1) + "\n" : QByteArray();
          });
    gauge("wattrove_device_present", "1 when the router reached the device at the last cycle.", "gauge",
          [](const QString &, const DeviceState &s) -> QByteArray { return s.present ? "} 1\n" : "} 0\n"; });
    out += "# HELP wattrove_cycles_total Recording cycles run.\n# TYPE wattrove_cycles_total counter\n"
           "wattrove_cycles_total " +
           QByteArray::number(m_cycles) + "\n";
    out += "# HELP wattrove_cycle_failures_total Cycles that failed.\n# TYPE wattrove_cycle_failures_total counter\n"
           "wattrove_cycle_failures_total " +
           QByteArray::number(m_failures) + "\n";
    out += "# HELP wattrove_last_cycle_timestamp_seconds End of the last cycle.\n"
           "# TYPE wattrove_last_cycle_timestamp_seconds gauge\nwattrove_last_cycle_timestamp_seconds " +
           QByteArray::number(m_lastCycle) + "\n";
    // Without a backlog source the metric is missing altogether, which keeps "no push set up"
    // distinct from a backlog of 0.
    if (m_backlog)
        out += "# HELP wattrove_push_backlog_readings Readings waiting for the push target.\n"
               "# TYPE wattrove_push_backlog_readings gauge\nwattrove_push_backlog_readings " +
               QByteArray::number(m_backlog()) + "\n";
    return out;
}

void MetricsServer::serve(QTcpSocket *socket)
{
    QPointer<QTcpSocket> guard(socket);
    // A child of the socket, so it goes when the socket does and cannot fire on a deleted one.
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    // Runs from the start of the connection and is not restarted by incoming data, so a client
    // that sends its request in slow pieces is dropped as well.
    timeout->start(RequestTimeoutMs);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        try {
            // A request may arrive in several pieces; what came so far is kept as a property of
            // the socket, so each connection has its own and it is freed with it.
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            // Bounds the memory one connection can take; the client is cut off without an answer.
            if (request.size() > RequestLimitBytes) {
                socket->abort();
                return;
            }
            socket->setProperty("request", request);
            // An empty line ends the header, with bare newlines accepted too. Until it arrives
            // there is nothing to answer.
            if (!request.contains("\r\n\r\n") && !request.contains("\n\n"))
                return;
            // "GET /metrics HTTP/1.1" gives the method, the path and the version; trimming removes
            // the carriage return. A line of fewer than two parts gets the 405 answer.
            const QList<QByteArray> first = request.left(request.indexOf('\n')).trimmed().split(' ');
            QByteArray status = "200 OK";
            QByteArray body;
            QByteArray type = "text/plain; version=0.0.4; charset=utf-8";
            if (first.size() < 2 || (first[0] != "GET" && first[0] != "HEAD")) {
                status = "405 Method Not Allowed";
                body = "only GET\n";
                type = "text/plain; charset=utf-8";
            } else if (first[1] != "/metrics" && !first[1].startsWith("/metrics?")) {
                status = "404 Not Found";
                body = "see /metrics\n";
                type = "text/plain; charset=utf-8";
            } else {
                body = page();
            }
            QByteArray answer = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                "\r\nConnection: close\r\n\r\n";
            // A HEAD answer still carries the Content-Length of the body it leaves out.
            if (first.value(0) != "HEAD")
                answer += body;
            socket->write(answer);
            // Closes only after the answer waiting in the socket's buffer has been written, where
            // abort would discard it.
            socket->disconnectFromHost();
        } catch (const std::exception &) {
            // Building the page calls the backlog source, which may throw; an exception must not
            // travel on into Qt's event loop, so only this connection is lost.
            socket->abort();
        }
    });
}
