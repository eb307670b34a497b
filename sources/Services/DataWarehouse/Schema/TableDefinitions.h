#pragma once

#include "Services/DataWarehouse/Schema/Schemas.h"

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

} // namespace MessagingSchema
