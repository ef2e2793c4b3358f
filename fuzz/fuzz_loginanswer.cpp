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
    // The log must never show the session id the client would use (the no-session id is kept):
    // a mask stands in the text, and read back, the masked answer never gives that id. (An id
    // nested in an id is masked with its outer element, which can leave the reader no id or no
    // readable answer at all; the same text may also stand elsewhere, as in the challenge.)
    if (!answer.sid.isEmpty() && answer.sid != QLatin1String("0000000000000000")) {
        if (!masked.contains(RequestText::secretMask()))
            __builtin_trap();
        try {
            if (masked.size() <= MaxLoginAnswerLength && readLoginAnswer(masked).sid == answer.sid)
                __builtin_trap();
        } catch (const Exception &) {
        }
    }
    return 0;
}
