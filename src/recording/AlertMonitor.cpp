/*
 * Turns polling cycles and finished runs into alerts, raised once when a condition has held long
 * enough and once more when it ends. cycleFinished() first settles whether the router answered,
 * then tests each device's rules against its row and hands the results to judge(), which keeps one
 * episode per rule and device in m_episodes. raise() is the common exit: it passes the record to
 * the database, if there is one, and emits it. Router outages have an episode of their own, and
 * runFinished() goes to raise() without one.
 */
#include "recording/AlertMonitor.h"

#include "core/Clock.h"
#include "database/EnergyAccounting.h"
#include "database/EnergyLedger.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"

#include <QTimeZone>

#include <cmath>

namespace {

struct RuleName
{
    AlertRule rule;
    const char *key;
};

// Read in both directions, by alertRuleKey() and alertRuleFromKey(). A rule without a row here
// would get an empty key, and its episodes could not be traced back to it.
const RuleName ruleNames[] = {
    {AlertRule::PowerBelow, "power-below"},
    {AlertRule::PowerAbove, "power-above"},
    {AlertRule::Absent, "absent"},
    {AlertRule::TemperatureAbove, "temperature-above"},
    {AlertRule::TemperatureBelow, "temperature-below"},
    {AlertRule::DayEnergyAbove, "day-energy-above"},
    {AlertRule::RunFinished, "run-finished"},
    {AlertRule::RouterUnreachable, "router-unreachable"},
};

// The rule comes first because its keys hold no line break: forgetUnusedEpisodes() splits at the
// first one and takes the rest as the AIN.
QString episodeKey(const QString &ain, AlertRule rule)
{
    return alertRuleKey(rule) + QLatin1Char('\n') + ain;
}

QString wattText(qint64 milliwatts)
{
    return QString::number(double(milliwatts) / 1000.0, 'f', 1) + QStringLiteral(" W");
}

QString celsiusText(qint64 tenths)
{
    return QString::number(double(tenths) / 10.0, 'f', 1) + QStringLiteral(" °C");
}

QString kwhText(double wattHours)
{
    return QString::number(wattHours / 1000.0, 'f', 3) + QStringLiteral(" kWh");
}

QString minutesText(qint64 seconds)
{
    return QString::number(seconds / 60) + QStringLiteral(" min");
}

// Levels are whole milliwatts and tenths of a degree, as the router counts.
qint64 milli(double level)
{
    // Rounded, not cut: 1.005 * 1000 comes out slightly below 1005 in binary floating point, and
    // truncation would give 1004.
    return qint64(std::llround(level * 1000.0));
}

qint64 tenths(double level)
{
    return qint64(std::llround(level * 10.0));
}

} // namespace

QString alertRuleKey(AlertRule rule)
{
    for (const RuleName &name : ruleNames) {
        if (name.rule == rule)
            return QString::fromLatin1(name.key);
    }
    return QString();
}

bool alertRuleFromKey(const QString &key, AlertRule *rule)
{
    for (const RuleName &name : ruleNames) {
        if (key == QLatin1String(name.key)) {
            *rule = name.rule;
            return true;
        }
    }
    return false;
}

QString alertLogLine(const AlertRecord &alert)
{
    const QString who = alert.ain.isEmpty() ? QStringLiteral("router")
                                            : QStringLiteral("%1 (%2)").arg(alert.device, alert.ain);
    // One arg() call fills all three places, so a %2 inside a device name is not taken for a
    // placeholder.
    QString line = QStringLiteral("Alert: %1 %2 %3").arg(who, alert.rule, alert.state);
    if (!alert.value.isEmpty())
        line += QStringLiteral(": ") + alert.value;
    return line;
}

// Keeps the settings pointer and reads through it each cycle, so changed rules take effect at the
// next one; it must not be null and must outlive the monitor's use. The database may be null,
// which leaves out the history and the day-energy rule.
AlertMonitor::AlertMonitor(const Settings *settings, EnergyDatabase *database, QObject *parent)
    : QObject(parent), m_settings(settings), m_database(database), m_clock(&Clock::system())
{
}

void AlertMonitor::setClock(const Clock *clock)
{
    m_clock = clock ? clock : &Clock::system();
}

qint64 AlertMonitor::nowSecs() const
{
    return m_clock->now().toSecsSinceEpoch();
}

int AlertMonitor::activeCount() const
{
    int count = m_unreachable.fired ? 1 : 0;
    for (const Episode &episode : m_episodes)
        count += episode.fired ? 1 : 0;
    return count;
}

QString AlertMonitor::deviceName(const QString &ain) const
{
    const int index = m_settings->findDevice(ain);
    return index >= 0 && !m_settings->devices.at(index).Name.isEmpty() ? m_settings->devices.at(index).Name
                                                                       : ain;
}

void AlertMonitor::cycleFinished(const CycleResult &result)
{
    const qint64 now = nowSecs();
    // No answer and an error: the router was out of reach, which says nothing about its devices.
    if (result.answered == 0 && !result.error.isEmpty()) {
        // A negative start means no outage is running. The start is noted even while negative
        // minutes switch the alert off. With 10 minutes set and the first failure at 0 s, the
        // alert fires at the first failed cycle from 600 s on.
        if (m_unreachable.since < 0)
            m_unreachable.since = now;
        const qint32 minutes = m_settings->AlertUnreachableMinutes;
        if (minutes >= 0 && !m_unreachable.fired && now - m_unreachable.since >= qint64(minutes) * 60) {
            m_unreachable.fired = true;
            raise(QString(), m_settings->FritzBoxUrl, AlertRule::RouterUnreachable, AlertFired,
                  minutesText(now - m_unreachable.since), now);
        }
        // Device episodes stay untouched, so an outage counts towards the hold time of a condition
        // that is still true afterwards.
        return;
    }
    if (result.answered == 0)
        return; // cancelled, or nothing asked: no news
    if (m_unreachable.fired)
        raise(QString(), m_settings->FritzBoxUrl, AlertRule::RouterUnreachable, AlertCleared,
              minutesText(now - m_unreachable.since), now);
    m_unreachable = Episode();

    forgetUnusedEpisodes();
    for (const DeviceAlerts &rules : m_settings->alerts) {
        const QString &ain = rules.ain;
        const Measurement *row = nullptr;  // the device's row of this cycle, stored or not
        const Measurement *kept = nullptr; // the same, where it reached the file
        for (const Measurement &m : result.rows) {
            if (m.AIN == ain) {
                row = &m;
                if (m.stored)
                    kept = &m;
            }
        }
        const QString device = row && !row->Name.isEmpty() ? row->Name : deviceName(ain);

        if (rules.absentMinutes) {
            // Only a ticked device has a row to miss.
            const int index = m_settings->findDevice(ain);
            if (index >= 0 && m_settings->devices.at(index).PollActive) {
                const bool absent = !row || !row->present;
                // value() returns a copy and adds nothing to the map. At the first absent cycle
                // there is no start yet, and the text reads 0 min.
                const Episode &episode = m_episodes.value(episodeKey(ain, AlertRule::Absent));
                const QString value = absent ? minutesText(episode.since < 0 ? 0 : now - episode.since)
                                             : QStringLiteral("present");
                judge(ain, device, AlertRule::Absent, absent, qint64(*rules.absentMinutes) * 60, value, now);
            }
        }

        // Both stay empty when the row was not stored, or the reading is missing or out of bounds.
        // judge() then gets no verdict and leaves the episode as it is, neither fired nor cleared.
        std::optional<qint64> power;
        std::optional<qint64> celsius;
        if (kept) {
            using namespace ReadingBounds;
            if (kept->powerMw && within(*kept->powerMw, -MaxPowerMw, MaxPowerMw))
                power = kept->powerMw;
            if (kept->celsiusTenths && within(*kept->celsiusTenths, -MaxCelsiusTenths, MaxCelsiusTenths))
                celsius = kept->celsiusTenths;
        }
        const QString powerValue = power ? wattText(*power) : QString();
        // The comparison is strict and in whole milliwatts: with a level of 5 W, 4999 counts as
        // below and 5000 does not.
        if (rules.powerBelowW)
            judge(ain, device, AlertRule::PowerBelow,
                  power ? std::optional<bool>(*power < milli(*rules.powerBelowW)) : std::nullopt,
                  qint64(rules.powerBelowMinutes) * 60, powerValue, now);
        if (rules.powerAboveW)
            judge(ain, device, AlertRule::PowerAbove,
                  power ? std::optional<bool>(*power > milli(*rules.powerAboveW)) : std::nullopt,
                  qint64(rules.powerAboveMinutes) * 60, powerValue, now);
        const QString celsiusValue = celsius ? celsiusText(*celsius) : QString();
        if (rules.temperatureAboveC)
            judge(ain, device, AlertRule::TemperatureAbove,
                  celsius ? std::optional<bool>(*celsius > tenths(*rules.temperatureAboveC)) : std::nullopt,
                  0, celsiusValue, now);
        if (rules.temperatureBelowC)
            judge(ain, device, AlertRule::TemperatureBelow,
                  celsius ? std::optional<bool>(*celsius < tenths(*rules.temperatureBelowC)) : std::nullopt,
                  0, celsiusValue, now);

        // Sums today's energy, with the day cut in the ledger's time zone. A new day has its own
        // sum, so the first stored row that finds it within the limit clears the alert. If the
        // query fails, the rule is skipped for this cycle.
        if (rules.dayEnergyAboveKWh && kept && m_database) {
            EnergyLedger &ledger = m_database->ledger();
            const QDate today = QDateTime::fromSecsSinceEpoch(now, ledger.timeZone()).date();
            const Result<QList<LedgerEnergy>> energy =
                ledger.energy(EnergyLedger::Period::Day, today, today, ain);
            if (energy) {
                double wattHours = 0;
                for (const LedgerEnergy &day : energy.value())
                    wattHours += day.energyWh;
                judge(ain, device, AlertRule::DayEnergyAbove, wattHours > *rules.dayEnergyAboveKWh * 1000.0,
                      0, kwhText(wattHours), now);
            }
        }
    }
}

void AlertMonitor::runFinished(const QString &ain, qint64 start, qint64 end, qint64 wattHours, Money cost)
{
    Q_UNUSED(start);
    if (!m_settings->alertsFor(ain).runFinished)
        return;
    QString value = kwhText(double(wattHours));
    if (cost != Money())
        value += QStringLiteral(", ") + cost.toDecimal() +
                 (m_settings->Currency.isEmpty() ? QString() : QLatin1Char(' ') + m_settings->Currency);
    raise(ain, deviceName(ain), AlertRule::RunFinished, AlertFired, value, end);
}

// A true condition opens an episode and fires once it has lasted holdSecs; a false one closes it,
// and reports that only if it had fired. With a hold of 300 s, true at 0, 240 and 300 s fires at
// 300; a false at 240 starts the count anew. A hold of 0 fires at the first true cycle.
void AlertMonitor::judge(const QString &ain, const QString &device, AlertRule rule,
                         std::optional<bool> condition, qint64 holdSecs, const QString &value, qint64 now)
{
    if (!condition)
        return;
    const QString key = episodeKey(ain, rule);
    Episode &episode = m_episodes[key];
    if (*condition) {
        if (episode.since < 0)
            episode.since = now;
        if (!episode.fired && now - episode.since >= holdSecs) {
            episode.fired = true;
            raise(ain, device, rule, AlertFired, value, now);
        }
        return;
    }
    // Copied first, because remove() destroys the episode the reference points to.
    const bool fired = episode.fired;
    m_episodes.remove(key);
    if (fired)
        raise(ain, device, rule, AlertCleared, value, now);
}

void AlertMonitor::raise(const QString &ain, const QString &device, AlertRule rule, const QString &state,
                         const QString &value, qint64 time)
{
    const AlertRecord alert{time, ain, device, alertRuleKey(rule), state, value};
    // A history that cannot be written is logged by the database; the alert still goes out.
    if (m_database)
        m_database->addAlert(alert);
    emit alertRaised(alert);
}

// Drops the episodes of rules no longer set, fired or not, without a cleared alert. Were they
// kept, a rule switched on again would carry on from its old start.
void AlertMonitor::forgetUnusedEpisodes()
{
    for (auto it = m_episodes.begin(); it != m_episodes.end();) {
        const QString ain = it.key().section(QLatin1Char('\n'), 1);
        AlertRule rule = AlertRule::PowerBelow;
        alertRuleFromKey(it.key().section(QLatin1Char('\n'), 0, 0), &rule);
        const DeviceAlerts rules = m_settings->alertsFor(ain);
        const bool set = (rule == AlertRule::PowerBelow && rules.powerBelowW) ||
                         (rule == AlertRule::PowerAbove && rules.powerAboveW) ||
                         (rule == AlertRule::Absent && rules.absentMinutes) ||
                         (rule == AlertRule::TemperatureAbove && rules.temperatureAboveC) ||
                         (rule == AlertRule::TemperatureBelow && rules.temperatureBelowC) ||
                         (rule == AlertRule::DayEnergyAbove && rules.dayEnergyAboveKWh);
        it = set ? std::next(it) : m_episodes.erase(it);
    }
}
