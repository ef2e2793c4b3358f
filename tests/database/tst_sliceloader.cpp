/*
 * Tests how SliceLoader runs a read from the event loop. start() takes a function that does one
 * slice of work and returns true when the read is complete; the loader calls it again and again,
 * then emits finished() with an error text that is empty on success. The tests count slices and
 * signals to pin down completion, events between slices, cancelling and a slice that throws.
 */
#include "database/SliceLoader.h"

#include "core/Errors.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// The one way the chart, the Energy window and the database check load: slices from the event loop,
// one finished() per read.
class tst_SliceLoader : public QObject
{
    Q_OBJECT

private slots:
    void resultArrivesThroughFinished();
    void eventsRunBetweenSlicesOnly();
    void cancelledReadNeverFinishes();
    void failingSliceEndsTheRead();
};

void tst_SliceLoader::resultArrivesThroughFinished()
{
    SliceLoader loader;
    QSignalSpy finished(&loader, &SliceLoader::finished);
    int slices = 0;
    loader.start([&slices] { return ++slices == 3; });
    QVERIFY(loader.isRunning());
    QCOMPARE(slices, 0); // nothing runs before the event loop does
    QVERIFY(finished.wait(5000));
    QCOMPARE(slices, 3);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QVERIFY(!loader.isRunning());
}

void tst_SliceLoader::eventsRunBetweenSlicesOnly()
{
    SliceLoader loader;
    QSignalSpy finished(&loader, &SliceLoader::finished);
    int slices = 0;
    int eventsSeen = 0;
    int eventsInsideASlice = 0;
    // Stands for user input: it posts itself again while the read runs, so that one such event is
    // waiting between slices. Once the loader has stopped it returns without posting, which ends
    // the chain.
    std::function<void()> userEvent = [&] {
        if (!loader.isRunning())
            return;
        ++eventsSeen;
        if (loader.isInSlice())
            ++eventsInsideASlice;
        QMetaObject::invokeMethod(&loader, userEvent, Qt::QueuedConnection);
    };
    bool alwaysInSlice = true;
    loader.start([&] {
        alwaysInSlice = alwaysInSlice && loader.isInSlice();
        return ++slices == 5;
    });
    QMetaObject::invokeMethod(&loader, userEvent, Qt::QueuedConnection);
    QVERIFY(finished.wait(5000));
    QCOMPARE(eventsInsideASlice, 0);
    QVERIFY(alwaysInSlice);
    // Five slices have four gaps between them, and each gap must let at least one event through.
    QVERIFY2(eventsSeen >= 4, qPrintable(QString::number(eventsSeen)));
}

void tst_SliceLoader::cancelledReadNeverFinishes()
{
    SliceLoader loader;
    QSignalSpy finished(&loader, &SliceLoader::finished);
    int first = 0;
    loader.start([&first] { return ++first == 1000; });
    QCoreApplication::processEvents();
    loader.cancel();
    QVERIFY(!loader.isRunning());
    // The count at the time of cancelling; it must be unchanged after the second read has
    // finished.
    const int sliced = first;
    // A new read after the cancelled one is the only one that ends.
    loader.start([] { return true; });
    QVERIFY(finished.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(first, sliced);
}

void tst_SliceLoader::failingSliceEndsTheRead()
{
    SliceLoader loader;
    QSignalSpy finished(&loader, &SliceLoader::finished);
    int slices = 0;
    loader.start([&slices]() -> bool {
        // The loader has to catch this and pass it on through finished(), with the type name
        // before the message.
        if (++slices == 2)
            throw ESQLiteError(QStringLiteral("disk I/O error"));
        return false;
    });
    QVERIFY(finished.wait(5000));
    QCOMPARE(slices, 2);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("ESQLiteError - disk I/O error"));
    QVERIFY(!loader.isRunning());
}

QTEST_GUILESS_MAIN(tst_SliceLoader)
#include "tst_sliceloader.moc"
