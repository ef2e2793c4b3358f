/*
 * Connects a tray icon and its menu to the main window. Clicks on the menu or icon call the
 * window's methods, and the window's signals lead back to refresh(), which reads the state anew
 * and keeps no copy of it. Each handler runs through guarded() with the window's log. The texts
 * come from static functions that depend only on their arguments and the locale.
 */
#include "windows/TrayIcon.h"

#include "core/Guard.h"
#include "windows/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

// The menu is held by a unique_ptr because QSystemTrayIcon does not take ownership of its context
// menu, and a QMenu can't have this plain QObject as its parent.
TrayIcon::TrayIcon(MainWindow *window) : QObject(window), m_window(window), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_showAction = m_menu->addAction(tr("Show"));
    m_showAction->setObjectName(QStringLiteral("trayShowAction"));
    // Has no text yet; refresh() at the end of the constructor gives it one.
    m_recordingAction = m_menu->addAction(QString());
    m_recordingAction->setObjectName(QStringLiteral("trayRecordingAction"));
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(tr("Quit"));
    m_quitAction->setObjectName(QStringLiteral("trayQuitAction"));

    // Without an application icon the style's computer picture stands in, as a tray icon needs
    // some picture to be seen.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = window->style()->standardIcon(QStyle::SP_ComputerIcon);
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setContextMenu(m_menu.get());

    // Fetched once and captured by each handler, so the log must stay at this address as long as
    // the icon lives.
    TextLog *log = window->logLines();
    connect(m_showAction, &QAction::triggered, this,
            [this, log] { guarded(log, [this] { m_window->showFromTray(); }); });
    connect(m_recordingAction, &QAction::triggered, this,
            [this, log] { guarded(log, [this] { m_window->setRecording(!m_window->isRecording()); }); });
    connect(m_quitAction, &QAction::triggered, this,
            [this, log] { guarded(log, [this] { m_window->quit(); }); });
    connect(m_icon, &QSystemTrayIcon::activated, this, [this, log](QSystemTrayIcon::ActivationReason reason) {
        // The menu has a button of its own; a click shows the window.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            guarded(log, [this] { m_window->showFromTray(); });
    });
    // Refreshing on opening also catches changes that neither of the two signals below announces.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this, log] { guarded(log, [this] { refresh(); }); });
    connect(window, &MainWindow::recordingChanged, this,
            [this, log] { guarded(log, [this] { refresh(); }); });
    connect(window, &MainWindow::requestEnded, this, [this, log] { guarded(log, [this] { refresh(); }); });
    refresh();
}

TrayIcon::~TrayIcon() = default;

QString TrayIcon::toolTip() const
{
    return m_icon->toolTip();
}

void TrayIcon::setVisible(bool visible)
{
    m_icon->setVisible(visible);
}

bool TrayIcon::isVisible() const
{
    return m_icon->isVisible();
}

void TrayIcon::showNotification(const QString &title, const QString &text)
{
    // Kept as title, line break, text, whether or not the desktop shows the message.
    m_lastNotification = title + QLatin1Char('\n') + text;
    m_icon->showMessage(title, text, QSystemTrayIcon::Warning);
}

void TrayIcon::refresh()
{
    const bool recording = m_window->isRecording();
    m_recordingAction->setText(recording ? tr("Stop recording") : tr("Start recording"));
    // While the recorder holds the database, the window may not record.
    m_recordingAction->setEnabled(recording || m_window->isPollingAllowed());
    m_icon->setToolTip(toolTipText(recording, m_window->lastReadingTime(), QDateTime::currentDateTime()));
}

// The current time is a parameter, so the result can be checked for any day.
QString TrayIcon::toolTipText(bool recording, const QDateTime &lastReading, const QDateTime &now)
{
    const QLocale locale;
    if (!lastReading.isValid())
        return recording ? tr("Wattrove — recording, no reading stored yet") : tr("Wattrove — not recording");
    // Minutes are enough in a tooltip, whatever a locale's short format holds.
    const auto withoutSeconds = [](QString format) { return format.remove(QStringLiteral(":ss")); };
    const QString when =
        lastReading.date() == now.date()
            ? locale.toString(lastReading.time(), withoutSeconds(locale.timeFormat(QLocale::ShortFormat)))
            : locale.toString(lastReading, withoutSeconds(locale.dateTimeFormat(QLocale::ShortFormat)));
    return recording ? tr("Wattrove — recording, last reading %1").arg(when)
                     : tr("Wattrove — not recording, last reading %1").arg(when);
}

// Only builds the question; showing it and acting on the answer is up to the caller.
TaskMessage TrayIcon::keepRecordingQuestion()
{
    TaskMessage question = makeTaskMessage(
        QStringLiteral("Wattrove"), tr("Keep recording in the tray?"),
        tr("Wattrove is recording.\r\n\r\nYes: the window closes and the recording goes on; the icon in "
           "the tray shows the window again, stops the recording and quits.\r\nNo: the recording stops "
           "and Wattrove quits.\r\n\r\nAsked once while Wattrove runs."),
        QString(), QString(), TaskButton::Yes | TaskButton::No | TaskButton::Cancel, TaskIcon::Information);
    // Enter keeps the recording going. Since the default is not No, TaskDialog leaves Escape to
    // the box, where it means Cancel.
    question.defaultButton = TaskButton::Yes;
    return question;
}
