#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ServiceManager;
}

namespace service {

// The command words: they register, remove, start and stop the service through the system's
// service manager and say in the log what they did. Each answers 1 when the word did what it says
// and 0 otherwise. They run on the calling thread and block while they wait.
class ServiceManager {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // `executablePath` is what the installed service runs, `writableFolders` what it may write;
    // `sleep` paces the wait for a stop.
    ServiceManager(std::shared_ptr<platform::ServiceManager> system, std::string executablePath,
                   std::vector<std::string> writableFolders, Sleep sleep);

    bool IsInstalled();
    // An installed service is left as it is (1). A new one is registered and started; 1 when it
    // was registered and its start was accepted. Refused (0, nothing registered) when the program
    // or the device plug-in it loads could be changed by anyone but the account the service runs
    // as: root, for a system service, runs them at every start.
    int InstallService();
    // 1 when the system accepted the start; it is not waited for.
    int StartScService();
    // Sends the stop control and waits while the service stops; 1 when it ended stopped.
    int StopService();
    // Asks the service to stop, without waiting, and unregisters it; 1 when nothing is left
    // registered (also when nothing was).
    int UninstallService();

    static constexpr std::chrono::milliseconds kStopPollInterval{1000};

private:
    // Reaches the manager and finds the service there, logging which of the two failed.
    bool openService();

    std::shared_ptr<platform::ServiceManager> mSystem;
    std::string mExecutablePath;
    std::vector<std::string> mWritableFolders;
    Sleep mSleep;
};

} // namespace service
