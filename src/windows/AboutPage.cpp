/*
 * Supplies the About page's version and licence texts and opens its links through a callable the
 * caller passes in, falling back to a message when that callable does not succeed.
 */
#include "windows/AboutPage.h"

#include "windows/TaskMessages.h"
#include "core/Version.h"

#include <QDesktopServices>
#include <QtGlobal>

QString AboutPage::versionText()
{
    // qVersion() names the Qt library loaded at run time, which can differ from the one the
    // program was built against.
    return tr("%1 (Qt %2)").arg(QStringLiteral(WATTROVE_VERSION), QString::fromLatin1(qVersion()));
}

QString AboutPage::licenceText()
{
    return tr("Wattrove is free software under the GNU General Public License, version 3 or any later "
              "version (GPL-3.0-or-later). It draws its charts with QCustomPlot, licensed under the "
              "GPL-3.0.");
}

void AboutPage::openLink(const QString &link, const UrlOpener &opener)
{
    const QUrl url(link);
    // An empty opener counts as a failure too: calling it would throw std::bad_function_call, and
    // this way the reader still gets the address.
    if (opener && opener(url))
        return;
    // A desktop without a browser or file opener (a bare window manager, a remote session).
    TaskMessage message =
        makeTaskMessage(QString(), tr("No program was found to open the link."),
                        tr("Open this address in a browser or a viewer (the address can be selected and "
                           "copied):\r\n\r\n%1")
                            .arg(url.toDisplayString()),
                        QString(), QString(), TaskButton::Ok, TaskIcon::Information);
    messageSink()->showTaskMessage(message);
}

bool AboutPage::openWithDesktop(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
