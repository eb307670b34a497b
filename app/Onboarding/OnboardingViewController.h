#pragma once

#include "WQmlController.h"

#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <QString>

#include <memory>

class OnboardingEmitter;

// The sign-in page's controller: mirrors the onboarding view model's page description into
// properties, checks the typed e-mail address and forwards the two buttons. Its signals let the
// page ask the hosting window for a move, for closing and for focus changes. GUI thread only; the
// view model's notifications arrive through the emitter's queued connections.
class OnboardingViewController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(bool onboardingFinished READ onboardingFinished WRITE setOnboardingFinished NOTIFY onboardingFinishedChanged)
    Q_PROPERTY(bool backButtonVisible READ backButtonVisible WRITE setBackButtonVisible NOTIFY backButtonVisibleChanged)
    Q_PROPERTY(QString subtitleText READ subtitleText WRITE setSubtitleText NOTIFY subtitleTextChanged)
    Q_PROPERTY(bool inputVisible READ inputVisible WRITE setInputVisible NOTIFY inputVisibleChanged)
    Q_PROPERTY(QString inputTitleText READ inputTitleText WRITE setInputTitleText NOTIFY inputTitleTextChanged)
    Q_PROPERTY(QString inputLabelText READ inputLabelText WRITE setInputLabelText NOTIFY inputLabelTextChanged)
    Q_PROPERTY(QString emailInput READ emailInput WRITE setEmailInput NOTIFY emailInputChanged)
    Q_PROPERTY(bool emailValid READ emailValid WRITE setEmailValid NOTIFY emailValidChanged)
    Q_PROPERTY(QString inputErrorText READ inputErrorText WRITE setInputErrorText NOTIFY inputErrorTextChanged)
    Q_PROPERTY(QString primaryButtonText READ primaryButtonText WRITE setPrimaryButtonText NOTIFY primaryButtonTextChanged)
    Q_PROPERTY(bool controlItemsEnabled READ controlItemsEnabled WRITE setControlItemsEnabled NOTIFY controlItemsEnabledChanged)
    Q_PROPERTY(bool secondaryButtonVisible READ secondaryButtonVisible WRITE setSecondaryButtonVisible NOTIFY secondaryButtonVisibleChanged)
    Q_PROPERTY(bool separatorVisible READ separatorVisible WRITE setSeparatorVisible NOTIFY separatorVisibleChanged)
    Q_PROPERTY(bool spinnerVisible READ spinnerVisible WRITE setSpinnerVisible NOTIFY spinnerVisibleChanged)

public:
    // Takes the view model from the composition root's factory, now when the core has started, else
    // once it has (the page shows its spinner, with its controls off, until then). Throws
    // dovra::expired_reference_exception when the factory is gone.
    explicit OnboardingViewController(QObject* parent = nullptr);
    // An empty view model gives an assertion report and a page that forwards nothing.
    OnboardingViewController(std::shared_ptr<holmar::viewModels::IOnboardingViewModel> viewModel, QObject* parent);
    ~OnboardingViewController() override;

    bool onboardingFinished() const { return mOnboardingFinished; }
    void setOnboardingFinished(bool value);
    bool backButtonVisible() const { return mBackButtonVisible; }
    void setBackButtonVisible(bool value);
    QString subtitleText() const { return mSubtitleText; }
    void setSubtitleText(const QString& value);
    bool inputVisible() const { return mInputVisible; }
    void setInputVisible(bool value);
    QString inputTitleText() const { return mInputTitleText; }
    void setInputTitleText(const QString& value);
    QString inputLabelText() const { return mInputLabelText; }
    void setInputLabelText(const QString& value);
    QString emailInput() const { return mEmailInput; }
    void setEmailInput(const QString& value);
    bool emailValid() const { return mEmailValid; }
    void setEmailValid(bool value);
    QString inputErrorText() const { return mInputErrorText; }
    void setInputErrorText(const QString& value);
    QString primaryButtonText() const { return mPrimaryButtonText; }
    void setPrimaryButtonText(const QString& value);
    bool controlItemsEnabled() const { return mControlItemsEnabled; }
    void setControlItemsEnabled(bool value);
    bool secondaryButtonVisible() const { return mSecondaryButtonVisible; }
    void setSecondaryButtonVisible(bool value);
    bool separatorVisible() const { return mSeparatorVisible; }
    void setSeparatorVisible(bool value);
    bool spinnerVisible() const { return mSpinnerVisible; }
    void setSpinnerVisible(bool value);

    // Once: subscribes to the view model and shows its page.
    void takeViewModel(std::shared_ptr<holmar::viewModels::IOnboardingViewModel> viewModel);

    Q_INVOKABLE void backButtonClicked();
    Q_INVOKABLE void primaryButtonClicked();
    Q_INVOKABLE bool checkEmailVaild(const QString& email);

    std::shared_ptr<OnboardingEmitter> getOnboardingEmitter() const { return mOnboardingEmitter; }
    std::shared_ptr<holmar::viewModels::IOnboardingViewModel> getOnboardingViewModel() const
    {
        return mOnboardingViewModel;
    }

public slots:
    void applyOnboardingModel(holmar::viewModels::OnboardingModel model);

signals:
    void onboardingFinishedChanged();
    void backButtonVisibleChanged();
    void subtitleTextChanged();
    void inputVisibleChanged();
    void inputTitleTextChanged();
    void inputLabelTextChanged();
    void emailInputChanged();
    void emailValidChanged();
    void inputErrorTextChanged();
    void primaryButtonTextChanged();
    void controlItemsEnabledChanged();
    void secondaryButtonVisibleChanged();
    void separatorVisibleChanged();
    void spinnerVisibleChanged();
    void windowPositionChanged();
    void closeWindow();
    void hidBrowser();
    void focusBackButton();
    void backButtonTabPressed();
    void backButtonBacktabPressed();

private:
    void connectEmitter();

    bool mViewModelTaken = false;
    bool mOnboardingFinished = false;
    bool mBackButtonVisible = false;
    QString mSubtitleText;
    bool mInputVisible = false;
    QString mInputTitleText;
    QString mInputLabelText;
    QString mEmailInput;
    bool mEmailValid = false;
    QString mInputErrorText;
    QString mPrimaryButtonText;
    bool mControlItemsEnabled = true;
    bool mSecondaryButtonVisible = true;
    bool mSeparatorVisible = false;
    bool mSpinnerVisible = false;
    std::shared_ptr<holmar::viewModels::IOnboardingViewModel> mOnboardingViewModel;
    std::shared_ptr<OnboardingEmitter> mOnboardingEmitter;
};
