/*
 * Parses, prints and multiplies money as whole ten-thousandths, going through a double only to
 * format the amount for the screen.
 */
#include "core/Money.h"

#include <QRegularExpression>

std::optional<Money> Money::fromDecimal(const QString &text)
{
    // At most ten integer digits keep the scaled amount near 10^14, far inside qint64.
    static const QRegularExpression pattern(QStringLiteral("^([+-]?)(\\d{1,10})(?:\\.(\\d{1,4}))?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 whole = match.captured(2).toLongLong();
    // Padding on the right gives the digits their place value: "0.35" yields "3500", and a missing
    // fraction "0000".
    const QString fraction = match.captured(3).leftJustified(4, QLatin1Char('0'));
    qint64 units = whole * UnitsPerCurrencyUnit + fraction.toLongLong();
    if (match.captured(1) == QLatin1String("-"))
        units = -units;
    return Money{units};
}

QString Money::toDecimal() const
{
    // Negating as unsigned also works for the lowest qint64, whose positive counterpart does not
    // fit the signed type.
    const quint64 magnitude = units < 0 ? 0 - quint64(units) : quint64(units);
    QString fraction = QStringLiteral("%1").arg(magnitude % UnitsPerCurrencyUnit, 4, 10, QLatin1Char('0'));
    while (fraction.size() > 2 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return QStringLiteral("%1%2.%3")
        .arg(units < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / UnitsPerCurrencyUnit)
        .arg(fraction);
}

Money costOfEnergy(qint64 wattHours, Money pricePerKWh)
{
    const __int128 product = __int128(wattHours) * pricePerKWh.units;
    const __int128 half = 500;
    // Division truncates toward zero, so half is added with the product's sign. 1500 Wh at 3333
    // units gives 4999500, then 5000 units.
    const __int128 rounded = product >= 0 ? (product + half) / 1000 : (product - half) / 1000;
    return Money{qint64(rounded)};
}

QString formatMoney(Money amount, const QLocale &locale, const QString &currency)
{
    // Cents, rounded half away from zero.
    const qint64 cents = amount.units >= 0 ? (amount.units + 50) / 100 : (amount.units - 50) / 100;
    return locale.toCurrencyString(double(cents) / 100.0, currency.isEmpty() ? locale.currencySymbol() : currency, 2);
}

Money CostSum::total() const
{
    // Wh became mWh here, hence a divisor of a million instead of 1000.
    const __int128 perUnit = 1000000; // milliwatt-hours per kWh
    const __int128 rounded =
        milliWhUnits >= 0 ? (milliWhUnits + perUnit / 2) / perUnit : (milliWhUnits - perUnit / 2) / perUnit;
    return Money{qint64(rounded)};
}
