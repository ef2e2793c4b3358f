#include "fritz/RequestText.h"

#include <QtTest>

// The texts of a router request as sent and as logged, and the login's hash.
class tst_RequestText : public QObject
{
    Q_OBJECT

private slots:
    void sidValidity_data();
    void sidValidity();
    void loginHash_data();
    void loginHash();
    void baseUrlNormalised_data();
    void baseUrlNormalised();
    void queryFormEncodedInOrder();
    void requestUrlMasksSecrets();
    void answerMasksSessionIds_data();
    void answerMasksSessionIds();
    void answerDecodedByDeclaredCharset_data();
    void answerDecodedByDeclaredCharset();
};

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

void tst_RequestText::baseUrlNormalised_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("host name only") << QStringLiteral("fritz.box") << QStringLiteral("http://fritz.box");
    QTest::newRow("no scheme, trailing slash")
        << QStringLiteral(" fritz.box/ ") << QStringLiteral("http://fritz.box");
    QTest::newRow("host and port") << QStringLiteral("192.168.178.1:80")
                                   << QStringLiteral("http://192.168.178.1:80");
    QTest::newRow("https, slashes") << QStringLiteral("https://fritz.box//")
                                    << QStringLiteral("https://fritz.box");
    QTest::newRow("complete") << QStringLiteral("http://fritz.box") << QStringLiteral("http://fritz.box");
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
    const RequestText::QueryParams params = {
        {QStringLiteral("switchcmd"), QStringLiteral("gettemperature")},
        {QStringLiteral("ain"), QStringLiteral("08761 0000434")},
        {QStringLiteral("name"), QStringLiteral("Küche & Bad=1?")},
        {QStringLiteral("a"), QString()},
    };
    QCOMPARE(RequestText::encodeQuery(params),
             QStringLiteral("switchcmd=gettemperature&ain=08761+0000434&name=K%C3%BCche+%26+Bad%3D1%3F&a="));
    QCOMPARE(RequestText::encodeQuery({}), QString());
}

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
    const QString encodedMask = QString::fromLatin1(QUrl::toPercentEncoding(RequestText::secretMask()));
    QCOMPARE(masked, QStringLiteral("http://fritz.box/login_sid.lua?username=admin&response=") + encodedMask +
                         QStringLiteral("&sid=") + encodedMask);
    QVERIFY(!masked.contains(QStringLiteral("feedbeef")));
    QCOMPARE(RequestText::requestUrl(base, QStringLiteral("login_sid.lua"), {}, true),
             QStringLiteral("http://fritz.box/login_sid.lua"));
    QCOMPARE(RequestText::secretMask(), QStringLiteral("********"));
}

void tst_RequestText::answerMasksSessionIds_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("masked");
    const QString mask = RequestText::secretMask();
    QTest::newRow("session id") << QStringLiteral("<SessionInfo><SID>feedbeeffeedbeef</SID></SessionInfo>")
                                << QStringLiteral("<SessionInfo><SID>") + mask +
                                       QStringLiteral("</SID></SessionInfo>");
    QTest::newRow("no session kept") << QStringLiteral("<SID>0000000000000000</SID>")
                                     << QStringLiteral("<SID>0000000000000000</SID>");
    QTest::newRow("zeros prefix masked") << QStringLiteral("<SID>00000000000000001</SID>")
                                         << QStringLiteral("<SID>") + mask + QStringLiteral("</SID>");
    QTest::newRow("plain text") << QStringLiteral("215\n") << QStringLiteral("215\n");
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
    QTest::newRow("none declared") << QByteArray("K\xc3\xbc"
                                                 "che")
                                   << QStringLiteral("text/xml") << kitchen;
    QTest::newRow("no content type") << QByteArray("K\xc3\xbc"
                                                   "che")
                                     << QString() << kitchen;
    QTest::newRow("utf-8") << QByteArray("K\xc3\xbc"
                                         "che")
                           << QStringLiteral("text/xml; charset=utf-8") << kitchen;
    QTest::newRow("latin1") << QByteArray("K\xfc"
                                          "che")
                            << QStringLiteral("text/plain; charset=ISO-8859-1") << kitchen;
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

QTEST_GUILESS_MAIN(tst_RequestText)
#include "tst_requesttext.moc"
