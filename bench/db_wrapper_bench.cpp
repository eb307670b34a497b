// 100,000 rows written in one transaction and read back in full, through the database wrapper and
// through plain sqlite3 calls on the same library build (SQLite3 Multiple Ciphers, both stores
// encrypted with the same key). The ratio shows what the wrapper's statement building, typed
// binding and result values cost on top of SQLite itself.
//
// Every operation runs on the calling thread, so the figures are that thread's CPU time: on a
// shared machine the wall time also counts the time other processes held the core. Each fetch
// benchmark reads once before it starts timing (the first large result of a process pays for
// growing the heap), and each benchmark runs several times, interleaved with the others; the
// ratios compare medians.

#include "Services/DataWarehouse/DBWrapper.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 100000;
const std::vector<uint8_t> kKey(32, 0x3c);
const char* const kCreateTable =
    "DROP TABLE IF EXISTS Items; CREATE TABLE Items(_id INTEGER PRIMARY KEY AUTOINCREMENT, KEY TEXT UNIQUE NOT NULL, "
    "VALUE TEXT, COUNT INTEGER, DATA BLOB);";

struct Row {
    std::string key;
    std::string value;
    int64_t count;
    std::vector<uint8_t> data;
};

std::filesystem::path gFolder;
std::vector<Row> gRows;
std::vector<std::vector<DatabaseWrapper::DBType>> gWrapperRows;

constexpr int kRepetitions = 5;

// Seconds per iteration of each run of one benchmark.
struct Measured {
    std::vector<double> perIteration;
    double median() const
    {
        if (perIteration.empty()) {
            return 0;
        }
        std::vector<double> sorted = perIteration;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};
Measured gWrapperInsert, gSqliteInsert, gWrapperFetch, gWrapperFetchLimited, gSqliteFetch;

void makeRows()
{
    for (int i = 0; i < kRows; ++i) {
        Row row{"key-" + std::to_string(i), "value of row " + std::to_string(i), i * 7, std::vector<uint8_t>(16)};
        for (size_t b = 0; b < row.data.size(); ++b) {
            row.data[b] = static_cast<uint8_t>(i + static_cast<int>(b));
        }
        gWrapperRows.push_back({row.key, row.value, row.count, row.data});
        gRows.push_back(std::move(row));
    }
}

std::shared_ptr<DatabaseWrapper::DBWrapper> openWrapper()
{
    return std::dynamic_pointer_cast<DatabaseWrapper::DBWrapper>(DatabaseWrapper::createDBWrapper(
        nullptr, [] {}, (gFolder / "wrapper.db").string(), kKey, false, "bench", false, false));
}

sqlite3* openPlain()
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((gFolder / "plain.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        return nullptr;
    }
    sqlite3_key_v2(db, nullptr, kKey.data(), static_cast<int>(kKey.size()));
    return db;
}

void insertPlain(sqlite3* db)
{
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO Items (_id,KEY,VALUE,COUNT,DATA) VALUES (NULL, ?1,?2,?3,?4)", -1,
                       &statement, nullptr);
    for (const auto& row : gRows) {
        sqlite3_bind_text(statement, 1, row.key.data(), static_cast<int>(row.key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, row.value.data(), static_cast<int>(row.value.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 3, row.count);
        sqlite3_bind_blob(statement, 4, row.data.data(), static_cast<int>(row.data.size()), SQLITE_STATIC);
        sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
}

// Every cell into owned values, as the wrapper's result holds them.
size_t fetchPlain(sqlite3* db)
{
    std::vector<int64_t> ids;
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::vector<int64_t> counts;
    std::vector<std::vector<uint8_t>> data;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM Items", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(statement, 0));
        keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                          static_cast<size_t>(sqlite3_column_bytes(statement, 1)));
        values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                            static_cast<size_t>(sqlite3_column_bytes(statement, 2)));
        counts.push_back(sqlite3_column_int64(statement, 3));
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 4));
        data.emplace_back(bytes, bytes + sqlite3_column_bytes(statement, 4));
    }
    sqlite3_finalize(statement);
    return ids.size();
}

void BM_WrapperInsert(benchmark::State& state)
{
    auto wrapper = openWrapper();
    for (auto _ : state) {
        state.PauseTiming();
        wrapper->execute(kCreateTable, true);
        state.ResumeTiming();
        if (!wrapper->insertIntoDatabaseSync("Items", {"KEY", "VALUE", "COUNT", "DATA"}, gWrapperRows, false, true)) {
            state.SkipWithError("wrapper insert failed");
            return;
        }
    }
}

void BM_Sqlite3Insert(benchmark::State& state)
{
    sqlite3* db = openPlain();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        insertPlain(db);
    }
    sqlite3_close(db);
}

// An unlimited fetch sizes its result from the table before it reads; with a limit it takes the
// limit. The second form shows what that sizing costs.
void wrapperFetch(benchmark::State& state, uint64_t limit)
{
    auto wrapper = openWrapper();
    wrapper->execute(kCreateTable, true);
    wrapper->insertIntoDatabaseSync("Items", {"KEY", "VALUE", "COUNT", "DATA"}, gWrapperRows, false, true);
    (void)wrapper->fetchFromDatabaseSync("Items", DatabaseWrapper::DBConditions{}, limit, "", false);
    for (auto _ : state) {
        const auto results = wrapper->fetchFromDatabaseSync("Items", DatabaseWrapper::DBConditions{}, limit, "", false);
        if (results.rowCount() != static_cast<size_t>(kRows)) {
            state.SkipWithError("wrapper fetch incomplete");
            return;
        }
        benchmark::DoNotOptimize(results.values.data());
    }
}

void BM_WrapperFetch(benchmark::State& state)
{
    wrapperFetch(state, 0);
}

void BM_WrapperFetchLimited(benchmark::State& state)
{
    wrapperFetch(state, kRows);
}

void BM_Sqlite3Fetch(benchmark::State& state)
{
    sqlite3* db = openPlain();
    sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
    insertPlain(db);
    (void)fetchPlain(db);
    for (auto _ : state) {
        if (fetchPlain(db) != static_cast<size_t>(kRows)) {
            state.SkipWithError("plain fetch incomplete");
            break;
        }
    }
    sqlite3_close(db);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            Measured* target = nullptr;
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_WrapperInsert", 0) == 0) {
                target = &gWrapperInsert;
            } else if (name.rfind("BM_Sqlite3Insert", 0) == 0) {
                target = &gSqliteInsert;
            } else if (name.rfind("BM_WrapperFetchLimited", 0) == 0) {
                target = &gWrapperFetchLimited;
            } else if (name.rfind("BM_WrapperFetch", 0) == 0) {
                target = &gWrapperFetch;
            } else if (name.rfind("BM_Sqlite3Fetch", 0) == 0) {
                target = &gSqliteFetch;
            }
            if (target && run.iterations > 0) {
                target->perIteration.push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
            }
        }
    }
};

void printRatio(const char* what, const Measured& ours, const Measured& reference)
{
    const double oursS = ours.median();
    const double referenceS = reference.median();
    if (oursS <= 0 || referenceS <= 0) {
        return;
    }
    std::printf("%s: wrapper %.1f ms, plain sqlite3 %.1f ms (CPU, median of %d runs), ratio (wrapper / sqlite3) %.3f\n",
                what, oursS * 1e3, referenceS * 1e3, kRepetitions, oursS / referenceS);
}

} // namespace

BENCHMARK(BM_WrapperInsert)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(kRepetitions);
BENCHMARK(BM_Sqlite3Insert)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(kRepetitions);
BENCHMARK(BM_WrapperFetch)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(kRepetitions);
BENCHMARK(BM_WrapperFetchLimited)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(kRepetitions);
BENCHMARK(BM_Sqlite3Fetch)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    // Runs of the two sides alternate in random order, so a change of load on the shared machine
    // falls on both instead of on whichever ran at that moment. A flag given later wins.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int argumentCount = static_cast<int>(arguments.size());
    benchmark::Initialize(&argumentCount, arguments.data());
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/perivox-db-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    gFolder = pattern;
    sqlite3_initialize();
    makeRows();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);

    std::printf("%d rows, encrypted stores, one transaction per insert run\n", kRows);
    printRatio("insert", gWrapperInsert, gSqliteInsert);
    printRatio("full fetch", gWrapperFetch, gSqliteFetch);
    printRatio("full fetch with a limit (sized from the limit)", gWrapperFetchLimited, gSqliteFetch);
    return 0;
}
