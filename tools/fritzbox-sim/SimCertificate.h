#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// The simulated router's key pair and self-signed certificate (names fritz.box, localhost and
// 127.0.0.1), made at start and made anew on request. Each new TLS connection gets the pair that
// is current when its handshake starts; connections already open keep theirs.
class SimCertificate
{
public:
    // Makes the first pair; throws std::runtime_error when OpenSSL cannot.
    SimCertificate();
    ~SimCertificate();
    SimCertificate(const SimCertificate &) = delete;
    SimCertificate &operator=(const SimCertificate &) = delete;

    // Makes a new key pair and certificate for the connections from now on.
    void renew();
    // "sha256//<base64 of the SHA-256 of the DER public key>", as libcurl pins it.
    QString pin() const;
    // SHA-256 of the certificate as upper-case hex pairs joined by ':'.
    QString fingerprint() const;
    QByteArray pem() const;

    // Makes ctx hand every handshake the current pair; the object must outlive ctx.
    bool attachTo(SSL_CTX &ctx);

private:
    static int selectCertificate(SSL *ssl, void *self);

    mutable std::mutex m_mutex;
    EVP_PKEY *m_key = nullptr;
    X509 *m_certificate = nullptr;
    QString m_pin;
    QString m_fingerprint;
    QByteArray m_pem;
};
