// Redirect URLs as the sign-in browser hands them over: each one is answered once, and with no
// state sent, none is accepted or carries a code on.
#include "Services/Adapters/OnboardingAdapter/OnboardingService.h"
#include "testing/FakeCoreFramework.h"
#include "testing/NeutralNetworkManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Listener : public IOnboardingServiceCallback {
public:
    void onOAuthRedirectionProcessed(onboarding::OAuthRedirectionResponse response) override
    {
        ++answers;
        // No authorization URL was made here, so no redirect may pass a code on.
        if (!response.code.empty() || response.redirectState != OAuthRedirectionState::Failed) {
            std::abort();
        }
    }
    int answers = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto core = [] {
        auto made = std::make_shared<testing_support::FakeCoreFramework>();
        made->setNetworkManager(std::make_shared<testing_support::NeutralNetworkManager>());
        return made;
    }();
    static const auto service = [] {
        auto made = std::make_shared<OnboardingService>(core, OnboardingServiceConfig{});
        made->initialize();
        return made;
    }();
    auto listener = std::make_shared<Listener>();
    service->registerCallback(listener);
    service->processOAuthRedirection(std::string(reinterpret_cast<const char*>(data), size));
    if (listener->answers != 1) {
        std::abort();
    }
    return 0;
}
