// The sign-in page's controller over a recording view model: the page mirror, the e-mail check,
// the buttons and the finished page.

#include "QuickTestHelpers.h"
#include "ShellTestSupport.h"

#include "OnboardingEmitter.h"
#include "OnboardingTestSupport.h"
#include "OnboardingViewController.h"

#include "testing/AssertionRecorder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using quick_testing::drain;
using onboarding_testing::RecordingViewModel;

// Drives a real OnboardingViewController over a RecordingViewModel and checks both directions
// between them. Page models and notifications go in, directly through applyOnboardingModel or from
// another thread through tell, and come out as properties and change signals. Button clicks go the
// other way and end in the view model's records. The tests create their controllers as locals, so
// these are destroyed before the fixture's view model and application. What tell sends shows only
// after drain has run the GUI thread's queue.
class OnboardingControllerTest : public ::testing::Test {
protected:
    RunningApp running;
    std::shared_ptr<RecordingViewModel> viewModel = std::make_shared<RecordingViewModel>();
};

TEST_F(OnboardingControllerTest, EmailCheckAcceptsOnlyWholeAddresses)
{
    OnboardingViewController controller(viewModel, nullptr);
    QSignalSpy changed(&controller, &OnboardingViewController::emailValidChanged);
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", false},
        {"user@example.com", true},
        {"user@mail.x", true}, // one-letter last label
        {"first.last+tag%1@sub-domain.example.org", true},
        {"user@localhost", false}, // no dot after the at sign
        {"us er@example.com", false},
        {"user@example.com ", false},
        {"@example.com", false},
        {"user@-example.com", false},
        {"user@example..com", false},
        {"usér@example.com", false},
    };
    // One controller serves all rows, so their order decides the number of changes checked below.
    // The validity starts false, turns true at the second row and false at "user@localhost"; a
    // good address added after that row would raise the count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(controller.checkEmailVaild(QString::fromUtf8(c.text)), c.valid);
        EXPECT_EQ(controller.emailValid(), c.valid);
    }
    // Only real changes are announced: to true at the first good address, back at the first bad one.
    EXPECT_EQ(changed.count(), 2);
    // The typed text is the page's to store, never the check's.
    EXPECT_TRUE(controller.emailInput().isEmpty());
}

TEST_F(OnboardingControllerTest, PageDescriptionIsMirroredAndOnlyChangesAreAnnounced)
{
    // Set before the controller exists, because its constructor takes over the view model's
    // current page.
    viewModel->model.subtitleText = "Sign in";
    OnboardingViewController controller(viewModel, nullptr);
    EXPECT_EQ(controller.subtitleText(), QStringLiteral("Sign in"));

    // Each field except browserVisible differs from what the controller holds after construction,
    // which gives one announcement per field: 12 fields set, 11 property changes. browserVisible
    // is reported through hidBrowser instead.
    holmar::viewModels::OnboardingModel page;
    page.backButtonVisible = true;
    page.inputVisible = true;
    page.controlItemsEnabled = false;
    page.secondaryButtonVisible = false;
    page.separatorVisible = true;
    page.spinnerVisible = true;
    page.browserVisible = false;
    page.subtitleText = "Wählen";
    page.inputTitleText = "E-mail";
    page.inputLabelText = "Work address";
    page.inputErrorText = "Unknown";
    page.primaryButtonText = "Next";

    QSignalSpy spy(&controller, &OnboardingViewController::subtitleTextChanged);
    QSignalSpy hide(&controller, &OnboardingViewController::hidBrowser);
    std::vector<std::unique_ptr<QSignalSpy>> all;
    const QMetaObject* meta = controller.metaObject();
    // Starting at propertyOffset leaves out inherited properties such as objectName. The spies are
    // made after construction, so the initial "Sign in" is not counted.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        all.push_back(std::make_unique<QSignalSpy>(&controller, meta->property(i).notifySignal()));
    }
    // Sums and clears the spies, so each call counts only the changes since the previous one. The
    // separate hide spy is not cleared and keeps a running total.
    auto announced = [&] {
        int count = 0;
        for (auto& s : all) {
            count += s->count();
            s->clear();
        }
        return count;
    };

    controller.applyOnboardingModel(page);
    EXPECT_EQ(announced(), 11);
    EXPECT_EQ(hide.count(), 1);
    EXPECT_TRUE(controller.backButtonVisible());
    EXPECT_EQ(controller.subtitleText(), QStringLiteral("Wählen"));
    EXPECT_EQ(controller.inputTitleText(), QStringLiteral("E-mail"));
    EXPECT_EQ(controller.inputLabelText(), QStringLiteral("Work address"));
    EXPECT_EQ(controller.inputErrorText(), QStringLiteral("Unknown"));
    EXPECT_EQ(controller.primaryButtonText(), QStringLiteral("Next"));
    EXPECT_FALSE(controller.controlItemsEnabled());
    EXPECT_FALSE(controller.secondaryButtonVisible());
    EXPECT_TRUE(controller.separatorVisible());
    EXPECT_TRUE(controller.spinnerVisible());

    // An identical page changes no property, yet hidBrowser fires again: it follows each applied
    // page whose browserVisible is false, not a change of that flag.
    controller.applyOnboardingModel(page);
    EXPECT_EQ(announced(), 0);
    EXPECT_EQ(hide.count(), 2);

    page.browserVisible = true;
    controller.applyOnboardingModel(page);
    EXPECT_EQ(hide.count(), 2);
    EXPECT_FALSE(controller.onboardingFinished());
    EXPECT_FALSE(controller.emailValid());
}

TEST_F(OnboardingControllerTest, NotificationsFromAnotherThreadReachThePageOnce)
{
    OnboardingViewController controller(viewModel, nullptr);
    QSignalSpy finished(&controller, &OnboardingViewController::onboardingFinishedChanged);
    holmar::viewModels::OnboardingModel page;
    page.primaryButtonText = "Continue";
    // tell joins its thread before returning, so the captured page outlives the call and the
    // update is already queued when the next line runs.
    viewModel->tell([&](auto& listener) { listener.onOnboardingModelChanged(page); });
    EXPECT_TRUE(controller.primaryButtonText().isEmpty()); // queued to the GUI thread
    drain();
    EXPECT_EQ(controller.primaryButtonText(), QStringLiteral("Continue"));

    viewModel->tell([](auto& listener) { listener.onOnboardingFinished(); });
    // The second notification finds the flag already true, so it must not announce a change again.
    viewModel->tell([](auto& listener) { listener.onOnboardingFinished(); });
    drain();
    EXPECT_TRUE(controller.onboardingFinished());
    EXPECT_EQ(finished.count(), 1);
}

// The refused account check's message, told on its own, is the page's error line.
TEST_F(OnboardingControllerTest, RefusedAccountCheckMessageReachesTheErrorLine)
{
    OnboardingViewController controller(viewModel, nullptr);
    QSignalSpy changed(&controller, &OnboardingViewController::inputErrorTextChanged);
    // No page model is applied here, so the one change counted below comes from this notification
    // alone.
    viewModel->tell([](auto& listener) { listener.onUserActivationCheckFailed("Email not registered. Please try again."); });
    EXPECT_TRUE(controller.inputErrorText().isEmpty()); // queued to the GUI thread
    drain();
    EXPECT_EQ(controller.inputErrorText(), QStringLiteral("Email not registered. Please try again."));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(OnboardingControllerTest, ButtonsReachTheViewModelWithTheThemeFlag)
{
    OnboardingViewController controller(viewModel, nullptr);
    // Light mode makes the empty click telling: it must still submit true, while the click with an
    // address submits false.
    running.app().setThemeMode(QStringLiteral("light"));
    ASSERT_FALSE(running.app().isDarkMode());

    controller.primaryButtonClicked(); // empty: dark, without asking the application
    controller.setEmailInput(QStringLiteral("user@example.com"));
    controller.primaryButtonClicked();
    running.app().setThemeMode(QStringLiteral("default"));
    controller.primaryButtonClicked();
    controller.backButtonClicked();

    // The third click submits the same address as the second, since clicking leaves the input in
    // place; only the theme flag differs.
    const std::vector<std::pair<std::string, bool>> expected{
        {"", true}, {"user@example.com", false}, {"user@example.com", true}};
    EXPECT_EQ(viewModel->submitted, expected);
    EXPECT_EQ(viewModel->backs, 1);
}

TEST_F(OnboardingControllerTest, DestroyingTheControllerUnsubscribesIt)
{
    // Installed before the first controller, so the single report expected below also shows that
    // an ordinary construction and destruction report nothing.
    testing_support::AssertionRecorder recorder;
    auto controller = std::make_unique<OnboardingViewController>(viewModel, nullptr);
    EXPECT_EQ(viewModel->listenerCount(), 1u);
    controller.reset();
    EXPECT_TRUE(viewModel->listenerCount() == 0u);

    OnboardingViewController withoutViewModel(nullptr, nullptr);
    EXPECT_EQ(recorder.reports.size(), 1u);
    // Without a view model both buttons must simply return.
    withoutViewModel.primaryButtonClicked();
    withoutViewModel.backButtonClicked();
}

} // namespace
