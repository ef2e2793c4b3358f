#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class QLocale;

// The units the router counts its readings in. Readings stay in them from the router to the
// database; only the table's number and the text on screen are scaled into W, V, kWh and °C.
enum class RouterUnit
{
    Milliwatt,   // shown in W, one decimal
    Millivolt,   // shown in V, no decimals
    WattHour,    // shown in kWh, no decimals
    TenthDegree, // shown in °C, one decimal
    HalfDegree,  // a thermostat's temperatures: shown in °C, one decimal
};

// One reading as the router sent it.
struct RouterReading
{
    qint64 raw = 0;
    RouterUnit unit = RouterUnit::Milliwatt;

    bool operator==(const RouterReading &o) const { return raw == o.raw && unit == o.unit; }
    bool operator!=(const RouterReading &o) const { return !(*this == o); }
};

// The number the table stores and the windows show for a reading: scaled into its display unit,
// at most four significant digits and the unit's decimals, halves rounded away from zero. A value
// with more than four integer digits keeps four significant digits (123456 W is 123500). The raw
// value passes through single precision first, as the table's values always have.
double readingValue(const RouterReading &reading);

// The same number as a person reads it: exactly the unit's decimals with the locale's decimal
// point ("12,3"), or d.dddE<n> past four integer digits ("1,235E5"); no group separators.
QString readingText(const RouterReading &reading, const QLocale &locale);

// What the table holds for a value a row does not record.
constexpr double NoReading = -1;

// The table's number for a row's value: readingValue, or NoReading when the row has none.
double tableValue(const std::optional<RouterReading> &reading);
