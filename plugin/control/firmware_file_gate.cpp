/*
 * Decides whether a firmware path may be used and works out the default folder for such files. The
 * path goes through a chain of checks that stops at the first failure and returns its reason. The
 * cheap checks on the text come first, then the file itself is examined without following a link,
 * and last both sides are resolved and compared. Filesystem errors come back as refusals through
 * error codes.
 */
#include "control/firmware_file_gate.h"

#include "platform/known_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace headset_plugin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataFolderName = "Varen/Varen Perivox";
constexpr const char* kDownloadFolderName = "Headset";

firmware_file_check refused(std::string reason)
{
    return {false, std::move(reason)};
}

// Compares whole components, so a file named "a..b" passes while "/x/../y" is refused.
bool has_parent_step(const fs::path& path)
{
    for (const auto& part : path) {
        if (part == "..") {
            return true;
        }
    }
    return false;
}

// Both canonical; component by component, so "/a/bc" does not count as inside "/a/b".
bool lies_inside(const fs::path& inner, const fs::path& folder)
{
    // For folder "/a/b" and inner "/a/b/f" the loop uses up "a" and "b" and leaves "f", so the
    // answer is true. The folder itself leaves nothing over and does not count as inside.
    auto inner_part = inner.begin();
    for (const auto& folder_part : folder) {
        if (inner_part == inner.end() || *inner_part != folder_part) {
            return false;
        }
        ++inner_part;
    }
    return inner_part != inner.end();
}

} // namespace

firmware_file_check check_firmware_file(const std::string& folder, const std::string& path)
{
    if (folder.empty()) {
        return refused("no firmware folder is named");
    }
    if (path.empty()) {
        return refused("firmware path is empty");
    }
    const fs::path file(path);
    if (!file.is_absolute()) {
        return refused("firmware path is not absolute");
    }
    if (has_parent_step(file)) {
        return refused("firmware path steps up with \"..\"");
    }
    std::error_code error;
    // symlink_status looks at the last component itself; plain status would follow a link and the
    // symlink test below could never match.
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || !fs::exists(status)) {
        return refused("firmware file does not exist");
    }
    if (fs::is_symlink(status)) {
        return refused("firmware file is a symbolic link");
    }
    if (!fs::is_regular_file(status)) {
        return refused("firmware file is not a regular file");
    }
    // The folder is resolved too, since a link in its own path would otherwise make the comparison
    // with the resolved file fail.
    const fs::path real_folder = fs::canonical(folder, error);
    if (error || !fs::is_directory(real_folder, error)) {
        return refused("firmware folder does not exist");
    }
    const fs::path real_file = fs::canonical(file, error);
    if (error || !lies_inside(real_file, real_folder)) {
        return refused("firmware file is outside the firmware folder");
    }
    return {true, {}};
}

// Where the host's data folder is, without creating it: the plug-in only reads from there.
std::string default_firmware_folder()
{
    fs::path data_folder;
    const char* overridden = std::getenv(platform::KnownFolders::kDataFolderVariable);
    // A relative override is ignored and the ProgramData base is used instead.
    if (overridden != nullptr && fs::path(overridden).is_absolute()) {
        data_folder = overridden;
    } else {
        const std::string base = platform::KnownFolders::path(platform::KnownFolder::ProgramData);
        // The empty result makes check_firmware_file refuse every path.
        if (base.empty()) {
            return {};
        }
        data_folder = fs::path(base) / kDataFolderName;
    }
    return (data_folder / kDownloadFolderName).string();
}

} // namespace headset_plugin
