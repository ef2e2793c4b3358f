#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

// Date formats of a locale as the windows and reports show them. QLocale's short format gives some
// locales a two-digit year ("01.12.26" in German), which reads wrongly beside readings that span
// years; the chart's day axis wants day and month alone in the locale's order and words.

// The locale's short date format with every two-digit year widened to four digits.
QString shortDateFormat(const QLocale &locale);
// The date in that format.
QString shortDate(const QLocale &locale, const QDate &date);

// Day and abbreviated month in the locale's order and punctuation, taken from its long date
// format without weekday and year: "d. MMM" in German ("16. Dez."), "MMM d" in American English
// ("Dec 16"), "d MMM" in British English.
QString dayMonthFormat(const QLocale &locale);
