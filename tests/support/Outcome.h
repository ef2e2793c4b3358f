#pragma once

#include "core/Errors.h"

#include <QString>

// What a call gave, for QCOMPARE with a readable failure: "ok", or the log name of its error's kind
// ("EFileNotFound", "ESQLiteError", ...).
template<typename T>
QString outcome(const Result<T> &result)
{
    return result ? QStringLiteral("ok") : result.error().kindName();
}
