/*
 * Steps through the result of one SQLite statement and converts its columns to Qt types.
 * EnergyDatabase and its like fill the query through Private::run, which leaves it on the first
 * row; callers then loop with atEnd and next and read fields by name or by index. Once the end is
 * reached the statement is reset, and eof alone marks that no row is current. Reading without a
 * row gives an empty or zero value, while a closed query or a wrong column raises.
 */
#include "database/DataQuery_p.h"

#include "core/Errors.h"

#include <QLocale>

#include <sqlite3.h>

#include <cmath>

namespace {

// A text stored where a number is expected; the user's format first, then the engine's own.
double textToDouble(const QString &text)
{
    // With a German locale "230,5" is read at the first try, while "230.5" needs the second. Text
    // that fits neither, the empty one included, raises.
    bool ok = false;
    double value = QLocale().toDouble(text, &ok);
    if (!ok)
        value = QLocale::c().toDouble(text, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

qint64 textToInteger(const QString &text)
{
    bool ok = false;
    qint64 value = QLocale().toLongLong(text, &ok);
    if (!ok)
        value = QLocale::c().toLongLong(text, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

} // namespace

DataQuery::DataQuery() : d(std::make_unique<Private>())
{
}

DataQuery::~DataQuery() = default;

bool DataQuery::isActive() const
{
    return d->statement != nullptr;
}

void DataQuery::first()
{
    d->requireActive();
    // run() has already stepped to the first row, so the usual first() after a query does not
    // execute it a second time.
    if (d->atFirst)
        return;
    d->statement->reset();
    d->atFirst = true;
    try {
        d->stepped(d->statement->step());
    } catch (...) {
        // After a failed step no row is current, so field reads must not reach the statement.
        d->eof = true;
        throw;
    }
}

bool DataQuery::atEnd() const
{
    // Also true for a closed query, without raising.
    return d->eof;
}

void DataQuery::next()
{
    d->requireActive();
    // Stepping a statement that was reset at its end would start it over from the first row.
    if (d->eof)
        return;
    d->atFirst = false;
    try {
        d->stepped(d->statement->step());
    } catch (...) {
        d->eof = true;
        throw;
    }
}

void DataQuery::close()
{
    d->clear();
}

int DataQuery::fieldIndex(const QString &name) const
{
    // Readers go through many rows, mostly naming columns as the table does: that match is cheaper.
    for (int i = 0; i < d->names.size(); ++i) {
        // The exact match is tried on all columns first, so it wins over an earlier column that
        // differs only in case.
        if (d->names.at(i) == name)
            return i;
    }
    for (int i = 0; i < d->names.size(); ++i) {
        if (d->names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

static int requireField(const DataQuery &query, const QString &name)
{
    // A closed query has no names, so it is reported here as a missing field.
    const int index = query.fieldIndex(name);
    if (index < 0)
        throw ESQLiteError(QStringLiteral("Field '%1' not found").arg(name));
    return index;
}

QString DataQuery::fieldAsString(const QString &name) const
{
    return fieldAsString(requireField(*this, name));
}

double DataQuery::fieldAsFloat(const QString &name) const
{
    return fieldAsFloat(requireField(*this, name));
}

qint64 DataQuery::fieldAsInteger(const QString &name) const
{
    return fieldAsInteger(requireField(*this, name));
}

QString DataQuery::fieldAsString(int index) const
{
    if (!d->onRow(index))
        return QString();
    const sqlite::Statement &s = *d->statement;
    switch (s.columnType(index)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER:
        return QString::number(s.columnInt64(index));
    case SQLITE_FLOAT: {
        QLocale locale;
        // 15 digits hide binary rounding: a stored 0.1 + 0.2 reads as 0.3, with the user's decimal
        // sign.
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale.toString(s.columnDouble(index), 'g', 15);
    }
    default:
        return s.columnText(index);
    }
}

QByteArrayView DataQuery::fieldAsUtf8(int index) const
{
    // An empty view stands for no row, an empty text or a value not stored as text; callers then
    // fall back on fieldAsString. The view points into the engine's memory and is good only while
    // the row is current.
    if (!d->onRow(index) || d->statement->columnType(index) != SQLITE_TEXT)
        return QByteArrayView();
    return d->statement->columnUtf8(index);
}

double DataQuery::fieldAsFloat(int index) const
{
    // No row, a null and a stored zero all give 0; fieldIsNull tells the null apart.
    if (!d->onRow(index))
        return 0;
    const sqlite::Statement &s = *d->statement;
    switch (s.columnType(index)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return s.columnDouble(index);
    default:
        return textToDouble(s.columnText(index));
    }
}

qint64 DataQuery::fieldAsInteger(int index) const
{
    if (!d->onRow(index))
        return 0;
    const sqlite::Statement &s = *d->statement;
    switch (s.columnType(index)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
        return s.columnInt64(index);
    case SQLITE_FLOAT: {
        const double value = s.columnDouble(index);
        // The limit lies just under the largest qint64, about 9.22e18, so the rounding cannot
        // overflow. NaN fails isfinite.
        if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(value));
        return qRound64(value);
    }
    default:
        return textToInteger(s.columnText(index));
    }
}

bool DataQuery::fieldIsNull(int index) const
{
    // True without a current row as well; a wrong index raises in onRow.
    return !d->onRow(index) || d->statement->columnType(index) == SQLITE_NULL;
}

void DataQuery::Private::run(sqlite::Connection &connection, const QString &sql, const QVariantList &params)
{
    // Cleared first and filled last, so an error on the way leaves the query closed instead of
    // showing the old rows.
    clear();
    auto prepared = std::make_unique<sqlite::Statement>(connection, sql);
    // SQLite takes an unbound parameter as NULL, so too few values would otherwise just find
    // nothing.
    if (prepared->parameterCount() != params.size())
        throw ESQLiteError(QStringLiteral("The statement takes %1 values, %2 were given")
                               .arg(prepared->parameterCount())
                               .arg(params.size()));
    for (int i = 0; i < params.size(); ++i)
        prepared->bind(i + 1, params.at(i));
    const bool row = prepared->step();
    QStringList columnNames;
    for (int i = 0; i < prepared->columnCount(); ++i)
        columnNames.append(prepared->columnName(i));
    // stepped() may reset the statement, so it has to be in place before that call.
    statement = std::move(prepared);
    names = columnNames;
    atFirst = true;
    stepped(row);
}
