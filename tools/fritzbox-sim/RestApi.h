#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// Which of the router's interfaces give its smart-home devices: the classic pages only (FRITZ!OS
// 7), the REST interface for the meter reader only (its units there, every device in the classic
// list), or both for every device (FRITZ!OS 8.20).
enum class SimInterface
{
    Classic,
    RestMeter,
    Both
};

bool simInterfaceFromText(const QString &text, SimInterface *interface);

struct RestConfig
{
    SimInterface interface = SimInterface::Classic;
    bool houseDevices = false; // the meter reader and the generator outlet also with the classic pages
    bool meterPin = true;      // the meter's PIN entered in the router: Wh counters and a power
};

// The smart-home REST interface of FRITZ!OS 8.20 (/api/v0/smarthome/overview/...), the FRITZ!Smart
// Energy 250 reading the house's meter (two units: -1 counts the energy drawn from the grid, -2 the
// energy fed into it, one unsigned power) and a FRITZ!DECT 200 counting a balcony solar system's
// production (only by day, in local time). Not thread-safe: the server calls it under its lock.
class RestApi
{
public:
    RestApi(const RestConfig &config, bool frozen);

    void reset();
    SimInterface interface() const { return m_interface; }
    bool servesRest() const { return m_interface != SimInterface::Classic; }
    // The meter reader and the generator outlet are among the devices.
    bool hasHouseDevices() const { return m_config.houseDevices || m_interface != SimInterface::Classic; }

    // The classic device list's entries of the meter reader and the generator outlet (empty when the
    // simulator has none), to go before the list's end.
    QByteArray classicEntries(double seconds, qint64 epochSeconds);
    // The answer to a path below api/v0/smarthome/ (e.g. "overview/units"): its status and JSON body.
    // deviceListXml: the classic list of the other devices, which the REST interface gives too.
    int answer(const QString &path, const QByteArray &deviceListXml, double seconds, qint64 epochSeconds,
               QByteArray *body);

    // The control commands of the REST side ("interface", "meter", "resterror"); false when the
    // command is not one of them. *status and *body are the control endpoint's answer.
    using Params = QList<QPair<QString, QString>>;
    bool control(const QString &command, const Params &params, int *status, QByteArray *body);

    static const QString MeterAin;     // the meter reader, without its unit suffix
    static const QString GeneratorAin; // the outlet of the balcony solar system

private:
    struct Meter
    {
        double importWh = 4'321'987;
        double exportWh = 1'234'567;
        double generatorWh = 654'321;
        double powerMw = 450'000; // the meter's, unsigned
        double generatorMw = 0;
        double advancedTo = -1; // seconds since the start the counters stand at
    };

    void advance(double seconds, qint64 epochSeconds);
    qint64 importShown() const;
    qint64 exportShown() const;
    QByteArray overview(const QString &what, const QByteArray &deviceListXml, qint64 epochSeconds);
    QByteArray unitJson(const QString &uid, qint64 epochSeconds, bool *found);
    // The error injected for this AIN (or all, with an empty one), counted down; 0 when none.
    qint64 takeError(const QString &ain);

    RestConfig m_config;
    bool m_frozen = false;
    SimInterface m_interface = SimInterface::Classic;
    bool m_meterPin = true;
    Meter m_meter;
    bool m_pinned = false; // set through the control endpoint: the meter holds still
    QString m_meterState = QStringLiteral("valid");
    QString m_statisticsState = QStringLiteral("valid");
    struct Injected
    {
        qint64 code = 0;
        int count = 0;
    };
    QHash<QString, Injected> m_errors; // by AIN without blanks; "" for every device
};
