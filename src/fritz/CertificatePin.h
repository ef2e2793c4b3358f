#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>

// The pin of a certificate's public key as libcurl's CURLOPT_PINNEDPUBLICKEY takes it, and the
// fingerprints people compare with what the router or a browser shows.
namespace CertificatePin {

// "sha256//" + base64 of the SHA-256 of the DER SubjectPublicKeyInfo; empty when der is no certificate.
QString pinOfCertificate(const QByteArray &der);
// SHA-256 of the whole certificate as upper-case hex pairs joined by ':'; empty when der is no
// certificate. Browsers and the router's own page show this one.
QString fingerprintOfCertificate(const QByteArray &der);
// The key's SHA-256 (what a pin holds) as hex pairs joined by ':'; empty for a malformed pin.
QString keyFingerprintOfPin(const QString &pin);
// The DER bytes of the first certificate of a PEM text; empty when there is none.
QByteArray derFromPem(const QByteArray &pem);
// True for "sha256//" followed by the base64 of 32 bytes.
bool isValidPin(const QString &pin);

} // namespace CertificatePin

// The router offered a certificate that is not trusted: the CA check failed and no key is pinned,
// or the key differs from the pinned one. Nothing was sent to the router over that connection.
class ECertificateUntrusted : public Exception
{
public:
    ECertificateUntrusted(const QString &message, const QString &offeredPin, const QString &fingerprint,
                          bool changed)
        : Exception(message, ErrorKind::CertificateUntrusted), m_offeredPin(offeredPin),
          m_fingerprint(fingerprint), m_changed(changed)
    {
    }

    QString offeredPin() const { return m_offeredPin; }
    QString fingerprint() const { return m_fingerprint; }
    // A key was pinned and the router offered another one.
    bool changed() const { return m_changed; }

private:
    QString m_offeredPin;
    QString m_fingerprint;
    bool m_changed;
};
