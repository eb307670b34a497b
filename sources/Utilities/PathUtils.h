#pragma once

#include "platform/known_folders.h"

#include <string>

// The folders every part of the programs agrees on: the data folder (logs, crash dump, stores,
// downloads), the running executable's folder and the user's known folders. Nothing is kept between
// calls; each call asks the system again. Results never end with a separator.
namespace PathUtils {

using KnownFolderId = platform::KnownFolder;

// The known folder's path, created when missing; empty when it cannot be found or created.
std::string getKnownFolderPath(KnownFolderId folder);
std::string getProgramDataFolder();
std::string getLocalAppDataFolder();
std::string getDocumentsFolder();
std::string getDownloadsFolder();

// "Varen Perivox".
std::string getApplicationName();

// <program data>/Varen/Varen Perivox, or $VAREN_PERIVOX_DATA_DIR when set. Unlike the folders
// composed from it, the data folder is made to exist, readable by its owner only.
std::string getAppDataFolder();
std::string getInstallerFolder();
std::string getLauncherDataFolder();
std::string getWebView2RuntimeFolder();

// The folder of the running executable.
std::u16string getModuleFolderW();
std::string getModuleFolder();

// The folder of the executable or shared library holding `addressInModule` (any of its functions);
// the executable's folder for a null address. Empty when unknown.
std::string getFolderOfModule(const void* addressInModule = nullptr);

} // namespace PathUtils
