#pragma once

#include "core/Errors.h"
#include "core/TextLog.h"

#include <QString>

#include <exception>
#include <utility>

// Runs work at an edge of the event loop (a slot, an event handler, a thread body): an error raised
// inside goes to onError as a value and no further, since Qt cannot carry it on. An error raised
// by onError itself is dropped. unknownText is the message of a raised thing that is no exception.
template<typename Work, typename OnError>
void guarded(Work &&work, OnError &&onError, const QString &unknownText = QStringLiteral("unknown error"))
{
    Error error;
    try {
        std::forward<Work>(work)();
        return;
    } catch (const Exception &e) {
        error = e.error();
    } catch (const std::exception &e) {
        error = Error{ErrorKind::General, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        error = Error{ErrorKind::General, unknownText};
    }
    try {
        std::forward<OnError>(onError)(error);
    } catch (...) {
    }
}

// The same, with the error written to log as "Error:<message>".
template<typename Work>
void guarded(TextLog *log, Work &&work)
{
    guarded(std::forward<Work>(work), [log](const Error &error) {
        if (log)
            log->add(QStringLiteral("Error:") + error.message);
    });
}
