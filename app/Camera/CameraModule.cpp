#include "CameraModule.h"

#include "ICameraMedia.h"

#include "Utilities/RootLogger.h"
#include "platform/dynamic_library.h"

namespace camera_module {

namespace {

struct LoadedModule {
    platform::DynamicLibrary library;
    MakeMediaFunction makeMedia = nullptr;
};

// Loaded once: a module that failed to load is not tried again, as the same file would fail the
// same way, so a missing module is reported once. GUI thread only.
const LoadedModule& module(const std::filesystem::path& folder)
{
    static const LoadedModule loaded = [&folder] {
        LoadedModule result;
        result.library = platform::DynamicLibrary::open(folder / kModuleFile);
        if (!result.library.isLoaded()) {
            DOVRA_LOG_ERROR("The camera module could not be loaded: " + result.library.error());
            return result;
        }
        std::string error;
        result.makeMedia = reinterpret_cast<MakeMediaFunction>(result.library.symbol(kMakeMediaSymbol, error));
        if (!result.makeMedia) {
            DOVRA_LOG_ERROR("The camera module has no entry point: " + error);
        }
        return result;
    }();
    return loaded;
}

} // namespace

ICameraMedia* loadCameraMedia(const std::filesystem::path& folder, QObject* parent)
{
    const LoadedModule& loaded = module(folder);
    return loaded.makeMedia ? loaded.makeMedia(parent) : nullptr;
}

} // namespace camera_module
