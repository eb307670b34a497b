/*
 * Carries onboarding state from a view model to a QML page and sends the page's input back.
 * Changes come in through an emitter registered as the view model's callback; its queued signals
 * end in the property setters, which hand each new value to assignIfChanged with the matching
 * change signal. Going the other way, button clicks become direct calls on the view model, which
 * ignore the click while there is none. The emitter has to exist before a view model is taken, so
 * both constructors create it first.
 */
#include "OnboardingViewController.h"

#include "AppContext.h"
#include "AssignIfChanged.h"
#include "OnboardingEmitter.h"
#include "MakeEmitter.h"

#include "IWApplication.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include <QCoreApplication>

namespace {

// Looks the factory up at each call instead of keeping it, so the deferred path sees the factory
// as it stands once the core is ready. An expired factory ends in an exception here, before
// takeViewModel runs, so the one allowed take is not used up.
std::shared_ptr<holmar::viewModels::IOnboardingViewModel> viewModelFromAppContext()
{
    return AppContext::instance()->getViewModelFactory().lock()->getOnboardingViewModel();
}

} // namespace

OnboardingViewController::OnboardingViewController(QObject* parent) : WQmlController(parent)
{
    connectEmitter();
    const auto context = AppContext::instance();
    if (!context->coreStarting()) {
        takeViewModel(viewModelFromAppContext());
        return;
    }
    // These two values hold until the first model is applied, which overwrites both.
    setSpinnerVisible(true);
    setControlItemsEnabled(false);
    connect(context.data(), &AppContext::coreReady, this, [this] {
        // On the event loop, where an exception would end the program: the page keeps waiting.
        try {
            takeViewModel(viewModelFromAppContext());
        } catch (const dovra::expired_reference_exception& error) {
            DOVRA_LOG_ERROR(std::string("Sign-in page unavailable: ") + error.what());
        }
    });
}

OnboardingViewController::OnboardingViewController(
    std::shared_ptr<holmar::viewModels::IOnboardingViewModel> viewModel, QObject* parent)
    : WQmlController(parent)
{
    connectEmitter();
    takeViewModel(std::move(viewModel));
}

// Both start-up paths end here, and the flag makes a repeated coreReady harmless: a second
// registration or a second initial model cannot happen. An empty pointer sets the flag too, so a
// later call with a real view model returns early.
void OnboardingViewController::takeViewModel(std::shared_ptr<holmar::viewModels::IOnboardingViewModel> viewModel)
{
    if (mViewModelTaken) {
        return;
    }
    mViewModelTaken = true;
    mOnboardingViewModel = std::move(viewModel);
    DOVRA_ASSERT(mOnboardingViewModel);
    if (mOnboardingViewModel) {
        // Registering comes before reading the current model, so a change made between the two
        // still arrives through the queue and is applied after this first one. The other order
        // could miss it.
        mOnboardingViewModel->registerCallback(mOnboardingEmitter);
        applyOnboardingModel(mOnboardingViewModel->getOnboardingModel());
    }
}

// Must run before takeViewModel, which passes mOnboardingEmitter on. Code that owns the controller
// can also connect to the emitter right after construction, even while the view model is still
// awaited.
void OnboardingViewController::connectEmitter()
{
    mOnboardingEmitter = makeEmitter<OnboardingEmitter>();
    connect(mOnboardingEmitter.get(), &OnboardingEmitter::onboardingModelChanged, this,
            &OnboardingViewController::applyOnboardingModel, Qt::QueuedConnection);
    connect(
        mOnboardingEmitter.get(), &OnboardingEmitter::onboardingFinished, this,
        [this] { setOnboardingFinished(true); }, Qt::QueuedConnection);
    // The refused account check's message is the e-mail page's error line.
    connect(
        mOnboardingEmitter.get(), &OnboardingEmitter::userActivationCheckFailed, this,
        [this](std::string message) { setInputErrorText(QString::fromStdString(message)); }, Qt::QueuedConnection);
}

OnboardingViewController::~OnboardingViewController() = default;

// Leaves the typed address, its validity and the finished flag alone, so a new model does not wipe
// what the user entered.
void OnboardingViewController::applyOnboardingModel(holmar::viewModels::OnboardingModel model)
{
    setBackButtonVisible(model.backButtonVisible);
    setSubtitleText(QString::fromStdString(model.subtitleText));
    setInputVisible(model.inputVisible);
    setInputTitleText(QString::fromStdString(model.inputTitleText));
    setInputLabelText(QString::fromStdString(model.inputLabelText));
    setInputErrorText(QString::fromStdString(model.inputErrorText));
    setPrimaryButtonText(QString::fromStdString(model.primaryButtonText));
    setControlItemsEnabled(model.controlItemsEnabled);
    setSecondaryButtonVisible(model.secondaryButtonVisible);
    setSeparatorVisible(model.separatorVisible);
    setSpinnerVisible(model.spinnerVisible);
    // Sent for every model without a browser, even if the previous one had none either. A model
    // with a browser sends nothing from here.
    if (!model.browserVisible) {
        emit hidBrowser();
    }
}

void OnboardingViewController::backButtonClicked()
{
    if (mOnboardingViewModel) {
        mOnboardingViewModel->goBack();
    }
}

void OnboardingViewController::primaryButtonClicked()
{
    if (!mOnboardingViewModel) {
        return;
    }
    // The real theme is asked for only with an address present. An empty field gives
    // submitEmail("", true) even in light mode; an address in light mode is sent with false. Dark
    // also stands when the application object is not an IWApplication.
    bool darkTheme = true;
    if (!mEmailInput.isEmpty()) {
        if (const auto* application = qobject_cast<IWApplication*>(QCoreApplication::instance())) {
            darkTheme = application->isDarkMode();
        }
    }
    mOnboardingViewModel->submitEmail(mEmailInput.toStdString(), darkTheme);
}

// Judges the text passed in and publishes the verdict through emailValid, without storing the
// text: primaryButtonClicked submits mEmailInput. An empty string is invalid without reaching the
// format check.
bool OnboardingViewController::checkEmailVaild(const QString& email)
{
    setEmailValid(!email.isEmpty() && StringUtils::isValidEmail(email.toStdString()));
    return mEmailValid;
}

void OnboardingViewController::setOnboardingFinished(bool value)
{
    assignIfChanged(this, mOnboardingFinished, value, &OnboardingViewController::onboardingFinishedChanged);
}

void OnboardingViewController::setBackButtonVisible(bool value)
{
    assignIfChanged(this, mBackButtonVisible, value, &OnboardingViewController::backButtonVisibleChanged);
}

void OnboardingViewController::setSubtitleText(const QString& value)
{
    assignIfChanged(this, mSubtitleText, value, &OnboardingViewController::subtitleTextChanged);
}

void OnboardingViewController::setInputVisible(bool value)
{
    assignIfChanged(this, mInputVisible, value, &OnboardingViewController::inputVisibleChanged);
}

void OnboardingViewController::setInputTitleText(const QString& value)
{
    assignIfChanged(this, mInputTitleText, value, &OnboardingViewController::inputTitleTextChanged);
}

void OnboardingViewController::setInputLabelText(const QString& value)
{
    assignIfChanged(this, mInputLabelText, value, &OnboardingViewController::inputLabelTextChanged);
}

void OnboardingViewController::setEmailInput(const QString& value)
{
    assignIfChanged(this, mEmailInput, value, &OnboardingViewController::emailInputChanged);
}

void OnboardingViewController::setEmailValid(bool value)
{
    assignIfChanged(this, mEmailValid, value, &OnboardingViewController::emailValidChanged);
}

// Has two sources, the model's error text and the refused account check, and the later one wins:
// the next applied model replaces a refusal message, with an empty text if it carries none.
void OnboardingViewController::setInputErrorText(const QString& value)
{
    assignIfChanged(this, mInputErrorText, value, &OnboardingViewController::inputErrorTextChanged);
}

void OnboardingViewController::setPrimaryButtonText(const QString& value)
{
    assignIfChanged(this, mPrimaryButtonText, value, &OnboardingViewController::primaryButtonTextChanged);
}

void OnboardingViewController::setControlItemsEnabled(bool value)
{
    assignIfChanged(this, mControlItemsEnabled, value, &OnboardingViewController::controlItemsEnabledChanged);
}

void OnboardingViewController::setSecondaryButtonVisible(bool value)
{
    assignIfChanged(this, mSecondaryButtonVisible, value, &OnboardingViewController::secondaryButtonVisibleChanged);
}

void OnboardingViewController::setSeparatorVisible(bool value)
{
    assignIfChanged(this, mSeparatorVisible, value, &OnboardingViewController::separatorVisibleChanged);
}

void OnboardingViewController::setSpinnerVisible(bool value)
{
    assignIfChanged(this, mSpinnerVisible, value, &OnboardingViewController::spinnerVisibleChanged);
}
