/*
 * Brings the browser engine's shared library into the process on first need and asks its entry
 * point for a factory. The library and the entry point's address sit in one function-local static
 * that later calls reuse, so only the first call's folder counts. Either failure leaves the entry
 * point null, which callers see as a null factory; the error is logged on that first attempt
 * alone.
 */
#include "EngineModule.h"

#include "EmbeddedBrowserCore/IBrowserFactory.h"

#include "Utilities/RootLogger.h"
#include "platform/dynamic_library.h"

#include <optional>

namespace EmbeddedBrowser::Engine {

namespace {

// The address is usable only while the library stays mapped, so both are kept together.
struct LoadedModule {
    platform::DynamicLibrary library;
    MakeFactoryFunction makeFactory = nullptr;
};

// Loaded once: a module that failed to load is not tried again, as the same file would fail the
// same way. GUI thread only.
const LoadedModule& module(const std::filesystem::path& folder)
{
    static const LoadedModule loaded = [&folder] {
        LoadedModule result;
        result.library = platform::DynamicLibrary::open(folder / kModuleFile);
        if (!result.library.isLoaded()) {
            DOVRA_LOG_ERROR("The browser engine could not be loaded: " + result.library.error());
            return result;
        }
        std::string error;
        result.makeFactory =
            reinterpret_cast<MakeFactoryFunction>(result.library.symbol(kMakeFactorySymbol, error));
        if (!result.makeFactory) {
            DOVRA_LOG_ERROR("The browser engine has no entry point: " + error);
        }
        return result;
    }();
    return loaded;
}

} // namespace

std::shared_ptr<Core::IBrowserFactory> loadBrowserFactory(const dovra::handle<ICoreFramework>& owner,
                                                          const std::filesystem::path& folder)
{
    const LoadedModule& loaded = module(folder);
    if (!loaded.makeFactory) {
        return nullptr;
    }
    std::shared_ptr<Core::IBrowserFactory> factory;
    loaded.makeFactory(&owner, &factory);
    return factory;
}

} // namespace EmbeddedBrowser::Engine
