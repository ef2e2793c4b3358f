#pragma once

#include <QRect>
#include <QString>

class QWidget;

// A window's size and place as one INI value, "<width>x<height>+<x>+<y>" (the place being that of
// the frame); a text with the size alone keeps the window where the desktop puts it.
QString placementText(const QRect &frame);
// An invalid rectangle when the text is no placement; a text without place gives the size at 0,0.
QRect placementFromText(const QString &text, bool *hasPlace);
// Gives the window the kept size and place, shrunk to the screen it is on and kept whole on it; an
// empty or unreadable text leaves the window's own size. A place whose screen is gone is dropped.
void restorePlacement(QWidget *window, const QString &text);
// The window's placement now, for the INI value.
QString placementOf(const QWidget *window);
