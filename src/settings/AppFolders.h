#pragma once

#include "core/Errors.h"

#include <QString>

// What decides where the settings and the database live; filled from the process by
// folderInputsFromEnvironment(), or by hand in tests.
struct FolderInputs
{
    QString programDir;       // the folder of the executable
    bool programDirWritable = false;
    QString configDirOption;  // --config-dir, else $WATTROVE_CONFIG_DIR; empty when neither is given
    QString xdgConfigHome;    // $XDG_CONFIG_HOME as set; empty or relative means unset
    QString xdgDataHome;      // $XDG_DATA_HOME likewise
    QString home;             // the user's home folder
};

enum class FolderSource
{
    ConfigDirOption,
    ProgramFolder,
    XdgFolders
};

// The folder of the two INI files and the folder of the default database; both end in '/'.
struct AppFolders
{
    QString configDir;
    QString dataDir;
    FolderSource source = FolderSource::ProgramFolder;
};

// --config-dir wins and holds everything; else the program folder when it takes new files (a
// program unpacked into a folder of the user's keeps all beside it); else the XDG folders
// "$XDG_CONFIG_HOME/wattrove/" and "$XDG_DATA_HOME/wattrove/".
AppFolders chooseAppFolders(const FolderInputs &inputs);

// The folder of the running executable, always ending in '/'.
QString appDir();

// Reads the environment; programDir is the executable's folder.
FolderInputs folderInputsFromEnvironment(const QString &programDir, const QString &configDirOption);

// Whether this process may create files in dir.
bool isWritableFolder(const QString &dir);

// Creates dir and its missing parents with mode 0700; folders that exist keep their mode.
Result<void> makePrivateFolder(const QString &dir);

// The folders in use, one "label: path" line each, for the About page and --where.
QString describeFolders(const AppFolders &folders);
