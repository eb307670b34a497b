// Any text a plug-in sends reaches the host's device-message dispatcher, which routes it, decodes
// it, changes the accessory cache and answers. The dispatcher must swallow whatever its decoders
// and handlers raise: an exception escaping it, a crash, a sanitizer report or a hang is a finding.
// One dispatcher lives for the whole run, so state built by earlier inputs is exercised too; the
// first byte chooses admin and service mode.
#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"
#include "Accessories/AccessoriesManager/AccessoriesManager.h"
#include "Utilities/RootLogger.h"
#include "testing/FakeCoreFramework.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Answers go nowhere; the modes are whatever the input asks for.
class SilentHost : public AccessoriesManager {
public:
    using AccessoriesManager::AccessoriesManager;
    void sendJsonToPlugin(const std::string& json) override { sentBytes += json.size(); }
    bool isAdminModeEnabled() const override { return admin; }
    bool isRunAsService() const override { return service; }
    bool admin = false;
    bool service = false;
    size_t sentBytes = 0;
};

struct Rig {
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<SilentHost> host = std::make_shared<SilentHost>(dovra::handle<ICoreFramework>(core));
    std::shared_ptr<AccessoriesDeviceManager> devices =
        std::make_shared<AccessoriesDeviceManager>(dovra::handle<ICoreFramework>(core), host);
};

Rig& rig()
{
    static Rig* made = new Rig;
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Error);
    rig().devices->setManagementToken("fuzz-management-token");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    auto& r = rig();
    r.host->admin = (data[0] & 1) != 0;
    r.host->service = (data[0] & 2) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        r.devices->deviceToUIChannel(text);
    } catch (...) {
        // The plug-in would be unwound through: the dispatcher promises this never happens.
        std::abort();
    }
    return 0;
}
