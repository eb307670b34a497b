#pragma once

#include "Services/DataWarehouse/Persistence/Encryption/EncryptionKey.h"
#include "Services/DataWarehouse/Persistence/Persistence.h"
#include "Utilities/Result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Content encryption keys in the user store's EncryptionKey table.
class IEncryptionPersistence : public virtual IPersistence {
public:
    using KeyCallback =
        std::function<void(const std::shared_ptr<model::EncryptionKey>&, const dovra::Result&)>;
    using KeysCallback =
        std::function<void(const std::vector<std::shared_ptr<model::EncryptionKey>>&, const dovra::Result&)>;

    virtual void storeEncryptionKeysAsync(const std::vector<std::shared_ptr<model::EncryptionKey>>& keys) = 0;
    virtual void getEncryptionKeyAsync(const std::string& keyUri, KeyCallback callback) = 0;
    virtual void getEncryptionKeysAsync(const KeysCallback& callback) = 0;
};

// The stored columns do not say what they hold: ENCRYPTION_KEY holds the key's URI and
// ENCRYPTION_KEY_URI its JWK, in every write and read; stored data depends on it.
//
// Every operation does nothing while the user store is being removed or when there is no user
// store (logged). Results arrive on the task pool; a callback whose persistence is gone is not run.
class EncryptionPersistence : public IEncryptionPersistence,
                              public APersistence,
                              public std::enable_shared_from_this<EncryptionPersistence> {
public:
    // The error code of a lookup that finds no key.
    static constexpr int32_t kKeyNotStored = 39016;

    EncryptionPersistence();

    // Replaces a row whose URI or JWK is already stored.
    void storeEncryptionKeysAsync(const std::vector<std::shared_ptr<model::EncryptionKey>>& keys) override;
    // An empty pointer and a failure with kKeyNotStored when the URI is not stored.
    void getEncryptionKeyAsync(const std::string& keyUri, KeyCallback callback) override;
    // Every stored key in row order, also when there is none.
    void getEncryptionKeysAsync(const KeysCallback& callback) override;

private:
    // The user store when the operation may run; logs why not otherwise.
    std::shared_ptr<DatabaseWrapper::IDBWrapper> usableUserDatabase(const char* operation) const;
};
