#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The texts of a request as sent and as logged, and the login's hashes. Pure functions: the
// client's worker thread and the tests call them alike.
namespace RequestText {

using QueryParams = QList<QPair<QString, QString>>;

// Surrounding blanks removed, "http://" added when no scheme is named, trailing "/" removed.
QString normalizeBaseUrl(const QString &url);
// name=value pairs joined by "&", form-encoded (a blank becomes "+").
QString encodeQuery(const QueryParams &params);
// The full request URL; with maskSecrets the values of "sid" and "response" are masked.
QString requestUrl(const QString &baseUrl, const QString &resource, const QueryParams &params,
                   bool maskSecrets);
// An answer body as text, by the character set its Content-Type declares (UTF-8 when none).
QString decodeAnswer(const QByteArray &body, const QString &contentType);
// An answer body with the content of each "SID" element masked, unless it is the all-zero id. Every
// spelling counts: blanks and attributes in its tags, any case, markup inside, and an element the
// text ends in. Letters and digits after "sid=" in the body are masked as well.
QString maskAnswer(const QString &body);
// What of an answer goes into the log: the first MaxLoggedAnswerBytes of the body, decoded and
// masked, and when that is not all, a note of the cut and the whole size in bytes.
constexpr qsizetype MaxLoggedAnswerBytes = 64 * 1024;
QString answerForLog(const QByteArray &body, const QString &contentType);
// Scheme, host and port of a URL ("http://fritz.box:80"); the port is the scheme's own when none is
// given. Empty for a text that is no absolute URL.
QString originOf(const QString &url);
// True when both URLs name the same origin, so that a redirect from one to the other stays with
// the router.
bool isSameOrigin(const QString &url, const QString &otherUrl);
// What stands in for a secret in log lines and error texts: "********".
QString secretMask();
// Neither empty nor the all-zero id.
bool isSessionIdValid(const QString &sid);
// The MD5 login response's hash of "<challenge>-<password>" in UTF-16LE, as the router computes
// it (characters above U+00FF hashed as ".").
QString md5LoginHash(const QString &challenge, const QString &password);
// Iteration counts beyond this are no router's and would hold the login for minutes.
constexpr int MaxPbkdf2Iterations = 10'000'000;
// True for the challenge of a PBKDF2 login ("2$..."); any other asks for the MD5 response.
bool isPbkdf2Challenge(const QString &challenge);
// The PBKDF2 login response "<salt2>$<hash2 in hex>" to "2$<iter1>$<salt1>$<iter2>$<salt2>" (hex
// salts): hash1 = PBKDF2-HMAC-SHA256(UTF-8 password, salt1, iter1), hash2 = the same of hash1 with
// salt2 and iter2, both 32 bytes. Empty when the challenge is not of that form or a count is out of
// 1..MaxPbkdf2Iterations.
QString pbkdf2LoginResponse(const QString &challenge, const QString &password);

} // namespace RequestText
