/*
 * Checks how a router's login answer is turned into data, with one small text per table row.
 * readLoginAnswer runs on answers it must accept, compared field by field, and on answers it must
 * refuse with EXmlError. Rights and numbers are tested apart from the XML, through a LoginAnswer
 * filled by hand and through plain strings. The last test joins reading and logging: an answer is
 * read, masked by RequestText::maskAnswer and read again by the same reader. Qt Test runs a slot's
 * _data partner first and then the slot once per row.
 */
#include "core/Errors.h"
#include "fritz/LoginAnswer.h"
#include "fritz/RequestText.h"

#include <QtTest>

// A login answer as the router writes it, with the given rights.
static QString sessionInfo(const QString &sid, const QString &rights = QString())
{
    // Both values go in with one call of arg, so a percent sign and digit inside sid are not taken
    // for the second placeholder.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><SessionInfo><SID>%1</SID>"
                          "<Challenge>1234567z</Challenge><BlockTime>0</BlockTime><Rights>%2</Rights>"
                          "</SessionInfo>")
        .arg(sid, rights);
}

// levels elements opened and closed around a SID; each level takes 7 characters.
static QString nested(int levels)
{
    // A level is 3 characters to open and 4 to close; the SID element takes 27 and is a level of
    // its own. So nested(31) is 32 levels deep and 31 * 7 + 27 = 244 characters long.
    QString xml;
    xml.reserve(levels * 7 + 64);
    for (int i = 0; i < levels; ++i)
        xml += QStringLiteral("<a>");
    xml += QStringLiteral("<SID>feedbeeffeedbeef</SID>");
    for (int i = 0; i < levels; ++i)
        xml += QStringLiteral("</a>");
    return xml;
}

class tst_LoginAnswer : public QObject
{
    Q_OBJECT

private slots:
    void readsTheFirstElementOfEachName_data();
    void readsTheFirstElementOfEachName();
    void hostileAnswersAreRefused_data();
    void hostileAnswersAreRefused();
    void homeAutoRight_data();
    void homeAutoRight();
    void loginNumber_data();
    void loginNumber();
    void maskedAnswerReadsAsMask_data();
    void maskedAnswerReadsAsMask();
};

// Column names and types must match the QFETCH lines of the test. A missing element is expected as
// empty text, missing rights as an empty list.
void tst_LoginAnswer::readsTheFirstElementOfEachName_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("sid");
    QTest::addColumn<QString>("challenge");
    QTest::addColumn<QString>("blockTime");
    QTest::addColumn<QStringList>("rights");

    QTest::newRow("session with rights")
        << sessionInfo(
               QStringLiteral("feedbeeffeedbeef"),
               QStringLiteral("<Name>NAS</Name><Access>2</Access><Name>HomeAuto</Name><Access>2</Access>"))
        << "feedbeeffeedbeef"
        << "1234567z"
        << "0" << QStringList{"NAS", "2", "HomeAuto", "2"};
    // The sixteen zeros come back unchanged: the reader does not judge them, that is left to
    // RequestText::isSessionIdValid.
    QTest::newRow("no session, empty rights")
        << sessionInfo(QStringLiteral("0000000000000000")) << "0000000000000000"
        << "1234567z"
        << "0" << QStringList();
    QTest::newRow("second SID ignored")
        << QStringLiteral("<SessionInfo><SID>first</SID><SID>second</SID></SessionInfo>") << "first"
        << ""
        << "" << QStringList();
    QTest::newRow("SID below another element ignored")
        << QStringLiteral("<SessionInfo><x><SID>deep</SID></x><SID>top</SID></SessionInfo>") << "top"
        << ""
        << "" << QStringList();
    QTest::newRow("root named SID has none below it") << QStringLiteral("<SID>root</SID>") << ""
                                                      << ""
                                                      << "" << QStringList();
    // Text is gathered from the whole element: fe, then ed from the nested b, nothing from the
    // comment, be from the CDATA section and the ampersand from its entity.
    QTest::newRow("markup, comment and CDATA inside")
        << QStringLiteral("<S><SID>fe<b>ed</b><!-- c --><![CDATA[be]]>&amp;</SID></S>") << "feedbe&"
        << ""
        << "" << QStringList();
    // Text of blanks alone is dropped, even as a character reference, but blanks around other text
    // are kept, so the 7 keeps both of its own.
    QTest::newRow("blank text and blank character reference are no text")
        << QStringLiteral("<S><SID> </SID><Challenge>&#32;</Challenge><BlockTime> 7 </BlockTime></S>") << ""
        << ""
        << " 7 " << QStringList();
    QTest::newRow("blank CDATA is text") << QStringLiteral("<S><SID><![CDATA[ ]]></SID></S>") << " "
                                         << ""
                                         << "" << QStringList();
    // The children of Rights become one flat list, name and level in turn, which is the form
    // readHomeAutoRight works on.
    QTest::newRow("rights of the first Rights only, nested text joined")
        << QStringLiteral("<S><Rights><Name>Home<i>Auto</i></Name><Access>1</Access></Rights>"
                          "<Rights><Name>NAS</Name></Rights></S>")
        << ""
        << ""
        << "" << QStringList{"HomeAuto", "1"};
    // The deepest nesting still accepted. The sid is empty because only a SID directly below the
    // root is read.
    QTest::newRow("nested 32 levels") << nested(31) << ""
                                      << ""
                                      << "" << QStringList();
    QTest::newRow("namespace prefix is part of the name")
        << QStringLiteral("<S xmlns:x=\"u\"><x:SID>1</x:SID><SID>2</SID></S>") << "2"
        << ""
        << "" << QStringList();
}

void tst_LoginAnswer::readsTheFirstElementOfEachName()
{
    QFETCH(QString, xml);
    QFETCH(QString, sid);
    QFETCH(QString, challenge);
    QFETCH(QString, blockTime);
    QFETCH(QStringList, rights);
    const LoginAnswer answer = readLoginAnswer(xml);
    QCOMPARE(answer.sid, sid);
    QCOMPARE(answer.challenge, challenge);
    QCOMPARE(answer.blockTime, blockTime);
    QCOMPARE(answer.rights, rights);
}

// Only the start of a message is compared, as a parser message may end with a position. Length,
// depth, DOCTYPE and syntax errors are all expected as EXmlError.
void tst_LoginAnswer::hostileAnswersAreRefused_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("messageStart");

    const QString tooLong = QStringLiteral("The login answer is longer than 65536 characters");
    const QString tooDeep = QStringLiteral("The login answer is nested deeper than 32 levels");
    const QString doctype = QStringLiteral("The login answer holds a DOCTYPE, which a router never sends");

    // The tree of this one once took the program down when it was freed, one call per level.
    QTest::newRow("nested 150000 levels (1 MB)") << nested(150000) << tooLong;
    QTest::newRow("65537 characters") << sessionInfo(QString(65537, QLatin1Char('f'))) << tooLong;
    // At 32 * 7 + 27 = 251 characters this can fail on depth only, one level past the accepted
    // nested(31).
    QTest::newRow("nested 33 levels") << nested(32) << tooDeep;
    // 20000 * 3 = 60000 characters stay below the length limit. The depth must be noticed while
    // elements are still being opened, or the error would be the missing end of the document.
    QTest::newRow("opened 20000 levels, never closed")
        << QString(QStringLiteral("<a>")).repeated(20000) << tooDeep;
    QTest::newRow("DOCTYPE with an entity in the SID")
        << QStringLiteral("<!DOCTYPE S [<!ENTITY e \"feedbeeffeedbeef\">]><S><SID>&e;</SID></S>") << doctype;
    // Expanded, the SID would hold 4 * 8 * 8 * 10 = 2560 characters. The DOCTYPE is what gets
    // refused, whatever its entities would grow to.
    QTest::newRow("DOCTYPE with nested entities")
        << QStringLiteral("<!DOCTYPE S [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><S><SID>&c;&c;&c;&c;</SID></S>")
        << doctype;
    QTest::newRow("DOCTYPE with an external subset")
        << QStringLiteral("<!DOCTYPE S SYSTEM \"file:///etc/passwd\"><S><SID>1</SID></S>") << doctype;
    QTest::newRow("DOCTYPE alone") << QStringLiteral("<!DOCTYPE S><S/>") << doctype;
    QTest::newRow("empty") << QString() << "Premature end of document. (line 1, column 0)";
    QTest::newRow("truncated") << QStringLiteral(
                                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><SessionInfo><SID>0000")
                               << "Premature end of document. (line 1, column ";
    QTest::newRow("undeclared entity")
        << QStringLiteral("<S><SID>&e;</SID></S>") << "Entity 'e' not declared.";
    QTest::newRow("second root") << QStringLiteral("<S/><T/>") << "Extra content at end of document.";
}

void tst_LoginAnswer::hostileAnswersAreRefused()
{
    QFETCH(QString, xml);
    QFETCH(QString, messageStart);
    try {
        readLoginAnswer(xml);
        // Reached only when nothing was thrown; QFAIL marks the row as failed and returns.
        QFAIL("no error raised");
    } catch (const EXmlError &e) {
        QVERIFY2(e.message().startsWith(messageStart), qPrintable(e.message()));
    }
}

// The list holds names and levels in pairs. -1 stands for no level found; the 0 in the error rows
// is a filler, since the call throws before it is compared.
void tst_LoginAnswer::homeAutoRight_data()
{
    QTest::addColumn<QStringList>("rights");
    QTest::addColumn<int>("right");
    QTest::addColumn<QString>("error");

    QTest::newRow("NAS 2, HomeAuto 2") << QStringList{"NAS", "2", "HomeAuto", "2"} << 2 << QString();
    QTest::newRow("HomeAuto 1") << QStringList{"HomeAuto", "1"} << 1 << QString();
    QTest::newRow("none") << QStringList() << -1 << QString();
    QTest::newRow("NAS only") << QStringList{"NAS", "2"} << -1 << QString();
    QTest::newRow("HomeAuto without a level") << QStringList{"NAS", "2", "HomeAuto"} << -1 << QString();
    QTest::newRow("HomeAuto twice, the last counts")
        << QStringList{"HomeAuto", "1", "HomeAuto", "2"} << 2 << QString();
    QTest::newRow("level with blanks") << QStringList{"HomeAuto", " 2 "} << 2 << QString();
    QTest::newRow("level not a number")
        << QStringList{"HomeAuto", "x"} << 0 << QStringLiteral("'x' is not a valid integer value");
    // One above the largest 32-bit int, so it must raise an error and not wrap round to a negative
    // level.
    QTest::newRow("level 2147483648") << QStringList{"HomeAuto", "2147483648"} << 0
                                      << QStringLiteral("'2147483648' is not a valid integer value");
}

void tst_LoginAnswer::homeAutoRight()
{
    QFETCH(QStringList, rights);
    QFETCH(int, right);
    QFETCH(QString, error);
    LoginAnswer answer;
    answer.rights = rights;
    try {
        // If the call throws, the catch compares the message, which also fails a row whose error
        // is empty. If it returns where an error was expected, one of these two checks fails.
        QCOMPARE(readHomeAutoRight(answer), right);
        QVERIFY(error.isEmpty());
    } catch (const EConvertError &e) {
        QCOMPARE(e.message(), error);
    }
}

void tst_LoginAnswer::loginNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0") << "0" << 0 << true;
    QTest::newRow("blanks around 12") << " 12\n" << 12 << true;
    QTest::newRow("+7") << "+7" << 7 << true;
    QTest::newRow("-1") << "-1" << -1 << true;
    QTest::newRow("empty") << "" << 0 << false;
    QTest::newRow("1.5") << "1.5" << 0 << false;
    // Too large for a 32-bit int, so refused like text that is no number.
    QTest::newRow("9999999999") << "9999999999" << 0 << false;
}

void tst_LoginAnswer::loginNumber()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(bool, valid);
    try {
        QCOMPARE(readLoginNumber(text), number);
        QVERIFY(valid);
    } catch (const EConvertError &e) {
        QVERIFY(!valid);
        // The message quotes the text as it came in; the empty row expects two quotes with nothing
        // between them.
        QCOMPARE(e.message(), QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value"));
    }
}

void tst_LoginAnswer::maskedAnswerReadsAsMask_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("session") << sessionInfo(QStringLiteral("feedbeeffeedbeef")).toUtf8();
    QTest::newRow("attribute holding >") << QByteArray("<S><SID a=\">\">feedbeeffeedbeef</SID></S>");
    QTest::newRow("CDATA holding a closing tag")
        << QByteArray("<S><SID><![CDATA[</SID>]]>feedbeeffeedbeef</SID></S>");
    // The joined text is feedbeeffeedbeef, so the mask must reach the outer closing tag. Ending at
    // the inner one would leave the last feedbeef in the log.
    QTest::newRow("SID inside SID") << QByteArray("<S><SID>feed<SID>beef</SID>feedbeef</SID></S>");
    // The tag in the comment must not start the masked stretch, or the end of the comment would be
    // masked too and the answer could no longer be read.
    QTest::newRow("SID after one in a comment")
        << QByteArray("<S><!-- <SID> --><SID>feedbeeffeedbeef</SID></S>");
    // Found by fuzz_loginanswer: the mask of "sid=" took the "?" of "?>" with it.
    QTest::newRow("fuzz: sid= inside the XML declaration") << QByteArray(
        "<?yml n=\"1.0\"\xcd sid=ding=2tuf-8*?><SessionInfo><SID>0000000</SID>its></SessionInfo>");
}

// What the log shows of a login answer still reads, and where the client found a session id the
// log has the mask.
void tst_LoginAnswer::maskedAnswerReadsAsMask()
{
    QFETCH(QByteArray, xml);
    const QString text = QString::fromUtf8(xml);
    // Checks the row itself: without an id the client would accept, there would be nothing to
    // hide.
    QVERIFY(RequestText::isSessionIdValid(readLoginAnswer(text).sid));
    const QString masked = RequestText::maskAnswer(text);
    QCOMPARE(readLoginAnswer(masked).sid, RequestText::secretMask());
    // Looks for half of the id, so that a part left over is noticed too. The fuzz row holds no
    // such text and rests on the comparison above.
    QVERIFY2(!masked.contains(QStringLiteral("feedbeef")), qPrintable(masked));
}

// The moc output has to be included after the class, because a Q_OBJECT class declared in a source
// file gets its meta-object code that way.
QTEST_GUILESS_MAIN(tst_LoginAnswer)
#include "tst_loginanswer.moc"
