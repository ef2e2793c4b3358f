/*
 * Reads tariffs from text and CSV, writes them back, and prices energy on a grid of quarter hours.
 * A schedule holds dated prices, which may carry time-of-use periods, and dynamic prices spread
 * over quarters. QuarterPricer finds the price for a moment and remembers its last position, zone
 * offset and day between calls; priceAt and both cost methods go through it. Where a dynamic
 * schedule has no price for a quarter, the dated price applies.
 */
#include "reports/Tariff.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace {

constexpr qint64 QuarterSeconds = 900;

// Rounds down for a positive b, also below zero: -1 by 900 gives -1, where plain division would
// give 0. Moments before 1970 thus land in the right quarter, hour or day.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

const char *const WeekdayNames[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

int weekdayIndex(const QString &name)
{
    for (int i = 0; i < 7; ++i) {
        if (name.compare(QLatin1String(WeekdayNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// "Mo-Fr", "Sa+Su", "Mo-Su": a mask of weekdays, bit 0 Monday; 0 when the text is none.
quint8 weekdaysFromText(const QString &text)
{
    quint8 mask = 0;
    for (const QString &part : text.split(QLatin1Char('+'))) {
        const QStringList range = part.trimmed().split(QLatin1Char('-'));
        if (range.size() > 2)
            return 0;
        // A part without a dash has one element, so first and last are the same day and the loop
        // below runs once.
        const int first = weekdayIndex(range.first().trimmed());
        const int last = weekdayIndex(range.last().trimmed());
        if (first < 0 || last < 0)
            return 0;
        // A range may wrap past Sunday ("Fr-Mo").
        for (int day = first;; day = (day + 1) % 7) {
            // The end is tested after the bit is set, so the last day is included. "Fr-Mo" sets
            // bits 4, 5, 6 and 0, the mask 0x71.
            mask |= quint8(1u << day);
            if (day == last)
                break;
        }
    }
    return mask;
}

// Joins neighbouring days into ranges but never wraps past Sunday: 0x71, read from "Fr-Mo", is
// written as "Mo+Fr-Su", which reads back to the same mask.
QString weekdaysToText(quint8 mask)
{
    if (mask == 0x7f)
        return QStringLiteral("Mo-Su");
    QStringList parts;
    for (int day = 0; day < 7;) {
        if (!(mask & (1u << day))) {
            ++day;
            continue;
        }
        int last = day;
        while (last + 1 < 7 && (mask & (1u << (last + 1))))
            ++last;
        parts.append(last == day ? QLatin1String(WeekdayNames[day])
                                 : QStringLiteral("%1-%2").arg(QLatin1String(WeekdayNames[day]),
                                                               QLatin1String(WeekdayNames[last])));
        day = last + 1;
    }
    return parts.join(QLatin1Char('+'));
}

// Minutes since midnight, 0 to 1440. 24:00 is accepted so that a period can end with the day;
// 24:01 is not.
std::optional<int> minuteFromText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    if (hours > 24 || minutes > 59 || (hours == 24 && minutes != 0))
        return std::nullopt;
    return hours * 60 + minutes;
}

QString minuteToText(int minute)
{
    return QStringLiteral("%1:%2")
        .arg(minute / 60, 2, 10, QLatin1Char('0'))
        .arg(minute % 60, 2, 10, QLatin1Char('0'));
}

// The start of a dynamic price: ISO 8601 with seconds optional and an offset that must be there
// (without one the instant is unknown).
std::optional<qint64> startFromText(const QString &text, QString *reason)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[T "
                       "](\\d{2}):(\\d{2})(?::(\\d{2}))?(?:\\.\\d+)?(Z|[+-]\\d{2}:?\\d{2})?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        *reason = QStringLiteral("the start is no ISO 8601 time");
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Seconds left out give an empty capture, which converts to 0.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) {
        *reason = QStringLiteral("the start is no date and time");
        return std::nullopt;
    }
    const QString zone = match.captured(7);
    if (zone.isEmpty()) {
        *reason = QStringLiteral("the start has no offset from UTC");
        return std::nullopt;
    }
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2).toInt();
        if (hours > 14 || minutes > 59 || minutes % 15 != 0) {
            *reason = QStringLiteral("the offset %1 is no offset of a time zone").arg(zone);
            return std::nullopt;
        }
        offset = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The clock time is first taken as if it were UTC, then the offset is removed: 14:00 at +02:00
    // becomes 14:00 - 7200 s, that is 12:00 UTC.
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offset;
}

} // namespace

// Expects name|weekdays|from-to|price, as in "Night|Mo-Su|22:00-06:00|0.25", and gives nothing as
// soon as one field does not parse.
std::optional<TariffPeriod> TariffPeriod::fromText(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() != 4)
        return std::nullopt;
    TariffPeriod period;
    period.name = fields.at(0).trimmed();
    period.weekdays = weekdaysFromText(fields.at(1));
    const QStringList clock = fields.at(2).split(QLatin1Char('-'));
    const auto price = Money::fromDecimal(fields.at(3));
    if (period.name.isEmpty() || period.weekdays == 0 || clock.size() != 2 || !price)
        return std::nullopt;
    const auto from = minuteFromText(clock.at(0));
    const auto to = minuteFromText(clock.at(1));
    // A start at 24:00 is refused because no minute of a day reaches it. An end before or equal to
    // the start passes and means a period that runs past midnight.
    if (!from || !to || *from == 24 * 60)
        return std::nullopt;
    period.fromMinute = *from;
    period.toMinute = *to;
    period.price = *price;
    return period;
}

QString TariffPeriod::toText() const
{
    // The multi-argument arg fills all places in one pass, so a "%2" inside the name stays as it
    // is.
    return QStringLiteral("%1|%2|%3-%4|%5")
        .arg(name, weekdaysToText(weekdays), minuteToText(fromMinute), minuteToText(toMinute),
             price.toDecimal());
}

// Reads "start,price" lines, collecting usable ones by start and the others with a reason, so one
// bad line does not stop the import. The slot length and the gaps can only be worked out once all
// lines are read, as both depend on the whole set of starts.
DynamicImport DynamicImport::read(const QByteArray &csv)
{
    DynamicImport result;
    std::map<qint64, std::pair<Money, int>> byStart; // price and line
    QList<std::pair<qint64, Rejected>> aligned;      // read, checked against the slot length below
    const QList<QByteArray> lines = csv.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of Windows line ends.
        QString text = QString::fromUtf8(lines.at(i)).trimmed();
        if (i == 0 && text.startsWith(QChar(0xfeff)))
            text.remove(0, 1);
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        const int line = i + 1;
        const QStringList fields = text.split(QLatin1Char(','));
        // A header is skipped wherever it stands, so joined files with repeated headers can be
        // read.
        if (fields.size() == 2 &&
            fields.at(0).trimmed().compare(QLatin1String("start"), Qt::CaseInsensitive) == 0)
            continue;
        const auto reject = [&](const QString &reason) {
            result.rejected.append({line, text.left(200), reason});
        };
        if (fields.size() != 2) {
            reject(QStringLiteral("not two fields (start,price_per_kwh)"));
            continue;
        }
        QString reason;
        const auto start = startFromText(fields.at(0), &reason);
        if (!start) {
            reject(reason);
            continue;
        }
        const auto price = Money::fromDecimal(fields.at(1));
        if (!price) {
            reject(QStringLiteral("the price is no number with at most four decimals"));
            continue;
        }
        if (*start % QuarterSeconds != 0) {
            reject(QStringLiteral("the start is not on a quarter hour"));
            continue;
        }
        // The first price for a start stands; the later line is rejected and names the line it
        // collides with.
        if (byStart.count(*start)) {
            reject(QStringLiteral("a second price for the slot of line %1").arg(byStart.at(*start).second));
            continue;
        }
        byStart[*start] = {*price, line};
    }
    // Hourly slots when every price starts on a full hour and none is less than an hour after the
    // last; 15-minute slots otherwise.
    bool hourly = !byStart.empty();
    std::optional<qint64> previous;
    for (const auto &[start, entry] : byStart) {
        if (start % 3600 != 0 || (previous && start - *previous < 3600))
            hourly = false;
        previous = start;
    }
    // One price off the full hour changes the whole file. With prices at 13:00, 14:00 and 14:15
    // the slots are 15 minutes, so the first covers only 13:00 to 13:15 and the hour from 13:00 is
    // reported as missing below.
    result.slotSeconds = hourly ? 3600 : int(QuarterSeconds);
    for (const auto &[start, entry] : byStart)
        result.prices.append({start, entry.first});
    if (!result.prices.isEmpty()) {
        // Hours with a quarter inside the file's span (first slot's start to last slot's end) that
        // has no price.
        std::set<qint64> priced;
        for (const DynamicPrice &price : std::as_const(result.prices)) {
            // Plain division is exact here, since starts off the quarter hour were rejected above.
            for (qint64 q = 0; q < result.slotSeconds / QuarterSeconds; ++q)
                priced.insert(price.start / QuarterSeconds + q);
        }
        const qint64 firstQuarter = result.prices.first().start / QuarterSeconds;
        const qint64 endQuarter =
            result.prices.last().start / QuarterSeconds + result.slotSeconds / QuarterSeconds;
        for (qint64 q = firstQuarter; q < endQuarter; ++q) {
            if (priced.count(q))
                continue;
            const qint64 hour = floorDiv(q * QuarterSeconds, 3600) * 3600;
            // Quarters come in ascending order, so comparing with the last range is enough.
            // Another gap in the same hour leaves the range as it is, and one in the next hour
            // extends it: gaps in the hours from 13:00 and 14:00 give one range, 13:00 to 15:00.
            if (!result.missingHours.isEmpty() && result.missingHours.last().second >= hour)
                result.missingHours.last().second = hour + 3600;
            else
                result.missingHours.append({hour, hour + 3600});
        }
    }
    return result;
}

TariffSchedule::TariffSchedule(const QString &name, Kind kind, const QList<TariffPrice> &prices)
    : m_name(name), m_kind(kind)
{
    setPrices(prices);
}

// Sorts the prices by their first day and keeps the last one given for a day. QuarterPricer::units
// relies on this order, with an undated price in front, to stop its search early.
void TariffSchedule::setPrices(const QList<TariffPrice> &prices)
{
    std::map<qint64, TariffPrice> byDay; // an invalid date (since ever) first
    for (const TariffPrice &price : prices)
        byDay[price.validFrom.isValid() ? price.validFrom.toJulianDay()
                                        : std::numeric_limits<qint64>::min()] = price;
    m_prices.clear();
    for (const auto &entry : byDay)
        m_prices.append(entry.second);
}

// Spreads each slot over its quarters, as pairs of quarter number since 1970 and price units, so
// that hourly and 15-minute prices are looked up alike. A slot length other than 3600 is taken as
// 900.
void TariffSchedule::setDynamicPrices(const QList<DynamicPrice> &prices, int slotSeconds)
{
    m_dynamic = prices;
    m_slotSeconds = slotSeconds == 3600 ? 3600 : int(QuarterSeconds);
    m_quarterUnits.clear();
    m_quarterUnits.reserve(size_t(prices.size()) * size_t(m_slotSeconds / QuarterSeconds));
    for (const DynamicPrice &price : prices) {
        const qint64 first = floorDiv(price.start, QuarterSeconds);
        for (qint64 q = first; q < first + m_slotSeconds / QuarterSeconds; ++q)
            m_quarterUnits.emplace_back(q, price.price.units);
    }
    // The sort must be stable: among equal quarters it keeps the order given, which decides the
    // one that unique leaves.
    std::stable_sort(m_quarterUnits.begin(), m_quarterUnits.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // A quarter twice (an hour's slot over a quarter's): the first stands.
    m_quarterUnits.erase(std::unique(m_quarterUnits.begin(), m_quarterUnits.end(),
                                     [](const auto &a, const auto &b) { return a.first == b.first; }),
                         m_quarterUnits.end());
}

// Gives the price in Money units for the quarter that holds the moment. A dynamic price is tried
// first; otherwise the local day selects a dated price, and for a time-of-use tariff the local
// minute selects a period of it. The remembered state makes ascending moments cheap, while other
// orders still give the same result. m_entry points into the schedule's price list, which must not
// change while the pricer is in use.
qint64 QuarterPricer::units(qint64 time, bool *unpriced)
{
    if (unpriced)
        *unpriced = false;
    const qint64 quarterStart = floorDiv(time, QuarterSeconds) * QuarterSeconds;
    if (m_tariff.m_kind == TariffSchedule::Kind::Dynamic) {
        const auto &prices = m_tariff.m_quarterUnits;
        const qint64 quarter = quarterStart / QuarterSeconds;
        // Searches anew when the position is past the end or ahead of the quarter, or when the
        // next entry lies more than 8 quarters back. With the next entry at 101, quarter 105 is
        // reached by the loop below and quarter 120 by the search.
        if (m_dynamicAt >= prices.size() || prices[m_dynamicAt].first > quarter ||
            (m_dynamicAt + 1 < prices.size() && prices[m_dynamicAt + 1].first <= quarter &&
             prices[m_dynamicAt + 1].first + 8 < quarter)) {
            m_dynamicAt = size_t(std::lower_bound(prices.begin(), prices.end(), quarter,
                                                  [](const auto &p, qint64 q) { return p.first < q; }) -
                                 prices.begin());
        }
        while (m_dynamicAt < prices.size() && prices[m_dynamicAt].first < quarter)
            ++m_dynamicAt;
        if (m_dynamicAt < prices.size() && prices[m_dynamicAt].first == quarter)
            return prices[m_dynamicAt].second;
        // No return here: the quarter is flagged and goes on to the dated price.
        if (unpriced)
            *unpriced = true;
    }
    // The offset holds from the quarter it was looked up for until the zone's next transition. A
    // moment before that quarter is looked up again, as an earlier transition may lie between; a
    // zone without further transitions keeps its offset for good.
    if (quarterStart < m_offsetFrom || quarterStart >= m_offsetUntil) {
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(quarterStart, Qt::UTC);
        m_offset = m_tariff.m_zone.offsetFromUtc(moment);
        m_offsetFrom = quarterStart;
        const QTimeZone::OffsetData next = m_tariff.m_zone.nextTransition(moment);
        m_offsetUntil =
            next.atUtc.isValid() ? next.atUtc.toSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    }
    const qint64 local = quarterStart + m_offset;
    const qint64 dayNumber = floorDiv(local, 86400);
    if (dayNumber != m_dayNumber) {
        m_dayNumber = dayNumber;
        const QDate date = QDate(1970, 1, 1).addDays(dayNumber);
        m_weekday = date.dayOfWeek();
        m_entry = nullptr;
        for (const TariffPrice &price : m_tariff.m_prices) {
            // The last price that began on or before the date wins, but the first entry is taken
            // even if it begins later. With prices from January and July 2024, a day in August
            // 2024 gets July's and a day in 2023 gets January's.
            if (!m_entry || !price.validFrom.isValid() || price.validFrom <= date)
                m_entry = &price;
            if (price.validFrom.isValid() && price.validFrom > date)
                break;
        }
    }
    // Only a schedule without dated prices gets here, and its energy then costs nothing.
    if (!m_entry)
        return 0;
    if (m_tariff.m_kind == TariffSchedule::Kind::TimeOfUse) {
        const int minute = int((local - dayNumber * 86400) / 60);
        const int yesterday = m_weekday == 1 ? 7 : m_weekday - 1;
        // The first matching period wins, so the order of overlapping periods matters.
        for (const TariffPeriod &period : m_entry->periods) {
            const bool today = period.weekdays & (1u << (m_weekday - 1));
            // A period on Friday from 22:00 to 06:00 takes the other branch: it holds on Friday
            // from minute 1320 and on Saturday below minute 360, where yesterday is Friday. Equal
            // times cover 24 hours from the start.
            if (period.fromMinute < period.toMinute) {
                if (today && minute >= period.fromMinute && minute < period.toMinute)
                    return period.price.units;
            } else {
                // Past midnight: the evening of its own day, the morning of the day after.
                if (today && minute >= period.fromMinute)
                    return period.price.units;
                if ((period.weekdays & (1u << (yesterday - 1))) && minute < period.toMinute)
                    return period.price.units;
            }
        }
    }
    // Reached by fixed tariffs, by minutes outside the periods and by dynamic quarters without a
    // price.
    return m_entry->price.units;
}

// Starts with a fresh pricer on each call, so for many moments in a row one shared QuarterPricer
// saves repeated lookups.
Money TariffSchedule::priceAt(qint64 time, bool *unpriced) const
{
    QuarterPricer pricer(*this);
    return Money::fromUnits(pricer.units(time, unpriced));
}

// Spreads the energy evenly over the time from fromTime to toTime and charges each part at its
// quarter's price.
Money TariffSchedule::cost(qint64 fromTime, qint64 toTime, qint64 wattHours) const
{
    QuarterPricer pricer(*this);
    CostSum sum;
    const qint64 milliWh = wattHours * 1000;
    // An empty or reversed span has no length to divide by, so all the energy is charged at the
    // price of its start.
    if (toTime <= fromTime) {
        sum.add(milliWh, Money::fromUnits(pricer.units(fromTime)));
        return sum.total();
    }
    // Each quarter's share by the running total, so that the shares sum exactly to the energy.
    qint64 given = 0;
    for (qint64 t = fromTime; t < toTime;) {
        const qint64 cut = std::min(toTime, (floorDiv(t, QuarterSeconds) + 1) * QuarterSeconds);
        // 100 Wh from 10:10 to 10:40 give running totals of 16666, 66666 and 100000 mWh, so shares
        // of 16666, 50000 and 33334 with nothing lost to rounding. The product is formed in 128
        // bits because energy times seconds could exceed 64.
        const qint64 upTo = qint64(__int128(milliWh) * (cut - fromTime) / (toTime - fromTime));
        sum.add(upTo - given, Money::fromUnits(pricer.units(t)));
        given = upTo;
        t = cut;
    }
    return sum.total();
}

// Prices energy already split into quarters, so nothing is spread here. Quarters without a dynamic
// price are still charged, at the dated price.
TariffCost TariffSchedule::cost(const QList<LedgerQuarter> &quarters) const
{
    QuarterPricer pricer(*this);
    CostSum sum;
    TariffCost result;
    for (const LedgerQuarter &quarter : quarters) {
        bool unpriced = false;
        sum.add(quarter.milliWh, Money::fromUnits(pricer.units(quarter.start, &unpriced)));
        result.milliWh += quarter.milliWh;
        // A slot without energy does not count, as the missing price has no effect on the cost.
        if (unpriced && quarter.milliWh != 0)
            ++result.unpricedSlots;
    }
    result.cost = sum.total();
    return result;
}

Money TariffSchedule::feedInCredit(qint64 fromTime, qint64 toTime, qint64 wattHours) const
{
    // Without a feed-in rate the credit is a default Money. The rate is the same at all times, so
    // the span plays no part.
    if (!m_feedIn)
        return {};
    Q_UNUSED(fromTime)
    Q_UNUSED(toTime)
    return costOfEnergy(wattHours, *m_feedIn);
}

std::optional<TariffSchedule> TariffSchedule::fromPricePerKWh(const QString &text, const QString &name)
{
    const auto price = Money::fromDecimal(text);
    if (!price)
        return std::nullopt;
    return TariffSchedule(name, Kind::Fixed, {TariffPrice{QDate(), *price, {}}});
}

// Reads one price per line, with an optional ISO date before it; lines with "|" are periods of the
// price above them. The first bad line ends the reading, with its number counted from 1 in
// errorLine, which stays untouched on success.
std::optional<QList<TariffPrice>> pricesFromText(const QString &text, int *errorLine)
{
    QList<TariffPrice> prices;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const auto fail = [&]() {
            if (errorLine)
                *errorLine = i + 1;
            return std::nullopt;
        };
        if (line.contains(QLatin1Char('|'))) {
            const auto period = TariffPeriod::fromText(line);
            // A period needs a price line before it to belong to.
            if (!period || prices.isEmpty())
                return fail();
            prices.last().periods.append(*period);
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        TariffPrice price;
        if (fields.size() == 2)
            price.validFrom = QDate::fromString(fields.at(0), Qt::ISODate);
        // The line is trimmed and not empty, so there is at least one field.
        const auto money = Money::fromDecimal(fields.last());
        if (fields.size() > 2 || !money || (fields.size() == 2 && !price.validFrom.isValid()))
            return fail();
        price.price = *money;
        prices.append(price);
    }
    if (prices.isEmpty()) {
        if (errorLine)
            *errorLine = 1;
        return std::nullopt;
    }
    return prices;
}

// Writes the form pricesFromText reads; the periods must follow directly after their own price,
// since the reader attaches them to the last one.
QString pricesToText(const QList<TariffPrice> &prices)
{
    QStringList lines;
    for (const TariffPrice &price : prices) {
        lines.append(price.validFrom.isValid()
                         ? price.validFrom.toString(Qt::ISODate) + QLatin1Char(' ') + price.price.toDecimal()
                         : price.price.toDecimal());
        for (const TariffPeriod &period : price.periods)
            lines.append(period.toText());
    }
    return lines.join(QLatin1Char('\n'));
}

QString tariffKindKey(TariffSchedule::Kind kind)
{
    switch (kind) {
    case TariffSchedule::Kind::TimeOfUse:
        return QStringLiteral("TimeOfUse");
    case TariffSchedule::Kind::Dynamic:
        return QStringLiteral("Dynamic");
    case TariffSchedule::Kind::Fixed:
        break;
    }
    return QStringLiteral("Fixed");
}

std::optional<TariffSchedule::Kind> tariffKindFromKey(const QString &key)
{
    // Compares against tariffKindKey itself, so both directions share one spelling; a new kind has
    // to be added to this list to be readable.
    for (const auto kind :
         {TariffSchedule::Kind::Fixed, TariffSchedule::Kind::TimeOfUse, TariffSchedule::Kind::Dynamic}) {
        if (key.trimmed().compare(tariffKindKey(kind), Qt::CaseInsensitive) == 0)
            return kind;
    }
    return std::nullopt;
}
