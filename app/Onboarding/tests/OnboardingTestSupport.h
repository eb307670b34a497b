#pragma once

// The sign-in window's stand-ins: a view model that records what the page asks and answers when
// told, and a browser container without a browser.

#include "BrowserContainer.h"

#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace onboarding_testing {

struct AuthResult {
    std::string code, error, state, email, base;
    bool operator==(const AuthResult&) const = default;
};

class RecordingViewModel : public holmar::viewModels::IOnboardingViewModel {
public:
    void initialize() override {}
    holmar::viewModels::OnboardingModel getOnboardingModel() override { return model; }
    void startLogin() override {}
    void resetToStartPage() override {}
    void goBack() override { ++backs; }
    void submitEmail(std::string email, bool darkTheme) override
    {
        submitted.emplace_back(email, darkTheme);
        if (onSubmit) {
            onSubmit(email);
        }
    }
    void processAuthenticationResult(std::string code, std::string error, std::string state, std::string email,
                                     std::string base) override
    {
        results.push_back({code, error, state, email, base});
    }
    void signInPageFailed() override { ++pageFailures; }
    void signOut() override {}
    void finishOnboarding() override {}
    holmar::viewModels::UserInfo getUserInfo() override { return {}; }

    // As the view model tells, from a sign-in service thread.
    void tell(std::function<void(holmar::viewModels::IOnboardingViewModelCallback&)> call)
    {
        std::thread([&] { fireNotification([&](auto listener) { call(*listener); }); }).join();
    }

    size_t listenerCount() { return getCallbacks().size(); }

    holmar::viewModels::OnboardingModel model;
    std::vector<std::pair<std::string, bool>> submitted;
    std::vector<AuthResult> results;
    int backs = 0;
    int pageFailures = 0;
    std::function<void(const std::string&)> onSubmit;
};

// Counts what the window asks and lets a test play the browser's signals.
class FakeBrowser : public EmbeddedBrowser::Qt::BrowserContainer {
public:
    explicit FakeBrowser(const std::string& name) : BrowserContainer(name, nullptr, WithoutBrowser{}) {}
    void loadUrl(const std::string& url) override { loaded.push_back(url); }
    void redirect(const EmbeddedBrowser::Qt::RedirectValues& values)
    {
        emit titleChanged(values.code, values.error, values.state, values.email);
    }
    void finishLoad() { emit urlLoaded(); }
    void fail() { emit browserFailed(); }

    std::vector<std::string> loaded;
};

} // namespace onboarding_testing
