#include "recording/RecordingSession.h"

#include "core/Guard.h"
#include "database/DatabaseLock.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"

RecordingSession::RecordingSession(FritzClient *client, EnergyDatabase *database, Settings *settings,
                                   QObject *parent)
    : QObject(parent), m_client(client), m_settings(settings),
      m_cycle(new PollingCycle(client, database, settings, this)), m_lock(std::make_unique<DatabaseLock>())
{
    m_logoutBound.setSingleShot(true);
    const auto report = [this](const Error &error) { emit failed(error); };
    connect(&m_logoutBound, &QTimer::timeout, this,
            [this, report] { guarded([this] { finishEnding(); }, report); });
    connect(m_client, &FritzClient::loginRejected, this,
            [this, report](int blockSeconds) { guarded([&] { rejected(blockSeconds); }, report); });
    connect(m_client, &FritzClient::loginSucceeded, this, &RecordingSession::endLoginOutage);
    connect(m_client, &FritzClient::requestFinished, this,
            [this, report] { guarded([this] { continueEnding(); }, report); });
}

RecordingSession::~RecordingSession() = default;

void RecordingSession::applySettingsToClient()
{
    m_client->setBaseUrl(m_settings->FritzBoxUrl);
    m_client->setUsername(m_settings->Username);
    m_client->setPassword(m_settings->Password);
    m_client->setLogLevel(m_settings->LogLevel);
    m_client->setCertificatePin(m_settings->CertificatePin);
}

void RecordingSession::rejected(int blockSeconds)
{
    if (m_rejectionSaid)
        return;
    m_rejectionSaid = true;
    // The failed requests of the outage that follow are said by this.
    m_blockSaid = true;
    emit loginRejected(blockSeconds);
}

bool RecordingSession::reports(const Error &error)
{
    // A blocked login fails every cycle until the block time has passed.
    if (!error.is(ErrorKind::LoginBlocked))
        return true;
    const bool first = !m_blockSaid;
    m_blockSaid = true;
    return first;
}

void RecordingSession::endLoginOutage()
{
    m_rejectionSaid = false;
    m_blockSaid = false;
}

bool RecordingSession::isDeclined(const CertificateOffer &offer) const
{
    return !m_declinedPin.isEmpty() && offer.pin == m_declinedPin;
}

void RecordingSession::decline(const CertificateOffer &offer)
{
    m_declinedPin = offer.pin;
}

void RecordingSession::forgetDeclined()
{
    m_declinedPin.clear();
}

Result<void> RecordingSession::trust(const CertificateOffer &offer, const SettingsStore &store)
{
    m_settings->CertificatePin = offer.pin;
    m_client->setCertificatePin(offer.pin);
    try {
        store.saveSettings(*m_settings);
    } catch (const Exception &e) {
        return e.error();
    }
    return {};
}

void RecordingSession::end()
{
    if (m_ending)
        return;
    // Without a session there is nothing to log out of; a request being cut short ends by itself.
    if (!m_client->hasSession()) {
        emit ended();
        return;
    }
    m_ending = true;
    m_logoutSent = false;
    m_logoutBound.start(LogoutBoundMs);
    continueEnding();
}

void RecordingSession::continueEnding()
{
    // A request being cut short ends first; its end sends the logout.
    if (!m_ending || m_client->isBusy())
        return;
    if (!m_logoutSent && m_client->hasSession()) {
        m_logoutSent = true;
        if (FritzReply *logout = m_client->requestLogout()) {
            connect(logout, &FritzReply::finished, this, [this](const FritzResult &result) {
                if (!result)
                    guarded([&] { emit logoutFailed(result.error()); },
                            [this](const Error &error) { emit failed(error); });
            });
            return;
        }
    }
    finishEnding();
}

void RecordingSession::finishEnding()
{
    if (!m_ending)
        return;
    m_ending = false;
    m_logoutBound.stop();
    // A router that does not answer must not keep the program from ending.
    if (m_client->isBusy())
        m_client->abort();
    emit ended();
}
