#include "core/Readings.h"

#include <QByteArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Readings keep four significant digits; past four integer digits they switch to the E form.
constexpr int SignificantDigits = 4;

struct Scale
{
    int divisor;
    int decimals;
};

Scale scaleOf(RouterUnit unit)
{
    switch (unit) {
    case RouterUnit::Milliwatt:
        return {1000, 1};
    case RouterUnit::Millivolt:
    case RouterUnit::WattHour:
        return {1000, 0};
    case RouterUnit::TenthDegree:
        return {10, 1};
    case RouterUnit::HalfDegree:
        return {2, 1};
    }
    return {1, 0};
}

// A reading rounded to its kept digits: the value is sign * 0.d1d2... * 10^intDigits.
struct RoundedDigits
{
    bool negative = false;
    QByteArray digits; // without trailing zeros; empty for zero
    int intDigits = 0;
    int decimals = 0;
};

RoundedDigits roundedDigits(const RouterReading &reading)
{
    const Scale scale = scaleOf(reading.unit);
    // Readings have always passed through a float on their way to the table; keeping that step keeps
    // every stored value as it was. Through double first, so 16 digits and more round as they did.
    const float value = float(double(reading.raw));

    // Dividing by 2 is multiplying by 5 and shifting one decimal: exact for every float.
    double mantissa = std::fabs(double(value));
    int shift = 0;
    switch (scale.divisor) {
    case 2:
        mantissa *= 5;
        shift = 1;
        break;
    case 10:
        shift = 1;
        break;
    case 1000:
        shift = 3;
        break;
    default:
        mantissa /= scale.divisor;
        break;
    }

    RoundedDigits r;
    r.decimals = scale.decimals;
    QByteArray &digits = r.digits;
    int &intDigits = r.intDigits;
    if (mantissa != 0 && mantissa < 1e15 && mantissa == std::floor(mantissa)) {
        // A whole number: its decimal digits are exact, trailing zeros carry nothing.
        digits = QByteArray::number(qint64(mantissa));
        intDigits = int(digits.size()) - shift;
    } else if (mantissa != 0) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%.40e", mantissa);
        const char *e = std::strchr(buf, 'e');
        digits.append(buf[0]);
        digits.append(buf + 2, int(e - buf - 2));
        intDigits = std::atoi(e + 1) + 1 - shift;
    }

    const int keep = std::min(SignificantDigits, intDigits + scale.decimals);
    if (keep < 0) {
        digits.clear();
    } else if (keep < digits.size()) {
        const bool roundUp = digits.at(keep) >= '5';
        digits.truncate(keep);
        if (roundUp) {
            int i = keep - 1;
            while (i >= 0 && digits.at(i) == '9') {
                digits[i] = '0';
                --i;
            }
            if (i >= 0) {
                digits[i] = char(digits.at(i) + 1);
            } else {
                digits.prepend('1');
                ++intDigits;
            }
        }
    }
    while (!digits.isEmpty() && digits.endsWith('0'))
        digits.chop(1);

    if (digits.isEmpty())
        intDigits = 0;
    r.negative = !digits.isEmpty() && value < 0;
    return r;
}

QString writeDigits(const RoundedDigits &r, const QString &separator)
{
    const QByteArray &digits = r.digits;
    const QString sign = r.negative ? QStringLiteral("-") : QString();

    if (r.intDigits > SignificantDigits) {
        QString text = sign + QLatin1Char(digits.at(0));
        if (digits.size() > 1)
            text += separator + QString::fromLatin1(digits.mid(1));
        return text + QLatin1Char('E') + QString::number(r.intDigits - 1);
    }

    QString text = sign;
    if (r.intDigits <= 0) {
        text += QLatin1Char('0');
    } else {
        for (int i = 0; i < r.intDigits; ++i)
            text += QLatin1Char(i < digits.size() ? digits.at(i) : '0');
    }
    if (r.decimals > 0) {
        text += separator;
        for (int i = 0; i < r.decimals; ++i) {
            const int pos = r.intDigits + i;
            text += QLatin1Char(pos >= 0 && pos < digits.size() ? digits.at(pos) : '0');
        }
    }
    return text;
}

} // namespace

double readingValue(const RouterReading &reading)
{
    // The nearest double to the decimal the screen shows, as reading that text back gives.
    const QString text = writeDigits(roundedDigits(reading), QStringLiteral("."));
    return QLocale::c().toDouble(text);
}

QString readingText(const RouterReading &reading, const QLocale &locale)
{
    return writeDigits(roundedDigits(reading), locale.decimalPoint());
}

double tableValue(const std::optional<RouterReading> &reading)
{
    return reading ? readingValue(*reading) : NoReading;
}
