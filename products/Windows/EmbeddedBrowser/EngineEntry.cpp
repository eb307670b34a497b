// The browser engine module's entry point (libPerivoxBrowserEngine.so). Qt's headers come before
// ours, whose REST library's "U" macro they would otherwise meet.
#include <QtGlobal>

#include "EngineModule.h"

#include "EmbeddedBrowserCore/BrowserFactory.h"

extern "C" __attribute__((visibility("default"))) void
perivox_browser_engine_make_factory(const dovra::handle<ICoreFramework>* owner,
                                    std::shared_ptr<EmbeddedBrowser::Core::IBrowserFactory>* factory)
{
    // The engine reads its schemes when its first class is used, which is after this.
    EmbeddedBrowser::Factory::registerRedirectScheme();
    *factory = EmbeddedBrowser::Factory::createBrowserFactory(*owner);
}

// The loader names the entry point by its text; this keeps the two in step.
static_assert(std::is_same_v<decltype(&perivox_browser_engine_make_factory), EmbeddedBrowser::Engine::MakeFactoryFunction>);
