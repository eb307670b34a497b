/*
 * Exercises a database wrapper against real encrypted SQLite files: opening and keying, its task
 * queue, transactions, journal modes, error reports and migration helpers. A tracker moved into
 * the wrapper records its calls in a structure shared with the test, so results can be checked
 * even from the worker thread. Statements are either executed directly or posted as tasks, and
 * posted tasks wait until initThreadPool is called. Tests that depend on timing hold the worker
 * with a promise or a latch instead of sleeping. Functions that are replaced for a test are put
 * back in TearDown.
 */
#include "Services/DataWarehouse/DBWrapper.h"

#include "Utilities/Time.h"

#include "testing/Eventually.h"
#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include "testing/QuickKeyDerivation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

using DatabaseWrapper::DBWrapper;
using DatabaseWrapper::Transaction;

namespace {

// Stores made by the helper share this key unless a test passes another, so a file can be reopened
// within a test.
const std::vector<uint8_t> kKey(32, 0xa5);

// What the wrapper handed to its metrics tracker; shared with the test, which keeps it after the
// wrapper took the tracker.
struct TrackerCalls {
    struct Report {
        std::string operation;
        uint32_t code;
        std::string table;
        int64_t databaseSize;
        int64_t journalSize;
        std::string message;
    };
    // Guards the fields below: the worker thread records into them while the test reads.
    std::mutex mutex;
    std::vector<Report> reports;
    std::vector<std::string> queued;
    std::vector<std::pair<std::string, int64_t>> durations;
    std::vector<std::vector<std::string>> telemetry;
    int telemetryReports = 0;
    int enabled = 0;

    // Gives the test its own copy, so it can check reports without holding the lock while the
    // wrapper keeps working.
    std::vector<Report> reportsCopy()
    {
        std::lock_guard lock(mutex);
        return reports;
    }
};

class RecordingTracker : public IDatabaseMetricsTracker {
public:
    explicit RecordingTracker(std::shared_ptr<TrackerCalls> calls)
        : mCalls(std::move(calls))
    {
    }
    void reportError(const std::string& operation, uint32_t code, const std::string& table, int64_t databaseSize,
                     int64_t journalSize, const std::string& message) override
    {
        std::lock_guard lock(mCalls->mutex);
        mCalls->reports.push_back({operation, code, table, databaseSize, journalSize, message});
    }
    void recordTaskQueued(const std::string& name) override
    {
        std::lock_guard lock(mCalls->mutex);
        mCalls->queued.push_back(name);
    }
    void recordTaskDuration(const std::string& name, int64_t ms) override
    {
        std::lock_guard lock(mCalls->mutex);
        mCalls->durations.emplace_back(name, ms);
    }
    void recordTaskTelemetry(const std::vector<std::string>& names) override
    {
        std::lock_guard lock(mCalls->mutex);
        mCalls->telemetry.push_back(names);
    }
    void reportTaskTelemetry() override
    {
        std::lock_guard lock(mCalls->mutex);
        ++mCalls->telemetryReports;
    }
    void enableMetricsReporting() override
    {
        std::lock_guard lock(mCalls->mutex);
        ++mCalls->enabled;
    }

private:
    std::shared_ptr<TrackerCalls> mCalls;
};

// A latch with a generous limit, so a broken build fails instead of hanging.
class Latch {
public:
    // Despite the name the count goes up, and waitFor asks for at least a given number. One latch
    // can so serve several stages of a test, such as two tasks first and a third later.
    void countDown()
    {
        std::lock_guard lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock lock(mMutex);
        // The count is compared before sleeping, so signals given before the wait are not lost. On
        // timeout the result is false and the test fails.
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mCount >= count; });
    }
    int count()
    {
        std::lock_guard lock(mMutex);
        return mCount;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
};

class DBWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log.clear();
        store_testing::openStoresDerivingKeysQuickly();
    }
    // These hooks are process-wide and the replacements refer to locals of a test. Resetting them
    // here also covers a test that leaves early through a failed assertion.
    void TearDown() override
    {
        dovra::time::systemTimeSource.reset();
        database::sqliteOpenFunction.reset();
        database::sqliteCloseFunction.reset();
        dbThreadPoolFactory.reset();
    }

    // The wrapper takes the tracker, while the test goes on reading through calls. The corruption
    // callback counts in a fixture member.
    std::shared_ptr<DBWrapper> makeWrapper(const std::string& file = "store.db",
                                           const std::vector<uint8_t>& key = kKey, bool withTracker = true,
                                           bool trace = false)
    {
        std::unique_ptr<IDatabaseMetricsTracker> tracker;
        if (withTracker) {
            tracker = std::make_unique<RecordingTracker>(calls);
        }
        auto wrapper = DatabaseWrapper::createDBWrapper(std::move(tracker), [this] { ++corruptionCallbacks; },
                                                        (folder / file).string(), key, false, "user-store", false,
                                                        trace);
        return std::dynamic_pointer_cast<DBWrapper>(wrapper);
    }

    // Prepares directly on the connection, past the task queue, so it works before the queue is
    // started and after it has stopped. A result of -1 means that no row came back.
    int64_t count(DBWrapper& wrapper, const std::string& table)
    {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(wrapper.connection().prepare("SELECT count(*) FROM " + table, &statement), SQLITE_OK);
        int64_t rows = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    // Preparing is enough: SQLite looks up the table then and fails if it is missing, in which
    // case the statement stays null. Finalizing a null statement is a harmless no-op.
    bool tableExists(DBWrapper& wrapper, const std::string& table)
    {
        sqlite3_stmt* statement = nullptr;
        const int code = wrapper.connection().prepare("SELECT 1 FROM " + table, &statement);
        sqlite3_finalize(statement);
        return code == SQLITE_OK;
    }

    testing_support::TempDataFolder folder{"db-wrapper"};
    testing_support::LogCapture& log = testing_support::LogCapture::instance();
    std::shared_ptr<TrackerCalls> calls = std::make_shared<TrackerCalls>();
    // Atomic because the callback may be run on a thread other than the test's.
    std::atomic<int> corruptionCallbacks{0};
};

// The scheduler state of one of this process's threads ('S' while it sleeps, for example on a
// lock); false when the thread is gone.
bool threadIsSleeping(pid_t thread)
{
    // Linux exposes one such file for each thread of the process, named by the kernel thread id
    // and not by std::thread::id.
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The state follows the command name, which is in parentheses and may hold blanks.
    const auto close = line.rfind(')');
    // For a line like "123 (db test) S 1" the last ')' is followed by a blank and then the state
    // letter, two places on. The search goes from the end because the command name may itself
    // contain a parenthesis.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

std::string fileHeader(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Filled with zeros first, so a file shorter than 16 bytes gives a padded header and not a
    // shorter string.
    std::string header(16, '\0');
    in.read(header.data(), 16);
    return header;
}

} // namespace

TEST_F(DBWrapperTest, OpensAnEncryptedStoreFile)
{
    auto wrapper = makeWrapper();
    ASSERT_TRUE(wrapper->isOpen());
    EXPECT_FALSE(wrapper->isReadOnly());
    wrapper->execute("CREATE TABLE KeyValue(KEY TEXT UNIQUE NOT NULL, VALUE TEXT NOT NULL);", true);
    wrapper->execute("INSERT INTO KeyValue VALUES('k', 'v');", true);
    EXPECT_TRUE(log.contains("opened db - user-store", "Debug"));
    EXPECT_TRUE(log.contains("journal mode = delete", "Info"));
    // Releases the store before its file is read and opened a second time.
    wrapper.reset();

    // An unencrypted SQLite file starts with these 16 bytes. The length is given explicitly, as
    // otherwise the string would end before the terminating zero and could not equal a 16-byte
    // header.
    EXPECT_NE(fileHeader(folder / "store.db"), std::string("SQLite format 3\0", 16));

    auto reopened = makeWrapper();
    EXPECT_EQ(count(*reopened, "KeyValue"), 1);
}

TEST_F(DBWrapperTest, WrongKeyFailsOnTheFirstRead)
{
    // Puts a page into the file. A store that is still empty has nothing to decrypt, and a wrong
    // key would go unnoticed.
    makeWrapper()->execute("CREATE TABLE t(a);", true);
    auto wrongKey = kKey;
    // Changes one byte of the key, so that just the last of the 32 differs.
    wrongKey[31] ^= 0xff;
    auto wrapper = makeWrapper("store.db", wrongKey);
    EXPECT_TRUE(wrapper->isOpen()) << "keying does not read the file";
    // The mismatch shows up as SQLITE_NOTADB, because the wrongly decrypted first page does not
    // look like a database.
    try {
        wrapper->execute("SELECT count(*) FROM sqlite_master;", true);
        FAIL() << "a wrong key must not read the store";
    } catch (const database::SQLiteException& e) {
        EXPECT_EQ(e.code(), SQLITE_NOTADB);
    }
}

TEST_F(DBWrapperTest, UnopenableStoreGivesAClosedWrapperAndOneReport)
{
    // SQLite creates a missing file but not a missing folder, so opening fails with code 14,
    // SQLITE_CANTOPEN. The caller still gets a wrapper, and has to ask isOpen.
    auto wrapper = makeWrapper("missing-folder/store.db");
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->isOpen());
    EXPECT_TRUE(log.contains("Error code for exception: 14", "Error"));
    EXPECT_TRUE(log.contains("Failed to open database: " + (folder / "missing-folder/store.db").string(), "Error"));
    EXPECT_TRUE(log.contains("Couldn't open the persistent database, error_code: 14 (SQLITE_CANTOPEN)", "Error"));
    const auto reports = calls->reportsCopy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "open");
    EXPECT_EQ(reports[0].code, 14u);
    EXPECT_EQ(reports[0].table, "n/a");
    // A size of -1 stands for a file that is not there; this holds for both the store and its
    // journal.
    EXPECT_EQ(reports[0].databaseSize, -1);
    EXPECT_EQ(reports[0].journalSize, -1);
    EXPECT_EQ(reports[0].message, "Couldn't open the persistent database, error_code: 14 (SQLITE_CANTOPEN)");
}

TEST_F(DBWrapperTest, AKeyThatCannotBeAppliedLeavesTheStoreReallyClosed)
{
    std::vector<sqlite3*> opened;
    std::vector<sqlite3*> closed;
    // Both hooks pass the call on to SQLite and note the handle, so opens and closes can be paired
    // up. SQLite can hand out a handle even when opening fails, and that handle has to be closed
    // too.
    database::sqliteOpenFunction.set([&](const char* name, sqlite3** handle, int flags, const char* vfs) {
        const int code = sqlite3_open_v2(name, handle, flags, vfs);
        opened.push_back(*handle);
        return code;
    });
    database::sqliteCloseFunction.set([&](sqlite3* handle) {
        closed.push_back(handle);
        return sqlite3_close(handle);
    });
    // This SQLite refuses keys for in-memory databases: a real failure of the key call.
    auto wrapper = std::dynamic_pointer_cast<DBWrapper>(DatabaseWrapper::createDBWrapper(
        std::make_unique<RecordingTracker>(calls), [] {}, ":memory:", kKey, false, "user-store", false, false));
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->isOpen());
    ASSERT_EQ(opened.size(), 1u);
    // Compares the handles themselves and not just how many there were: the one opened is the one
    // closed, and it is closed once.
    EXPECT_EQ(closed, opened) << "the handle of the failed open is released at once";
    EXPECT_FALSE(wrapper->connection().isOpen());
    // If the handle had stayed open, this statement would succeed and write to an unencrypted
    // store.
    EXPECT_THROW(wrapper->execute("CREATE TABLE plain(a);", true), database::SQLiteException)
        << "no statement may run on an unkeyed handle behind a closed wrapper";
    const auto reports = calls->reportsCopy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "open");
}

TEST_F(DBWrapperTest, CloseAndReopen)
{
    auto wrapper = makeWrapper();
    wrapper->execute("CREATE TABLE t(a);", true);
    wrapper->close();
    EXPECT_FALSE(wrapper->isOpen());
    EXPECT_TRUE(log.contains("closed db - user-store", "Debug"));
    wrapper->reopen();
    EXPECT_TRUE(log.contains("reopening user-store", "Debug"));
    EXPECT_TRUE(wrapper->isOpen());
    // A count of 0 rather than a failed prepare shows that the table created before the close is
    // found again.
    EXPECT_EQ(count(*wrapper, "t"), 0);

    wrapper->close();
    std::filesystem::remove(folder / "store.db");
    std::filesystem::create_directory(folder / "store.db"); // a folder cannot be opened as a store
    wrapper->reopen();
    EXPECT_FALSE(wrapper->isOpen());
    const auto reports = calls->reportsCopy();
    // One report in all, so the successful reopen above added none. Its operation is "reopen",
    // which tells it apart from a failed first open.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "reopen");
}

TEST_F(DBWrapperTest, QueuedTasksWaitForTheStoreAndReportTheirTelemetry)
{
    auto wrapper = makeWrapper();
    Latch ran;
    std::vector<std::string> order;
    std::mutex orderMutex;
    auto task = [&](std::string name) {
        return [&, name] {
            {
                std::lock_guard lock(orderMutex);
                // The name goes in before the latch counts, so once waitFor returns the names of
                // the finished tasks are in place.
                order.push_back(name);
            }
            ran.countDown();
        };
    };
    // The queue has not been started, so both tasks stay pending, and the later one can overtake
    // by its higher urgency once it is.
    wrapper->createDatabaseTask("insert::KeyValue", task("insert"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    wrapper->createDatabaseTask("select::KeyValue", task("select"), TASK_URGENCY_HIGH, TASK_TYPE_NONE);
    EXPECT_EQ(wrapper->pendingDatabaseTaskCount(), 2u);
    EXPECT_TRUE(wrapper->hasPendingDatabaseTasks());
    EXPECT_EQ(ran.count(), 0);

    wrapper->initThreadPool();
    ASSERT_TRUE(ran.waitFor(2));
    EXPECT_EQ(order, (std::vector<std::string>{"select", "insert"}));

    wrapper->createDatabaseTask("insert::KeyValue", task("later"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ASSERT_TRUE(ran.waitFor(3));
    wrapper->stopThreadPool(); // drains: the last duration is recorded once this returns

    const auto statistics = wrapper->getOperationStatistics();
    EXPECT_EQ(statistics.tasksPosted.load(), 3u);
    // Posting is counted per name: "insert::KeyValue" was posted twice, whatever the task inside
    // was called.
    EXPECT_EQ(statistics.tasksByName, (std::map<std::string, uint64_t>{{"insert::KeyValue", 2}, {"select::KeyValue", 1}}));
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->queued, (std::vector<std::string>{"insert::KeyValue", "select::KeyValue", "insert::KeyValue"}));
    ASSERT_EQ(calls->durations.size(), 3u);
    // Durations follow the order of running, while the queued list above follows the order of
    // posting. The select was posted second and ran first.
    EXPECT_EQ(calls->durations[0].first, "select::KeyValue");
}

TEST_F(DBWrapperTest, RefusedTasksAreDroppedSilentlyAndTheCallerIsTold)
{
    auto wrapper = makeWrapper();
    wrapper->initThreadPool();
    wrapper->refuseTasks();
    log.clear();
    bool ran = false;
    // The return value is how a caller learns that the task was dropped; the pool stays silent
    // about it.
    EXPECT_FALSE(
        wrapper->createDatabaseTask("insert::KeyValue", [&] { ran = true; }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE));
    // Stopping waits for the worker, so afterwards the plain flag can be read and a task that had
    // slipped through would have run.
    wrapper->stopThreadPool();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.neverMentions("insert::KeyValue"));
    EXPECT_EQ(wrapper->getOperationStatistics().tasksPosted.load(), 0u);
}

TEST_F(DBWrapperTest, QueuedOperationsOfARefusingWrapperStillAnswerTheirCallbacks)
{
    // Refused by the wrapper, and by a queue that has stopped although the wrapper never said so
    // (as when the queue goes away on its own worker).
    IDBThreadPool* pool = nullptr;
    dbThreadPoolFactory.set([&pool](const std::string& name) -> std::unique_ptr<IDBThreadPool> {
        auto made = std::make_unique<DBThreadPool>(name);
        pool = made.get();
        return made;
    });
    const std::vector<std::pair<const char*, std::function<void(DBWrapper&)>>> refusals = {
        {"refuseTasks", [](DBWrapper& wrapper) { wrapper.refuseTasks(); }},
        {"stopThreadPool", [](DBWrapper& wrapper) { wrapper.stopThreadPool(); }},
        {"stopped queue", [&pool](DBWrapper&) { pool->stop(); }},
    };
    for (const auto& [how, refuse] : refusals) {
        // A file of its own for each case, so that the table can be created anew and starts empty.
        auto wrapper = makeWrapper(std::string(how) + ".db");
        wrapper->execute("CREATE TABLE KeyValue(KEY TEXT, VALUE TEXT);", true);
        wrapper->initThreadPool();
        refuse(*wrapper);

        Latch answered;
        // Carries the fetch result out of the callback. It is set before the latch counts, so
        // after four answers get returns without waiting.
        std::promise<DatabaseWrapper::QueryResults> fetched;
        wrapper->insertIntoDatabase("KeyValue", {"KEY", "VALUE"}, {{std::string("k"), std::string("v")}}, true,
                                    [&] { answered.countDown(); }, TASK_URGENCY_NORMAL, false, DOVRA_SOURCE_LOCATION);
        wrapper->updateDatabase("KeyValue", {"VALUE"}, {std::string("w")},
                                {{"KEY", std::string("k"), DatabaseWrapper::DBOperatorType::Equal}},
                                [&] { answered.countDown(); }, TASK_URGENCY_NORMAL, false);
        wrapper->deleteFromDatabase("KeyValue", {{{"KEY", std::string("k"), DatabaseWrapper::DBOperatorType::Equal}}},
                                    [&] { answered.countDown(); }, false);
        wrapper->fetchFromDatabase(
            "KeyValue", DatabaseWrapper::DBConditions{},
            [&](const DatabaseWrapper::QueryResults& results) {
                fetched.set_value(results);
                answered.countDown();
            },
            0, "", false, DOVRA_SOURCE_LOCATION);
        // Insert, update, delete and fetch each have to answer once, although none of them may
        // run. A caller waiting for its callback would otherwise hang.
        EXPECT_TRUE(answered.waitFor(4)) << how;
        const auto results = fetched.get_future().get();
        // A refused fetch must be told apart from one that found nothing, so the status says
        // Failed and does not leave it at an empty result.
        EXPECT_EQ(results.status, DatabaseWrapper::QueryStatus::Failed) << how;
        EXPECT_EQ(count(*wrapper, "KeyValue"), 0) << how << ": a refused write never runs";
    }
}

TEST_F(DBWrapperTest, ATaskOfADestroyedWrapperDoesNothing)
{
    auto wrapper = makeWrapper();
    std::promise<void> release;
    auto released = release.get_future().share();
    bool secondRan = false;
    // Keeps the worker busy, so the second task is still waiting in the queue when the wrapper is
    // let go.
    wrapper->createDatabaseTask("hold", [released] { released.wait(); }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    wrapper->createDatabaseTask("second", [&] { secondRan = true; }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    wrapper->initThreadPool();
    std::weak_ptr<DBWrapper> weak = wrapper;
    wrapper.reset(); // the running task holds the wrapper until it returns
    release.set_value();
    // Once the wrapper is gone its queue has been cleared on the worker: the second task can no
    // longer run, so checking it afterwards needs no waiting.
    EXPECT_TRUE(testing_support::eventually([&] { return weak.expired(); }));
    EXPECT_FALSE(secondRan);
}

TEST_F(DBWrapperTest, ResultCallbacksRunOnThePoolAndTheirExceptionsAreLogged)
{
    auto wrapper = makeWrapper();
    std::promise<std::thread::id> where;
    // Runs although initThreadPool has not been called: result callbacks do not wait for the store
    // as ordinary tasks do.
    wrapper->createResultTask([&] { where.set_value(std::this_thread::get_id()); }, DOVRA_SOURCE_LOCATION);
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());

    Latch thrown;
    wrapper->createResultTask(
        [&] {
            // The latch counts before the throw, so the log line may not be there yet when the
            // wait ends. That is why the check below polls.
            thrown.countDown();
            throw std::runtime_error("boom");
        },
        DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(thrown.waitFor(1));
    EXPECT_TRUE(testing_support::eventually(
        [&] { return log.contains("Exception thrown during task execution: boom", "Error"); }));
}

TEST_F(DBWrapperTest, QueueLifecycleWithoutAQueue)
{
    auto wrapper = makeWrapper();
    // The queue is still there and has not been stopped, so the first deinit notes that it has not
    // finished exiting.
    wrapper->deinit();
    EXPECT_TRUE(log.contains("Database user-store has not finished exiting", "Debug"));
    EXPECT_TRUE(log.contains("Deiniting DBWrapper: ", "Debug"));

    wrapper->stopThreadPool();
    // After the stop, deinit gives up the queue. The next call finds none and logs an error
    // instead.
    wrapper->deinit();
    log.clear();
    wrapper->deinit();
    EXPECT_TRUE(log.contains("Deinit called while threadpool is nullptr", "Error"));

    log.clear();
    wrapper->removeDatabaseTasks(0);
    wrapper->clearDatabaseTasks();
    wrapper->stopThreadPool();
    // One error for each of the three calls above. The queries that follow return plain defaults:
    // no pending tasks and a count of 0.
    EXPECT_EQ(log.count("Thread pool is nullptr.", "Error"), 3u);
    EXPECT_FALSE(wrapper->hasPendingDatabaseTasks());
    EXPECT_EQ(wrapper->pendingDatabaseTaskCount(), 0u);
    bool called = false;
    // Without a queue there is no suspension to wait for: the call returns false and the callback
    // is dropped, not run later.
    EXPECT_FALSE(wrapper->suspendProcessingWhenFinished([&] { called = true; }));
    wrapper->resumeProcessing();
    wrapper->initThreadPool();
    EXPECT_FALSE(called);
}

TEST_F(DBWrapperTest, SuspensionCallbackRunsWhileTheWrapperLives)
{
    auto wrapper = makeWrapper();
    std::promise<void> release;
    auto released = release.get_future().share();
    Latch started;
    wrapper->createDatabaseTask("hold", [&, released] { started.countDown(); released.wait(); }, TASK_URGENCY_NORMAL,
                                TASK_TYPE_NONE);
    std::atomic<bool> queuedRan{false};
    wrapper->createDatabaseTask("queued", [&] { queuedRan = true; }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    wrapper->initThreadPool();
    // Makes sure the worker is inside the first task before suspension is asked for; otherwise the
    // queue might be suspended with nothing running.
    ASSERT_TRUE(started.waitFor(1));
    Latch suspended;
    // The first task is still running, so the call returns false and the callback comes after that
    // task has finished.
    EXPECT_FALSE(wrapper->suspendProcessingWhenFinished([&] { suspended.countDown(); }));
    release.set_value();
    ASSERT_TRUE(suspended.waitFor(1));
    EXPECT_FALSE(queuedRan) << "the queued task waits for resume";
    EXPECT_TRUE(wrapper->hasPendingDatabaseTasks());
    wrapper->resumeProcessing();
    // Stopping drains the queue, so the resumed task has run by the time this returns and needs no
    // further wait.
    wrapper->stopThreadPool();
    EXPECT_TRUE(queuedRan);
    EXPECT_EQ(wrapper->pendingDatabaseTaskCount(), 0u);
}

TEST_F(DBWrapperTest, TelemetryWithoutATrackerOnlyWarns)
{
    auto wrapper = makeWrapper("store.db", kKey, false);
    log.clear();
    wrapper->recordTaskQueued("a");
    wrapper->recordTaskDuration("a", 1);
    wrapper->recordTaskTelemetry({"a"});
    wrapper->reportTaskTelemetry();
    wrapper->enableMetricsReporting();
    // The spelling must match the logged text exactly. Queued, duration and telemetry share this
    // message, which makes three; the report call has its own, and enabling adds to neither count.
    EXPECT_EQ(log.count("Cannot reccord task telemetry: mErrorTracker is nullptr", "Warn"), 3u);
    EXPECT_EQ(log.count("Cannot report task telemetry: mErrorTracker is nullptr", "Warn"), 1u);
    wrapper->reportSqlError("insert", SQLITE_FULL, "KeyValue", "full"); // no tracker, no crash
}

TEST_F(DBWrapperTest, TelemetryForwardsToTheTracker)
{
    auto wrapper = makeWrapper();
    wrapper->recordTaskTelemetry({"k1", "k2"});
    wrapper->reportTaskTelemetry();
    wrapper->enableMetricsReporting();
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->telemetry, (std::vector<std::vector<std::string>>{{"k1", "k2"}}));
    EXPECT_EQ(calls->telemetryReports, 1);
    EXPECT_EQ(calls->enabled, 1);
}

TEST_F(DBWrapperTest, TransactionCommitsWhenMarkedSuccessful)
{
    auto wrapper = makeWrapper();
    wrapper->execute("CREATE TABLE t(a);", true);
    {
        // Marking a transaction successful only records the outcome; finish, or the destructor if
        // finish was not called, then commits. A second finish has nothing left to do and returns
        // false.
        Transaction transaction(wrapper.get(), "insertRows", true);
        wrapper->execute("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);", true);
        transaction.markSuccessful();
        EXPECT_TRUE(transaction.finish());
        EXPECT_FALSE(transaction.finish()) << "finish runs once";
    }
    EXPECT_EQ(count(*wrapper, "t"), 2);
    EXPECT_FALSE(log.contains("Transaction: insertRows"));
}

TEST_F(DBWrapperTest, TransactionRollsBackUnlessMarked)
{
    auto wrapper = makeWrapper();
    wrapper->execute("CREATE TABLE t(a);", true);
    {
        // The parts of the name are joined with "::", which is how the transaction appears in the
        // log. Leaving the scope without marking it rolls the insert back.
        Transaction transaction(wrapper.get(), std::vector<std::string>{"_insertIntoDatabase", "t"}, true);
        wrapper->execute("INSERT INTO t VALUES(1);", true);
    }
    EXPECT_EQ(count(*wrapper, "t"), 0);
    EXPECT_TRUE(log.contains("Transaction: _insertIntoDatabase::t was rolled back. Time taken: ", "Warn"));

    // The second insert throws before markSuccessful is reached. Unwinding destroys the
    // transaction before the handler is entered, so the rollback is done by the time the rows are
    // counted.
    try {
        Transaction transaction(wrapper.get(), "throws", true);
        wrapper->execute("INSERT INTO t VALUES(1);", true);
        wrapper->execute("INSERT INTO missing VALUES(1);", true);
        transaction.markSuccessful();
    } catch (const database::SQLiteException&) {
    }
    EXPECT_EQ(count(*wrapper, "t"), 0) << "a scope left by an exception rolls back";
}

TEST_F(DBWrapperTest, FailedCommitIsNotReportedAsSuccessAndLeavesNoOpenTransaction)
{
    auto wrapper = makeWrapper();
    // SQLite leaves foreign keys unchecked unless this is set on the connection, and the setting
    // has no effect inside a transaction, so it comes first. DEFERRABLE INITIALLY DEFERRED moves
    // the check from the insert to the commit.
    wrapper->execute("PRAGMA foreign_keys=ON;"
                     "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                     "CREATE TABLE child(pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);",
                     true);
    {
        Transaction transaction(wrapper.get(), "orphan", true);
        wrapper->execute("INSERT INTO child VALUES(42);", true); // checked only at COMMIT
        transaction.markSuccessful();
        // SQLite keeps a transaction open when a deferred constraint stops the commit, so the
        // wrapper has to roll back itself. The missing child row and the transaction that begins
        // next both depend on it.
        EXPECT_FALSE(transaction.finish());
    }
    EXPECT_TRUE(log.contains("SQL error happened committing transaction, ", "Warn"));
    EXPECT_EQ(count(*wrapper, "child"), 0);

    Transaction next(wrapper.get(), "next", true);
    // The parent row exists this time, so the same deferred check passes at commit.
    wrapper->execute("INSERT INTO parent VALUES(1); INSERT INTO child VALUES(1);", true);
    next.markSuccessful();
    EXPECT_TRUE(next.finish()) << "the failed commit left no transaction behind";
    EXPECT_EQ(count(*wrapper, "child"), 1);
}

TEST_F(DBWrapperTest, SlowCommitIsLogged)
{
    auto wrapper = makeWrapper();
    std::atomic<int64_t> now{1'000'000};
    // The clock is replaced, so durations are exact and the test does not have to sleep.
    dovra::time::systemTimeSource.set([&] { return now.load(); });
    Transaction transaction(wrapper.get(), "slow", true);
    now += 251;
    transaction.markSuccessful();
    EXPECT_TRUE(transaction.finish());
    EXPECT_TRUE(log.contains("Transaction: slow took 251 ms", "Warn"));

    // The first transaction is still in scope, so this one can begin just because finish has
    // already ended it.
    Transaction quick(wrapper.get(), "quick", true);
    // The limit is exclusive: 251 ms was logged above, 250 ms must not be.
    now += 250;
    quick.markSuccessful();
    EXPECT_TRUE(quick.finish());
    EXPECT_FALSE(log.contains("Transaction: quick took"));
}

TEST_F(DBWrapperTest, DisabledAndNullTransactionsTakeNoLockAndIssueNoSql)
{
    // Tracing is on, so that the missing TRANSACTION in the log really means that no such
    // statement was issued.
    auto wrapper = makeWrapper("store.db", kKey, true, true);
    wrapper->execute("CREATE TABLE t(a);", true);
    log.clear();
    {
        Transaction disabled(wrapper.get(), "off", false);
        // Tries the process-wide lock without blocking. Owning it shows that the disabled
        // transaction has not taken it; the scope gives it back before the next case.
        std::unique_lock probe(DatabaseWrapper::transactionMutex(), std::try_to_lock);
        EXPECT_TRUE(probe.owns_lock());
        EXPECT_FALSE(disabled.finish());
    }
    EXPECT_FALSE(log.contains("TRANSACTION"));

    Transaction null(nullptr, "none", true);
    // There is no connection to begin on, so this transaction logs an error, leaves the lock alone
    // and has nothing to finish.
    EXPECT_FALSE(null.finish());
    EXPECT_TRUE(log.contains("null database connection", "Error"));
    std::unique_lock probe(DatabaseWrapper::transactionMutex(), std::try_to_lock);
    EXPECT_TRUE(probe.owns_lock());
}

TEST_F(DBWrapperTest, OneTransactionAtATimeAcrossStores)
{
    auto first = makeWrapper("first.db");
    auto second = makeWrapper("second.db");
    first->execute("CREATE TABLE t(a);", true);
    second->execute("CREATE TABLE t(a);", true);

    // Held by pointer so that the test can end it at a chosen moment.
    auto outer = std::make_unique<Transaction>(first.get(), "first", true);
    std::atomic<bool> secondBegan{false};
    std::atomic<pid_t> otherThread{0};
    std::thread other([&] {
        // The /proc lookup needs the kernel's thread id, which the thread has to ask for itself.
        otherThread = static_cast<pid_t>(::syscall(SYS_gettid));
        Transaction inner(second.get(), "second", true);
        secondBegan = true;
        inner.markSuccessful();
    });
    // Wait until the other thread is asleep (blocked on the transaction lock, the only place it
    // can sleep) rather than for a while: the kernel's view of the thread is the observed state.
    EXPECT_TRUE(testing_support::eventually([&] { return otherThread != 0 && threadIsSleeping(otherThread); }));
    EXPECT_FALSE(secondBegan) << "the second store waits for the first transaction";
    outer->markSuccessful();
    // Destroying the outer transaction commits it and lets go of the lock. It has to come before
    // the join, or the other thread would wait for the lock while the test waits for the thread.
    outer.reset();
    other.join();
    EXPECT_TRUE(secondBegan);
}

TEST_F(DBWrapperTest, TransactionStatementFailuresAreLoggedAndReported)
{
    auto wrapper = makeWrapper();
    // There is nothing to roll back or commit yet, so both fail. Between them, begin and the last
    // rollback succeed, and the nested begin fails because SQLite has no transactions within
    // transactions.
    EXPECT_FALSE(wrapper->rollbackTransaction());
    EXPECT_FALSE(wrapper->commitTransaction());
    EXPECT_TRUE(wrapper->beginTransaction());
    EXPECT_FALSE(wrapper->beginTransaction());
    EXPECT_TRUE(wrapper->rollbackTransaction());
    EXPECT_TRUE(log.contains("SQL error happened unrolling transaction, ", "Warn"));
    EXPECT_TRUE(log.contains("SQL error happened committing transaction, ", "Warn"));
    EXPECT_TRUE(log.contains("SQL error happened beginning transaction, ", "Warn"));
    const auto reports = calls->reportsCopy();
    // One report for each of the three failed calls. Code 1 is SQLite's general error, and the
    // table stays empty because these statements concern none.
    ASSERT_EQ(reports.size(), 3u);
    for (const auto& report : reports) {
        EXPECT_EQ(report.operation, "transaction");
        EXPECT_EQ(report.code, 1u);
        EXPECT_EQ(report.table, "");
        EXPECT_FALSE(report.message.empty());
    }
}

std::string journalModeOf(DBWrapper& wrapper)
{
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(wrapper.connection().prepare("PRAGMA journal_mode", &statement), SQLITE_OK);
    std::string mode;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return mode;
}

// The change is made on the store's worker, and the call returns once it is made.
TEST_F(DBWrapperTest, JournalModes)
{
    auto wrapper = makeWrapper("store.db", kKey, true, true);
    // The change is run by the worker, so the queue has to be started first.
    wrapper->initThreadPool();
    wrapper->setJournalMode(DatabaseWrapper::kJournalModeWal);
    EXPECT_TRUE(log.contains("journal mode has been set to wal", "Info"));
    EXPECT_EQ(journalModeOf(*wrapper), "wal");
    wrapper->setJournalMode(DatabaseWrapper::kJournalModeDelete);
    EXPECT_TRUE(log.contains("journal mode has been set to delete", "Info"));
    EXPECT_EQ(journalModeOf(*wrapper), "delete");
    log.clear();
    wrapper->setJournalMode(2);
    EXPECT_TRUE(log.contains("unknown journal mode", "Error"));
    // Stopping drains the queue, so a statement still on its way would be in the log before the
    // check.
    wrapper->stopThreadPool();
    EXPECT_FALSE(log.contains("PRAGMA")) << "no SQL for an unknown mode";
}

// A task of the worker is inside its transaction when the mode is asked for from another thread:
// the change waits for that task and then takes effect. Asked for inside the transaction itself,
// it cannot, and that is an error rather than a success.
TEST_F(DBWrapperTest, JournalModeIsChangedBetweenTheWorkersTransactions)
{
    auto wrapper = makeWrapper();
    wrapper->execute("CREATE TABLE KeyValue(KEY TEXT UNIQUE NOT NULL, VALUE TEXT NOT NULL);", true);
    wrapper->initThreadPool();
    std::promise<void> release;
    auto released = release.get_future().share();
    Latch inTransaction;
    wrapper->createDatabaseTask(
        "write",
        [&, released] {
            wrapper->beginTransaction();
            wrapper->execute("INSERT INTO KeyValue VALUES('k', 'v');", true);
            inTransaction.countDown();
            // Keeps the worker inside an open transaction until the test has asked for the new
            // mode from elsewhere.
            released.wait();
            wrapper->commitTransaction();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ASSERT_TRUE(inTransaction.waitFor(1));
    // Asked for on a further thread because the call blocks until the worker is free. Made here,
    // it would wait for a task that waits for the release below.
    auto change = std::async(std::launch::async, [&] { wrapper->setJournalMode(DatabaseWrapper::kJournalModeWal); });
    release.set_value();
    change.get();
    EXPECT_EQ(journalModeOf(*wrapper), "wal");
    EXPECT_TRUE(log.contains("journal mode has been set to wal", "Info"));
    EXPECT_EQ(log.count("journal mode", "Error"), 0u);
    // The row survives, so the change of mode came after the task's commit and did not disturb its
    // transaction.
    EXPECT_EQ(count(*wrapper, "KeyValue"), 1);

    Latch asked;
    wrapper->createDatabaseTask(
        "inside",
        [&] {
            wrapper->beginTransaction();
            // This call comes from the worker itself, so it cannot wait for the running task to
            // end. SQLite does not leave wal mode inside a transaction, and the refusal has to
            // appear as an error.
            wrapper->setJournalMode(DatabaseWrapper::kJournalModeDelete);
            wrapper->commitTransaction();
            asked.countDown();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ASSERT_TRUE(asked.waitFor(1));
    EXPECT_EQ(journalModeOf(*wrapper), "wal");
    EXPECT_TRUE(log.contains("Issue with statement step to set journal mode: PRAGMA journal_mode=delete, cannot change "
                             "out of wal mode from within a transaction",
                             "Error"));
    EXPECT_FALSE(log.contains("journal mode has been set to delete"));
    wrapper->stopThreadPool();
}

TEST_F(DBWrapperTest, CorruptTablesAreRecordedAndTheCallbackRunsOnce)
{
    auto wrapper = makeWrapper();
    wrapper->execute("CREATE TABLE Message(a);", true);
    EXPECT_FALSE(wrapper->hasCorruptTables());
    wrapper->reportSqlError("select", SQLITE_CORRUPT, "Message", "database disk image is malformed");
    // The extended code counts as corruption as well. It is SQLITE_CORRUPT with extra high bits:
    // 267 is 11 + 256, and its low byte is 11 again.
    wrapper->reportSqlError("select", SQLITE_CORRUPT_VTAB, "MessageSearch", "vtab");
    wrapper->reportSqlError("select", SQLITE_CORRUPT, "Message", "again");
    wrapper->reportSqlError("insert", SQLITE_FULL, "Other", "full");
    EXPECT_TRUE(wrapper->hasCorruptTables());
    // Three reports of corruption but one call: the first one triggers it. SQLITE_FULL is reported
    // without marking the table as corrupt.
    EXPECT_EQ(corruptionCallbacks.load(), 1);
    // Tables are listed in order of reporting and repeats are kept, so Message appears twice and
    // the logged count is 3.
    EXPECT_EQ(wrapper->corruptTables(), (std::vector<std::string>{"Message", "MessageSearch", "Message"}));
    EXPECT_TRUE(log.contains("Corrupt tables: (1) -> [Message, ]", "Error"));
    EXPECT_TRUE(log.contains("Corrupt tables: (3) -> [Message, MessageSearch, Message, ]", "Error"));
    const auto reports = calls->reportsCopy();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3].operation, "insert");
    EXPECT_EQ(reports[3].code, 13u);
    EXPECT_EQ(reports[3].table, "Other");
    EXPECT_GT(reports[3].databaseSize, 0);
    // In delete mode the journal file goes away with the commit, so there is none to measure.
    EXPECT_EQ(reports[3].journalSize, -1);
    EXPECT_EQ(reports[3].message, "full");
}

TEST_F(DBWrapperTest, MigrationStopsAtTheFirstFailingQuery)
{
    auto wrapper = makeWrapper();
    EXPECT_TRUE(wrapper->runMigrationQueries({}));
    // The queries are not wrapped in a transaction: table a stays, the second query fails and is
    // named as #2, and b is not created.
    EXPECT_FALSE(wrapper->runMigrationQueries(
        {"CREATE TABLE a(x);", "INSERT INTO missing VALUES(1);", "CREATE TABLE b(x);"}));
    EXPECT_EQ(count(*wrapper, "a"), 0);
    EXPECT_FALSE(tableExists(*wrapper, "b")) << "the query after the failure never ran";
    EXPECT_TRUE(log.contains("SQL error happened while executing SQL query #2: ", "Warn"));
    const auto reports = calls->reportsCopy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "update");
    EXPECT_EQ(reports[0].table, "migrate_data");
    EXPECT_EQ(reports[0].message, "no such table: missing");
}

TEST_F(DBWrapperTest, RenameTableAndVacuum)
{
    auto wrapper = makeWrapper();
    wrapper->execute("CREATE TABLE Old(a);", true);
    EXPECT_TRUE(wrapper->renameTable("Old", "New"));
    EXPECT_EQ(count(*wrapper, "New"), 0);
    // The table has already been renamed, so its old name is unknown. The report carries the old
    // name and the operation "create".
    EXPECT_FALSE(wrapper->renameTable("Old", "Other"));
    EXPECT_TRUE(log.contains("SQL error happened while backing up/creating tables: ", "Warn"));
    const auto reports = calls->reportsCopy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "create");
    EXPECT_EQ(reports[0].table, "Old");

    wrapper->vacuum();
    ASSERT_TRUE(wrapper->beginTransaction());
    EXPECT_NO_THROW(wrapper->vacuum()) << "VACUUM inside a transaction fails and is swallowed";
    wrapper->rollbackTransaction();
}

TEST_F(DBWrapperTest, CheckResultThrowsWithoutLogging)
{
    auto wrapper = makeWrapper();
    // SQLITE_DONE is the normal end of a step and not an error, so it must pass.
    EXPECT_NO_THROW(wrapper->checkResult(SQLITE_DONE, "step", "t"));
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves the statement null, so there is nothing to finalize.
    const int code = wrapper->connection().prepare("SELECT * FROM nowhere", &statement);
    log.clear();
    try {
        wrapper->checkResult(code, "prepare", "nowhere");
        FAIL();
    } catch (const database::SQLiteException& e) {
        // The text names the step and the table handed in, while SQLite's own message is kept
        // apart in the detail.
        EXPECT_STREQ(e.what(), "Error within SQL execution, prepare: nowhere");
        EXPECT_EQ(e.detail(), "no such table: nowhere");
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DBWrapperTest, FirstSchemaRegisteredUnderANameStays)
{
    auto wrapper = makeWrapper();
    // The same name appears twice within one call and once more in the next. The column KEY in the
    // end shows that neither the later entry nor the later call replaces the first.
    wrapper->setTableSchemas({DatabaseWrapper::Schemas("KeyValue", {{"KEY", "TEXT", false}}),
                              DatabaseWrapper::Schemas("KeyValue", {{"OTHER", "TEXT", false}})});
    wrapper->setTableSchemas({DatabaseWrapper::Schemas("KeyValue", {{"THIRD", "TEXT", false}}),
                              DatabaseWrapper::Schemas("Cookies", {{"NAME", "TEXT", false}})});
    const auto schemas = wrapper->tableSchemas();
    ASSERT_EQ(schemas.size(), 2u);
    EXPECT_EQ(schemas.at("KeyValue").columns.at(0).name, "KEY");
}

TEST_F(DBWrapperTest, FtsRebuildFlagsAndFileSizes)
{
    auto wrapper = makeWrapper();
    // The valid kinds are 0 to 3, and a new wrapper starts with the rebuild required for each of
    // them.
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_TRUE(wrapper->isFtsRebuildRequired(kind));
    }
    // There is no flag for this kind, so setting it changes nothing and reading it gives false.
    wrapper->setFtsRebuildRequired(7); // ignored
    EXPECT_FALSE(wrapper->isFtsRebuildRequired(7));

    wrapper->execute("CREATE TABLE t(a);", true);
    const auto [databaseSize, journalSize] = wrapper->getDatabaseFileSizes();
    EXPECT_EQ(databaseSize, static_cast<int64_t>(std::filesystem::file_size(folder / "store.db")));
    EXPECT_EQ(journalSize, -1);
}

TEST_F(DBWrapperTest, LogsOperationStatistics)
{
    auto wrapper = makeWrapper();
    // The queue has not been started, so the three tasks stay queued and can be counted. The
    // summary is ordered by name, so a comes before b although b was posted first.
    wrapper->createDatabaseTask("b", [] {}, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    wrapper->createDatabaseTask("a", [] {}, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    wrapper->createDatabaseTask("b", [] {}, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    wrapper->logDatabaseStatistics();
    EXPECT_TRUE(log.contains("Database operations: [a:1,b:2]", "Info"));
    EXPECT_TRUE(log.contains("Number of currently queued tasks: 3", "Info"));
}

TEST(DBWrapperTextHelpers, BuildTriggerFragments)
{
    const DatabaseWrapper::ColumnPairs pairs = {{"A", "X"}, {"B", "Y"}};
    // The first name of a pair is used as it stands and the second is read from the row being
    // deleted: {"A", "X"} becomes "A = OLD.X". Each condition starts with AND, so the text passed
    // in must already hold one.
    EXPECT_EQ(DBWrapper::appendKeyConditions("WHERE 1", pairs), "WHERE 1 AND A = OLD.X AND B = OLD.Y");
    EXPECT_EQ(DBWrapper::appendPairs("", pairs), "AXBY");
    // The columns are joined with OR, so a change in one of them is enough to fire the trigger.
    EXPECT_EQ(DBWrapper::buildChangedColumnsCondition({"NAME", "EMAIL"}),
              " WHEN (old.NAME <> new.NAME OR old.EMAIL <> new.EMAIL)");
    EXPECT_EQ(DBWrapper::prefixColumns({"a", "b"}, "new."), (std::vector<std::string>{"new.a", "new.b"}));
    EXPECT_EQ(DBWrapper::appendKeyConditions("x", {}), "x");
}
