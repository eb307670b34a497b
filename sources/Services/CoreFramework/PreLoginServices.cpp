/*
 * Keeps what the two pre-sign-in services are constructed with and counts their initialisation
 * calls in atomics, so repeated or concurrent calls each add one.
 */
#include "Services/CoreFramework/PreLoginServices.h"

#include "Services/CoreFramework/ICoreFramework.h"

OnboardingService::OnboardingService(dovra::handle<ICoreFramework> coreFramework, OnboardingCredentials credentials)
    : mCoreFramework(std::move(coreFramework)), mCredentials(std::move(credentials))
{
}

void OnboardingService::initializeRestAdapter()
{
    ++mInitializations;
}

PreAuthConfigService::PreAuthConfigService(dovra::handle<ICoreFramework> coreFramework)
    : mCoreFramework(std::move(coreFramework))
{
}

void PreAuthConfigService::initializeRestAdapter()
{
    ++mInitializations;
}
