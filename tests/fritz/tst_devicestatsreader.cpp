/*
 * Tests readDeviceStats(), which turns the router's XML device statistics into a DeviceHistory of
 * series, each with a kind, a grid in seconds and its values, newest first. Expected results are
 * compact strings built by summaries() and valueText(), so that a table row can state a whole
 * history. Stored router answers check the reader on real input and are skipped where absent.
 * Hand-written XML covers edge cases, a wrong count that leads to a warning, and input that must
 * raise an Exception of a given kind.
 */
#include "core/Errors.h"
#include "fritz/DeviceStatsReader.h"

#include <QtTest>

// The real router answers live beside the checkout and are never copied into it.
static QString routerSamplesDir()
{
    // The environment variable wins over the directory given by the macro; unset and set to
    // nothing both fall back to the macro.
    const QByteArray fromEnvironment = qgetenv("WATTROVE_ROUTER_SAMPLES");
    return fromEnvironment.isEmpty() ? QStringLiteral(WATTROVE_ROUTER_SAMPLES_DIR)
                                     : QString::fromLocal8Bit(fromEnvironment);
}

// A fixed arrival time handed to the reader, so that a series without a datatime has a known
// newestTime to compare with.
static const qint64 AnswerTime = 1700000000;

static QString kindName(HistorySeries::Kind kind)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a kind is added.
    switch (kind) {
    case HistorySeries::Kind::Temperature:
        return QStringLiteral("T");
    case HistorySeries::Kind::Voltage:
        return QStringLiteral("V");
    case HistorySeries::Kind::Power:
        return QStringLiteral("P");
    case HistorySeries::Kind::Energy:
        return QStringLiteral("E");
    }
    return QStringLiteral("?");
}

// A missing value prints as a dash, which keeps it apart from a measured 0.
static QString valueText(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// kind:grid:values:newest:oldest:missing:time ("answer" when dated by the answer's arrival).
static QStringList summaries(const DeviceHistory &history)
{
    QStringList result;
    for (const HistorySeries &s : history.series) {
        const qsizetype missing = std::count(s.values.cbegin(), s.values.cend(), std::nullopt);
        QString time = s.timeFromAnswer ? QStringLiteral("answer") : QString::number(s.newestTime);
        // A plain "answer" in an expected string thus asserts two things: the flag, and a
        // newestTime equal to AnswerTime.
        if (s.timeFromAnswer && s.newestTime != AnswerTime)
            time = QStringLiteral("answer but %1").arg(s.newestTime);
        // Example: -35, two missing values and -5 on a 900 s grid, dated by the router, give
        // T:900:4:-35:-5:2:1699999000. An empty series prints none for both ends, since first()
        // and last() need an element.
        result.append(QStringLiteral("%1:%2:%3:%4:%5:%6:%7")
                          .arg(kindName(s.kind))
                          .arg(s.gridSeconds)
                          .arg(s.values.size())
                          .arg(s.values.isEmpty() ? QStringLiteral("none") : valueText(s.values.first()),
                               s.values.isEmpty() ? QStringLiteral("none") : valueText(s.values.last()))
                          .arg(missing)
                          .arg(time));
    }
    return result;
}

static QString stats(const QString &series)
{
    return QStringLiteral("<devicestats>%1</devicestats>").arg(series);
}

class tst_DeviceStatsReader : public QObject
{
    Q_OBJECT

private slots:
    void realAnswers_data();
    void realAnswers();
    void ownAnswers_data();
    void ownAnswers();
    void countThatDiffersIsAWarning();
    void badAnswersAreRefused_data();
    void badAnswersAreRefused();
};

void tst_DeviceStatsReader::realAnswers_data()
{
    // Grid times count gives the span of a series: 96 values at 900 s cover a day and 360 at 10 s
    // an hour. The energy grids of 2678400 s and 86400 s are 31 days and one day.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");
    // A value inside the answer: "series index value" (series and index from 0).
    QTest::addColumn<QString>("probe");

    // 94 of the 96 temperatures are missing, yet they keep their places, so the series still has
    // 96 values and its oldest one prints as a dash.
    QTest::newRow("avmdoc_dash_placeholders")
        << "devicestats_avmdoc_example_via_fritzahaclient_dash_placeholders.xml"
        << QStringList{"T:900:96:245:-:94:answer", "V:10:360:228615:0:0:answer", "P:10:360:1067:0:0:answer"}
        // "22\n9040": a number the line break cut in two.
        << "1 14 229040";
    // This series carries its own datatime, which takes the place of the arrival time.
    QTest::newRow("fritzboxconnectj_temperature_datatime")
        << "devicestats_fritzboxconnectj_temperature_datatime.xml"
        << QStringList{"T:900:96:230:225:0:1682181182"} << "0 6 225";
    QTest::newRow("iobroker_dect200_temp_voltage_power_energy")
        << "devicestats_iobroker_dect200_temp_voltage_power_energy.xml"
        << QStringList{"T:900:96:255:245:0:answer", "V:10:360:235619:234294:0:answer", "P:10:360:0:0:0:answer",
                       "E:2678400:12:340:2205:0:answer", "E:86400:31:0:0:0:answer"}
        << "4 5 339";
    QTest::newRow("iobroker_temperature_only")
        << "devicestats_iobroker_temperature_only.xml" << QStringList{"T:900:96:255:250:0:answer"}
        << "0 16 260";
    QTest::newRow("rksm_dect200_prettyprinted")
        << "devicestats_rksm_dect200_prettyprinted.xml"
        << QStringList{"T:900:96:210:230:0:answer", "V:10:360:234004:231358:0:answer",
                       "P:10:360:5536:24354:0:answer", "E:2678400:12:1291:55832:0:answer",
                       "E:86400:31:1291:661:0:answer"}
        << "2 1 5886";
}

void tst_DeviceStatsReader::realAnswers()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    QFETCH(QString, probe);

    QFile answer(routerSamplesDir() + QLatin1Char('/') + file);
    // Absent samples skip the row instead of failing it, so the test also runs on a machine that
    // has no copy of them.
    if (!answer.open(QIODevice::ReadOnly))
        QSKIP(qPrintable(QStringLiteral("real router answers not found in ") + routerSamplesDir()));
    QStringList logged;
    const DeviceHistory history =
        readDeviceStats(QString::fromUtf8(answer.readAll()), QStringLiteral("08761 0000434"), AnswerTime,
                        [&logged](const QString &line, qint32) { logged.append(line); });
    QCOMPARE(history.ain, QStringLiteral("08761 0000434"));
    QCOMPARE(history.answerTime, AnswerTime);
    QCOMPARE(summaries(history), expected);
    // A count that differs from the number of values is logged, so the empty log also shows that
    // the counts in these answers agree.
    QVERIFY2(logged.isEmpty(), qPrintable(logged.join(QLatin1Char('\n'))));

    // The summary shows the two ends of a series; the probe checks one value by its position in
    // between.
    const QStringList parts = probe.split(QLatin1Char(' '));
    const HistorySeries &series = history.series.at(parts.at(0).toInt());
    QCOMPARE(valueText(series.values.at(parts.at(1).toInt())), parts.at(2));
}

void tst_DeviceStatsReader::ownAnswers_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("values"); // of the first series, newest first

    QTest::newRow("no series") << "<devicestats/>" << QStringList{} << "";
    // Splitting an empty text at commas would give one empty field, which must not turn into a
    // missing value here.
    QTest::newRow("empty stats")
        << stats("<temperature><stats count=\"0\" grid=\"900\"></stats></temperature>")
        << QStringList{"T:900:0:none:none:0:answer"} << "";
    // The four fields are -35, nothing, a dash and -5. Nothing and a lone dash both count as
    // missing, while a dash before digits is a sign.
    QTest::newRow("below zero, empty field, dash")
        << stats("<temperature><stats count=\"4\" grid=\"900\" datatime=\"1699999000\">-35,,-,-5</stats>"
                 "</temperature>")
        << QStringList{"T:900:4:-35:-5:2:1699999000"} << "-35 - - -5";
    // This is 2^63 - 1, which has to arrive exactly; a way through double would round it.
    QTest::newRow("largest 64-bit value")
        << stats("<energy><stats count=\"2\" grid=\"86400\">9223372036854775807,0</stats></energy>")
        << QStringList{"E:86400:2:9223372036854775807:0:0:answer"} << "9223372036854775807 0";
    // Text inside a child element is dropped and the text around it is joined: "5536," and "1"
    // give the values 5536 and 1, without the 9.
    QTest::newRow("unknown elements skipped")
        << stats("<humidity><stats count=\"1\" grid=\"900\">61</stats></humidity>"
                 "<power><note>x</note><stats count=\"2\" grid=\"10\">5536,<b>9</b>1</stats></power>")
        << QStringList{"P:10:2:5536:1:0:answer"} << "5536 1";
    // A datatime holds for its own series only; the power series after it is dated by the answer
    // again.
    QTest::newRow("datatime on one series only")
        << stats("<voltage><stats count=\"1\" grid=\"10\" datatime=\"1700000500\">230000</stats></voltage>"
                 "<power><stats count=\"1\" grid=\"10\">100</stats></power>")
        << QStringList{"V:10:1:230000:230000:0:1700000500", "P:10:1:100:100:0:answer"} << "230000";
    QTest::newRow("declaration, comments and CRLF")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<devicestats><!-- x --><energy>\r\n"
           "<stats count=\"3\" grid=\"2678400\">\r\n 1291 ,\r\n40906, 31430\r\n</stats></energy></devicestats>"
        << QStringList{"E:2678400:3:1291:31430:0:answer"} << "1291 40906 31430";
}

void tst_DeviceStatsReader::ownAnswers()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, expected);
    QFETCH(QString, values);

    const DeviceHistory history = readDeviceStats(xml, QStringLiteral("A"), AnswerTime);
    QCOMPARE(summaries(history), expected);
    // Without a series there is no first one to read, so the values column is not looked at.
    if (!history.series.isEmpty()) {
        QStringList texts;
        for (const auto &value : history.series.first().values)
            texts.append(valueText(value));
        QCOMPARE(texts.join(QLatin1Char(' ')), values);
    }
}

void tst_DeviceStatsReader::countThatDiffersIsAWarning()
{
    QList<QPair<QString, qint32>> logged;
    // The attribute claims 360 values and three arrive. The three are kept, and one line at level
    // 1 names the device and the claimed count.
    const DeviceHistory history =
        readDeviceStats(stats("<power><stats count=\"360\" grid=\"10\">1,2,3</stats></power>"),
                        QStringLiteral("08761 0000434"), AnswerTime,
                        [&logged](const QString &line, qint32 level) { logged.append({line, level}); });
    QCOMPARE(history.series.size(), 1);
    QCOMPARE(history.series.first().values.size(), 3);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().second, 1);
    QVERIFY(logged.first().first.contains(QStringLiteral("08761 0000434")));
    QVERIFY(logged.first().first.contains(QStringLiteral("360")));
}

void tst_DeviceStatsReader::badAnswersAreRefused_data()
{
    QTest::addColumn<QString>("xml");
    // Xml stands for text that is refused as a document: empty, malformed, too long, too deep or
    // with a DOCTYPE. Conversion stands for a readable document with a wrong root or an unusable
    // number.
    QTest::addColumn<ErrorKind>("errorKind");
    QTest::addColumn<QString>("reason");

    // A valid series to put before a bad one, which shows that the messages count series from 1:
    // the missing grid is then reported for series 2.
    const QString series = QStringLiteral("<temperature><stats count=\"1\" grid=\"900\">1</stats></temperature>");
    QTest::newRow("empty") << "" << ErrorKind::Xml << "empty";
    QTest::newRow("blanks") << " \r\n " << ErrorKind::Xml << "empty";
    QTest::newRow("truncated") << "<devicestats><temperature><stats count=\"96\" grid=\"900\">1,2"
                               << ErrorKind::Xml << "not well-formed";
    QTest::newRow("doctype") << "<!DOCTYPE d [<!ENTITY a \"aaaa\">]><devicestats>&a;</devicestats>"
                             << ErrorKind::Xml << "DOCTYPE";
    // The root is level 1, so the 32 elements inside it reach level 33, one past the limit.
    QTest::newRow("nested 33 deep") << QStringLiteral("<devicestats>") + QStringLiteral("<a>").repeated(32) +
                                           QStringLiteral("</a>").repeated(32) +
                                           QStringLiteral("</devicestats>")
                                    << ErrorKind::Xml << "deeper than 32";
    // Two characters repeated 2 * 1024 * 1024 times make 4 MiB by themselves, and the tags around
    // them push the text over the limit.
    QTest::newRow("over 4 MiB") << stats("<power><stats grid=\"10\">") +
                                       QStringLiteral("0,").repeated(2 * 1024 * 1024) +
                                       QStringLiteral("0</stats></power>")
                                << ErrorKind::Xml << "longer than";
    QTest::newRow("device list root")
        << "<devicelist version=\"1\"></devicelist>" << ErrorKind::Conversion << "root is <devicelist>";
    // 2^63, one more than the largest value accepted in ownAnswers_data().
    QTest::newRow("value past 64 bits")
        << stats("<energy><stats count=\"1\" grid=\"86400\">9223372036854775808</stats></energy>")
        << ErrorKind::Conversion << "Value 1 of series 1";
    QTest::newRow("value with letters")
        << stats("<power><stats count=\"2\" grid=\"10\">12,3a</stats></power>") << ErrorKind::Conversion
        << "Value 2 of series 1 of the device statistics is \"3a\"";
    QTest::newRow("double dash") << stats("<power><stats count=\"1\" grid=\"10\">--</stats></power>")
                                 << ErrorKind::Conversion << "\"--\"";
    QTest::newRow("decimal value") << stats("<power><stats count=\"1\" grid=\"10\">1.5</stats></power>")
                                   << ErrorKind::Conversion << "\"1.5\"";
    QTest::newRow("no grid") << stats(series + "<power><stats count=\"1\">1</stats></power>")
                             << ErrorKind::Conversion << "Series 2 of the device statistics has grid=\"\"";
    QTest::newRow("grid zero") << stats("<power><stats count=\"1\" grid=\"0\">1</stats></power>")
                               << ErrorKind::Conversion << "grid=\"0\"";
    // 366 days of 86400 s are 31622400 s; this is one second more.
    QTest::newRow("grid past a year")
        << stats("<power><stats count=\"1\" grid=\"31622401\">1</stats></power>") << ErrorKind::Conversion
        << "grid=\"31622401\"";
    QTest::newRow("grid past 64 bits")
        << stats("<power><stats count=\"1\" grid=\"99999999999999999999\">1</stats></power>")
        << ErrorKind::Conversion << "grid=";
    QTest::newRow("negative datatime")
        << stats("<power><stats count=\"1\" grid=\"10\" datatime=\"-1\">1</stats></power>")
        << ErrorKind::Conversion << "datatime=\"-1\"";
    // 253402300800 is the first second of the year 10000 in UTC, one past the last that is
    // allowed.
    QTest::newRow("datatime past year 9999")
        << stats("<power><stats count=\"1\" grid=\"10\" datatime=\"253402300800\">1</stats></power>")
        << ErrorKind::Conversion << "datatime=\"253402300800\"";
}

void tst_DeviceStatsReader::badAnswersAreRefused()
{
    QFETCH(QString, xml);
    QFETCH(ErrorKind, errorKind);
    QFETCH(QString, reason);

    try {
        readDeviceStats(xml, QStringLiteral("A"), AnswerTime);
        // QFAIL returns from the method, so this line is reached only when no exception came.
        QFAIL("the answer was read");
    } catch (const Exception &e) {
        QCOMPARE(e.kind(), errorKind);
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(tst_DeviceStatsReader)
#include "tst_devicestatsreader.moc"
