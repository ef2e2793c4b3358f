/*
 * Builds CSV text cell by cell and, with parseCsv(), splits CSV text back into rows. The cell
 * methods quote where needed and pass through append(), which sets the separators; endRow() closes
 * a row and must follow the last cell of each one. parseCsv() undoes the quoting, but the
 * apostrophe that text() puts before a formula stays in the cell.
 */
#include "reports/CsvWriter.h"

namespace {

// What spreadsheets read as the start of a formula, or (tab, carriage return) skip to find one.
bool looksLikeFormula(const QString &cell)
{
    if (cell.isEmpty())
        return false;
    switch (cell.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    default:
        return false;
    }
}

QString quoted(const QString &cell)
{
    QString text = cell;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool needsQuotes(const QString &cell, QChar separator)
{
    return cell.contains(separator) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n')) ||
           cell.contains(QLatin1Char('\r'));
}

} // namespace

CsvWriter::CsvWriter(const CsvFormat &format) : m_separator(format.separator), m_numbers(format.locale)
{
    // Without this, a locale's grouping could write 1234 as 1,234 or 1.234.
    m_numbers.setNumberOptions(m_numbers.numberOptions() | QLocale::OmitGroupSeparator);
}

CsvWriter &CsvWriter::text(const QString &cell)
{
    // The cell =1+1 is written as "'=1+1", quotes included. Numbers skip this step, so -5 stays a
    // number.
    if (looksLikeFormula(cell))
        append(quoted(QLatin1Char('\'') + cell));
    else
        append(needsQuotes(cell, m_separator) ? quoted(cell) : cell);
    return *this;
}

CsvWriter &CsvWriter::number(double value, int decimals)
{
    const QString cell = m_numbers.toString(value, 'f', decimals);
    append(needsQuotes(cell, m_separator) ? quoted(cell) : cell);
    return *this;
}

CsvWriter &CsvWriter::number(qint64 value)
{
    const QString cell = m_numbers.toString(value);
    append(needsQuotes(cell, m_separator) ? quoted(cell) : cell);
    return *this;
}

CsvWriter &CsvWriter::empty()
{
    append(QString());
    return *this;
}

void CsvWriter::endRow()
{
    m_text += QLatin1Char('\n');
    m_rowStarted = false;
}

void CsvWriter::append(const QString &cell)
{
    // The flag is needed because an empty first cell adds no text: with it, an empty cell before b
    // comes out as ",b".
    if (m_rowStarted)
        m_text += m_separator;
    m_text += cell;
    m_rowStarted = true;
}

QList<QStringList> parseCsv(const QString &text, QChar separator)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool lineHasContent = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes inside a quoted field stand for one, and the second is skipped; a
                // single one closes the quoted part.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            lineHasContent = true;
        } else if (c == separator) {
            row << field;
            field.clear();
            lineHasContent = true;
        } else if (c == QLatin1Char('\n')) {
            // A blank line gives a row without cells, while a line holding just "" gives one empty
            // cell; lineHasContent tells them apart.
            if (lineHasContent || !field.isEmpty())
                row << field;
            rows << row;
            row.clear();
            field.clear();
            lineHasContent = false;
        } else if (c != QLatin1Char('\r')) {
            field += c;
            lineHasContent = true;
        }
    }
    if (lineHasContent || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}
