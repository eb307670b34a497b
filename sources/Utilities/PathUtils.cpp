/*
 * Builds folder paths as UTF-8 strings by joining fixed names onto base folders supplied by
 * platform::KnownFolders. The user's known folders go through getKnownFolderPath(), while the data
 * folder comes from dataFolder() and the module folders from modulePath(). Composed paths are
 * plain concatenation, so asking for one does not create its last component.
 */
#include "Utilities/PathUtils.h"

#include "Utilities/StringUtils.h"

#include <filesystem>

namespace {

const char kApplicationName[] = "Varen Perivox";
const char kOrganisationName[] = "Varen";

std::string parentFolder(const std::string& path)
{
    // An unknown module's empty path stays empty, so callers can test for it; "/opt/app/bin/tool"
    // gives "/opt/app/bin".
    if (path.empty()) {
        return std::string();
    }
    return std::filesystem::path(path).parent_path().string();
}

} // namespace

namespace PathUtils {

std::string getKnownFolderPath(KnownFolderId folder)
{
    return platform::KnownFolders::ensure(folder);
}

std::string getProgramDataFolder()
{
    return getKnownFolderPath(KnownFolderId::ProgramData);
}

std::string getLocalAppDataFolder()
{
    return getKnownFolderPath(KnownFolderId::LocalAppData);
}

std::string getDocumentsFolder()
{
    return getKnownFolderPath(KnownFolderId::Documents);
}

std::string getDownloadsFolder()
{
    return getKnownFolderPath(KnownFolderId::Downloads);
}

std::string getApplicationName()
{
    return kApplicationName;
}

std::string getAppDataFolder()
{
    return platform::KnownFolders::dataFolder(std::string(kOrganisationName) + "/" + getApplicationName());
}

std::string getInstallerFolder()
{
    return getAppDataFolder() + "/Installer";
}

std::string getLauncherDataFolder()
{
    // Sits under the user's local folder, not under getAppDataFolder(), so the data folder's
    // override does not move it.
    return getLocalAppDataFolder() + "/VarenDovraLauncher";
}

std::string getWebView2RuntimeFolder()
{
    return getLauncherDataFolder() + "/" + "WebView2Runtime";
}

std::u16string getModuleFolderW()
{
    return StringUtils::utf8ToWide(getModuleFolder());
}

std::string getModuleFolder()
{
    return getFolderOfModule(nullptr);
}

std::string getFolderOfModule(const void* addressInModule)
{
    return parentFolder(platform::KnownFolders::modulePath(addressInModule));
}

} // namespace PathUtils
