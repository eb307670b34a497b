// The program's own update check (the support page's view model, as the window makes it) against
// the loopback maker's cloud named by the policy file.

#include "CloudProgramRig.h"

#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/ApplicationSupportViewModel.h"

#include "testing/FakeAccessoriesManager.h"
#include "testing/FakeResourceLoader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace cloud_testing;
using namespace holmar::viewModels;

// Turns each update-check callback into one string, so a single comparison covers both which
// callback came and what it carried. The callbacks for installers and logs stay empty, so they
// can't disturb the number of answers the test waits on.
class UpdateAnswers : public IApplicationSupportViewModelCallback {
public:
    void onUpgradeAvailableEvent(bool available, std::string version) override
    {
        // For example, true with "99.1.0" is kept as "newer 99.1.0".
        add(std::string(available ? "newer " : "not newer ") + version);
    }
    void onUpgradeCheckFailed() override { add("check failed"); }
    void onInstallerDownloadResult(bool, std::string) override {}
    void onLogCollectionCompleted(std::string) override {}
    void onAccessoryLogCollectionCompleted(std::string) override {}
    void onAccessoryLogButtonChanged(AccessoryLogButton) override {}
    // Returns a copy taken under the lock, so the test can poll it while a callback on another
    // thread appends.
    std::vector<std::string> now()
    {
        std::lock_guard lock(mutex);
        return answers;
    }

private:
    void add(std::string answer)
    {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }
    std::mutex mutex;
    std::vector<std::string> answers; // guarded by mutex
};

// Offered, not offered, the service failing: each check ends in exactly one answer.
TEST_F(CloudProgram, TheUpdateCheckAsksTheUpgradeServiceOfThePolicyFile)
{
    startProgram();
    run->core->setAccessoriesManager(std::make_shared<testing_support::FakeAccessoriesManager>());
    auto framework = holmar::createHolmarFramework(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(run->core)),
        std::make_shared<testing_support::FakeResourceLoader>(), std::string());
    const dovra::handle<holmar::IHolmarFramework> handle(framework);
    auto support =
        std::make_shared<ApplicationSupportViewModel>(handle, std::make_shared<ApplicationConfigureViewModel>(handle));
    support->initialize();
    auto answers = std::make_shared<UpdateAnswers>();
    // Registered before the first check, so that no answer is missed.
    support->registerCallback(answers);

    struct Case {
        const char* name;
        std::optional<std::string> offered;
        Fault fault;
        std::string answer;
    };
    // Nothing in the loop withdraws an offer, so the case without one has to come first. The two
    // fault cases offer 99.1.0, which gives "newer 99.1.0" when no fault is set, so their "check
    // failed" comes from the fault.
    const std::vector<Case> cases = {
        {"nothing offered", std::nullopt, Fault::None, "check failed"},
        {"a newer version", "99.1.0", Fault::None, "newer 99.1.0"},
        {"an older version", "0.0.1", Fault::None, "not newer 0.0.1"},
        {"the service failing", "99.1.0", Fault::ServerError, "check failed"},
        {"the answer cut short", "99.1.0", Fault::CutBody, "check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.offered) {
            cloud->offerProgramUpdate(*c.offered);
        }
        cloud->fail(Endpoint::UpdateCheck, c.fault);
        // Answers and logged requests pile up over the cases, so each case counts from where the
        // last one ended: the third starts with 2 answers and waits for 3.
        const size_t before = answers->now().size();
        const size_t asked = cloud->logOf(Endpoint::UpdateCheck).size();
        support->checkUpgradeAvailable("stable");
        // Has to be an ASSERT: if no answer came in the first case, back() below would be called
        // on an empty vector.
        ASSERT_TRUE(eventually([&] { return answers->now().size() == before + 1; }));
        EXPECT_EQ(answers->now().back(), c.answer);
        const auto seen = cloud->logOf(Endpoint::UpdateCheck);
        // Exactly one more request, so a silent retry after a fault fails the case too.
        ASSERT_EQ(seen.size(), asked + 1);
        EXPECT_EQ(seen.back().path, "/client-upgrade/api/v1/tiraz/upgrade/@me");
        EXPECT_TRUE(seen.back().tokenHeaders.empty()) << "the update check takes no credentials";
        cloud->fail(Endpoint::UpdateCheck, Fault::None);
    }
}

} // namespace
