/*
 * Keeps the list of tariffs in Tariffs.ini, with the imported prices of dynamic tariffs in CSV
 * files beside it. Loading splits the text into sections and turns each into a TariffSchedule or
 * drops it with a reason, so one faulty section does not cost the user the others; only a
 * Tariffs.ini that cannot be opened fails the whole load. Saving numbers sections, prices and
 * periods from 1, as loading counts them, and writes the price files before the INI that names
 * them.
 */
#include "reports/TariffStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <map>

namespace {

// A section's keys in the order read; keys compare without case, as in the other INI files.
struct Section
{
    QString name;
    std::map<QString, QString> values; // by lower-case key

    // A missing key and a key without a value both give an empty string, which load treats alike.
    // The key is lowered here because parseIni stores it that way.
    QString value(const QString &key) const
    {
        const auto it = values.find(key.toLower());
        return it == values.end() ? QString() : it->second;
    }
};

// Trimming each line also takes the '\r' of Windows line ends. Sections of the same name stay
// separate, while a key repeated within a section keeps its last value.
QList<Section> parseIni(const QString &text)
{
    QList<Section> sections;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            sections.append({line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Drops lines without '=' or without a key, and whatever precedes the first section. The
        // split is at the first '=', so "Name=A=B" gives the value "A=B".
        if (equals <= 0 || sections.isEmpty())
            continue;
        sections.last().values[line.left(equals).trimmed().toLower()] = line.mid(equals + 1).trimmed();
    }
    return sections;
}

Error iniError(const QString &message)
{
    return Error{ErrorKind::Ini, message};
}

// A value is one line: line breaks a name may hold become spaces.
QString oneLine(QString text)
{
    // parseIni splits at line breaks, so a name such as "Home\nKind=Dynamic" would otherwise come
    // back as a second key.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

} // namespace

TariffStore::TariffStore(const QString &dir) : m_dir(dir)
{
    // fileName() and the price files simply append to m_dir, so it needs its slash. An empty
    // folder stays empty, as a lone "/" would point to the root.
    if (!m_dir.isEmpty() && !m_dir.endsWith(QLatin1Char('/')))
        m_dir += QLatin1Char('/');
}

QString TariffStore::fileName() const
{
    return m_dir + QStringLiteral("Tariffs.ini");
}

// A missing file is no error: the result is then one unnamed tariff made from pricePerKWh, or an
// empty list if that is no price. `skipped` may be null.
Result<QList<TariffSchedule>> TariffStore::load(const QString &pricePerKWh, QStringList *skipped) const
{
    QList<TariffSchedule> tariffs;
    QFile file(fileName());
    if (!file.exists()) {
        if (const auto tariff = TariffSchedule::fromPricePerKWh(pricePerKWh, QString()))
            tariffs.append(*tariff);
        return tariffs;
    }
    if (!file.open(QIODevice::ReadOnly))
        return iniError(QStringLiteral("Unable to read %1: %2").arg(fileName(), file.errorString()));
    static const QRegularExpression sectionName(QStringLiteral("^Tariff\\d+$"),
                                                QRegularExpression::CaseInsensitiveOption);
    for (const Section &section : parseIni(QString::fromUtf8(file.readAll()))) {
        // Only records the reason; leaving the section is up to the code that calls it.
        const auto skip = [&](const QString &why) {
            if (skipped)
                skipped->append(QStringLiteral("[%1]: %2").arg(section.name, why));
        };
        if (!sectionName.match(section.name).hasMatch()) {
            skip(QStringLiteral("not a section of a tariff"));
            continue;
        }
        // A section without Kind counts as Fixed, whereas an unknown Kind drops it.
        const auto kind = tariffKindFromKey(section.value(QStringLiteral("Kind")).isEmpty()
                                                ? QStringLiteral("Fixed")
                                                : section.value(QStringLiteral("Kind")));
        if (!kind) {
            skip(QStringLiteral("Kind is none of Fixed, TimeOfUse, Dynamic"));
            continue;
        }
        QList<TariffPrice> prices;
        bool bad = false;
        // Numbering must run without gaps: with Price1, Price2 and Price4, reading ends at the
        // absent Price3 and Price4 is not seen.
        for (int n = 1; n < 1000 && !bad; ++n) {
            const QString priceText = section.value(QStringLiteral("Price%1").arg(n));
            if (priceText.isEmpty())
                break;
            TariffPrice price;
            const auto money = Money::fromDecimal(priceText);
            const QString from = section.value(QStringLiteral("From%1").arg(n));
            price.validFrom = from.isEmpty() ? QDate() : QDate::fromString(from, Qt::ISODate);
            // An invalid validFrom means "since ever", so a mistyped date must be caught here by
            // its text; otherwise the price would silently hold for all time.
            if (!money || (!from.isEmpty() && !price.validFrom.isValid())) {
                skip(QStringLiteral("Price%1 or From%1 is no price or date").arg(n));
                bad = true;
                break;
            }
            price.price = *money;
            for (int p = 1; p < 1000; ++p) {
                const QString periodText = section.value(QStringLiteral("Period%1_%2").arg(n).arg(p));
                if (periodText.isEmpty())
                    break;
                const auto period = TariffPeriod::fromText(periodText);
                if (!period) {
                    skip(QStringLiteral("Period%1_%2 is no period (name|Mo-Fr|22:00-06:00|0.24)")
                             .arg(n)
                             .arg(p));
                    // The break leaves just the period loop; the flag ends the price loop and then
                    // drops the whole section, including the entry still appended below.
                    bad = true;
                    break;
                }
                price.periods.append(*period);
            }
            prices.append(price);
        }
        if (bad)
            continue;
        if (prices.isEmpty()) {
            skip(QStringLiteral("no Price1"));
            continue;
        }
        TariffSchedule tariff(section.value(QStringLiteral("Name")), *kind, prices);
        const QString feedIn = section.value(QStringLiteral("FeedInPerKWh"));
        if (!feedIn.isEmpty())
            tariff.setFeedInPerKWh(Money::fromDecimal(feedIn));
        const QString pricesFile = section.value(QStringLiteral("PricesFile"));
        if (!pricesFile.isEmpty()) {
            // Only a file beside Tariffs.ini: the setting names no other place.
            const QString base = QFileInfo(pricesFile).fileName();
            // Set before the file is opened, so the tariff keeps the name even if reading fails.
            // "../other/prices.csv" has become "prices.csv" by now.
            tariff.setPricesFile(base);
            QFile csv(m_dir + base);
            if (csv.open(QIODevice::ReadOnly)) {
                const DynamicImport import = DynamicImport::read(csv.readAll());
                tariff.setDynamicPrices(import.prices, import.slotSeconds);
            } else {
                // No `continue` follows: the tariff is still added, and without imported prices
                // its energy is costed at its fixed price.
                skip(QStringLiteral("%1 cannot be read: %2").arg(base, csv.errorString()));
            }
        }
        tariffs.append(tariff);
    }
    return tariffs;
}

Result<void> TariffStore::save(const QList<TariffSchedule> &tariffs) const
{
    QString text = QStringLiteral(
        "; Wattrove's tariffs. Kind: Fixed, TimeOfUse or Dynamic. PriceN holds from the day\n"
        "; FromN on (yyyy-mm-dd; none: since ever); PeriodN_M: name|Mo-Fr|22:00-06:00|price.\n");
    // A folder that cannot be created shows up as a failed open further down.
    QDir().mkpath(m_dir);
    for (qsizetype i = 0; i < tariffs.size(); ++i) {
        TariffSchedule tariff = tariffs.at(i);
        text += QStringLiteral("\n[Tariff%1]\n").arg(i + 1);
        text += QStringLiteral("Name=%1\n").arg(oneLine(tariff.name()));
        text += QStringLiteral("Kind=%1\n").arg(tariffKindKey(tariff.kind()));
        if (tariff.feedInPerKWh())
            text += QStringLiteral("FeedInPerKWh=%1\n").arg(tariff.feedInPerKWh()->toDecimal());
        const QList<TariffPrice> prices = tariff.prices();
        for (qsizetype n = 0; n < prices.size(); ++n) {
            const TariffPrice &price = prices.at(n);
            // Leaving FromN out is how "since ever" is stored; load turns its absence back into an
            // invalid date.
            if (price.validFrom.isValid())
                text += QStringLiteral("From%1=%2\n").arg(n + 1).arg(price.validFrom.toString(Qt::ISODate));
            text += QStringLiteral("Price%1=%2\n").arg(n + 1).arg(price.price.toDecimal());
            // The first number is the price entry, the second the period within it: the first
            // period of the second price is Period2_1.
            for (qsizetype p = 0; p < price.periods.size(); ++p)
                text += QStringLiteral("Period%1_%2=%3\n")
                            .arg(n + 1)
                            .arg(p + 1)
                            .arg(oneLine(price.periods.at(p).toText()));
        }
        if (tariff.kind() == TariffSchedule::Kind::Dynamic && !tariff.dynamicPrices().isEmpty()) {
            // The name follows the tariff's place in the list, so the second tariff writes
            // Tariff2-prices.csv.
            const QString pricesFile = QStringLiteral("Tariff%1-prices.csv").arg(i + 1);
            text += QStringLiteral("PricesFile=%1\n").arg(pricesFile);
            QByteArray csv("start,price_per_kwh\n");
            for (const DynamicPrice &price : tariff.dynamicPrices()) {
                // UTC gives every slot a distinct text, even in the hour that local clocks repeat
                // in autumn: 2025-11-03T00:15:00+01:00 is written as 2025-11-02T23:15:00Z.
                csv += QDateTime::fromSecsSinceEpoch(price.start, Qt::UTC).toString(Qt::ISODate).toUtf8() +
                       ',' + price.price.toDecimal().toUtf8() + '\n';
            }
            QSaveFile out(m_dir + pricesFile);
            // QSaveFile replaces the target only on commit, so a failed or short write leaves the
            // earlier price file in place. Returning here also leaves Tariffs.ini untouched.
            if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit())
                return iniError(QStringLiteral("Unable to write to %1").arg(m_dir + pricesFile));
        }
    }
    // Written last, once each price file it names has been committed.
    QSaveFile out(fileName());
    const QByteArray bytes = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return iniError(QStringLiteral("Unable to write to %1").arg(fileName()));
    return {};
}
