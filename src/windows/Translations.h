#pragma once

#include <QLocale>
#include <QStringList>

class QCoreApplication;
class QTranslator;

// The folders where wattrove_<language>.qm may stand: beside the program (a build folder) and the
// installed "<prefix>/share/wattrove/translations".
QStringList translationFolders(const QString &programDir);

// Loads the program's translation for the locale from the first folder that has one and installs
// it into app; the translator is the caller's and must outlive its use. False where none matches
// (English, the source language, needs none).
bool loadTranslation(QCoreApplication *app, QTranslator *translator, const QLocale &locale,
                     const QStringList &folders);

// Loads Qt's own translation (qtbase_<language>.qm: the buttons of message boxes and dialogs) from
// Qt's translations folder and installs it into app. False where Qt has none for the locale.
bool loadQtTranslation(QCoreApplication *app, QTranslator *translator, const QLocale &locale);
