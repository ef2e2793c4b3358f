#include "fritz/RequestText.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

namespace RequestText {

namespace {

const QString NoSession = QStringLiteral("0000000000000000");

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
    // An opening tag (not an empty element), then everything up to the closing tag or the end: the
    // router never sends markup inside the id, but what ever stands there is not logged.
    static const QRegularExpression sidElement(
        QStringLiteral("(<\\s*sid(?:\\s[^>]*)?(?<!/)>)(.*?)(<\\s*/\\s*sid\\s*>|\\z)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression sidValue(QStringLiteral("(\\bsid=)([^&\"'\\s<>]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto maskMatches = [](const QString &text, const QRegularExpression &pattern, bool closed) {
        QString result;
        qsizetype done = 0;
        QRegularExpressionMatchIterator it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            // The no-session id is no secret, and its look tells the reader that the login failed.
            if (match.captured(2) == NoSession && (!closed || !match.captured(3).isEmpty()))
                continue;
            result += QStringView(text).mid(done, match.capturedStart(2) - done);
            result += secretMask();
            done = match.capturedEnd(2);
        }
        if (done == 0)
            return text;
        result += QStringView(text).mid(done);
        return result;
    };
    return maskMatches(maskMatches(body, sidElement, true), sidValue, false);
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
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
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

} // namespace RequestText
