/*
 * Loads translation files matching a locale and installs them, the program's own and Qt's.
 */
#include "windows/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QStringList translationFolders(const QString &programDir)
{
    // cleanPath() resolves the "..": /usr/bin gives /usr/share/wattrove/translations.
    return {programDir, QDir::cleanPath(programDir + QStringLiteral("/../share/wattrove/translations"))};
}

bool loadTranslation(QCoreApplication *app, QTranslator *translator, const QLocale &locale,
                     const QStringList &folders)
{
    for (const QString &folder : folders) {
        // The first folder with a match ends the search, even if installing fails; the order of
        // folders is their priority.
        if (translator->load(locale, QStringLiteral("wattrove"), QStringLiteral("_"), folder))
            return app->installTranslator(translator);
    }
    return false;
}

bool loadQtTranslation(QCoreApplication *app, QTranslator *translator, const QLocale &locale)
{
    return translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
           app->installTranslator(translator);
}
