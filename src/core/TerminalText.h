#pragma once

#include <QString>

// The text with every control character but the line feed written as \xNN (C0, DEL and C1), so
// that text from the router cannot drive the terminal it is printed on.
QString escapeControlCharacters(const QString &text);
