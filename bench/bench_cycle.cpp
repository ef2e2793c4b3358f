// The polling cycle's own work: reading the router's answer, building the rows and storing them into
// a database that already holds a million rows, against a plain SQLite loop storing the same rows.

#include "BenchSupport.h"

#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "fritz/DeviceListReader.h"
#include "recording/PollingCycle.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace {

// A clock that stands still within a cycle and moves on by one interval between cycles.
class SteppingClock : public Clock
{
public:
    SteppingClock() = default;
    explicit SteppingClock(const QDateTime &start) : m_now(start) {}
    QDateTime now() const override { return m_now; }
    void advance() { m_now = m_now.addSecs(10); }

private:
    QDateTime m_now = QDateTime(QDate(2026, 1, 1), QTime(0, 0));
};

const ValueChoice EveryValue{true, true, true, true};

QString answerText(int devices)
{
    static std::map<int, QString> answers;
    auto it = answers.find(devices);
    if (it == answers.end())
        it = answers.emplace(devices, QString::fromUtf8(bench::deviceListXml(devices))).first;
    return it->second;
}

// The configured list: every device of the answer, ticked.
FritzDeviceList configuredDevices(int devices)
{
    FritzDeviceList list = readDeviceList(answerText(devices));
    for (FritzDevice &device : list)
        device.PollActive = true;
    return list;
}

// Each benchmark stores into its own copy of the million-row file, made once per run.
QString workingCopy(const QString &name)
{
    static QTemporaryDir dir(bench::dataDir() + QStringLiteral("/work-XXXXXX"));
    static std::map<QString, QString> copies;
    auto it = copies.find(name);
    if (it != copies.end())
        return it->second;
    const QString source = bench::ensureReadingsFile(bench::millionReadings());
    const QString target = dir.filePath(name);
    if (!bench::copyFile(source, target)) {
        std::fprintf(stderr, "bench: cannot copy %s\n", qPrintable(source));
        std::exit(1);
    }
    return copies.emplace(name, target).first->second;
}

struct ProgramDb
{
    TextLog log;
    EnergyDatabase db;

    explicit ProgramDb(const QString &file)
    {
        db.setLog(&log);
        db.setFileName(file);
        db.setTableName(QStringLiteral("Energy"));
    }

    // A clock one interval after the newest reading the file holds of these devices. The framework
    // runs a benchmark several times on the same copy: each run's cycles must come after the last
    // run's, as a real program's do, or they would be measured as a clock set back.
    SteppingClock clockAfterNewest(const FritzDeviceList &devices)
    {
        QDateTime start(QDate(2026, 1, 1), QTime(0, 0));
        for (const FritzDevice &device : devices) {
            if (const std::optional<qint64> last = db.ledger().lastPolledTime(device.ain).value())
                start = std::max(start, QDateTime::fromSecsSinceEpoch(*last + 10));
        }
        return SteppingClock(start);
    }
};

// Fails the benchmark loudly when a cycle's rows did not all reach the file.
bool storedAll(benchmark::State &state, const ProgramDb &program, int stored, int devices)
{
    if (stored == devices && program.log.count() == 0)
        return true;
    const QString why = program.log.count() > 0
                            ? program.log.text()
                            : QStringLiteral("%1 of %2 rows stored").arg(stored).arg(devices);
    state.SkipWithError(qPrintable(why));
    return false;
}

void perRowCounters(benchmark::State &state, qint64 rowsPerIteration)
{
    state.SetItemsProcessed(state.iterations() * rowsPerIteration);
    state.counters["per_row"] =
        benchmark::Counter(double(rowsPerIteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadDeviceList(benchmark::State &state)
{
    const int devices = int(state.range(0));
    const QString xml = answerText(devices);
    for (auto _ : state) {
        FritzDeviceList list = readDeviceList(xml);
        benchmark::DoNotOptimize(list);
        if (list.size() != devices) {
            state.SkipWithError("wrong number of devices read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * devices);
}
BENCHMARK(BM_ReadDeviceList)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// One whole cycle as the window and the recorder run it, minus the router's answer time.
void BM_Cycle(benchmark::State &state)
{
    const int devices = int(state.range(0));
    const QString xml = answerText(devices);
    const FritzDeviceList configured = configuredDevices(devices);
    // A copy per size: the answers of different sizes give a device different counters.
    ProgramDb program(workingCopy(QStringLiteral("cycle-%1.db").arg(devices)));
    SteppingClock clock = program.clockAfterNewest(configured);
    for (auto _ : state) {
        clock.advance();
        const FritzDeviceList answer = readDeviceList(xml);
        const MeasurementList rows = buildMeasurements(
            configured, answer, [] { return EveryValue; }, clock);
        if (!storedAll(state, program, storeMeasurements(program.db, rows).stored, devices))
            break;
    }
    perRowCounters(state, devices);
}
BENCHMARK(BM_Cycle)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// Building the rows alone: matching the ticked devices in the answer and taking their values.
void BM_BuildMeasurements(benchmark::State &state)
{
    const int devices = int(state.range(0));
    const FritzDeviceList configured = configuredDevices(devices);
    const FritzDeviceList answer = readDeviceList(answerText(devices));
    SteppingClock clock;
    for (auto _ : state) {
        MeasurementList rows = buildMeasurements(
            configured, answer, [] { return EveryValue; }, clock);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * devices);
}
BENCHMARK(BM_BuildMeasurements)->Arg(50)->Unit(benchmark::kMicrosecond);

// Storing alone: the rows of one cycle through the program's database object.
void BM_Store(benchmark::State &state)
{
    const int devices = int(state.range(0));
    const FritzDeviceList configured = configuredDevices(devices);
    ProgramDb program(workingCopy(QStringLiteral("store.db")));
    SteppingClock clock = program.clockAfterNewest(configured);
    MeasurementList rows = buildMeasurements(
        configured, configured, [] { return EveryValue; }, clock);
    qint64 time = rows.first().utcTime;
    for (auto _ : state) {
        // The same rows each cycle, a cycle's interval later: setting the time costs next to nothing.
        time += 10;
        for (Measurement &row : rows)
            row.utcTime = time;
        if (!storedAll(state, program, storeMeasurements(program.db, rows).stored, devices))
            break;
    }
    perRowCounters(state, devices);
}
BENCHMARK(BM_Store)->Arg(50)->Unit(benchmark::kMicrosecond);

// The reference: the same rows, already as UTF-8 texts and numbers, stored by one prepared
// statement in one transaction on the same kind of file with the program's journal settings.
struct PlainRow
{
    QByteArray date;
    QByteArray time;
    double volt;
    double power;
    double current;
    double temp;
    QByteArray ain;
    int devId;
};

void BM_StoreReference(benchmark::State &state)
{
    const int devices = int(state.range(0));
    const FritzDeviceList configured = configuredDevices(devices);
    SteppingClock clock;
    const MeasurementList rows = buildMeasurements(
        configured, configured, [] { return EveryValue; }, clock);
    std::vector<PlainRow> plain;
    for (const Measurement &m : rows) {
        const RowValues values = tableValues(m);
        plain.push_back({m.Date.toUtf8(), m.Time.toUtf8(), values.volt, values.power, values.energy,
                         values.temp, m.AIN.toUtf8(), m.ID});
    }

    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(workingCopy(QStringLiteral("reference.db"))).constData(), &db,
                    SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO \"Energy\" (\"Date\", \"Time\", \"Volt\", \"Power\", \"Current\", \"Temp\", "
        "\"AIN\", \"DevID\") VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &insert, nullptr);
    bool failed = insert == nullptr;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const PlainRow &r : plain) {
            sqlite3_bind_text(insert, 1, r.date.constData(), int(r.date.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, r.time.constData(), int(r.time.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, r.volt);
            sqlite3_bind_double(insert, 4, r.power);
            sqlite3_bind_double(insert, 5, r.current);
            sqlite3_bind_double(insert, 6, r.temp);
            sqlite3_bind_text(insert, 7, r.ain.constData(), int(r.ain.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 8, r.devId);
            failed |= sqlite3_step(insert) != SQLITE_DONE;
            sqlite3_reset(insert);
        }
        failed |= sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
    }
    if (failed)
        state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_finalize(insert);
    sqlite3_close(db);
    perRowCounters(state, devices);
}
BENCHMARK(BM_StoreReference)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::ensureReadingsFile(bench::millionReadings());
    return bench::runBenchmarks(
        argc, argv,
        {{QStringLiteral("BM_Store/50"), QStringLiteral("BM_StoreReference/50"), QStringLiteral("cpu"), 2.0},
         {QStringLiteral("BM_Store/50"), QStringLiteral("BM_StoreReference/50"), QStringLiteral("real"),
          2.0}});
}
