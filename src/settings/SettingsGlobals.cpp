/*
 * Keeps the settings and the device list in global variables and moves them between memory and two
 * INI files in one folder. The load functions read a file into a local CSimpleIniA and fill the
 * globals from it, with a default for each missing key; the save functions go the other way and
 * replace the file as a whole. SetSettingsDir has to come before the first load or save, as the
 * paths are worked out anew on each call. A failed load leaves a message in settingsLoadError or
 * devicesLoadError, and while that message stands the matching save throws instead of writing.
 * EncryptStr and DecryptStr turn text into hex digits and back with a running key.
 */
#include "settings/SettingsGlobals.h"

#include "core/Errors.h"
#include "core/Messages.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <SimpleIni.h>

#include <algorithm>
#include <string>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// These initial values hold until LoadSettings runs, and it repeats them as its fallbacks, so a
// default changed here must be changed there too. DBPath starts empty because its default depends
// on the folder.
QString FritzBoxUrl = QStringLiteral("http://fritz.box");
QString Username;
QString Password;
QString DBPath;
QString TableName = QStringLiteral("Energy");
bool LogTemp = true;
bool LogVolt = true;
bool LogCurrent = false;
bool LogPower = true;
FritzDeviceList DeviceList;
qint32 Pollinterval = 300;
qint32 LogLevel = 0;
qint32 VoltMin = 200;
qint32 VoltMax = 250;
qint32 PwrMin = 0;
qint32 PwrMax = 3600;
qint32 TempMin = -30;
qint32 TempMax = 60;

const quint16 LegacySettings::PasswordKey = 0x7A31;

namespace {

// The running key of the password scramble: K := (K + c) * M + A, modulo 2^16.
constexpr quint16 ScrambleM = 0xB5C3;
constexpr quint16 ScrambleA = 0x2E97;

const char *const SetupSection = "Setup";
const char *const MinMaxSection = "MinMax";

// Empty means that no folder was set; SettingsDir() then falls back to appDir().
QString settingsDir;
// Set when a load met a file it could not read: saving over it would replace the user's
// settings or devices with defaults.
QString settingsLoadError;
QString devicesLoadError;

// The scrambled byte feeds the next key, not the clear one, so both directions can compute the
// same sequence. Widening to quint32 keeps the product in unsigned arithmetic: at most 65790 *
// 46531, which still fits 32 bits. The cast back takes the result modulo 2^16.
quint16 nextKey(quint16 key, quint8 scrambled)
{
    return quint16((quint32(key) + scrambled) * ScrambleM + ScrambleA);
}

QString unableToWrite(const QString &path)
{
    return QStringLiteral("Unable to write to %1").arg(path);
}

// Decimal text, or hexadecimal after "0x" in either case; anything else yields the default.
qint32 iniToInt(const char *value, qint32 def)
{
    if (!value)
        return def;
    // Text that is no number, such as "yes", or one outside the qint32 range, such as
    // "3000000000", ends in the default and never in a clipped value.
    const QByteArray text = QByteArray(value).trimmed();
    bool ok = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const QByteArray digits = text.mid(2);
        // The digits are checked by hand because toUInt would also accept a sign or spaces after
        // the "0x". Eight digits fill 32 bits, so "0xFFFFFFFF" comes out as -1.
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

bool readBool(const CSimpleIniA &ini, const char *section, const char *key, bool def)
{
    // Every number but 0 counts as true; a word such as "true" is no number and gives the default.
    return readInt(ini, section, key, def ? 1 : 0) != 0;
}

QString readText(const CSimpleIniA &ini, const char *section, const char *key, const QString &def)
{
    // Only a missing key yields the default. A key that is there with an empty value stays empty,
    // which LoadSettings relies on when it tests DBPath. The pointer belongs to ini, so the text
    // is copied out at once.
    const char *value = ini.GetValue(section, key, nullptr);
    return value ? QString::fromUtf8(value) : def;
}

// A line break inside a value would end the line and turn the rest into keys of their own.
QByteArray iniText(const QString &value)
{
    QByteArray text = value.toUtf8();
    // Replacing single bytes cannot damage other characters, since the bytes of a multi-byte UTF-8
    // sequence are all 0x80 or above. A "\r\n" becomes two spaces.
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

void writeText(CSimpleIniA &ini, const QByteArray &section, const char *key, const QString &value)
{
    // SetValue copies its strings, so the temporary buffer may vanish at the end of the statement.
    ini.SetValue(section.constData(), key, iniText(value).constData());
}

void writeInt(CSimpleIniA &ini, const QByteArray &section, const char *key, qint32 value)
{
    ini.SetValue(section.constData(), key, QByteArray::number(value).constData());
}

void writeBool(CSimpleIniA &ini, const QByteArray &section, const char *key, bool value)
{
    ini.SetValue(section.constData(), key, value ? "1" : "0");
}

// Missing is kept apart from Failed because only a file that exists can lose content to a later
// save: a missing one simply means defaults, a failed one blocks the save.
enum class ReadResult
{
    Missing,
    Loaded,
    Failed
};

// Fills *error only when it returns Failed. The whole file is read before parsing, so a read error
// is reported as such and half a file is never parsed.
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
    // Permissions are narrowed before the first byte is written, so the content does not sit in a
    // file with wider ones. Each throw below leaves without commit(), and QSaveFile then drops its
    // temporary file and keeps the old one.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 size = qint64(data.size());
    if (file.write(data.data(), size) != size || !file.flush())
        throw EIniError(unableToWrite(path));
#ifdef Q_OS_UNIX
    // flush() only hands the data to the system. Forcing it to disk before commit() renames the
    // file keeps a power loss from leaving the new name on incomplete content.
    if (::fsync(file.handle()) != 0)
        throw EIniError(unableToWrite(path));
#endif
    if (!file.commit())
        throw EIniError(unableToWrite(path));
}

void configure(CSimpleIniA &ini)
{
    // Makes SimpleIni treat the bytes as UTF-8, matching readText and iniText. SetSpaces(false)
    // writes "key=value" with no blanks around the sign. Loads and saves share this setup so that
    // both agree on the format.
    ini.SetUnicode(true);
    ini.SetSpaces(false);
}

} // namespace

void LegacySettings::SetSettingsDir(const QString &dir)
{
    // Changes only where later calls look; the globals and any load error stay as they were until
    // the next load.
    settingsDir = dir;
    if (!settingsDir.isEmpty() && !settingsDir.endsWith(QLatin1Char('/')))
        settingsDir += QLatin1Char('/');
}

QString LegacySettings::SettingsDir()
{
    return settingsDir.isEmpty() ? appDir() : settingsDir;
}

QString LegacySettings::SettingsFileName()
{
    return SettingsDir() + QStringLiteral("Ondrilux.ini");
}

QString LegacySettings::DevicesFileName()
{
    return SettingsDir() + QStringLiteral("FritzDevices.ini");
}

QString LegacySettings::DefaultDBPath()
{
    return SettingsDir() + QStringLiteral("EnergyLog.db");
}

// Describes the last load of each file, one line per failure, and is empty when neither failed.
// Each load clears only its own message.
QString LegacySettings::errorString()
{
    QStringList errors;
    if (!settingsLoadError.isEmpty())
        errors << settingsLoadError;
    if (!devicesLoadError.isEmpty())
        errors << devicesLoadError;
    return errors.join(QLatin1Char('\n'));
}

void LegacySettings::LoadSettings()
{
    const QString path = SettingsFileName();
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    settingsLoadError.clear();
    if (readIniFile(path, ini, &reason) == ReadResult::Failed) {
        settingsLoadError = unableToRead(path, reason);
        // Drops whatever was parsed before the failure, so that all values below come from the
        // defaults and not from a mix.
        ini.Reset();
    }

    FritzBoxUrl = readText(ini, SetupSection, "FritzBoxUrl", QStringLiteral("http://fritz.box"));
    Username = readText(ini, SetupSection, "Username", QString());
    Password = readText(ini, SetupSection, "Password", QString());
    DBPath = readText(ini, SetupSection, "DBPath", QString());
    TableName = readText(ini, SetupSection, "TableName", QStringLiteral("Energy"));
    LogTemp = readBool(ini, SetupSection, "LogTemp", true);
    LogVolt = readBool(ini, SetupSection, "LogVolt", true);
    LogCurrent = readBool(ini, SetupSection, "LogCurrent", false);
    LogPower = readBool(ini, SetupSection, "LogPower", true);
    Pollinterval = readInt(ini, SetupSection, "Pollinterval", 300);
    LogLevel = readInt(ini, SetupSection, "LogLevel", 0);
    VoltMin = readInt(ini, MinMaxSection, "VoltMin", 200);
    VoltMax = readInt(ini, MinMaxSection, "VoltMax", 250);
    PwrMin = readInt(ini, MinMaxSection, "PwrMin", 0);
    PwrMax = readInt(ini, MinMaxSection, "PwrMax", 3600);
    TempMin = readInt(ini, MinMaxSection, "TempMin", -30);
    TempMax = readInt(ini, MinMaxSection, "TempMax", 60);

    // The resolved path goes into the global itself, so a later SaveSettings writes it out in
    // full.
    if (DBPath.isEmpty())
        DBPath = DefaultDBPath();
}

void LegacySettings::LoadDevices()
{
    const QString path = DevicesFileName();
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    devicesLoadError.clear();
    // Cleared before reading, so a missing or unreadable file leaves no devices from an earlier
    // load.
    DeviceList.clear();
    if (readIniFile(path, ini, &reason) == ReadResult::Failed) {
        devicesLoadError = unableToRead(path, reason);
        return;
    }

    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    // Sorting by load order gives DeviceList the order of the sections in the file, which is also
    // the order in which SaveDevices writes them.
    sections.sort(CSimpleIniA::Entry::LoadOrder());

    for (const CSimpleIniA::Entry &section : sections) {
        const char *name = section.pItem;
        // Keys above the first section header belong to no section, so to no device.
        if (!*name || QString::fromUtf8(name).compare(QLatin1String(SetupSection), Qt::CaseInsensitive) == 0)
            continue;
        FritzDevice device;
        device.Identifyer = QString::fromUtf8(name);
        // Keeps the low eight bits: a stored 300 becomes 44.
        device.ID = quint8(readInt(ini, name, "ID", 0) & 0xFF);
        device.Name = readText(ini, name, "Name", QString());
        device.Battery = readInt(ini, name, "Battery", 0);
        // Only exactly 1 counts here, whereas PollActive below takes any number other than 0.
        device.UpdatePresent = readInt(ini, name, "UpdatePresent", 0) == 1;
        device.FunctionBitMask = readInt(ini, name, "FunctionBitMask", 0);
        device.PollActive = readBool(ini, name, "PollActive", false);
        // Derived from the mask and not stored, so SaveDevices writes only FunctionBitMask.
        device.FunctionBits = decodeFunctionBits(device.FunctionBitMask);
        DeviceList.append(device);
    }
}

void LegacySettings::SaveSettings()
{
    const QString path = SettingsFileName();
    // Stays in force even if the file has become readable since; only another LoadSettings lifts
    // it. Otherwise the defaults now in the globals would replace the user's values.
    if (!settingsLoadError.isEmpty())
        throw EIniError(unableToWrite(path) +
                        QStringLiteral(": it could not be read when loading, so it is left unchanged"));

    // Loaded first so that keys and sections of others survive the rewrite.
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    // The file may have become unreadable since the load, so this read is checked as well. A
    // missing file is fine: ini starts empty and the file is created.
    if (readIniFile(path, ini, &reason) == ReadResult::Failed)
        throw EIniError(unableToWrite(path) + QStringLiteral(": ") + reason);

    const QByteArray setup(SetupSection);
    writeText(ini, setup, "FritzBoxUrl", FritzBoxUrl);
    writeText(ini, setup, "Username", Username);
    writeText(ini, setup, "Password", Password.isEmpty() ? QString() : EncryptStr(Password, PasswordKey));
    writeText(ini, setup, "DBPath", DBPath);
    writeText(ini, setup, "TableName", TableName);
    writeInt(ini, setup, "Pollinterval", Pollinterval);
    writeInt(ini, setup, "LogLevel", LogLevel);
    writeBool(ini, setup, "LogTemp", LogTemp);
    writeBool(ini, setup, "LogVolt", LogVolt);
    writeBool(ini, setup, "LogCurrent", LogCurrent);
    writeBool(ini, setup, "LogPower", LogPower);

    const QByteArray minMax(MinMaxSection);
    writeInt(ini, minMax, "VoltMin", VoltMin);
    writeInt(ini, minMax, "VoltMax", VoltMax);
    writeInt(ini, minMax, "PwrMin", PwrMin);
    writeInt(ini, minMax, "PwrMax", PwrMax);
    writeInt(ini, minMax, "TempMin", TempMin);
    writeInt(ini, minMax, "TempMax", TempMax);

    writeIniFile(ini, path);
}

void LegacySettings::SaveDevices()
{
    const QString path = DevicesFileName();
    // This test must precede the one for an empty list: a failed load leaves DeviceList empty, and
    // the branch below would then delete the very file that could not be read.
    if (!devicesLoadError.isEmpty())
        throw EIniError(unableToWrite(path) +
                        QStringLiteral(": it could not be read when loading, so it is left unchanged"));

    if (DeviceList.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            throw EIniError(unableToWrite(path));
        return;
    }

    // Starts from an empty ini, unlike SaveSettings, so sections of devices no longer in the list
    // disappear from the file.
    CSimpleIniA ini;
    configure(ini);
    for (const FritzDevice &device : std::as_const(DeviceList)) {
        const QByteArray section = iniText(device.Identifyer);
        writeInt(ini, section, "ID", device.ID);
        writeText(ini, section, "Name", device.Name);
        writeInt(ini, section, "Battery", device.Battery);
        writeBool(ini, section, "UpdatePresent", device.UpdatePresent);
        writeInt(ini, section, "FunctionBitMask", device.FunctionBitMask);
        writeBool(ini, section, "PollActive", device.PollActive);
    }
    writeIniFile(ini, path);
}

// Compares exactly, case included, and returns the first match. The index holds only until
// DeviceList changes, for instance through LoadDevices.
int LegacySettings::FindAINinDeviceList(const QString &AIN)
{
    if (AIN.isEmpty())
        return -1;
    for (int i = 0; i < DeviceList.size(); ++i) {
        if (DeviceList.at(i).Identifyer == AIN)
            return i;
    }
    return -1;
}

int LegacySettings::GetDeviceListActivePollCount()
{
    return int(std::count_if(DeviceList.cbegin(), DeviceList.cend(),
                             [](const FritzDevice &device) { return device.PollActive; }));
}

// Works on UTF-8 bytes and gives two hex digits for each, so the result is plain ASCII that fits
// on one INI line. Each byte is XORed with the high byte of the key. With key 0x7A31, "AA" gives
// 0x41 ^ 0x7A = 0x3B, the key moves on to 0xCADB, and 0x41 ^ 0xCA = 0x8B, so the text is "3B8B".
QString LegacySettings::EncryptStr(const QString &S, quint16 Key)
{
    const QByteArray clear = S.toUtf8();
    QByteArray scrambled;
    scrambled.reserve(clear.size());
    quint16 key = Key;
    for (char b : clear) {
        const quint8 c = quint8(b) ^ quint8(key >> 8);
        scrambled.append(char(c));
        key = nextKey(key, c);
    }
    return QString::fromLatin1(scrambled.toHex().toUpper());
}

QString LegacySettings::DecryptStr(const QString &S, quint16 Key)
{
    const auto hexValue = [](QChar ch) -> int {
        const char16_t u = ch.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        return -1;
    };

    QByteArray clear;
    clear.reserve(S.size() / 2);
    quint16 key = Key;
    // Takes digits in pairs; the condition i + 1 < S.size() leaves out a last odd one. A pair with
    // a character that is no hex digit discards all that was decoded so far.
    for (qsizetype i = 0; i + 1 < S.size(); i += 2) {
        const int high = hexValue(S.at(i));
        const int low = hexValue(S.at(i + 1));
        if (high < 0 || low < 0)
            return QString();
        const quint8 c = quint8(high * 16 + low);
        clear.append(char(c ^ quint8(key >> 8)));
        // Advances with the scrambled byte c, as EncryptStr does; using the clear byte would spoil
        // everything after the first character.
        key = nextKey(key, c);
    }
    return QString::fromUtf8(clear);
}
