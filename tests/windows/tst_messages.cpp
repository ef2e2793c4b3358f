/*
 * Checks how messages reach the installed sink and how their parts are joined into plain text.
 * Tests of the show functions install a local recording sink with setMessageSink, call one
 * function and look at what the sink kept. The sink is global state held by pointer, so it is
 * reset after each test.
 */
#include "support/RecordingMessageSink.h"
#include "windows/TaskMessages.h"

#include <QtTest>

namespace {
using RecordingSink = RecordingMessageSink;
} // namespace

class tst_Messages : public QObject
{
    Q_OBJECT

private slots:
    // The sinks are locals of the tests and already destroyed when this runs, so the pointer has
    // to be dropped before the next test uses it.
    void cleanup() { setMessageSink(nullptr); }

    void plainTextJoinsPartsWithCrLf_data();
    void plainTextJoinsPartsWithCrLf();
    void errorMessageUsesCloseAndErrorIcon();
    void taskMessagePassesEveryPart();
    void simpleMessageReachesSink();
    void stderrSinkIsDefault();
};

void tst_Messages::plainTextJoinsPartsWithCrLf_data()
{
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<QString>("longText");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<QString>("expected");
    // Empty parts keep their line breaks. After "Long\r\n" comes the empty detail with its two
    // breaks and then the empty footer, which has none of its own.
    QTest::newRow("short and long only") << "Short"
                                         << "Long"
                                         << ""
                                         << ""
                                         << "Short\r\nLong\r\n\r\n\r\n";
    QTest::newRow("all parts") << "S"
                               << "L"
                               << "D"
                               << "F"
                               << "S\r\nL\r\nD\r\n\r\nF";
    // What remains is the fixed frame of four breaks: one after the short text, one after the long
    // text and two after the detail.
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << ""
                               << "\r\n\r\n\r\n\r\n";
}

void tst_Messages::plainTextJoinsPartsWithCrLf()
{
    QFETCH(QString, shortText);
    QFETCH(QString, longText);
    QFETCH(QString, detail);
    QFETCH(QString, footer);
    QFETCH(QString, expected);
    TaskMessage m;
    m.shortText = shortText;
    m.longText = longText;
    m.detailText = detail;
    m.footer = footer;
    QCOMPARE(plainMessageText(m), expected);
}

void tst_Messages::errorMessageUsesCloseAndErrorIcon()
{
    RecordingSink sink;
    setMessageSink(&sink);
    showErrorMessage(QString(), QStringLiteral("Database file not found!"),
                     QStringLiteral("\"/x/EnergyLog.db\""), QString());
    // Checked before first(), which must not be called on an empty list.
    QCOMPARE(sink.tasks.size(), 1);
    const TaskMessage &m = sink.tasks.first();
    QVERIFY(m.caption.isEmpty());
    QCOMPARE(m.shortText, QStringLiteral("Database file not found!"));
    QCOMPARE(m.longText, QStringLiteral("\"/x/EnergyLog.db\""));
    QVERIFY(m.footer.isEmpty());
    QCOMPARE(m.buttons, TaskButton::Close);
    QCOMPARE(m.icon, TaskIcon::Error);
}

void tst_Messages::taskMessagePassesEveryPart()
{
    RecordingSink sink;
    setMessageSink(&sink);
    const int result =
        showTaskMessage(QStringLiteral("C"), QStringLiteral("S"), QStringLiteral("L"), QStringLiteral("D"),
                        QStringLiteral("F"), TaskButton::Yes | TaskButton::No, TaskIcon::Warning);
    // Close is not among the buttons offered: the value is the recording sink's default answer,
    // handed back to the caller unchanged.
    QCOMPARE(result, TaskResult::Close);
    const TaskMessage &m = sink.tasks.first();
    // One letter per part makes a mix-up visible: with detail and footer swapped the text would
    // read "CSLFD".
    QCOMPARE(m.caption + m.shortText + m.longText + m.detailText + m.footer, QStringLiteral("CSLDF"));
    QCOMPARE(m.buttons, TaskButton::Yes | TaskButton::No);
    QCOMPARE(m.icon, TaskIcon::Warning);
}

void tst_Messages::simpleMessageReachesSink()
{
    RecordingSink sink;
    setMessageSink(&sink);
    showSimpleMessage(QStringLiteral("Device not found"));
    QCOMPARE(sink.simple, QStringList{QStringLiteral("Device not found")});
}

void tst_Messages::stderrSinkIsDefault()
{
    RecordingSink sink;
    setMessageSink(&sink);
    QCOMPARE(messageSink(), &sink);
    setMessageSink(nullptr);
    QVERIFY(messageSink() != nullptr);
    // A null pointer brings back a built-in sink, so callers still have somewhere to send messages
    // after the reset.
    QVERIFY(messageSink() != &sink);
}

// No widgets are created here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(tst_Messages)
#include "tst_messages.moc"
