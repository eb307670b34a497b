#include "Services/DataWarehouse/Schema/TableDefinitions.h"

namespace MessagingSchema {

namespace {

using DatabaseWrapper::ColumnSchema;

const char* const kIdColumnType = "INTEGER PRIMARY KEY AUTOINCREMENT";

ColumnSchema column(const char* name, const char* type)
{
    return ColumnSchema(name, type, false);
}

} // namespace

DatabaseWrapper::Schemas KeyValue::makeTableSchema()
{
    return DatabaseWrapper::Schemas("KeyValue", {
                                                    column("_id", kIdColumnType),
                                                    column("KEY", "TEXT UNIQUE NOT NULL"),
                                                    column("VALUE", "TEXT NOT NULL"),
                                                    column("SHOULD_PERSIST", "INTEGER DEFAULT 0"),
                                                });
}

DatabaseWrapper::Schemas KeyValueOrg::makeTableSchema()
{
    return DatabaseWrapper::Schemas("KeyValueOrg", {
                                                       column("_id", kIdColumnType),
                                                       column("KEY", "TEXT UNIQUE NOT NULL"),
                                                       column("VALUE", "TEXT NOT NULL"),
                                                   });
}

DatabaseWrapper::Schemas Credentials::makeTableSchema()
{
    return DatabaseWrapper::Schemas("Credentials", {
                                                       column("_id", kIdColumnType),
                                                       column("TYPE", "TEXT UNIQUE NOT NULL"),
                                                       column("VALUE", "TEXT NOT NULL"),
                                                   });
}

DatabaseWrapper::Schemas CredentialsMetaData::makeTableSchema()
{
    return DatabaseWrapper::Schemas("CredentialsMetaData", {
                                                               column("_id", kIdColumnType),
                                                               column("KEY", "TEXT UNIQUE NOT NULL"),
                                                               column("VALUE", "TEXT NOT NULL"),
                                                               column("SHOULD_PERSIST", "INTEGER DEFAULT 0"),
                                                           });
}

DatabaseWrapper::Schemas EncryptionKey::makeTableSchema()
{
    return DatabaseWrapper::Schemas("EncryptionKey", {
                                                         column("_id", kIdColumnType),
                                                         column("ENCRYPTION_KEY", "TEXT UNIQUE NOT NULL"),
                                                         column("ENCRYPTION_KEY_URI", "TEXT UNIQUE NOT NULL"),
                                                         column("ENCRYPTION_KEY_EXPIRY", "INTEGER NOT NULL DEFAULT 0"),
                                                     });
}

DatabaseWrapper::Schemas Cookies::makeTableSchema()
{
    std::vector<ColumnSchema> columns = {column("_id", kIdColumnType)};
    for (const char* name : {"SOURCE", "HOST_KEY", "NAME", "VALUE", "PATH"}) {
        columns.push_back(column(name, "TEXT NOT NULL"));
    }
    for (const char* name : {"CREATION_UTC", "EXPIRES_UTC", "LAST_ACCESS_UTC", "IS_SECURE", "IS_HTTP_ONLY",
                             "HAS_EXPIRES", "IS_PERSISTENT", "FIRST_PARTY_ONLY", "PRIORITY"}) {
        columns.push_back(column(name, "INTEGER NOT NULL DEFAULT 0"));
    }
    columns.push_back(column("ENCRYPTED_BUFFER", "BLOB"));
    return DatabaseWrapper::Schemas("Cookies", std::move(columns));
}

const TableDefinitionRegistry& tableDefinitions()
{
    static const TableDefinitionRegistry registry = {
        {"Cookies", &Cookies::makeTableSchema},
        {"Credentials", &Credentials::makeTableSchema},
        {"CredentialsMetaData", &CredentialsMetaData::makeTableSchema},
        {"EncryptionKey", &EncryptionKey::makeTableSchema},
        {"KeyValue", &KeyValue::makeTableSchema},
        {"KeyValueOrg", &KeyValueOrg::makeTableSchema},
    };
    return registry;
}

} // namespace MessagingSchema
