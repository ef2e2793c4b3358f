/*
 * Decides where the settings and the database live, and creates folders that only their owner may
 * enter. folderInputsFromEnvironment() gathers the facts from the process, and chooseAppFolders()
 * turns them into paths, so the choice can also run on inputs filled in by hand. Choosing creates
 * nothing: a chosen folder may be missing until makePrivateFolder() is called for it.
 */
#include "settings/AppFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString withSlash(QString dir)
{
    // An empty path stays empty, as a slash added to it would name the root folder.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// XDG base folders must be absolute; anything else counts as unset.
QString xdgBase(const QString &value, const QString &home, const QString &fallback)
{
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return withSlash(QDir::cleanPath(value));
    // cleanPath() drops a trailing slash and withSlash() puts one back: home "/home/u" with
    // ".config" gives "/home/u/.config/".
    return withSlash(QDir::cleanPath(home + QLatin1Char('/') + fallback));
}

} // namespace

AppFolders chooseAppFolders(const FolderInputs &inputs)
{
    AppFolders folders;
    if (!inputs.configDirOption.isEmpty()) {
        // A relative option is resolved against the working folder here, so a later change of that
        // folder does not move the settings.
        folders.configDir = withSlash(QDir::cleanPath(QDir(inputs.configDirOption).absolutePath()));
        folders.dataDir = folders.configDir;
        folders.source = FolderSource::ConfigDirOption;
    } else if (inputs.programDirWritable) {
        folders.configDir = withSlash(inputs.programDir);
        folders.dataDir = folders.configDir;
        folders.source = FolderSource::ProgramFolder;
    } else {
        // Each base falls back by itself: with home "/home/u" and only XDG_DATA_HOME set, to
        // "/data", the settings go to "/home/u/.config/wattrove/" and the database to
        // "/data/wattrove/".
        folders.configDir =
            xdgBase(inputs.xdgConfigHome, inputs.home, QStringLiteral(".config")) + QStringLiteral("wattrove/");
        folders.dataDir = xdgBase(inputs.xdgDataHome, inputs.home, QStringLiteral(".local/share")) +
                          QStringLiteral("wattrove/");
        folders.source = FolderSource::XdgFolders;
    }
    return folders;
}

FolderInputs folderInputsFromEnvironment(const QString &programDir, const QString &configDirOption)
{
    FolderInputs inputs;
    inputs.programDir = programDir;
    inputs.programDirWritable = isWritableFolder(programDir);
    inputs.configDirOption = configDirOption;
    inputs.xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    inputs.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    inputs.home = QDir::homePath();
    return inputs;
}

bool isWritableFolder(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    // Creating a file in a folder takes the right to search it as well as to write to it, hence
    // both bits.
    return !path.isEmpty() && ::access(path.constData(), W_OK | X_OK) == 0;
}

Result<void> makePrivateFolder(const QString &dir)
{
    // The loop builds each path from the root, so the path must be absolute: "/a/b" makes "/a",
    // then "/a/b".
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    QString path;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(path);
        // Trying mkdir() without looking first means that a folder another process creates
        // meanwhile ends in EEXIST, not in a failure.
        if (::mkdir(name.constData(), 0700) == 0)
            continue;
        // Saved at once, as the QFileInfo call below may change errno before the message is made.
        const int code = errno;
        // EEXIST is also reported for a plain file of that name, which cannot serve as a parent.
        if (code == EEXIST && QFileInfo(path).isDir())
            continue;
        return Error{ErrorKind::File, QStringLiteral("cannot create the folder %1: %2")
                                          .arg(path, QString::fromLocal8Bit(std::strerror(code)))};
    }
    return {};
}

QString describeFolders(const AppFolders &folders)
{
    QString how;
    switch (folders.source) {
    case FolderSource::ConfigDirOption:
        how = QStringLiteral("--config-dir");
        break;
    case FolderSource::ProgramFolder:
        how = QStringLiteral("program folder");
        break;
    case FolderSource::XdgFolders:
        how = QStringLiteral("XDG folders");
        break;
    }
    return QStringLiteral("Settings folder: %1\nDatabase folder: %2\nChosen by: %3\n")
        .arg(folders.configDir, folders.dataDir, how);
}

QString appDir()
{
    QString dir;
    // applicationDirPath() needs the application object; before it exists, the /proc link leads to
    // the executable, and section() cuts off its name: "/opt/w/wattrove" gives "/opt/w".
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    else
        dir =
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    if (dir.isEmpty())
        dir = QDir::currentPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
