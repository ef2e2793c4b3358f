#include "fritz/DeviceListReader.h"

#include "core/Errors.h"

#include <QLocale>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace {

// The router sends plain integers; some answers are pretty-printed, so blanks around a value
// are not part of it.
QString valueText(const QString &text)
{
    return text.trimmed();
}

// Whole decimal number, optionally signed, within 32 bits.
bool parseWholeNumber(const QString &text, qint32 *value)
{
    const QString t = valueText(text);
    int pos = 0;
    if (!t.isEmpty() && (t.at(0) == QLatin1Char('+') || t.at(0) == QLatin1Char('-')))
        pos = 1;
    if (pos >= t.size())
        return false;
    for (int i = pos; i < t.size(); ++i) {
        if (t.at(i) < QLatin1Char('0') || t.at(i) > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok, 10);
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        return false;
    *value = qint32(n);
    return true;
}

qint32 wholeNumberOr(const QString &text, qint32 fallback)
{
    qint32 value = 0;
    return parseWholeNumber(text, &value) ? value : fallback;
}

bool isOne(const QString &text)
{
    return valueText(text) == QLatin1String("1");
}

// One child node of the list element, as far as the reader looks into it: its attributes and the
// text of the elements that a DOM look-up by name would find (the first child element of each
// name, and its first child elements, three levels deep), keyed by their path ("hkr/tist").
// RouterReading the answer as a stream into these is several times cheaper than building a DOM tree.
struct Entry
{
    bool isElement = true;
    QXmlStreamAttributes attributes;
    QList<QPair<QString, QString>> texts;

    // The whole text of the element at that path; empty when there is none, as for a DOM look-up.
    QString text(QLatin1String path) const
    {
        for (const auto &t : texts) {
            if (t.first == path)
                return t.second;
        }
        return QString();
    }
};

QString childText(const Entry &entry, const char *path)
{
    return entry.text(QLatin1String(path));
}

QString requiredAttribute(const QXmlStreamAttributes &attributes, const QString &name, int entry)
{
    if (!attributes.hasAttribute(name)) {
        if (entry < 0)
            throw EConvertError(QStringLiteral("The device list has no attribute '%1'").arg(name));
        throw EConvertError(
            QStringLiteral("Entry %1 of the device list has no attribute '%2'").arg(entry + 1).arg(name));
    }
    return attributes.value(name).toString();
}

// Names of the elements the reader looks at, at any of its three levels; others are skipped unread.
bool isReadElement(QStringView name)
{
    static const QLatin1String names[] = {QLatin1String("present"),
                                          QLatin1String("name"),
                                          QLatin1String("battery"),
                                          QLatin1String("batterylow"),
                                          QLatin1String("powermeter"),
                                          QLatin1String("power"),
                                          QLatin1String("voltage"),
                                          QLatin1String("energy"),
                                          QLatin1String("temperature"),
                                          QLatin1String("celsius"),
                                          QLatin1String("offset"),
                                          QLatin1String("hkr"),
                                          QLatin1String("tist"),
                                          QLatin1String("tsoll"),
                                          QLatin1String("absenk"),
                                          QLatin1String("komfort"),
                                          QLatin1String("windowopenactiv"),
                                          QLatin1String("windowopenactive"),
                                          QLatin1String("holidayactive"),
                                          QLatin1String("summeractive"),
                                          QLatin1String("lock"),
                                          QLatin1String("devicelock"),
                                          QLatin1String("errorcode"),
                                          QLatin1String("nextchange"),
                                          QLatin1String("tchange"),
                                          QLatin1String("endperiod")};
    for (const QLatin1String &n : names) {
        if (name == n)
            return true;
    }
    return false;
}

// The elements that only hold others: the reader goes through them but never reads their own text.
bool isGroupPath(const QString &path)
{
    return path == QLatin1String("powermeter") || path == QLatin1String("temperature") ||
           path == QLatin1String("hkr") || path == QLatin1String("hkr/nextchange");
}

// The XML reader gets the answer in pieces of this many characters: given it whole, it holds a UTF-8
// copy and a decoded copy of it beside the answer itself.
constexpr qsizetype PieceChars = 64 * 1024;

// Reads the answer as a stream and hands each child node of the list element to `onEntry` as soon
// as it is complete, so that only one entry is held at a time; returns the list element's
// attributes. Raises EXmlError for an answer that is not well-formed.
QXmlStreamAttributes readEntries(const QString &xml, const std::function<void(const Entry &)> &onEntry)
{
    // Elements open below an entry: their path (empty when the reader does not look them up),
    // whether their text is needed (theirs or an ancestor's), the names of their child elements
    // so far, and where their text starts in the entry's text buffer.
    struct Open
    {
        QString path;
        bool wanted = false;
        QStringList childNames;
        qsizetype textStart = 0;
    };
    constexpr int MaxDepth = 3;
    // Routers nest five levels at most; the bound keeps a hostile answer from piling up open levels.
    constexpr int MaxNesting = 64;

    QXmlStreamReader reader;
    reader.setNamespaceProcessing(false);
    qsizetype fed = 0;
    const auto feed = [&reader, &xml, &fed] {
        qsizetype n = qMin(PieceChars, xml.size() - fed);
        // A surrogate pair stays in one piece.
        if (fed + n < xml.size() && xml.at(fed + n - 1).isHighSurrogate())
            --n;
        reader.addData(xml.mid(fed, n));
        fed += n;
    };
    feed();

    QXmlStreamAttributes listAttributes;
    Entry entry;
    QList<Open> open;
    // The text inside the outermost wanted element open: each wanted element's text is the part of
    // it from its start on, so that text is gathered once however deep the elements nest.
    QString text;
    int depth = 0;
    bool textEntryOpen = false; // adjacent text between entries is one node
    // A text that ends a piece goes on in the next one: its parts are one text, and only a text that
    // is blank as a whole is no node of its own.
    QString run;
    bool runBlank = true;
    const auto endRun = [&] {
        if (run.isEmpty() && runBlank)
            return;
        if (!runBlank) {
            if (depth >= 3) {
                if (open.last().wanted)
                    text += run;
            } else if (depth == 1 && !textEntryOpen) {
                onEntry(Entry{false, {}, {}});
                textEntryOpen = true;
            }
        }
        run.clear();
        runBlank = true;
    };

    bool listEnded = false;
    qint64 listEnd = 0; // where the list element's end tag ends
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                break;
            if (fed < xml.size()) {
                feed();
                continue;
            }
            // Given in pieces, the reader cannot know that the last one has come: after the list
            // element has ended, what follows is read once more as a whole, as the end of it.
            if (listEnded) {
                QXmlStreamReader rest(QStringLiteral("<_/>") + QStringView(xml).mid(listEnd));
                while (!rest.atEnd())
                    rest.readNext();
                if (!rest.hasError())
                    return listAttributes;
                throw EXmlError(
                    QStringLiteral("The device list is not well-formed XML (after the list element): %1")
                        .arg(rest.errorString()));
            }
            break;
        }
        if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
            run += reader.text();
            runBlank = runBlank && reader.isWhitespace();
            continue;
        }
        endRun();
        switch (token) {
        case QXmlStreamReader::DTD:
            // Refused before any entity it declares can be expanded.
            throw EXmlError(QStringLiteral("The device list holds a DOCTYPE, which a router never sends"));
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth > MaxNesting)
                throw EXmlError(
                    QStringLiteral("The device list is nested deeper than %1 levels").arg(MaxNesting));
            textEntryOpen = false;
            if (depth == 1) {
                listAttributes = reader.attributes();
            } else if (depth == 2) {
                entry = Entry{true, reader.attributes(), {}};
                open.clear();
                open.append(Open{QStringLiteral("."), false, {}, 0});
                text.clear();
            } else {
                Open &parent = open.last();
                Open child;
                const QStringView name = reader.qualifiedName();
                // Only the first child element of a name is what a look-up by that name finds.
                if (!parent.path.isEmpty() && depth - 2 <= MaxDepth && isReadElement(name) &&
                    !parent.childNames.contains(name)) {
                    parent.childNames.append(name.toString());
                    child.path = parent.path == QLatin1String(".") ? name.toString()
                                                                   : parent.path + QLatin1Char('/') + name;
                }
                child.wanted = (!child.path.isEmpty() && !isGroupPath(child.path)) || parent.wanted;
                child.textStart = text.size();
                open.append(child);
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth >= 3) {
                const Open done = open.takeLast();
                if (done.wanted && !done.path.isEmpty())
                    entry.texts.append({done.path, text.mid(done.textStart)});
                // An element's text is the text of all its descendants; none is needed above here.
                if (!open.last().wanted)
                    text.clear();
            } else if (depth == 2) {
                onEntry(entry);
                entry = Entry();
            }
            --depth;
            listEnded = depth == 0;
            if (listEnded)
                listEnd = reader.characterOffset();
            break;
        case QXmlStreamReader::Characters:
            // CDATA: text even when blank.
            if (depth >= 3) {
                if (open.last().wanted)
                    text += reader.text();
            } else if (depth == 1 && !textEntryOpen) {
                onEntry(Entry{false, {}, {}});
                textEntryOpen = true;
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            // Between entries these are child nodes that are no element; inside one they carry no text.
            if (depth == 1) {
                onEntry(Entry{false, {}, {}});
                textEntryOpen = false;
            }
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        throw EXmlError(QStringLiteral("The device list is not well-formed XML (line %1, column %2): %3")
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber())
                            .arg(reader.errorString()));
    return listAttributes;
}

// Routers repeat a few texts in every entry (maker, product, firmware, readings of 0): one shared
// copy of each keeps a long list from holding thousands of equal strings.
class SharedTexts
{
public:
    QString shared(const QString &text)
    {
        if (text.size() > MaxShared)
            return text;
        const auto found = m_texts.constFind(text);
        if (found != m_texts.constEnd())
            return *found;
        if (m_texts.size() < MaxTexts)
            m_texts.insert(text);
        return text;
    }

private:
    static constexpr qsizetype MaxShared = 32;
    static constexpr qsizetype MaxTexts = 4096;
    QSet<QString> m_texts;
};

// A whole number as the router sends it; empty when there is none.
std::optional<qint64> rawInteger(const QString &text)
{
    const QString t = valueText(text);
    bool ok = false;
    const qlonglong value = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

void readHkr(const Entry &e, HkrState &hkr, SharedTexts &texts)
{
    hkr.actualHalfDegrees = rawInteger(childText(e, "hkr/tist"));
    hkr.targetHalfDegrees = rawInteger(childText(e, "hkr/tsoll"));
    hkr.economyHalfDegrees = rawInteger(childText(e, "hkr/absenk"));
    hkr.comfortHalfDegrees = rawInteger(childText(e, "hkr/komfort"));
    hkr.Batt = quint8(wholeNumberOr(childText(e, "hkr/battery"), 255));
    hkr.BattLow = isOne(childText(e, "hkr/batterylow"));
    // Routers spell this element without the final "e"; accept both spellings.
    hkr.WindowOpenActive =
        isOne(childText(e, "hkr/windowopenactiv")) || isOne(childText(e, "hkr/windowopenactive"));
    hkr.HolidayActive = isOne(childText(e, "hkr/holidayactive"));
    hkr.SummerActive = isOne(childText(e, "hkr/summeractive"));
    hkr.Lock = isOne(childText(e, "hkr/lock"));
    hkr.Devicelock = isOne(childText(e, "hkr/devicelock"));
    hkr.Errorcode = quint8(wholeNumberOr(childText(e, "hkr/errorcode"), 0));
    hkr.NextChange.tChange = texts.shared(childText(e, "hkr/nextchange/tchange"));
    hkr.NextChange.Endperiod = texts.shared(childText(e, "hkr/nextchange/endperiod"));
}

FritzDevice readEntry(const Entry &entry, int index, const ReaderLog &log, SharedTexts &texts)
{
    if (!entry.isElement)
        throw EConvertError(QStringLiteral("Entry %1 of the device list is not an element").arg(index + 1));
    const QXmlStreamAttributes &attributes = entry.attributes;

    FritzDevice device;
    device.ain = requiredAttribute(attributes, QStringLiteral("identifier"), index);
    const QString id = requiredAttribute(attributes, QStringLiteral("id"), index);
    qint32 number = 0;
    if (!parseWholeNumber(id, &number))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(id));
    device.ID = quint8(number);
    device.fullId = number;
    device.fwVersion = texts.shared(requiredAttribute(attributes, QStringLiteral("fwversion"), index));
    device.Manufacturer = texts.shared(requiredAttribute(attributes, QStringLiteral("manufacturer"), index));
    device.ProductName = texts.shared(requiredAttribute(attributes, QStringLiteral("productname"), index));
    const QString mask = requiredAttribute(attributes, QStringLiteral("functionbitmask"), index);
    if (!parseWholeNumber(mask, &device.FunctionBitMask)) {
        if (log)
            log(QStringLiteral("FunctionBitmask is NAN! str=") + mask, 0);
        device.FunctionBitMask = 0;
    }
    device.FunctionBits = decodeFunctionBits(device.FunctionBitMask);

    device.Present = isOne(childText(entry, "present"));
    device.Name = childText(entry, "name");
    device.Battery = wholeNumberOr(childText(entry, "battery"), -1);
    device.BatteryLow = isOne(childText(entry, "batterylow"));

    // The function bits alone decide; a router may send a group's element without the function.
    if (device.FunctionBits.Energy) {
        device.powerMw = rawInteger(childText(entry, "powermeter/power"));
        device.voltageMv = rawInteger(childText(entry, "powermeter/voltage"));
        device.energyWh = rawInteger(childText(entry, "powermeter/energy"));
    }
    if (device.FunctionBits.Temperature) {
        device.celsiusTenths = rawInteger(childText(entry, "temperature/celsius"));
        device.offsetTenths = rawInteger(childText(entry, "temperature/offset"));
    }
    if (device.FunctionBits.HKR)
        readHkr(entry, device.HKR, texts);
    // The meter reader's voltage is always 0: no reading of the meter, and nothing to record.
    if (isMeterReaderProduct(device.ProductName)) {
        device.meterReader = true;
        device.voltageMv.reset();
        device.wholeKwhOnly = readsWholeKwhOnly(device);
    }
    return device;
}

} // namespace

FritzDeviceList readDeviceList(const QString &xml, const ReaderLog &log)
{
    // A failed request hands over an empty text.
    if (xml.trimmed().isEmpty())
        throw EXmlError(QStringLiteral("The device list answer is empty"));

    // Each entry is read as soon as it is complete. What entries log waits until the whole answer
    // has proved well-formed, and the first entry that fails keeps its error until then, so that
    // the log and the error are those of reading the whole answer first.
    FritzDeviceList devices;
    QList<QPair<QString, qint32>> warnings;
    ReaderLog keepWarning;
    if (log)
        keepWarning = [&warnings](const QString &line, qint32 level) { warnings.append({line, level}); };
    std::exception_ptr entryFailure;
    int index = 0;
    SharedTexts texts;
    const QXmlStreamAttributes listAttributes = readEntries(xml, [&](const Entry &entry) {
        const int i = index++;
        if (entryFailure)
            return;
        try {
            devices.append(readEntry(entry, i, keepWarning, texts));
        } catch (...) {
            entryFailure = std::current_exception();
        }
    });

    const QString version = requiredAttribute(listAttributes, QStringLiteral("version"), -1);
    if (version != QLatin1String("1") && log)
        log(QStringLiteral("Warning!! Devicelist version is <> 1 (") + version + QLatin1Char(')'), 0);
    for (const auto &[line, level] : std::as_const(warnings))
        log(line, level);
    if (entryFailure)
        std::rethrow_exception(entryFailure);
    return devices;
}
