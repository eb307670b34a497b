// The presentation framework: starting the core, the factory it makes, and the process-wide view
// models the factory hands out.

#include "holmar/HolmarFramework.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ProcessWideInstance.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include "Strings/ResourceLoader.h"
#include "testing/AssertionRecorder.h"
#include "testing/FakeCoreFramework.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using holmar::IHolmarFramework;
using holmar::viewModels::ViewModelFactory;
using testing_support::AssertionRecorder;
using testing_support::LogCapture;

namespace {

class StartRecordingCore : public testing_support::FakeCoreFramework {
public:
    bool start(const std::string& dataFolder) override
    {
        starts.push_back(dataFolder);
        // Answers false to every start; the tests still get a framework they can initialize, which
        // shows that the answer is not used.
        return false;
    }
    std::vector<std::string> starts;
};

// A substring search, so the tests depend on the member's name in a report and not on its whole
// wording. False when nothing was reported.
bool anyReportMentions(const AssertionRecorder& recorder, const std::string& part)
{
    return std::any_of(recorder.reports.begin(), recorder.reports.end(),
                       [&](const std::string& report) { return report.find(part) != std::string::npos; });
}

// Each test gets a fresh core and loader. The fixture owns the core, since the framework is given
// only a handle, which does not keep it alive.
class HolmarFrameworkTest : public ::testing::Test {
protected:
    // Each call makes a new framework over the same core, so each adds one entry to core->starts.
    std::shared_ptr<IHolmarFramework> make(const std::string& dataFolder = "/data/folder")
    {
        return holmar::createHolmarFramework(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
                                             loader, dataFolder);
    }

    std::shared_ptr<StartRecordingCore> core = std::make_shared<StartRecordingCore>();
    std::shared_ptr<ResourceLoader> loader = std::make_shared<ResourceLoader>();
};

} // namespace

TEST_F(HolmarFrameworkTest, StartsTheCoreOnceWithTheDataFolderAndIgnoresItsAnswer)
{
    // Set up before the framework is made, so that reports from its construction are caught too.
    AssertionRecorder recorder;
    const auto framework = make("/home/u/.local/share/Varen/Varen Perivox");
    EXPECT_EQ(core->starts, std::vector<std::string>{"/home/u/.local/share/Varen/Varen Perivox"});

    framework->initialize();
    framework->getViewModelFactory()->getApplicationConfigureViewModel();
    // Still the one start from make(): neither initialize() nor a view model request starts the
    // core again.
    EXPECT_EQ(core->starts.size(), 1u);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(HolmarFrameworkTest, HandsOutTheCoreAndTheResourceLoaderItWasGiven)
{
    const auto framework = make();
    // Compares addresses as the interface type, so it must be the very object passed in and not a
    // copy.
    EXPECT_EQ(framework->getCoreFramework().lock().get(), static_cast<ICoreFramework*>(core.get()));
    EXPECT_EQ(framework->getResourceLoader().lock().get(), static_cast<IResourceLoader*>(loader.get()));
}

TEST(HolmarFrameworkMissingParts, AMissingCoreIsReportedAndThenThrows)
{
    AssertionRecorder recorder;
    EXPECT_THROW(holmar::createHolmarFramework({}, std::make_shared<ResourceLoader>(), "/data"),
                 dovra::expired_reference_exception);
    EXPECT_TRUE(anyReportMentions(recorder, "mCoreFramework"));

    // A core that went away before the framework was made is just as missing.
    AssertionRecorder again;
    auto gone = std::make_shared<StartRecordingCore>();
    const dovra::handle<ICoreFramework> expired(std::static_pointer_cast<ICoreFramework>(gone));
    // Drops the only owner, which leaves the handle expired rather than empty from the beginning.
    gone.reset();
    EXPECT_THROW(holmar::createHolmarFramework(expired, std::make_shared<ResourceLoader>(), "/data"),
                 dovra::expired_reference_exception);
    // Asked of the second recorder: the first already holds a report from the empty handle and
    // would pass whatever happened here.
    EXPECT_TRUE(anyReportMentions(again, "mCoreFramework"));
}

TEST(HolmarFrameworkMissingParts, AMissingResourceLoaderIsReportedAndTheCoreStillStarts)
{
    AssertionRecorder recorder;
    auto core = std::make_shared<StartRecordingCore>();
    const auto framework =
        holmar::createHolmarFramework(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
                                      nullptr, "/data");
    ASSERT_TRUE(framework);
    EXPECT_EQ(recorder.reports.size(), 1u);
    EXPECT_TRUE(anyReportMentions(recorder, "mResourceLoader"));
    EXPECT_EQ(core->starts, std::vector<std::string>{"/data"});
    // The missing loader does not stop construction; it shows again only when the handle is
    // locked.
    EXPECT_THROW(framework->getResourceLoader().lock(), dovra::expired_reference_exception);
}

TEST_F(HolmarFrameworkTest, TheFactoryExistsOnlyAfterInitializeAndIsRenewedByEachCall)
{
    const auto framework = make();
    EXPECT_EQ(framework->getViewModelFactory(), nullptr);

    framework->initialize();
    const auto first = framework->getViewModelFactory();
    ASSERT_NE(first, nullptr);
    // Between two initialize() calls the same factory is returned, not a new one for each request.
    EXPECT_EQ(framework->getViewModelFactory(), first);

    framework->initialize();
    // `first` still owns the old factory, so a new one cannot reuse its address and the inequality
    // proves a different object.
    EXPECT_NE(framework->getViewModelFactory(), first);
}

TEST_F(HolmarFrameworkTest, EveryGetterCallAndEveryFactoryGetTheSameViewModel)
{
    const auto framework = make();
    framework->initialize();
    const auto factory = framework->getViewModelFactory();
    const auto viewModel = factory->getApplicationConfigureViewModel();
    ASSERT_NE(viewModel, nullptr);
    EXPECT_EQ(factory->getApplicationConfigureViewModel(), viewModel);

    framework->initialize();
    // The second initialize() replaced the factory, but the view model does not belong to it and
    // stays the same.
    EXPECT_EQ(framework->getViewModelFactory()->getApplicationConfigureViewModel(), viewModel);

    // Another framework over another core: the view model stays the process's one.
    auto otherCore = std::make_shared<StartRecordingCore>();
    const auto other = holmar::createHolmarFramework(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(otherCore)), loader, "/other");
    other->initialize();
    EXPECT_EQ(other->getViewModelFactory()->getApplicationConfigureViewModel(), viewModel);
}

TEST_F(HolmarFrameworkTest, LogsEnterWhenMadeAndOnlyEnteringOnShutdown)
{
    // The capture is one object shared by the whole process, so it is cleared before each step to
    // count only that step's lines.
    LogCapture::instance().clear();
    const auto framework = make();
    EXPECT_EQ(LogCapture::instance().count("Enter", "Debug"), 1u);

    LogCapture::instance().clear();
    framework->shutdown();
    const auto lines = LogCapture::instance().lines();
    // Exactly one line, so shutdown writes no "Enter" of its own; the assertion also guards the
    // access to lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Entering");
    EXPECT_EQ(lines[0].level, "Info");
    EXPECT_EQ(core->starts.size(), 1u);
}

namespace {

// A view model of the tests' own, to watch what handing out does with it.
class CountingViewModel : public holmar::viewModels::IViewModel {
public:
    explicit CountingViewModel(const dovra::handle<IHolmarFramework>& framework) : framework(framework) {}

    static std::shared_ptr<CountingViewModel> getInstance(const dovra::handle<IHolmarFramework>& framework)
    {
        // A static local lives until the process ends, so the object and its counter outlast the
        // test that made them. A derived class that inherits getInstance would share this instance
        // too.
        static holmar::viewModels::ProcessWideInstance<CountingViewModel> instance;
        return instance.get(framework);
    }
    // Counts each call without a first-time check, so that repeated initialising by handOut can be
    // seen.
    void initialize() override { ++initializations; }

    dovra::handle<IHolmarFramework> framework;
    int initializations = 0;
};

// A type of its own, so its ProcessWideInstance is a different instantiation from the one inside
// CountingViewModel::getInstance.
class OtherViewModel : public CountingViewModel {
public:
    using CountingViewModel::CountingViewModel;
};

} // namespace

TEST_F(HolmarFrameworkTest, HandingOutInitialisesTheViewModelAtEveryRequest)
{
    const auto framework = make();
    const dovra::handle<IHolmarFramework> handle(framework);

    // With one template argument the interface defaults to the class itself, which keeps the
    // counter reachable from the result.
    const auto first = holmar::viewModels::detail::handOut<CountingViewModel>(handle);
    const auto second = holmar::viewModels::detail::handOut<CountingViewModel>(handle);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // One object, initialised by both requests: 0, then 1, then 2. The exact count holds only
    // while no other test in the process hands out CountingViewModel.
    EXPECT_EQ(first->initializations, 2);
}

TEST_F(HolmarFrameworkTest, AViewModelIsMadeOnlyWithALiveFrameworkAndThenKeptWhateverHandleComes)
{
    holmar::viewModels::ProcessWideInstance<OtherViewModel> instance;
    LogCapture::instance().clear();
    // Without a framework the result is null and one error is logged. The failure is not
    // remembered: the request with a live handle below still makes the view model.
    EXPECT_EQ(instance.get(dovra::handle<IHolmarFramework>()), nullptr);
    EXPECT_EQ(LogCapture::instance().count("Invalid argument(s)", "Error"), 1u);

    const auto framework = make();
    const auto made = instance.get(dovra::handle<IHolmarFramework>(framework));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->framework.lock(), framework);

    LogCapture::instance().clear();
    // Once the view model exists, the empty handle is not complained about: the same object comes
    // back and no error is logged.
    EXPECT_EQ(instance.get(dovra::handle<IHolmarFramework>()), made);
    EXPECT_FALSE(LogCapture::instance().contains("Invalid argument(s)"));
}

namespace {

class ConstructionCountingViewModel : public CountingViewModel {
public:
    explicit ConstructionCountingViewModel(const dovra::handle<IHolmarFramework>& framework)
        : CountingViewModel(framework)
    {
        ++constructions;
    }
    // Atomic, because constructors would run on several threads at once if the guard under test
    // failed, and a plain int could lose a count.
    static inline std::atomic<int> constructions{0};
};

} // namespace

TEST_F(HolmarFrameworkTest, ConcurrentFirstRequestsMakeOneViewModel)
{
    const auto framework = make();
    const dovra::handle<IHolmarFramework> handle(framework);
    holmar::viewModels::ProcessWideInstance<ConstructionCountingViewModel> instance;

    constexpr int kThreads = 8;
    // Sized beforehand, so each thread writes its own element and the vector needs no lock.
    std::vector<std::shared_ptr<ConstructionCountingViewModel>> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // `i` is captured by value because the loop goes on changing it; the rest by reference,
        // which holds because the threads are joined before these locals go.
        threads.emplace_back([&, i] {
            ++ready;
            // Holds each thread back until all eight have counted themselves in, so their first
            // requests overlap. Without it the first thread could be done before the last had
            // started.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            results[i] = instance.get(handle);
        });
    }
    // The results may be read only after the joins, which make the threads' writes visible here.
    for (auto& thread : threads) {
        thread.join();
    }
    // Checked first, since eight null results would also be equal to each other.
    ASSERT_NE(results[0], nullptr);
    for (const auto& result : results) {
        EXPECT_EQ(result, results[0]);
    }
    // Equal pointers alone would not show a second object that was made and thrown away; the
    // constructor count does.
    EXPECT_EQ(ConstructionCountingViewModel::constructions.load(), 1);
}
