#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {
class LaunchedProcess;
}

namespace network {

// The event-channel child's argument vector, in order:
//   <application directory>/PerivoxLauncher, the parent folder of `currentDirectory`,
//   "dovra-windows-app.dll", "quorel", "/ipcId=", "/processId=", "/launchCount=",
//   "/currentDirectory=", "/logDirectory=" (the application data folder), "/instanceName=", and
//   "/logLevel=" with the root logger's level name only when its threshold is above Trace.
// Every token reaches the child whole: nothing is quoted or split.
std::vector<std::string> childProcessArguments(const std::string& applicationDirectory,
                                               const std::string& currentDirectory, const std::string& ipcId,
                                               const std::string& instanceName, int launchCount);

// Counts the launch (process-wide, from 1) and starts the child with childProcessArguments()
// through the platform launcher as kind "quorel"; its log lines go to the root logger. Null when
// the child could not be started.
std::shared_ptr<platform::LaunchedProcess> launchChildProcess(const std::string& applicationDirectory,
                                                              const std::string& currentDirectory,
                                                              const std::string& ipcId,
                                                              const std::string& instanceName);

} // namespace network
