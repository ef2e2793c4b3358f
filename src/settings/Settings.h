#pragma once

#include "core/DeviceRecords.h"
#include "core/Errors.h"
#include "settings/AlertRules.h"

#include <QString>

// Everything the user sets: the values of "Wattrove.ini" and the devices of "FritzDevices.ini".
// A plain value; the program's entry point owns one and hands it to the windows, the recorder and
// the polling cycle. Fields are named by their INI keys; the defaults stand in Settings.cpp's one
// table of keys, next to the key names, and every field here needs its row there.
struct Settings
{
    QString FritzBoxUrl;
    QString Username;
    QString Password; // in the clear in memory; only the file holds it scrambled
    QString DBPath;   // a load turns an empty one into SettingsStore::defaultDatabasePath(), a relative one
                      // into one inside SettingsStore::dataDir()
    QString TableName;
    QString Interface;      // how the devices are read: "auto" (REST where offered), "classic", "rest"
    QString CertificatePin; // the trusted key of an https:// router, "sha256//<base64>"; empty: none
    bool LogTemp;
    bool LogVolt;
    bool LogEnergy; // the energy counter, INI key LogCurrent
    bool LogPower;
    qint32 Pollinterval; // seconds
    qint32 LogLevel;     // 0 errors, 1 information (a new installation's), 2 details, 3 all
    qint32 VoltMin;
    qint32 VoltMax;
    qint32 PwrMin;
    qint32 PwrMax;
    qint32 TempMin;
    qint32 TempMax;
    qint32 MaxPlugPower;     // W; a counter rise beyond it is not counted as energy
    qint32 KeepReadingsDays; // days the ledger keeps raw readings; 0 keeps them all
    bool QueryAtStart; // "Query active" ticked by itself when the window starts
    QString PricePerKWh;     // the price of a kWh in the user's currency, a number in the C locale; empty: none
    QString FeedInPerKWh;    // what a kWh fed into the grid earns, like PricePerKWh; empty: none
    QString Currency;        // of the price and every cost shown ("€", "CHF"); empty: the locale's
    QString EnergyWindowGeometry; // the Energy window's size, "<width>x<height>"; empty: fits the screen
    QString MainWindowGeometry;   // the main window's "<width>x<height>+<x>+<y>"; empty: its default
    QString ChartWindowGeometry;  // the chart window's "<width>x<height>+<x>+<y>"; empty: its default
    QString PushURL;            // where the recorder pushes readings as InfluxDB line protocol; empty: nowhere
    QString PushToken;          // InfluxDB 2.x token for PushURL; in the clear in memory, scrambled in the file
    QString PushHome;           // the "home" tag of pushed readings; empty: the host name
    QString PushCertificatePin; // "sha256//<base64>" of an https:// PushURL's key; empty: the system's CAs
    // The recorder runs it for each alert: a program and its arguments, split as a shell would split
    // them but never run by one; empty: none.
    QString AlertCommand;
    qint32 AlertCommandSeconds;     // a command still running after this long is killed
    qint32 AlertUnreachableMinutes; // the router out of reach this long is an alert; below 0: never

    FritzDeviceList devices; // the configured devices, in the order of "FritzDevices.ini"
    DeviceAlertsList alerts; // the devices' alert rules, from "Alerts.ini"; devices without rules have none

    // Every field at its default (DBPath empty, as no folder is known yet), no devices.
    Settings();

    // Index of the first device with exactly that AIN, or -1; an empty AIN is never found.
    int findDevice(const QString &ain) const;
    // The alert rules of the device with exactly that AIN; all off when it has none.
    DeviceAlerts alertsFor(const QString &ain) const;
    // Replaces the device's rules; rules that are all off remove its entry.
    void setAlerts(const DeviceAlerts &rules);
    // How many devices are ticked for recording.
    int activePollCount() const;
};

// Reads and writes the two INI files of one settings folder. A missing file yields the defaults.
// A file that exists but cannot be read also yields the defaults, and the load fails with
// ErrorKind::Ini saying why; the matching save then refuses to overwrite that file until a load
// reads it.
// Keys and sections of others in the settings file survive a save; the device file is rewritten whole.
class SettingsStore
{
public:
    // dir: the folder of both INI files and of the default database; a missing final '/' is added.
    explicit SettingsStore(const QString &dir);
    // The default database, and a relative DBPath, go into dataDir instead of dir.
    SettingsStore(const QString &dir, const QString &dataDir);

    QString dir() const;                 // ends in '/' unless empty
    QString settingsFileName() const;    // dir + "Wattrove.ini"
    // dir + "Ondrilux.ini", the settings file of earlier versions. Where it exists and the settings
    // file does not, loadSettings reads it and writes its bytes as the settings file (owner and
    // mode taken over, narrowed to 0600 when everyone could read it) and leaves it as it was.
    QString formerSettingsFileName() const;
    QString devicesFileName() const;     // dir + "FritzDevices.ini"
    // dir + "Alerts.ini": the alert rules by AIN, apart from the device file, which a discovery
    // rewrites from the router's list (a plug that went away would take its rules with it).
    QString alertsFileName() const;
    QString defaultDatabasePath() const; // dataDir + "EnergyLog.db"
    QString dataDir() const;             // dir unless given apart; ends in '/' unless empty

    // load: both files into settings. loadSettings leaves settings->devices alone; loadDevices
    // replaces them and touches nothing else. A failed load of both says why for each file that
    // could not be read, one line per file.
    Result<void> load(Settings *settings);
    Result<void> loadSettings(Settings *settings);
    Result<void> loadDevices(Settings *settings);
    Result<void> loadAlerts(Settings *settings); // replaces settings->alerts only
    // Raise EIniError "Unable to write to <path>" and leave the old file intact. save stops at the
    // first file it cannot write. An empty device list removes the device file.
    void save(const Settings &settings) const;
    void saveSettings(const Settings &settings) const;
    void saveDevices(const Settings &settings) const;
    void saveAlerts(const Settings &settings) const; // no rules at all remove the file

    // What the last loadSettings did beside reading, one line for the log: the old settings file
    // carried over, or why it could not be (its values are read all the same). Empty otherwise.
    QString noticeString() const;

    // The stored form of the password: a key-driven scramble written as upper-case hex digits, not
    // a cipher; the file is readable by its owner only. Unscrambling a text with a pair that is no
    // hex number gives "" (a last odd digit is ignored). The key never changes, or stored
    // passwords would no longer unscramble.
    static constexpr quint16 PasswordKey = 0x7A31;
    static QString scramblePassword(const QString &password, quint16 key = PasswordKey);
    static QString unscramblePassword(const QString &stored, quint16 key = PasswordKey);

private:
    QString m_dir;
    QString m_dataDir;
    // Why the last load could not read an existing file; its save is refused until one can.
    QString m_settingsError;
    QString m_devicesError;
    QString m_alertsError;
    QString m_notice;
};
