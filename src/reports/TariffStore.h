#pragma once

#include "core/Errors.h"
#include "reports/Tariff.h"

#include <QList>
#include <QString>

// The tariffs of one settings folder: "Tariffs.ini", one section [TariffN] per tariff, and the
// imported prices of each dynamic tariff in a file of its own beside it ("TariffN-prices.csv", in the
// form it was imported from). The prices are settings, not records: they stay with the settings when
// the database is moved, replaced or checked, and a user can read, edit or swap them as text.
class TariffStore
{
public:
    // dir: the settings folder; a missing final '/' is added.
    explicit TariffStore(const QString &dir);

    QString fileName() const; // dir + "Tariffs.ini"

    // The tariffs of the file, in its order. Without the file: the tariff of pricePerKWh (a fixed price
    // since ever, no name), or none when that is no price; so existing settings cost as before.
    // A section that is no tariff is left out and named in *skipped (optional).
    Result<QList<TariffSchedule>> load(const QString &pricePerKWh, QStringList *skipped = nullptr) const;
    // Writes every tariff and the prices of its dynamic ones; the files are replaced whole.
    Result<void> save(const QList<TariffSchedule> &tariffs) const;

private:
    QString m_dir;
};
