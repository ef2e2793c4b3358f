/*
 * Checks the message functions by putting a recording sink in place of the real one and reading
 * back what arrived there. Each such test creates its sink on the stack and installs it, and
 * cleanup() takes it out again. The tests of the text helpers, the bit helper and the application
 * directory need no sink; they compare return values directly.
 */
#include "support/RecordingMessageSink.h"
#include "core/Messages.h"

#include <QtTest>

namespace {
using RecordingSink = RecordingMessageSink;
} // namespace

class tst_Messages : public QObject
{
    Q_OBJECT

private slots:
    void controlCharactersEscaped_data();
    void controlCharactersEscaped();
    // Qt Test calls this after each test function. The sinks are locals of the tests, so the
    // installed pointer must not stay in place for the next test; null brings the default sink
    // back.
    void cleanup() { setMessageSink(nullptr); }

    void bitTest_data();
    void bitTest();
    void isBitSetAllBits();
    void appDirEndsWithDelimiter();
    void plainTextJoinsPartsWithCrLf_data();
    void plainTextJoinsPartsWithCrLf();
    void errorMessageUsesCloseAndErrorIcon();
    void taskMessagePassesEveryPart();
    void simpleMessageReachesSink();
    void stderrSinkIsDefault();
};

void tst_Messages::bitTest_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1 bit 0") << 1 << 0 << true;
    QTest::newRow("1 bit 1") << 1 << 1 << false;
    QTest::newRow("0x20 bit 5") << 0x20 << 5 << true;
    QTest::newRow("min bit 31") << qint32(0x80000000) << 31 << true;
    QTest::newRow("min bit 30") << qint32(0x80000000) << 30 << false;
    // The bit number counts modulo 32: 32 tests bit 0, 33 tests bit 1, and 255 = 7 * 32 + 31 tests
    // bit 31, which is set in -1.
    QTest::newRow("bit 32 tests bit 0") << 1 << 32 << true;
    QTest::newRow("bit 33 tests bit 1") << 2 << 33 << true;
    QTest::newRow("bit 255 tests bit 31") << -1 << 255 << true;
}

void tst_Messages::bitTest()
{
    QFETCH(qint32, value);
    QFETCH(int, bit);
    QFETCH(bool, expected);
    QCOMPARE(isBitSet(value, quint8(bit)), expected);
}

void tst_Messages::isBitSetAllBits()
{
    for (int bit = 0; bit < 32; ++bit) {
        QVERIFY2(isBitSet(-1, quint8(bit)), qPrintable(QString::number(bit)));
        QVERIFY2(!isBitSet(0, quint8(bit)), qPrintable(QString::number(bit)));
    }
}

void tst_Messages::appDirEndsWithDelimiter()
{
    const QString dir = appDir();
    QVERIFY(dir.endsWith(QLatin1Char('/')));
    // applicationDirPath() needs an application object, which QTEST_GUILESS_MAIN creates before
    // the tests run. It returns the path without a trailing slash, so appDir() has to add one.
    QCOMPARE(dir, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}

void tst_Messages::plainTextJoinsPartsWithCrLf_data()
{
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<QString>("longText");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<QString>("expected");
    // The layout is fixed: short text, CRLF, long text, CRLF, detail, two CRLFs, footer. Empty
    // parts keep their line ends, so a message without detail and footer still ends in three CRLFs
    // after the long text.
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
    // With nothing but separators left, the four CRLFs of the layout remain.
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
    // A failed QCOMPARE leaves the test function, so first() below is not reached with an empty
    // list.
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
    // The result is Close although only Yes and No were offered, so a caller has to expect an
    // answer outside its own buttons.
    QCOMPARE(result, TaskResult::Close);
    const TaskMessage &m = sink.tasks.first();
    // Five different letters joined in a fixed order show a lost part as well as two parts
    // swapped: exchanging detail and footer would give CSLFD.
    QCOMPARE(m.caption + m.shortText + m.longText + m.detailText + m.footer,
             QStringLiteral("CSLDF"));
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
    // Null does not leave the program without a sink: messageSink() must then return one that
    // exists and is not the recording sink installed before.
    setMessageSink(nullptr);
    QVERIFY(messageSink() != nullptr);
    QVERIFY(messageSink() != &sink);
}

void tst_Messages::controlCharactersEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain text and umlauts") << QStringLiteral("Küche 45.3 W") << QStringLiteral("Küche 45.3 W");
    // Line feed is the one control character in these rows that passes unchanged; carriage return
    // and tab are escaped like the others.
    QTest::newRow("line feed kept") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
    // A hex escape in a C++ literal takes all hex digits that follow it. "\x07title" works because
    // t is not one; a text beginning with a to f would need the literal split.
    QTest::newRow("escape sequence") << QStringLiteral("\x1b]0;owned\x07title")
                                     << QStringLiteral("\\x1B]0;owned\\x07title");
    QTest::newRow("carriage return and tab") << QStringLiteral("a\rb\tc") << QStringLiteral("a\\x0Db\\x09c");
    // Escaping does not stop at 0x1F: delete, 0x7F, and 0x9B from the C1 range become a backslash,
    // x and two upper-case hex digits. The ü of the first row, 0xFC, lies above that range and
    // stays.
    QTest::newRow("delete and C1 CSI") << QString(QChar(0x7F)) + QChar(0x9B) + QStringLiteral("2J")
                                       << QStringLiteral("\\x7F\\x9B2J");
    // QChar(0) gives a string of length one, so the NUL is really there to be escaped.
    QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("\\x00");
}

void tst_Messages::controlCharactersEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(escapeControlCharacters(text), expected);
}

QTEST_GUILESS_MAIN(tst_Messages)
#include "tst_messages.moc"
