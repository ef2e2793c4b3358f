/*
 * Checks how counter readings of a plug become energy per day and hour, at two levels.
 * counterRules() feeds CounterAccounting directly through feed(), which spreads each counted
 * interval with spreadEnergy() and sums the pieces. reckoningRules() goes through a real
 * EnergyDatabase instead: readings are added to its ledger, a router's daily figures are imported
 * after them, and the result is read back from the CSV. Both are driven by tables of compact
 * strings in Berlin time, which the helpers parse.
 */
#include "core/TextLog.h"
#include "database/EnergyAccounting.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/EnergyReport.h"

#include <QtTest>

#include <map>

namespace {

// A fixed zone keeps the expected days independent of the machine's own, and its daylight-saving
// changes give days of 23 and 25 hours.
const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

// "2024-05-10 10:00" in Berlin's local time.
qint64 berlin(const QString &text)
{
    // The date is the first 10 characters and the time starts at index 11, so "2024-05-10 10:00"
    // becomes 08:00 UTC, as Berlin is two hours ahead in May.
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                     QTime::fromString(text.mid(11), QStringLiteral("HH:mm")), Berlin)
        .toSecsSinceEpoch();
}

// "offset:counter" pairs; "-" stands for a reading without a counter.
struct Fed
{
    std::map<QString, double> days;  // yyyy-MM-dd -> Wh
    std::map<QString, double> hours; // yyyy-MM-dd HH (local) -> Wh
    // Also carries a failure mark: feed() sets it to -1000 when the pieces of an interval do not
    // add up, which no row expects.
    int rejections = 0;
};

Fed feed(qint64 start, const QString &readings, qint64 maxPowerW = 3680)
{
    Fed fed;
    // One object takes all readings of a row, because a doubtful counter is settled only by a
    // later reading.
    CounterAccounting accounting(maxPowerW);
    LocalCalendar calendar(Berlin);
    for (const QString &pair : readings.split(QLatin1Char(','))) {
        const QStringList parts = pair.split(QLatin1Char(':'));
        // The offset may be negative or smaller than the one before; rows use that for a clock set
        // back and for readings out of order.
        const qint64 time = start + parts.at(0).toLongLong();
        std::optional<qint64> wh;
        if (parts.at(1) != QLatin1String("-"))
            wh = parts.at(1).toLongLong();
        QList<CountedInterval> counted;
        QList<CounterRejection> rejected;
        // One reading can yield nothing at all: after "0:1000,300:5" there is neither an interval
        // nor a rejection yet. The lists are fresh for each reading, so nothing is summed twice.
        accounting.feed(time, wh, &counted, &rejected);
        fed.rejections += int(rejected.size());
        for (const CountedInterval &interval : counted) {
            qint64 sum = 0;
            for (const EnergyPiece &piece : spreadEnergy(interval, calendar)) {
                sum += piece.milliWh;
                fed.days[dateOfDayNumber(piece.day).toString(Qt::ISODate)] += piece.milliWh / 1000.0;
                // The piece's hour counts whole hours since the epoch, hence the 3600. In the
                // autumn night both hours that read 02:00 locally share one key and are added
                // together.
                const QDateTime local = QDateTime::fromSecsSinceEpoch(piece.hour * 3600, Berlin);
                fed.hours[local.toString(QStringLiteral("yyyy-MM-dd HH"))] += piece.milliWh / 1000.0;
            }
            if (sum != interval.milliWh)
                fed.rejections = -1000; // the pieces must add up exactly
        }
    }
    return fed;
}

std::map<QString, double> expected(const QString &text)
{
    std::map<QString, double> values;
    // Splitting an empty text would still give one empty part, and with it an entry "" = 0. An
    // empty map is what a row needs to say that nothing was counted.
    if (text.isEmpty())
        return values;
    for (const QString &pair : text.split(QLatin1Char(';'))) {
        const int eq = int(pair.indexOf(QLatin1Char('=')));
        values[pair.left(eq)] = pair.mid(eq + 1).toDouble();
    }
    return values;
}

// "yyyy-MM-dd HH:mm" in Berlin's local time.
qint64 berlinTime(const QString &text)
{
    return berlin(text);
}

// The router's answer at `answered` (Berlin) with daily figures "yyyy-MM-dd=Wh,..."; days between
// them it sends "-" for.
DeviceHistory routerDays(const QString &ain, const QString &answered, const QString &figures)
{
    DeviceHistory history;
    history.ain = ain;
    history.answerTime = berlinTime(answered);
    HistorySeries days;
    days.kind = HistorySeries::Kind::Energy;
    days.gridSeconds = 86400;
    days.newestTime = history.answerTime;
    const QDate answerDay = QDate::fromString(answered.left(10), Qt::ISODate);
    for (const QString &pair : figures.split(QLatin1Char(','))) {
        const QDate day = QDate::fromString(pair.section(QLatin1Char('='), 0, 0), Qt::ISODate);
        // Values run backwards from the day of the answer, index 0 being that day. Answered on
        // 2024-05-13, "2024-05-11=480,2024-05-12=4080" first grows the list to three and sets
        // index 2, then sets index 1; index 0 stays empty. A figure's day must not lie after the
        // answer's, as the index would be negative.
        const qsizetype back = day.daysTo(answerDay);
        while (days.values.size() <= back)
            days.values.append(std::nullopt);
        days.values[back] = pair.section(QLatin1Char('='), 1).toLongLong();
    }
    history.series = {days};
    return history;
}

// Three decimals are exactly one mWh, which hides the rounding noise of summing doubles. The map
// sorts its keys, and ISO dates sort by time, so equal maps give equal strings.
QString show(const std::map<QString, double> &values)
{
    QStringList parts;
    for (const auto &[key, wh] : values)
        parts << key + QLatin1Char('=') + QString::number(wh, 'f', 3);
    return parts.join(QLatin1Char(';'));
}

} // namespace

class tst_EnergyAccounting : public QObject
{
    Q_OBJECT

private slots:
    void counterRules_data();
    void counterRules();
    void reckoningRules_data();
    void reckoningRules();
};

void tst_EnergyAccounting::counterRules_data()
{
    QTest::addColumn<QString>("start"); // Berlin local time of offset 0
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("hours"); // checked when given
    QTest::addColumn<int>("rejections");

    QTest::newRow("steady rise") << "2024-05-10 10:00" << "0:1000,3600:1100,7200:1150"
                                 << "2024-05-10=150" << "2024-05-10 10=100;2024-05-10 11=50" << 0;
    // 200 Wh in two hours is 100 Wh an hour, so the half hours at either end get 50 each.
    QTest::newRow("interval spread over hours")
        << "2024-05-10 10:30" << "0:1000,7200:1200" << "2024-05-10=200"
        << "2024-05-10 10=50;2024-05-10 11=100;2024-05-10 12=50" << 0;
    QTest::newRow("first reading only") << "2024-05-10 10:00" << "0:1000" << "" << "" << 0;
    // Taken as a counter, the 0 would be a drop and cost a rejection; skipped, the rise runs from
    // 1000 to 1010 over the whole 600 seconds.
    QTest::newRow("zero counter is missing") << "2024-05-10 10:00" << "0:1000,300:0,600:1010"
                                             << "2024-05-10=10" << "" << 0;
    QTest::newRow("empty counter is missing") << "2024-05-10 10:00" << "0:1000,300:-,600:1010"
                                              << "2024-05-10=10" << "" << 0;
    QTest::newRow("zero counters before the first value") << "2024-05-10 10:00" << "0:0,300:-,600:1000,900:1004"
                                                          << "2024-05-10=4" << "" << 0;
    // 1010 is above the last good 1000, so the 500 is dropped and 10 Wh count from before it.
    QTest::newRow("drop not confirmed is a glitch") << "2024-05-10 10:00" << "0:1000,300:500,600:1010"
                                                    << "2024-05-10=10" << "" << 1;
    // 8 goes on from 5, so the counter did start again. It is counted from 0, which gives 8 Wh and
    // not just the 3 between the two readings.
    QTest::newRow("drop confirmed is a reset") << "2024-05-10 10:00" << "0:1000,300:5,600:8"
                                               << "2024-05-10=8" << "" << 1;
    QTest::newRow("reset through zero, then confirmed") << "2024-05-10 10:00" << "0:1000,300:0,600:3,900:6"
                                                        << "2024-05-10=6" << "" << 1;
    QTest::newRow("drop, missing, confirmed") << "2024-05-10 10:00" << "0:1000,300:5,600:-,900:7"
                                              << "2024-05-10=7" << "" << 1;
    // 40 does not confirm 50 and takes its place as the doubtful value; 45 then confirms 40. That
    // makes two rejections, and 45 Wh counted from 0.
    QTest::newRow("drop, then lower still, then confirmed") << "2024-05-10 10:00" << "0:1000,300:50,600:40,900:45"
                                                            << "2024-05-10=45" << "" << 2;
    QTest::newRow("drop waits for its confirmation") << "2024-05-10 10:00" << "0:1000,300:5" << "" << "" << 0;
    QTest::newRow("spike back down is a glitch") << "2024-05-10 10:00" << "0:1000,300:90000,600:1010"
                                                 << "2024-05-10=10" << "" << 1;
    // Unlike a reset, a confirmed jump is not counted from 0: the 89000 Wh are lost on purpose and
    // only the 10 after them count.
    QTest::newRow("jump gone on from is the new baseline") << "2024-05-10 10:00" << "0:1000,300:90000,600:90010"
                                                           << "2024-05-10=10" << "" << 1;
    QTest::newRow("spike waits for its confirmation") << "2024-05-10 10:00" << "0:1000,300:90000" << "" << "" << 0;
    QTest::newRow("rise at the plug's power counts") << "2024-05-10 10:00" << "0:1000,300:1307"
                                                     << "2024-05-10=307" << "" << 0;
    // 309 Wh is beyond the 306.67 that 3680 W allow in 300 seconds, even with one Wh more. 1310
    // would be plausible measured from 1000 over 600 seconds, yet it goes on from 1309, so that is
    // the baseline and 1 Wh counts.
    QTest::newRow("rise above the plug's power is not counted")
        << "2024-05-10 10:00" << "0:1000,300:1309,600:1310" << "2024-05-10=1" << "" << 1;
    QTest::newRow("gap across midnight spread evenly") << "2024-05-10 23:00" << "0:1000,7200:1200"
                                                       << "2024-05-10=100;2024-05-11=100"
                                                       << "2024-05-10 23=100;2024-05-11 00=100" << 0;
    QTest::newRow("gap of days spread evenly") << "2024-05-10 00:00" << "0:1000,259200:1300"
                                               << "2024-05-10=100;2024-05-11=100;2024-05-12=100" << "" << 0;
    // 2024-03-31 has 23 hours in Berlin: 02:00 does not exist.
    QTest::newRow("spring daylight-saving day has one total")
        << "2024-03-30 22:00" << "0:900,7200:1000,90000:1230" << "2024-03-30=100;2024-03-31=230" << "" << 0;
    // Two real hours after 01:00 the clock reads 04:00, so the hours are 01 and 03, with no share
    // for 02.
    QTest::newRow("spring daylight-saving night spread over its real hours")
        << "2024-03-31 01:00" << "0:1000,7200:1200" << "2024-03-31=200"
        << "2024-03-31 01=100;2024-03-31 03=100" << 0;
    // 2024-10-27 has 25 hours in Berlin: 02:00 comes twice.
    QTest::newRow("autumn daylight-saving day has one total")
        << "2024-10-26 23:00" << "0:1000,93600:1260" << "2024-10-26=10;2024-10-27=250" << "" << 0;
    // The second rise, 2 Wh, takes no time at all, so there is no duration to spread it over; it
    // must still reach the day's total.
    QTest::newRow("two readings in one second both count") << "2024-05-10 10:00"
                                                           << "0:1000,1:1001,1:1003"
                                                           << "2024-05-10=3"
                                                           << "" << 0;
    // Time falls by 3600 seconds between 300 and -3300 plus the polling step, but the counter
    // keeps rising, which tells this from the late reading in the last row, where the counter
    // falls too.
    QTest::newRow("clock set back an hour counts on") << "2024-05-10 10:00"
                                                      << "0:1000,300:1010,-3300:1020,-3000:1030"
                                                      << "2024-05-10=30"
                                                      << "" << 0;
    // Expects no rejection, unlike the spike of 90000 above: a value this large is skipped like a
    // missing one.
    QTest::newRow("counter of 2^62 is no reading") << "2024-05-10 10:00"
                                                   << "0:1000,300:4611686018427387904,600:1010"
                                                   << "2024-05-10=10"
                                                   << "" << 0;
    QTest::newRow("counter of 2^63-1 is no reading") << "2024-05-10 10:00"
                                                     << "0:1000,300:9223372036854775807,600:1010"
                                                     << "2024-05-10=10"
                                                     << "" << 0;
    QTest::newRow("out of order reading ignored") << "2024-05-10 10:00" << "0:1000,600:1010,300:1005,900:1020"
                                                  << "2024-05-10=20" << "" << 0;
}

void tst_EnergyAccounting::counterRules()
{
    QFETCH(QString, start);
    QFETCH(QString, readings);
    QFETCH(QString, days);
    QFETCH(QString, hours);
    QFETCH(int, rejections);

    const Fed fed = feed(berlin(start), readings);
    QCOMPARE(show(fed.days), show(expected(days)));
    // Empty hours mean "not checked", whereas empty days demand that nothing was counted.
    if (!hours.isEmpty())
        QCOMPARE(show(fed.hours), show(expected(hours)));
    QCOMPARE(fed.rejections, rejections);
}

// Every rule of the reckoning, from the plug's readings and the router's answer to the whole Wh per
// day that `wattrove-recorder --energy`, the Energy window and its CSV all take from the ledger.
void tst_EnergyAccounting::reckoningRules_data()
{
    QTest::addColumn<QString>("readings"); // "yyyy-MM-dd HH:mm=counter;..." in Berlin
    QTest::addColumn<QString>("answered"); // when the router's answer came; empty: no answer
    QTest::addColumn<QString>("router");   // its daily figures "yyyy-MM-dd=Wh,..."
    QTest::addColumn<QString>("days");     // whole Wh per day, as the ledger's rows print them

    // The plug limit is 3680 W: 5 minutes allow 306.67 Wh, and the counter's last digit may turn once more.
    QTest::newRow("plug limit: a rise one Wh above it counts")
        << "2024-05-10 10:00=1000;2024-05-10 10:05=1307"
        << ""
        << ""
        << "2024-05-10=307";
    QTest::newRow("plug limit: a rise beyond it and its one Wh is not counted")
        << "2024-05-10 10:00=1000;2024-05-10 10:05=1308;2024-05-10 10:10=1309"
        << ""
        << ""
        << "2024-05-10=1";
    // 1 Wh over two hours puts 500 mWh on each side of midnight. Both round up, so the days
    // printed may add up to more than the counter rose.
    QTest::newRow("whole Wh: counted in mWh, a half rounds up")
        << "2024-05-10 23:00=1000;2024-05-11 01:00=1001"
        << ""
        << ""
        << "2024-05-10=1;2024-05-11=1";
    // Both intervals last 13 hours and rise by 130 Wh, so the day gets 24 hours at 10 Wh and the
    // router's 999 is passed over.
    QTest::newRow("figures differ: the readings win a day they span wholly")
        << "2024-05-09 23:00=1000;2024-05-10 12:00=1130;2024-05-11 01:00=1260"
        << "2024-05-11 12:00"
        << "2024-05-10=999"
        << "2024-05-09=10;2024-05-10=240;2024-05-11=10";
    QTest::newRow("figures differ: the router wins a day the readings span in part")
        << "2024-05-10 12:00=1000;2024-05-10 18:00=1060"
        << "2024-05-12 08:00"
        << "2024-05-10=500"
        << "2024-05-10=500";
    QTest::newRow("gap: spread evenly where the router knows no day")
        << "2024-05-10 18:00=1000;2024-05-13 08:00=1620"
        << ""
        << ""
        << "2024-05-10=60;2024-05-11=240;"
           "2024-05-12=240;2024-05-13=80";
    // The counter rose by 5960 Wh, of which the router's two days take 4560. The other 1400 spread
    // over the 6 and 8 hours at the ends, 100 Wh an hour.
    QTest::newRow("gap: days wholly inside take the router's figures, the rest the remainder")
        << "2024-05-10 18:00=1000;2024-05-13 08:00=6960"
        << "2024-05-13 08:05"
        << "2024-05-11=480,2024-05-12=4080"
        << "2024-05-10=600;2024-05-11=480;2024-05-12=4080;2024-05-13=800";
    // Here the router's 4560 Wh exceed the rise of 1000, so the end days get 0 while the router's
    // figures stand unchanged.
    QTest::newRow("gap: the remainder is never below 0")
        << "2024-05-10 18:00=1000;2024-05-13 08:00=2000"
        << "2024-05-13 08:05"
        << "2024-05-11=480,2024-05-12=4080"
        << "2024-05-10=0;2024-05-11=480;2024-05-12=4080;2024-05-13=0";
    // The answer came while nothing was polled: its figure covers the day only up to noon.
    QTest::newRow("gap: the figure of a day still running does not stand for the day")
        << "2024-05-10 18:00=1000;2024-05-12 06:00=1360"
        << "2024-05-11 12:00"
        << "2024-05-11=480"
        << "2024-05-10=60;2024-05-11=240;2024-05-12=60";
    QTest::newRow("first polled at noon: the router's figure up to its answer and what was polled after")
        << "2024-05-10 12:00=1000;2024-05-10 18:00=1600"
        << "2024-05-10 12:00"
        << "2024-05-10=1200"
        << "2024-05-10=1800";
    // The polled 600 Wh are 100 an hour, so 300 of them fall before 15:00 and are already in the
    // 1500. Only the 300 after the answer are added.
    QTest::newRow("first polled at noon: an answer later holds the polled part already")
        << "2024-05-10 12:00=1000;2024-05-10 18:00=1600"
        << "2024-05-10 15:00"
        << "2024-05-10=1500"
        << "2024-05-10=1800";
}

void tst_EnergyAccounting::reckoningRules()
{
    QFETCH(QString, readings);
    QFETCH(QString, answered);
    QFETCH(QString, router);
    QFETCH(QString, days);

    // Declared first so that it is destroyed last: the database goes before its folder is removed,
    // and before the log it points to.
    QTemporaryDir dir;
    TextLog log;
    EnergyDatabase db;
    db.setLog(&log);
    db.setFileName(dir.filePath(QStringLiteral("rules.db")));
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    EnergyLedger &ledger = db.ledger();
    ledger.setTimeZone(Berlin);
    // Readings and router figures must carry the same ain, or the ledger could not weigh one
    // against the other.
    const QString ain = QStringLiteral("08761 0000434");
    for (const QString &pair : readings.split(QLatin1Char(';'))) {
        LedgerReading reading;
        reading.ain = ain;
        reading.name = QStringLiteral("Plug");
        reading.time = berlinTime(pair.section(QLatin1Char('='), 0, 0));
        reading.energyWh = pair.section(QLatin1Char('='), 1).toLongLong();
        const Result<void> added = ledger.addReadings({reading});
        // The condition keeps error() from being called on a result that succeeded.
        QVERIFY2(added, qPrintable(added ? QString() : added.error().message));
    }
    if (!answered.isEmpty())
        QVERIFY(ledger.importHistory(routerDays(ain, answered, router)).value() > 0);

    QStringList shown;
    const QString csv =
        ledgerEnergyCsv(ledger.energy(EnergyLedger::Period::Day, {}, {}).value(), EnergyLedger::Period::Day);
    // Drops the header line, then keeps the first field, the day, and the last, its Wh. Rows are
    // not sorted here, so their order is checked as well.
    for (const QString &line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1))
        shown << line.section(QLatin1Char(','), 0, 0) + QLatin1Char('=') + line.section(QLatin1Char(','), -1);
    QCOMPARE(shown.join(QLatin1Char(';')), days);
}

QTEST_GUILESS_MAIN(tst_EnergyAccounting)
#include "tst_energyaccounting.moc"
