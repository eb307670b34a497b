#pragma once

#include "AppService.h"
#include "ServiceManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ProcessLauncher;
class ServiceHost;
class ServiceManager;
} // namespace platform

namespace service {

// What the program is made of; defaults() is the program as it ships, tests replace parts.
struct ServiceProgramParts {
    std::string dataFolder;
    // Sets up file logging into a folder (initApplicationLogging as the programs call it).
    std::function<void(const std::string& folder)> setUpLogging;
    std::function<std::shared_ptr<platform::ServiceHost>()> makeHost;
    AppService::CoreMaker makeCore;
    std::function<std::shared_ptr<platform::ServiceManager>()> makeServiceManager;
    std::string executablePath;
    // What the installed service may write: the data folder and the folder of its data-protection
    // key. Everything else of the system it may only read.
    std::vector<std::string> serviceWritableFolders;
    ServiceManager::Sleep sleep;
    // A command word needs rights the caller lacks: it is run again through the elevation helper,
    // and its exit status is the word's; the helper's own failures (it was refused, dismissed or
    // could not run the program) answer kExitFailed.
    bool elevate = false;
    std::shared_ptr<platform::ProcessLauncher> launcher;

    // systemd's system manager, the data folder of the program, root rights for the words.
    static ServiceProgramParts defaults();
};

// The exit status of a command word.
enum ServiceExit : int {
    kExitDone = 0,
    kExitFailed = 1,
    kExitUnknownWord = 2,
};

// The program's entry. `commandLine` is the arguments after the program's name joined by single
// blanks; it is compared whole and case-sensitively with the words "Install", "Uninstall",
// "Start" and "Stop". Empty: runs as the service (0 once it has stopped, -1 when the service
// manager did not start the process). A word answers kExitDone when it did what it says, else
// kExitFailed; any other text kExitUnknownWord.
int serviceWinMain(const std::string& commandLine, const ServiceProgramParts& parts);

// The arguments after the program's name as serviceWinMain takes them.
std::string commandLineOf(int argc, char** argv);

// Logging into the folder `name` inside the data folder, then "[<name>] Logger initialized.".
void initServiceLogger(const ServiceProgramParts& parts, const std::string& name);

} // namespace service
