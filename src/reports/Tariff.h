#pragma once

#include "core/Money.h"
#include "database/EnergyLedger.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <QTimeZone>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

// A named span of the clock on some weekdays with a price of its own, e.g. a night rate 22:00-06:00.
// A span whose end is not after its start runs past midnight; it belongs to the weekday it starts on.
// Clock times are local and count to the quarter hour (prices are charged by quarter hours).
struct TariffPeriod
{
    QString name;
    quint8 weekdays = 0x7f; // bit 0 Monday .. bit 6 Sunday
    int fromMinute = 0;     // minutes after local midnight
    int toMinute = 0;
    Money price;

    bool operator==(const TariffPeriod &o) const
    {
        return name == o.name && weekdays == o.weekdays && fromMinute == o.fromMinute &&
               toMinute == o.toMinute && price == o.price;
    }
    // "Night|Mo-Su|22:00-06:00|0.24"; empty when the text is no period.
    static std::optional<TariffPeriod> fromText(const QString &text);
    QString toText() const;
};

// The prices that hold from one local day on, until the next entry's day: the price per kWh (of a
// time-of-use tariff: outside its periods; of a dynamic tariff: for slots the imported file has no
// price for) and the periods of a time-of-use tariff.
struct TariffPrice
{
    QDate validFrom; // invalid: since ever
    Money price;
    QList<TariffPeriod> periods;

    bool operator==(const TariffPrice &o) const
    {
        return validFrom == o.validFrom && price == o.price && periods == o.periods;
    }
};

// One imported price of a dynamic tariff.
struct DynamicPrice
{
    qint64 start = 0; // Unix seconds of the slot's start
    Money price;
};

// What an import of a dynamic price file read: "start,price_per_kwh" lines, start in ISO 8601 with
// its offset ("2025-11-03T00:15:00+01:00", "…Z"), slots of 15 minutes or of an hour.
struct DynamicImport
{
    struct Rejected
    {
        int line = 0; // counted from 1
        QString text;
        QString reason;
    };
    QList<DynamicPrice> prices; // by start
    int slotSeconds = 3600;
    QList<Rejected> rejected;
    // Spans [from, to) inside the file's first to last slot that have no price, cut to whole hours.
    QList<QPair<qint64, qint64>> missingHours;

    static DynamicImport read(const QByteArray &csv);
};

// The energy of a span costed slot by slot.
struct TariffCost
{
    Money cost;
    qint64 milliWh = 0;
    // Quarter hours with energy that a dynamic tariff had no price for: they took its fixed price.
    int unpricedSlots = 0;
};

// One tariff: a fixed price, prices by time of use, or dynamic prices per slot, each as a list of
// prices with the day from which they hold, and a price paid for energy fed in. Energy is costed by
// quarter hour at the price of the quarter's start in the tariff's zone.
class TariffSchedule
{
public:
    enum class Kind
    {
        Fixed,
        TimeOfUse,
        Dynamic
    };

    TariffSchedule() = default;
    TariffSchedule(const QString &name, Kind kind, const QList<TariffPrice> &prices);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    Kind kind() const { return m_kind; }
    void setKind(Kind kind) { m_kind = kind; }
    // Sorted by validFrom; a second entry of the same day replaces the first.
    QList<TariffPrice> prices() const { return m_prices; }
    void setPrices(const QList<TariffPrice> &prices);
    std::optional<Money> feedInPerKWh() const { return m_feedIn; }
    void setFeedInPerKWh(std::optional<Money> price) { m_feedIn = price; }
    QList<DynamicPrice> dynamicPrices() const { return m_dynamic; }
    int dynamicSlotSeconds() const { return m_slotSeconds; }
    void setDynamicPrices(const QList<DynamicPrice> &prices, int slotSeconds);
    // Where its dynamic prices are kept, relative to the settings folder; empty: none.
    QString pricesFile() const { return m_pricesFile; }
    void setPricesFile(const QString &file) { m_pricesFile = file; }
    // The calendar of validFrom days and clock times; the system's zone unless set.
    QTimeZone timeZone() const { return m_zone; }
    void setTimeZone(const QTimeZone &zone) { m_zone = zone; }

    // The price per kWh at that Unix time (of the quarter hour it falls in); *unpriced (optional)
    // tells that a dynamic tariff had no price for it and the fixed one was taken.
    Money priceAt(qint64 time, bool *unpriced = nullptr) const;
    // wattHours used evenly over [fromTime, toTime), costed by quarter hours; a span that does not
    // go forward costs at the price of fromTime.
    Money cost(qint64 fromTime, qint64 toTime, qint64 wattHours) const;
    // The ledger's quarter hours of energy, each at its own price.
    TariffCost cost(const QList<LedgerQuarter> &quarters) const;
    // What energy fed in over [fromTime, toTime) is paid; zero without a feed-in price.
    Money feedInCredit(qint64 fromTime, qint64 toTime, qint64 wattHours) const;

    // The tariff of a setting "PricePerKWh" (a number in the C locale): one fixed price since ever,
    // so that the costs shown before stay as they were. Empty when the text is no price.
    static std::optional<TariffSchedule> fromPricePerKWh(const QString &text, const QString &name);

private:
    friend class QuarterPricer;

    QString m_name;
    Kind m_kind = Kind::Fixed;
    QList<TariffPrice> m_prices;
    std::optional<Money> m_feedIn;
    QList<DynamicPrice> m_dynamic;
    int m_slotSeconds = 3600;
    // Imported prices per quarter hour (Unix seconds / 900, units), by quarter: costing goes through a
    // span in time order and steps along it.
    std::vector<std::pair<qint64, qint64>> m_quarterUnits;
    QString m_pricesFile;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};

// Prices quarter hours of one tariff in time order, with the zone's offset and the day's entry kept
// until they change: a year of quarters costs no conversion of dates per quarter.
class QuarterPricer
{
public:
    explicit QuarterPricer(const TariffSchedule &tariff) : m_tariff(tariff) {}
    // Units per kWh of the quarter hour that starts at or holds `time`.
    qint64 units(qint64 time, bool *unpriced = nullptr);

private:
    const TariffSchedule &m_tariff;
    qint64 m_offsetFrom = 1;
    qint64 m_offsetUntil = 0;
    qint64 m_offset = 0;
    qint64 m_dayNumber = std::numeric_limits<qint64>::min(); // local days since 1970-01-01
    int m_weekday = 1;
    const TariffPrice *m_entry = nullptr;
    size_t m_dynamicAt = 0; // where the last imported price was found
};

// The prices of a tariff as lines a user edits: "[yyyy-mm-dd] price" for each entry (no date: since
// ever), each followed by its periods "name|Mo-Fr|22:00-06:00|price". Empty with *error (the line
// number and what is wrong) when a line is neither.
std::optional<QList<TariffPrice>> pricesFromText(const QString &text, int *errorLine = nullptr);
QString pricesToText(const QList<TariffPrice> &prices);

QString tariffKindKey(TariffSchedule::Kind kind); // "Fixed", "TimeOfUse", "Dynamic"
std::optional<TariffSchedule::Kind> tariffKindFromKey(const QString &key);
