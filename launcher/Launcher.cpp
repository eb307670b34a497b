#include "Launcher.h"

#include "Utilities/FileUtils.h"
#include "Utilities/PathUtils.h"
#include "platform/process_launcher.h"

#include <system_error>

namespace launcher {

namespace {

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
    // The data folder is replaced only by a complete copy, and what it held is kept beside it. A
    // copy that fails leaves everything as it was, and the next start tries again.
    std::string replaced;
    if (!files.replaceWithCopy(kOldInstallationFolder, dataFolder, replaced)) {
        return;
    }
    // The marker first: once it is gone the move is never made again, even when the old folder
    // can be removed only in part.
    files.removeAll(kOldLayoutMarker, ignored);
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
