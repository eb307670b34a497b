/*
 * Carries out each command word as a short run of calls on the system's service manager, always
 * under the one name kServiceName. Each word opens the manager and looks the service up before it
 * acts, through IsInstalled or openService, so no word relies on an earlier one having run.
 * Installing checks the files, registers them and ends in StartScService, whose answer becomes its
 * own.
 */
#include "ServiceManager.h"

#include "ServiceIdentity.h"

#include "Utilities/RootLogger.h"
#include "platform/service_manager.h"
#include "plugin_control/plugin_exports.h"

#include <filesystem>

namespace service {

using platform::ServiceState;

// Only keeps its parts: the manager is first reached when a word runs. The sleep must be callable,
// because StopService calls it unchecked between two polls.
ServiceManager::ServiceManager(std::shared_ptr<platform::ServiceManager> system, std::string executablePath,
                               std::vector<std::string> writableFolders, Sleep sleep)
    : mSystem(std::move(system)),
      mExecutablePath(std::move(executablePath)),
      mWritableFolders(std::move(writableFolders)),
      mSleep(std::move(sleep))
{
}

// False covers two cases: the manager could not be opened, or it does not know the service.
// Callers that must tell them apart open the manager themselves.
bool ServiceManager::IsInstalled()
{
    bool installed = false;
    if (mSystem->open()) {
        DOVRA_LOG_DEBUG("Open service manager successfully.");
        if (mSystem->isInstalled(kServiceName)) {
            DOVRA_LOG_DEBUG("Open service successfully");
            installed = true;
        }
    }
    DOVRA_LOG_DEBUG("IsInstalled: " + std::to_string(installed ? 1 : 0));
    return installed;
}

bool ServiceManager::openService()
{
    if (!mSystem->open()) {
        DOVRA_LOG_DEBUG("Fail to open service manager.");
        return false;
    }
    if (!mSystem->isInstalled(kServiceName)) {
        DOVRA_LOG_DEBUG("Fail to open service.");
        return false;
    }
    return true;
}

int ServiceManager::InstallService()
{
    DOVRA_LOG_DEBUG("Enter");
    if (IsInstalled()) {
        return 1;
    }
    // IsInstalled also answers false for a manager that cannot be reached, so opening it here
    // separates that from a service that is merely absent.
    if (!mSystem->open()) {
        DOVRA_LOG_DEBUG("Fail to open service manager.");
        return 0;
    }
    DOVRA_LOG_DEBUG("Service file path: " + mExecutablePath);
    // Comes before the plug-in path is built, since an empty program path has no parent folder to
    // build it from.
    if (mExecutablePath.empty()) {
        DOVRA_LOG_DEBUG("Fail to create service.");
        return 0;
    }
    // The plug-in is loaded from beside the program, as the accessories manager finds it.
    const std::string plugin = (std::filesystem::path(mExecutablePath).parent_path() / plugin_control::kPluginFolder /
                                plugin_control::kPluginFileName)
                                   .string();
    // Both files must pass before anything is registered. An empty answer means no objection; any
    // other text is the reason, which goes into the log.
    for (const auto& file : {mExecutablePath, plugin}) {
        const std::string problem = mSystem->unsafeToRun(file);
        if (!problem.empty()) {
            DOVRA_LOG_DEBUG("Refusing to install the service: " + problem +
                            ". The service runs as root: install it where only root can change the program, "
                            "its plug-in and the folders above them.");
            return 0;
        }
    }
    const platform::ServiceDefinition definition{kServiceName, kServiceDisplayName, kServiceDescription,
                                                 mExecutablePath, mWritableFolders};
    if (!mSystem->create(definition)) {
        DOVRA_LOG_DEBUG("Fail to create service.");
        return 0;
    }
    DOVRA_LOG_DEBUG(std::string("Service installed: ") + kServiceName);
    // The service is registered by now, and a refused start does not undo that: the word then
    // answers 0 with the registration still in place.
    return StartScService();
}

int ServiceManager::StartScService()
{
    DOVRA_LOG_DEBUG("Enter");
    if (!IsInstalled()) {
        return 0;
    }
    if (!openService()) {
        return 0;
    }
    // The manager answers 0 for an accepted start, the reverse of the words' own 1. An error of 5
    // would be logged as "-> fail(5)" and answered with 0.
    const int error = mSystem->start(kServiceName);
    DOVRA_LOG_DEBUG(std::string("serviceHandle=") + kServiceName + (error == 0 ? " -> succ(" : " -> fail(") +
                    std::to_string(error) + ")");
    return error == 0 ? 1 : 0;
}

int ServiceManager::StopService()
{
    DOVRA_LOG_DEBUG("Enter");
    if (!openService()) {
        return 0;
    }
    if (!mSystem->stop(kServiceName, true)) {
        DOVRA_LOG_DEBUG("Failed to send stop control.");
        return 0;
    }
    // Asks for the state again after each sleep. Reading StopPending, StopPending, Stopped means
    // two sleeps of 1000 ms and then the answer 1. A query without a state ends the loop.
    for (auto state = mSystem->queryState(kServiceName); state; state = mSystem->queryState(kServiceName)) {
        if (*state == ServiceState::Stopped) {
            DOVRA_LOG_DEBUG("Service stopped successfully.");
            return 1;
        }
        // Only StopPending is worth waiting on. Any other state, Running included, fails the word
        // at once, even on the first query.
        if (*state != ServiceState::StopPending) {
            DOVRA_LOG_DEBUG("Service stop failed.");
            return 0;
        }
        // No limit of our own: the system ends a stop that takes too long.
        DOVRA_LOG_DEBUG("[Service Status] SERVICE_STOP_PENDING");
        mSleep(kStopPollInterval);
    }
    // Reached only when the state could not be read, so whether the service stopped is unknown and
    // the word does not count as done.
    return 0;
}

int ServiceManager::UninstallService()
{
    DOVRA_LOG_DEBUG("Enter");
    if (!IsInstalled()) {
        return 1;
    }
    if (!openService()) {
        return 0;
    }
    // Whether it stops is not waited for: the unit goes, and the system stops what runs of it.
    mSystem->stop(kServiceName, false);
    // The stop's answer is dropped, so a service that was not running is removed all the same; the
    // removal alone decides the result.
    const bool removed = mSystem->remove(kServiceName);
    DOVRA_LOG_DEBUG("Uninstalled: " + std::to_string(removed ? 1 : 0));
    return removed ? 1 : 0;
}

} // namespace service
