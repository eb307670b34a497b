#pragma once

#include <memory>
#include <string>

class IFileUtils;

namespace platform {
class ProcessLauncher;
}

namespace launcher {

// Names the launcher works with, all relative to the current directory.
constexpr const char* kOldLayoutMarker = "dependencies";
constexpr const char* kOldInstallationFolder = "../VarenPerivox";
constexpr const char* kMainProgram = "./TessaryApp";

struct LauncherParts {
    std::shared_ptr<IFileUtils> fileUtils;
    std::string dataFolder;
    std::shared_ptr<platform::ProcessLauncher> processLauncher;

    // The real files, the program's data folder, a launcher that logs nothing.
    static LauncherParts defaults();
};

// Moves the old installation's folder into the data folder once, when the old layout's marker is
// there, then starts the main program from the current directory and returns 0 without waiting
// for it. The data folder is replaced only by a complete copy of the old folder, and its previous
// content is kept beside it ("<data folder>.replaced"); the marker and the old folder are removed
// after that (the marker alone when there is no old folder). An old folder that is a link moves as
// the folder it names, which goes after the copy with the link. One that holds the current
// directory, or holds or lies in the data folder, is not moved. A copy that fails changes nothing,
// so the next start tries again and no data is lost.
int launcherWinMain(const LauncherParts& parts);

} // namespace launcher
