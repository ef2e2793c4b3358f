#pragma once

#include <QList>
#include <QString>

#include <optional>

// An appliance's power over time as steps of constant power, played on an outlet through
// /_sim/profile: the outlet's power then follows it, its counter rises by its exact integral.
class PowerProfile
{
public:
    struct Step
    {
        double seconds = 0;
        double milliwatts = 0;
    };

    // "washer": a program waiting for its delayed start (a short burst as its button is pressed, then
    // `delaySeconds` at 1.5 W), heating, the drum's turns, the spin, then an anti-crease tail of short
    // turns five minutes apart; "kettle": three minutes at full power after `delaySeconds` at 0 W.
    // Empty with a message for any other name.
    static std::optional<PowerProfile> named(const QString &name, double delaySeconds, QString *error);
    static QString names(); // for the error message: "washer, kettle"

    // mW at `seconds` since the profile's start; before it and after its end the idle power.
    double powerAt(double seconds) const;
    // Wh drawn from the profile's start up to `seconds` (negative before the start).
    double energyWhAt(double seconds) const;
    double lengthSeconds() const;

private:
    QList<Step> m_steps;
    double m_idleMw = 0;
};
