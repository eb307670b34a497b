// VarenPerivoxService: with no argument, the accessories core as a systemd service; with one of
// the words Install, Uninstall, Start or Stop, the tool that manages that service.

#include "ServiceProgram.h"

#include "Utilities/RootLogger.h"
#include "platform/service_manager.h"

int main(int argc, char** argv)
{
    const std::string commandLine = service::commandLineOf(argc, argv);
    if (commandLine.empty()) {
        // Before the logger or anything else starts a thread: only the dispatcher takes the stop
        // signals.
        platform::SystemdServiceHost::blockStopSignals();
    }
    const int result = service::serviceWinMain(commandLine, service::ServiceProgramParts::defaults());
    // Every line logged reaches the files before the process ends.
    dovra::RootLogger::instance().drain();
    return result;
}
