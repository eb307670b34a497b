#pragma once

#include "testing/TempDataFolder.h"

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

// The session's runtime folder under `folder`, private as the system makes it.
inline void makePrivateRunFolder(const TempDataFolder& folder)
{
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
}

// The environment entry that gives a program started in `folder` its data folder.
inline std::string dataFolderEntryIn(const TempDataFolder& folder)
{
    return "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string();
}

// The environment a built program of ours runs in for a test: offscreen, with `folder` as its home
// and its configuration, runtime ("run") and data folders.
inline std::vector<std::string> programEnvironmentIn(const TempDataFolder& folder)
{
    std::vector<std::string> environment{
        "QT_QPA_PLATFORM=offscreen",
        "QT_QUICK_BACKEND=software",
        "HOME=" + folder.str(),
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "XDG_RUNTIME_DIR=" + (folder / "run").string(),
        dataFolderEntryIn(folder),
        "TMPDIR=" + folder.str(),
        // A run ended by SIGTERM goes through the program's normal quit, so its leak check runs at
        // exit (a killed run reports nothing).
        "ASAN_OPTIONS=detect_leaks=1",
    };
    // The leak suppressions the test itself runs with (third-party frames only, cmake/*.supp).
    if (const char* suppressions = std::getenv("LSAN_OPTIONS")) {
        environment.push_back(std::string("LSAN_OPTIONS=") + suppressions);
    }
    return environment;
}

// The processes running `program`, by their executable, started with `folder` as their data folder
// (programEnvironmentIn): a program a launcher started, which is no child of the test's. Another
// test, or another run of the suite, may run the same program at the same time with its own folder.
inline std::vector<pid_t> processesOf(const std::filesystem::path& program, const TempDataFolder& folder)
{
    const std::string dataFolder = dataFolderEntryIn(folder);
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != program) {
            continue;
        }
        // The environment it started with, one NUL-ended entry after another.
        const std::string environment = readWholeFile(entry.path() / "environ");
        size_t start = 0;
        while (start < environment.size()) {
            size_t end = environment.find('\0', start);
            if (end == std::string::npos) {
                end = environment.size();
            }
            if (environment.compare(start, end - start, dataFolder) == 0) {
                pids.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
            start = end + 1;
        }
    }
    return pids;
}

// True once the process has ended (gone, or a zombie its parent has not reaped).
inline bool endedOrZombie(pid_t pid)
{
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

} // namespace testing_support
