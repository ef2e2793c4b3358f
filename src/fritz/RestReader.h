#pragma once

#include "core/DeviceHistory.h"
#include "core/DeviceRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The answers of the router's smart-home REST interface (FRITZ!OS 8.20 and later,
// /api/v0/smarthome/...). The readers take whatever JSON comes: a value of the wrong kind, out of
// the readings' bounds or missing is left empty, a member they do not know is named in
// unknownFields, and nothing a router sends makes them raise except an answer that is no JSON.

// One element of the router's {"errors":[{"message","field","code"}]}.
struct RestError
{
    qint64 code = 0; // 2001 UID_NOT_FOUND, 3012 "global_data not init" (just restarted), ...
    QString message;
    QString field;
    QString ain; // the unit or device it concerns; empty: the whole answer
};

namespace RestErrorCode {
constexpr qint64 UidNotFound = 2001;
constexpr qint64 NotInitialised = 3012;
} // namespace RestErrorCode

struct RestOverview
{
    // Mapped onto the records the classic device list gives: one per device, the meter reader
    // with both of its counters in one record.
    FritzDeviceList devices;
    QList<RestError> errors;
    // Members the reader does not know, as "unit.interfaces.fooInterface"; each path once.
    QStringList unknownFields;
    // Units that gave no reading, and why ("notConnected", a value beyond its bounds), one line each.
    QStringList notes;
};

// The errors an answer carries, at its top level; empty when it is no error answer.
QList<RestError> readRestErrors(const QByteArray &json);

// The overview of devices and of units: each a JSON array, or an object holding the array as
// "devices" / "units". Raises EJsonError when an answer is no JSON or holds no such array; an
// error answer (3012) gives its errors and no devices.
RestOverview readRestOverview(const QByteArray &devicesJson, const QByteArray &unitsJson);

// The meter's statistics in one unit's answer (/overview/units/<UID>): energy per 15 minutes (as
// the power history the ledger imports), per day and per month. Only series whose statisticsState
// is "valid" are taken; *notes (optional) says which were not. Raises EJsonError when it is no JSON.
DeviceHistory readRestStatistics(const QByteArray &unitJson, const QString &ain, qint64 answerTime,
                                 QStringList *notes = nullptr);
