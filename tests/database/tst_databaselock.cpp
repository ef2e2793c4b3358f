/*
 * Runs DatabaseLock against real files, with a temporary folder for each test. The lock sits at
 * the database's path with ".lock" added, so a test can put a rival QLockFile, a folder or a link
 * there first. What tryLock() did is then read from failure(), isHeldByOther() and holderPid(),
 * and from what is left on disk.
 */
#include "database/DatabaseLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_DatabaseLock : public QObject
{
    Q_OBJECT

private slots:
    void freeLockIsTakenAndGivenBack();
    void lockOfALiveHolderIsRefused();
    void lockPathThatIsNoFileIsRefusedUntouched_data();
    void lockPathThatIsNoFileIsRefusedUntouched();
};

void tst_DatabaseLock::freeLockIsTakenAndGivenBack()
{
    QTemporaryDir dir;
    DatabaseLock lock;
    lock.setDatabaseFile(dir.filePath(QStringLiteral("EnergyLog.db")));
    QVERIFY(lock.tryLock());
    QCOMPARE(lock.failure(), DatabaseLock::Failure::None);
    QVERIFY(QFileInfo(lock.lockFileName()).isFile());
    lock.unlock();
    QVERIFY(!QFileInfo::exists(lock.lockFileName()));
}

void tst_DatabaseLock::lockOfALiveHolderIsRefused()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("EnergyLog.db"));
    // The name must match the one DatabaseLock derives from the database, or the two would not
    // meet and tryLock() would succeed. The holder lives in this very process, which is why its
    // own pid is expected below.
    QLockFile holder(database + QStringLiteral(".lock"));
    QVERIFY(holder.tryLock(0));
    DatabaseLock lock;
    lock.setDatabaseFile(database);
    QVERIFY(!lock.tryLock());
    QCOMPARE(lock.failure(), DatabaseLock::Failure::HeldByOther);
    QVERIFY(lock.isHeldByOther());
    QCOMPARE(lock.holderPid(), QCoreApplication::applicationPid());
}

void tst_DatabaseLock::lockPathThatIsNoFileIsRefusedUntouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to a file") << QStringLiteral("link to a file");
    QTest::newRow("link to a folder") << QStringLiteral("link to a folder");
    QTest::newRow("link to nothing") << QStringLiteral("link to nothing");
}

// A folder or a link at the lock's path is nobody's lock, and no process will ever remove it: it
// is refused as such, and neither it nor what a link points to is read, written or removed.
void tst_DatabaseLock::lockPathThatIsNoFileIsRefusedUntouched()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("EnergyLog.db"));
    const QString lockPath = database + QStringLiteral(".lock");
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    // Begins with a number, as a QLockFile's content does, so a pid read through the link would
    // show up in holderPid(), which has to stay 0.
    const QByteArray targetText = "12345\nhost\napp\n";
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lockPath));
    } else {
        if (kind == QLatin1String("link to a file")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(targetText);
        } else if (kind == QLatin1String("link to a folder")) {
            QVERIFY(QDir().mkdir(target));
        }
        // For "link to nothing" neither branch above made the target, so this link dangles.
        QVERIFY(QFile::link(target, lockPath));
    }
    DatabaseLock lock;
    lock.setDatabaseFile(database);
    // The second attempt has to meet the same obstacle: had the first one cleared the path, this
    // one would succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result<void> locked = lock.tryLock();
        QVERIFY(!locked);
        QCOMPARE(lock.failure(), DatabaseLock::Failure::NotAFile);
        QVERIFY(!lock.isHeldByOther());
        QCOMPARE(lock.holderPid(), 0);
        QCOMPARE(locked.error().kind, ErrorKind::Lock);
        QVERIFY2(locked.error().message.contains(lockPath), qPrintable(locked.error().message));
    }

    const QFileInfo after(lockPath);
    QCOMPARE(after.isSymLink(), kind != QLatin1String("folder"));
    // isDir() follows links while isSymLink() looks at the path itself, so a dangling link passes
    // by the first half and the plain folder by the second.
    QVERIFY(after.isSymLink() || after.isDir());
    if (kind == QLatin1String("link to a file")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), targetText);
    } else if (kind == QLatin1String("link to a folder")) {
        QVERIFY(QDir(target).isEmpty());
    } else if (kind == QLatin1String("link to nothing")) {
        // Creating a file through a dangling link would make its target appear here.
        QVERIFY(!QFileInfo::exists(target));
    }
}

QTEST_GUILESS_MAIN(tst_DatabaseLock)
#include "tst_databaselock.moc"
