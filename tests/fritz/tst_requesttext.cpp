/*
 * Checks the text functions around a router request: building its URL, judging and answering a
 * login challenge, decoding the answer, and preparing both URL and answer for the log. Most tests
 * feed the rows of a table to one RequestText function and compare the result with a fixed text;
 * only the mask and the HMAC references are computed. One rule links several tables: sixteen zeros
 * mean no session, so they stay readable in the log, while other contents of a SID element give
 * way to secretMask(). answerForLog is tested last among the log functions, as it combines
 * decoding, cutting and masking.
 */
#include "fritz/RequestText.h"

#include <QMessageAuthenticationCode>
#include <QtTest>

// The texts of a router request as sent and as logged, and the login's hashes.

namespace {

// PBKDF2 with one iteration, worked out by hand from HMAC: U1 = HMAC(key, salt || 00000001).
QString oneIterationReference(const QString &password, const QByteArray &salt1, const QByteArray &salt2)
{
    // The length is given because the block number starts with zero bytes; read as a C string it
    // would be empty. A SHA-256 result fills the 32 bytes wanted, so block number 1 is the only
    // one needed.
    const QByteArray block = QByteArray("\0\0\0\1", 4);
    // hash takes the message first and the key second. The raw 32 bytes of this result, not their
    // hex text, are the key of the second round.
    const QByteArray hash1 =
        QMessageAuthenticationCode::hash(salt1 + block, password.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(salt2 + block, hash1, QCryptographicHash::Sha256).toHex());
}

} // namespace
// Qt Test pairs slots by name: one with a _data partner runs once per row, one without runs a
// single time. Renaming a slot without its partner leaves QFETCH with no data.
class tst_RequestText : public QObject
{
    Q_OBJECT

private slots:
    void sidValidity_data();
    void sidValidity();
    void loginHash_data();
    void loginHash();
    void pbkdf2Response_data();
    void pbkdf2Response();
    void challengeKind_data();
    void challengeKind();
    void baseUrlNormalised_data();
    void baseUrlNormalised();
    void queryFormEncodedInOrder();
    void requestUrlMasksSecrets();
    void answerMasksSessionIds_data();
    void answerMasksSessionIds();
    void answerDecodedByDeclaredCharset_data();
    void answerDecodedByDeclaredCharset();
    void answerForLogIsCut_data();
    void answerForLogIsCut();
    void sameOrigin_data();
    void sameOrigin();
};

// Two texts count as no session: the empty one and exactly sixteen zeros. This is no check of the
// format, as a blank or fifteen zeros pass as valid.
void tst_RequestText::sidValidity_data()
{
    QTest::addColumn<QString>("sid");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("sixteen zeros") << QStringLiteral("0000000000000000") << false;
    QTest::newRow("fifteen zeros") << QStringLiteral("000000000000000") << true;
    QTest::newRow("seventeen zeros") << QStringLiteral("00000000000000000") << true;
    QTest::newRow("session id") << QStringLiteral("a1b2c3d4e5f60718") << true;
    QTest::newRow("blank") << QStringLiteral(" ") << true;
}

void tst_RequestText::sidValidity()
{
    QFETCH(QString, sid);
    QFETCH(bool, valid);
    QCOMPARE(RequestText::isSessionIdValid(sid), valid);
}

void tst_RequestText::loginHash_data()
{
    QTest::addColumn<QString>("challenge");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hash");
    // The router maker's published example.
    QTest::newRow("latin1 umlaut") << QStringLiteral("1234567z") << QStringLiteral("äbc")
                                   << QStringLiteral("9e224a41eeefa284df7bb0f26c2913e2");
    QTest::newRow("ascii") << QStringLiteral("abc") << QStringLiteral("secret")
                           << QStringLiteral("ace0ae6eaa53cc24305f6160a0981c4e");
    // Above U+00FF the router hashes a "." instead.
    QTest::newRow("euro sign") << QStringLiteral("1234567z") << QStringLiteral("ä€c")
                               << QStringLiteral("9d2c8148ab144c4981b68ad77cebb0a4");
    // The four bytes are one character above U+FFFF, which a QString holds as two UTF-16 units.
    // The literal is split because b is a hex digit and would be read as part of the escape before
    // it.
    QTest::newRow("surrogate pair") << QStringLiteral("a")
                                    << QString::fromUtf8("a\xF0\x9F\x98\x80"
                                                         "b")
                                    << QStringLiteral("5ee9e1d54b58d0b9c36e66e1eb08f921");
}

void tst_RequestText::loginHash()
{
    QFETCH(QString, challenge);
    QFETCH(QString, password);
    QFETCH(QString, hash);
    QCOMPARE(RequestText::md5LoginHash(challenge, password), hash);
}

// A challenge has five fields parted by dollar signs: the 2, iterations and salt of the first
// round, iterations and salt of the second. The response is the second salt as it was written, a
// dollar sign and the hash in hex. A challenge that breaks this form gives an empty response.
void tst_RequestText::pbkdf2Response_data()
{
    QTest::addColumn<QString>("challenge");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("response");
    const QString password = QStringLiteral("1example!");
    // The router maker's published example.
    QTest::newRow("2$10000$5A1711$2000$5A1722")
        << QStringLiteral("2$10000$5A1711$2000$5A1722") << password
        << QStringLiteral("5A1722$1798a1672bca7c6463d6b245f82b53703b0f50813401b03e4045a5861e689adb");
    // Salts are bytes: the case of their hex digits changes nothing but the echoed salt.
    QTest::newRow("2$10000$5a1711$2000$5a1722")
        << QStringLiteral("2$10000$5a1711$2000$5a1722") << password
        << QStringLiteral("5a1722$1798a1672bca7c6463d6b245f82b53703b0f50813401b03e4045a5861e689adb");
    // One iteration each is plain HMAC-SHA256 of the salt and block number 1, twice.
    const QByteArray salt1 = QByteArray::fromHex("00");
    const QByteArray salt2 = QByteArray::fromHex("01");
    // Traced: the password is the key for salt byte 00, that result is the key for salt byte 01,
    // and the second salt with a dollar sign goes in front of the 64 hex digits.
    QTest::newRow("2$1$00$1$01") << QStringLiteral("2$1$00$1$01") << QStringLiteral("pw")
                                 << QStringLiteral("01$") +
                                        oneIterationReference(QStringLiteral("pw"), salt1, salt2);
    // The password goes in as UTF-8.
    QTest::newRow("2$1$00$1$01, umlaut")
        << QStringLiteral("2$1$00$1$01") << QStringLiteral("äbc")
        << QStringLiteral("01$") + oneIterationReference(QStringLiteral("äbc"), salt1, salt2);

    // Refused are a wrong number of fields, a first field other than 2, iterations that are zero,
    // signed, padded, not plain digits or too large, and salts that are empty, odd in length or
    // not hex. 10000 iterations pass above and 10000001 do not, so the limit lies between them.
    // QByteArray::fromHex skips characters that are no hex digits, so it would not report the G,
    // the blank or the umlaut by itself.
    const QStringList malformed = {
        QString(),
        QStringLiteral("2$"),
        QStringLiteral("1234567z"),
        QStringLiteral("2$10000$5A1711$2000"),
        QStringLiteral("2$10000$5A1711$2000$5A1722$"),
        QStringLiteral("2$10000$5A1711$2000$5A1722$00"),
        QStringLiteral("3$10000$5A1711$2000$5A1722"),
        QStringLiteral("2$0$5A1711$2000$5A1722"),
        QStringLiteral("2$10000$5A1711$0$5A1722"),
        QStringLiteral("2$-1$5A1711$2000$5A1722"),
        QStringLiteral("2$+10$5A1711$2000$5A1722"),
        QStringLiteral("2$ 10$5A1711$2000$5A1722"),
        QStringLiteral("2$1e4$5A1711$2000$5A1722"),
        QStringLiteral("2$10000001$5A1711$2000$5A1722"),
        QStringLiteral("2$10000$5A1711$99999999999$5A1722"),
        QStringLiteral("2$$5A1711$2000$5A1722"),
        QStringLiteral("2$10000$$2000$5A1722"),
        QStringLiteral("2$10000$5A1711$2000$"),
        QStringLiteral("2$10000$5A171$2000$5A1722"),
        QStringLiteral("2$10000$5A1711$2000$5A17221"),
        QStringLiteral("2$10000$5G1711$2000$5A1722"),
        QStringLiteral("2$10000$5A1711$2000$5A 722"),
        QStringLiteral("2$10000$5A1711$2000$5A17\u00e42"),
    };
    // The challenge is part of the row name, so a failure shows which one was accepted. QCOMPARE
    // takes a null and an empty QString as equal, so either will do as the response.
    for (const QString &challenge : malformed)
        QTest::newRow(qPrintable(QStringLiteral("malformed: ") + challenge))
            << challenge << password << QString();
}

void tst_RequestText::pbkdf2Response()
{
    QFETCH(QString, challenge);
    QFETCH(QString, password);
    QFETCH(QString, response);
    QCOMPARE(RequestText::pbkdf2LoginResponse(challenge, password), response);
}

// The prefix of 2 and dollar sign decides, not the rest: 2abc is no PBKDF2 challenge. The bare
// prefix is one, though pbkdf2LoginResponse has only an empty text for it.
void tst_RequestText::challengeKind_data()
{
    QTest::addColumn<QString>("challenge");
    QTest::addColumn<bool>("pbkdf2");
    QTest::newRow("2$10000$5A1711$2000$5A1722") << QStringLiteral("2$10000$5A1711$2000$5A1722") << true;
    // Malformed, but still no MD5 challenge: the login must not fall back to the weaker hash.
    QTest::newRow("2$") << QStringLiteral("2$") << true;
    QTest::newRow("1234567z") << QStringLiteral("1234567z") << false;
    QTest::newRow("2abc") << QStringLiteral("2abc") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_RequestText::challengeKind()
{
    QFETCH(QString, challenge);
    QFETCH(bool, pbkdf2);
    QCOMPARE(RequestText::isPbkdf2Challenge(challenge), pbkdf2);
}

// Blanks around the address and slashes at its end are removed. http is put in front when no
// scheme is given, and a given scheme is kept.
void tst_RequestText::baseUrlNormalised_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("host name only") << QStringLiteral("fritz.box") << QStringLiteral("http://fritz.box");
    QTest::newRow("no scheme, trailing slash")
        << QStringLiteral(" fritz.box/ ") << QStringLiteral("http://fritz.box");
    // The colon before the port must not be taken for the end of a scheme; this address still
    // needs one.
    QTest::newRow("host and port") << QStringLiteral("192.168.178.1:80")
                                   << QStringLiteral("http://192.168.178.1:80");
    QTest::newRow("https, slashes") << QStringLiteral("https://fritz.box//")
                                    << QStringLiteral("https://fritz.box");
    QTest::newRow("complete") << QStringLiteral("http://fritz.box") << QStringLiteral("http://fritz.box");
    // No address stays no address: it must not become a bare scheme that looks like something was
    // entered.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks") << QStringLiteral("   ") << QString();
}

void tst_RequestText::baseUrlNormalised()
{
    QFETCH(QString, url);
    QFETCH(QString, normalised);
    QCOMPARE(RequestText::normalizeBaseUrl(url), normalised);
}

void tst_RequestText::queryFormEncodedInOrder()
{
    // The pairs are written in the order given here, not sorted by name, so a comes last.
    const RequestText::QueryParams params = {
        {QStringLiteral("switchcmd"), QStringLiteral("gettemperature")},
        {QStringLiteral("ain"), QStringLiteral("08761 0000434")},
        {QStringLiteral("name"), QStringLiteral("Küche & Bad=1?")},
        {QStringLiteral("a"), QString()},
    };
    // The blank becomes a plus sign and the umlaut its two UTF-8 bytes, %C3%BC. The ampersand,
    // equals sign and question mark are escaped; a bare ampersand would start a new parameter in
    // the middle of the name. An empty value keeps its name and equals sign.
    QCOMPARE(RequestText::encodeQuery(params),
             QStringLiteral("switchcmd=gettemperature&ain=08761+0000434&name=K%C3%BCche+%26+Bad%3D1%3F&a="));
    QCOMPARE(RequestText::encodeQuery({}), QString());
}

// The same parameters are written as sent and as logged; the last argument chooses. With true, the
// values of response and sid are replaced, while the user name stays readable.
void tst_RequestText::requestUrlMasksSecrets()
{
    const RequestText::QueryParams params = {
        {QStringLiteral("username"), QStringLiteral("admin")},
        {QStringLiteral("response"), QStringLiteral("abc-0123456789abcdef")},
        {QStringLiteral("sid"), QStringLiteral("feedbeeffeedbeef")},
    };
    const QString base = QStringLiteral("http://fritz.box");
    QCOMPARE(RequestText::requestUrl(base, QStringLiteral("login_sid.lua"), params, false),
             QStringLiteral("http://fritz.box/login_sid.lua?username=admin&response=abc-0123456789abcdef"
                            "&sid=feedbeeffeedbeef"));
    const QString masked = RequestText::requestUrl(base, QStringLiteral("login_sid.lua"), params, true);
    // The mask is percent-encoded like other values, so each asterisk stands in the URL as %2A.
    const QString encodedMask = QString::fromLatin1(QUrl::toPercentEncoding(RequestText::secretMask()));
    QCOMPARE(masked, QStringLiteral("http://fritz.box/login_sid.lua?username=admin&response=") + encodedMask +
                         QStringLiteral("&sid=") + encodedMask);
    QVERIFY(!masked.contains(QStringLiteral("feedbeef")));
    // Without parameters the question mark is left out too.
    QCOMPARE(RequestText::requestUrl(base, QStringLiteral("login_sid.lua"), {}, true),
             QStringLiteral("http://fritz.box/login_sid.lua"));
    // Other rows build their expected text from secretMask(), so a changed mask would pass there;
    // this line pins it.
    QCOMPARE(RequestText::secretMask(), QStringLiteral("********"));
}

// The content of a SID element is replaced by one mask, whatever its length, and the tags around
// it stay as they were written. Values after sid= in a link are masked as well.
void tst_RequestText::answerMasksSessionIds_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("masked");
    const QString mask = RequestText::secretMask();
    QTest::newRow("session id") << QStringLiteral("<SessionInfo><SID>feedbeeffeedbeef</SID></SessionInfo>")
                                << QStringLiteral("<SessionInfo><SID>") + mask +
                                       QStringLiteral("</SID></SessionInfo>");
    // Sixteen zeros open no session, so they are kept and the log still shows that the login gave
    // none.
    QTest::newRow("no session kept") << QStringLiteral("<SID>0000000000000000</SID>")
                                     << QStringLiteral("<SID>0000000000000000</SID>");
    // The content is compared as a whole: one digit after the sixteen zeros makes it an id to
    // hide.
    QTest::newRow("zeros prefix masked") << QStringLiteral("<SID>00000000000000001</SID>")
                                         << QStringLiteral("<SID>") + mask + QStringLiteral("</SID>");
    QTest::newRow("plain text") << QStringLiteral("215\n") << QStringLiteral("215\n");
    // Spellings the router never uses, but a device pretending to be it may.
    QTest::newRow("blank before >") << QStringLiteral("<SID >feedbeef</SID >")
                                    << QStringLiteral("<SID >") + mask + QStringLiteral("</SID >");
    QTest::newRow("attribute") << QStringLiteral("<SID a=\"1\">feedbeef</SID>")
                               << QStringLiteral("<SID a=\"1\">") + mask + QStringLiteral("</SID>");
    QTest::newRow("line breaks in the tags")
        << QStringLiteral("<SID\r\n>feedbeef</SID\n>")
        << QStringLiteral("<SID\r\n>") + mask + QStringLiteral("</SID\n>");
    QTest::newRow("lower case") << QStringLiteral("<sid>feedbeef</sid>")
                                << QStringLiteral("<sid>") + mask + QStringLiteral("</sid>");
    QTest::newRow("mixed case") << QStringLiteral("<Sid>feedbeef</sID>")
                                << QStringLiteral("<Sid>") + mask + QStringLiteral("</sID>");
    // The login reader joins the text of nested elements, so feed and beef are one id to it. The
    // mask therefore replaces the markup between them too.
    QTest::newRow("markup inside") << QStringLiteral("<SID>feed<!-- x --><b>beef</b></SID>")
                                   << QStringLiteral("<SID>") + mask + QStringLiteral("</SID>");
    QTest::newRow("line break inside") << QStringLiteral("<SID>feed\nbeef</SID>")
                                       << QStringLiteral("<SID>") + mask + QStringLiteral("</SID>");
    // With no closing tag, the mask takes the rest of the text. answerForLog needs this when its
    // cut falls inside a SID element.
    QTest::newRow("never closed") << QStringLiteral("<S><SID>feedbeef") << QStringLiteral("<S><SID>") + mask;
    // Here even the opening tag has no end. What there is of it stays, and the mask is appended.
    QTest::newRow("opening tag never closed")
        << QStringLiteral("<SID a=\"1") << QStringLiteral("<SID a=\"1") + mask;
    // A quoted > is part of the attribute. The content starts after the second one, and the tag
    // must come through whole.
    QTest::newRow("attribute holding >") << QStringLiteral("<SID a=\">\">feedbeef</SID>")
                                         << QStringLiteral("<SID a=\">\">") + mask + QStringLiteral("</SID>");
    // The first closing tag is only text of the CDATA section. The x element after the real one
    // has to survive, which shows that the mask does not run on too far.
    QTest::newRow("CDATA holding a closing tag")
        << QStringLiteral("<SID><![CDATA[</SID>]]>feedbeef</SID><x/>")
        << QStringLiteral("<SID>") + mask + QStringLiteral("</SID><x/>");
    // Opening and closing tags are paired: the inner closing tag ends the inner SID only, so beef
    // is still covered.
    QTest::newRow("SID inside SID") << QStringLiteral("<SID>fe<SID>ed</SID>beef</SID><x/>")
                                    << QStringLiteral("<SID>") + mask + QStringLiteral("</SID><x/>");
    // An empty element gets the mask too, so a mask in the log does not prove that an id was
    // there.
    QTest::newRow("empty content") << QStringLiteral("<SID></SID>")
                                   << QStringLiteral("<SID>") + mask + QStringLiteral("</SID>");
    // The elements are judged one by one: the zeros in the middle stay although ids on both sides
    // are masked.
    QTest::newRow("two elements") << QStringLiteral(
                                         "<SID>feedbeef</SID><SID>0000000000000000</SID><SID>beeffeed</SID>")
                                  << QStringLiteral("<SID>") + mask +
                                         QStringLiteral("</SID><SID>0000000000000000</SID><SID>") + mask +
                                         QStringLiteral("</SID>");
    QTest::newRow("no session with attribute kept") << QStringLiteral("<SID a=\"1\">0000000000000000</SID>")
                                                    << QStringLiteral("<SID a=\"1\">0000000000000000</SID>");
    // Such a tag has no content and no closing tag to wait for. Taken for an opening tag, it would
    // mask the x and the rest of the text.
    QTest::newRow("empty element kept")
        << QStringLiteral("<SID/><SID />x") << QStringLiteral("<SID/><SID />x");
    // The name must be SID as a whole; SID at the start or end of a longer name does not count.
    QTest::newRow("other names kept")
        << QStringLiteral("<SIDX>1</SIDX><XSID>2</XSID>") << QStringLiteral("<SIDX>1</SIDX><XSID>2</XSID>");
    // The value ends at the ampersand, so the parameter after it stays readable.
    QTest::newRow("sid in a link") << QStringLiteral("<a href=\"/home.lua?sid=feedbeef&x=1\">")
                                   << QStringLiteral("<a href=\"/home.lua?sid=") + mask +
                                          QStringLiteral("&x=1\">");
    // The value ends before the hyphen: ab is masked and the rest stays, with it the end of the
    // processing instruction. Without that end the masked text could not be read as XML, which
    // tst_LoginAnswer relies on.
    QTest::newRow("sid= followed by markup")
        << QStringLiteral("<?x sid=ab-1?>") << QStringLiteral("<?x sid=") + mask + QStringLiteral("-1?>");
    // From the fuzzer: the login reads the inner element's id; the whole outer element is masked.
    QTest::newRow("id nested in a longer id")
        << QStringLiteral("  <SID>000  <SID>0000000000000000D>0000</SID>00D>0</SID>")
        << QStringLiteral("  <SID>") + mask + QStringLiteral("</SID>");
    // Sixteen zeros are kept after SID= just as they are in an element.
    QTest::newRow("SID in a link, no session kept")
        << QStringLiteral("?SID=0000000000000000&x") << QStringLiteral("?SID=0000000000000000&x");
}

void tst_RequestText::answerMasksSessionIds()
{
    QFETCH(QString, body);
    QFETCH(QString, masked);
    QCOMPARE(RequestText::maskAnswer(body), masked);
}

void tst_RequestText::answerDecodedByDeclaredCharset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("text");
    const QString kitchen = QStringLiteral("K\u00fcche");
    // The literal is split after the umlaut because c is a hex digit and would be read into the
    // escape. With no charset declared the bytes are taken as UTF-8.
    QTest::newRow("none declared") << QByteArray("K\xc3\xbc"
                                                 "che")
                                   << QStringLiteral("text/xml") << kitchen;
    QTest::newRow("no content type") << QByteArray("K\xc3\xbc"
                                                   "che")
                                     << QString() << kitchen;
    QTest::newRow("utf-8") << QByteArray("K\xc3\xbc"
                                         "che")
                           << QStringLiteral("text/xml; charset=utf-8") << kitchen;
    // The single byte fc is the umlaut in ISO-8859-1 but not valid UTF-8. If the charset were
    // ignored, a replacement character would appear and the row would fail.
    QTest::newRow("latin1") << QByteArray("K\xfc"
                                          "che")
                            << QStringLiteral("text/plain; charset=ISO-8859-1") << kitchen;
    // Upper or lower case makes no difference to the parameter name, and quotes around its value
    // are not part of the charset.
    QTest::newRow("quoted, upper case") << QByteArray("K\xfc"
                                                      "che")
                                        << QStringLiteral("text/plain; Charset=\"iso-8859-1\"") << kitchen;
    QTest::newRow("unknown falls back to utf-8")
        << QByteArray("K\xc3\xbc"
                      "che")
        << QStringLiteral("text/plain; charset=x-nonsense") << kitchen;
}

void tst_RequestText::answerDecodedByDeclaredCharset()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, text);
    QCOMPARE(RequestText::decodeAnswer(body, contentType), text);
}

// The limit of 65536 counts bytes of the body as received, and the note at the end names both the
// limit and the full size.
void tst_RequestText::answerForLogIsCut_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");
    const QByteArray full(65536, 'x');
    QTest::newRow("short") << QByteArray("215\n") << QStringLiteral("215\n");
    // The limit itself still fits: these bytes are logged whole and without a note. In the next
    // row the one byte more, the y, is dropped and the note added.
    QTest::newRow("65536 bytes") << full << QString::fromLatin1(full);
    QTest::newRow("65537 bytes") << full + 'y'
                                 << QString::fromLatin1(full) +
                                        QStringLiteral(" (answer cut at 65536 of 65537 bytes)");
    // As a recorder once kept them, 31 MB a line.
    QTest::newRow("31457280 bytes") << QByteArray(31457280, 'x')
                                    << QString::fromLatin1(full) +
                                           QStringLiteral(" (answer cut at 65536 of 31457280 bytes)");
    const QByteArray head(65530, 'x');
    // 65530 bytes and the 5 of the opening tag leave room for one more, so the cut text ends in
    // the tag and a single f. That counts as an element never closed and is masked to the end. The
    // full size is 65530 + 27 = 65557.
    QTest::newRow("SID split by the cut")
        << head + "<SID>feedbeeffeedbeef</SID>"
        << QString::fromLatin1(head) + QStringLiteral("<SID>") + RequestText::secretMask() +
               QStringLiteral(" (answer cut at 65536 of 65557 bytes)");
    // The element takes 27 bytes, so 65536 - 27 = 65509 of the x fit before the cut. The mask is 8
    // characters shorter than the id, yet no further x moves up to fill the gap: the cut comes
    // before the masking.
    QTest::newRow("SID before the cut")
        << QByteArray("<SID>feedbeeffeedbeef</SID>") + full
        << QStringLiteral("<SID>") + RequestText::secretMask() + QStringLiteral("</SID>") +
               QString::fromLatin1(full.left(65536 - 27)) +
               QStringLiteral(" (answer cut at 65536 of 65563 bytes)");
}

void tst_RequestText::answerForLogIsCut()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    QCOMPARE(RequestText::answerForLog(body, QStringLiteral("text/xml; charset=utf-8")), logged);
}

// An origin is scheme, host and port in lower case, with the default port written out: 80 for
// http, 443 for https. For ftp no port is added. The last column tells whether the address shares
// its origin with the plain router address used in the test.
void tst_RequestText::sameOrigin_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("same");
    const QString router = QStringLiteral("http://fritz.box");
    QTest::newRow("another path") << QStringLiteral("http://fritz.box/login_sid.lua?x=1")
                                  << QStringLiteral("http://fritz.box:80") << true;
    QTest::newRow("default port named")
        << QStringLiteral("http://fritz.box:80/") << QStringLiteral("http://fritz.box:80") << true;
    QTest::newRow("upper case") << QStringLiteral("HTTP://FRITZ.Box/x")
                                << QStringLiteral("http://fritz.box:80") << true;
    QTest::newRow("another port") << QStringLiteral("http://fritz.box:8080/")
                                  << QStringLiteral("http://fritz.box:8080") << false;
    QTest::newRow("https") << QStringLiteral("https://fritz.box/") << QStringLiteral("https://fritz.box:443")
                           << false;
    QTest::newRow("another host") << QStringLiteral("http://192.168.178.1/")
                                  << QStringLiteral("http://192.168.178.1:80") << false;
    // What stands before the @ is a user name. The host is the part after it, so this address
    // leads elsewhere although it begins like the router's.
    QTest::newRow("host as user name") << QStringLiteral("http://fritz.box@evil.example/")
                                       << QStringLiteral("http://evil.example:80") << false;
    // Apart from upper and lower case, host names are compared as written, so the dot makes this
    // another host.
    QTest::newRow("host with a trailing dot")
        << QStringLiteral("http://fritz.box./") << QStringLiteral("http://fritz.box.:80") << false;
    QTest::newRow("IPv6") << QStringLiteral("http://[::1]:49000/") << QStringLiteral("http://[::1]:49000")
                          << false;
    QTest::newRow("another scheme") << QStringLiteral("ftp://fritz.box/") << QStringLiteral("ftp://fritz.box")
                                    << false;
    // Without scheme and host there is no origin. The result is empty and does not match the
    // router, even though a browser would resolve such a path against it.
    QTest::newRow("relative") << QStringLiteral("/login_sid.lua") << QString() << false;
    QTest::newRow("empty") << QString() << QString() << false;
}

void tst_RequestText::sameOrigin()
{
    QFETCH(QString, url);
    QFETCH(QString, origin);
    QFETCH(bool, same);
    QCOMPARE(RequestText::originOf(url), origin);
    // Asked both ways round, since the result must not depend on which address comes first.
    QCOMPARE(RequestText::isSameOrigin(url, QStringLiteral("http://fritz.box")), same);
    QCOMPARE(RequestText::isSameOrigin(QStringLiteral("http://fritz.box"), url), same);
}

// A QCoreApplication is enough for these tests, so they also run where there is no display.
QTEST_GUILESS_MAIN(tst_RequestText)
#include "tst_requesttext.moc"
