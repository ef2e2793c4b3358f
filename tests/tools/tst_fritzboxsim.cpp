// Smoke test of the FRITZ!Box simulator through SimProcess: the login, the device list, refusals, faults.

#include "support/SimProcess.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <cmath>
#include <thread>

namespace {

// The router's login response, computed independently of the simulator.
QString md5Response(const QString &challenge, const QString &password)
{
    QString text = challenge + QLatin1Char('-') + password;
    // Characters beyond Latin-1 are replaced by a dot before hashing: "p€ss" is hashed as "p.ss",
    // while "ä" (0xE4) stays as it is.
    for (QChar &c : text) {
        if (c.unicode() > 0xff)
            c = QLatin1Char('.');
    }
    // The digest runs over UTF-16 in little-endian order without a byte-order mark: "a" gives the
    // bytes 61 00. After the replacement above the high byte is 0 for each character of the text.
    QByteArray utf16le;
    for (const QChar c : std::as_const(text)) {
        utf16le.append(char(c.unicode() & 0xff));
        utf16le.append(char(c.unicode() >> 8));
    }
    // The response repeats the challenge in clear, followed by a dash and the 32 hex digits of the
    // digest.
    return challenge + QLatin1Char('-') +
           QString::fromLatin1(QCryptographicHash::hash(utf16le, QCryptographicHash::Md5).toHex());
}

// PBKDF2-HMAC-SHA256, one 32-byte block, as RFC 8018 defines it.
QByteArray pbkdf2Sha256(const QByteArray &key, const QByteArray &salt, int iterations)
{
    // The four bytes 00000001 are the number of the block; one block is enough because SHA-256
    // already gives the 32 bytes wanted. QMessageAuthenticationCode::hash() takes the message
    // first and the key second. This first HMAC counts as iteration one, which is why the loop
    // below starts at 1 and does nothing for a count of 1.
    QByteArray u = QMessageAuthenticationCode::hash(salt + QByteArray::fromHex("00000001"), key,
                                                    QCryptographicHash::Sha256);
    QByteArray sum = u;
    for (int i = 1; i < iterations; ++i) {
        u = QMessageAuthenticationCode::hash(u, key, QCryptographicHash::Sha256);
        // The result is the XOR of all the rounds, not the last round alone, so `sum` collects
        // while `u` feeds the next round.
        for (qsizetype j = 0; j < sum.size(); ++j)
            sum[j] = char(sum.at(j) ^ u.at(j));
    }
    return sum;
}

// The response to a "2$<iter1>$<salt1>$<iter2>$<salt2>" challenge, computed independently of the simulator.
QString pbkdf2Response(const QString &challenge, const QString &password)
{
    // The five parts are the method number 2, the first count, the first salt, the second count
    // and the second salt. Anything else, an MD5 challenge for instance, gives a null response.
    const QStringList parts = challenge.split(QLatin1Char('$'));
    if (parts.size() != 5)
        return QString();
    // The first stage is keyed with the password's UTF-8 bytes, the second with the raw 32 bytes
    // of the first result, not with their hex form. For "2$10000$5A1711$2000$5A1722" that is 10000
    // rounds with the salt bytes 5A 17 11, then 2000 rounds with 5A 17 22.
    const QByteArray hash1 =
        pbkdf2Sha256(password.toUtf8(), QByteArray::fromHex(parts.at(2).toLatin1()), parts.at(1).toInt());
    const QByteArray hash2 =
        pbkdf2Sha256(hash1, QByteArray::fromHex(parts.at(4).toLatin1()), parts.at(3).toInt());
    // The second salt goes back exactly as it was written in the challenge, so the case of its hex
    // digits is kept.
    return parts.at(4) + QLatin1Char('$') + QString::fromLatin1(hash2.toHex());
}

// A body that is not well-formed XML, an empty or null one included, gives a null element. Callers
// can pass that on to childText() and get an empty string, so a missing answer shows up as a
// failed comparison.
QDomElement sessionInfo(const QByteArray &xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml))
        return QDomElement();
    return doc.documentElement();
}

// A missing child and an empty one look alike here: both give an empty string.
QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text();
}

// The series of a getbasicdevicestats answer keyed "<element>/<grid>", each with its values and datatime.
struct StatsSeries
{
    // Newest value first; a "-" marks a value that the router does not have.
    QStringList values;
    QString dataTime; // empty when the attribute is missing
    // Tells a missing attribute from an empty one, which dataTime alone cannot.
    bool hasDataTime = false;
};

// An answer that is not XML, or whose root is not devicestats, gives an empty map. The grid is
// part of the key because an outlet has two energy series: "energy/86400" for the days and
// "energy/2678400" for the months.
QMap<QString, StatsSeries> statsSeries(const QByteArray &xml)
{
    QMap<QString, StatsSeries> result;
    QDomDocument doc;
    if (!doc.setContent(xml) || doc.documentElement().tagName() != QLatin1String("devicestats"))
        return result;
    for (QDomElement kind = doc.documentElement().firstChildElement(); !kind.isNull();
         kind = kind.nextSiblingElement()) {
        for (QDomElement stats = kind.firstChildElement(QStringLiteral("stats")); !stats.isNull();
             stats = stats.nextSiblingElement(QStringLiteral("stats"))) {
            StatsSeries series;
            series.values = stats.text().split(QLatin1Char(','));
            series.hasDataTime = stats.hasAttribute(QStringLiteral("datatime"));
            series.dataTime = stats.attribute(QStringLiteral("datatime"));
            // A count attribute that disagrees with the values is turned into an extra first
            // entry. The callers' checks of size or first value then fail, and the text says why.
            if (stats.attribute(QStringLiteral("count")).toInt() != series.values.size())
                series.values.prepend(QStringLiteral("count differs"));
            result.insert(kind.tagName() + QLatin1Char('/') + stats.attribute(QStringLiteral("grid")), series);
        }
    }
    return result;
}

// A "-" adds nothing, so the sum of a series with gaps is that of the known values: "1", "-", "3"
// gives 4.
qint64 sumOf(const QStringList &values)
{
    qint64 sum = 0;
    for (const QString &value : values)
        sum += value == QLatin1String("-") ? 0 : value.toLongLong();
    return sum;
}

} // namespace

// Tests that talk to a simulator start one of their own, so sessions, counters and faults begin
// fresh and the expected numbers can be exact. Router pages are fetched with get(), while
// control() sets up a situation or reads the statistics afterwards. A slot ending in _data fills
// the table for the slot of the same name, which then runs once for each row.
class TestFritzBoxSim : public QObject
{
    Q_OBJECT

private:
    // Logs in with the given password; returns the SessionInfo element of the answer.
    QDomElement login(SimProcess &sim, const QString &user, const QString &password)
    {
        // Logging in takes two requests to the login page: this one for a challenge, the next with
        // the response to it. Both show up in the simulator's request counter for that page.
        // Without version=2 the default login mode hands out an MD5 challenge, so md5Response()
        // fits.
        const QDomElement first = sessionInfo(sim.get(QStringLiteral("login_sid.lua")));
        const QString challenge = childText(first, QStringLiteral("Challenge"));
        if (challenge.isEmpty())
            return QDomElement();
        // Only the user name needs encoding for the names used here; the MD5 response consists of
        // the challenge, a dash and hex digits.
        const QString query =
            QStringLiteral("login_sid.lua?username=%1&response=%2")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(user)), md5Response(challenge, password));
        return sessionInfo(sim.get(query));
    }

    // When the control request fails, this gives an empty object, whose counters all read as 0.
    QJsonObject statsOf(SimProcess &sim)
    {
        return QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
    }

    // Uses the default user and password of SimProcess::Options, so it suits only a simulator
    // started with those. A refused login gives sixteen zeros, not an empty string.
    QString loginSid(SimProcess &sim)
    {
        return childText(login(sim, QStringLiteral("admin"), QStringLiteral("secret")),
                         QStringLiteral("SID"));
    }

private slots:
    // Checks the helper against a fixed pair without any simulator. If this passes and a login
    // test fails, the two sides disagree about something other than the MD5 sum. The "ä" makes
    // sure that Latin-1 characters are kept and not replaced by a dot.
    void responseHelperMatchesAvmExample()
    {
        QCOMPARE(md5Response(QStringLiteral("1234567z"), QStringLiteral("äbc")),
                 QStringLiteral("1234567z-9e224a41eeefa284df7bb0f26c2913e2"));
    }

    // The same for the two-stage response, again with fixed values. The different counts, 10000
    // and 2000, and the different salts would expose stages that are swapped.
    void pbkdf2HelperMatchesAvmExample()
    {
        QCOMPARE(pbkdf2Response(QStringLiteral("2$10000$5A1711$2000$5A1722"), QStringLiteral("1example!")),
                 QStringLiteral("5A1722$1798a1672bca7c6463d6b245f82b53703b0f50813401b03e4045a5861e689adb"));
    }

    // Mode and request decide together. A plain request gets an MD5 challenge unless the mode is
    // pbkdf2, and one with version=2 gets a PBKDF2 challenge unless the mode is md5. The rows
    // without a mode expect the same as "both".
    void loginModeDecidesChallengeAndResponse_data()
    {
        QTest::addColumn<QString>("mode"); // empty: the default
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("pbkdf2");
        QTest::newRow("md5, plain") << QStringLiteral("md5") << QString() << false;
        QTest::newRow("md5, version=2") << QStringLiteral("md5") << QStringLiteral("?version=2") << false;
        QTest::newRow("pbkdf2, plain") << QStringLiteral("pbkdf2") << QString() << true;
        QTest::newRow("pbkdf2, version=2")
            << QStringLiteral("pbkdf2") << QStringLiteral("?version=2") << true;
        QTest::newRow("both, plain") << QStringLiteral("both") << QString() << false;
        QTest::newRow("both, version=2") << QStringLiteral("both") << QStringLiteral("?version=2") << true;
        QTest::newRow("default, plain") << QString() << QString() << false;
        QTest::newRow("default, version=2") << QString() << QStringLiteral("?version=2") << true;
    }

    void loginModeDecidesChallengeAndResponse()
    {
        QFETCH(QString, mode);
        QFETCH(QString, query);
        QFETCH(bool, pbkdf2);
        SimProcess::Options options;
        // One character within Latin-1 and one beyond it, so the two methods treat the password
        // differently: MD5 hashes it as "päss.", PBKDF2 takes the UTF-8 bytes of the unchanged
        // text.
        options.password = QStringLiteral("päss€");
        if (!mode.isEmpty())
            options.extraArgs = QStringList{QStringLiteral("--login"), mode};
        SimProcess sim(options);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));

        const auto challenge = [&] {
            return childText(sessionInfo(sim.get(QStringLiteral("login_sid.lua") + query)),
                             QStringLiteral("Challenge"));
        };
        // The response is encoded because the PBKDF2 form has a '$' between salt and hash. The
        // lambda returns the SID of the answer, which is all that the checks below need.
        const auto answer = [&](const QString &response) {
            return childText(sessionInfo(sim.get(QStringLiteral("login_sid.lua?username=admin&response=") +
                                                 QString::fromLatin1(QUrl::toPercentEncoding(response)))),
                             QStringLiteral("SID"));
        };
        // Answers with the method that the row expects, so the same steps serve both kinds of
        // challenge.
        const auto respond = [&](const QString &issued, const QString &password) {
            return pbkdf2 ? pbkdf2Response(issued, password) : md5Response(issued, password);
        };
        // This is the SID in an answer that carries no session.
        const QString noSession = QStringLiteral("0000000000000000");
        // Each failure blocks the next attempt for a while; the test lifts the block instead of waiting.
        const auto unblock = [&] {
            // A failing QCOMPARE returns from this lambda only: the failure is recorded, but the
            // steps after the call still run.
            QCOMPARE(sim.control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("0")}}),
                     QStringLiteral("OK"));
        };

        const QString first = challenge();
        // A literal 2, then twice a count without leading zero and a salt made of whole hex bytes.
        // The MD5 form below is eight lower-case hex digits, so neither pattern can match the
        // other's challenge.
        static const QRegularExpression pbkdf2Form(
            QStringLiteral("^2\\$[1-9][0-9]*\\$([0-9A-Fa-f]{2})+\\$[1-9][0-9]*\\$([0-9A-Fa-f]{2})+$"));
        static const QRegularExpression md5Form(QStringLiteral("^[0-9a-f]{8}$"));
        QVERIFY2((pbkdf2 ? pbkdf2Form : md5Form).match(first).hasMatch(), qPrintable(first));

        // The wrong password fails, and so does the other method's response to the same challenge.
        QCOMPARE(answer(respond(first, QStringLiteral("pass"))), noSession);
        // Fetched while the block from the first failure may still run: asking for a challenge is
        // not a login attempt, so only the answers need the block lifted.
        const QString second = challenge();
        // For an MD5 row the foreign response merely has the PBKDF2 shape: a text, a '$' and 64
        // hex digits, as many as a 32-byte hash needs.
        const QString otherMethod = pbkdf2 ? md5Response(second, options.password)
                                           : second + QStringLiteral("$") + QString(64, QLatin1Char('0'));
        unblock();
        QCOMPARE(answer(otherMethod), noSession);
        // Each challenge answers one login only, right or wrong.
        unblock();
        // The response is the right one this time. It has to fail only because `second` was
        // already spent on the attempt before.
        QCOMPARE(answer(respond(first, options.password)), noSession);

        unblock();
        // Needs a challenge of its own, since both earlier ones are used up.
        const QString sid = answer(respond(challenge(), options.password));
        QCOMPARE(sid.size(), 16);
        QVERIFY(sid != noSession);
        const QJsonObject stats =
            QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
        QCOMPARE(stats.value(QStringLiteral("logins")).toInt(), 1);
        // The three failures are the wrong password, the other method and the spent challenge.
        // They are counted here because unblock() ran before the second and third; an attempt
        // during a block goes to blockedLogins instead.
        QCOMPARE(stats.value(QStringLiteral("failedLogins")).toInt(), 3);
    }

    // The refusal shows only through start(): a simulator that quits over the argument prints no
    // "listening on" line, so the wait for the port ends without one.
    void unknownLoginModeIsRefused()
    {
        SimProcess::Options options;
        options.extraArgs = QStringList{QStringLiteral("--login"), QStringLiteral("sha1")};
        SimProcess sim(options);
        QVERIFY(!sim.start());
    }

    // One password for each way md5Response() treats characters: plain ASCII, Latin-1 that is
    // kept, and a character beyond it that is hashed as a dot.
    void loginAcceptsRightPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << QStringLiteral("secret");
        QTest::newRow("latin1") << QStringLiteral("äbc");
        QTest::newRow("beyond latin1") << QStringLiteral("p€ss");
    }

    void loginAcceptsRightPassword()
    {
        QFETCH(QString, password);
        SimProcess::Options options;
        options.password = password;
        SimProcess sim(options);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));

        const QDomElement info = login(sim, QStringLiteral("admin"), password);
        QVERIFY(!info.isNull());
        const QString sid = childText(info, QStringLiteral("SID"));
        QCOMPARE(sid.size(), 16);
        QVERIFY(sid != QStringLiteral("0000000000000000"));
        QCOMPARE(childText(info, QStringLiteral("BlockTime")), QStringLiteral("0"));
        const QDomElement rights = info.firstChildElement(QStringLiteral("Rights"));
        // The right is looked up by position: the second Name under Rights has to be HomeAuto, so
        // the order in the answer matters.
        QCOMPARE(rights.firstChildElement(QStringLiteral("Name"))
                     .nextSiblingElement(QStringLiteral("Name"))
                     .text(),
                 QStringLiteral("HomeAuto"));

        // The session is known to the router from now on.
        const QDomElement again = sessionInfo(sim.get(QStringLiteral("login_sid.lua?sid=") + sid));
        QCOMPARE(childText(again, QStringLiteral("SID")), sid);
        const QJsonObject stats =
            QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
        QCOMPARE(stats.value(QStringLiteral("logins")).toInt(), 1);
        // Three requests reached the login page: the challenge, the response and the check with
        // the sid. The control requests go to another path and do not count here.
        QCOMPARE(
            stats.value(QStringLiteral("requests")).toObject().value(QStringLiteral("login_sid.lua")).toInt(),
            3);
    }

    void loginRefusesWrongCredentials()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));

        // Differs from the real password only in the case of its first letter.
        QDomElement info = login(sim, QStringLiteral("admin"), QStringLiteral("Secret"));
        QCOMPARE(childText(info, QStringLiteral("SID")), QStringLiteral("0000000000000000"));
        // A refusal brings a challenge along, so a client has what it needs for another attempt.
        QVERIFY(!childText(info, QStringLiteral("Challenge")).isEmpty());
        // Without a session no right may be listed; an absent Rights element satisfies this as
        // well.
        QVERIFY(info.firstChildElement(QStringLiteral("Rights")).firstChildElement().isNull());
        const int firstBlock = childText(info, QStringLiteral("BlockTime")).toInt();
        QVERIFY(firstBlock > 0);

        // Lifted rather than waited for: the failures in a row still count.
        QCOMPARE(sim.control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("0")}}),
                 QStringLiteral("OK"));
        // An unknown user with a valid password is refused in the same way, and it counts as the
        // second failure in a row. That is why the block has to be longer than the first.
        info = login(sim, QStringLiteral("root"), QStringLiteral("secret"));
        QCOMPARE(childText(info, QStringLiteral("SID")), QStringLiteral("0000000000000000"));
        QVERIFY(childText(info, QStringLiteral("BlockTime")).toInt() > firstBlock);
    }

    // With --tls: HTTPS with the printed key, a login over it, and a new key on request.
    void tlsServesThePrintedKeyAndRenewsIt()
    {
        SimProcess::Options options;
        options.tls = true;
        SimProcess sim(options);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QVERIFY(sim.baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));
        const QString firstPin = sim.certificatePin();
        QVERIFY(firstPin.startsWith(QLatin1String("sha256//")));
        // A fingerprint has 32 bytes of two hex digits each with 31 separators between them: 32 *
        // 3 - 1 = 95 characters.
        QCOMPARE(sim.certificateFingerprint().size(), 32 * 3 - 1);

        // SimProcess pins the printed key: an answer at all shows that the served key is that one.
        QVERIFY(!loginSid(sim).isEmpty());
        QJsonObject cert = QJsonDocument::fromJson(sim.control(QStringLiteral("cert")).toUtf8()).object();
        QCOMPARE(cert.value(QStringLiteral("pin")).toString(), firstPin);
        QCOMPARE(cert.value(QStringLiteral("fingerprint")).toString(), sim.certificateFingerprint());

        // Kept aside because renewCertificate() overwrites the stored pin and fingerprint.
        const QString firstFingerprint = sim.certificateFingerprint();
        QVERIFY2(sim.renewCertificate(), qPrintable(sim.errorString()));
        QVERIFY(sim.certificatePin() != firstPin);
        QVERIFY(sim.certificateFingerprint() != firstFingerprint);
        const QJsonObject stats =
            QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
        // Fetching the statistics already works only if the served key fits the new pin. Comparing
        // the values shows in addition that the simulator reports the same pin that
        // renewCertificate() took over.
        QCOMPARE(stats.value(QStringLiteral("pin")).toString(), sim.certificatePin());
        QVERIFY(!loginSid(sim).isEmpty());

        // Without --tls there is no certificate to report.
        SimProcess plain;
        QVERIFY2(plain.start(), qPrintable(plain.errorString()));
        QVERIFY(plain.control(QStringLiteral("cert")).isNull());
        // control() writes the HTTP status into its message, in the form "control cert answered
        // 404: ...", which is how the test gets to see it.
        QVERIFY(plain.errorString().contains(QStringLiteral("404")));
    }

    void loginDuringBlockTimeIsRefusedAndCounted()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QDomElement failed = login(sim, QStringLiteral("admin"), QStringLiteral("wrong"));
        QCOMPARE(childText(failed, QStringLiteral("SID")), QStringLiteral("0000000000000000"));
        // Stretches the block of a first failure, which is one second, to ten minutes, so that it
        // cannot run out before the next login.
        QCOMPARE(sim.control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("600")}}),
                 QStringLiteral("OK"));

        // The right password while the block runs: refused, with the time that remains.
        const QDomElement info = login(sim, QStringLiteral("admin"), QStringLiteral("secret"));
        QCOMPARE(childText(info, QStringLiteral("SID")), QStringLiteral("0000000000000000"));
        const int remaining = childText(info, QStringLiteral("BlockTime")).toInt();
        // The time left is counted down, so up to ten seconds are allowed for a slow machine
        // between the control request and the login.
        QVERIFY2(remaining > 590 && remaining <= 600, qPrintable(QString::number(remaining)));
        QJsonObject stats = statsOf(sim);
        QCOMPARE(stats.value(QStringLiteral("logins")).toInt(), 0);
        // Still 1: an attempt during the block is not judged at all. It appears in blockedLogins
        // and not among the failures.
        QCOMPARE(stats.value(QStringLiteral("failedLogins")).toInt(), 1);
        QCOMPARE(stats.value(QStringLiteral("blockedLogins")).toInt(), 1);
        QCOMPARE(stats.value(QStringLiteral("blockTime")).toInt(), remaining);

        // Once it has passed, the right password logs in.
        QCOMPARE(sim.control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("0")}}),
                 QStringLiteral("OK"));
        // The same credentials as in the refused attempt, so the block alone was what stood in the
        // way.
        QCOMPARE(loginSid(sim).size(), 16);
        stats = statsOf(sim);
        QCOMPARE(stats.value(QStringLiteral("logins")).toInt(), 1);
        // A running total, which a successful login does not set back.
        QCOMPARE(stats.value(QStringLiteral("blockedLogins")).toInt(), 1);
        QCOMPARE(stats.value(QStringLiteral("blockTime")).toInt(), 0);
    }

    void blockTimeGrowsWithFailuresAndStartsOverAfterLogin()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // Returns the block that a failed login announces and lifts it at once. Without that, the
        // next attempt would meet the block and not count as a further failure.
        const auto failedBlock = [&] {
            const QDomElement info = login(sim, QStringLiteral("admin"), QStringLiteral("wrong"));
            const int block = childText(info, QStringLiteral("BlockTime")).toInt();
            sim.control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("0")}});
            return block;
        };
        // The block doubles with each failure in a row: 1, 2, then 4 seconds. Lifting it does not
        // shorten the row, but a successful login does, so the next failure is back at 1.
        QCOMPARE(failedBlock(), 1);
        QCOMPARE(failedBlock(), 2);
        QCOMPARE(failedBlock(), 4);
        QCOMPARE(loginSid(sim).size(), 16);
        QCOMPARE(failedBlock(), 1);
        // Confirms that no attempt above ran into a block, so the times seen are those of real
        // failures.
        QCOMPARE(statsOf(sim).value(QStringLiteral("blockedLogins")).toInt(), 0);
    }

    // A missing value, a negative one, text, and one second more than an hour. Other tests here
    // use 0 and 600, which are accepted.
    void blockTimeControlRefusesBadValues_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("no sec") << QString();
        QTest::newRow("sec=-1") << QStringLiteral("sec=-1");
        QTest::newRow("sec=abc") << QStringLiteral("sec=abc");
        QTest::newRow("sec=3601") << QStringLiteral("sec=3601");
    }

    void blockTimeControlRefusesBadValues()
    {
        QFETCH(QString, query);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        int status = 0;
        // Goes through get() because the exact status matters: control() turns any refusal into a
        // null string.
        sim.get(QStringLiteral("_sim/blocktime?") + query, &status);
        QCOMPARE(status, 400);
        // A refused value must leave the block time as it was.
        QCOMPARE(statsOf(sim).value(QStringLiteral("blockTime")).toInt(), 0);
    }

    void invalidSessionIdEndsEverySession()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // A second login does not end the first session: both count side by side.
        const QString first = loginSid(sim);
        const QString second = loginSid(sim);
        QCOMPARE(statsOf(sim).value(QStringLiteral("sessions")).toInt(), 2);
        // The sid comes last, so each request only has to append the one it tries.
        const QString list = QStringLiteral("webservices/homeautoswitch.lua?switchcmd=getswitchlist&sid=");
        int status = 0;
        sim.get(list + second, &status);
        QCOMPARE(status, 200);

        // A sid that was not handed out by this simulator. The page answers 403 and, as the
        // statistics then show, drops both sessions, not just the request.
        sim.get(list + QStringLiteral("0123456789abcdef"), &status);
        QCOMPARE(status, 403);
        QJsonObject stats = statsOf(sim);
        QCOMPARE(stats.value(QStringLiteral("sessions")).toInt(), 0);
        QCOMPARE(stats.value(QStringLiteral("forbidden")).toInt(), 1);
        // The sessions that were valid before are gone too.
        sim.get(list + first, &status);
        QCOMPARE(status, 403);
        // Each 403 for a sid adds one: first the made-up sid, then the one that had been valid.
        QCOMPARE(statsOf(sim).value(QStringLiteral("forbidden")).toInt(), 2);
    }

    // The counterpart to the test before: the sessions vanish, but the old sid is shown to the
    // login page only. That page answers with the zero SID and leaves the forbidden counter alone,
    // where homeautoswitch.lua would answer 403 and count it.
    void rebootDropsSessionsWithoutForbidding()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QString sid = loginSid(sim);
        QCOMPARE(statsOf(sim).value(QStringLiteral("sessions")).toInt(), 1);
        QCOMPARE(sim.control(QStringLiteral("reboot")), QStringLiteral("OK"));
        QCOMPARE(statsOf(sim).value(QStringLiteral("sessions")).toInt(), 0);

        // Asking the login page about the old session is how a client finds out: no 403 for that.
        const QDomElement info = sessionInfo(sim.get(QStringLiteral("login_sid.lua?version=2&sid=") + sid));
        QCOMPARE(childText(info, QStringLiteral("SID")), QStringLiteral("0000000000000000"));
        QCOMPARE(statsOf(sim).value(QStringLiteral("forbidden")).toInt(), 0);
        // A login straight after the reboot works, with no block left in its way.
        QCOMPARE(loginSid(sim).size(), 16);
    }

    void logoutEndsTheSession()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // Two sessions are needed to show that a logout ends the one it names and leaves the
        // other.
        const QString kept = loginSid(sim);
        const QString ended = loginSid(sim);
        const QDomElement info =
            sessionInfo(sim.get(QStringLiteral("login_sid.lua?logout=1&sid=") + ended));
        QCOMPARE(childText(info, QStringLiteral("SID")), QStringLiteral("0000000000000000"));
        QCOMPARE(statsOf(sim).value(QStringLiteral("sessions")).toInt(), 1);
        const QDomElement check = sessionInfo(sim.get(QStringLiteral("login_sid.lua?sid=") + kept));
        // For a living session the login page repeats its sid; for an ended one it would give
        // zeros.
        QCOMPARE(childText(check, QStringLiteral("SID")), kept);
    }

    void deviceListHoldsBuiltInDevices()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QString sid = loginSid(sim);

        int status = 0;
        const QByteArray xml =
            sim.get(QStringLiteral("webservices/homeautoswitch.lua?switchcmd=getdevicelistinfos&sid=") + sid,
                    &status);
        QCOMPARE(status, 200);
        QDomDocument doc;
        QVERIFY(doc.setContent(xml));
        const QDomElement list = doc.documentElement();
        QCOMPARE(list.tagName(), QStringLiteral("devicelist"));
        QCOMPARE(list.attribute(QStringLiteral("version")), QStringLiteral("1"));

        // Compared in document order, devices before the group. Other tests rely on this set: they
        // take Kitchen as the first device and the outlet 08761 0000435 as the next, and use 09995
        // 0001234 as the device without an energy counter.
        QStringList entries;
        for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            entries << e.tagName() + QLatin1Char(' ') + e.attribute(QStringLiteral("id")) + QLatin1Char(' ') +
                           e.attribute(QStringLiteral("identifier"));
        QCOMPARE(
            entries,
            QStringList({QStringLiteral("device 16 08761 0000434"), QStringLiteral("device 17 08761 0000435"),
                         QStringLiteral("device 18 09995 0001234"), QStringLiteral("device 19 11657 0001919"),
                         QStringLiteral("group 900 grp2D6C3C-3F5A1C0B5")}));
        const QDomElement kitchen = list.firstChildElement(QStringLiteral("device"));
        // The power is given in milliwatts: 45300 is 45.3 W, the figure that the history tests
        // calculate with.
        QCOMPARE(kitchen.firstChildElement(QStringLiteral("powermeter"))
                     .firstChildElement(QStringLiteral("power"))
                     .text(),
                 QStringLiteral("45300"));
    }

    void ownDeviceFileIsServed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("devices.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "<devicelist version=\"1\">\n"
            "  <device identifier=\"11111 2222222\" id=\"300\" functionbitmask=\"896\" fwversion=\"1\""
            " manufacturer=\"AVM\" productname=\"Plug\">\n"
            "    <present>1</present><name>Lamp</name>\n"
            "    <powermeter><voltage>231000</voltage><power>12345</power><energy>7</energy></powermeter>\n"
            "  </device>\n"
            "</devicelist>\n");
        // Closing writes the buffered text out, so the file is complete when the simulator reads
        // it.
        file.close();

        SimProcess::Options options;
        options.devicesFile = path;
        SimProcess sim(options);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QString sid = loginSid(sim);
        const QString prefix = QStringLiteral("webservices/homeautoswitch.lua?sid=") + sid;

        QDomDocument doc;
        QVERIFY(doc.setContent(sim.get(prefix + QStringLiteral("&switchcmd=getdevicelistinfos"))));
        const QDomElement device = doc.documentElement().firstChildElement();
        QCOMPARE(device.attribute(QStringLiteral("identifier")), QStringLiteral("11111 2222222"));
        // There is no second entry: the file replaces the built-in devices and does not add to
        // them.
        QVERIFY(device.nextSiblingElement().isNull());
        // The ain is accepted without the space that the identifier has in the file. These
        // commands answer in plain text with a newline at the end, and the power is in the same
        // unit as in the file.
        QCOMPARE(sim.get(prefix + QStringLiteral("&switchcmd=getswitchpower&ain=111112222222")),
                 QByteArray("12345\n"));
        QCOMPARE(sim.get(prefix + QStringLiteral("&switchcmd=getswitchlist")), QByteArray("111112222222\n"));
    }

    // Each row names a page that needs a session. One of them sends a sid, but one that a freshly
    // started simulator cannot know.
    void requestsWithoutSessionAreRefused_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("device list") << QStringLiteral(
            "webservices/homeautoswitch.lua?switchcmd=getdevicelistinfos");
        QTest::newRow("stale sid") << QStringLiteral(
            "webservices/homeautoswitch.lua?switchcmd=getswitchlist&sid=0123456789abcdef");
        QTest::newRow("energy stats")
            << QStringLiteral("net/home_auto_query.lua?command=EnergyStats_10&id=16");
        QTest::newRow("extended list") << QStringLiteral("myfritz/areas/homeauto.lua?cmd=getData");
    }

    void requestsWithoutSessionAreRefused()
    {
        QFETCH(QString, request);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        int status = 0;
        // A body that is not null shows that a real answer came; without one, get() gives null and
        // leaves the status at 0.
        QVERIFY(!sim.get(request, &status).isNull());
        QCOMPARE(status, 403);
    }

    void faultAnswersTheNextRequestsOnly()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const QString sid = loginSid(sim);
        const QString list =
            QStringLiteral("webservices/homeautoswitch.lua?switchcmd=getdevicelistinfos&sid=") + sid;

        // The fault is limited twice: to two answers and to one page.
        QCOMPARE(sim.control(QStringLiteral("fault"),
                             {{QStringLiteral("status"), QStringLiteral("500")},
                              {QStringLiteral("count"), QStringLiteral("2")},
                              {QStringLiteral("path"), QStringLiteral("webservices/homeautoswitch.lua")}}),
                 QStringLiteral("OK"));
        int status = 0;
        QVERIFY(!sim.get(QStringLiteral("login_sid.lua?sid=") + sid, &status).isNull());
        QCOMPARE(status, 200); // another path is not affected
        sim.get(list, &status);
        QCOMPARE(status, 500);
        sim.get(list, &status);
        QCOMPARE(status, 500);
        // The count of two is used up, so the third request gets the real list, with the same sid
        // as before.
        sim.get(list, &status);
        QCOMPARE(status, 200);

        QCOMPARE(sim.control(QStringLiteral("drop")), QStringLiteral("OK"));
        // A dropped request ends without any HTTP answer. libcurl reports an error, so get()
        // returns null and the status is 0, unlike the 500 above, which came with a status of its
        // own.
        QVERIFY(sim.get(list, &status).isNull());
        QCOMPARE(status, 0);

        const QJsonObject stats =
            QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
        // The list was asked for four times: answered twice with 500, once with 200 and once
        // dropped. Faulty and dropped requests count like the others.
        QCOMPARE(stats.value(QStringLiteral("requests"))
                     .toObject()
                     .value(QStringLiteral("webservices/homeautoswitch.lua"))
                     .toInt(),
                 4);
        // Recorded as it was sent, without the path and the question mark.
        QCOMPARE(stats.value(QStringLiteral("lastQuery"))
                     .toObject()
                     .value(QStringLiteral("webservices/homeautoswitch.lua"))
                     .toString(),
                 QStringLiteral("switchcmd=getdevicelistinfos&sid=") + sid);
    }

    void emptyAnswersFollowTheSkippedOnes()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // With skip=1 and count=1 the first answer is normal, the second empty and the third
        // normal again.
        QCOMPARE(sim.control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("1")},
                                                       {QStringLiteral("skip"), QStringLiteral("1")}}),
                 QStringLiteral("OK"));
        int status = 0;
        QVERIFY(!sim.get(QStringLiteral("login_sid.lua"), &status).isEmpty());
        QCOMPARE(status, 200);
        QVERIFY(sim.get(QStringLiteral("login_sid.lua"), &status).isEmpty());
        // A null body would count as empty too, so this status is what shows that an answer really
        // arrived with nothing in it.
        QCOMPARE(status, 200);
        QVERIFY(!sim.get(QStringLiteral("login_sid.lua"), &status).isEmpty());
        QVERIFY(
            sim.control(QStringLiteral("empty"), {{QStringLiteral("skip"), QStringLiteral("-1")}}).isNull());
    }

    void trickledAnswerArrivesWholeAndSlowly_data()
    {
        QTest::addColumn<int>("bps");
        QTest::addColumn<int>("count");
        // A login answer is about 170 bytes: at 60 bytes a second it comes in three pieces.
        QTest::newRow("60 bytes a second, once") << 60 << 1;
        // At 80 bytes a second the answer also needs three pieces, two full ones and the rest. The
        // row is there for the count: the second request has to be as slow as the first.
        QTest::newRow("80 bytes a second, twice") << 80 << 2;
    }

    void trickledAnswerArrivesWholeAndSlowly()
    {
        QFETCH(int, bps);
        QFETCH(int, count);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QCOMPARE(sim.control(QStringLiteral("trickle"), {{QStringLiteral("bps"), QString::number(bps)},
                                                         {QStringLiteral("count"), QString::number(count)}}),
                 QStringLiteral("OK"));
        // Each request is timed on its own, so a second answer that came at full speed would be
        // noticed.
        for (int i = 0; i < count; ++i) {
            QElapsedTimer timer;
            timer.start();
            int status = 0;
            const QByteArray xml = sim.get(QStringLiteral("login_sid.lua"), &status);
            QCOMPARE(status, 200);
            QVERIFY2(xml.endsWith("</SessionInfo>"), xml.constData());
            // The simulator waits a second between pieces; it can only be slower than that.
            const qint64 pieces = (xml.size() + bps - 1) / bps;
            // The pauses lie between the pieces, one fewer than there are pieces. For 170 bytes at
            // 60 a second, (170 + 59) / 60 gives 3 pieces and thus two pauses: at least 2000 ms,
            // less 50 ms of tolerance for the timers.
            QVERIFY2(timer.elapsed() >= (pieces - 1) * 1000 - 50,
                     qPrintable(QString::number(timer.elapsed())));
        }
        QVERIFY(sim.get(QStringLiteral("login_sid.lua")).endsWith("</SessionInfo>"));
        QVERIFY(
            sim.control(QStringLiteral("trickle"), {{QStringLiteral("bps"), QStringLiteral("0")}}).isNull());
    }

    void resetSendsTheRestOfATrickleAtOnce()
    {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QCOMPARE(sim.control(QStringLiteral("trickle"), {{QStringLiteral("bps"), QStringLiteral("1")}}),
                 QStringLiteral("OK"));
        // At a byte a second the answer would take minutes: a reset, once the request is in, ends that.
        QString resetAnswer;
        // get() below blocks this thread until the answer is complete, so the reset has to come
        // from a second one. It first waits until the statistics count the login page request: a
        // reset sent earlier would cancel the trickle before that request met it.
        std::thread resetter([&sim, &resetAnswer] {
            // Bounds the polling, so that join() cannot wait forever if the request is never
            // counted.
            QDeadlineTimer deadline(60000);
            while (!deadline.hasExpired()) {
                const QJsonObject stats =
                    QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
                if (stats.value(QStringLiteral("requests"))
                        .toObject()
                        .value(QStringLiteral("login_sid.lua"))
                        .toInt())
                    break;
                QThread::msleep(20);
            }
            resetAnswer = sim.control(QStringLiteral("reset"));
        });
        QElapsedTimer timer;
        timer.start();
        const QByteArray xml = sim.get(QStringLiteral("login_sid.lua"));
        // Must come before the check of resetAnswer, which the other thread writes, and before any
        // check that could leave the method while that thread is running.
        resetter.join();
        QCOMPARE(resetAnswer, QStringLiteral("OK"));
        QVERIFY2(xml.endsWith("</SessionInfo>"), xml.constData());
        // At one byte a second some 170 bytes would take nearly three minutes. The request timeout
        // in SimProcess is also 60 s, so without the reset get() would return null.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    }

    // One row leaves the path out, so any page is redirected; the other limits the redirect to the
    // login page. They also differ in status, to show that it is passed through.
    void redirectAnswersWithLocation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("every page, 302") << QString() << 302;
        QTest::newRow("login page only, 307") << QStringLiteral("login_sid.lua") << 307;
    }

    void redirectAnswersWithLocation()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // Nothing has to listen at the target, because get() does not follow redirects. Its own
        // query, "?a=1", is there to test that the address survives the encoding.
        QList<QPair<QString, QString>> query = {
            {QStringLiteral("to"), QStringLiteral("http://127.0.0.1:1/x?a=1")},
            {QStringLiteral("status"), QString::number(status)},
            {QStringLiteral("count"), QStringLiteral("2")}};
        if (!path.isEmpty())
            query.append({QStringLiteral("path"), path});
        QCOMPARE(sim.control(QStringLiteral("redirect"), query), QStringLiteral("OK"));

        int answered = 0;
        QByteArray headers;
        // Another page is redirected only when no path was named.
        sim.get(QStringLiteral("webservices/homeautoswitch.lua?switchcmd=getswitchlist"), &answered,
                &headers);
        // With a path named, this other page behaves as usual and refuses the request with 403, as
        // there is no sid.
        QCOMPARE(answered, path.isEmpty() ? status : 403);
        // The redirect covers two answers. Without a path the request above has used up one of
        // them, so one login page request is left; with a path both are.
        for (int i = path.isEmpty() ? 1 : 0; i < 2; ++i) {
            QVERIFY(!sim.get(QStringLiteral("login_sid.lua"), &answered, &headers).isNull());
            QCOMPARE(answered, status);
            // The line end is part of the comparison, so an address with something added at its
            // end would not pass.
            QVERIFY2(headers.contains("Location: http://127.0.0.1:1/x?a=1\r\n"), headers.constData());
        }
        QVERIFY(sim.get(QStringLiteral("login_sid.lua"), &answered).endsWith("</SessionInfo>"));
        // The third answer is the page itself again, since both redirects are spent.
        QCOMPARE(answered, 200);
        QVERIFY(sim.control(QStringLiteral("redirect"), {{QStringLiteral("to"), QStringLiteral("x")},
                                                         {QStringLiteral("status"), QStringLiteral("200")}})
                    .isNull());
    }

    void ownBodyIsServed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("answer.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 100028 bytes with a zero byte near the end: an answer cut at a buffer's size or at the
        // first zero would differ. The zero is added by its length, since a string literal passed
        // to QByteArray would end there.
        const QByteArray bytes = QByteArray("<SessionInfo>") + QByteArray(100000, 'x') + QByteArray(1, '\0') +
                                 QByteArray("</SessionInfo>");
        file.write(bytes);
        // Has to happen before the control request, at which the simulator reads the file.
        file.close();

        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QCOMPARE(
            sim.control(QStringLiteral("body"), {{QStringLiteral("file"), file.fileName()},
                                                 {QStringLiteral("path"), QStringLiteral("login_sid.lua")},
                                                 {QStringLiteral("type"), QStringLiteral("text/plain")}}),
            QStringLiteral("OK"));
        // Read when the control request came: the file may go at once.
        QVERIFY(file.remove());
        int status = 0;
        QByteArray headers;
        // A full comparison, including the zero byte: get() collects the body by length and not as
        // a C string.
        QCOMPARE(sim.get(QStringLiteral("login_sid.lua"), &status, &headers), bytes);
        QCOMPARE(status, 200);
        QVERIFY2(headers.contains("Content-Type: text/plain\r\n"), headers.constData());
        QVERIFY(sim.get(QStringLiteral("login_sid.lua")).endsWith("</SessionInfo>"));
        // The file is gone by now, so naming it a second time is refused.
        QVERIFY(sim.control(QStringLiteral("body"), {{QStringLiteral("file"), file.fileName()}}).isNull());
    }

    // A profile on the Washer outlet, started at a fixed router moment: the device list's power and
    // counter at moments after the start, and the 10-second history at the last of them, which
    // holds the same powers at the same moments.
    void powerProfilePlays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QList<int>>("moments");  // seconds after the start
        QTest::addColumn<QList<int>>("powers");   // mW in the device list then
        // The washer at 1220 s, for example: 20 s at 60 W, 300 s at 1.5 W and 900 s at 2000 W make
        // 1200 + 450 + 1800000 = 1801650 Ws. Divided by 3600 that is 500.46 Wh, so the table says
        // 500.
        QTest::addColumn<QList<int>>("energies"); // Wh the counter rose since the start (rounded down)

        // Button 20 s at 60 W, 300 s waiting at 1.5 W, heating from 320 s at 2000 W for 900 s, the
        // drum from 1220 s (20 s at 200 W, 10 s at 3 W), the spin from 2420 s, the tail from 2720 s
        // (280 s at 0.5 W, 20 s at 120 W, six times).
        QTest::newRow("washer") << "washer" << 300 << QList<int>{10, 100, 320, 1220, 1245, 2500, 2730, 3005}
                                << QList<int>{60000, 1500, 2000000, 200000, 3000, 500000, 500, 120000}
                                << QList<int>{0, 0, 0, 500, 501, 556, 586, 587};
        // After the delay of 60 s the kettle draws 2150 W until 240 s. At 239 s that is 179 * 2150
        // / 3600 = 106.9 Wh, shown as 106; the full 180 s make 107.5, shown as 107, and it stays
        // there.
        QTest::newRow("kettle") << "kettle" << 60 << QList<int>{30, 60, 239, 240, 600}
                                << QList<int>{0, 2150000, 2150000, 0, 0} << QList<int>{0, 0, 106, 107, 107};
    }

    void powerProfilePlays()
    {
        QFETCH(QString, name);
        QFETCH(int, delay);
        QFETCH(QList<int>, moments);
        QFETCH(QList<int>, powers);
        QFETCH(QList<int>, energies);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // Fixed in UTC, so the moments do not depend on the time zone of the machine.
        const qint64 start = QDateTime(QDate(2025, 6, 2), QTime(9, 0), QTimeZone::utc()).toSecsSinceEpoch();
        const auto setClock = [&](qint64 at) {
            return sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(at)}});
        };
        // Set before the profile is requested, so that the profile begins at this moment.
        QCOMPARE(setClock(start), QStringLiteral("OK"));
        QCOMPARE(
            sim.control(QStringLiteral("profile"), {{QStringLiteral("ain"), QStringLiteral("08761 0000435")},
                                                    {QStringLiteral("name"), name},
                                                    {QStringLiteral("delay"), QString::number(delay)}}),
            QStringLiteral("OK"));
        const QString prefix = QStringLiteral("webservices/homeautoswitch.lua?sid=") + loginSid(sim);
        // Finds the outlet by its identifier and returns its meter, whichever profile is playing.
        // If the outlet were missing, the null element would read as 0 for power and energy.
        const auto washer = [&] {
            QDomDocument doc;
            doc.setContent(sim.get(prefix + QStringLiteral("&switchcmd=getdevicelistinfos")));
            for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
                 e = e.nextSiblingElement()) {
                if (e.attribute(QStringLiteral("identifier")) == QLatin1String("08761 0000435"))
                    return e.firstChildElement(QStringLiteral("powermeter"));
            }
            return QDomElement();
        };
        // Set once more, so that the counter is read at second 0 however long the login took.
        QCOMPARE(setClock(start), QStringLiteral("OK"));
        const qint64 counter0 = washer().firstChildElement(QStringLiteral("energy")).text().toLongLong();
        // The outlet's built-in counter: at the start the profile has not added anything yet.
        QCOMPARE(counter0, qint64(48765));
        for (int i = 0; i < moments.size(); ++i) {
            QCOMPARE(setClock(start + moments.at(i)), QStringLiteral("OK"));
            const QDomElement meter = washer();
            QCOMPARE(meter.firstChildElement(QStringLiteral("power")).text().toLongLong(),
                     qint64(powers.at(i)));
            // The rise since the start is compared, not the reading, so the table can hold the
            // profile's consumption alone.
            QCOMPARE(meter.firstChildElement(QStringLiteral("energy")).text().toLongLong() - counter0,
                     qint64(energies.at(i)));
        }
        // The history at the last moment: hundredths of a watt, newest first, 10 s apart.
        const auto history =
            statsSeries(sim.get(prefix + QStringLiteral("&switchcmd=getbasicdevicestats&ain=087610000435")));
        const QStringList samples = history.value("power/10").values;
        // 360 samples at 10 s each cover one hour, more than the 3005 s up to the washer's last
        // moment.
        QCOMPARE(samples.size(), 360);
        for (int i = 0; i < moments.size(); ++i) {
            // The history runs backwards from the last moment in steps of 10 s, so only moments a
            // whole number of steps before it can be compared. With the washer's last at 3005 s,
            // the moment 1245 s is 1760 s back and thus sample 176, while 2500 s is 505 s back and
            // is skipped. The division by ten turns milliwatts into hundredths of a watt.
            const int ago = moments.last() - moments.at(i);
            if (ago % 10 == 0 && ago / 10 < samples.size())
                QCOMPARE(samples.at(ago / 10).toLongLong(), qint64(powers.at(i) / 10));
        }

        // A name that is not a known profile is refused, which control() passes on as a null
        // string.
        QCOMPARE(
            sim.control(QStringLiteral("profile"), {{QStringLiteral("ain"), QStringLiteral("08761 0000435")},
                                                    {QStringLiteral("name"), QStringLiteral("toaster")}}),
            QString());
    }

    // The built-in outlets with readings that stand still: Kitchen 45.3 W at 123456 Wh (about 113
    // days of use), Washer 1805 W at 48765 Wh (about 27 hours). The router's clock is fixed in Berlin.
    void deviceStatsFollowTheCounters_data()
    {
        QTest::addColumn<QDateTime>("now");
        const QTimeZone berlin("Europe/Berlin");
        // An ordinary afternoon in the middle of a month, so today, yesterday and this month all
        // have different lengths.
        QTest::newRow("2025-03-12 15:07:13") << QDateTime(QDate(2025, 3, 12), QTime(15, 7, 13), berlin);
        // 23 hours: the clocks went from 02:00 to 03:00.
        QTest::newRow("2025-03-30 23:59:01 daylight-saving day")
            << QDateTime(QDate(2025, 3, 30), QTime(23, 59, 1), berlin);
        // Twenty minutes into a month, so today and this month are the same 1207 s. At 45.3 W that
        // is 15.19 Wh; the counter then stood at 123440.81, rounded down to 123440, and both
        // entries have to be 16.
        QTest::newRow("2025-04-01 00:20:07 first of month")
            << QDateTime(QDate(2025, 4, 1), QTime(0, 20, 7), berlin);
    }

    void deviceStatsFollowTheCounters()
    {
        QFETCH(QDateTime, now);
        // The simulator inherits the environment when it starts, so the variable is needed only
        // around start(). It is removed before the QVERIFY2, which can leave the method and would
        // otherwise pass the zone on to later tests.
        qputenv("TZ", "Europe/Berlin");
        SimProcess sim;
        const bool started = sim.start();
        qunsetenv("TZ");
        QVERIFY2(started, qPrintable(sim.errorString()));
        const qint64 epoch = now.toSecsSinceEpoch();
        QCOMPARE(sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(epoch)}}),
                 QStringLiteral("OK"));
        const QString prefix = QStringLiteral("webservices/homeautoswitch.lua?sid=") + loginSid(sim);

        int status = 0;
        const auto kitchen = statsSeries(
            sim.get(prefix + QStringLiteral("&switchcmd=getbasicdevicestats&ain=087610000434"), &status));
        QCOMPARE(status, 200);
        // QMap keeps its keys sorted, so this list does not depend on the order of the series in
        // the answer.
        QCOMPARE(kitchen.keys(), QStringList({"energy/2678400", "energy/86400", "power/10", "temperature/900",
                                              "voltage/10"}));
        for (const StatsSeries &series : kitchen)
            QCOMPARE(series.dataTime, QString::number(epoch));
        // 96 values at 900 s each cover a day, and the 360 values at 10 s below cover an hour.
        QCOMPARE(kitchen.value("temperature/900").values.size(), 96);
        QCOMPARE(kitchen.value("temperature/900").values.first(), QStringLiteral("215"));
        QCOMPARE(kitchen.value("voltage/10").values.size(), 360);
        QCOMPARE(kitchen.value("voltage/10").values.first(), QStringLiteral("230120"));
        // Hundredths of a watt, where the device list has 45300 mW.
        QCOMPARE(kitchen.value("power/10").values.first(), QStringLiteral("4530"));

        // Today: the counter now less the counter at local midnight; this month likewise.
        const auto counterBefore = [](double seconds) { return qint64(std::floor(123456 - 45.3 * seconds / 3600)); };
        // startOfDay() works in the row's time zone and secsTo() counts real seconds. On the
        // daylight-saving day 23:59:01 is therefore 82741 s after midnight and not 86341.
        const qint64 sinceMidnight = now.date().startOfDay(now.timeZone()).secsTo(now);
        const qint64 sinceFirst = QDate(now.date().year(), now.date().month(), 1).startOfDay(now.timeZone()).secsTo(now);
        // Entry 0 is today and entry 1 yesterday, so the first now.date().day() entries are the
        // days of this month: twelve of them on 12 March.
        const QStringList days = kitchen.value("energy/86400").values;
        const QStringList months = kitchen.value("energy/2678400").values;
        QCOMPARE(days.size(), 31);
        QCOMPARE(months.size(), 12);
        QCOMPARE(days.at(0).toLongLong(), 123456 - counterBefore(double(sinceMidnight)));
        QCOMPARE(months.at(0).toLongLong(), 123456 - counterBefore(double(sinceFirst)));
        const qint64 yesterday = now.date().addDays(-1).startOfDay(now.timeZone()).secsTo(now);
        // Both ends are rounded down before the subtraction, as a counter in whole watt-hours
        // would do. Neighbouring days share a reading, so their sum has no rounding error and the
        // totals below can be exact.
        QCOMPARE(days.at(1).toLongLong(), counterBefore(double(sinceMidnight)) - counterBefore(double(yesterday)));
        // The days of this month add up to the month, and the months to the whole counter; months
        // before the device existed are missing.
        QCOMPARE(sumOf(days.mid(0, now.date().day())), months.at(0).toLongLong());
        // The missing months add 0, so the known ones alone have to make up the whole counter.
        QCOMPARE(sumOf(months), 123456);
        // 123456 Wh at 45.3 W take about 2725 hours, or 113 days. Such a span reaches into at
        // least four calendar months, so the first gap cannot come before entry 3. The comparison
        // also fails when there is no gap at all, since indexOf() then gives -1.
        QVERIFY(months.indexOf(QStringLiteral("-")) > 2);
        QCOMPARE(months.last(), QStringLiteral("-"));

        // Only a day old: its days add up to the counter, and the days before it are missing.
        const auto washer = statsSeries(
            sim.get(prefix + QStringLiteral("&switchcmd=getbasicdevicestats&ain=08761%200000435")));
        const QStringList washerDays = washer.value("energy/86400").values;
        QCOMPARE(sumOf(washerDays), 48765);
        // 27 hours touch at most three calendar days. From entry 3 on, the remaining 28 of the 31
        // days must be missing.
        QCOMPARE(washerDays.mid(3), QStringList(28, QStringLiteral("-")));

        // The thermostat keeps temperatures only.
        const auto thermostat = statsSeries(
            sim.get(prefix + QStringLiteral("&switchcmd=getbasicdevicestats&ain=099950001234")));
        QCOMPARE(thermostat.keys(), QStringList({"temperature/900"}));
        // The temperature stands still, so a whole day consists of 96 equal values.
        QCOMPARE(thermostat.value("temperature/900").values, QStringList(96, QStringLiteral("205")));
    }

    // The history can be switched off by a command-line argument or, while the simulator runs, by
    // the firmware control; both must have the same effect. The datatime attribute has a switch of
    // its own, which leaves the series in place. The last column matters only in rows with status
    // 200.
    void deviceStatsRefusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("control"); // "command key=value", or empty
        QTest::addColumn<QString>("ain");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dataTime");

        QTest::newRow("outlet") << QStringList() << "" << "087610000434" << 200 << true;
        QTest::newRow("unknown ain") << QStringList() << "" << "087610000999" << 400 << false;
        QTest::newRow("group") << QStringList() << "" << "grp2D6C3C-3F5A1C0B5" << 400 << false;
        QTest::newRow("--no-devicestats") << QStringList{"--no-devicestats"} << "" << "087610000434" << 400
                                          << false;
        QTest::newRow("firmware devicestats=0") << QStringList() << "firmware devicestats=0" << "087610000434"
                                                << 400 << false;
        QTest::newRow("--no-datatime") << QStringList{"--no-datatime"} << "" << "087610000434" << 200 << false;
        QTest::newRow("firmware datatime=0") << QStringList() << "firmware datatime=0" << "087610000434" << 200
                                             << false;
    }

    void deviceStatsRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, control);
        QFETCH(QString, ain);
        QFETCH(int, status);
        QFETCH(bool, dataTime);

        SimProcess::Options options;
        options.extraArgs = arguments;
        SimProcess sim(options);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        if (!control.isEmpty()) {
            // "firmware devicestats=0" becomes the command "firmware" with the pair devicestats
            // and 0.
            const QStringList parts = control.split(QLatin1Char(' '));
            const QStringList pair = parts.at(1).split(QLatin1Char('='));
            QCOMPARE(sim.control(parts.at(0), {{pair.at(0), pair.at(1)}}), QStringLiteral("OK"));
        }
        int answered = 0;
        const QByteArray xml = sim.get(QStringLiteral("webservices/homeautoswitch.lua?switchcmd=getbasicdevicestats"
                                                      "&ain=%1&sid=%2")
                                           .arg(ain, loginSid(sim)),
                                       &answered);
        QCOMPARE(answered, status);
        // A refusal has no series to look at, so such a row ends here.
        if (status != 200)
            return;
        const auto series = statsSeries(xml);
        // The five series of an outlet: power, voltage, temperature and energy twice. Without this
        // check, an empty map would pass the loop below untested.
        QCOMPARE(series.size(), 5);
        for (const StatsSeries &s : series)
            QCOMPARE(s.hasDataTime, dataTime);
        // A reset brings back what the command line chose.
        QCOMPARE(sim.control(QStringLiteral("reset")), QStringLiteral("OK"));
    }

    void glitchesAppearInTheDeviceList_data()
    {
        QTest::addColumn<QString>("query"); // of /_sim/glitch, after ain=08761 0000434
        // One number for each device list fetched, separated by spaces. In the rows with a glitch
        // the last is the true 123456 again, which shows that the glitch ends after `count` lists.
        QTest::addColumn<QString>("counters"); // Kitchen's counter in the next device lists

        QTest::newRow("zero") << "kind=zero" << "0 123456";
        QTest::newRow("zero count=2") << "kind=zero&count=2" << "0 0 123456";
        // Without wh a drop takes off 1000 Wh: 123456 - 1000 = 122456.
        QTest::newRow("drop, default 1000 Wh") << "kind=drop" << "122456 123456";
        QTest::newRow("drop wh=500 confirmed") << "kind=drop&wh=500&count=2" << "122956 122956 123456";
        // A drop larger than the counter stops at 0 and does not go negative.
        QTest::newRow("drop below zero") << "kind=drop&wh=999999" << "0 123456";
        QTest::newRow("spike, default 100000 Wh") << "kind=spike" << "223456 123456";
        // The offset is added to the true counter each time and does not pile up: 123506 three
        // times, not 123506, 123556 and 123606.
        QTest::newRow("spike wh=50") << "kind=spike&wh=50&count=3" << "123506 123506 123506 123456";
        // No glitched list at all: the very first reading is already the true one.
        QTest::newRow("count=0") << "kind=zero&count=0" << "123456";
    }

    void glitchesAppearInTheDeviceList()
    {
        QFETCH(QString, query);
        QFETCH(QString, counters);

        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QList<QPair<QString, QString>> params{{QStringLiteral("ain"), QStringLiteral("08761 0000434")}};
        // Splits each pair at its first '=': "wh=500" becomes the key wh with the value 500.
        for (const QString &pair : query.split(QLatin1Char('&')))
            params.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
        QCOMPARE(sim.control(QStringLiteral("glitch"), params), QStringLiteral("OK"));

        const QString list =
            QStringLiteral("webservices/homeautoswitch.lua?switchcmd=getdevicelistinfos&sid=") + loginSid(sim);
        QStringList seen;
        // There is one space fewer than there are numbers, hence the + 1. Each pass fetches one
        // list and so uses up one glitched answer, which is why the loop must not ask for more or
        // fewer lists than the row expects.
        for (int i = 0; i < counters.count(QLatin1Char(' ')) + 1; ++i) {
            QDomDocument doc;
            QVERIFY(doc.setContent(sim.get(list)));
            // Kitchen is the first device in the built-in list, so it needs no search.
            const QDomElement kitchen = doc.documentElement().firstChildElement();
            seen.append(kitchen.firstChildElement(QStringLiteral("powermeter"))
                            .firstChildElement(QStringLiteral("energy"))
                            .text());
            // The other outlet never carries Kitchen's glitch.
            QCOMPARE(kitchen.nextSiblingElement()
                         .firstChildElement(QStringLiteral("powermeter"))
                         .firstChildElement(QStringLiteral("energy"))
                         .text(),
                     QStringLiteral("48765"));
        }
        QCOMPARE(seen.join(QLatin1Char(' ')), counters);
    }

    // Each row spoils one thing and keeps the rest valid, so a refusal can be traced to that one
    // value. The device without a counter is the thermostat, which exists but has no energy to
    // falsify.
    void badGlitchesAreRefused_data()
    {
        QTest::addColumn<QString>("ain");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("wh");
        QTest::newRow("unknown ain") << "08761 0000999" << "zero" << "";
        QTest::newRow("unknown kind") << "08761 0000434" << "reset" << "";
        QTest::newRow("device without counter") << "09995 0001234" << "zero" << "";
        QTest::newRow("negative wh") << "08761 0000434" << "drop" << "-5";
        QTest::newRow("wh not a number") << "08761 0000434" << "spike" << "x";
    }

    void badGlitchesAreRefused()
    {
        QFETCH(QString, ain);
        QFETCH(QString, kind);
        QFETCH(QString, wh);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QList<QPair<QString, QString>> params{{QStringLiteral("ain"), ain}, {QStringLiteral("kind"), kind}};
        // An empty column means that wh is left out of the request, not that it is sent empty.
        if (!wh.isEmpty())
            params.append({QStringLiteral("wh"), wh});
        QVERIFY(sim.control(QStringLiteral("glitch"), params).isNull());
    }
};

// Runs with a QCoreApplication, so no display is needed. The include below it brings in the
// meta-object code: the class with Q_OBJECT is defined in this source file, and without that code
// the program would not link.
QTEST_GUILESS_MAIN(TestFritzBoxSim)
#include "tst_fritzboxsim.moc"
