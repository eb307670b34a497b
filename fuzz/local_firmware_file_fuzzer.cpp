// A firmware file the user picks is outside input: any bytes, written to a file and read by each
// model family's reader (lines, adapter header, plain header), then the version check. A crash,
// a sanitizer report or a hang is a finding.
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Utilities/RootLogger.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string& scratchFile()
{
    static std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/local-firmware-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
        }
        return pattern;
    }();
    return path;
}

// libFuzzer ends its run through exit(): the scratch file goes with it.
void removeScratchFile()
{
    ::unlink(scratchFile().c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Error);
    scratchFile();
    std::atexit(removeScratchFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc) << bytes;
    HeadsetUpgradeManager manager(dovra::handle<ICoreFramework>(), nullptr);
    for (const char* model : {"Varen 260", "Varen USB HD Adapter", "Varen 470", "Q&L Varen 640"}) {
        std::string version;
        std::string locale;
        manager.validateLocalFirmwareFile(scratchFile(), model, version, locale);
        HeadsetUpgradeManager::validateVersionFormat(bytes.substr(0, 64), model);
    }
    return 0;
}
