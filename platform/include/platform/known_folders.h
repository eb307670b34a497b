#pragma once

#include <string>

namespace platform {

// The folders that stand in for the original platform's known folders.
enum class KnownFolder {
    ProgramData,    // $XDG_DATA_HOME (~/.local/share) for a user, /var/lib for root (the service)
    LocalAppData,   // $XDG_DATA_HOME (~/.local/share)
    RoamingAppData, // $XDG_CONFIG_HOME (~/.config)
    Documents,      // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
    Downloads,      // XDG_DOWNLOAD_DIR, else ~/Downloads
    Pictures,       // XDG_PICTURES_DIR, else ~/Pictures
    Videos,         // XDG_VIDEOS_DIR, else ~/Videos
    Temp,           // $TMPDIR, else /tmp
};

// Where the known folders are for the calling user. Environment values are used only when they are
// absolute paths (as the XDG base-directory rules demand); anything else falls back to the default.
// Stateless: every call reads the environment and the files again, so it is safe from any thread
// (as long as nobody changes the environment at the same time).
class KnownFolders {
public:
    // The folder's path without a trailing separator, or empty when it cannot be determined
    // (for example no home folder). Nothing is created.
    static std::string path(KnownFolder folder);
    // As `path` for a caller that is (or is not) root; ProgramData is the only folder that differs.
    static std::string path(KnownFolder folder, bool superuser);

    // As `path`, and creates the folder with its missing parents (new folders 0700) when it does
    // not exist yet. Empty when it cannot be determined or created.
    static std::string ensure(KnownFolder folder);

    // The program's data folder: $VAREN_PERIVOX_DATA_DIR when it is set to an absolute path, else
    // the ProgramData folder followed by `relative`. The folder is created 0700 with its missing
    // parents, and an existing one of ours that is open to others is closed to 0700. Empty when no
    // base folder is known. The result is returned even when creation failed, so that callers fail
    // at their own file operations.
    static std::string dataFolder(const std::string& relative);
    // As `dataFolder` for a caller that is (or is not) root.
    static std::string dataFolder(const std::string& relative, bool superuser);

    // The full path of the running executable (/proc/self/exe), empty when it cannot be read.
    static std::string executablePath();

    // The full path of the executable or shared library that holds `address` (any function or
    // object in it); the executable's path for a null address. Empty when unknown.
    static std::string modulePath(const void* address);

    // The name of the environment variable that overrides the data folder.
    static constexpr const char* kDataFolderVariable = "VAREN_PERIVOX_DATA_DIR";
};

} // namespace platform
