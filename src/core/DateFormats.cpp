#include "core/DateFormats.h"

#include <QList>

namespace {

// A date format's pieces: a field (a run of one pattern letter) or literal text (quotes removed).
struct FormatPiece
{
    QChar letter; // null for literal text
    int count = 0;
    QString text; // the field's letters, or the literal as written (quotes kept)
};

bool isPatternLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

QList<FormatPiece> splitFormat(const QString &format)
{
    QList<FormatPiece> pieces;
    auto literal = [&pieces](const QString &text) {
        if (!pieces.isEmpty() && pieces.last().letter.isNull())
            pieces.last().text += text;
        else
            pieces.append(FormatPiece{QChar(), 0, text});
    };
    int i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted text runs to the next quote; two quotes stand for one.
            int end = i + 1;
            while (end < format.size() && format.at(end) != QLatin1Char('\''))
                ++end;
            literal(format.mid(i, std::min(end + 1, int(format.size())) - i));
            i = end + 1;
        } else if (isPatternLetter(c)) {
            int end = i;
            while (end < format.size() && format.at(end) == c)
                ++end;
            pieces.append(FormatPiece{c, end - i, format.mid(i, end - i)});
            i = end;
        } else {
            literal(QString(c));
            ++i;
        }
    }
    return pieces;
}

QString joinPieces(const QList<FormatPiece> &pieces)
{
    QString result;
    for (const FormatPiece &piece : pieces)
        result += piece.text;
    return result;
}

} // namespace

QString shortDateFormat(const QLocale &locale)
{
    QList<FormatPiece> pieces = splitFormat(locale.dateFormat(QLocale::ShortFormat));
    for (FormatPiece &piece : pieces) {
        if (piece.letter == QLatin1Char('y') && piece.count == 2) {
            piece.count = 4;
            piece.text = QStringLiteral("yyyy");
        }
    }
    return joinPieces(pieces);
}

QString shortDate(const QLocale &locale, const QDate &date)
{
    return locale.toString(date, shortDateFormat(locale));
}

QString dayMonthFormat(const QLocale &locale)
{
    const QList<FormatPiece> pieces = splitFormat(locale.dateFormat(QLocale::LongFormat));
    // The day and month fields, with the text between them and text that sticks to the later one
    // (the "日" of "M月d日"); weekday, year and the separators around them go.
    int firstField = -1;
    int lastField = -1;
    for (int i = 0; i < pieces.size(); ++i) {
        const FormatPiece &piece = pieces.at(i);
        const bool day = piece.letter == QLatin1Char('d') && piece.count <= 2;
        const bool month = piece.letter == QLatin1Char('M');
        if (!day && !month)
            continue;
        if (firstField < 0)
            firstField = i;
        lastField = i;
    }
    if (firstField < 0 || firstField == lastField)
        return QStringLiteral("d MMM");
    QString result;
    for (int i = firstField; i <= lastField; ++i) {
        const FormatPiece &piece = pieces.at(i);
        if (piece.letter == QLatin1Char('M') && piece.count >= 3)
            result += QStringLiteral("MMM");
        else if (piece.letter == QLatin1Char('d'))
            result += QStringLiteral("d");
        else if (piece.letter.isNull() || piece.letter == QLatin1Char('M'))
            result += piece.text;
        // Any other field between day and month (a weekday) is left out.
    }
    if (lastField + 1 < pieces.size() && pieces.at(lastField + 1).letter.isNull()) {
        const QString after = pieces.at(lastField + 1).text;
        if (!after.front().isSpace() && after.front() != QLatin1Char(','))
            result += after;
    }
    return result;
}
