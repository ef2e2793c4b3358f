/*
 * Reads the router's login XML in one forward pass, then picks numbers out of the result. The loop
 * in readLoginAnswer keeps the current element depth and a target naming the field that collects
 * text; start tags set the target, character data is appended to it, and the matching end tag
 * clears it. The size, depth and DOCTYPE limits are enforced on the way, so a document beyond them
 * ends in EXmlError before any answer is returned. readHomeAutoRight works on the flat list of
 * rights and uses readLoginNumber for the level.
 */
#include "fritz/LoginAnswer.h"

#include "core/Errors.h"

#include <QXmlStreamReader>

namespace {

// Where the text of the element being read goes, if anywhere.
enum class Target
{
    None,
    Sid,
    Challenge,
    BlockTime,
    Right,
};

} // namespace

LoginAnswer readLoginAnswer(const QString &xml)
{
    if (xml.size() > MaxLoginAnswerLength)
        throw EXmlError(
            QStringLiteral("The login answer is longer than %1 characters").arg(MaxLoginAnswerLength));

    LoginAnswer answer;
    // These flags, not an empty field, tell that a name was met: an empty first SID still keeps a
    // second one from being read.
    bool seenSid = false;
    bool seenChallenge = false;
    bool seenBlockTime = false;
    bool seenRights = false;
    bool inRights = false;
    Target target = Target::None;
    int targetDepth = 0; // depth of the element whose text is being collected
    int depth = 0;

    QXmlStreamReader reader(xml);
    // Without namespace processing a prefix stays part of the name and an undeclared one is no
    // error.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Stopped before any entity it declares is expanded.
            throw EXmlError(QStringLiteral("The login answer holds a DOCTYPE, which a router never sends"));
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (depth > MaxLoginAnswerDepth)
                throw EXmlError(QStringLiteral("The login answer is nested deeper than %1 levels")
                                    .arg(MaxLoginAnswerDepth));
            // The depth was counted before leaving, so the end tag of this nested element cannot
            // be taken for the target's own.
            if (target != Target::None)
                break; // inside an element whose whole text is read
            const QStringView name = reader.qualifiedName();
            if (depth == 2) {
                // Only the first element of a name counts, as for a look-up by name.
                if (name == QLatin1String("SID") && !seenSid) {
                    seenSid = true;
                    target = Target::Sid;
                } else if (name == QLatin1String("Challenge") && !seenChallenge) {
                    seenChallenge = true;
                    target = Target::Challenge;
                } else if (name == QLatin1String("BlockTime") && !seenBlockTime) {
                    seenBlockTime = true;
                    target = Target::BlockTime;
                } else if (name == QLatin1String("Rights") && !seenRights) {
                    seenRights = true;
                    inRights = true;
                }
                if (target != Target::None)
                    targetDepth = depth;
            } else if (depth == 3 && inRights) {
                // The entry is added before any text arrives, so an empty element still takes its
                // place and names and levels stay in step.
                answer.rights.append(QString());
                target = Target::Right;
                targetDepth = depth;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Compared before the depth goes down: an element ends at the same depth at which it
            // started.
            if (target != Target::None && depth == targetDepth)
                target = Target::None;
            if (depth == 2)
                inRights = false;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Blank text is no text node of its own, also when it comes from a character reference.
            if (target == Target::None || (!reader.isCDATA() && reader.text().trimmed().isEmpty()))
                break;
            switch (target) {
            case Target::Sid:
                answer.sid += reader.text();
                break;
            case Target::Challenge:
                answer.challenge += reader.text();
                break;
            case Target::BlockTime:
                answer.blockTime += reader.text();
                break;
            case Target::Right:
                answer.rights.last() += reader.text();
                break;
            case Target::None:
                break;
            }
            break;
        default:
            break;
        }
    }
    // A parse error also ends the loop, so fields filled up to that point are dropped here.
    if (reader.hasError())
        throw EXmlError(
            reader.errorString() +
            QStringLiteral(" (line %1, column %2)").arg(reader.lineNumber()).arg(reader.columnNumber()));
    return answer;
}

qint32 readLoginNumber(const QString &text)
{
    bool ok = false;
    const qint32 value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value"));
    return value;
}

qint32 readHomeAutoRight(const LoginAnswer &answer)
{
    qint32 right = -1;
    // Stops one short of the end because the level is the next entry: with "Dial", "2",
    // "HomeAuto", "1" the match at index 2 reads index 3 and gives 1.
    for (qsizetype i = 0; i + 1 < answer.rights.size(); ++i) {
        if (answer.rights.at(i) == QLatin1String("HomeAuto"))
            right = readLoginNumber(answer.rights.at(i + 1));
    }
    return right;
}
