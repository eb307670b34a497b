#pragma once

#include "Services/DataWarehouse/DatabaseAccess.h"

#include <memory>
#include <string>

// An object that owns a few tables of the stores and offers typed operations on them. The data
// warehouse makes the persistences, binds each to the store lifecycle and tells them when the
// stores are ready.
class IPersistence {
public:
    virtual ~IPersistence() = default;
    virtual void setDatabaseAccessor(std::weak_ptr<IDatabaseAccessor> accessor) = 0;
    virtual std::string getName() = 0;
    virtual void onDatabasesReady() = 0;
};

// The common base: the weak binding to the lifecycle and the store getters every persistence
// uses. Once the lifecycle is gone the getters answer empty pointers and "not removed".
class APersistence : public virtual IPersistence {
public:
    explicit APersistence(std::string name);

    // Bind before the stores are opened; the binding is not synchronised with the getters.
    void setDatabaseAccessor(std::weak_ptr<IDatabaseAccessor> accessor) override;
    std::string getName() override;
    void onDatabasesReady() override {}

protected:
    std::shared_ptr<DatabaseWrapper::IDBWrapper> getUserDatabase() const;
    std::shared_ptr<DatabaseWrapper::IDBWrapper> getRoamingDatabase() const;
    bool isUserDatabaseRemoved() const;

private:
    std::weak_ptr<IDatabaseAccessor> mDatabaseAccessor;
    const std::string mName;
};
