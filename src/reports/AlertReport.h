#pragma once

#include "database/EnergyDatabase.h"

#include <QList>
#include <QString>
#include <QTimeZone>

// The alerts' history as CSV (C locale, commas): time (local, "yyyy-MM-dd HH:mm:ss"), ain, device, rule,
// state, value, a header first. Names are text cells, so a device named like a formula stays a name.
QString alertsCsv(const QList<AlertRecord> &alerts, const QTimeZone &zone = QTimeZone::systemTimeZone());
