/*
 * Makes a self-signed P-256 certificate with OpenSSL, derives its pin, fingerprint and PEM text,
 * and gives the pair to TLS handshakes. renew() builds the whole set in locals and takes the mutex
 * just to swap it in, so a failure thrown by check() leaves the previous pair serving. The getters
 * and the handshake callback read under the same mutex and so see one complete set at a time.
 */
#include "SimCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

constexpr long DaySeconds = 24 * 60 * 60;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("cannot make the certificate: ") + what);
}

QString hexPairs(const unsigned char *bytes, unsigned int length)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes), int(length)).toHex(':').toUpper());
}

// Owns the two OpenSSL objects while they are being made, so that a check() that throws frees
// them. After the swap in renew() it holds the old pair and frees that instead; both free
// functions accept null.
struct Pair
{
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    ~Pair()
    {
        EVP_PKEY_free(key);
        X509_free(certificate);
    }
};

void makePair(Pair *pair)
{
    // P-256 rather than the router's RSA: made in a millisecond, and libcurl pins either the same way.
    pair->key = EVP_EC_gen("P-256");
    check(pair->key, "key");
    pair->certificate = X509_new();
    X509 *x = pair->certificate;
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    check(x && X509_set_version(x, 2), "version");
    uint64_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof serial) == 1, "serial");
    // The shift clears the top bit, so the serial fits in 63 bits.
    check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1), "serial");
    // Starting a day back lets a client whose clock runs a little behind accept it.
    check(X509_gmtime_adj(X509_getm_notBefore(x), -DaySeconds), "start");
    check(X509_gmtime_adj(X509_getm_notAfter(x), 3650 * DaySeconds), "end");
    check(X509_set_pubkey(x, pair->key), "public key");
    X509_NAME *name = X509_get_subject_name(x);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char *>("fritz.box"), -1, -1, 0),
          "name");
    check(X509_set_issuer_name(x, name), "issuer");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    X509_EXTENSION *names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                                "DNS:fritz.box,DNS:localhost,IP:127.0.0.1");
    check(names, "alternative names");
    const int added = X509_add_ext(x, names, -1);
    // X509_add_ext() stored a copy, so ours goes before the check that may throw.
    X509_EXTENSION_free(names);
    check(added, "alternative names");
    // The signature covers all fields set above, so it must come last.
    check(X509_sign(x, pair->key, EVP_sha256()) > 0, "signature");
}

} // namespace

SimCertificate::SimCertificate()
{
    renew();
}

SimCertificate::~SimCertificate()
{
    EVP_PKEY_free(m_key);
    X509_free(m_certificate);
}

void SimCertificate::renew()
{
    Pair pair;
    makePair(&pair);

    unsigned char *keyDer = nullptr;
    // With a null pointer OpenSSL allocates the buffer itself; it is freed below before the hash
    // result is checked.
    const int keyLength = i2d_PUBKEY(pair.key, &keyDer);
    check(keyLength > 0, "public key");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool hashed = EVP_Digest(keyDer, size_t(keyLength), digest, &digestLength, EVP_sha256(), nullptr);
    OPENSSL_free(keyDer);
    check(hashed, "pin");
    const QString pin =
        QStringLiteral("sha256//") +
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(digestLength)).toBase64());
    check(X509_digest(pair.certificate, EVP_sha256(), digest, &digestLength), "fingerprint");
    const QString fingerprint = hexPairs(digest, digestLength);

    BIO *bio = BIO_new(BIO_s_mem());
    check(bio && PEM_write_bio_X509(bio, pair.certificate), "PEM");
    char *data = nullptr;
    const long pemLength = BIO_get_mem_data(bio, &data);
    // Copies the text, since BIO_free() releases the memory data points to.
    const QByteArray pem(data, int(pemLength));
    BIO_free(bio);

    std::lock_guard<std::mutex> lock(m_mutex);
    // The old pair moves into the local and is freed on return, after the lock is released,
    // because pair was declared first.
    std::swap(m_key, pair.key);
    std::swap(m_certificate, pair.certificate);
    m_pin = pin;
    m_fingerprint = fingerprint;
    m_pem = pem;
}

QString SimCertificate::pin() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pin;
}

QString SimCertificate::fingerprint() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fingerprint;
}

QByteArray SimCertificate::pem() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pem;
}

bool SimCertificate::attachTo(SSL_CTX &ctx)
{
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_cert_cb(&ctx, &SimCertificate::selectCertificate, this);
    return true;
}

// Runs in the handshake of each connection, on httplib's threads. The connection takes its own
// references, so that a renewal may free the pair at once.
int SimCertificate::selectCertificate(SSL *ssl, void *self)
{
    auto *certificate = static_cast<SimCertificate *>(self);
    std::lock_guard<std::mutex> lock(certificate->m_mutex);
    // Returning 0 makes OpenSSL abort the handshake.
    if (SSL_use_certificate(ssl, certificate->m_certificate) != 1 ||
        SSL_use_PrivateKey(ssl, certificate->m_key) != 1)
        return 0;
    return 1;
}
