// libFuzzer target: the reader of the login answer, and the session id mask of the log.

#include "core/Errors.h"
#include "fritz/LoginAnswer.h"
#include "fritz/RequestText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString masked = RequestText::maskAnswer(xml);
    LoginAnswer answer;
    try {
        answer = readLoginAnswer(xml);
    } catch (const Exception &) {
        return 0;
    }
    try {
        readLoginNumber(answer.blockTime);
        readHomeAutoRight(answer);
    } catch (const EConvertError &) {
    }
    // The log must never show the session id the client would use: in the masked answer, the
    // reader finds the mask instead (or the no-session id, which is kept).
    // (A mask longer than a short id may push the answer over the reader's bound.)
    if (!answer.sid.isEmpty() && answer.sid != QLatin1String("0000000000000000") &&
        masked.size() <= MaxLoginAnswerLength) {
        try {
            if (readLoginAnswer(masked).sid != RequestText::secretMask())
                __builtin_trap();
        } catch (const Exception &) {
            __builtin_trap();
        }
    }
    return 0;
}
