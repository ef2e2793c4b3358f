#pragma once

#include <QString>

#include <functional>
#include <limits>
#include <memory>

class EnergyDatabase;

// The six limits of the database check. The defaults are the check window's own design values,
// which show only until the start-up puts the loaded settings into the window.
// The limits a reading is checked against; the user's come from the settings. Without limits a
// scan checks none (every bound is open).
struct DatabaseCheckLimits
{
    int VoltMin = std::numeric_limits<int>::min();
    int VoltMax = std::numeric_limits<int>::max();
    int PwrMin = std::numeric_limits<int>::min();
    int PwrMax = std::numeric_limits<int>::max();
    int TempMin = std::numeric_limits<int>::min();
    int TempMax = std::numeric_limits<int>::max();
};

// 0 for a text of the form 2022-07-20 (ten characters, two hyphens anywhere, starting with 20);
// -1 otherwise. Digits are not checked.
int CheckDateFormat(const QString &Text);
// 0 for a text of the form 14:05:09 (eight characters, two colons anywhere); -1 otherwise.
int CheckTimeFormat(const QString &Text);
// 1 when the value lies outside the limits (a value equal to a limit passes), else 0.
// Voltage and power of -1 were not measured and always pass; a temperature of -1 is a temperature.
int CheckVoltLimits(double Value, const DatabaseCheckLimits &Limits);
int CheckPowerLimits(double Value, const DatabaseCheckLimits &Limits);
int CheckTempLimits(double Value, const DatabaseCheckLimits &Limits);

// One failed check of one row: the column name ("Date", "Time", "Volt", "Power" or "Temp"),
// the value as text and the predicate's result.
struct DatabaseCheckFinding
{
    qint64 RowID = 0;
    QString Field;
    QString Value;
    int Result = 0;
};

// The name of the table that the copy mode of the check fills.
QString DbCheckCopyTableName();

// Scans a table of readings row by row against the limits and the date and time formats, through
// a connection of its own to the database file, and optionally copies the rows it reads into
// "tempTable" of the same file. Rows that cannot be read are logged into the database's log and
// skipped. The scan runs in steps of a number of rows, so that its caller can hand on what it found
// and stop between them (DatabaseCheckWorker runs it so on a worker thread); each step reads in a read transaction of its own, so rows stored meanwhile are
// read too, and the recording connection's locking is never changed.
class DatabaseCheck
{
public:
    DatabaseCheck();
    ~DatabaseCheck();
    DatabaseCheck(const DatabaseCheck &) = delete;
    DatabaseCheck &operator=(const DatabaseCheck &) = delete;

    enum class Outcome
    {
        Finished, // every row was read
        Stopped,  // keepGoing said no, or stop()
        Failed,   // the rows could not be read (see error)
    };

    struct Result
    {
        Outcome outcome = Outcome::Finished;
        QString error; // the error's class name, " - " and its message
        qint64 rowsRead = 0;
        qint64 rowsCopied = 0; // rows that reached the copy table in the file
        quint32 counted = 0; // rows the table held by its count before the scan
    };

    // Read before every row, so that limits changed during a scan apply from the next row.
    std::function<DatabaseCheckLimits()> limits;
    std::function<void(const DatabaseCheckFinding &)> onFinding;
    // Asked before every row. Returning false ends the scan at once.
    std::function<bool()> keepGoing;
    // Also list rows whose Date or Time text has the wrong form.
    bool checkFormats = true;
    // Copy the rows read into "tempTable" of the same database file (one transaction after the
    // end of the scan). Refused for a table of that very name, which would drop the readings.
    bool copyRows = false;
    // Hold the file while the scan runs: no other connection reads or writes it meanwhile. The hold
    // ends with the scan, however it ends.
    bool exclusive = false;

    // Opens the scan's connection and the copy table; a scan that cannot run is finished at once,
    // with the reason in result(). db gives the file and the log, and must outlive the scan's steps;
    // its own connection is left as it is.
    void start(EnergyDatabase &db, const QString &tableName);
    // Checks up to maxRows more rows; true once the scan has ended and result() holds its outcome.
    bool step(int maxRows);
    // Ends an unfinished scan between steps as Stopped.
    void stop();
    bool isFinished() const;
    bool isInStep() const { return m_inStep; }
    // Whether the scan's connection holds the file now.
    bool holdsFile() const;
    const Result &result() const { return m_result; }

    // The whole scan in one call.
    Result run(EnergyDatabase &db, const QString &tableName);

private:
    struct Scan;
    void finish(Outcome outcome);
    bool checkRow();

    std::unique_ptr<Scan> m_scan;
    Result m_result;
    bool m_inStep = false;
};

// Rebuilds the database file to give the space of deleted rows back, through a connection of
// its own. Raises ESQLiteError when the file is missing or held by another connection.
void CompactDatabase(const QString &fileName);
