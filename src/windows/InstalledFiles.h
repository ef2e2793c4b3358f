#pragma once

#include <QString>

// The README the About page links to: the installed copy "<prefix>/share/doc/wattrove/README.md"
// when the program runs from "<prefix>/bin", one beside the program (a program unpacked into a
// folder), else the source tree's (a build folder). Empty where none exists.
QString projectReadmePath(const QString &programDir, const QString &sourceDir);
