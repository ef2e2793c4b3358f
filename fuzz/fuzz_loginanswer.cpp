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
    // The log must never show the session id the client would use (the no-session id is kept).
    // An id nested in an id is masked with its outer element, which leaves the reader nothing to
    // find, so the check is on the text: real ids have 16 characters, and a much shorter one could
    // stand anywhere by chance.
    if (answer.sid.size() >= 8 && answer.sid != QLatin1String("0000000000000000") &&
        masked.contains(answer.sid))
        __builtin_trap();
    return 0;
}
