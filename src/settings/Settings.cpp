#include "settings/Settings.h"

#include "core/Errors.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <SimpleIni.h>

#include <algorithm>
#include <string>
#include <variant>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const char *const SetupSection = "Setup";
const char *const MinMaxSection = "MinMax";

// Decimal text, or hexadecimal after "0x" in either case; anything else yields the default.
qint32 iniToInt(const char *value, qint32 def)
{
    if (!value)
        return def;
    const QByteArray text = QByteArray(value).trimmed();
    bool ok = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const QByteArray digits = text.mid(2);
        const bool allHex = std::all_of(digits.cbegin(), digits.cend(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        if (!allHex || digits.size() > 8)
            return def;
        return qint32(digits.toUInt(&ok, 16));
    }
    const qint32 number = text.toInt(&ok, 10);
    return ok ? number : def;
}

qint32 readInt(const CSimpleIniA &ini, const char *section, const char *key, qint32 def)
{
    return iniToInt(ini.GetValue(section, key, nullptr), def);
}

// Any number but 0 is true; a text that is no number keeps the default.
bool readBool(const CSimpleIniA &ini, const char *section, const char *key, bool def)
{
    return readInt(ini, section, key, def ? 1 : 0) != 0;
}

QString readText(const CSimpleIniA &ini, const char *section, const char *key, const QString &def)
{
    const char *value = ini.GetValue(section, key, nullptr);
    return value ? QString::fromUtf8(value) : def;
}

// A line break inside a value would end the line and turn the rest into keys of their own.
QByteArray iniText(const QString &value)
{
    QByteArray text = value.toUtf8();
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

void writeText(CSimpleIniA &ini, const char *section, const char *key, const QString &value)
{
    ini.SetValue(section, key, iniText(value).constData());
}

void writeInt(CSimpleIniA &ini, const char *section, const char *key, qint32 value)
{
    ini.SetValue(section, key, QByteArray::number(value).constData());
}

void writeBool(CSimpleIniA &ini, const char *section, const char *key, bool value)
{
    ini.SetValue(section, key, value ? "1" : "0");
}

enum class Stored
{
    AsIs,
    Scrambled
};

struct TextValue
{
    QString Settings::*member;
    const char *byDefault;
    Stored stored = Stored::AsIs;

    void setDefault(Settings &s) const { s.*member = QString::fromUtf8(byDefault); }
    void read(const CSimpleIniA &ini, const char *section, const char *key, Settings &s) const
    {
        const QString text = readText(ini, section, key, QString::fromUtf8(byDefault));
        s.*member = stored == Stored::Scrambled ? SettingsStore::unscramblePassword(text) : text;
    }
    void write(CSimpleIniA &ini, const char *section, const char *key, const Settings &s) const
    {
        const QString &text = s.*member;
        writeText(ini, section, key,
                  stored == Stored::Scrambled ? SettingsStore::scramblePassword(text) : text);
    }
};

struct FlagValue
{
    bool Settings::*member;
    bool byDefault;

    void setDefault(Settings &s) const { s.*member = byDefault; }
    void read(const CSimpleIniA &ini, const char *section, const char *key, Settings &s) const
    {
        s.*member = readBool(ini, section, key, byDefault);
    }
    void write(CSimpleIniA &ini, const char *section, const char *key, const Settings &s) const
    {
        writeBool(ini, section, key, s.*member);
    }
};

struct NumberValue
{
    qint32 Settings::*member;
    qint32 byDefault;

    void setDefault(Settings &s) const { s.*member = byDefault; }
    void read(const CSimpleIniA &ini, const char *section, const char *key, Settings &s) const
    {
        s.*member = readInt(ini, section, key, byDefault);
    }
    void write(CSimpleIniA &ini, const char *section, const char *key, const Settings &s) const
    {
        writeInt(ini, section, key, s.*member);
    }
};

struct SettingsKey
{
    const char *section;
    const char *key;
    std::variant<TextValue, FlagValue, NumberValue> value;
};

// Every key of the settings file with its field and its default. The order is the order of the
// lines in a newly written file.
const SettingsKey settingsKeys[] = {
    {SetupSection, "FritzBoxUrl", TextValue{&Settings::FritzBoxUrl, "http://fritz.box"}},
    {SetupSection, "Username", TextValue{&Settings::Username, ""}},
    {SetupSection, "Password", TextValue{&Settings::Password, "", Stored::Scrambled}},
    {SetupSection, "DBPath", TextValue{&Settings::DBPath, ""}},
    {SetupSection, "TableName", TextValue{&Settings::TableName, "Energy"}},
    {SetupSection, "Pollinterval", NumberValue{&Settings::Pollinterval, 300}},
    {SetupSection, "LogLevel", NumberValue{&Settings::LogLevel, 0}},
    {SetupSection, "LogTemp", FlagValue{&Settings::LogTemp, true}},
    {SetupSection, "LogVolt", FlagValue{&Settings::LogVolt, true}},
    {SetupSection, "LogCurrent", FlagValue{&Settings::LogCurrent, false}},
    {SetupSection, "LogPower", FlagValue{&Settings::LogPower, true}},
    {MinMaxSection, "VoltMin", NumberValue{&Settings::VoltMin, 200}},
    {MinMaxSection, "VoltMax", NumberValue{&Settings::VoltMax, 250}},
    {MinMaxSection, "PwrMin", NumberValue{&Settings::PwrMin, 0}},
    {MinMaxSection, "PwrMax", NumberValue{&Settings::PwrMax, 3600}},
    {MinMaxSection, "TempMin", NumberValue{&Settings::TempMin, -30}},
    {MinMaxSection, "TempMax", NumberValue{&Settings::TempMax, 60}},
};

// A key missing from a device's section keeps the value of a fresh device record.
FritzDevice readDevice(const CSimpleIniA &ini, const char *section)
{
    FritzDevice device;
    device.Identifyer = QString::fromUtf8(section);
    device.ID = quint8(readInt(ini, section, "ID", device.ID) & 0xFF);
    device.Name = readText(ini, section, "Name", device.Name);
    device.Battery = readInt(ini, section, "Battery", device.Battery);
    device.UpdatePresent = readInt(ini, section, "UpdatePresent", device.UpdatePresent ? 1 : 0) == 1;
    device.FunctionBitMask = readInt(ini, section, "FunctionBitMask", device.FunctionBitMask);
    device.PollActive = readBool(ini, section, "PollActive", device.PollActive);
    device.FunctionBits = decodeFunctionBits(device.FunctionBitMask);
    return device;
}

void writeDevice(CSimpleIniA &ini, const FritzDevice &device)
{
    const QByteArray name = iniText(device.Identifyer);
    const char *section = name.constData();
    writeInt(ini, section, "ID", device.ID);
    writeText(ini, section, "Name", device.Name);
    writeInt(ini, section, "Battery", device.Battery);
    writeBool(ini, section, "UpdatePresent", device.UpdatePresent);
    writeInt(ini, section, "FunctionBitMask", device.FunctionBitMask);
    writeBool(ini, section, "PollActive", device.PollActive);
}

enum class ReadResult
{
    Missing,
    Loaded,
    Failed
};

ReadResult readIniFile(const QString &path, CSimpleIniA &ini, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return ReadResult::Failed;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return ReadResult::Failed;
    }
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0) {
        *error = QStringLiteral("not an INI file");
        return ReadResult::Failed;
    }
    return ReadResult::Loaded;
}

QString unableToRead(const QString &path, const QString &reason)
{
    return QStringLiteral("Unable to read %1 (%2): the defaults apply and the file is left unchanged.")
        .arg(path, reason);
}

QString unableToWrite(const QString &path)
{
    return QStringLiteral("Unable to write to %1").arg(path);
}

// Saving over a file that a load could not read would replace the user's values with defaults.
void refuseUnreadFile(const QString &path, const QString &loadError)
{
    if (!loadError.isEmpty())
        throw EIniError(unableToWrite(path) +
                        QStringLiteral(": it could not be read when loading, so it is left unchanged"));
}

// Written to a temporary file that replaces the old one only when complete, so a crash or a
// full disk never leaves a truncated file. Owner-only: the settings hold the router password.
void writeIniFile(const CSimpleIniA &ini, const QString &path)
{
    std::string data;
    if (ini.Save(data) < 0)
        throw EIniError(unableToWrite(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EIniError(unableToWrite(path));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 size = qint64(data.size());
    if (file.write(data.data(), size) != size || !file.flush())
        throw EIniError(unableToWrite(path));
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        throw EIniError(unableToWrite(path));
#endif
    if (!file.commit())
        throw EIniError(unableToWrite(path));
}

void configure(CSimpleIniA &ini)
{
    ini.SetUnicode(true);
    ini.SetSpaces(false);
}

} // namespace

Settings::Settings()
{
    for (const SettingsKey &entry : settingsKeys)
        std::visit([this](const auto &value) { value.setDefault(*this); }, entry.value);
}

int Settings::findDevice(const QString &ain) const
{
    if (ain.isEmpty())
        return -1;
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i).Identifyer == ain)
            return i;
    }
    return -1;
}

int Settings::activePollCount() const
{
    return int(std::count_if(devices.cbegin(), devices.cend(),
                             [](const FritzDevice &device) { return device.PollActive; }));
}

SettingsStore::SettingsStore(const QString &dir) : m_dir(dir)
{
    if (!m_dir.isEmpty() && !m_dir.endsWith(QLatin1Char('/')))
        m_dir += QLatin1Char('/');
}

QString SettingsStore::dir() const
{
    return m_dir;
}

QString SettingsStore::settingsFileName() const
{
    return m_dir + QStringLiteral("Ondrilux.ini");
}

QString SettingsStore::devicesFileName() const
{
    return m_dir + QStringLiteral("FritzDevices.ini");
}

QString SettingsStore::defaultDatabasePath() const
{
    return m_dir + QStringLiteral("EnergyLog.db");
}

QString SettingsStore::errorString() const
{
    QStringList errors;
    if (!m_settingsError.isEmpty())
        errors << m_settingsError;
    if (!m_devicesError.isEmpty())
        errors << m_devicesError;
    return errors.join(QLatin1Char('\n'));
}

void SettingsStore::load(Settings *settings)
{
    loadSettings(settings);
    loadDevices(settings);
}

void SettingsStore::loadSettings(Settings *settings)
{
    const QString path = settingsFileName();
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    m_settingsError.clear();
    if (readIniFile(path, ini, &reason) == ReadResult::Failed) {
        m_settingsError = unableToRead(path, reason);
        ini.Reset();
    }

    for (const SettingsKey &entry : settingsKeys) {
        std::visit([&](const auto &value) { value.read(ini, entry.section, entry.key, *settings); },
                   entry.value);
    }
    if (settings->DBPath.isEmpty())
        settings->DBPath = defaultDatabasePath();
}

void SettingsStore::loadDevices(Settings *settings)
{
    const QString path = devicesFileName();
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    m_devicesError.clear();
    settings->devices.clear();
    if (readIniFile(path, ini, &reason) == ReadResult::Failed) {
        m_devicesError = unableToRead(path, reason);
        return;
    }

    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());

    for (const CSimpleIniA::Entry &section : sections) {
        const char *name = section.pItem;
        // Keys above the first section header belong to no section, so to no device.
        if (!*name || QString::fromUtf8(name).compare(QLatin1String(SetupSection), Qt::CaseInsensitive) == 0)
            continue;
        settings->devices.append(readDevice(ini, name));
    }
}

void SettingsStore::save(const Settings &settings) const
{
    saveSettings(settings);
    saveDevices(settings);
}

void SettingsStore::saveSettings(const Settings &settings) const
{
    const QString path = settingsFileName();
    refuseUnreadFile(path, m_settingsError);

    // Loaded first so that keys and sections of others survive the rewrite.
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    if (readIniFile(path, ini, &reason) == ReadResult::Failed)
        throw EIniError(unableToWrite(path) + QStringLiteral(": ") + reason);

    for (const SettingsKey &entry : settingsKeys) {
        std::visit([&](const auto &value) { value.write(ini, entry.section, entry.key, settings); },
                   entry.value);
    }
    writeIniFile(ini, path);
}

void SettingsStore::saveDevices(const Settings &settings) const
{
    const QString path = devicesFileName();
    refuseUnreadFile(path, m_devicesError);

    if (settings.devices.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            throw EIniError(unableToWrite(path));
        return;
    }

    CSimpleIniA ini;
    configure(ini);
    for (const FritzDevice &device : settings.devices)
        writeDevice(ini, device);
    writeIniFile(ini, path);
}
