#pragma once

#include "testing/TempDataFolder.h"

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

// The environment a built program of ours runs in for a test: offscreen, with `folder` as its home
// and its configuration, runtime ("run") and data folders.
inline std::vector<std::string> programEnvironmentIn(const TempDataFolder& folder)
{
    return {
        "QT_QPA_PLATFORM=offscreen",
        "QT_QUICK_BACKEND=software",
        "HOME=" + folder.str(),
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "XDG_RUNTIME_DIR=" + (folder / "run").string(),
        "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
        "TMPDIR=" + folder.str(),
        // A killed run cannot report leaks; the leak check belongs to the in-process tests.
        "ASAN_OPTIONS=detect_leaks=0",
    };
}

} // namespace testing_support
