/*
 * Builds the named appliance programs as lists of steps and reads power, energy and length off
 * them. powerAt() and energyWhAt() walk the same list and must agree on its edges: a step holds
 * from its start up to, but not including, its end, so a step of zero length is passed over.
 * Outside the steps both use the idle power, which keeps the energy's slope equal to the power.
 */
#include "PowerProfile.h"

namespace {

void repeat(QList<PowerProfile::Step> *steps, int times, const QList<PowerProfile::Step> &pattern)
{
    for (int i = 0; i < times; ++i)
        steps->append(pattern);
}

} // namespace

std::optional<PowerProfile> PowerProfile::named(const QString &name, double delaySeconds, QString *error)
{
    PowerProfile profile;
    if (name == QLatin1String("washer")) {
        profile.m_idleMw = 500;
        profile.m_steps = {{20, 60000}, {delaySeconds, 1500}, {900, 2000000}};
        repeat(&profile.m_steps, 40, {{20, 200000}, {10, 3000}});
        profile.m_steps.append({300, 500000});
        repeat(&profile.m_steps, 6, {{280, 500}, {20, 120000}});
    } else if (name == QLatin1String("kettle")) {
        profile.m_idleMw = 0;
        profile.m_steps = {{delaySeconds, 0}, {180, 2150000}};
    } else {
        *error = QStringLiteral("name is one of %1").arg(names());
        return std::nullopt;
    }
    return profile;
}

QString PowerProfile::names()
{
    return QStringLiteral("washer, kettle");
}

double PowerProfile::powerAt(double seconds) const
{
    if (seconds < 0)
        return m_idleMw;
    double start = 0;
    for (const Step &step : m_steps) {
        if (seconds < start + step.seconds)
            return step.milliwatts;
        start += step.seconds;
    }
    return m_idleMw;
}

double PowerProfile::energyWhAt(double seconds) const
{
    // The kettle's 2150000 mW over 180 s make 2150 W * 180 / 3600 = 107.5 Wh.
    const auto wh = [](double milliwatts, double duration) {
        return milliwatts / 1000.0 * duration / 3600.0;
    };
    // Counts backwards at idle power: one hour before the washer's start gives -0.5 Wh, which
    // meets 0 at the start without a jump.
    if (seconds < 0)
        return -wh(m_idleMw, -seconds);
    double energy = 0;
    double start = 0;
    for (const Step &step : m_steps) {
        if (seconds < start + step.seconds)
            return energy + wh(step.milliwatts, seconds - start);
        energy += wh(step.milliwatts, step.seconds);
        start += step.seconds;
    }
    return energy + wh(m_idleMw, seconds - start);
}

double PowerProfile::lengthSeconds() const
{
    double length = 0;
    for (const Step &step : m_steps)
        length += step.seconds;
    return length;
}
