#pragma once

#include <QString>
#include <QStringList>

// The router's answer to login_sid.lua, as far as the client reads it: the text of the first
// element of each name under the root, and the texts of the child elements of "Rights".
struct LoginAnswer
{
    QString sid;
    QString challenge;
    QString blockTime;  // as sent; read with readLoginNumber()
    QStringList rights; // in document order: a right's name, then its level ("HomeAuto", "2", ...)
};

// Login answers are a few hundred bytes and four levels deep; anything far beyond is no router's.
constexpr qsizetype MaxLoginAnswerLength = 64 * 1024;
constexpr int MaxLoginAnswerDepth = 32;

// Reads a login answer without building a tree. An answer that is not well-formed, holds a DOCTYPE,
// is longer than MaxLoginAnswerLength characters or nested deeper than MaxLoginAnswerDepth raises
// EXmlError.
LoginAnswer readLoginAnswer(const QString &xml);

// A whole number as the login answer writes it (blanks around it allowed); EConvertError otherwise.
qint32 readLoginNumber(const QString &text);

// The level given after the right named "HomeAuto" (the last one when it is named twice); -1 when
// no right of that name has a level after it. A level that is no number raises EConvertError.
qint32 readHomeAutoRight(const LoginAnswer &answer);
