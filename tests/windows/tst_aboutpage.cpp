/*
 * Drives the About page inside a complete main window that works on a temporary folder. Before
 * each test the store, settings, database, client, session and window are built in that order,
 * since the later ones hold pointers to the earlier ones, and the page is brought to the front;
 * afterwards they are taken down in reverse. The tests reach widgets by object name and compare
 * what these show with the store's folders. Messages to the user land in a recording sink and
 * links go to a replaceable opener, so no test opens a dialog or a browser.
 */
#include "windows/TaskMessages.h"
#include "core/Version.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "support/RecordingMessageSink.h"
#include "windows/MainWindow.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The About page: what it tells, where its links lead, and the router's raw lists behind
// "Diagnostics".
class tst_AboutPage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every test function, and around every data row of
    // one, so no row sees a window that another has changed.
    void init();
    void cleanup();

    void showsVersionFoldersAndLicence();
    void diagnosticsHiddenUntilAsked();
    void linkWithoutOpenerGivesTheAddress_data();
    void linkWithoutOpenerGivesTheAddress();

private:
    // A missing name, or a widget of another type, ends the whole test program through qFatal(),
    // so callers can use the result without a null check.
    template<typename T>
    T *child(const char *name)
    {
        T *w = m_window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }

    // Declared in order of dependence. Members are destroyed in reverse, so even without cleanup()
    // the window would go before the objects it points to, and the folder after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsStore> m_store;
    Settings m_settings;
    std::unique_ptr<EnergyDatabase> m_database;
    std::unique_ptr<FritzClient> m_client;
    std::unique_ptr<RecordingSession> m_session;
    std::unique_ptr<MainWindow> m_window;
    RecordingMessageSink m_sink;
};

void tst_AboutPage::init()
{
    setMessageSink(&m_sink);
    // Assigning a fresh sink clears the messages of the test before. The object stays at the same
    // address, so the pointer registered above remains valid.
    m_sink = RecordingMessageSink();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Settings and data get different folders, so a label that mixed up the two would fail the
    // test.
    m_store = std::make_unique<SettingsStore>(m_dir->path() + QStringLiteral("/config/"),
                                              m_dir->path() + QStringLiteral("/data/"));
    QVERIFY(QDir().mkpath(m_store->dir()));
    QVERIFY(QDir().mkpath(m_store->dataDir()));
    m_settings = Settings();
    m_store->load(&m_settings);
    m_database = std::make_unique<EnergyDatabase>();
    m_client = std::make_unique<FritzClient>();
    m_session = std::make_unique<RecordingSession>(m_client.get(), m_database.get(), &m_settings);
    m_window = std::make_unique<MainWindow>(&m_settings, m_store.get(), m_database.get(), m_client.get(),
                                            m_session.get());
    m_window->show();
    // A tab widget hides the pages that are not current. Without this step every isVisible() check
    // below would see false.
    child<QTabWidget>("pages")->setCurrentWidget(child<QWidget>("aboutPage"));
}

void tst_AboutPage::cleanup()
{
    // The window goes first because it points to all the others. The sink is taken out last, so
    // that a message sent during the teardown still has a receiver.
    m_window.reset();
    m_session.reset();
    m_client.reset();
    m_database.reset();
    m_store.reset();
    m_dir.reset();
    setMessageSink(nullptr);
}

void tst_AboutPage::showsVersionFoldersAndLicence()
{
    const QString version = QLatin1String(WATTROVE_VERSION);
    QVERIFY(child<QGroupBox>("aboutGroupBox")->title().contains(version));
    QVERIFY(child<QLabel>("versionLabel")->text().startsWith(version));
    QVERIFY(child<QLabel>("versionLabel")->isVisible());

    // The settings' folder and the database's, which lies elsewhere here.
    auto *folders = child<QLabel>("foldersLabel");
    // The two-argument arg() fills both places in one pass, so a `%1` or `%2` within a path would
    // not be replaced again.
    QCOMPARE(folders->text(), QStringLiteral("Settings: %1\nDatabase: %2")
                                  .arg(m_store->dir(), m_store->dataDir() + QStringLiteral("EnergyLog.db")));
    QVERIFY(folders->isVisible());
    // A database chosen in the field is the one named.
    const QString other = m_dir->path() + QStringLiteral("/elsewhere.db");
    // setText() changes the field without any save, so the label has to follow the field itself
    // and not the stored settings.
    child<QLineEdit>("databasePathEdit")->setText(other);
    QVERIFY2(folders->text().endsWith(QStringLiteral("Database: ") + other), qPrintable(folders->text()));

    const QString licence = child<QLabel>("licenceLabel")->text();
    QVERIFY2(licence.contains(QStringLiteral("GPL-3.0-or-later")), qPrintable(licence));
    QVERIFY2(licence.contains(QStringLiteral("QCustomPlot, licensed under the GPL-3.0")),
             qPrintable(licence));
}

void tst_AboutPage::diagnosticsHiddenUntilAsked()
{
    auto *button = child<QPushButton>("diagnosticsButton");
    // Held as plain QWidget pointers so that one loop can check the group boxes, the views and the
    // button alike. A failure prints the object name to tell them apart.
    QWidget *lists[] = {child<QGroupBox>("deviceInfosGroupBox"), child<QGroupBox>("diagnosticsGroupBox"),
                        child<QWidget>("deviceInfosView"), child<QWidget>("diagnosticsView"),
                        child<QWidget>("getDeviceListButton")};
    QVERIFY(button->isVisible());
    for (QWidget *list : lists)
        QVERIFY2(!list->isVisible(), qPrintable(list->objectName()));

    button->click();
    for (QWidget *list : lists)
        QVERIFY2(list->isVisible(), qPrintable(list->objectName()));
    // The lists take the page's height, not the space below them.
    QVERIFY(child<QWidget>("diagnosticsView")->height() > 50);

    // The same button must also hide everything again.
    button->click();
    for (QWidget *list : lists)
        QVERIFY2(!list->isVisible(), qPrintable(list->objectName()));
}

void tst_AboutPage::linkWithoutOpenerGivesTheAddress_data()
{
    // The first column names the label to click, the second is what the opener will answer.
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("opened");
    QTest::newRow("website, opened") << "websiteLabel" << true;
    QTest::newRow("website, no opener") << "websiteLabel" << false;
    QTest::newRow("support, no opener") << "supportLabel" << false;
}

void tst_AboutPage::linkWithoutOpenerGivesTheAddress()
{
    QFETCH(QString, label);
    QFETCH(bool, opened);

    QList<QUrl> asked;
    // Stands in for the desktop's browser: it notes each address and reports success or failure as
    // the row asks.
    m_window->setUrlOpener([&](const QUrl &url) {
        asked.append(url);
        return opened;
    });
    auto *link = child<QLabel>(label.toLatin1().constData());
    // The link as the label holds it, as a click hands it on.
    const QString href = link->text().section(QLatin1Char('"'), 1, 1);
    // section() took the text between the first two quotation marks, so href="file:x" gives
    // file:x.
    QVERIFY2(href.startsWith(QStringLiteral("file:")), qPrintable(link->text()));
    // Emitting the label's signal has the effect of a click without needing the link's position on
    // the screen.
    emit link->linkActivated(href);

    QCOMPARE(asked, QList<QUrl>{QUrl(href)});
    if (opened) {
        // A link that did open must not lead to a message.
        QVERIFY(m_sink.tasks.isEmpty());
        return;
    }
    QCOMPARE(m_sink.tasks.size(), 1);
    QCOMPARE(m_sink.tasks.at(0).shortText, QStringLiteral("No program was found to open the link."));
    // The address has to appear in the long text, so that the user can still open it by hand.
    QVERIFY2(m_sink.tasks.at(0).longText.contains(QUrl(href).toDisplayString()),
             qPrintable(m_sink.tasks.at(0).longText));
}

QTEST_MAIN(tst_AboutPage)
#include "tst_aboutpage.moc"
