#pragma once

#include "core/DeviceRecords.h"

#include <QString>

// Everything the user sets: the values of "Ondrilux.ini" and the devices of "FritzDevices.ini".
// A plain value; the program's entry point owns one and hands it to the windows, the recorder and
// the polling cycle. Fields are named by their INI keys; the defaults stand in Settings.cpp's one
// table of keys, next to the key names.
struct Settings
{
    QString FritzBoxUrl;
    QString Username;
    QString Password; // in the clear in memory; only the file holds it scrambled
    QString DBPath;   // empty: "EnergyLog.db" in the settings folder
    QString TableName;
    bool LogTemp;
    bool LogVolt;
    bool LogCurrent;
    bool LogPower;
    qint32 Pollinterval; // seconds
    qint32 LogLevel;     // 0 errors, 1 information, 2 details, 3 all
    qint32 VoltMin;
    qint32 VoltMax;
    qint32 PwrMin;
    qint32 PwrMax;
    qint32 TempMin;
    qint32 TempMax;

    FritzDeviceList devices; // the configured devices, in the order of "FritzDevices.ini"

    // Every field at its default, no devices.
    Settings();

    // Index of the device with exactly that AIN, or -1.
    int findDevice(const QString &ain) const;
    // How many devices are ticked for recording.
    int activePollCount() const;
};

// Reads and writes the two INI files of one settings folder. A missing file yields the defaults.
// A file that exists but cannot be read also yields the defaults, and errorString() says why; the
// matching save then refuses to overwrite that file.
class SettingsStore
{
public:
    // dir: the folder of both INI files and of the default database, ending in '/'.
    explicit SettingsStore(const QString &dir);

    QString dir() const;
    QString settingsFileName() const; // dir + "Ondrilux.ini"
    QString devicesFileName() const;  // dir + "FritzDevices.ini"
    QString defaultDatabasePath() const; // dir + "EnergyLog.db"

    // Both files into settings (the devices replace settings->devices).
    void load(Settings *settings);
    void loadSettings(Settings *settings);
    void loadDevices(Settings *settings);
    // Raise EIniError "Unable to write to <path>" and leave the old file intact.
    void save(const Settings &settings) const;
    void saveSettings(const Settings &settings) const;
    void saveDevices(const Settings &settings) const;

    // Why the last loads could not read an existing file, one line per file; empty when both could.
    QString errorString() const;

    // The stored form of the password: a key-driven scramble written as hex digits, not a cipher;
    // the file is readable by its owner only. Unscrambling a text that is no such form gives "".
    static QString scramblePassword(const QString &password);
    static QString unscramblePassword(const QString &stored);

private:
    QString m_dir;
    QString m_settingsError;
    QString m_devicesError;
};
