#pragma once

#include "core/Errors.h"

#include <QString>

#include <memory>

class QLockFile;

// The mark of the one process that polls into a database: a lock file "<database file>.lock"
// beside it. A lock left by a process that has died is taken over.
class DatabaseLock
{
public:
    DatabaseLock();
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

    // A lock held on another database is given up.
    void setDatabaseFile(const QString &databaseFile);
    QString databaseFile() const { return m_databaseFile; }
    QString lockFileName() const;

    // Succeeds when this object holds the lock now (also when it held it already). On failure
    // (ErrorKind::Lock, saying why), holderPid() names the holder where the lock file tells.
    Result<void> tryLock();
    void unlock();
    bool isLocked() const;

    // Why the last tryLock() failed.
    enum class Failure
    {
        None,
        NoDatabaseFile,
        HeldByOther, // its id may not be written yet
        // Something other than a file stands at the lock's path (a folder, a symbolic link): no
        // process ever removes it, so waiting for it is in vain; it is never followed.
        NotAFile,
        CannotCreate,
    };

    qint64 holderPid() const { return m_holderPid; }
    Failure failure() const { return m_failure; }
    // After a failed tryLock(): another process holds the lock.
    bool isHeldByOther() const { return m_failure == Failure::HeldByOther; }

private:
    QString m_databaseFile;
    std::unique_ptr<QLockFile> m_lock;
    qint64 m_holderPid = 0;
    Failure m_failure = Failure::None;
};
