#pragma once

#include "core/Errors.h"

#include <QString>
#include <QVariantList>

#include <memory>

class DataQuery;
class TextLog;
namespace sqlite {
class Connection;
} // namespace sqlite

// A reader's own connection to the database file. Its result set is its own: no other reader's
// query replaces it, and closing the recording connection leaves it alone. It opens the file
// read-only and never changes how other connections lock it; a reader that holds the file
// exclusively holds it only until close(), which its destructor calls. Database failures are
// logged and returned as an Error, never raised. Used by one thread at a time.
class ReadConnection
{
public:
    ReadConnection();
    ~ReadConnection();
    ReadConnection(const ReadConnection &) = delete;
    ReadConnection &operator=(const ReadConnection &) = delete;

    void setLog(TextLog *log); // not owned

    // Opens fileName, or keeps the connection when it is open on that file in that mode. exclusive:
    // no other connection reads or writes the file until close(). Fails with ErrorKind::FileMissing
    // when there is no file; an existing file's failure is logged as well.
    Result<void> open(const QString &fileName, bool exclusive = false);
    void close();
    bool isOpen() const;
    bool isExclusive() const;

    // The reader's one result set, as EnergyDatabase::query gives it; a failure is logged and leaves
    // it inactive. Valid until the next query or close().
    DataQuery *query(const QString &sql, const QVariantList &params = {});
    // 0 when the table cannot be counted (logged).
    quint32 rowCount(const QString &tableName);

    // For readers of their own statements (the ledger's); open only after a successful open().
    sqlite::Connection &connection();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
