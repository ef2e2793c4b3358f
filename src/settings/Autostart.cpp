/*
 * Builds the desktop entry that starts the program with the session, and writes or removes it.
 * setAutostart() takes its text from autostartEntry(), which passes the program and each argument
 * through execArgument() to form the Exec line. The caller supplies the file name, normally from
 * autostartFileName().
 */
#include "settings/Autostart.h"

#include "settings/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// An argument of Exec= in a desktop entry: quoted when it holds anything but plain characters.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool plain = !argument.isEmpty();
    for (const QChar c : argument) {
        if (reserved.contains(c))
            plain = false;
    }
    if (plain)
        return argument;
    // Two layers of escaping, in this order: the quoting rules first, then those of the file's
    // string value, which double the backslashes just added. So a$b becomes a\$b, then a\\$b, and
    // a single backslash ends up as four.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Inside the file's string value a backslash is written twice, and a percent sign too.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString autostartFileName()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base) + QStringLiteral("/autostart/wattrove.desktop");
}

QByteArray autostartEntry(const QString &program, const QStringList &arguments)
{
    // Each part is quoted by itself, so a blank inside a path does not split it: "/opt/my app/w"
    // stays one argument.
    QString command = execArgument(program);
    for (const QString &argument : arguments)
        command += QLatin1Char(' ') + execArgument(argument);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wattrove\n"
           "Comment=Records the readings of FRITZ!Box smart-home devices\n"
           "Exec=" +
           command.toUtf8() +
           " --minimized\n"
           "Icon=wattrove\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<void> setAutostart(const QString &fileName, bool enabled, const QString &program,
                          const QStringList &arguments)
{
    if (!enabled) {
        // An entry that is already gone counts as removed.
        if (!QFileInfo::exists(fileName) || QFile::remove(fileName))
            return {};
        return Error{ErrorKind::File, QStringLiteral("Unable to remove %1").arg(fileName)};
    }
    if (Result<void> folder = makePrivateFolder(QFileInfo(fileName).absolutePath()); !folder)
        return folder;
    // The new text replaces the old entry only in commit(), which also fails after a failed
    // write(), so the result of write() needs no check of its own.
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(autostartEntry(program, arguments));
        if (file.commit())
            return {};
    }
    return Error{ErrorKind::File, QStringLiteral("Unable to write to %1").arg(fileName)};
}
