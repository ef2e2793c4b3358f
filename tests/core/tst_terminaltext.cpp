/*
 * Checks that text meant for a terminal has its control characters replaced by visible codes, so
 * they are printed instead of acted on.
 */
#include "core/TerminalText.h"

#include <QtTest>

class tst_TerminalText : public QObject
{
    Q_OBJECT

private slots:
    void controlCharactersEscaped_data();
    void controlCharactersEscaped();
};

void tst_TerminalText::controlCharactersEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain text and umlauts")
        << QStringLiteral("Küche 45.3 W") << QStringLiteral("Küche 45.3 W");
    // Line feed stays, so text of several lines keeps its shape; carriage return, which could
    // overwrite a line, is escaped.
    QTest::newRow("line feed kept") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
    QTest::newRow("escape sequence") << QStringLiteral("\x1b]0;owned\x07title")
                                     << QStringLiteral("\\x1B]0;owned\\x07title");
    QTest::newRow("carriage return and tab") << QStringLiteral("a\rb\tc") << QStringLiteral("a\\x0Db\\x09c");
    // 0x9B does the work of ESC followed by [ in a single character, so escaping ESC alone would
    // not be enough.
    QTest::newRow("delete and C1 CSI")
        << QString(QChar(0x7F)) + QChar(0x9B) + QStringLiteral("2J") << QStringLiteral("\\x7F\\x9B2J");
    QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("\\x00");
}

void tst_TerminalText::controlCharactersEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(escapeControlCharacters(text), expected);
}

QTEST_GUILESS_MAIN(tst_TerminalText)
#include "tst_terminaltext.moc"
