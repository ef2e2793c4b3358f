/*
 * Checks that the log keeps entries whole and in order, signals each one, and drops the oldest
 * beyond its limit.
 */
#include "core/TextLog.h"

#include <QSignalSpy>
#include <QtTest>

class tst_TextLog : public QObject
{
    Q_OBJECT

private slots:
    void keepsEntriesInOrder();
    void staysBoundedDroppingOldest();
};

void tst_TextLog::keepsEntriesInOrder()
{
    TextLog log;
    QSignalSpy spy(&log, &TextLog::lineAdded);
    log.add(QStringLiteral("one"));
    log.add(QStringLiteral("two\r\nthree"));
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("one"), QStringLiteral("two\r\nthree")}));
    // The CRLF inside the second entry does not split it, so two signals are expected, not three.
    QCOMPARE(spy.count(), 2);
}

void tst_TextLog::staysBoundedDroppingOldest()
{
    TextLog log(3);
    // With room for three, ten entries leave 7, 8 and 9.
    for (int i = 0; i < 10; ++i)
        log.add(QString::number(i));
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")}));
}

QTEST_GUILESS_MAIN(tst_TextLog)
#include "tst_textlog.moc"
