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
    files.createDirectories(dataFolder);
    std::error_code ignored;
    if (!files.isDirectory(kOldInstallationFolder)) {
        // Nothing to move: the marker alone goes, so the next start does not look again.
        files.removeAll(kOldLayoutMarker, ignored);
        return;
    }
    if (!files.copyDirectory(kOldInstallationFolder, dataFolder)) {
        // Both stay: the old data is the only whole copy, and the next start tries again.
        return;
    }
    if (files.removeAll(kOldInstallationFolder, ignored)) {
        files.removeAll(kOldLayoutMarker, ignored);
    }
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
