#pragma once

#include <QString>

// The XDG autostart entry that starts Wattrove with the desktop session:
// "$XDG_CONFIG_HOME/autostart/wattrove.desktop" (default "~/.config/autostart/").
QString autostartFileName();

// The entry's text; program is the executable to start (quoted where the path needs it).
QByteArray autostartEntry(const QString &program);

// Writes or removes the entry; false with the reason in *error when that fails.
bool setAutostart(const QString &fileName, bool enabled, const QString &program, QString *error);
