/*
 * Turns the program's arguments into a run of the service or of one command word, and the outcome
 * into an exit status. serviceWinMain sets up logging first, because both paths log from then on,
 * and sends a word through runElevated when the process lacks root rights. What touches the system
 * comes in through ServiceProgramParts, which defaults() fills with the real objects.
 */
#include "ServiceProgram.h"

#include "ServiceIdentity.h"

#include "Utilities/ApplicationLogging.h"
#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"
#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "platform/process_launcher.h"
#include "platform/service_manager.h"

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace service {

namespace {

// The programs' logging: every level from Trace up, files rotated at 40 × 500,000 bytes, the
// previous run kept aside.
constexpr int32_t kLogLevel = dovra::RootLoggerLevel::Trace;
constexpr uint32_t kLogSizeFactor = 40;

// The two scales run opposite ways: a word's 1 (done) becomes exit status 0, and anything else
// becomes 1.
int exitOf(int result)
{
    return result == 1 ? kExitDone : kExitFailed;
}

// The word again, as root: the elevation helper asks the user and runs this program by its path.
int runElevated(const ServiceProgramParts& parts, const std::string& word)
{
    DOVRA_LOG_DEBUG("Not running as root, asking for elevation: " + word);
    // The second process gets the word as its single argument, so commandLineOf gives it the same
    // text. Running as root, it finds elevate false and does the work instead of asking again. A
    // missing launcher ends like a failed launch.
    auto process = parts.launcher ? parts.launcher->launch({parts.executablePath, word},
                                                           platform::ProcessKind::SystemAll, true)
                                  : nullptr;
    if (!process) {
        DOVRA_LOG_DEBUG("The elevation helper could not be started.");
        return kExitFailed;
    }
    const int status = process->wait();
    // The wait status is encoded, so WEXITSTATUS counts only once WIFEXITED holds. Just 0 and 1
    // are passed on as the word's own answer; a 126, or death by a signal, becomes kExitFailed.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == kExitDone || WEXITSTATUS(status) == kExitFailed)) {
        return WEXITSTATUS(status);
    }
    // pkexec answers 126 when the user dismissed the request and 127 when it was refused or the
    // program could not be run; none of that says the word was done.
    DOVRA_LOG_DEBUG("Elevation failed: " + (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                                : "signal " + std::to_string(WTERMSIG(status))));
    return kExitFailed;
}

} // namespace

ServiceProgramParts ServiceProgramParts::defaults()
{
    ServiceProgramParts parts;
    parts.dataFolder = PathUtils::getAppDataFolder();
    parts.setUpLogging = [](const std::string& folder) {
        initApplicationLogging(folder, kLogLevel, kLogSizeFactor, 0, true);
    };
    // The host, the core and the service manager are given as makers, so a run creates only those
    // its path needs.
    parts.makeHost = [] { return std::make_shared<platform::SystemdServiceHost>(); };
    parts.makeCore = &AppService::makeCore;
    parts.makeServiceManager = [] { return std::make_shared<platform::SystemdServiceManager>(); };
    parts.executablePath = platform::KnownFolders::executablePath();
    // An unknown folder is left out, so that no empty entry reaches the service's definition.
    if (!parts.dataFolder.empty()) {
        parts.serviceWritableFolders.push_back(parts.dataFolder);
    }
    const auto keyFile = platform::DataProtection::defaultMasterSecretFile();
    if (!keyFile.empty()) {
        parts.serviceWritableFolders.push_back(keyFile.parent_path().string());
    }
    parts.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    // The effective user counts, as that is whose rights the process acts with.
    parts.elevate = ::geteuid() != 0;
    parts.launcher = std::make_shared<platform::ProcessLauncher>(
        [](platform::ProcessLauncher::Level, const std::string& line) { DOVRA_LOG_DEBUG(line); });
    return parts;
}

// Arguments "Install" "now" become "Install now", which matches no word; no arguments give an
// empty text, which selects the service.
std::string commandLineOf(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            text += ' ';
        }
        text += argv[i];
    }
    return text;
}

// The first line is logged after the set-up so that it lands in the new folder, such as
// "/data/service" for the data folder "/data". Without a set-up function the logging stays as it
// was.
void initServiceLogger(const ServiceProgramParts& parts, const std::string& name)
{
    if (parts.setUpLogging) {
        parts.setUpLogging(parts.dataFolder + "/" + name);
    }
    DOVRA_LOG_DEBUG("[" + name + "] Logger initialized.");
}

int serviceWinMain(const std::string& commandLine, const ServiceProgramParts& parts)
{
    if (commandLine.empty()) {
        initServiceLogger(parts, kServiceLogName);
        AppService service(parts.makeHost(), parts.makeCore, parts.dataFolder);
        // Returned as it is, not through exitOf: 0 already means success here, and a -1 reaches a
        // shell as 255.
        return service.ServiceEntry();
    }
    initServiceLogger(parts, kServiceManagerLogName);
    const bool word = commandLine == "Install" || commandLine == "Uninstall" || commandLine == "Start" ||
                      commandLine == "Stop";
    // Decided before elevation, so a mistyped word such as "install" answers 2 without the user
    // being asked for root rights.
    if (!word) {
        DOVRA_LOG_DEBUG("Unkonwn argument: " + commandLine);
        return kExitUnknownWord;
    }
    // Leaves before a manager is made: the elevated process does all the work, and this one only
    // passes its status on.
    if (parts.elevate) {
        return runElevated(parts, commandLine);
    }
    ServiceManager manager(parts.makeServiceManager(), parts.executablePath, parts.serviceWritableFolders,
                           parts.sleep);
    if (commandLine == "Install") {
        return exitOf(manager.InstallService());
    }
    if (commandLine == "Uninstall") {
        return exitOf(manager.UninstallService());
    }
    if (commandLine == "Start") {
        return exitOf(manager.StartScService());
    }
    // Only "Stop" can be left, thanks to the check above. A new word needs its own branch before
    // this line as well as a place in that check, or it would stop the service.
    return exitOf(manager.StopService());
}

} // namespace service
