#include "database/DatabaseLock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>

namespace {

// A lock file still without its holder's id after this long is not being written any more.
constexpr qint64 UnreadableLockStaleSecs = 60;

bool processIsGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The path itself, not what a symbolic link there points to.
bool isSomethingButAFile(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode);
}

} // namespace

DatabaseLock::DatabaseLock() = default;

DatabaseLock::~DatabaseLock() = default;

void DatabaseLock::setDatabaseFile(const QString &databaseFile)
{
    if (databaseFile == m_databaseFile)
        return;
    m_lock.reset();
    m_databaseFile = databaseFile;
    m_holderPid = 0;
    m_failure = Failure::None;
}

QString DatabaseLock::lockFileName() const
{
    return m_databaseFile.isEmpty() ? QString() : m_databaseFile + QStringLiteral(".lock");
}

Result<void> DatabaseLock::tryLock()
{
    m_holderPid = 0;
    m_failure = Failure::None;
    if (m_databaseFile.isEmpty()) {
        m_failure = Failure::NoDatabaseFile;
        return Error{ErrorKind::Lock, QStringLiteral("no database file")};
    }
    if (m_lock && m_lock->isLocked())
        return {};
    // Looked at before the lock reads or removes anything there.
    if (isSomethingButAFile(lockFileName())) {
        m_failure = Failure::NotAFile;
        return Error{ErrorKind::Lock,
                     QStringLiteral("%1 is not a lock file (a folder or a link stands there); remove it")
                         .arg(lockFileName())};
    }
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(lockFileName());
        // Held for as long as the process records: only a dead holder makes a lock stale, never its age.
        m_lock->setStaleLockTime(0);
    }
    if (m_lock->tryLock(0))
        return {};
    if (m_lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString app;
        if (m_lock->getLockInfo(&pid, &host, &app)) {
            // A process id says nothing about another machine sharing the folder.
            if (host == QSysInfo::machineHostName() && processIsGone(pid) && m_lock->removeStaleLockFile() &&
                m_lock->tryLock(0))
                return {};
            m_holderPid = pid;
        } else if (QFileInfo(lockFileName()).lastModified().secsTo(QDateTime::currentDateTime()) >
                   UnreadableLockStaleSecs) {
            // A holder writes its id right after creating the file; one still without it long after
            // was left by a process that died in between.
            if (m_lock->removeStaleLockFile() && m_lock->tryLock(0))
                return {};
        }
        m_failure = Failure::HeldByOther;
        return Error{ErrorKind::Lock, m_holderPid > 0 ? QStringLiteral("held by process %1").arg(m_holderPid)
                                                      : QStringLiteral("held by another process")};
    }
    m_failure = Failure::CannotCreate;
    return Error{ErrorKind::Lock,
                 m_lock->error() == QLockFile::PermissionError
                     ? QStringLiteral("cannot create %1: permission denied").arg(lockFileName())
                     : QStringLiteral("cannot create %1").arg(lockFileName())};
}

void DatabaseLock::unlock()
{
    if (m_lock)
        m_lock->unlock();
}

bool DatabaseLock::isLocked() const
{
    return m_lock && m_lock->isLocked();
}
