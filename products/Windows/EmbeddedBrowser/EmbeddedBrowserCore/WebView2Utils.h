#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EmbeddedBrowserCore/BrowserResult.h"

class IFileUtils;

namespace WV2 {

// The oldest engine the sign-in pages are known to work in: the Chromium of Qt WebEngine 6.4.
inline constexpr const char* kMinimumBrowserVersion = "102.0.0.0";

// Compares two dotted version texts field by field as numbers, a missing field counting as 0:
// `result` is negative, zero or positive as `first` is older, the same or newer. A text that is
// not one to four fields of decimal digits answers kInvalidArgument and leaves `result` alone.
EmbeddedBrowser::Core::HRESULT compareBrowserVersions(const std::string& first, const std::string& second,
                                                      int& result);

// True when `version` reads and is at least `minimum`. An empty or unreadable text is not supported.
bool isVersionSupported(const std::string& version, const std::string& minimum = kMinimumBrowserVersion);

// What decides whether the linked engine can start in a process.
struct EngineStartFacts {
    bool root = false;                                    // the process runs as root
    std::optional<std::string> disableSandbox;            // QTWEBENGINE_DISABLE_SANDBOX
    std::optional<std::string> chromiumFlags;             // QTWEBENGINE_CHROMIUM_FLAGS
    std::vector<std::string> arguments;                   // the program's arguments
};

// Why the engine cannot start with these facts, or empty when it can. Chromium runs its pages in
// sandboxed helper processes and, run as root, refuses that sandbox by ending the whole process
// with exit(). As root it starts only when whoever started the program switched the sandbox off
// for it: QTWEBENGINE_DISABLE_SANDBOX set (not "0"), or --no-sandbox among the engine's flags
// (QTWEBENGINE_CHROMIUM_FLAGS, or the arguments after --webEngineArgs). The program never
// switches it off itself.
std::string engineStartRefusal(const EngineStartFacts& facts);
// The same for this process.
std::string engineStartRefusal();

// What the machine offers to run browsers with. Here the engine is the Qt WebEngine the program is
// linked with: its Chromium version is the installed version, and no engine runs from a folder, so
// folder versions are empty. The fixed-version folders that a launcher may have placed are still
// looked through, and invalid ones removed.
class WebView2Utils {
public:
    virtual ~WebView2Utils() = default;
    // The linked engine's Chromium version.
    virtual std::string getInstalledVersion();
    // The newest folder under the fixed-version runtime folder that holds "integrity.dat" (empty
    // when none); folders without that file are removed.
    virtual std::string findFixedVersionFolder(std::shared_ptr<IFileUtils> fileUtils);
    // Empty: no engine loads from a folder here.
    virtual std::string getFolderVersion(const std::string& folder);
    virtual std::string getFixedVersion(std::shared_ptr<IFileUtils> fileUtils);

protected:
    // Both folders' versions read and `candidate`'s is newer.
    bool isNewerVersion(const std::string& current, const std::string& candidate);
};

} // namespace WV2
