#pragma once

// The desktop program's encrypted stores read from outside, as a standard SQLCipher 4 build reads
// them: each store's key is taken from where the program keeps it (its key file beside the store,
// sealed under the user's master secret in the program's configuration folder) with the
// program's own key code, and the store is then opened by the stand-alone SQLCipher 4 program
// built from Zetetic's amalgamation (third_party/tests/sqlcipher4_peer.c), never by our SQLite.

#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "platform/data_protection.h"
#include "testing/ChildProcess.h"
#include "testing/TestPaths.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace system_tests {

// The stores of one signed-in user in a program's data folder.
struct UserStores {
    std::filesystem::path folder; // data folder / user identifier
    std::string userIdentifier;
    std::filesystem::path userStore() const { return folder / "dovra_persistent_store.db"; }
    std::filesystem::path roamingStore() const { return folder / "dovra_roaming_store.db"; }
};

// The stores of the user the shared store names as the last signed in ("PreviousUser"); empty
// when it names nobody.
inline std::optional<UserStores> previousUserStores(const std::filesystem::path& dataFolder);

// A store's key as hex, unsealed from its key file with the program's master secret in home
// (the program's HOME, its configuration folder "config" in it); empty when it cannot be read.
inline std::string storeKeyHex(const std::filesystem::path& home, const UserStores& stores,
                               encryption::DatabaseEncryptionKeyType keyType)
{
    const auto secret = home / "config" / "Varen" / "Varen Perivox" / "data_protection.key";
    encryption::dataProtection.set([secret] { return platform::DataProtection(secret); });
    const auto sealed = encryption::readKeyFile((stores.folder / encryption::keyFileName(keyType)).string());
    auto key = encryption::decryptStoredKey(stores.userIdentifier, sealed);
    encryption::dataProtection.reset();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : key) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

// The files under folder, one a line, for a failing test's message.
inline std::string filesUnder(const std::filesystem::path& folder)
{
    std::string text;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        text += it->path().lexically_relative(folder).string() + "\n";
    }
    return text;
}

struct StoreQuery {
    int exitCode = -1;
    std::vector<std::string> rows; // the first column of each row, or what went wrong
};

// Runs sql read-only on the store with the standard SQLCipher 4 build.
inline StoreQuery queryStore(const std::filesystem::path& store, const std::string& keyHex, const std::string& sql)
{
    testing_support::ChildProcess peer(testing_support::testPath("SQLCIPHER4_PEER"), {},
                                       {"query", store.string(), keyHex, sql});
    std::istringstream output(peer.readRest());
    StoreQuery query;
    query.exitCode = peer.wait();
    for (std::string line; std::getline(output, line);) {
        query.rows.push_back(line);
    }
    return query;
}

inline std::optional<UserStores> previousUserStores(const std::filesystem::path& dataFolder)
{
    // The shared store is not encrypted.
    const auto user =
        queryStore(dataFolder / "dovra_shared_store.db", "", "SELECT VALUE FROM KeyValue WHERE KEY = 'PreviousUser';");
    if (user.exitCode != 0 || user.rows.size() != 1 || user.rows.front().empty()) {
        return std::nullopt;
    }
    return UserStores{dataFolder / user.rows.front(), user.rows.front()};
}

} // namespace system_tests
