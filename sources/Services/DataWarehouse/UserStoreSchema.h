#pragma once

#include "Services/DataWarehouse/DBWrapper.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// The three table lists of the store lifecycle and the build of a new user store's schema: its
// tables and full-text tables, then a fixed sequence of indexes, cascade-delete triggers, LRU
// cache triggers, full-text synchronisation triggers and the Message root trigger, of which a store
// gets those whose tables it holds.
//
// The store lifecycle keeps the lists (its buildTableLists) and runs the build right after it has
// created a user store (its createUserStoreSchema), on that thread; it checks its own removed
// flag before calling.

// The list of the user store, the full-text tables and the roaming store, each in its fixed order.
struct StoreTableLists {
    std::vector<DatabaseWrapper::Schemas> userStore;
    std::vector<DatabaseWrapper::Schemas> searchTables;
    std::vector<DatabaseWrapper::Schemas> roamingStore;
};

// The table names of the three lists, in their fixed orders.
namespace StoreTableNames {
const std::vector<std::string>& userStore();
const std::vector<std::string>& searchTables();
const std::vector<std::string>& roamingStore();
} // namespace StoreTableNames

namespace UserStoreSteps {

struct Index {
    std::string table;
    std::vector<std::string> columns;
};
struct Cascade {
    std::string parentTable;
    std::string parentKey;
    std::string childTable;
    std::string childKey;
};
struct CascadePairs {
    std::string parentTable;
    std::string childTable;
    DatabaseWrapper::ColumnPairs pairs;
};
struct Lru {
    std::string lruTable;
    std::string lruKey;
    std::string timeColumn;
    std::string monitoredTable;
    std::string monitoredKey;
    uint64_t limit;
    uint64_t batch;
};
struct MessageRoot {};
struct TitleSearch {
    std::string sourceTable;
    std::string keyColumn;
    std::string ftsTable;
};
struct PublicConversationSearch {
    std::string sourceTable;
    std::string ftsTable;
};
struct ActorSearch {
    std::string sourceTable;
    std::string ftsTable;
};

using Step = std::variant<Index, Cascade, CascadePairs, Lru, MessageRoot, TitleSearch, PublicConversationSearch,
                          ActorSearch>;

// The steps after the table creation, in the order they run.
const std::vector<Step>& all();

// The tables a step names.
std::vector<std::string> tablesOf(const Step& step);

} // namespace UserStoreSteps

class UserStoreSchema {
public:
    // The three lists from the definition functions, in their fixed orders.
    StoreTableLists buildTableLists() const;

    // Creates the tables of the user-store list and the full-text tables, then runs, each with drop
    // existing false, every step whose tables the store now holds; a step naming a table the store
    // lacks is left out, not tried. Every statement is IF NOT EXISTS, so a store that has gained
    // tables since gets their indexes and triggers from a build run again. A statement that still
    // fails is logged and reported by the schema operation and the build goes on. Without a
    // connection it logs "Cannot access mUserDB" at Error and does nothing.
    void createUserStoreSchema(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& userDB,
                               const std::vector<DatabaseWrapper::Schemas>& userStoreList,
                               const std::vector<DatabaseWrapper::Schemas>& searchTables) const;

    // The four full-text synchronisation triggers of one full-text table, and the after-insert
    // trigger that marks a thread's root message. Each checks the connection like the build.
    void createTitleSearchTriggers(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& userDB,
                                   const std::string& sourceTable, const std::string& keyColumn,
                                   const std::string& ftsTable, bool dropExisting) const;
    void createPublicConversationSearchTriggers(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& userDB,
                                                const std::string& sourceTable, const std::string& ftsTable,
                                                bool dropExisting) const;
    void createActorSearchTriggers(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& userDB,
                                   const std::string& sourceTable, const std::string& ftsTable,
                                   bool dropExisting) const;
    void createMessageRootTrigger(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& userDB, bool dropExisting) const;

private:
    void runStep(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& userDB, const UserStoreSteps::Step& step) const;
};
