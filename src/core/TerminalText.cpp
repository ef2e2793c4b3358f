/*
 * Copies text one UTF-16 unit at a time and makes control characters visible: ESC becomes \x1B, a
 * carriage return \x0D.
 */
#include "core/TerminalText.h"

QString escapeControlCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F);
        if (control)
            result += QStringLiteral("\\x") + QString::number(uint(u), 16).toUpper().rightJustified(2, u'0');
        else
            result += c;
    }
    return result;
}
