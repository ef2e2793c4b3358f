/*
 * Produces the input data for the benchmark programs and turns their timings into ratios against a
 * target. The device list XML and the readings databases come from generators with fixed seeds
 * that share one address function, so both can speak of the same devices. A database is written
 * under a temporary name, indexed through EnergyDatabase, flushed and then renamed, so the final
 * name stands for a finished file that later runs reuse. Further helpers drop a file from the
 * kernel's page cache, measure what stayed there, and read this process's memory figures. A
 * failure while generating ends the process instead of letting benchmarks run on partial data.
 */
#include "BenchSupport.h"

#include "core/TextLog.h"
#include "database/EnergyDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// An empty value counts as unset, while any other text switches smoke mode on, even "0".
bool smokeRun()
{
    return !qEnvironmentVariableIsEmpty("WATTROVE_BENCH_SMOKE");
}

QString dataDir()
{
    // The static folder is created on the first call and shared by later ones, so files generated
    // by one benchmark are found by the next. Its destructor removes it at exit, also after
    // std::exit(). The macro has to be a string literal, because the suffix is joined to it by the
    // preprocessor.
    if (smokeRun()) {
        // Next to the kept data rather than in /tmp, which may be a tmpfs whose pages cannot be dropped.
        static QTemporaryDir smokeDir(QStringLiteral(WATTROVE_BENCH_DATA_DIR "-smoke-XXXXXX"));
        if (!smokeDir.isValid()) {
            std::fprintf(stderr, "bench: cannot create a temporary folder\n");
            std::exit(1);
        }
        return smokeDir.path();
    }
    QString dir = qEnvironmentVariable("WATTROVE_BENCH_DATA");
    if (dir.isEmpty())
        dir = QStringLiteral(WATTROVE_BENCH_DATA_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Seven digits after the prefix: index 0 gives "08761 1000000" and index 49 gives "08761 1000049".
// The XML entries and the rows of the readings file both go through here, which keeps their
// addresses equal for equal indexes.
QString deviceAin(int index)
{
    return QStringLiteral("08761 %1").arg(1000000 + index, 7, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------------------------
// Device list answer

namespace {

QString outletEntry(int index, int id, std::mt19937 &random)
{
    std::uniform_int_distribution<int> power(0, 2500000);
    std::uniform_int_distribution<int> voltage(226000, 234000);
    std::uniform_int_distribution<int> energy(1000, 9000000);
    std::uniform_int_distribution<int> celsius(150, 280);
    return QStringLiteral(
               "<device identifier=\"%1\" id=\"%2\" functionbitmask=\"35712\" fwversion=\"04.25\" "
               "manufacturer=\"AVM\" productname=\"FRITZ!DECT 200\">"
               "<present>1</present><txbusy>0</txbusy><name>Outlet %3</name>"
               "<switch><state>1</state><mode>manuell</mode><lock>0</lock><devicelock>0</devicelock></switch>"
               "<simpleonoff><state>1</state></simpleonoff>"
               "<powermeter><voltage>%4</voltage><power>%5</power><energy>%6</energy></powermeter>"
               "<temperature><celsius>%7</celsius><offset>-5</offset></temperature>"
               "</device>")
        .arg(deviceAin(index))
        .arg(id)
        .arg(index)
        .arg(voltage(random))
        .arg(power(random))
        .arg(energy(random))
        .arg(celsius(random));
}

// Shared by single thermostats and groups. A group has no measured temperature of its own, so its
// tist element stays empty and the battery elements are left out; a parser is thereby fed both
// forms.
QString hkrBody(std::mt19937 &random, bool group)
{
    std::uniform_int_distribution<int> half(32, 48);
    // The group case draws one random number fewer than the device case, so turning an entry from
    // one into the other shifts the values of the entries after it.
    const QString battery =
        group ? QString() : QStringLiteral("<batterylow>0</batterylow><battery>80</battery>");
    return QStringLiteral(
               "<hkr><tist>%1</tist><tsoll>%2</tsoll><absenk>32</absenk><komfort>42</komfort><lock>0</lock>"
               "<devicelock>0</devicelock><errorcode>0</errorcode><windowopenactiv>0</windowopenactiv>"
               "<windowopenactiveendtime>0</windowopenactiveendtime><boostactive>0</boostactive>"
               "<boostactiveendtime>0</boostactiveendtime>%3"
               "<nextchange><endperiod>1767243600</endperiod><tchange>32</tchange></nextchange>"
               "<summeractive>0</summeractive><holidayactive>0</holidayactive></hkr>")
        .arg(group ? QString() : QString::number(half(random)))
        .arg(half(random))
        .arg(battery);
}

QString thermostatEntry(int index, int id, std::mt19937 &random)
{
    std::uniform_int_distribution<int> celsius(150, 250);
    return QStringLiteral("<device identifier=\"%1\" id=\"%2\" functionbitmask=\"320\" fwversion=\"05.08\" "
                          "manufacturer=\"AVM\" productname=\"FRITZ!DECT 301\">"
                          "<present>1</present><txbusy>0</txbusy><name>Thermostat %3</name>"
                          "<battery>80</battery><batterylow>0</batterylow>"
                          "<temperature><celsius>%4</celsius><offset>-10</offset></temperature>%5"
                          "</device>")
        .arg(deviceAin(index))
        .arg(id)
        .arg(index)
        .arg(celsius(random))
        .arg(hkrBody(random, false));
}

QString sensorEntry(int index, int id, std::mt19937 &random)
{
    std::uniform_int_distribution<int> celsius(-100, 300);
    return QStringLiteral(
               "<device identifier=\"%1\" id=\"%2\" functionbitmask=\"1048864\" fwversion=\"05.10\" "
               "manufacturer=\"AVM\" productname=\"FRITZ!DECT 440\">"
               "<present>1</present><txbusy>0</txbusy><name>Sensor %3</name>"
               "<battery>90</battery><batterylow>0</batterylow>"
               "<temperature><celsius>%4</celsius><offset>0</offset></temperature>"
               "<humidity><rel_humidity>61</rel_humidity></humidity>"
               "</device>")
        .arg(deviceAin(index))
        .arg(id)
        .arg(index)
        .arg(celsius(random));
}

// The identifier is "grp" and the index as six hexadecimal digits, so entry 19 becomes
// "grp000013". The single member is the id of the entry just before: a group sits at an index with
// remainder 19 modulo 20, hence its neighbour has remainder 2 modulo 4 and is a thermostat. For
// entry 19 that is id 34.
QString groupEntry(int index, int id, std::mt19937 &random)
{
    return QStringLiteral("<group synchronized=\"1\" identifier=\"grp%1\" id=\"%2\" functionbitmask=\"4160\" "
                          "fwversion=\"1.0\" manufacturer=\"AVM\" productname=\"\">"
                          "<present>1</present><txbusy>0</txbusy><name>Group %3</name>%4"
                          "<groupinfo><masterdeviceid>0</masterdeviceid><members>%5</members></groupinfo>"
                          "</group>")
        .arg(index, 6, 16, QLatin1Char('0'))
        .arg(id)
        .arg(index)
        .arg(hkrBody(random, true))
        .arg(16 + index - 1);
}

} // namespace

QByteArray deviceListXml(int count)
{
    // Seeding with the count makes a list of the same length repeatable between runs, while lists
    // of different lengths get different values.
    std::mt19937 random(20260101u + unsigned(count));
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><devicelist version=\"1\" fwversion=\"7.57\">");
    for (int i = 0; i < count; ++i) {
        // Entry 239 has id 255 and, being a group, carries 767, whose low eight bits are again
        // 255. One entry more would overflow those eight bits, hence the limit of 240.
        const int id = 16 + i;
        // Tested before the remainders of 4, since 19, 39 and so on would also match the sensor
        // case. Twenty entries in a row thus hold ten outlets, five thermostats, four sensors and
        // one group.
        if (i % 20 == 19)
            xml += groupEntry(i, 512 + id, random); // groups count from 900 on a router; low bits stay unique
        else if (i % 4 == 2)
            xml += thermostatEntry(i, id, random);
        else if (i % 4 == 3)
            xml += sensorEntry(i, id, random);
        else
            xml += outletEntry(i, id, random);
    }
    xml += QStringLiteral("</devicelist>");
    return xml.toUtf8();
}

// ---------------------------------------------------------------------------------------------
// Readings file

namespace {

// sqlite3_step() reports success as SQLITE_DONE or SQLITE_ROW and the other calls as SQLITE_OK, so
// one test serves them all. Anything else prints SQLite's message and exits.
void check(sqlite3 *db, int rc, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "bench: %s failed: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void exec(sqlite3 *db, const char *sql)
{
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql);
}

// One device's readings, moving as real ones do.
struct DeviceState
{
    int kind = 0; // 0 outlet, 1 thermostat, 2 sensor
    double volt = 230;
    double power = 40;
    double energyWh = 100000;
    double temp = 21.0;
};

double oneDecimal(double value)
{
    return std::round(value * 10.0) / 10.0;
}

// Fills the table moment by moment with one prepared statement, devices in the inner loop. It
// expects the table to exist and a transaction to be open; without the transaction SQLite would
// commit each row by itself, which is far slower over millions of rows.
void writeRows(sqlite3 *db, const ReadingsFile &layout)
{
    sqlite3_stmt *insert = nullptr;
    // The statement says "Time" where the table is created with "TIME"; SQLite compares column
    // names without regard to case.
    check(db,
          sqlite3_prepare_v2(
              db,
              "INSERT INTO \"Energy\" (\"Date\", \"Time\", \"Volt\", \"Power\", \"Current\", \"Temp\", "
              "\"AIN\", \"DevID\") VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              -1, &insert, nullptr),
          "prepare");

    std::mt19937 random(7u);
    std::normal_distribution<double> step(0.0, 1.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    QList<DeviceState> devices(layout.devices);
    QList<QByteArray> ains;
    for (int d = 0; d < layout.devices; ++d) {
        // The kind follows d % 3 here but i % 4 in deviceListXml(), so a device of the same index
        // can be of another kind there.
        devices[d].kind = d % 3;
        ains.append(deviceAin(d).toUtf8());
    }

    // One step less than the number of readings, because the last moment is itself a reading. For
    // 90 * 8640 readings ending on 2025-12-31 at 23:59:50 the first falls on 2025-10-03 at
    // 00:00:00.
    QDateTime moment = layout.last.addSecs(-qint64(layout.stepSeconds) * (layout.readingsPerDevice - 1));
    QDate day = moment.date();
    int seconds = moment.time().msecsSinceStartOfDay() / 1000;
    QByteArray date = day.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    for (qint64 n = 0; n < layout.readingsPerDevice; ++n) {
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
        for (int d = 0; d < layout.devices; ++d) {
            DeviceState &s = devices[d];
            // Columns that a kind does not fill keep -1. A thermostat row has a value only in
            // Temp, and a row of kind 2 has -1 in all four.
            double volt = -1;
            double power = -1;
            double current = -1;
            double temp = -1;
            if (s.kind == 0) {
                if (chance(random) < 0.05)
                    s.volt = std::clamp(s.volt + (chance(random) < 0.5 ? -1 : 1), 225.0, 235.0);
                s.power = std::max(0.0, s.power + step(random) * 2.0);
                // Watts times seconds, divided by 3600, gives watt-hours: 40 W over 10 s adds
                // about 0.11 Wh. The sum stays unrounded in the state, so steps this small are not
                // lost.
                s.energyWh += s.power * layout.stepSeconds / 3600.0;
                if (chance(random) < 0.02)
                    s.temp = std::clamp(s.temp + (chance(random) < 0.5 ? -0.1 : 0.1), 15.0, 30.0);
                volt = s.volt;
                power = oneDecimal(s.power);
                // The Current column receives the meter total in whole kWh, not amperes: 100000 Wh
                // is stored as 100.
                current = std::round(s.energyWh / 1000.0);
                temp = oneDecimal(s.temp);
            } else if (s.kind == 1) {
                if (chance(random) < 0.01)
                    s.temp = std::clamp(s.temp + (chance(random) < 0.5 ? -0.5 : 0.5), 16.0, 24.0);
                temp = s.temp;
            }
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so date,
            // time and the address must stay unchanged until the step below has run. The date is
            // therefore replaced after the device loop, and every row binds all its parameters
            // again.
            sqlite3_bind_text(insert, 1, date.constData(), int(date.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, time, 8, SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, volt);
            sqlite3_bind_double(insert, 4, power);
            sqlite3_bind_double(insert, 5, current);
            sqlite3_bind_double(insert, 6, temp);
            sqlite3_bind_text(insert, 7, ains[d].constData(), int(ains[d].size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 8, 16 + d);
            check(db, sqlite3_step(insert), "insert");
            sqlite3_reset(insert);
        }
        // Local wall-clock texts, as the cycle writes them; a day has 86400 of them.
        seconds += layout.stepSeconds;
        // One subtraction is enough as long as a step is no longer than a day. The date text is
        // rebuilt just here, once per day, instead of for every row.
        if (seconds >= 86400) {
            seconds -= 86400;
            day = day.addDays(1);
            date = day.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        }
    }
    // Has to happen before the caller closes the database, as sqlite3_close() refuses while a
    // statement is still open.
    sqlite3_finalize(insert);
}

// Forces the data to disk although the database was written with synchronous = OFF. Called before
// the rename, it lowers the chance that a crash leaves the final name on a file whose contents
// never arrived.
void flushFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// At one reading every 10 seconds a day has 8640, so this covers 90 days, or a single day in a
// smoke run. The count is part of the file name, which keeps layouts of different length apart.
ReadingsFile quarterReadings()
{
    ReadingsFile layout;
    layout.devices = 10;
    layout.readingsPerDevice = smokeRun() ? 8640 : 90 * 8640;
    layout.fileName = QStringLiteral("quarter-10x%1.db").arg(layout.readingsPerDevice);
    // UTC has no clock changes, so stepping back over the whole span lands on an exact midnight
    // and each day gets its full 8640 readings.
    layout.last = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 50), Qt::UTC);
    return layout;
}

ReadingsFile yearReadings()
{
    ReadingsFile layout;
    layout.devices = 3;
    layout.readingsPerDevice = smokeRun() ? 8640 : 365 * 8640;
    layout.fileName = QStringLiteral("year-3x%1.db").arg(layout.readingsPerDevice);
    layout.last = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 50), Qt::UTC);
    return layout;
}

// 20000 readings at 10-second steps reach back a little over two days, to 2025-12-29 at 16:26:40.
// The smoke run has 200 per device, 10000 rows in all.
ReadingsFile millionReadings()
{
    ReadingsFile layout;
    layout.devices = 50;
    layout.readingsPerDevice = smokeRun() ? 200 : 20000;
    layout.fileName = QStringLiteral("million-50x%1.db").arg(layout.readingsPerDevice);
    layout.last = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 50), Qt::UTC);
    return layout;
}

// Given in local time, whereas the layouts use UTC. The rows hold plain date and time texts
// without a zone, so this clock reads nine seconds after the last of them wherever the benchmark
// runs.
QDateTime quarterNow()
{
    return QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59));
}

QString ensureReadingsFile(const ReadingsFile &layout)
{
    const QString path = dataDir() + QLatin1Char('/') + layout.fileName;
    // Existence is the whole test. A change to the generator that leaves the file name as it was
    // takes effect only after the kept file has been deleted.
    if (QFileInfo::exists(path))
        return path;

    // Remains of an interrupted run are removed together with their journal files, because SQLite
    // would otherwise open the old database, or apply an old journal to the new one.
    const QString partial = path + QStringLiteral(".part");
    for (const QString &suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(partial + suffix);

    std::fprintf(stderr, "bench: generating %s (%lld rows)...\n", qPrintable(path), layout.rows());
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(partial).constData(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "bench: cannot create %s\n", qPrintable(partial));
        std::exit(1);
    }
    // Without a rollback journal and without syncing, a crash can ruin the file. That costs
    // nothing here, as the partial file is thrown away on the next run. The negative cache size is
    // in KiB, so -65536 means 64 MiB.
    exec(db, "PRAGMA journal_mode = OFF");
    exec(db, "PRAGMA synchronous = OFF");
    exec(db, "PRAGMA cache_size = -65536");
    // The table exactly as the program creates it, but without its index: the program adds that itself.
    exec(db, "CREATE TABLE \"Energy\" (\"Date\" TEXT, \"TIME\" TEXT, \"Volt\" REAL, \"Power\" REAL, "
             "\"Current\" REAL, \"Temp\" REAL, \"AIN\" TEXT, \"DevID\" INTEGER)");
    exec(db, "BEGIN");
    writeRows(db, layout);
    exec(db, "COMMIT");
    sqlite3_close(db);
    std::fprintf(stderr, "bench: rows written in %.1f s\n", timer.elapsed() / 1000.0);

    // What the program does with an older file: its first open finds the index missing, and the
    // index builder adds it (here on this thread, as the benchmarks want the finished file).
    timer.restart();
    {
        TextLog log;
        EnergyDatabase energy;
        energy.setLog(&log);
        energy.setFileName(partial);
        energy.setTableName(QStringLiteral("Energy"));
        // Each step runs only if the one before succeeded. An index that is already there counts
        // as a failure too, since the file is meant to arrive without one. The connection is
        // closed before buildIndex() gets to work on the file by its name.
        const bool opened = energy.open().ok() && energy.isIndexMissing() && energy.close().ok();
        const Result<EnergyDatabase::IndexBuild> built =
            opened
                ? EnergyDatabase::buildIndex(partial, QStringLiteral("Energy"))
                : Result<EnergyDatabase::IndexBuild>(Error{ErrorKind::General, QStringLiteral("not opened")});
        // Strict on purpose of the kept result: a build that reports something other than Built,
        // or a single log entry, stops the run before the file gets its final name.
        if (!built || built.value() != EnergyDatabase::IndexBuild::Built || log.count() > 0) {
            const QString why = built ? QStringLiteral("no index built") : built.error().message;
            std::fprintf(stderr, "bench: preparing the generated file failed:\n%s\n%s\n",
                         qPrintable(log.text()), qPrintable(why));
            std::exit(1);
        }
    }
    std::fprintf(stderr, "bench: the program's index built in %.1f s\n", timer.elapsed() / 1000.0);

    flushFile(partial);
    if (!QFile::rename(partial, path)) {
        std::fprintf(stderr, "bench: cannot rename %s\n", qPrintable(partial));
        std::exit(1);
    }
    return path;
}

bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy() does not overwrite, so the target has to go first. Its -wal and -shm go with
    // it, because SQLite could apply a leftover log to the new contents. Just the main file is
    // copied, so anything still in the source's own -wal is not carried over.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(to + suffix);
    return QFile::copy(from, to);
}

// ---------------------------------------------------------------------------------------------
// Page cache and memory

double cachedShare(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    double share = -1;
    // An empty file cannot be mapped, and it would also lead to a division by zero pages; it
    // reports -1 like a file that cannot be opened.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Mapping alone reads nothing in, so the measurement does not disturb the cache it looks
        // at. mincore() then fills one byte per page.
        void *map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            // Rounded up so that a partly filled last page counts: 4097 bytes with 4096-byte pages
            // make 2.
            const size_t pages = (size_t(st.st_size) + size_t(page) - 1) / size_t(page);
            std::vector<unsigned char> resident(pages);
            if (::mincore(map, size_t(st.st_size), resident.data()) == 0) {
                size_t count = 0;
                for (unsigned char r : resident)
                    count += r & 1;
                share = double(count) / double(pages);
            }
            ::munmap(map, size_t(st.st_size));
        }
    }
    ::close(fd);
    return share;
}

// The journal files may be absent and are then skipped. The advice is a request that the kernel
// need not follow in full, for instance for pages still mapped elsewhere, so the result is
// measured afterwards instead of assumed.
double dropFileCache(const QString &dbFile)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const int fd = ::open(QFile::encodeName(dbFile + suffix).constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd); // only clean pages can be dropped
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return cachedShare(dbFile);
}

namespace {

// The key includes the colon. From a line such as "VmRSS:   2048 kB" the rest is trimmed, cut at
// the first space and divided by 1024, giving 2. A missing file or key gives -1.
double statusMiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted(key);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(wanted)) {
            const QByteArray kb = line.mid(wanted.size()).trimmed().split(' ').value(0);
            return kb.toDouble() / 1024.0;
        }
    }
    return -1;
}

} // namespace

double peakResidentMiB()
{
    return statusMiB("VmHWM:");
}

double residentMiB()
{
    return statusMiB("VmRSS:");
}

// ---------------------------------------------------------------------------------------------
// Running and the ratios

namespace {

// Prints like the console reporter and also keeps one timing per benchmark name, which
// runBenchmarks() looks up once all benchmarks have finished.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : benchmark::ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                m_failed = true;
                continue;
            }
            // The run name lacks the suffix that aggregates get when printed, so single runs and
            // their median share one key. Among the aggregates only the median is kept; mean and
            // deviation would overwrite it otherwise.
            const QString name = QString::fromStdString(run.run_name.str());
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            Times &t = m_times[name];
            // A median beats a single run of the same name.
            if (t.fromMedian && run.run_type != Run::RT_Aggregate)
                continue;
            // Adjusted times are per iteration and expressed in the run's own unit, so the unit
            // has to be stored with them.
            t.real = run.GetAdjustedRealTime();
            t.cpu = run.GetAdjustedCPUTime();
            t.unit = QString::fromLatin1(benchmark::GetTimeUnitString(run.time_unit));
            t.fromMedian = run.run_type == Run::RT_Aggregate;
        }
    }

    struct Times
    {
        double real = 0;
        double cpu = 0;
        QString unit;
        bool fromMedian = false;
    };

    // The pointer leads into the map and holds while no further runs are reported; null means that
    // no usable run had this name.
    const Times *find(const QString &name) const
    {
        auto it = m_times.constFind(name);
        return it == m_times.constEnd() ? nullptr : &*it;
    }

    bool failed() const { return m_failed; }

private:
    QMap<QString, Times> m_times;
    bool m_failed = false;
};

} // namespace

int runBenchmarks(int argc, char **argv, const QList<Ratio> &ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool header = false;
    for (const Ratio &ratio : ratios) {
        const RatioReporter::Times *measured = reporter.find(ratio.measured);
        const RatioReporter::Times *reference = reporter.find(ratio.reference);
        // A name can be missing because a filter left the benchmark out or because it failed.
        // Times in different units are not converted, so such a pair is skipped as well.
        if (!measured || !reference || measured->unit != reference->unit)
            continue;
        const bool cpu = ratio.what == QLatin1String("cpu");
        const double a = cpu ? measured->cpu : measured->real;
        const double b = cpu ? reference->cpu : reference->real;
        if (b <= 0)
            continue;
        // Printed with the first usable ratio, so a run without any shows no empty heading. The
        // word for medians or single runs is taken from that first pair.
        if (!header) {
            std::printf("\nRatios (measured / reference, %s):\n",
                        measured->fromMedian ? "medians" : "single runs");
            header = true;
        }
        // Smaller is better: 3 ms against 2 ms gives 1.50x, which meets a limit of 1.60. A missed
        // target is only printed; the exit code depends on failed benchmarks, not on ratios.
        const double r = a / b;
        std::printf("  %-44s / %-44s %s %.2fx (target <= %.2fx: %s)\n", qPrintable(ratio.measured),
                    qPrintable(ratio.reference), qPrintable(ratio.what), r, ratio.limit,
                    r <= ratio.limit ? "met" : "MISSED");
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    if (reporter.failed()) {
        std::fprintf(stderr, "bench: a benchmark failed\n");
        return 1;
    }
    return 0;
}

} // namespace bench
