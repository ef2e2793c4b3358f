#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <functional>

// The texts of the About page and its links. The page itself lives in the main window's form.
class AboutPage
{
    Q_DECLARE_TR_FUNCTIONS(AboutPage)

public:
    // Hands a link to the desktop; false where nothing could open it.
    using UrlOpener = std::function<bool(const QUrl &)>;

    // This program's version and the Qt it runs on.
    static QString versionText();
    static QString licenceText();

    // Opens the link; where the desktop has no program for it, says so in a message that gives the
    // address to copy.
    static void openLink(const QString &link, const UrlOpener &opener);
    static bool openWithDesktop(const QUrl &url);
};
