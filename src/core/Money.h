#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <optional>

// An amount of money as an integer count of ten-thousandths of the currency unit (hundredths of a
// cent). Costs are summed as integers so that a year of slot-by-slot costs adds up to the cent
// exactly, which sums of doubles do not.
struct Money
{
    static constexpr qint64 UnitsPerCurrencyUnit = 10000;

    qint64 units = 0;

    static constexpr Money fromUnits(qint64 units) { return Money{units}; }
    // "0.3512", "-1.5", "12": a number in the C locale with at most four decimals; empty for
    // anything else (more decimals, letters, a value beyond a billion).
    static std::optional<Money> fromDecimal(const QString &text);

    // Four decimals in the C locale, trailing zeros dropped down to two ("0.3512", "12.00").
    QString toDecimal() const;

    constexpr Money operator+(Money o) const { return Money{units + o.units}; }
    constexpr Money operator-(Money o) const { return Money{units - o.units}; }
    Money &operator+=(Money o)
    {
        units += o.units;
        return *this;
    }
    Money &operator-=(Money o)
    {
        units -= o.units;
        return *this;
    }
    constexpr bool operator==(Money o) const { return units == o.units; }
    constexpr bool operator!=(Money o) const { return units != o.units; }
    constexpr bool operator<(Money o) const { return units < o.units; }
};

// The cost of wattHours at pricePerKWh, rounded half away from zero to the unit; 128-bit arithmetic,
// so no counter a router can send overflows it.
Money costOfEnergy(qint64 wattHours, Money pricePerKWh);

// A sum of costs of energy at varying prices, kept as the exact product of milliwatt-hours and units
// and rounded once at the end: a year of quarter-hour slots costs the same to the unit as one price
// applied to their sum, with no rounding per slot.
struct CostSum
{
    __int128 milliWhUnits = 0;

    void add(qint64 milliWh, Money pricePerKWh) { milliWhUnits += __int128(milliWh) * pricePerKWh.units; }
    void add(const CostSum &o) { milliWhUnits += o.milliWhUnits; }
    // Rounded half away from zero to the unit.
    Money total() const;
};

// Rounded to cents and shown in the locale with the currency ("12,40 €", "€12.40"); an empty currency
// shows the locale's own symbol.
QString formatMoney(Money amount, const QLocale &locale, const QString &currency = QString());
