#pragma once

#include <QString>
#include <QStringList>

// The columns of a table of readings, named once for the writer and the readers alike. Users' own
// queries and other programs read them by these names, so they never change.
namespace ReadingColumn {
inline const QString Date = QStringLiteral("Date");
inline const QString Time = QStringLiteral("Time");
inline const QString Volt = QStringLiteral("Volt");
inline const QString Power = QStringLiteral("Power");
inline const QString Current = QStringLiteral("Current");
inline const QString Temp = QStringLiteral("Temp");
inline const QString AIN = QStringLiteral("AIN");
inline const QString DevID = QStringLiteral("DevID");

// In the table's order, as an insert binds them.
inline QStringList all()
{
    return {Date, Time, Volt, Power, Current, Temp, AIN, DevID};
}

// The column list of CREATE TABLE. Tables have always been made with the time column spelt "TIME";
// SQLite matches column names without regard to case, and the stored definition stays as it was.
inline QString definitions()
{
    return QStringLiteral("\"%1\" TEXT, \"%2\" TEXT, \"%3\" REAL, \"%4\" REAL, \"%5\" REAL, \"%6\" REAL, "
                          "\"%7\" TEXT, \"%8\" INTEGER")
        .arg(Date, Time.toUpper(), Volt, Power, Current, Temp, AIN, DevID);
}
} // namespace ReadingColumn
