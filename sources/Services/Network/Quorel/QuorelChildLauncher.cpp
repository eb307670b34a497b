/*
 * Builds the argument vector of the event-channel child and starts it through the platform
 * launcher. launchChildProcess() draws a launch number, has childProcessArguments() put it among
 * the tokens, and returns what the launcher returns. The count is the only state kept between
 * launches.
 */
#include "Services/Network/Quorel/QuorelChildLauncher.h"

#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"

#include "platform/process_launcher.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <unistd.h>

namespace network {

namespace {

constexpr const char* kChildProgram = "PerivoxLauncher";
constexpr const char* kChildModule = "dovra-windows-app.dll";

// Two launch paths may run at once (two managers), so the count is atomic.
std::atomic<int> gLaunchCount{0};

// For example "/opt/app/bin" gives "/opt/app", while a trailing slash, "/opt/app/bin/", only loses
// the slash. On an exception the error is logged and the result is empty, so the argument keeps
// its place in the vector.
std::string parentFolderOf(const std::string& path)
{
    try {
        return std::filesystem::path(path).parent_path().string();
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR("Exception thrown while getting parent_path of " + path + ": " + exception.what());
    } catch (...) {
        DOVRA_LOG_ERROR("Unknown exception thrown while getting parent_path of : " + path);
    }
    return {};
}

} // namespace

std::vector<std::string> childProcessArguments(const std::string& applicationDirectory,
                                               const std::string& currentDirectory, const std::string& ipcId,
                                               const std::string& instanceName, int launchCount)
{
    std::vector<std::string> arguments{
        applicationDirectory + "/" + kChildProgram,
        parentFolderOf(currentDirectory),
        kChildModule,
        std::string(platform::processKindName(platform::ProcessKind::Quorel)),
        "/ipcId=" + ipcId,
        "/processId=" + std::to_string(getpid()),
        "/launchCount=" + std::to_string(launchCount),
        "/currentDirectory=" + currentDirectory,
        "/logDirectory=" + PathUtils::getAppDataFolder(),
        "/instanceName=" + instanceName,
    };
    const auto level = dovra::RootLogger::instance().getLogLevel();
    // Level 0 and Trace add nothing, so the vector has ten entries, or eleven with a level.
    if (level != 0 && level != dovra::RootLoggerLevel::Trace) {
        arguments.push_back(std::string("/logLevel=") + dovra::RootLoggerLevel::toString(level));
    }
    return arguments;
}

std::shared_ptr<platform::LaunchedProcess> launchChildProcess(const std::string& applicationDirectory,
                                                              const std::string& currentDirectory,
                                                              const std::string& ipcId,
                                                              const std::string& instanceName)
{
    // The incremented value is kept in a local, so two launches at once get different numbers. A
    // launch that fails has used up its number too.
    const int launchCount = ++gLaunchCount;
    platform::ProcessLauncher launcher([](platform::ProcessLauncher::Level level, const std::string& line) {
        // Only the launcher's Error level stays an error; its other lines are logged as info.
        if (level == platform::ProcessLauncher::Level::Error) {
            DOVRA_LOG_ERROR(line);
        } else {
            DOVRA_LOG_INFO(line);
        }
    });
    return launcher.launch(childProcessArguments(applicationDirectory, currentDirectory, ipcId, instanceName,
                                                 launchCount),
                           platform::ProcessKind::Quorel);
}

} // namespace network
