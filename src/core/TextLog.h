#pragma once

#include <QObject>
#include <QStringList>

// The lines of a log view, kept apart from the widget that shows them so that the core can
// write to it and tests can read it. The list is bounded: the program runs for months.
// Used from the GUI thread only; the router client hands its lines over to that thread.
class TextLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultMaxLines = 5000;

    explicit TextLog(int maxLines = DefaultMaxLines, QObject *parent = nullptr);

    // One entry; an entry may hold CR LF breaks and then shows as several lines.
    void add(const QString &line);
    void clear();

    QStringList lines() const { return m_lines; }
    int count() const { return m_lines.size(); }
    int maxLines() const { return m_maxLines; }
    // The whole log as one text, entries separated by '\n'.
    QString text() const;

signals:
    void lineAdded(const QString &line);
    void cleared();

private:
    QStringList m_lines;
    int m_maxLines;
};
