/*
 * Packs a list of readings into a compact byte block and unpacks it without loss. encode() writes
 * whole bytes first (version, count, first time, runs of flags) and then lets BitWriter append the
 * columns to the same array; decode() reads the same parts in the same order with ByteReader and
 * BitReader. The flags tell which readings have a value, so the columns hold only the values
 * present. Differences are taken in unsigned arithmetic, which wraps instead of overflowing and is
 * undone by the same wrapping additions. A damaged block makes decode() return false through
 * damaged(), with no readings left behind.
 */
#include "database/LedgerBlock.h"

#include <algorithm>
#include <array>

// Layout (version 1): the version byte; the count as a varint; when not empty, the first time as a
// zig-zag varint, then runs of equal flags (a flags byte and a varint length) covering every
// reading; then one bit stream of five columns: the time as a delta of deltas, then each value
// present as its difference to the value before (power from 0, voltage from 230 V, counter from 0,
// temperature from 20 °C). Each column is cut into frames of 64 numbers that share one Rice
// parameter, chosen for the frame, so that a frame of small steps costs a few bits a number and one
// jump costs only its own bits.

namespace ledgerblock {
namespace {

// The bits are stored in the block, so their values are part of the format.
enum Flag : quint8
{
    Imported = 1,
    HasPower = 2,
    HasVoltage = 4,
    HasEnergy = 8,
    HasCelsius = 16,
    AllFlags = 31,
};

constexpr int FrameSize = 64;
// Quotients from here on are written as a bit length and the bits.
constexpr int EscapeAt = 20;
constexpr qint64 VoltageZeroMv = 230000;
constexpr qint64 CelsiusZeroTenths = 200;

// Folds the sign into the lowest bit, so that small steps either way become small numbers: 0, -1,
// 1, -2 give 0, 1, 2, 3.
quint64 zigzag(quint64 wrappedDifference)
{
    const qint64 v = qint64(wrappedDifference);
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

quint64 unzigzag(quint64 z)
{
    // The right side is all ones for an odd z and zero for an even one: 3 gives 1 with every bit
    // flipped, which is -2.
    return (z >> 1) ^ (~(z & 1) + 1);
}

int bitLength(quint64 v)
{
    // The builtin is undefined for 0, hence the case of its own. 1 gives 1, 1000 gives 10.
    return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

void putVarint(QByteArray &out, quint64 v)
{
    // Seven bits a byte, lowest first, the top bit saying that more follow: 300 becomes 0xAC 0x02.
    while (v >= 0x80) {
        out.append(char(quint8(v) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Appends bits to a byte array, filling each byte from its lowest bit. It keeps a reference to the
// array, and up to seven bits wait in m_acc until finish().
class BitWriter
{
public:
    explicit BitWriter(QByteArray &out) : m_out(out) {}
    void put(quint64 bits, int count)
    {
        while (count > 0) {
            const int take = std::min(count, 8 - m_used);
            // Only the lowest count bits of the argument are used, so callers may pass a whole
            // number and have its upper bits ignored.
            m_acc |= quint8((bits & ((1u << take) - 1)) << m_used);
            bits >>= take;
            count -= take;
            m_used += take;
            if (m_used == 8)
                flushByte();
        }
    }
    void ones(int count)
    {
        while (count > 0) {
            // Pieces of at most 32 keep the shift below 64, where it would be undefined.
            const int take = std::min(count, 32);
            put((quint64(1) << take) - 1, take);
            count -= take;
        }
    }
    void finish()
    {
        // The unused upper bits of the last byte stay zero, which paddingOnly() checks; a stream
        // ending on a byte boundary gets no extra byte.
        if (m_used > 0)
            flushByte();
    }

private:
    void flushByte()
    {
        m_out.append(char(m_acc));
        m_acc = 0;
        m_used = 0;
    }
    QByteArray &m_out;
    quint8 m_acc = 0;
    int m_used = 0;
};

// The number of bits putColumn() spends on v with parameter k; the two must change together. For
// 37 and k = 3 the quotient is 4, so the cost is 4 + 1 + 3 = 8. For 1000 and k = 0 the quotient
// reaches EscapeAt, so it is 20 + 6 + 9 = 35.
qint64 riceCost(quint64 v, int k)
{
    const quint64 q = v >> k;
    if (q < EscapeAt)
        return qint64(q) + 1 + k;
    return EscapeAt + 6 + bitLength(v) - 1;
}

void putColumn(BitWriter &bits, const std::vector<quint64> &values)
{
    for (size_t start = 0; start < values.size(); start += FrameSize) {
        const size_t end = std::min(values.size(), start + FrameSize);
        // The best parameter lies near the bit length of the frame's mean.
        quint64 mean = 0;
        for (size_t i = start; i < end; ++i)
            mean += values[i] / quint64(end - start);
        const int around = bitLength(mean);
        int bestK = 0;
        qint64 bestCost = -1;
        // The parameter has to stay within 0..63, as it is written in six bits.
        for (int k = std::max(0, around - 3); k <= std::min(63, around + 1); ++k) {
            qint64 cost = 0;
            for (size_t i = start; i < end; ++i)
                cost += riceCost(values[i], k);
            // On equal costs the smaller parameter stays, so the same readings always give the
            // same bytes.
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                bestK = k;
            }
        }
        bits.put(quint64(bestK), 6);
        for (size_t i = start; i < end; ++i) {
            const quint64 v = values[i];
            const quint64 q = v >> bestK;
            if (q < EscapeAt) {
                // The quotient as ones, a zero to end it, then the low bits: 37 with k = 3 is four
                // ones, a zero and the three bits of 5.
                bits.ones(int(q));
                bits.put(0, 1);
                bits.put(v, bestK);
            } else {
                // v >> k >= EscapeAt, so v > 0: its top bit is implicit.
                const int length = bitLength(v);
                bits.ones(EscapeAt);
                // A length of 1..64 less one fits six bits. 1000 has ten bits, so 9 is written and
                // then its low nine bits, 488. No zero follows the ones: the reader stops counting
                // at EscapeAt.
                bits.put(quint64(length - 1), 6);
                bits.put(v, length - 1);
            }
        }
    }
}

// Reads the part of the block made of whole bytes. Every read is checked against the end, and
// position() then tells where the bit stream begins.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray &data) : m_data(data) {}
    bool byte(quint8 *v)
    {
        if (m_pos >= m_data.size())
            return false;
        *v = quint8(m_data.at(m_pos++));
        return true;
    }
    bool varint(quint64 *v)
    {
        *v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            quint8 b = 0;
            if (!byte(&b))
                return false;
            // The tenth byte can add only bit 63; any higher bit would not fit 64 bits, so the
            // number is refused rather than cut.
            if (shift == 63 && (b & 0x7e))
                return false;
            *v |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        // A tenth byte that still announces another one ends here.
        return false;
    }
    qsizetype position() const { return m_pos; }

private:
    const QByteArray &m_data;
    qsizetype m_pos = 0;
};

class BitReader
{
public:
    // The position counts bits from the start of the whole block, so the bytes before the stream
    // are skipped by starting at from * 8.
    BitReader(const QByteArray &data, qsizetype from) : m_data(data), m_bit(quint64(from) * 8) {}
    quint64 remaining() const
    {
        const quint64 total = quint64(m_data.size()) * 8;
        return m_bit < total ? total - m_bit : 0;
    }
    bool get(int count, quint64 *v)
    {
        // Too few bits left: nothing is consumed. A count of 0 succeeds and gives 0, which a frame
        // with k = 0 relies on.
        if (quint64(count) > remaining())
            return false;
        *v = 0;
        for (int done = 0; done < count;) {
            const int offset = int(m_bit & 7);
            const int take = std::min(count - done, 8 - offset);
            const quint64 byte = quint8(m_data.at(qsizetype(m_bit >> 3)));
            *v |= ((byte >> offset) & ((1u << take) - 1)) << done;
            done += take;
            m_bit += quint64(take);
        }
        return true;
    }
    // Whatever follows the stream is the last byte's padding: zero bits.
    bool paddingOnly()
    {
        quint64 v = 0;
        const int left = int(std::min<quint64>(remaining(), 64));
        // A whole spare byte is refused even when it is zero, so bytes added to a block are
        // noticed.
        return remaining() < 8 && get(left, &v) && v == 0;
    }

private:
    const QByteArray &m_data;
    quint64 m_bit;
};

// The reverse of putColumn() for count numbers. The count is not in the stream: the caller derives
// it from the readings and their flags. An empty column takes no bits at all.
bool getColumn(BitReader &bits, size_t count, std::vector<quint64> *values)
{
    values->clear();
    // Every number takes at least one bit: a count beyond the bits left is a damaged block, and
    // nothing is reserved for it.
    if (count > bits.remaining())
        return false;
    values->reserve(count);
    int k = 0;
    for (size_t i = 0; i < count; ++i) {
        quint64 v = 0;
        // Frames are counted from the start of each column, so a new column always begins with a
        // parameter.
        if (i % FrameSize == 0) {
            if (!bits.get(6, &v))
                return false;
            k = int(v);
        }
        int q = 0;
        for (;; ++q) {
            quint64 bit = 0;
            if (!bits.get(1, &bit))
                return false;
            if (!bit)
                break;
            // The last one of an escape has no zero after it; reading on would take a bit of the
            // length.
            if (q + 1 == EscapeAt) {
                ++q;
                break;
            }
        }
        if (q < EscapeAt) {
            quint64 low = 0;
            if (!bits.get(k, &low))
                return false;
            // With k = 3, four ones and the low bits 5 give 4 * 8 + 5 = 37.
            v = (quint64(q) << k) | low;
        } else {
            quint64 top = 0;
            quint64 low = 0;
            if (!bits.get(6, &top) || !bits.get(int(top), &low))
                return false;
            // Puts back the top bit that was left out: 9 and 488 give 512 + 488 = 1000.
            v = (quint64(1) << top) | low;
        }
        values->push_back(v);
    }
    return true;
}

struct Column
{
    Flag flag;
    std::optional<qint64> Reading::*member;
    qint64 zero;
};

// The order here is the order of the columns in the block, and zero is what the first value is
// measured from. Changing either makes existing blocks decode to other values.
const std::array<Column, 4> Columns{{
    {HasPower, &Reading::powerMw, 0},
    {HasVoltage, &Reading::voltageMv, VoltageZeroMv},
    {HasEnergy, &Reading::energyWh, 0},
    {HasCelsius, &Reading::celsiusTenths, CelsiusZeroTenths},
}};

quint8 flagsOf(const Reading &r)
{
    quint8 f = r.imported ? Imported : 0;
    for (const Column &c : Columns) {
        if (r.*(c.member))
            f |= c.flag;
    }
    return f;
}

// Empties the readings, so that no half-decoded list gets out, and returns false for the caller to
// pass on.
bool damaged(QString *error, const QString &what, std::vector<Reading> *readings)
{
    readings->clear();
    if (error)
        *error = what;
    return false;
}

} // namespace

QByteArray encode(const std::vector<Reading> &readings)
{
    QByteArray out;
    out.append(char(Version));
    putVarint(out, readings.size());
    // No readings give a block of two bytes, the version and a count of 0.
    if (readings.empty())
        return out;
    putVarint(out, zigzag(quint64(readings.front().time)));
    for (size_t i = 0; i < readings.size();) {
        const quint8 flags = flagsOf(readings[i]);
        size_t run = 1;
        // Neighbours with equal flags share one entry: flags 2, 2, 6 are written as (2, length 2)
        // and (6, length 1).
        while (i + run < readings.size() && flagsOf(readings[i + run]) == flags)
            ++run;
        out.append(char(flags));
        putVarint(out, run);
        i += run;
    }
    BitWriter bits(out);
    std::vector<quint64> column;
    column.reserve(readings.size());
    quint64 previousStep = 0;
    for (size_t i = 1; i < readings.size(); ++i) {
        // Evenly spaced readings cost almost nothing: times 1000, 1010, 1020, 1031 have steps 10,
        // 10, 11, whose changes 10, 0, 1 are stored as 20, 0, 2.
        const quint64 step = quint64(readings[i].time) - quint64(readings[i - 1].time);
        column.push_back(zigzag(step - previousStep));
        previousStep = step;
    }
    putColumn(bits, column);
    for (const Column &c : Columns) {
        column.clear();
        quint64 previous = quint64(c.zero);
        for (const Reading &r : readings) {
            // A missing value adds nothing, and the next one is measured from the last present:
            // voltages 230100, none, 230050 give differences 100 and -50, stored as 200 and 99.
            if (const std::optional<qint64> &value = r.*(c.member)) {
                column.push_back(zigzag(quint64(*value) - previous));
                previous = quint64(*value);
            }
        }
        putColumn(bits, column);
    }
    bits.finish();
    return out;
}

bool decode(const QByteArray &block, std::vector<Reading> *readings, QString *error)
{
    readings->clear();
    ByteReader bytes(block);
    quint8 version = 0;
    if (!bytes.byte(&version))
        return damaged(error, QStringLiteral("the block is empty"), readings);
    if (version != Version)
        return damaged(error,
                       QStringLiteral("the block is of version %1, this program reads version %2")
                           .arg(int(version))
                           .arg(int(Version)),
                       readings);
    quint64 count = 0;
    // The limit keeps a damaged count from asking for a huge list later on.
    if (!bytes.varint(&count) || count > quint64(MaxReadings))
        return damaged(error, QStringLiteral("the block's count of readings is damaged"), readings);
    if (count == 0)
        return bytes.position() == block.size()
                   ? true
                   : damaged(error, QStringLiteral("the empty block has bytes after its end"), readings);
    quint64 firstTime = 0;
    if (!bytes.varint(&firstTime))
        return damaged(error, QStringLiteral("the block is cut short"), readings);
    // Each run takes two bytes at least, so a count beyond the block's size is damage, found before
    // anything is reserved for it.
    std::vector<std::pair<quint8, quint64>> runs;
    for (quint64 covered = 0; covered < count;) {
        quint8 flags = 0;
        quint64 run = 0;
        if (!bytes.byte(&flags) || !bytes.varint(&run))
            return damaged(error, QStringLiteral("the block is cut short"), readings);
        // Comparing with what is still uncovered, rather than adding first, cannot overflow; a run
        // of 0 is refused because it would cover nothing.
        if (flags > AllFlags || run == 0 || run > count - covered)
            return damaged(error, QStringLiteral("the block's flags are damaged"), readings);
        runs.emplace_back(flags, run);
        covered += run;
    }
    BitReader bits(block, bytes.position());
    // The time column has one number fewer than there are readings, since the first time stands
    // before the runs.
    if (count - 1 > bits.remaining())
        return damaged(error, QStringLiteral("the block is cut short"), readings);
    std::vector<quint64> column;
    if (!getColumn(bits, size_t(count - 1), &column))
        return damaged(error, QStringLiteral("the block is cut short"), readings);
    // Memory for the readings is taken only once the time column has been read in full.
    readings->resize(size_t(count));
    {
        size_t i = 0;
        for (const auto &[flags, run] : runs) {
            for (quint64 j = 0; j < run; ++j, ++i)
                (*readings)[i].imported = flags & Imported;
        }
    }
    quint64 time = unzigzag(firstTime);
    quint64 step = 0;
    (*readings)[0].time = qint64(time);
    for (size_t i = 1; i < readings->size(); ++i) {
        // Adds up twice: the changes give the step, the steps give the time.
        step += unzigzag(column[i - 1]);
        time += step;
        (*readings)[i].time = qint64(time);
    }
    for (const Column &c : Columns) {
        // The runs tell how many values the column holds, which getColumn() has to know.
        quint64 present = 0;
        for (const auto &[flags, run] : runs) {
            if (flags & c.flag)
                present += run;
        }
        if (!getColumn(bits, size_t(present), &column))
            return damaged(error, QStringLiteral("the block is cut short"), readings);
        quint64 previous = quint64(c.zero);
        size_t i = 0;
        size_t next = 0;
        for (const auto &[flags, run] : runs) {
            for (quint64 j = 0; j < run; ++j, ++i) {
                if (!(flags & c.flag))
                    continue;
                // next moves only for readings that have the value, while i moves for all of them;
                // the others keep their empty optional.
                previous += unzigzag(column[next++]);
                (*readings)[i].*(c.member) = qint64(previous);
            }
        }
    }
    if (!bits.paddingOnly())
        return damaged(error, QStringLiteral("the block has bytes after its end"), readings);
    return true;
}

} // namespace ledgerblock
