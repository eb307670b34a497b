/*
 * Reaches the stores through a weak link to their accessor, locked anew for each question, so the
 * link by itself does not keep the accessor alive.
 */
#include "Services/DataWarehouse/Persistence/Persistence.h"

APersistence::APersistence(std::string name)
    : mName(std::move(name))
{
}

void APersistence::setDatabaseAccessor(std::weak_ptr<IDatabaseAccessor> accessor)
{
    mDatabaseAccessor = std::move(accessor);
}

std::string APersistence::getName()
{
    return mName;
}

std::shared_ptr<DatabaseWrapper::IDBWrapper> APersistence::getUserDatabase() const
{
    // The local strong pointer keeps the accessor alive until the call on it has returned.
    const auto accessor = mDatabaseAccessor.lock();
    return accessor ? accessor->getUserDatabase() : nullptr;
}

std::shared_ptr<DatabaseWrapper::IDBWrapper> APersistence::getRoamingDatabase() const
{
    const auto accessor = mDatabaseAccessor.lock();
    return accessor ? accessor->getRoamingDatabase() : nullptr;
}

bool APersistence::isUserDatabaseRemoved() const
{
    const auto accessor = mDatabaseAccessor.lock();
    return accessor && accessor->isUserDatabaseRemoved();
}
