#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"
#include "windows/MainWindow.h"
#include "windows/Translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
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
};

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
    QVERIFY(loadTranslation(qApp, &translator, QLocale(locale), {QStringLiteral("/nonexistent"),
                                                                 QStringLiteral(WATTROVE_QM_DIR)}));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SettingsStore store(dir.path());
    Settings settings;
    store.load(&settings);
    EnergyDatabase database;
    FritzClient client;
    PollingCycle cycle(&client, &database, &settings);
    {
        MainWindow window(&settings, &store, &database, &client, &cycle);
        QCOMPARE(window.findChild<QCheckBox *>(QStringLiteral("queryActiveCheckBox"))->text(),
                 QStringLiteral("Abfrage aktiv"));
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("queryNowButton"))->text(),
                 QStringLiteral("Jetzt abfragen"));
        QCOMPARE(window.findChild<QCheckBox *>(QStringLiteral("startRecordingCheckBox"))->text(),
                 QStringLiteral("Aufzeichnung beim Start von Wattrove beginnen"));
        auto *pages = window.findChild<QTabWidget *>(QStringLiteral("pages"));
        QCOMPARE(pages->tabText(1), QStringLiteral("Einstellungen"));
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("supportNoteLabel"))
                    ->text()
                    .startsWith(QStringLiteral("Bitte gib bei jeder Support-Anfrage die Versionsnummer an.")));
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
    QCOMPARE(translationFolders(QStringLiteral("/usr/bin/")),
             (QStringList{QStringLiteral("/usr/bin/"), QStringLiteral("/usr/share/wattrove/translations")}));
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_Translation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translation.moc"
