#pragma once

#include "windows/TaskMessages.h"

#include <QDateTime>
#include <QObject>

#include <memory>

class MainWindow;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's icon in the desktop's tray. Its menu shows the window, starts and stops the
// recording and quits; its tooltip says whether Wattrove records and when it last stored a reading.
// Menu and tooltip follow the window, which owns the icon.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(MainWindow *window);
    ~TrayIcon() override;

    QMenu *menu() const { return m_menu.get(); }
    QAction *showAction() const { return m_showAction; }
    // "Start recording" or "Stop recording", as the window's state is.
    QAction *recordingAction() const { return m_recordingAction; }
    QAction *quitAction() const { return m_quitAction; }
    QString toolTip() const;

    // Shown only where the desktop has a tray; the window decides.
    void setVisible(bool visible);
    bool isVisible() const;

    // A desktop notification from the icon (an alert); the last one shown stays readable.
    void showNotification(const QString &title, const QString &text);
    QString lastNotification() const { return m_lastNotification; }

    // Brings menu and tooltip in line with the window.
    void refresh();

    // The tooltip for a state; a reading of another day than `now` is given with its date.
    static QString toolTipText(bool recording, const QDateTime &lastReading, const QDateTime &now);
    // Asked when the window closes while it records and the desktop has a tray.
    static TaskMessage keepRecordingQuestion();

private:
    MainWindow *m_window;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_recordingAction = nullptr;
    QAction *m_quitAction = nullptr;
    QString m_lastNotification;
};
