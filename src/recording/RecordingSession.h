#pragma once

#include "core/Errors.h"
#include "fritz/FritzClient.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class DatabaseLock;
class EnergyDatabase;
class PollingCycle;
struct Settings;
class SettingsStore;

// One recording session with the router, the same for the window and the recorder: the polling
// cycle, the database's poll lock, the settings handed to the client, the state of a login outage,
// the user's decisions about the router's certificate, and the logout at the end. Its owner shows
// or logs what it reports and answers its questions (trust a certificate or not); it decides
// nothing about how a person is told.
class RecordingSession : public QObject
{
    Q_OBJECT

public:
    // None is owned; all outlive the session. The cycle works on the same client, database and
    // settings.
    RecordingSession(FritzClient *client, EnergyDatabase *database, Settings *settings,
                     QObject *parent = nullptr);
    ~RecordingSession() override;

    PollingCycle *cycle() const { return m_cycle; }
    FritzClient *client() const { return m_client; }
    // One poller per database: held while this session records into it.
    DatabaseLock &databaseLock() const { return *m_lock; }

    // The router's URL, the credentials, the log level and the trusted key, from the settings.
    void applySettingsToClient();

    // A login outage (the router refused the credentials, or blocks logins) is said once: the
    // rejection by loginRejected(), a blocked login by the first failure that reports() lets
    // through. It ends with a login that succeeds or when the user changes the credentials.
    bool reports(const Error &error);
    void endLoginOutage();

    // The router's certificate: a key the owner declined is not asked about again until the URL
    // changes or the user asks for a query by hand.
    bool isDeclined(const CertificateOffer &offer) const;
    void decline(const CertificateOffer &offer);
    void forgetDeclined();
    // Trusts the key from now on: the settings, the client and the settings file. The error of
    // writing the file, if it could not be written; the key is trusted for this run all the same.
    Result<void> trust(const CertificateOffer &offer, const SettingsStore &store);

    // The end of the session: the router session is logged out (after a request that still runs
    // has ended), and ended() comes when the router answered or LogoutBoundMs at the latest.
    static constexpr int LogoutBoundMs = 3000;
    void end();
    bool isEnding() const { return m_ending; }

signals:
    // The router refused the user name or password; it accepts the next login in blockSeconds.
    // Once per outage.
    void loginRejected(int blockSeconds);
    // The logout at the end failed (the router's session ends by itself later).
    void logoutFailed(const Error &error);
    void ended();
    // An error inside one of the session's slots; it went no further.
    void failed(const Error &error);

private:
    void rejected(int blockSeconds);
    void continueEnding();
    void finishEnding();

    FritzClient *m_client;
    Settings *m_settings;
    PollingCycle *m_cycle;
    std::unique_ptr<DatabaseLock> m_lock;
    bool m_rejectionSaid = false;
    bool m_blockSaid = false;
    QString m_declinedPin;
    QTimer m_logoutBound;
    bool m_ending = false;
    bool m_logoutSent = false;
};
