/*
 * Serves the account data from stored feature settings and from mUserInfo, the copy shared under
 * mMutex. Reading refreshes that copy; signing out resets the stored flag and the copy first, then
 * tells the accessories, the login manager and the listeners, and ends on the e-mail page. Calls
 * to other objects are made outside the lock.
 */
#include "holmar/ViewModels/OnboardingViewModel/OnboardingViewModel.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Utilities/StringUtils.h"
#include "holmar/ViewModels/AccessoriesHandle.h"
#include "holmar/ViewModels/OnboardingViewModel/OnboardingAccountKeys.h"

namespace holmar::viewModels {

using namespace accountKeys;

UserInfo OnboardingViewModel::getUserInfo()
{
    const auto coreFramework = core();
    const bool signedIn = StringUtils::toBool(coreFramework->getFeatureSetting(kIsSignedIn, {}));
    std::string name;
    std::string email;
    if (signedIn) {
        name = coreFramework->getFeatureSetting(kUserName, {});
        email = coreFramework->getFeatureSetting(kUserEmail, {});
    }
    std::lock_guard lock(mMutex);
    mUserInfo.isSignedIn = signedIn;
    if (signedIn) {
        mUserInfo.userName = name;
        mUserInfo.userEmail = email;
    }
    return mUserInfo;
}

void OnboardingViewModel::signOut()
{
    const auto coreFramework = core();
    // Only the flag changes here. The stored name and e-mail stay, and getUserInfo reads them only
    // while the flag is true.
    coreFramework->setFeatureSetting(kIsSignedIn, "false", true, {});
    UserInfo cleared;
    {
        std::lock_guard lock(mMutex);
        mUserInfo = cleared;
    }
    accessoriesHandle(*coreFramework).lock()->onUserLoggingOut();
    coreFramework->getLoginManager().lock()->logout(static_cast<OAuthHelper::OriginModule>(1));
    fireNotification([&cleared](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onUserInfoNotification(cleared);
    });
    enterState(State::EmailEntry);
}

} // namespace holmar::viewModels
