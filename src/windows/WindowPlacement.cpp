/*
 * Converts a window's geometry to text and back, and applies it to a window. placementOf() writes
 * what restorePlacement() later reads through placementFromText().
 */
#include "windows/WindowPlacement.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QString placementText(const QRect &frame)
{
    return QStringLiteral("%1x%2%3%4%5%6")
        .arg(frame.width())
        .arg(frame.height())
        .arg(frame.x() < 0 ? QString() : QStringLiteral("+"))
        .arg(frame.x())
        .arg(frame.y() < 0 ? QString() : QStringLiteral("+"))
        .arg(frame.y());
}

QRect placementFromText(const QString &text, bool *hasPlace)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)(([+-]\\d+)([+-]\\d+))?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    *hasPlace = false;
    if (!match.hasMatch())
        return {};
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    // toInt() gives 0 for a number too large for an int, so such a size is refused here too.
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    *hasPlace = match.hasCaptured(3);
    const QPoint place = *hasPlace ? QPoint(match.captured(4).toInt(), match.captured(5).toInt()) : QPoint();
    return QRect(place, size);
}

void restorePlacement(QWidget *window, const QString &text)
{
    bool hasPlace = false;
    const QRect frame = placementFromText(text, &hasPlace);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (hasPlace) {
        if (const QScreen *at = QGuiApplication::screenAt(frame.center()))
            screen = at;
        else
            hasPlace = false; // its screen is gone
    }
    QSize wanted = frame.isValid() ? frame.size() : window->size();
    // A size kept on a larger screen shrinks to this one.
    if (screen)
        wanted = wanted.boundedTo(screen->availableSize());
    // Applied last, so the window's minimum wins over a smaller screen.
    window->resize(wanted.expandedTo(window->minimumSizeHint()));
    if (hasPlace && screen) {
        // Kept whole on the screen, as far as its size allows.
        const QRect area = screen->availableGeometry();
        QPoint place = frame.topLeft();
        // right() is the last column inside, hence the + 1: on columns 0 to 1919 a window 800 wide
        // starts at 1120 at most. The outer max keeps the left edge visible when the window is
        // wider than the screen.
        place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - window->width())));
        place.setY(std::max(area.top(), std::min(place.y(), area.bottom() + 1 - window->height())));
        window->move(place);
    }
}

QString placementOf(const QWidget *window)
{
    // pos() includes the frame and size() does not, just as move() and resize() take them.
    return placementText(QRect(window->pos(), window->size()));
}
