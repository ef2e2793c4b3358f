/*
 * Turns certificates into the texts used for pinning and for comparison by eye. PEM text is first
 * reduced to DER bytes by derFromPem, and those go to pinOfCertificate, which hashes only the
 * public key, or to fingerprintOfCertificate, which hashes the whole certificate. The two hashes
 * therefore differ for the same input. Failures are reported as an empty result, not an exception.
 */
#include "fritz/CertificatePin.h"

#include <QCryptographicHash>

#include <openssl/x509.h>

#include <memory>

namespace CertificatePin {

namespace {

const QString PinPrefix = QStringLiteral("sha256//");

struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};

QString hexPairs(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(':').toUpper());
}

// The certificate, or nullptr when der holds anything else, also trailing bytes.
std::unique_ptr<X509, X509Free> parse(const QByteArray &der)
{
    if (der.isEmpty())
        return nullptr;
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    const unsigned char *end = data;
    // d2i_X509 moves its pointer past the bytes it consumed, hence the separate copy of data. If
    // 998 of 1000 bytes were parsed, end stops two short and the input is refused; the unique_ptr
    // then frees the certificate.
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &end, long(der.size())));
    if (certificate && end != data + der.size())
        return nullptr;
    return certificate;
}

} // namespace

QString pinOfCertificate(const QByteArray &der)
{
    const auto certificate = parse(der);
    if (!certificate)
        return QString();
    // This pointer belongs to the certificate, so it is not freed here and must not outlive it.
    X509_PUBKEY *key = X509_get_X509_PUBKEY(certificate.get());
    if (!key)
        return QString();
    // Starting from null makes i2d_X509_PUBKEY allocate the buffer, which is ours to release with
    // OPENSSL_free once copied.
    unsigned char *keyDer = nullptr;
    const int length = i2d_X509_PUBKEY(key, &keyDer);
    if (length <= 0)
        return QString();
    const QByteArray keyBytes(reinterpret_cast<const char *>(keyDer), length);
    OPENSSL_free(keyDer);
    return PinPrefix +
           QString::fromLatin1(QCryptographicHash::hash(keyBytes, QCryptographicHash::Sha256).toBase64());
}

QString fingerprintOfCertificate(const QByteArray &der)
{
    if (!parse(der))
        return QString();
    return hexPairs(QCryptographicHash::hash(der, QCryptographicHash::Sha256));
}

bool isValidPin(const QString &pin)
{
    if (!pin.startsWith(PinPrefix))
        return false;
    const QByteArray text = pin.mid(PinPrefix.size()).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // 32 bytes encode to 43 characters plus one '=', so the length test also turns down a pin
    // lacking its padding.
    return decoded && decoded.decoded.size() == 32 && text.size() == 44;
}

QString keyFingerprintOfPin(const QString &pin)
{
    if (!isValidPin(pin))
        return QString();
    return hexPairs(QByteArray::fromBase64(pin.mid(PinPrefix.size()).toLatin1()));
}

QByteArray derFromPem(const QByteArray &pem)
{
    static const QByteArray begin("-----BEGIN CERTIFICATE-----");
    static const QByteArray end("-----END CERTIFICATE-----");
    const qsizetype from = pem.indexOf(begin);
    if (from < 0)
        return QByteArray();
    const qsizetype to = pem.indexOf(end, from + begin.size());
    if (to < 0)
        return QByteArray();
    QByteArray body = pem.mid(from + begin.size(), to - from - begin.size());
    // PEM wraps its base64 over lines, and the strict decoding below would stop at a line break.
    // simplified() turns each run of whitespace into one space, which is then removed.
    body = body.simplified().replace(' ', QByteArray());
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace CertificatePin
