#pragma once

#include "core/DeviceRecords.h"
#include "core/Errors.h"
#include "fritz/FritzClient.h"
#include "settings/Settings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// Exit codes of the set-up beyond the recorder's (RecorderExit): scripts tell the router's faults
// apart from their own.
namespace SetupExit {
constexpr int Unreachable = 4;  // no answer from the router at the address given
constexpr int LoginRefused = 5; // the router refused the user name or password, or blocks logins
constexpr int NoDevices = 6;    // the router lists no smart-home device
} // namespace SetupExit

// "--setup" among the arguments: the set-up runs instead of the recorder.
bool isSetupCommand(const QStringList &arguments);

// Which of the router's devices to record, ticks in the list's order; or why the text says none.
// byNumber: "all", or numbers from 1 and ranges, "1,3-5". byAin: "all", or AINs separated by commas,
// matched as typed or without their blanks.
Result<QList<bool>> chooseDevicesByNumber(const QString &text, int count);
Result<QList<bool>> chooseDevicesByAin(const QString &text, const FritzDeviceList &devices);

// wattrove-recorder --setup: the router's address, the user and the password, asked on the terminal
// or given as options; then a login, the router's device list, the devices to record, and the two
// INI files written as the window writes them. Nothing is written unless all of it worked.
class RecorderSetup : public QObject
{
    Q_OBJECT

public:
    explicit RecorderSetup(QObject *parent = nullptr);
    ~RecorderSetup() override;

    // The process exit code.
    int run(const QStringList &arguments);

private:
    struct Options;

    int parseArguments(const QStringList &arguments);
    int loadSettings();
    int askForRouter();
    int readPassword();
    int logIn();
    int fetchDevices();
    int chooseDevices();
    int writeFiles();
    void logOut();
    // Runs the event loop until the client has finished the request; its result.
    FritzResult waitFor(FritzReply *reply, CertificateOffer *offer = nullptr);
    // The router's key offered for an https:// address: trusted when the options or the user say so.
    int trustCertificate(const CertificateOffer &offer);
    // The failure of a request, as a message and an exit code.
    int requestFailed(const Error &error);
    void printDetails();

    std::unique_ptr<Options> m_options;
    FritzClient m_client;
    std::unique_ptr<SettingsStore> m_store;
    Settings m_settings;
    FritzDeviceList m_devices;
    QList<bool> m_ticks;
    QString m_url, m_user, m_password, m_pin;
    bool m_rejected = false;
    int m_blockSeconds = 0;
    QStringList m_details; // the client's last error lines, shown when the router cannot be reached
};
