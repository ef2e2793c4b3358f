#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// The past readings of one device and day, packed into one value of a few bytes per reading: the
// ledger keeps the newest days as rows and older ones as such blocks.
namespace ledgerblock {

// The first byte of every block; a block of another version is not read.
constexpr quint8 Version = 1;
// More readings than a day of one device can hold even at one a second with repeats.
constexpr qint64 MaxReadings = 4'000'000;

struct Reading
{
    qint64 time = 0; // Unix seconds, UTC
    bool imported = false;
    std::optional<qint64> powerMw, voltageMv, energyWh, celsiusTenths;

    bool operator==(const Reading &o) const
    {
        return time == o.time && imported == o.imported && powerMw == o.powerMw && voltageMv == o.voltageMv &&
               energyWh == o.energyWh && celsiusTenths == o.celsiusTenths;
    }
};

// Readings in the order they are to come back (by time; the order within a second is kept).
QByteArray encode(const std::vector<Reading> &readings);

// The readings of a block; false with *error set when the block is damaged or of an unknown
// version (then *readings holds nothing).
bool decode(const QByteArray &block, std::vector<Reading> *readings, QString *error);

} // namespace ledgerblock
