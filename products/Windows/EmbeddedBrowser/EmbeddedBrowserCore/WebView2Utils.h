#pragma once

#include <memory>
#include <string>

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
