/*
 * Turns the router's statistics XML into a DeviceHistory in a single forward pass. A depth counter
 * tells the elements apart: the root is checked by name, a level-two element selects the kind, and
 * a <stats> below it collects attributes and text until its end tag builds one series. Attributes
 * and samples go through the same strict number parser. Any exception discards the whole history,
 * series already read included, while a wrong count is only logged. Parsing state is local to the
 * call, so nothing carries over from one answer to the next.
 */
#include "fritz/DeviceStatsReader.h"

#include "core/Errors.h"

#include <QXmlStreamReader>

namespace {

// A year is the longest distance a router's series uses (months); far longer is no router's, and
// would let newestTime - index * grid run out of range.
constexpr qint64 MaxGridSeconds = 366 * 86400;
// Year 9999: beyond it no date converts.
constexpr qint64 MaxDataTime = 253402300799;
// Routers keep a few hundred values a series.
constexpr qsizetype MaxSeriesValues = 100000;

// Leaves *kind as it was when the name is unknown, so the caller may use it only after a true
// result. Names match case-sensitively.
bool kindOf(QStringView name, HistorySeries::Kind *kind)
{
    if (name == QLatin1String("temperature"))
        *kind = HistorySeries::Kind::Temperature;
    else if (name == QLatin1String("voltage"))
        *kind = HistorySeries::Kind::Voltage;
    else if (name == QLatin1String("power"))
        *kind = HistorySeries::Kind::Power;
    else if (name == QLatin1String("energy"))
        *kind = HistorySeries::Kind::Energy;
    else
        return false;
    return true;
}

// Removes white space inside numbers as well as around them: "21 5,\n220" becomes "215,220".
QString withoutBlanks(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            result.append(c);
    }
    return result;
}

// A whole decimal number, optionally signed; false for anything else, 64-bit overflow included.
bool parseWhole(QStringView text, qint64 *value)
{
    qsizetype pos = 0;
    if (!text.isEmpty() && (text.at(0) == QLatin1Char('-') || text.at(0) == QLatin1Char('+')))
        pos = 1;
    // Stops empty text and a lone sign, which have no digit for the loop below to check.
    if (pos >= text.size())
        return false;
    // Checked by hand because toLongLong() alone would tolerate white space around the number.
    for (qsizetype i = pos; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    // Only the range can still fail here: 9223372036854775807 passes, one more does not.
    bool ok = false;
    *value = text.toLongLong(&ok, 10);
    return ok;
}

// Both limits are inclusive. A missing attribute reads as empty text and so fails like a malformed
// one; an optional attribute has to be tested with hasAttribute() first. `series` counts from 1
// and only serves the message.
qint64 boundedAttribute(const QXmlStreamAttributes &attributes, const char *name, qint64 min, qint64 max,
                        int series)
{
    const QString text = attributes.value(QLatin1String(name)).toString().trimmed();
    qint64 value = 0;
    if (!parseWhole(text, &value) || value < min || value > max)
        throw EConvertError(QStringLiteral("Series %1 of the device statistics has %2=\"%3\", not a number "
                                           "from %4 to %5")
                                .arg(series)
                                .arg(QLatin1String(name), text.left(40))
                                .arg(min)
                                .arg(max));
    return value;
}

QList<std::optional<qint64>> readValues(const QString &text, int series)
{
    QList<std::optional<qint64>> values;
    const QString joined = withoutBlanks(text);
    // Splitting empty text would give one empty field, and so one missing sample instead of none.
    if (joined.isEmpty())
        return values;
    // The fields are views into `joined`, which must stay alive and unchanged while they are read.
    const QList<QStringView> fields = QStringView(joined).split(QLatin1Char(','));
    if (fields.size() > MaxSeriesValues)
        throw EConvertError(QStringLiteral("Series %1 of the device statistics holds more than %2 values")
                                .arg(series)
                                .arg(MaxSeriesValues));
    values.reserve(fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QStringView field = fields.at(i);
        // Has to come before parseWhole(), which rejects both forms. A gap keeps its place because
        // a sample's index determines its time: "215,-,,220" gives four entries, the middle two
        // without a value.
        if (field.isEmpty() || field == QLatin1String("-")) {
            values.append(std::nullopt);
            continue;
        }
        qint64 value = 0;
        if (!parseWhole(field, &value))
            throw EConvertError(
                QStringLiteral("Value %1 of series %2 of the device statistics is \"%3\", not a whole number "
                               "that fits 64 bits")
                    .arg(i + 1)
                    .arg(series)
                    .arg(field.left(40).toString()));
        values.append(value);
    }
    return values;
}

} // namespace

DeviceHistory readDeviceStats(const QString &xml, const QString &ain, qint64 answerTime, const ReaderLog &log)
{
    if (xml.trimmed().isEmpty())
        throw EXmlError(QStringLiteral("The device statistics answer is empty"));
    if (xml.size() > MaxDeviceStatsLength)
        throw EXmlError(QStringLiteral("The device statistics answer is longer than %1 characters")
                            .arg(MaxDeviceStatsLength));

    DeviceHistory history;
    history.ain = ain;
    history.answerTime = answerTime;

    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool inKind = false; // inside a <temperature>, <voltage>, <power> or <energy> below the root
    HistorySeries::Kind kind = HistorySeries::Kind::Temperature;
    bool inStats = false;
    HistorySeries series;
    QXmlStreamAttributes statsAttributes;
    QString text;
    // A syntax error also ends this loop and is reported after it; an exception thrown for earlier
    // content comes first.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Refused before any entity it declares can be expanded.
            throw EXmlError(
                QStringLiteral("The device statistics hold a DOCTYPE, which a router never sends"));
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth > MaxDeviceStatsDepth)
                throw EXmlError(QStringLiteral("The device statistics are nested deeper than %1 levels")
                                    .arg(MaxDeviceStatsDepth));
            if (depth == 1) {
                if (reader.name() != QLatin1String("devicestats"))
                    throw EConvertError(
                        QStringLiteral("The answer is no device statistics: its root is <%1>")
                            .arg(reader.name().left(40).toString()));
            } else if (depth == 2) {
                // Set anew by every level-two element, so an unknown one cannot inherit the kind
                // before it.
                inKind = kindOf(reader.name(), &kind);
            } else if (depth == 3 && inKind && reader.name() == QLatin1String("stats")) {
                inStats = true;
                // Copied now, since the reader no longer offers them at the end tag, where they
                // are evaluated.
                statsAttributes = reader.attributes();
                text.clear();
            }
            break;
        case QXmlStreamReader::Characters:
            // Appended because the reader may deliver one element's text in several pieces. The
            // depth test leaves out text of elements nested in <stats>.
            if (inStats && depth == 3)
                text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            // Elements nested in <stats> close at depth 4 or more, so this is the end tag of
            // <stats> itself.
            if (inStats && depth == 3) {
                inStats = false;
                const int number = int(history.series.size()) + 1;
                series = HistorySeries();
                series.kind = kind;
                // With the largest grid, 31622400 s, and 100000 values a series spans about 3.2e12
                // s, far inside 64 bits.
                series.gridSeconds = boundedAttribute(statsAttributes, "grid", 1, MaxGridSeconds, number);
                if (statsAttributes.hasAttribute(QLatin1String("datatime"))) {
                    series.newestTime = boundedAttribute(statsAttributes, "datatime", 0, MaxDataTime, number);
                } else {
                    series.newestTime = answerTime;
                    series.timeFromAnswer = true;
                }
                series.values = readValues(text, number);
                if (statsAttributes.hasAttribute(QLatin1String("count"))) {
                    // Compared as text, so a count that is no number leads to the warning too, not
                    // to an error. Missing samples are included in the size.
                    const QString count = statsAttributes.value(QLatin1String("count")).toString().trimmed();
                    if (count != QString::number(series.values.size()) && log)
                        log(QStringLiteral("Device statistics of %1: series %2 announces %3 values and holds %4")
                                .arg(ain)
                                .arg(number)
                                .arg(count.left(40))
                                .arg(series.values.size()),
                            1);
                }
                history.series.append(series);
            } else if (depth == 2) {
                inKind = false;
            }
            // Lowered last, because the tests above need the depth of the element being closed.
            --depth;
            break;
        default:
            break;
        }
    }
    // An answer cut off midway ends here as well, and the series read so far are not returned.
    if (reader.hasError())
        throw EXmlError(QStringLiteral("The device statistics are not well-formed XML (line %1, column %2): %3")
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber())
                            .arg(reader.errorString()));
    return history;
}
