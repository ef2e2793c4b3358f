#pragma once

#include <QChar>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

// How a CSV file separates its fields and writes its numbers.
struct CsvFormat
{
    QChar separator = QLatin1Char(',');
    // Numbers take its decimal mark, without group separators.
    QLocale locale;
};

// Every CSV text the program writes, a row at a time. A cell holding the separator, a quote or a line
// break is quoted. A text cell that a spreadsheet would take for a formula (it begins with =, +, -, @,
// a tab or a carriage return) is quoted with a ' in front, so that a device named "=HYPERLINK(...)"
// shows as its name and does nothing. Numbers are written as numbers, a negative one included.
class CsvWriter
{
public:
    explicit CsvWriter(const CsvFormat &format = CsvFormat());

    // Names, AINs, captions, dates: anything that is not a number the program worked out.
    CsvWriter &text(const QString &cell);
    CsvWriter &number(double value, int decimals);
    CsvWriter &number(qint64 value);
    CsvWriter &empty();
    // Ends the row; a row without cells is a blank line.
    void endRow();

    QString toString() const { return m_text; }

private:
    void append(const QString &cell);

    QChar m_separator;
    QLocale m_numbers;
    QString m_text;
    bool m_rowStarted = false;
};

// Splits CSV text as CsvWriter writes it into rows of fields (quotes undone, a guarding ' kept).
QList<QStringList> parseCsv(const QString &text, QChar separator);
