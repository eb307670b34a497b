#pragma once

#include <cstdint>
#include <string>

// What the storage layer needs of the client identity: the folder in which the stores and their
// key files live. Folder kinds: 0 the user store, 1 the roaming store, 2 the shared store.
class IDataFolderSource {
public:
    virtual ~IDataFolderSource() = default;
    virtual std::string getDataFolder(int32_t folderKind) = 0;
};
