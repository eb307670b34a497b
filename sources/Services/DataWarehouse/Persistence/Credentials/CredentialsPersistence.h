#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/DataWarehouse/Persistence/Persistence.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace persistance {

// One credential of the signed-in user: its type (Credentials.TYPE), the secret, and metadata
// kept beside it as one JSON object of strings.
struct Credential {
    std::string type;
    dovra::encrypted_dovra_string value;
    std::map<std::string, std::string> metadata;
};

} // namespace persistance

// The roaming store's Credentials and CredentialsMetaData tables.
class ICredentialsPersistence : public virtual IPersistence {
public:
    using Completion = std::function<void()>;

    virtual void storeCredentials(const std::vector<persistance::Credential>& credentials,
                                  Completion completion) = 0;
    virtual std::optional<persistance::Credential> getCredential(const std::string& type) = 0;
    virtual void deleteCredentialAsync(const std::string& type, Completion completion) = 0;
    // Fills the caches from the roaming store and moves credentials that older versions kept in
    // the user store's KeyValue table into the roaming store. Runs on the initialising thread.
    virtual void getCredentialsValuesSync() = 0;
};

// Keeps every credential in memory (encrypted) and answers reads from there; changes reach the
// caches at once and the roaming store on its worker, in the order they were made. Storing a type
// again replaces its rows.
class CredentialsPersistence : public ICredentialsPersistence,
                               public APersistence,
                               public std::enable_shared_from_this<CredentialsPersistence> {
public:
    CredentialsPersistence();

    // The completion runs on the roaming worker once the rows are committed (or the commit has
    // failed), outside the transaction, so it may start store work of its own. Without a roaming
    // store nothing is stored and the completion is dropped.
    void storeCredentials(const std::vector<persistance::Credential>& credentials, Completion completion) override;
    // Metadata that cannot be parsed is logged and left out.
    std::optional<persistance::Credential> getCredential(const std::string& type) override;
    // Gone from the caches at once; the completion runs on the roaming worker after the delete.
    void deleteCredentialAsync(const std::string& type, Completion completion) override;
    void getCredentialsValuesSync() override;

private:
    struct MovedKey {
        std::string key;
        dovra::encrypted_dovra_string value;
    };

    void cacheCredential(const std::string& type, const dovra::encrypted_dovra_string& value);
    void onCredentialKeysMigrated(const std::vector<MovedKey>& moved);

    std::mutex mMutex;
    std::map<std::string, std::pair<std::string, dovra::encrypted_dovra_string>> mCredentials; // guarded by mMutex
    std::map<std::string, std::string> mMetadata;                                               // guarded by mMutex
};
