#pragma once

#include "Utilities/Handle.h"

#include <filesystem>
#include <memory>

class ICoreFramework;

namespace EmbeddedBrowser::Core {
class IBrowserFactory;
}

namespace EmbeddedBrowser::Engine {

// The module that holds the browser engine side (Qt WebEngine and everything over it), in the
// program's folder, and its one entry point. The program maps no engine library until it asks
// for its first browser factory, so a start that shows no browser never pays for the engine.
inline constexpr const char* kModuleFile = "libPerivoxBrowserEngine.so";
inline constexpr const char* kMakeFactorySymbol = "perivox_browser_engine_make_factory";

// Registers the sign-in redirect's scheme (before any engine class is used) and makes the
// process's browser factory into `factory`. Throws what making the factory throws.
using MakeFactoryFunction = void (*)(const dovra::handle<ICoreFramework>* owner,
                                     std::shared_ptr<Core::IBrowserFactory>* factory);

// Loads the module from `folder` on the first call (it is never unloaded: the engine's threads
// and objects live until exit) and makes a browser factory with it. Null, with the reason logged,
// when the module cannot be loaded or lacks its entry point. GUI thread only.
std::shared_ptr<Core::IBrowserFactory> loadBrowserFactory(const dovra::handle<ICoreFramework>& owner,
                                                          const std::filesystem::path& folder);

} // namespace EmbeddedBrowser::Engine
