#pragma once

// SQLCipher derives an encrypted store's page key from its key bytes with 256000 rounds of
// PBKDF2-SHA512 at every open, which under the sanitizers is nearly all of a store test's time.
// Tests that open many stores derive with fewer rounds on every connection the stores open and on
// their own raw connections: what the code under test does with its stores is the same. That the
// stores open with the default rounds of the standard sqlcipher tool is held by
// third_party/tests/sqlite3mc_test.

#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"

#include <sqlite3.h>

namespace store_testing {

inline void deriveKeysQuickly(sqlite3* handle)
{
    sqlite3mc_config_cipher(handle, "sqlcipher", "default:kdf_iter", 1000);
}

// Every store connection opened until database::sqliteOpenFunction.reset() derives quickly.
inline void openStoresDerivingKeysQuickly()
{
    database::sqliteOpenFunction.set([](const char* name, sqlite3** handle, int flags, const char* vfs) {
        const int code = sqlite3_open_v2(name, handle, flags, vfs);
        if (code == SQLITE_OK) {
            deriveKeysQuickly(*handle);
        }
        return code;
    });
}

} // namespace store_testing
