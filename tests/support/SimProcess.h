#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QProcess;

// Runs tools/fritzbox-sim on a free loopback port for one test and talks to its control endpoint.
class SimProcess
{
public:
    struct Options
    {
        QString user = QStringLiteral("admin");
        QString password = QStringLiteral("secret");
        QString devicesFile;   // --devices FILE; empty: the built-in device set
        QStringList extraArgs; // passed on unchanged
        bool frozen = true;    // --static: readings hold still, so tests can compare exact values
        QString program;       // empty: the simulator built with this tree
        bool tls = false;      // --tls: HTTPS with a certificate the simulator makes at start
    };

    SimProcess();
    explicit SimProcess(const Options &options);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the simulator and waits for its "listening on" line; false (with errorString()) on failure.
    bool start();
    void stop();
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:PORT", or https with tls
    // With tls: the pin ("sha256//...") and SHA-256 fingerprint of the simulator's current certificate.
    QString certificatePin() const { return m_pin; }
    QString certificateFingerprint() const { return m_fingerprint; }
    // With tls: makes the simulator change its key pair and certificate (for new connections) and
    // takes the new pin; false (with errorString()) on failure.
    bool renewCertificate();

    // GET on the simulator's control endpoint, e.g. control("fault", {{"status","500"},{"count","2"}}).
    // Returns the body, or a null QString when the request failed or was refused (errorString() says why).
    QString control(const QString &command, const QList<QPair<QString, QString>> &query = {});

    // Plain GET of a router page (path and query, e.g. "login_sid.lua?sid=..."); the body, or a null
    // QByteArray when no answer came. *status gets the HTTP status (0 without an answer), *headers
    // the answer's header lines as sent. Redirects are not followed.
    QByteArray get(const QString &pathAndQuery, int *status = nullptr, QByteArray *headers = nullptr);

private:
    Options m_options;
    QProcess *m_process = nullptr;
    quint16 m_port = 0;
    QString m_error;
    QString m_pin;
    QString m_fingerprint;
};
