#pragma once

#include "Services/DataWarehouse/Schema/Schemas.h"

#include <functional>
#include <map>
#include <string>

// The table definitions of the client data model, one function per table. They have no side
// effects and do not fail.
namespace MessagingSchema {

namespace KeyValue {
DatabaseWrapper::Schemas makeTableSchema();
}
namespace KeyValueOrg {
DatabaseWrapper::Schemas makeTableSchema();
}
namespace Credentials {
DatabaseWrapper::Schemas makeTableSchema();
}
namespace CredentialsMetaData {
DatabaseWrapper::Schemas makeTableSchema();
}
namespace EncryptionKey {
DatabaseWrapper::Schemas makeTableSchema();
}
namespace Cookies {
DatabaseWrapper::Schemas makeTableSchema();
}

// Every table definition function by its table name. The user-store build and the table lists
// use it to find the definitions; a table of the data model that has no entry yet is left out of
// both (and logged).
using TableDefinitionRegistry = std::map<std::string, std::function<DatabaseWrapper::Schemas()>>;
const TableDefinitionRegistry& tableDefinitions();

} // namespace MessagingSchema
