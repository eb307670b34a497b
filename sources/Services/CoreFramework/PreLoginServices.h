#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/Handle.h"

#include <atomic>
#include <memory>

class ICoreFramework;

// The cloud services the client identity owns before anyone signs in. These are the core's own
// stand-ins: they keep what they are given and count their initialisation; the onboarding and
// pre-authentication layers replace them with their REST adapters.

// What the onboarding service signs in with: the client id, then the client secret.
struct OnboardingCredentials {
    dovra::encrypted_std_string clientId;
    dovra::encrypted_std_string clientSecret;
    std::shared_ptr<void> reserved;
};

class IOnboardingService {
public:
    virtual ~IOnboardingService() = default;
    virtual void initializeRestAdapter() = 0;
};

class OnboardingService : public IOnboardingService {
public:
    OnboardingService(dovra::handle<ICoreFramework> coreFramework, OnboardingCredentials credentials);

    void initializeRestAdapter() override;

    const OnboardingCredentials& credentials() const { return mCredentials; }
    int initializations() const { return mInitializations.load(); }

private:
    const dovra::handle<ICoreFramework> mCoreFramework;
    const OnboardingCredentials mCredentials;
    std::atomic<int> mInitializations{0};
};

class IPreAuthConfigService {
public:
    virtual ~IPreAuthConfigService() = default;
    virtual void initializeRestAdapter() = 0;
};

class PreAuthConfigService : public IPreAuthConfigService {
public:
    explicit PreAuthConfigService(dovra::handle<ICoreFramework> coreFramework);

    void initializeRestAdapter() override;

    int initializations() const { return mInitializations.load(); }

private:
    const dovra::handle<ICoreFramework> mCoreFramework;
    std::atomic<int> mInitializations{0};
};
