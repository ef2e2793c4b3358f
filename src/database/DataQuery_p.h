#pragma once

#include "database/Sqlite.h"
#include "database/EnergyDatabase.h"

#include <QStringList>

#include <memory>

// The state of a data query, shared with EnergyDatabase, which fills it and clears it before its
// connection goes away.
struct DataQuery::Private
{
    std::unique_ptr<sqlite::Statement> statement;
    QStringList names;
    bool eof = true;
    bool atFirst = false;

    void clear()
    {
        statement.reset();
        names.clear();
        eof = true;
        atFirst = false;
    }

    void requireActive() const
    {
        if (!statement)
            throw ESQLiteError(QStringLiteral("The data query holds no open result set"));
    }

    // True when a row is current; raises for a closed query or a column that does not exist.
    bool onRow(int index) const
    {
        requireActive();
        if (index < 0 || index >= names.size())
            throw ESQLiteError(QStringLiteral("Field index %1 out of range").arg(index));
        return !eof;
    }

    // Prepares sql on connection, binds params and steps to the first row; raises on any error.
    void run(sqlite::Connection &connection, const QString &sql, const QVariantList &params);

    void stepped(bool row)
    {
        eof = !row;
        // Ending the read lets the write-ahead log be folded back into the file.
        if (eof)
            statement->reset();
    }
};
