#include "settings/Settings.h"

#include "core/Errors.h"
#include "core/PlugLimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <SimpleIni.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char *const SetupSection = "Setup";
// Far above what a household's router makes (a device takes about 1 KB).
constexpr qint64 MaxIniFileBytes = 4 * 1024 * 1024;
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
    {SetupSection, "LogLevel", NumberValue{&Settings::LogLevel, 1}},
    {SetupSection, "LogTemp", FlagValue{&Settings::LogTemp, true}},
    {SetupSection, "LogVolt", FlagValue{&Settings::LogVolt, true}},
    {SetupSection, "LogCurrent", FlagValue{&Settings::LogEnergy, false}},
    {SetupSection, "LogPower", FlagValue{&Settings::LogPower, true}},
    {SetupSection, "CertificatePin", TextValue{&Settings::CertificatePin, ""}},
    {SetupSection, "Interface", TextValue{&Settings::Interface, "auto"}},
    {SetupSection, "MaxPlugPower", NumberValue{&Settings::MaxPlugPower, qint32(DefaultMaxPlugPowerW)}},
    {SetupSection, "KeepReadingsDays", NumberValue{&Settings::KeepReadingsDays, 0}},
    {SetupSection, "PricePerKWh", TextValue{&Settings::PricePerKWh, ""}},
    {SetupSection, "FeedInPerKWh", TextValue{&Settings::FeedInPerKWh, ""}},
    {SetupSection, "Currency", TextValue{&Settings::Currency, ""}},
    {SetupSection, "EnergyWindowGeometry", TextValue{&Settings::EnergyWindowGeometry, ""}},
    {SetupSection, "MainWindowGeometry", TextValue{&Settings::MainWindowGeometry, ""}},
    {SetupSection, "ChartWindowGeometry", TextValue{&Settings::ChartWindowGeometry, ""}},
    {SetupSection, "PushURL", TextValue{&Settings::PushURL, ""}},
    {SetupSection, "PushToken", TextValue{&Settings::PushToken, "", Stored::Scrambled}},
    {SetupSection, "PushHome", TextValue{&Settings::PushHome, ""}},
    {SetupSection, "PushCertificatePin", TextValue{&Settings::PushCertificatePin, ""}},
    {MinMaxSection, "VoltMin", NumberValue{&Settings::VoltMin, 200}},
    {MinMaxSection, "VoltMax", NumberValue{&Settings::VoltMax, 250}},
    {MinMaxSection, "PwrMin", NumberValue{&Settings::PwrMin, 0}},
    {MinMaxSection, "PwrMax", NumberValue{&Settings::PwrMax, 3600}},
    {MinMaxSection, "TempMin", NumberValue{&Settings::TempMin, -30}},
    {MinMaxSection, "TempMax", NumberValue{&Settings::TempMax, 60}},
    {SetupSection, "QueryAtStart", FlagValue{&Settings::QueryAtStart, false}},
    {SetupSection, "AlertCommand", TextValue{&Settings::AlertCommand, ""}},
    {SetupSection, "AlertCommandSeconds", NumberValue{&Settings::AlertCommandSeconds, 60}},
    {SetupSection, "AlertUnreachableMinutes", NumberValue{&Settings::AlertUnreachableMinutes, 15}},
};

// Each device's section is named by its AIN. SimpleIni trims blanks around a section name, ends it
// at ']' or a line break and compares names without regard to ASCII letter case, so such AINs are
// percent-escaped, and an AIN that differs from an earlier one only in letter case has its letters
// escaped; ordinary AINs stand as they are. Two marks no escape produces: a lone '%' names the empty
// AIN, and "%%" with a number tells apart entries whose AINs are the same.
const char EmptyAinSection[] = "%";
const char RepeatMark[] = "%%";

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void appendEscaped(QByteArray *name, char c)
{
    const char digits[] = "0123456789ABCDEF";
    name->append('%');
    name->append(digits[uchar(c) >> 4]);
    name->append(digits[uchar(c) & 0xF]);
}

QByteArray escapeAin(const QByteArray &ain, bool escapeLetters)
{
    QByteArray name;
    for (qsizetype i = 0; i < ain.size(); ++i) {
        const char c = ain.at(i);
        const bool atEdge = i == 0 || i == ain.size() - 1;
        if (uchar(c) < 0x20 || c == 0x7F || c == '%' || c == '[' || c == ']' || (atEdge && c == ' ') ||
            (escapeLetters && isAsciiLetter(c)))
            appendEscaped(&name, c);
        else
            name.append(c);
    }
    // The device file's own section is no device.
    if (name.compare(SetupSection, Qt::CaseInsensitive) == 0) {
        QByteArray first;
        appendEscaped(&first, name.at(0));
        name.replace(0, 1, first);
    }
    return name;
}

// The first name no earlier device holds, as the file compares names.
QByteArray deviceSection(const CSimpleIniA &ini, const QString &ain)
{
    QByteArray name;
    if (ain.isEmpty()) {
        name = EmptyAinSection;
    } else {
        const QByteArray text = ain.toUtf8();
        name = escapeAin(text, false);
        if (!ini.SectionExists(name.constData()))
            return name;
        name = escapeAin(text, true);
    }
    if (!ini.SectionExists(name.constData()))
        return name;
    for (int count = 2;; ++count) {
        const QByteArray repeated = name + RepeatMark + QByteArray::number(count);
        if (!ini.SectionExists(repeated.constData()))
            return repeated;
    }
}

// A '%' that starts no escape stands for itself, as in files written before AINs were escaped.
QString ainOfSection(const char *section)
{
    QByteArray name(section);
    const qsizetype mark = name.lastIndexOf(RepeatMark);
    if (mark >= 0 && mark + 2 < name.size()) {
        const QByteArray count = name.mid(mark + 2);
        if (std::all_of(count.cbegin(), count.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            name.truncate(mark);
    }
    if (name == EmptyAinSection)
        return QString();

    QByteArray ain;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i) == '%' && i + 2 < name.size()) {
            const int high = hexDigit(name.at(i + 1));
            const int low = hexDigit(name.at(i + 2));
            if (high >= 0 && low >= 0) {
                ain.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        ain.append(name.at(i));
    }
    return QString::fromUtf8(ain);
}

// A key missing from a device's section keeps the value of a fresh device record.
FritzDevice readDevice(const CSimpleIniA &ini, const char *section)
{
    FritzDevice device;
    device.ain = ainOfSection(section);
    device.ID = quint8(readInt(ini, section, "ID", device.ID) & 0xFF);
    device.Name = readText(ini, section, "Name", device.Name);
    device.Battery = readInt(ini, section, "Battery", device.Battery);
    device.UpdatePresent = readInt(ini, section, "UpdatePresent", device.UpdatePresent ? 1 : 0) == 1;
    device.FunctionBitMask = readInt(ini, section, "FunctionBitMask", device.FunctionBitMask);
    device.PollActive = readBool(ini, section, "PollActive", device.PollActive);
    // An empty or unknown role leaves the one of the device's kind.
    device.role = deviceRoleFromKey(readText(ini, section, "Role", QString()));
    device.FunctionBits = decodeFunctionBits(device.FunctionBitMask);
    device.RunKind = readText(ini, section, "RunKind", device.RunKind);
    device.RunStartWatts = std::max(0, readInt(ini, section, "RunStartWatts", 0));
    device.RunStopWatts = std::max(0, readInt(ini, section, "RunStopWatts", 0));
    device.RunStartSeconds = std::max(0, readInt(ini, section, "RunStartSeconds", 0));
    device.RunStopSeconds = std::max(0, readInt(ini, section, "RunStopSeconds", 0));
    return device;
}

void writeDevice(CSimpleIniA &ini, const FritzDevice &device)
{
    const QByteArray name = deviceSection(ini, device.ain);
    const char *section = name.constData();
    writeInt(ini, section, "ID", device.ID);
    writeText(ini, section, "Name", device.Name);
    writeInt(ini, section, "Battery", device.Battery);
    writeBool(ini, section, "UpdatePresent", device.UpdatePresent);
    writeInt(ini, section, "FunctionBitMask", device.FunctionBitMask);
    writeBool(ini, section, "PollActive", device.PollActive);
    // Only a role set: a device of the role of its kind keeps the file as earlier versions wrote it.
    if (device.role)
        writeText(ini, section, "Role", deviceRoleKey(*device.role));
    // Only where the user set them, so that a device file stays as it was for everyone else.
    if (!device.RunKind.isEmpty())
        writeText(ini, section, "RunKind", device.RunKind);
    const std::pair<const char *, qint32> thresholds[] = {{"RunStartWatts", device.RunStartWatts},
                                                          {"RunStopWatts", device.RunStopWatts},
                                                          {"RunStartSeconds", device.RunStartSeconds},
                                                          {"RunStopSeconds", device.RunStopSeconds}};
    for (const auto &[key, value] : thresholds) {
        if (value > 0)
            writeInt(ini, section, key, value);
    }
}

// A number in the C locale; anything else leaves the rule off.
std::optional<double> readLevel(const CSimpleIniA &ini, const char *section, const char *key)
{
    const char *value = ini.GetValue(section, key, nullptr);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const double number = QByteArray(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

void writeLevel(CSimpleIniA &ini, const char *section, const char *key, const std::optional<double> &level)
{
    if (level)
        ini.SetValue(section, key, QByteArray::number(*level, 'g', 12).constData());
}

DeviceAlerts readAlerts(const CSimpleIniA &ini, const char *section)
{
    DeviceAlerts rules;
    rules.ain = ainOfSection(section);
    rules.powerBelowW = readLevel(ini, section, "PowerBelowW");
    rules.powerBelowMinutes = qMax(0, readInt(ini, section, "PowerBelowMinutes", rules.powerBelowMinutes));
    rules.powerAboveW = readLevel(ini, section, "PowerAboveW");
    rules.powerAboveMinutes = qMax(0, readInt(ini, section, "PowerAboveMinutes", rules.powerAboveMinutes));
    if (ini.GetValue(section, "AbsentMinutes", nullptr))
        rules.absentMinutes = qMax(0, readInt(ini, section, "AbsentMinutes", 0));
    rules.temperatureAboveC = readLevel(ini, section, "TempAboveC");
    rules.temperatureBelowC = readLevel(ini, section, "TempBelowC");
    rules.dayEnergyAboveKWh = readLevel(ini, section, "DayEnergyAboveKWh");
    rules.runFinished = readBool(ini, section, "RunFinished", false);
    return rules;
}

void writeAlerts(CSimpleIniA &ini, const DeviceAlerts &rules)
{
    const QByteArray name = deviceSection(ini, rules.ain);
    const char *section = name.constData();
    if (rules.powerBelowW) {
        writeLevel(ini, section, "PowerBelowW", rules.powerBelowW);
        writeInt(ini, section, "PowerBelowMinutes", rules.powerBelowMinutes);
    }
    if (rules.powerAboveW) {
        writeLevel(ini, section, "PowerAboveW", rules.powerAboveW);
        writeInt(ini, section, "PowerAboveMinutes", rules.powerAboveMinutes);
    }
    if (rules.absentMinutes)
        writeInt(ini, section, "AbsentMinutes", *rules.absentMinutes);
    writeLevel(ini, section, "TempAboveC", rules.temperatureAboveC);
    writeLevel(ini, section, "TempBelowC", rules.temperatureBelowC);
    writeLevel(ini, section, "DayEnergyAboveKWh", rules.dayEnergyAboveKWh);
    if (rules.runFinished)
        writeBool(ini, section, "RunFinished", true);
}

enum class ReadResult
{
    Missing,
    Loaded,
    Failed
};

ReadResult readIniFile(const QString &path, CSimpleIniA &ini, QString *error, QByteArray *bytes = nullptr)
{
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return ReadResult::Missing;
    QFile file(path);
#ifdef Q_OS_UNIX
    // A FIFO would block the start-up in open() and a device such as /dev/zero never ends:
    // only a regular file of a settings file's size is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return ReadResult::Failed;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return ReadResult::Failed;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return ReadResult::Failed;
    }
#else
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return ReadResult::Failed;
    }
#endif
    const QByteArray data = file.read(MaxIniFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return ReadResult::Failed;
    }
    if (data.size() > MaxIniFileBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(MaxIniFileBytes);
        return ReadResult::Failed;
    }
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0) {
        *error = QStringLiteral("not an INI file");
        return ReadResult::Failed;
    }
    if (bytes)
        *bytes = data;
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

// What a save keeps of the file it replaces.
struct FileState
{
    bool exists = false;
    uint owner = 0;
    uint group = 0;
    uint mode = 0;
};

FileState fileState(const QString &path)
{
    FileState state;
    state.exists = QFileInfo::exists(path);
#ifdef Q_OS_UNIX
    struct stat st;
    if (state.exists && ::stat(QFile::encodeName(path).constData(), &st) == 0) {
        state.owner = st.st_uid;
        state.group = st.st_gid;
        state.mode = st.st_mode & 07777;
    }
#endif
    return state;
}

// A new file is its owner's only, as the settings hold the router password. An existing one keeps
// the mode its owner gave it (say, readable by a group the recorder runs in), unless everyone could
// read or change it.
uint savedMode(const FileState &old)
{
    if (!old.exists || (old.mode & 0007) != 0)
        return 0600;
    return old.mode & 0770;
}

// A save by another account (root through sudo or cron) must leave the user's file readable to
// the user. Only root may give a file away, so a refusal is no reason to fail the save.
bool keepOwnerAndMode(QFileDevice &file, const FileState &old)
{
#ifdef Q_OS_UNIX
    const int fd = file.handle();
    struct stat now;
    if (old.exists && ::fstat(fd, &now) == 0 && (now.st_uid != old.owner || now.st_gid != old.group)) {
        if (::fchown(fd, old.owner, old.group) != 0) {
            // A user may still hand the file to a group of theirs.
            [[maybe_unused]] const int groupOnly = ::fchown(fd, uid_t(-1), old.group);
        }
    }
    return ::fchmod(fd, savedMode(old)) == 0;
#else
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

bool syncToDisk(QFileDevice &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#else
    return true;
#endif
}

bool replaceContent(QFile &file, const QByteArray &data)
{
    return file.seek(0) && file.write(data) == data.size() && file.resize(data.size()) && syncToDisk(file);
}

// For a folder that takes no new files but holds a file the user may write. The old bytes stay in
// memory until the new ones are on disk, and go back if anything fails.
void writeInPlace(const QString &path, const QByteArray &data, const FileState &old)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw EIniError(unableToWrite(path));
    const QByteArray previous = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EIniError(unableToWrite(path));
    if (!replaceContent(file, data)) {
        file.unsetError();
        replaceContent(file, previous);
        throw EIniError(unableToWrite(path));
    }
#ifdef Q_OS_UNIX
    // Only the owner may narrow a file open to everyone; for others the mode stays as it is.
    if ((old.mode & 0007) != 0) {
        [[maybe_unused]] const int narrowed = ::fchmod(file.handle(), savedMode(old));
    }
#else
    Q_UNUSED(old);
#endif
}

// Written to a temporary file that replaces the old one only when complete, so a crash or a
// full disk never leaves a truncated file. The new file takes the owner and mode of `like`, by
// default of the file it replaces.
void writeIniData(const QString &path, const QByteArray &data, const FileState *like = nullptr)
{
    const FileState old = fileState(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (!old.exists)
            throw EIniError(unableToWrite(path));
        writeInPlace(path, data, old);
        return;
    }
    if (!keepOwnerAndMode(file, like ? *like : old))
        throw EIniError(unableToWrite(path));
    if (file.write(data) != data.size() || !syncToDisk(file) || !file.commit())
        throw EIniError(unableToWrite(path));
}

void writeIniFile(const CSimpleIniA &ini, const QString &path)
{
    std::string text;
    if (ini.Save(text) < 0)
        throw EIniError(unableToWrite(path));
    writeIniData(path, QByteArray::fromStdString(text));
}

bool isMissing(const QString &path)
{
    return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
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
        if (devices.at(i).ain == ain)
            return i;
    }
    return -1;
}

DeviceAlerts Settings::alertsFor(const QString &ain) const
{
    for (const DeviceAlerts &rules : alerts) {
        if (!ain.isEmpty() && rules.ain == ain)
            return rules;
    }
    DeviceAlerts none;
    none.ain = ain;
    return none;
}

void Settings::setAlerts(const DeviceAlerts &rules)
{
    alerts.removeIf([&rules](const DeviceAlerts &r) { return r.ain == rules.ain; });
    if (!rules.isEmpty() && !rules.ain.isEmpty())
        alerts.append(rules);
}

int Settings::activePollCount() const
{
    return int(std::count_if(devices.cbegin(), devices.cend(),
                             [](const FritzDevice &device) { return device.PollActive; }));
}

SettingsStore::SettingsStore(const QString &dir) : SettingsStore(dir, dir)
{
}

SettingsStore::SettingsStore(const QString &dir, const QString &dataDir) : m_dir(dir), m_dataDir(dataDir)
{
    if (!m_dir.isEmpty() && !m_dir.endsWith(QLatin1Char('/')))
        m_dir += QLatin1Char('/');
    if (!m_dataDir.isEmpty() && !m_dataDir.endsWith(QLatin1Char('/')))
        m_dataDir += QLatin1Char('/');
}

QString SettingsStore::dir() const
{
    return m_dir;
}

QString SettingsStore::settingsFileName() const
{
    return m_dir + QStringLiteral("Wattrove.ini");
}

QString SettingsStore::formerSettingsFileName() const
{
    return m_dir + QStringLiteral("Ondrilux.ini");
}

QString SettingsStore::devicesFileName() const
{
    return m_dir + QStringLiteral("FritzDevices.ini");
}

QString SettingsStore::alertsFileName() const
{
    return m_dir + QStringLiteral("Alerts.ini");
}

QString SettingsStore::defaultDatabasePath() const
{
    return m_dataDir + QStringLiteral("EnergyLog.db");
}

QString SettingsStore::dataDir() const
{
    return m_dataDir;
}

Result<void> SettingsStore::load(Settings *settings)
{
    const Result<void> settingsRead = loadSettings(settings);
    const Result<void> devicesRead = loadDevices(settings);
    const Result<void> alertsRead = loadAlerts(settings);
    if (settingsRead && devicesRead && alertsRead)
        return {};
    QStringList errors;
    for (const Result<void> *read : {&settingsRead, &devicesRead, &alertsRead}) {
        if (!*read)
            errors << read->error().message;
    }
    return Error{ErrorKind::Ini, errors.join(QLatin1Char('\n'))};
}

QString SettingsStore::noticeString() const
{
    return m_notice;
}

Result<void> SettingsStore::loadSettings(Settings *settings)
{
    const QString path = settingsFileName();
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    m_settingsError.clear();
    m_notice.clear();
    const QString former = formerSettingsFileName();
    ReadResult read = ReadResult::Missing;
    if (isMissing(path) && !isMissing(former)) {
        // The file's bytes go over as they are: keys of others, comments and the scrambled password.
        QByteArray bytes;
        read = readIniFile(former, ini, &reason, &bytes);
        if (read == ReadResult::Failed) {
            // Kept from a save too, which would hide the old values behind a file of defaults.
            m_settingsError = unableToRead(former, reason);
            ini.Reset();
        } else {
            const FileState formerState = fileState(former);
            try {
                writeIniData(path, bytes, &formerState);
                m_notice = QStringLiteral("Settings carried over from %1 into %2; the old file is left as it "
                                          "was and no longer read")
                               .arg(former, path);
            } catch (const EIniError &e) {
                m_notice =
                    QStringLiteral("Settings read from %1, as they could not be carried over into %2: %3")
                        .arg(former, path, e.message());
            }
        }
    } else if ((read = readIniFile(path, ini, &reason)) == ReadResult::Failed) {
        m_settingsError = unableToRead(path, reason);
        ini.Reset();
    }

    for (const SettingsKey &entry : settingsKeys) {
        std::visit([&](const auto &value) { value.read(ini, entry.section, entry.key, *settings); },
                   entry.value);
    }
    // Information became the default for new installations; a file written before, without the
    // key, went on logging errors only, and still does.
    if (read == ReadResult::Loaded && !ini.GetValue(SetupSection, "LogLevel", nullptr))
        settings->LogLevel = 0;
    if (settings->DBPath.isEmpty())
        settings->DBPath = defaultDatabasePath();
    // Relative to the working folder, it would change with the way the program is started.
    else if (!m_dataDir.isEmpty() && QDir::isRelativePath(settings->DBPath))
        settings->DBPath = m_dataDir + settings->DBPath;
    if (!m_settingsError.isEmpty())
        return Error{ErrorKind::Ini, m_settingsError};
    return {};
}

Result<void> SettingsStore::loadDevices(Settings *settings)
{
    const QString path = devicesFileName();
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    m_devicesError.clear();
    settings->devices.clear();
    if (readIniFile(path, ini, &reason) == ReadResult::Failed) {
        m_devicesError = unableToRead(path, reason);
        return Error{ErrorKind::Ini, m_devicesError};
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
    return {};
}

Result<void> SettingsStore::loadAlerts(Settings *settings)
{
    const QString path = alertsFileName();
    CSimpleIniA ini;
    configure(ini);
    QString reason;
    m_alertsError.clear();
    settings->alerts.clear();
    if (readIniFile(path, ini, &reason) == ReadResult::Failed) {
        m_alertsError = unableToRead(path, reason);
        return Error{ErrorKind::Ini, m_alertsError};
    }
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    for (const CSimpleIniA::Entry &section : sections) {
        if (!*section.pItem)
            continue;
        const DeviceAlerts rules = readAlerts(ini, section.pItem);
        if (!rules.isEmpty() && !rules.ain.isEmpty())
            settings->setAlerts(rules);
    }
    return {};
}

void SettingsStore::saveAlerts(const Settings &settings) const
{
    const QString path = alertsFileName();
    refuseUnreadFile(path, m_alertsError);
    CSimpleIniA ini;
    configure(ini);
    for (const DeviceAlerts &rules : settings.alerts) {
        if (!rules.isEmpty() && !rules.ain.isEmpty())
            writeAlerts(ini, rules);
    }
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    if (sections.empty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            throw EIniError(unableToWrite(path));
        return;
    }
    writeIniFile(ini, path);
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
