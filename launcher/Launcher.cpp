#include "Launcher.h"

#include "Utilities/FileUtils.h"
#include "Utilities/PathUtils.h"
#include "platform/process_launcher.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace launcher {

namespace {

namespace fs = std::filesystem;

// `inner` is `outer` or lies below it; both are canonical.
bool isWithin(const fs::path& inner, const fs::path& outer)
{
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// The folder the old installation's name stands for, followed through links, or empty when it
// must not be moved: a folder that holds the current directory (removing it would take the
// programs with it) or that holds, or lies in, the data folder (its copy would replace what it is
// copied from, and its removal would take the data).
fs::path folderToMove(const std::string& dataFolder)
{
    std::error_code error;
    const fs::path old = fs::canonical(kOldInstallationFolder, error);
    if (error) {
        return {};
    }
    const fs::path current = fs::canonical(".", error);
    if (error) {
        return {};
    }
    if (dataFolder.empty()) {
        return {};
    }
    const fs::path absoluteData = fs::absolute(dataFolder, error);
    if (error) {
        return {};
    }
    const fs::path data = fs::weakly_canonical(absoluteData, error);
    if (error) {
        return {};
    }
    if (isWithin(current, old) || isWithin(data, old) || isWithin(old, data)) {
        return {};
    }
    return old;
}

void moveOldInstallation(IFileUtils& files, const std::string& dataFolder)
{
    if (!files.exists(std::string(kOldLayoutMarker))) {
        return;
    }
    std::error_code ignored;
    if (!files.isDirectory(kOldInstallationFolder)) {
        // Nothing to move: the marker alone goes, so the next start does not look again.
        files.createDirectories(dataFolder);
        files.removeAll(kOldLayoutMarker, ignored);
        return;
    }
    // The old folder may be a link to the folder that holds the data (a versioned install, a
    // dotfile manager): that folder is what moves. One that cannot be moved safely stays, as does
    // the marker; nothing is lost.
    const fs::path old = folderToMove(dataFolder);
    if (old.empty()) {
        return;
    }
    // The data folder is replaced only by a complete copy, and what it held is kept beside it. A
    // copy that fails leaves everything as it was, and the next start tries again.
    std::string replaced;
    if (!files.replaceWithCopy(old.string(), dataFolder, replaced)) {
        return;
    }
    // The marker first: once it is gone the move is never made again, even when the old folder
    // can be removed only in part. Then the folder that was copied, and the link to it if the old
    // name was one (removing a link leaves what it names).
    files.removeAll(kOldLayoutMarker, ignored);
    files.removeAll(old.string(), ignored);
    files.removeAll(kOldInstallationFolder, ignored);
}

} // namespace

LauncherParts LauncherParts::defaults()
{
    return {std::make_shared<FileUtils>(), PathUtils::getAppDataFolder(),
            std::make_shared<platform::ProcessLauncher>()};
}

int launcherWinMain(const LauncherParts& parts)
{
    moveOldInstallation(*parts.fileUtils, parts.dataFolder);
    // A path with a "/": the program in the current directory, never one found on a search path.
    // Its own session, so it outlives us; nobody waits for it.
    parts.processLauncher->launch({kMainProgram}, platform::ProcessKind::SystemAll);
    return 0;
}

} // namespace launcher
