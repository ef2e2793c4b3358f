#pragma once

#include "core/Money.h"
#include "database/EnergyDatabase.h"

#include <QHash>
#include <QObject>
#include <QString>

class Clock;
struct CycleResult;
struct Settings;

// The rules an alert can come from; alertRuleKey names each in the history, the log and the command's
// environment.
enum class AlertRule
{
    PowerBelow,
    PowerAbove,
    Absent,
    TemperatureAbove,
    TemperatureBelow,
    DayEnergyAbove,
    RunFinished,
    RouterUnreachable,
};

QString alertRuleKey(AlertRule rule); // "power-below", ...
// The rule of a key; false for a key of no rule.
bool alertRuleFromKey(const QString &key, AlertRule *rule);

inline const QString AlertFired = QStringLiteral("fired");
inline const QString AlertCleared = QStringLiteral("cleared");

// One line for a log: "Alert: Freezer (08761 0000434) power-below fired: 3.2 W".
QString alertLogLine(const AlertRecord &alert);

// Watches what each cycle stored against the devices' alert rules (settings->alerts). A rule fires once
// when its condition has held for its time, and says "cleared" once when the condition ends; nothing
// repeats while it holds. Readings count as the ledger takes them: only rows that reached the file,
// with values outside the ledger's bounds left out, and a day's energy is the ledger's own figure, so an
// alert and the Energy window never disagree. A cycle that does not reach the router is one
// "router-unreachable" episode for the router; the devices' rules wait until it answers again.
// Each alert goes into the database's history and out as alertRaised().
class AlertMonitor : public QObject
{
    Q_OBJECT

public:
    // Neither is owned; both outlive the monitor. database may be null (nothing is kept then).
    AlertMonitor(const Settings *settings, EnergyDatabase *database, QObject *parent = nullptr);

    // The time the rules' durations are measured by; not owned, the system clock unless set.
    void setClock(const Clock *clock);

    // After each cycle's store.
    void cycleFinished(const CycleResult &result);
    // An appliance run of the device ended (Unix seconds); fires the device's run rule.
    void runFinished(const QString &ain, qint64 start, qint64 end, qint64 wattHours, Money cost);

    // Rules whose condition holds now and has fired.
    int activeCount() const;

signals:
    void alertRaised(const AlertRecord &alert);

private:
    struct Episode
    {
        qint64 since = -1; // when the condition was first seen; -1: it does not hold
        bool fired = false;
    };

    // condition: empty when this cycle tells nothing about it (no reading), which changes nothing.
    void judge(const QString &ain, const QString &device, AlertRule rule, std::optional<bool> condition,
               qint64 holdSecs, const QString &value, qint64 now);
    void raise(const QString &ain, const QString &device, AlertRule rule, const QString &state,
               const QString &value, qint64 time);
    QString deviceName(const QString &ain) const;
    void forgetUnusedEpisodes();
    qint64 nowSecs() const;

    const Settings *m_settings;
    EnergyDatabase *m_database;
    const Clock *m_clock;
    // By AIN and rule; only of the rules set, so it stays as small as the rules.
    QHash<QString, Episode> m_episodes;
    Episode m_unreachable;
};
