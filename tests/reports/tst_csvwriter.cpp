/*
 * Builds CSV text cell by cell with CsvWriter and compares it character for character; the text
 * cells and the mixed rows are also read back through parseCsv. Two tests are driven by tables: Qt
 * Test calls the function with the _data suffix first, then runs the test of the same name once
 * per table row. Columns are fetched by name and type, so a change to addColumn needs the same
 * change in the matching QFETCH. Writers are local to a test run, so no state passes between
 * cases.
 */
#include "reports/CsvWriter.h"

#include <QtTest>

class tst_CsvWriter : public QObject
{
    Q_OBJECT

private slots:
    void textCellOfName_data();
    void textCellOfName();
    void numbersStayNumbers_data();
    void numbersStayNumbers();
    void rowsEmptyCellsAndBlankLines();
};

void tst_CsvWriter::textCellOfName_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("readBack"); // as a spreadsheet that honours the ' shows it

    const QChar comma = QLatin1Char(',');
    const QChar semicolon = QLatin1Char(';');
    QTest::newRow("ordinary") << comma << "Kitchen fridge"
                              << "Kitchen fridge"
                              << "Kitchen fridge";
    QTest::newRow("empty") << comma << ""
                           << ""
                           << "";
    // A leading = puts an apostrophe before the text and quotes around the cell, and inner quotes
    // are doubled: "open" becomes ""open"". Reading back undoes the quoting, but the apostrophe
    // stays as part of the cell.
    QTest::newRow("=HYPERLINK(...)") << comma << R"x(=HYPERLINK("http://evil.example/","open"))x"
                                     << R"x("'=HYPERLINK(""http://evil.example/"",""open"")")x"
                                     << R"x('=HYPERLINK("http://evil.example/","open"))x";
    // As text, +1 gets the apostrophe although it looks like a number; number() writes -5 bare.
    QTest::newRow("+1") << comma << "+1"
                        << R"x("'+1")x"
                        << "'+1";
    QTest::newRow("-2+3") << comma << "-2+3"
                          << R"x("'-2+3")x"
                          << "'-2+3";
    QTest::newRow("@SUM(...)") << comma << "@SUM(A1:A9)" << R"x("'@SUM(A1:A9)")x" << "'@SUM(A1:A9)";
    // The apostrophe goes before the tab, at the very start of the cell, not before the = behind
    // it.
    QTest::newRow("tab first") << comma << "\t=1+1" << "\"'\t=1+1\"" << "'\t=1+1";
    QTest::newRow("carriage return first") << comma << "\r=1+1"
                                           << "\"'\r=1+1\""
                                           << "'\r=1+1";
    QTest::newRow("quote, comma and semicolon, comma-separated") << comma << R"x(Fridge "big", cellar; left)x"
                                                                 << R"x("Fridge ""big"", cellar; left")x"
                                                                 << R"x(Fridge "big", cellar; left)x";
    QTest::newRow("quote, comma and semicolon, semicolon-separated")
        << semicolon << R"x(Fridge "big", cellar; left)x"
        << R"x("Fridge ""big"", cellar; left")x"
        << R"x(Fridge "big", cellar; left)x";
    // A comma needs quotes only where it is the separator, so this cell stays bare.
    QTest::newRow("comma, semicolon-separated") << semicolon << "Fridge, cellar"
                                                << "Fridge, cellar"
                                                << "Fridge, cellar";
    QTest::newRow("line break inside") << comma << "Fridge\ncellar"
                                       << "\"Fridge\ncellar\""
                                       << "Fridge\ncellar";
    // Only the first character decides about the apostrophe; = and - further in change nothing.
    QTest::newRow("formula sign inside") << comma << "1=1 and a-b"
                                         << "1=1 and a-b"
                                         << "1=1 and a-b";
    // The space is the first character, so no apostrophe is added, and it must survive both
    // writing and reading untrimmed.
    QTest::newRow("space before =") << comma << " =1"
                                    << " =1"
                                    << " =1";
}

void tst_CsvWriter::textCellOfName()
{
    QFETCH(QChar, separator);
    QFETCH(QString, name);
    QFETCH(QString, written);
    QFETCH(QString, readBack);

    CsvWriter csv(CsvFormat{separator, QLocale::c()});
    // Neighbours on both sides would show a separator or line break of the name spilling into
    // other cells.
    csv.text(QStringLiteral("before")).text(name).text(QStringLiteral("after"));
    csv.endRow();
    const QString text = csv.toString();
    QCOMPARE(text, QStringLiteral("before") + separator + written + separator + QStringLiteral("after\n"));

    const QList<QStringList> rows = parseCsv(text, separator);
    // One row even for a name with a line break, and none extra for the final newline. A failed
    // QCOMPARE returns, so at(0) below is reached only when the row exists.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0), (QStringList{QStringLiteral("before"), readBack, QStringLiteral("after")}));
}

void tst_CsvWriter::numbersStayNumbers_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals"); // -1: written as a whole number
    QTest::addColumn<QString>("written");

    const QLocale german(QLocale::German, QLocale::Germany);
    const QChar comma = QLatin1Char(',');
    const QChar semicolon = QLatin1Char(';');
    QTest::newRow("-5 whole") << QLocale::c() << comma << -5.0 << -1 << "-5";
    QTest::newRow("2400 whole") << QLocale::c() << comma << 2400.0 << -1 << "2400";
    QTest::newRow("-0.5 with 3 decimals") << QLocale::c() << comma << -0.5 << 3 << "-0.500";
    QTest::newRow("12345.67 without group separator") << QLocale::c() << comma << 12345.67 << 2 << "12345.67";
    // The locale gives the decimal comma but no thousands point: 1234,5 and not 1.234,5.
    QTest::newRow("German 1234.5, semicolons") << german << semicolon << 1234.5 << 1 << "1234,5";
    QTest::newRow("German -1234.5, semicolons") << german << semicolon << -1234.5 << 1 << "-1234,5";
    // The decimal comma is the separator: quoted, but still a number.
    QTest::newRow("German -7.1, commas") << german << comma << -7.1 << 3 << "\"-7,100\"";
    QTest::newRow("German 1234567 whole") << german << semicolon << 1234567.0 << -1 << "1234567";
}

void tst_CsvWriter::numbersStayNumbers()
{
    QFETCH(QLocale, locale);
    QFETCH(QChar, separator);
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, written);

    CsvWriter csv(CsvFormat{separator, locale});
    // The cast picks the whole-number overload; it loses nothing because the rows with -1 hold
    // whole values.
    if (decimals < 0)
        csv.number(qint64(value));
    else
        csv.number(value, decimals);
    csv.endRow();
    QCOMPARE(csv.toString(), written + QLatin1Char('\n'));
}

void tst_CsvWriter::rowsEmptyCellsAndBlankLines()
{
    CsvWriter csv(CsvFormat{QLatin1Char(';'), QLocale::c()});
    csv.text(QStringLiteral("a")).empty().number(qint64(1));
    csv.endRow();
    // Ending a row that has no cells writes just the newline, a blank line.
    csv.endRow();
    // An empty first cell shows only through the separator after it: ";b".
    csv.empty().text(QStringLiteral("b"));
    csv.endRow();
    QCOMPARE(csv.toString(), QStringLiteral("a;;1\n\n;b\n"));
    // The blank line must come back as a row without cells, not as a row with one empty cell.
    // QString() equals any empty string, so null and empty cells are not told apart here.
    const QList<QStringList> rows = parseCsv(csv.toString(), QLatin1Char(';'));
    QCOMPARE(rows, (QList<QStringList>{{QStringLiteral("a"), QString(), QStringLiteral("1")},
                                       {},
                                       {QString(), QStringLiteral("b")}}));
}

// The guiless main runs the tests without a GUI application. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_CsvWriter)
#include "tst_csvwriter.moc"
