/*
 * Keeps the newest lines, at least one, and signals changes.
 */
#include "core/TextLog.h"

TextLog::TextLog(int maxLines, QObject *parent) : QObject(parent), m_maxLines(qMax(1, maxLines))
{
}

void TextLog::add(const QString &line)
{
    m_lines.append(line);
    // Trimmed before the signal, so slots see the bounded list.
    if (m_lines.size() > m_maxLines)
        m_lines.remove(0, m_lines.size() - m_maxLines);
    emit lineAdded(line);
}

void TextLog::clear()
{
    m_lines.clear();
    emit cleared();
}

QString TextLog::text() const
{
    return m_lines.join(QLatin1Char('\n'));
}
