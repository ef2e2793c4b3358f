/*
 * Checks that a list of readings packed into a compact byte block comes back unchanged, that the
 * block stays small, and that damaged or shortened blocks are refused. The round trip runs over
 * hand-made edge cases and a generated day, and compares readings as text. The same generated day
 * feeds the size limit and the damage tests, so it has to be identical on each run.
 */
#include "database/LedgerBlock.h"

#include <QtTest>

#include <limits>

using ledgerblock::Reading;

// Lets QtTest carry the vector as a data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<Reading>)

namespace {

const qint64 Day = 1704067200; // 2024-01-01 00:00 UTC

Reading full(qint64 time, qint64 power, qint64 voltage, qint64 energy, qint64 celsius, bool imported = false)
{
    Reading r;
    r.time = time;
    r.imported = imported;
    r.powerMw = power;
    r.voltageMv = voltage;
    r.energyWh = energy;
    r.celsiusTenths = celsius;
    return r;
}

// A day of a plug every 10 s: a noisy load, a counter that rises, a missed reading now and then.
std::vector<Reading> noisyDay()
{
    std::vector<Reading> day;
    quint32 noise = 12345;
    qint64 energy = 987654;
    qint64 carry = 0;
    for (qint64 t = Day; t < Day + 86400; t += 10) {
        // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same sequence on each
        // run, so the size limit is tested against constant data.
        noise = noise * 1103515245 + 12345;
        if ((noise >> 16) % 97 == 0)
            continue;
        // The base load is 60000 to 63999, and every third hour, beginning with the first of the
        // day, adds 1500000.
        const qint64 power = 60000 + qint64((noise >> 8) % 4000) + ((t / 3600) % 3 == 0 ? 1500000 : 0);
        // Milliwatts times 10 s, with 3600000 mWs to one Wh. The remainder is carried so that
        // small loads are not lost: 1560000 mW gives 15600000, which adds 4 Wh and carries
        // 1200000, while 60000 mW needs six readings for one Wh.
        carry += power * 10;
        energy += carry / 3600000;
        carry %= 3600000;
        day.push_back(full(t, power, 229000 + qint64((noise >> 4) % 1500), energy, 210 + (t / 7200) % 5));
    }
    return day;
}

// Turns a reading into text so that a failed comparison shows its values. A missing value becomes
// "-" and so differs from a stored 0.
QString describe(const Reading &r)
{
    const auto v = [](const std::optional<qint64> &o) {
        return o ? QString::number(*o) : QStringLiteral("-");
    };
    return QStringLiteral("%1%2 %3 %4 %5 %6")
        .arg(r.time)
        .arg(r.imported ? "i" : "p")
        .arg(v(r.powerMw), v(r.voltageMv), v(r.energyWh), v(r.celsiusTenths));
}

} // namespace

class tst_LedgerBlock : public QObject
{
    Q_OBJECT

private slots:
    void readingsComeBackExactly_data();
    void readingsComeBackExactly();
    void aDayOfReadingsTakesAFewBytesEach();
    void damagedBlocksAreRefused_data();
    void damagedBlocksAreRefused();
    void everyCutOfABlockIsRefused();
};

void tst_LedgerBlock::readingsComeBackExactly_data()
{
    QTest::addColumn<std::vector<Reading>>("readings");
    QTest::newRow("empty day") << std::vector<Reading>{};
    QTest::newRow("one reading") << std::vector<Reading>{full(Day + 5, 41000, 231200, 12000, 215)};
    QTest::newRow("negative power") << std::vector<Reading>{full(Day, -350000, 230000, 5, 200),
                                                            full(Day + 10, -1, 230001, 5, 199),
                                                            full(Day + 20, 2000000, 229999, 5, -400)};
    QTest::newRow("counter jumps near 10^12") << std::vector<Reading>{
        full(Day, 1, 230000, 0, 200), full(Day + 300, 1, 230000, 999'999'999'999, 200),
        full(Day + 600, 1, 230000, 3, 200), full(Day + 900, 1, 230000, 999'999'999'998, 200)};
    Reading empty;
    empty.time = Day + 7;
    Reading emptyImported = empty;
    emptyImported.imported = true;
    emptyImported.time = Day + 86399;
    QTest::newRow("all values missing") << std::vector<Reading>{empty, emptyImported};
    Reading powerOnly;
    powerOnly.time = Day + 900;
    powerOnly.imported = true;
    powerOnly.powerMw = 5536;
    // Readings with equal times must keep their order, here with powers 100, 90, 95, and neither
    // merge nor lose their imported mark.
    QTest::newRow("several in one second, imported among them")
        << std::vector<Reading>{full(Day + 60, 100, 230000, 7, 210),
                                full(Day + 60, 90, 230000, 7, 210),
                                full(Day + 60, 95, 231000, 8, 211),
                                full(Day + 60, 1, 2, 3, 4, true),
                                powerOnly,
                                full(Day + 900, 7, 8, 9, 10)};
    QTest::newRow("uneven steps and gaps") << std::vector<Reading>{
        full(Day + 1, 1, 1, 1, 1),    full(Day + 11, 2, 2, 2, 2),   full(Day + 19, 3, 3, 3, 3),
        full(Day + 7000, 4, 4, 4, 4), full(Day + 7001, 5, 5, 5, 5), full(Day + 86399, 6, 6, 6, 6)};
    constexpr qint64 Low = std::numeric_limits<qint64>::min();
    constexpr qint64 High = std::numeric_limits<qint64>::max();
    // From Low to High is a step of 2^64 - 1, which does not fit a qint64, so coding by plain
    // signed differences would overflow here.
    QTest::newRow("the widest integers") << std::vector<Reading>{
        full(0, Low, High, Low, High), full(High, High, Low, High, Low), full(High, 0, 0, 0, 0)};
    QTest::newRow("a noisy day") << noisyDay();
}

void tst_LedgerBlock::readingsComeBackExactly()
{
    QFETCH(std::vector<Reading>, readings);
    const QByteArray block = ledgerblock::encode(readings);
    QCOMPARE(quint8(block.at(0)), ledgerblock::Version);
    // Starts with a reading in it, so that a decode that appends instead of replacing is caught,
    // even for the empty day.
    std::vector<Reading> decoded{full(1, 2, 3, 4, 5)};
    QString error;
    QVERIFY2(ledgerblock::decode(block, &decoded, &error), qPrintable(error));
    QCOMPARE(decoded.size(), readings.size());
    for (size_t i = 0; i < readings.size(); ++i)
        QCOMPARE(describe(decoded[i]), describe(readings[i]));
}

void tst_LedgerBlock::aDayOfReadingsTakesAFewBytesEach()
{
    const std::vector<Reading> day = noisyDay();
    // Divided as doubles, since whole numbers would turn 4.9 into 4 and let it pass. Unpacked, the
    // time and four values alone would take 40 bytes.
    const double bytes = double(ledgerblock::encode(day).size()) / double(day.size());
    QVERIFY2(bytes <= 4, qPrintable(QString::number(bytes)));
}

void tst_LedgerBlock::damagedBlocksAreRefused_data()
{
    const QByteArray good = ledgerblock::encode(noisyDay());
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("nothing") << QByteArray();
    QByteArray version = good;
    version[0] = char(ledgerblock::Version + 1);
    QTest::newRow("unknown version") << version;
    QTest::newRow("version 0") << QByteArray(1, '\0') + good.mid(1);
    // A whole, valid block with more behind it: the decoder has to use up the input exactly, not
    // just find enough of it.
    QTest::newRow("bytes after the end") << good + QByteArray(3, '\x55');
    QTest::newRow("bytes after an empty block") << ledgerblock::encode({}) + QByteArray(1, '\1');
    // A count of a million readings in a few bytes.
    QTest::newRow("count beyond the bytes") << QByteArray::fromHex("01c0843d0000c0843d");
    // The hex rows start with 01, the place of the version. With a Version other than 1 they would
    // be refused for that byte alone and no longer reach the check they are named for.
    QTest::newRow("count beyond any day") << QByteArray::fromHex("01ffffffffffffffff7f");
    QTest::newRow("varint that never ends") << QByteArray::fromHex("01ffffffffffffffffffffff");
    QTest::newRow("flags of no kind") << QByteArray::fromHex("0101004001");
    QTest::newRow("a run of none") << QByteArray::fromHex("010100000000");
    QTest::newRow("runs beyond the count") << QByteArray::fromHex("010200000300");
}

void tst_LedgerBlock::damagedBlocksAreRefused()
{
    QFETCH(QByteArray, block);
    std::vector<Reading> decoded{full(1, 2, 3, 4, 5)};
    QString error;
    QVERIFY(!ledgerblock::decode(block, &decoded, &error));
    // A refused block must leave no readings behind, neither the one put in beforehand nor those
    // decoded before the damage was found.
    QVERIFY(decoded.empty());
    QVERIFY(!error.isEmpty());
}

// Each cut of a block, from its first byte to its last but one, is found out, never read past.
void tst_LedgerBlock::everyCutOfABlockIsRefused()
{
    std::vector<Reading> readings = noisyDay();
    // Each cut is decoded from its start, so the work grows with the square of the block's size.
    // The day has far more than 300 readings, so this only shortens it and adds no empty ones.
    readings.resize(300);
    const QByteArray block = ledgerblock::encode(readings);
    std::vector<Reading> decoded;
    for (qsizetype size = 0; size < block.size(); ++size) {
        // A copy of its own, so that a read past its end is one past an allocation.
        const QByteArray cut(block.constData(), size);
        QVERIFY2(!ledgerblock::decode(cut, &decoded, nullptr), qPrintable(QString::number(size)));
    }
    // The whole block still decodes, which shows that the refusals came from the cuts and not from
    // the block itself.
    QVERIFY(ledgerblock::decode(block, &decoded, nullptr));
    QCOMPARE(decoded.size(), readings.size());
}

QTEST_GUILESS_MAIN(tst_LedgerBlock)
#include "tst_ledgerblock.moc"
