// Dates as the windows and reports show them: four-digit years, day and month in the locale's way.
#include "core/DateFormats.h"

#include <QtTest>

// Checks the formats for fixed locales, so the result does not depend on the machine's own
// settings. QtTest runs formats() once for each row of formats_data().
class TestDateFormats : public QObject
{
    Q_OBJECT

private slots:
    // The column names and types must match the QFETCH lines in formats(). Each row gives the
    // expected format, the date written with it, and the day and month alone.
    void formats_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("shortFormat");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("dayMonth");

        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "dd.MM.yyyy"
                               << "01.12.2026" << QStringLiteral("1. Dez.");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "M/d/yyyy"
                               << "12/1/2026" << QStringLiteral("Dec 1");
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "dd/MM/yyyy"
                               << "01/12/2026" << QStringLiteral("1 Dec");
        QTest::newRow("ja_JP") << QLocale(QLocale::Japanese, QLocale::Japan) << "yyyy/MM/dd"
                               << "2026/12/01" << QStringLiteral("12月1日");
        // The C locale spells out the month even in the short format.
        QTest::newRow("C") << QLocale::c() << "d MMM yyyy" << "1 Dec 2026" << QStringLiteral("1 Dec");
    }

    void formats()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, shortFormat);
        QFETCH(QString, shortText);
        QFETCH(QString, dayMonth);
        // Day 1 and month 12 reveal a swapped order (12/1 against 01/12) and show whether single
        // digits are padded.
        const QDate date(2026, 12, 1);
        QCOMPARE(shortDateFormat(locale), shortFormat);
        QCOMPARE(shortDate(locale, date), shortText);
        // The widened format reads back what it wrote.
        QCOMPARE(locale.toDate(shortText, shortDateFormat(locale)), date);
        QCOMPARE(locale.toString(date, dayMonthFormat(locale)), dayMonth);
    }
};

QTEST_MAIN(TestDateFormats)
#include "tst_dateformats.moc"
