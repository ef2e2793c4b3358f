#include "fritz/RequestText.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace RequestText {

namespace {

const QString NoSession = QStringLiteral("0000000000000000");

qsizetype skipSpaces(QStringView text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

bool namesSid(QStringView text, qsizetype i)
{
    return text.mid(i).startsWith(QLatin1String("sid"), Qt::CaseInsensitive);
}

// Past the markup that starts at i and holds no element (a comment, a CDATA section, a processing
// instruction), or i itself when none starts there. Such markup left open runs to the end.
qsizetype skipNonElement(QStringView text, qsizetype i)
{
    static const QLatin1String kinds[][2] = {{QLatin1String("<!--"), QLatin1String("-->")},
                                             {QLatin1String("<![CDATA["), QLatin1String("]]>")},
                                             {QLatin1String("<?"), QLatin1String("?>")}};
    for (const auto &kind : kinds) {
        if (text.mid(i).startsWith(kind[0])) {
            const qsizetype end = text.indexOf(kind[1], i + kind[0].size());
            return end < 0 ? text.size() : end + kind[1].size();
        }
    }
    return i;
}

// Where the content of a SID element starts when its opening tag begins with the '<' at i: blanks
// and attributes allowed, any case. -1 when no such tag starts there or it is an empty element; the
// text's end when the tag never ends.
qsizetype sidOpeningEnd(QStringView text, qsizetype i)
{
    qsizetype at = skipSpaces(text, i + 1);
    if (!namesSid(text, at))
        return -1;
    at += 3;
    if (at < text.size() && text.at(at) == QLatin1Char('>'))
        return at + 1;
    if (at < text.size() && !text.at(at).isSpace())
        return -1;
    QChar quote;
    for (; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return text.at(at - 1) == QLatin1Char('/') ? -1 : at + 1;
        } else if (c == QLatin1Char('<')) {
            return -1;
        }
    }
    return text.size();
}

// Start and end of the closing tag of the SID element whose content starts at i, with nested SID
// elements and markup that holds no element passed over; the text's end twice when it is not closed.
std::pair<qsizetype, qsizetype> sidClosing(QStringView text, qsizetype i)
{
    int depth = 1;
    while ((i = text.indexOf(QLatin1Char('<'), i)) >= 0) {
        const qsizetype skipped = skipNonElement(text, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        qsizetype at = skipSpaces(text, i + 1);
        if (at < text.size() && text.at(at) == QLatin1Char('/')) {
            at = skipSpaces(text, at + 1);
            if (namesSid(text, at)) {
                at = skipSpaces(text, at + 3);
                if (at < text.size() && text.at(at) == QLatin1Char('>') && --depth == 0)
                    return {i, at + 1};
            }
        } else {
            const qsizetype nested = sidOpeningEnd(text, i);
            if (nested == text.size())
                break;
            if (nested > 0)
                ++depth;
        }
        ++i;
    }
    return {text.size(), text.size()};
}

// One block of PBKDF2-HMAC-SHA256: the 32 bytes the router asks for are exactly one hash long.
QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    mac.addData(salt);
    mac.addData("\0\0\0\1", 4); // the block's number
    QByteArray block = mac.result();
    QByteArray key = block;
    for (int i = 1; i < iterations; ++i) {
        mac.reset(); // keeps the password as key
        mac.addData(block);
        block = mac.result();
        for (qsizetype j = 0; j < key.size(); ++j)
            key[j] = char(key.at(j) ^ block.at(j));
    }
    return key;
}

// Digits only, so that signs and blanks QString::toInt would take are refused; 0 when not a count.
int readIterations(QStringView text)
{
    if (text.isEmpty() || text.size() > 9)
        return 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    const int count = text.toInt();
    return count <= MaxPbkdf2Iterations ? count : 0;
}

// Pairs of hex digits, at least one; null otherwise (QByteArray::fromHex would skip what is no digit).
QByteArray readSalt(QStringView text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return QByteArray();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return QByteArray();
    }
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

QString normalizeBaseUrl(const QString &url)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QString result = url.trimmed();
    if (result.isEmpty())
        return result;
    if (!scheme.match(result).hasMatch())
        result.prepend(QStringLiteral("http://"));
    while (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString encodeQuery(const QueryParams &params)
{
    const auto encode = [](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
    };
    QStringList pairs;
    pairs.reserve(params.size());
    for (const auto &param : params)
        pairs.append(encode(param.first) + QLatin1Char('=') + encode(param.second));
    return pairs.join(QLatin1Char('&'));
}

QString requestUrl(const QString &baseUrl, const QString &resource, const QueryParams &params,
                   bool maskSecrets)
{
    QueryParams shown = params;
    if (maskSecrets) {
        for (auto &param : shown) {
            if (param.first == QStringLiteral("sid") || param.first == QStringLiteral("response"))
                param.second = secretMask();
        }
    }
    QString url = baseUrl + QLatin1Char('/') + resource;
    if (!shown.isEmpty())
        url += QLatin1Char('?') + encodeQuery(shown);
    return url;
}

QString decodeAnswer(const QByteArray &body, const QString &contentType)
{
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = charsetRe.match(contentType);
    if (match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

QString maskAnswer(const QString &body)
{
    const QStringView text(body);
    QString result;
    bool masked = false;
    qsizetype done = 0;
    qsizetype i = 0;
    while ((i = text.indexOf(QLatin1Char('<'), i)) >= 0) {
        const qsizetype skipped = skipNonElement(text, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        const qsizetype contentStart = sidOpeningEnd(text, i);
        if (contentStart < 0) {
            ++i;
            continue;
        }
        const auto [closingStart, closingEnd] = sidClosing(text, contentStart);
        // The no-session id is no secret, and its look tells the reader that the login failed.
        const bool noSession =
            closingStart < text.size() && text.mid(contentStart, closingStart - contentStart) == NoSession;
        if (!noSession) {
            result += text.mid(done, contentStart - done);
            result += secretMask();
            done = closingStart;
            masked = true;
        }
        i = closingEnd;
    }
    if (masked)
        result += text.mid(done);

    // Only letters and digits, as a session id has them: the rest of the markup stays as it is.
    static const QRegularExpression sidValue(QStringLiteral("\\bsid=([0-9A-Za-z]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString &elementsMasked = masked ? result : body;
    QString values;
    done = 0;
    QRegularExpressionMatchIterator it = sidValue.globalMatch(elementsMasked);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedView(1) == NoSession)
            continue;
        values += QStringView(elementsMasked).mid(done, match.capturedStart(1) - done);
        values += secretMask();
        done = match.capturedEnd(1);
    }
    if (done == 0)
        return elementsMasked;
    values += QStringView(elementsMasked).mid(done);
    return values;
}

QString answerForLog(const QByteArray &body, const QString &contentType)
{
    if (body.size() <= MaxLoggedAnswerBytes)
        return maskAnswer(decodeAnswer(body, contentType));
    // Masked after the cut, so that an id the cut splits is masked to the end all the same.
    return maskAnswer(decodeAnswer(body.left(MaxLoggedAnswerBytes), contentType)) +
           QStringLiteral(" (answer cut at %1 of %2 bytes)").arg(MaxLoggedAnswerBytes).arg(body.size());
}

QString originOf(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return QString();
    const QString scheme = parsed.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    const int port = parsed.port(defaultPort);
    QString host = parsed.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString origin = scheme + QStringLiteral("://") + host;
    if (port >= 0)
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

bool isSameOrigin(const QString &url, const QString &otherUrl)
{
    const QString origin = originOf(url);
    return !origin.isEmpty() && origin == originOf(otherUrl);
}

QString secretMask()
{
    return QStringLiteral("********");
}

bool isSessionIdValid(const QString &sid)
{
    return !sid.isEmpty() && sid != NoSession;
}

QString md5LoginHash(const QString &challenge, const QString &password)
{
    const QString text = challenge + QStringLiteral("-") + password;
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t unit = text.at(i).unicode();
        // A surrogate pair is one character to the router, hashed as one ".".
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        if (unit > 0xFF)
            unit = u'.';
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool isPbkdf2Challenge(const QString &challenge)
{
    return challenge.startsWith(QLatin1String("2$"));
}

QString pbkdf2LoginResponse(const QString &challenge, const QString &password)
{
    const QList<QStringView> parts = QStringView(challenge).split(QLatin1Char('$'));
    if (parts.size() != 5 || parts.at(0) != QLatin1String("2"))
        return QString();
    const int iterations1 = readIterations(parts.at(1));
    const QByteArray salt1 = readSalt(parts.at(2));
    const int iterations2 = readIterations(parts.at(3));
    const QByteArray salt2 = readSalt(parts.at(4));
    if (iterations1 == 0 || salt1.isNull() || iterations2 == 0 || salt2.isNull())
        return QString();
    const QByteArray hash1 = pbkdf2Sha256(password.toUtf8(), salt1, iterations1);
    const QByteArray hash2 = pbkdf2Sha256(hash1, salt2, iterations2);
    return parts.at(4).toString() + QLatin1Char('$') + QString::fromLatin1(hash2.toHex());
}

} // namespace RequestText
