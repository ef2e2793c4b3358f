/*
 * Builds the program's windows with its German translation installed and compares captions,
 * messages and a certificate question with the German words; further tests cover locales without a
 * translation, Qt's own button texts, the translation folders and the choice of README. The window
 * tests install the translator first, then create the widgets and find them by object name, which
 * no translation touches. The translator acts on the whole application, so it is taken out again
 * at the end of a test. Messages go to a sink set for the test instead of a dialog. main() makes
 * the one QApplication the tests share.
 */
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "support/RecordingMessageSink.h"
#include "support/SimProcess.h"
#include "windows/ChartEditor.h"
#include "windows/ChartLayers.h"
#include "windows/ChartWindow.h"
#include "windows/DatabaseCheckWindow.h"
#include "windows/InstalledFiles.h"
#include "windows/MainWindow.h"
#include "windows/TaskMessages.h"
#include "windows/Translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

class tst_Translation : public QObject
{
    Q_OBJECT

private slots:
    void germanCaptions_data();
    void germanCaptions();
    void englishNeedsNoTranslation_data();
    void englishNeedsNoTranslation();
    void installedFolderFollowsProgramFolder();
    void germanChartAndCheckWindows();
    void germanCertificateQuestion();
    void qtButtonsInGerman_data();
    void qtButtonsInGerman();
    void readmeOfTheAboutPage_data();
    void readmeOfTheAboutPage();
};

namespace {

// Generous: a request to the simulator on the loopback takes milliseconds.
constexpr int RequestWaitMs = 30000;

// The program's German translation, installed for one test and removed at its end.
class GermanTranslation
{
public:
    // Needs the QApplication to exist, as the translator is installed on qApp. The result is kept
    // for loaded(), because a failed check in here could not end the test that made the object.
    GermanTranslation()
    {
        m_loaded = loadTranslation(qApp, &m_translator, QLocale(QStringLiteral("de_DE")),
                                   {QStringLiteral(WATTROVE_QM_DIR)});
    }
    // Runs also when a failed check returns early from the test, so the next test starts without
    // German texts.
    ~GermanTranslation() { QCoreApplication::removeTranslator(&m_translator); }
    bool loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

} // namespace

void tst_Translation::germanCaptions_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("de_DE") << "de_DE";
    QTest::newRow("de_AT") << "de_AT";
    QTest::newRow("de_CH") << "de_CH";
}

void tst_Translation::germanCaptions()
{
    QFETCH(QString, locale);
    QTranslator translator;
    // The first folder does not exist, so the search has to go on to the second.
    QVERIFY(loadTranslation(qApp, &translator, QLocale(locale), {QStringLiteral("/nonexistent"),
                                                                 QStringLiteral(WATTROVE_QM_DIR)}));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SettingsStore store(dir.path());
    Settings settings;
    store.load(&settings);
    EnergyDatabase database;
    FritzClient client;
    RecordingSession session(&client, &database, &settings);
    {
        // The block ends the window's life before the translator is removed; removing one sends a
        // language change to the widgets still alive.
        MainWindow window(&settings, &store, &database, &client, &session);
        QCOMPARE(window.findChild<QCheckBox *>(QStringLiteral("queryActiveCheckBox"))->text(),
                 QStringLiteral("Abfrage aktiv"));
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("queryNowButton"))->text(),
                 QStringLiteral("Jetzt abfragen"));
        QCOMPARE(window.findChild<QCheckBox *>(QStringLiteral("startRecordingCheckBox"))->text(),
                 QStringLiteral("Aufzeichnung beim Start von Wattrove beginnen"));
        auto *pages = window.findChild<QTabWidget *>(QStringLiteral("pages"));
        // The tab is looked up by its page's object name, so moving it does not break the check;
        // only the overview is tied to a place, index 0.
        QCOMPARE(pages->tabText(pages->indexOf(window.findChild<QWidget *>(QStringLiteral("configurationPage")))),
                 QStringLiteral("Einstellungen"));
        QCOMPARE(pages->tabText(0), QStringLiteral("Übersicht"));
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("supportNoteLabel"))
                    ->text()
                    .startsWith(
                        QStringLiteral("Bitte geben Sie bei jeder Support-Anfrage die Versionsnummer an.")));
        // Texts from code, too.
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("foldersLabel"))
                    ->text()
                    .startsWith(QStringLiteral("Einstellungen: ")));
        window.close();
    }
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translation::englishNeedsNoTranslation_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("en_US") << "en_US";
    QTest::newRow("C") << "C";
    // No French translation is expected, so French users get the English of the source, as the
    // English locales do.
    QTest::newRow("fr_FR") << "fr_FR";
}

void tst_Translation::englishNeedsNoTranslation()
{
    QFETCH(QString, locale);
    QTranslator translator;
    QVERIFY(!loadTranslation(qApp, &translator, QLocale(locale), {QStringLiteral(WATTROVE_QM_DIR)}));
    QCOMPARE(QCoreApplication::translate("MainWindow", "Query active"), QStringLiteral("Query active"));
}

void tst_Translation::installedFolderFollowsProgramFolder()
{
    // The program's own folder comes first, then the share folder beside bin. The test creates
    // neither, so both are named whether or not they exist.
    QCOMPARE(translationFolders(QStringLiteral("/usr/bin/")),
             (QStringList{QStringLiteral("/usr/bin/"), QStringLiteral("/usr/share/wattrove/translations")}));
}

void tst_Translation::germanChartAndCheckWindows()
{
    const GermanTranslation german;
    QVERIFY(german.loaded());
    RecordingMessageSink sink;
    setMessageSink(&sink);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Settings settings;
    // No such file is created, so the compact button below must end in the German message that the
    // database is missing.
    settings.DBPath = dir.filePath(QStringLiteral("missing.db"));
    EnergyDatabase database;

    ChartWindow chart(&database, &settings);
    QCOMPARE(chart.windowTitle(), QStringLiteral("Diagrammansicht"));
    QCOMPARE(chart.powerSeries()->name(), QStringLiteral("Leistung"));
    QCOMPARE(chart.findChild<QRadioButton *>(QStringLiteral("yearRadioButton"))->text(), QStringLiteral("Jahr"));
    // The settings dialog names its boxes in English whatever their captions say.
    ChartEditor editor(chart.chart(), {});
    QCOMPARE(editor.windowTitle(), QStringLiteral("Diagrammeinstellungen"));
    QCOMPARE(editor.findChild<QGroupBox *>(QStringLiteral("series_Power"))->title(),
             QStringLiteral("Leistung"));
    QCOMPARE(editor.findChild<QGroupBox *>(QStringLiteral("axis_Left"))->title(), QStringLiteral("Links"));

    DatabaseCheckWindow check(&database, &settings);
    check.findChild<QPushButton *>(QStringLiteral("compactButton"))->click();
    QCOMPARE(sink.shortTexts, QStringList{QStringLiteral("Die Datenbankdatei wurde nicht gefunden!")});
    // The sink is a local object, so the pointer to it must be taken back before the function
    // ends.
    setMessageSink(nullptr);
}

void tst_Translation::germanCertificateQuestion()
{
    const GermanTranslation german;
    QVERIFY(german.loaded());
    SimProcess::Options options;
    // TLS makes the simulator present a certificate, which brings up the question under test.
    options.tls = true;
    SimProcess sim(options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // Answers the question with No in place of a user, so no dialog blocks the test.
    RecordingMessageSink sink(TaskResult::No);
    setMessageSink(&sink);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SettingsStore store(dir.path() + QLatin1Char('/'));
    Settings settings;
    store.load(&settings);
    settings.FritzBoxUrl = sim.baseUrl();
    settings.Username = QStringLiteral("admin");
    settings.Password = QStringLiteral("secret");
    EnergyDatabase database;
    FritzClient client;
    RecordingSession session(&client, &database, &settings);
    {
        MainWindow window(&settings, &store, &database, &client, &session);
        window.show();
        window.findChild<QPushButton *>(QStringLiteral("findDevicesButton"))->click();
        // The request runs in the event loop, so the check is repeated until the question has
        // arrived, for RequestWaitMs at most.
        QTRY_COMPARE_WITH_TIMEOUT(sink.tasks.size(), 1, RequestWaitMs);
        const TaskMessage question = sink.tasks.first();
        QCOMPARE(question.shortText, QStringLiteral("Dem Zertifikat des Routers vertrauen?"));
        QVERIFY(question.longText.startsWith(QStringLiteral("Der Router unter ") + sim.baseUrl()));
        // Compared with the fingerprint the simulator itself reports, so the question must
        // describe the certificate actually presented.
        QVERIFY(question.longText.contains(sim.certificateFingerprint()));
        QVERIFY(question.longText.endsWith(QStringLiteral("Nein: Es wird nichts an den Router gesendet.")));
        QVERIFY(question.detailText.startsWith(
            QStringLiteral("Schlüssel (wie in den Einstellungen gespeichert): ")));
        window.close();
    }
    setMessageSink(nullptr);
}

void tst_Translation::qtButtonsInGerman_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("de_DE") << "de_DE";
    QTest::newRow("de_CH") << "de_CH";
}

void tst_Translation::qtButtonsInGerman()
{
    QFETCH(QString, locale);
    QTranslator translator;
    // The words for Yes, No and Cancel come from Qt's own translation files, not the program's,
    // hence the separate loader and a failure text that names the package to install.
    QVERIFY2(loadQtTranslation(qApp, &translator, QLocale(locale)),
             "Qt's German translation is missing (Debian: qt6-translations-l10n)");
    // Made after the translation is loaded, as a box takes its button texts when the buttons are
    // created.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    QDialogButtonBox buttons(QDialogButtonBox::Close);
    QCOMPARE(buttons.button(QDialogButtonBox::Close)->text(), QStringLiteral("Schließen"));
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translation::readmeOfTheAboutPage_data()
{
    // Which READMEs exist below a temporary folder: the installed copy, one beside the program, the
    // source tree's; and which of them the About page links to ("" for none).
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    const QString installed = QStringLiteral("usr/share/doc/wattrove/README.md");
    const QString beside = QStringLiteral("usr/bin/README.md");
    const QString source = QStringLiteral("src/wattrove/README.md");
    // The order is installed copy, beside the program, source tree: the first that exists wins. A
    // source tree still there must not hide the installed copy.
    QTest::newRow("installed, source tree still there") << QStringList{installed, source} << installed;
    QTest::newRow("unpacked into a folder") << QStringList{beside, source} << beside;
    QTest::newRow("build folder") << QStringList{source} << source;
    QTest::newRow("none") << QStringList{} << QString();
}

void tst_Translation::readmeOfTheAboutPage()
{
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    // Made in every row, as the program's folder has to exist even when the README lies elsewhere.
    QVERIFY(root.mkpath(QStringLiteral("usr/bin")));
    for (const QString &file : present) {
        QVERIFY(root.mkpath(QFileInfo(file).path()));
        QFile readme(root.filePath(file));
        // Opening for writing creates the empty file; only its presence counts.
        QVERIFY(readme.open(QIODevice::WriteOnly));
    }
    const QString found = projectReadmePath(root.filePath(QStringLiteral("usr/bin")) + QLatin1Char('/'),
                                            root.filePath(QStringLiteral("src/wattrove")));
    // Canonical, since the temporary folder may itself lie behind a symbolic link. An empty
    // expectation is kept apart, because joined to root it would name the root folder, which
    // exists.
    QCOMPARE(found, expected.isEmpty() ? QString() : QFileInfo(root.filePath(expected)).canonicalFilePath());
}

int main(int argc, char *argv[])
{
    // Set before QApplication, which picks the platform plugin as it is built. The offscreen one
    // needs no display; a platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_Translation test;
    // The result is 0 only if no test failed, and becomes the exit code that a test runner reads.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translation.moc"
