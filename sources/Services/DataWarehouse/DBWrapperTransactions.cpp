// Transactions: the process-wide transaction lock, the Transaction scope and the wrapper's begin,
// commit and rollback statements.

#include "Services/DataWarehouse/DBWrapper.h"

#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

namespace DatabaseWrapper {

namespace {

// Compared with a strict greater-than in Transaction::finish(): 250 ms stays silent, 251 ms is
// logged.
constexpr int64_t kSlowCommitMs = 250;

} // namespace

std::mutex& transactionMutex()
{
    // Built on first use and shared by the whole process, so active transactions of different
    // wrappers also wait for each other.
    static std::mutex mutex;
    return mutex;
}

Transaction::Transaction(IDBWrapper* wrapper, std::string name, bool enabled)
    : mWrapper(wrapper), mActive(enabled), mName(std::move(name))
{
    if (!mWrapper) {
        DOVRA_LOG_ERROR("null database connection");
        // Counts as finished from the start, so finish() returns early and the null wrapper is not
        // used.
        mFinished = true;
        mActive = false;
        return;
    }
    if (!mActive) {
        return;
    }
    // Taken before BEGIN and held until finish() has committed or rolled back. The mutex is not
    // recursive: a thread must not open a second active Transaction while its first is unfinished.
    mLock = std::unique_lock(transactionMutex());
    mWrapper->beginTransaction();
    mStartTimeMs = static_cast<uint64_t>(dovra::time::getSystemTimeMs());
}

Transaction::Transaction(IDBWrapper* wrapper, const std::vector<std::string>& nameParts, bool enabled)
    : Transaction(wrapper, enabled ? StringUtils::join(nameParts, "::") : std::string(), enabled)
{
}

Transaction::~Transaction()
{
    // Does the work only if finish() was not called before. With mSuccessful unset this means a
    // rollback, which is how an exception that leaves the scope undoes the writes.
    finish();
    if (mLock.owns_lock()) {
        mLock.unlock();
    }
}

bool Transaction::finish()
{
    // The atomic exchange lets just the first call through; later ones return false, even after a
    // successful commit.
    if (mFinished.exchange(true)) {
        return false;
    }
    // Moved into a local so that each return below releases the mutex, and only after COMMIT or
    // ROLLBACK has run.
    const std::unique_lock<std::mutex> lock = std::move(mLock);
    if (!mWrapper) {
        DOVRA_LOG_ERROR("null database connection");
        return false;
    }
    if (!mActive) {
        return false;
    }
    // The destructor calls this too, and an exception escaping from there would end the program,
    // so failures are logged and become false.
    try {
        // Read before COMMIT runs, so it covers the work since BEGIN but not the commit itself.
        const int64_t elapsed = dovra::time::getSystemTimeMs() - static_cast<int64_t>(mStartTimeMs);
        if (!mSuccessful) {
            mWrapper->rollbackTransaction();
            DOVRA_LOG_WARN("Transaction: " + mName + " was rolled back. Time taken: " + std::to_string(elapsed) +
                           " ms");
            return false;
        }
        if (!mWrapper->commitTransaction()) {
            // A failed COMMIT can leave the transaction open, and every later BEGIN would fail.
            mWrapper->rollbackTransaction();
            DOVRA_LOG_WARN("Transaction: " + mName + " could not be committed and was rolled back");
            return false;
        }
        if (elapsed > kSlowCommitMs) {
            DOVRA_LOG_WARN("Transaction: " + mName + " took " + std::to_string(elapsed) + " ms");
        }
        return true;
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_ERROR("SQLiteException finishing transaction for " + mName + ", exception: " + e.what());
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR("std::exception finishing transaction for " + mName + ", exception: " + e.what());
    } catch (...) {
        DOVRA_LOG_ERROR("Unknown exception finishing transaction for " + mName);
    }
    return false;
}

bool DBWrapper::beginTransaction()
{
    return runTransactionStatement("BEGIN TRANSACTION", "SQL error happened beginning transaction, ",
                                   "Unexpected exception happened beginning transaction");
}

bool DBWrapper::commitTransaction()
{
    return runTransactionStatement("COMMIT TRANSACTION", "SQL error happened committing transaction, ",
                                   "Unexpected exception happened committing transaction");
}

bool DBWrapper::rollbackTransaction()
{
    return runTransactionStatement("ROLLBACK TRANSACTION", "SQL error happened unrolling transaction, ",
                                   "Unexpected exception happened unrolling transaction");
}

bool DBWrapper::runTransactionStatement(const std::string& statement, const char* sqlErrorText,
                                        const char* unexpectedText)
{
    // Exceptions from execute end here as a logged and reported false, so begin, commit and
    // rollback signal failure through their return value.
    try {
        execute(statement, true);
        return true;
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_WARN(sqlErrorText + e.describe());
        reportSqlError("transaction", e.code(), "", e.detail());
    } catch (...) {
        DOVRA_LOG_WARN(unexpectedText);
        reportSqlError("transaction", 0, "Unexpected exception", "");
    }
    return false;
}

} // namespace DatabaseWrapper
