/*
 * Tries three places for the README in a fixed order and returns the canonical path of the first
 * that is an existing file; an empty directory argument drops its places rather than probing from
 * the root.
 */
#include "windows/InstalledFiles.h"

#include <QDir>
#include <QFileInfo>

QString projectReadmePath(const QString &programDir, const QString &sourceDir)
{
    const QString candidates[] = {
        programDir.isEmpty() ? QString() : programDir + QStringLiteral("/../share/doc/wattrove/README.md"),
        programDir.isEmpty() ? QString() : programDir + QStringLiteral("/README.md"),
        sourceDir.isEmpty() ? QString() : sourceDir + QStringLiteral("/README.md")};
    for (const QString &candidate : candidates) {
        const QFileInfo info(QDir::cleanPath(candidate));
        if (!candidate.isEmpty() && info.isFile())
            return info.canonicalFilePath();
    }
    return QString();
}
