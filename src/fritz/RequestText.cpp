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
    static const QRegularExpression sidElement(QStringLiteral("<SID>(?!0000000000000000</SID>)[^<]*</SID>"));
    QString result = body;
    result.replace(sidElement, QStringLiteral("<SID>") + secretMask() + QStringLiteral("</SID>"));
    return result;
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
