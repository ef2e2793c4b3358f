#include "settings/Settings.h"

// Placeholder until the settings store lands.
Settings::Settings() = default;
int Settings::findDevice(const QString &) const { return -1; }
int Settings::activePollCount() const { return 0; }
SettingsStore::SettingsStore(const QString &dir) : m_dir(dir) {}
QString SettingsStore::dir() const { return m_dir; }
QString SettingsStore::settingsFileName() const { return m_dir + QStringLiteral("Ondrilux.ini"); }
QString SettingsStore::devicesFileName() const { return m_dir + QStringLiteral("FritzDevices.ini"); }
QString SettingsStore::defaultDatabasePath() const { return m_dir + QStringLiteral("EnergyLog.db"); }
void SettingsStore::load(Settings *) {}
void SettingsStore::loadSettings(Settings *) {}
void SettingsStore::loadDevices(Settings *) {}
void SettingsStore::save(const Settings &) const {}
void SettingsStore::saveSettings(const Settings &) const {}
void SettingsStore::saveDevices(const Settings &) const {}
QString SettingsStore::errorString() const { return QString(); }
QString SettingsStore::scramblePassword(const QString &) { return QString(); }
QString SettingsStore::unscramblePassword(const QString &) { return QString(); }
