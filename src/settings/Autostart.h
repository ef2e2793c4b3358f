#pragma once

#include "core/Errors.h"

#include <QString>
#include <QStringList>

// The XDG autostart entry that starts Wattrove with the desktop session:
// "$XDG_CONFIG_HOME/autostart/wattrove.desktop" (default "~/.config/autostart/").
QString autostartFileName();

// The entry's text: program (the executable) with arguments, then --minimized, each quoted where
// it needs it. A window started on a folder of its own (--config-dir) passes that folder on, so
// that the desktop session starts it on the same settings and database.
QByteArray autostartEntry(const QString &program, const QStringList &arguments = {});

// Writes or removes the entry.
Result<void> setAutostart(const QString &fileName, bool enabled, const QString &program,
                          const QStringList &arguments);
