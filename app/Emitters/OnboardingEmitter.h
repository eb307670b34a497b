/*
 * Relays onboarding progress, the authorization address, the user's details and a failed
 * activation check as Qt signals. Each is emitted during the callback, on the caller's thread, and
 * nothing is kept afterwards.
 */
#pragma once

#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <QObject>

#include <string>

// The id string is what qt_metacast compares, so a changed name must be changed for its users as
// well.
Q_DECLARE_INTERFACE(holmar::viewModels::IOnboardingViewModelCallback,
                    "holmar::viewModels::IOnboardingViewModelCallback")

// The onboarding view model's callbacks as Qt signals; see ApplicationConfigureEmitter for the
// ownership. Every callback is forwarded, the refused account check's message too.
class OnboardingEmitter : public QObject, public holmar::viewModels::IOnboardingViewModelCallback {
    Q_OBJECT
    Q_INTERFACES(holmar::viewModels::IOnboardingViewModelCallback)
public:
    explicit OnboardingEmitter(QObject* parent = nullptr);

    void onOnboardingModelChanged(holmar::viewModels::OnboardingModel onboardingModel) override
    {
        emit onboardingModelChanged(onboardingModel);
    }
    void onOnboardingFinished() override { emit onboardingFinished(); }
    void onAuthorizationUrlResponse(std::string url) override { emit authorizationUrlResponse(url); }
    void onUserInfoNotification(holmar::viewModels::UserInfo userInfo) override { emit userInfoNotification(userInfo); }
    void onUserActivationCheckFailed(std::string message) override { emit userActivationCheckFailed(message); }

signals:
    // The emitters test expects exactly five methods beyond those of QObject, so a signal, slot or
    // invokable added here changes that number.
    void onboardingModelChanged(holmar::viewModels::OnboardingModel onboardingModel);
    void onboardingFinished();
    void authorizationUrlResponse(std::string url);
    void userInfoNotification(holmar::viewModels::UserInfo userInfo);
    void userActivationCheckFailed(std::string message);
};
