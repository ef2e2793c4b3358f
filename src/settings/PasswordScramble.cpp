#include "settings/Settings.h"

#include <QByteArray>

namespace {

// The running key: K := (K + c) * M + A, modulo 2^16, with c the scrambled byte. Fixed for good,
// like the key, so that the files of earlier versions stay readable.
constexpr quint16 ScrambleM = 0xB5C3;
constexpr quint16 ScrambleA = 0x2E97;

quint16 nextKey(quint16 key, quint8 scrambled)
{
    return quint16((quint32(key) + scrambled) * ScrambleM + ScrambleA);
}

int hexValue(QChar ch)
{
    const char16_t u = ch.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

QString SettingsStore::scramblePassword(const QString &password, quint16 key)
{
    const QByteArray clear = password.toUtf8();
    QByteArray scrambled;
    scrambled.reserve(clear.size());
    for (char b : clear) {
        const quint8 c = quint8(b) ^ quint8(key >> 8);
        scrambled.append(char(c));
        key = nextKey(key, c);
    }
    return QString::fromLatin1(scrambled.toHex().toUpper());
}

QString SettingsStore::unscramblePassword(const QString &stored, quint16 key)
{
    QByteArray clear;
    clear.reserve(stored.size() / 2);
    for (qsizetype i = 0; i + 1 < stored.size(); i += 2) {
        const int high = hexValue(stored.at(i));
        const int low = hexValue(stored.at(i + 1));
        if (high < 0 || low < 0)
            return QString();
        const quint8 c = quint8(high * 16 + low);
        clear.append(char(c ^ quint8(key >> 8)));
        key = nextKey(key, c);
    }
    return QString::fromUtf8(clear);
}
