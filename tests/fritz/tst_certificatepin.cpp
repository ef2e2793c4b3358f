/*
 * Tests the CertificatePin functions that turn a PEM certificate into DER bytes and work out a
 * public key pin and a certificate fingerprint from them. A pin is the text sha256// followed by
 * the base64 SHA-256 of the public key, while the fingerprint is the SHA-256 of the whole
 * certificate as colon-separated hex pairs. The tables cover two key types, damaged certificates
 * and pin texts of the wrong form. Bad input is answered with empty text.
 */
#include "fritz/CertificatePin.h"

#include <QtTest>

// Two self-signed certificates made once with the openssl tool; the expected figures are its own:
//   openssl x509 -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64
//   openssl x509 -noout -fingerprint -sha256
static const char EcCertificate[] = "-----BEGIN CERTIFICATE-----\n"
                                    "MIIBmzCCAUGgAwIBAgIUWUEPZjQr/Y1tlmcyTG6jdq+qLJcwCgYIKoZIzj0EAwIw\n"
                                    "FDESMBAGA1UEAwwJZnJpdHouYm94MCAXDTI2MTIxNjExMTMzNVoYDzIxMjYxMTIy\n"
                                    "MTExMzM1WjAUMRIwEAYDVQQDDAlmcml0ei5ib3gwWTATBgcqhkjOPQIBBggqhkjO\n"
                                    "PQMBBwNCAASUPnsOSfwLKTqj/MTZrxqlJ1f9O2Nw1d99naY95l06ni3+G+y1ymsy\n"
                                    "f12FAUqivt67HMXZoSEvTytOxAKB9h4Lo28wbTAdBgNVHQ4EFgQUMQYHl2wWtgz0\n"
                                    "NLX9uKK4d5nszPQwHwYDVR0jBBgwFoAUMQYHl2wWtgz0NLX9uKK4d5nszPQwDwYD\n"
                                    "VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglmcml0ei5ib3iHBMCosgEwCgYIKoZI\n"
                                    "zj0EAwIDSAAwRQIgSqHJMFxaNvbV9uw0BGeEfJ1NHZNxpo42CrgKMOY52egCIQCY\n"
                                    "Yc6uQHfC2QUBTfSxRaYZlyrVTNg/kdptq0A3Z86rVg==\n"
                                    "-----END CERTIFICATE-----\n";

// An RSA key beside the elliptic-curve one, so that the pin is checked for public keys of
// different structure and length.
static const char RsaCertificate[] = "-----BEGIN CERTIFICATE-----\n"
                                     "MIIDCzCCAfOgAwIBAgIUGzEoaMpZmwPrVRIWyzhIffrymzQwDQYJKoZIhvcNAQEL\n"
                                     "BQAwFDESMBAGA1UEAwwJZnJpdHouYm94MCAXDTI2MTIxNjExMTMzOFoYDzIxMjYx\n"
                                     "MTIyMTExMzM4WjAUMRIwEAYDVQQDDAlmcml0ei5ib3gwggEiMA0GCSqGSIb3DQEB\n"
                                     "AQUAA4IBDwAwggEKAoIBAQDeAM8r/iuf1oyPW3Z8yThsIAw5zNaVncUTCyXTCGXc\n"
                                     "pFz2l2xWcBQ7Ay9vu8/DwSE73zzvb+Rr9DPenSE3+WZ6MS5PHZC/ePCO7Bkjjh6K\n"
                                     "mAwMNdbGJweO8R0Lisyc7BVzK4zRCP1O/0sVlg+1Qhb/tFEcGuVZpLCRffWPEF6B\n"
                                     "LAreODeeE+cOQWH2Zf6vFIGWaox/CaW+VBs3VLZNHeFbOqxYUlykan95S1eKIHXq\n"
                                     "p1vz9gIZTzc606HwrX1wXge2Q21J9UfZBC3vVy8DlTgoI2MG+QhttXlfNhYnXRzj\n"
                                     "pTmWW5BboLuIkKu0Dhcnk8FZo66klHnaIO5BrNsbzdqlAgMBAAGjUzBRMB0GA1Ud\n"
                                     "DgQWBBQzYt4mfBCFTozi4tTSNglzCW0IvjAfBgNVHSMEGDAWgBQzYt4mfBCFTozi\n"
                                     "4tTSNglzCW0IvjAPBgNVHRMBAf8EBTADAQH/MA0GCSqGSIb3DQEBCwUAA4IBAQAc\n"
                                     "vEYrR9xXQAlij1FxVqPgJWMIfS7bSvU46aZ2XWUfusNSGitVB6XyH9jPb0PkqqA0\n"
                                     "ydlJGCNeK+W+hyyLt54UknlHQWn/uMq7WTsWkJDOejls8uBe8+5iN+mJCNDIcpMY\n"
                                     "5TA4NLCB5G/LyHh40JJaqRnNsxoAaLHDR6hJ1GKM3y92o4sD45AhVmSV0EkfSB1c\n"
                                     "O/mm01F2+jtJUieZOLD1O1nca+amTeg+7Syvx8mifBNRZbNuid8Qxd4o6Nh+Flg2\n"
                                     "wDkaekvDVLrA2A7lCeMAHMIbNqEhOHemKpu8Vgvv9gZ0BB6Jv3cyWUjUbGP0LQ3i\n"
                                     "o/kibM7/CxUk+XDSVsfl\n"
                                     "-----END CERTIFICATE-----\n";

class tst_CertificatePin : public QObject
{
    Q_OBJECT

private slots:
    void figuresMatchOpenssl_data();
    void figuresMatchOpenssl();
    void notACertificate_data();
    void notACertificate();
    void pinForm_data();
    void pinForm();
};

void tst_CertificatePin::figuresMatchOpenssl_data()
{
    QTest::addColumn<QByteArray>("pem");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("fingerprint");
    // An empty value here means that the row does not check this figure.
    QTest::addColumn<QString>("keyFingerprint");

    QTest::newRow("ec-p256")
        << QByteArray(EcCertificate) << "sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g="
        << "21:C8:53:F6:29:D4:AD:E9:DA:CE:24:A1:67:5E:1B:90:55:D7:69:CE:2C:B9:A2:F7:D4:A6:CE:"
           "9E:FE:D5:81:DF"
        << "C2:3B:7A:CA:08:CB:78:C5:D1:F6:1B:30:8C:DE:33:59:1B:29:D4:BD:97:7A:DB:3F:74:30:E7:"
           "BD:FC:8E:E7:A8";
    QTest::newRow("rsa-2048")
        << QByteArray(RsaCertificate) << "sha256//57E7lt4Uzoc9fRYUkWmG0Qg0vsyrl5ZvUN40u4nRCXQ="
        << "CA:37:81:8B:29:4D:A9:CB:4D:FB:93:2D:DE:FB:A6:F1:35:9B:EC:3B:10:1C:34:47:8A:38:11:"
           "B9:A3:A5:8B:59"
        << QString();
    // Blanks and CR LF around and inside the PEM, as a copy from a web page brings them.
    QByteArray messy = QByteArray("junk before\r\n") + QByteArray(EcCertificate).replace('\n', "\r\n  ");
    // The figures are those of the first row, which shows that the leading text, the CR LF and the
    // indentation leave no trace in the decoded bytes.
    QTest::newRow("ec-p256 with CR LF and blanks")
        << messy << "sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g="
        << "21:C8:53:F6:29:D4:AD:E9:DA:CE:24:A1:67:5E:1B:90:55:D7:69:CE:2C:B9:A2:F7:D4:A6:CE:9E:FE:D5:81:DF"
        << QString();
}

void tst_CertificatePin::figuresMatchOpenssl()
{
    QFETCH(QByteArray, pem);
    QFETCH(QString, pin);
    QFETCH(QString, fingerprint);
    QFETCH(QString, keyFingerprint);

    const QByteArray der = CertificatePin::derFromPem(pem);
    // Checked first to keep a PEM that could not be read apart from a wrong figure.
    QVERIFY(!der.isEmpty());
    QCOMPARE(CertificatePin::pinOfCertificate(der), pin);
    QCOMPARE(CertificatePin::fingerprintOfCertificate(der), fingerprint);
    QVERIFY(CertificatePin::isValidPin(pin));
    // This figure is derived from the pin text alone, without the certificate: the digest that the
    // pin holds in base64 comes back as hex pairs.
    if (!keyFingerprint.isEmpty())
        QCOMPARE(CertificatePin::keyFingerprintOfPin(pin), keyFingerprint);
}

void tst_CertificatePin::notACertificate_data()
{
    QTest::addColumn<QByteArray>("der");

    // The damaged rows start from a certificate that is accepted, so each differs from good input
    // in one respect.
    const QByteArray good = CertificatePin::derFromPem(EcCertificate);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a certificate");
    QTest::newRow("cut short") << good.left(good.size() - 10);
    // The explicit size is needed: a QByteArray made from the literal alone would stop at the
    // first zero byte and add nothing. A complete certificate with bytes after it has to be
    // refused as well.
    QTest::newRow("trailing bytes") << good + QByteArray("\0\0", 2);
    QByteArray flipped = good;
    // In DER, byte 0 is the outer tag and byte 1 begins its length, so flipping one bit there
    // makes the length disagree with the bytes that follow.
    flipped[1] = char(flipped[1] ^ 0x40); // the outer length
    QTest::newRow("wrong outer length") << flipped;
}

void tst_CertificatePin::notACertificate()
{
    QFETCH(QByteArray, der);
    QCOMPARE(CertificatePin::pinOfCertificate(der), QString());
    // A digest could be taken of any bytes, so the empty result shows that the certificate's form
    // is checked before its fingerprint is worked out.
    QCOMPARE(CertificatePin::fingerprintOfCertificate(der), QString());
}

void tst_CertificatePin::pinForm_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("valid");

    // 32 bytes make 44 base64 characters: ten groups of three bytes and a last group of two, which
    // ends in one equals sign.
    QTest::newRow("sha256//44 base64 characters")
        << "sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=" << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("no prefix") << "wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=" << false;
    // 31 bytes also encode to 44 characters, ending in two equals signs, so the prefix and the
    // length are not enough to refuse this one; the decoded size has to be checked.
    QTest::newRow("31 bytes") << "sha256//" + QString::fromLatin1(QByteArray(31, 'x').toBase64()) << false;
    // The star is outside the base64 alphabet and replaces one character, so the length stays
    // right.
    QTest::newRow("not base64") << "sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO5*g=" << false;
    // Each half is valid by itself, but a pin has to be a single one.
    QTest::newRow("two pins") << "sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=;"
                                 "sha256//57E7lt4Uzoc9fRYUkWmG0Qg0vsyrl5ZvUN40u4nRCXQ="
                              << false;
    QTest::newRow("a file name") << "/etc/ssl/router.pem" << false;
}

void tst_CertificatePin::pinForm()
{
    QFETCH(QString, pin);
    QFETCH(bool, valid);
    QCOMPARE(CertificatePin::isValidPin(pin), valid);
    // The two functions have to agree: a valid pin gives a fingerprint, and a malformed one gives
    // empty text.
    QCOMPARE(CertificatePin::keyFingerprintOfPin(pin).isEmpty(), !valid);
}

// Runs without an application object, so the functions tested here have to work without a
// QCoreApplication.
QTEST_APPLESS_MAIN(tst_CertificatePin)
#include "tst_certificatepin.moc"
