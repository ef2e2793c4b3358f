#pragma once

#include "core/DeviceRecords.h"

#include <QString>

// The settings values, named by their keys in "Ondrilux.ini". Process-wide: the windows read
// and write them directly.
extern QString FritzBoxUrl;
extern QString Username;
extern QString Password; // scrambled from loading until the main window's start-up unscrambles it
extern QString DBPath;
extern QString TableName;
extern bool LogTemp;
extern bool LogVolt;
extern bool LogCurrent;
extern bool LogPower;
extern FritzDeviceList DeviceList; // the configured devices, in the order of "FritzDevices.ini"
extern qint32 Pollinterval;
extern qint32 LogLevel;
extern qint32 VoltMin;
extern qint32 VoltMax;
extern qint32 PwrMin;
extern qint32 PwrMax;
extern qint32 TempMin;
extern qint32 TempMax;

class LegacySettings
{
public:
    LegacySettings() = delete;

    static const quint16 PasswordKey;

    // The folder of both INI files (and of the default database); appDir() unless set.
    static void SetSettingsDir(const QString &dir);
    static QString SettingsDir();
    static QString SettingsFileName(); // SettingsDir() + "Ondrilux.ini"
    static QString DevicesFileName();  // SettingsDir() + "FritzDevices.ini"
    static QString DefaultDBPath();    // SettingsDir() + "EnergyLog.db"

    // A missing file yields the defaults. A file that exists but cannot be read also yields the
    // defaults, and errorString() says so; the matching save then refuses to overwrite that file.
    static void LoadSettings();
    static void LoadDevices();
    // Both raise EIniError "Unable to write to <path>" and leave the old file intact.
    static void SaveSettings();
    static void SaveDevices();
    // Why the last loads could not read an existing file, one line per file; empty when both could.
    static QString errorString();

    static int FindAINinDeviceList(const QString &AIN);
    static int GetDeviceListActivePollCount();

    static QString EncryptStr(const QString &S, quint16 Key);
    static QString DecryptStr(const QString &S, quint16 Key);
};
