/*
 * Checks the administrator code dialog from typed text to stored setting. The first tests run the
 * controller over the in-memory settings of ConfigureWorld and cover grouping, entry in two
 * presses, and verification against a stored code. The last one uses the real core with its data
 * in a temporary folder and searches files, log and configuration updates for the code. The
 * services are set before a controller is made and put back to their defaults afterwards.
 */
#include "AdminActivationController.h"
#include "SupportTestSupport.h"

#include "Services/CoreFramework/CoreFramework.h"
#include "Strings/ResourceLoader.h"
#include "holmar/HolmarFramework.h"
#include "testing/LogCapture.h"
#include "testing/CoreStores.h"
#include "testing/ScopedEnvironment.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "testing/TempDataFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using support_testing::ConfigureWorld;

// The world is declared first, so its services are in place before the controller is made and
// outlast it when the test ends.
class Activation : public ::testing::Test {
protected:
    ConfigureWorld world;
    AdminActivationController controller;
};

// Groups of four are joined with two spaces, and white space in the typed text does not count
// toward the sixteen: "abcde" becomes "abcd  e", and a pasted tab or line break vanishes.
TEST_F(Activation, TypedCodesAreShownAsFourGroupsOfAtMostSixteenCharacters)
{
    struct Case {
        QString typed;
        QString shown;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"abcd", "abcd"},
        {"abcde", "abcd  e"},
        {"ABCD1234efgh5678", "ABCD  1234  efgh  5678"},
        {"ABCD1234efgh5678X", "ABCD  1234  efgh  5678"},   // a seventeenth character is dropped
        {"AB CD 12 34 ef gh", "ABCD  1234  efgh"},         // pasted spaces go before grouping
        {"  ABCD  1234  efgh  5678  ", "ABCD  1234  efgh  5678"},
        {"ABCD\t1234\nefgh", "ABCD  1234  efgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Starts each case from a text that none of them shows, so even the empty case is a real
        // change and gives its one signal.
        controller.setActivationCode(QStringLiteral("reset"));
        QSignalSpy spy(&controller, &AdminActivationController::activationCodeChanged);
        controller.setActivationCode(c.typed);
        EXPECT_EQ(controller.activationCode(), c.shown);
        EXPECT_EQ(spy.count(), 1);
        // The view writes back what it shows: that stops at once.
        controller.setActivationCode(c.shown);
        EXPECT_EQ(spy.count(), 1);
    }
    // A text that reformats to what is shown is still announced, so the view's text follows.
    controller.setActivationCode("ABCD1234");
    QSignalSpy spy(&controller, &AdminActivationController::activationCodeChanged);
    // The typed text has one space where the shown one has two. It differs from what is shown, so
    // it is announced although activationCode keeps its value; without the signal the view would
    // keep the single space.
    controller.setActivationCode("ABCD 1234");
    EXPECT_EQ(controller.activationCode(), "ABCD  1234");
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(Activation, EntryNeedsSixteenCharactersThenConfirmStoresThemWithoutSpaces)
{
    QSignalSpy valid(&controller, &AdminActivationController::activationCodeValidChanged);
    QSignalSpy entered(&controller, &AdminActivationController::activationCodeEnteredChanged);
    QSignalSpy finished(&controller, &AdminActivationController::activationFinishedChanged);

    // Fifteen characters, one short: the first press marks the code invalid and the second changes
    // nothing.
    controller.setActivationCode("ABCD1234efgh567");
    controller.primaryButtonClicked();
    EXPECT_FALSE(controller.activationCodeValid());
    EXPECT_FALSE(controller.activationCodeEntered());
    EXPECT_EQ(valid.count(), 1);
    controller.primaryButtonClicked();
    EXPECT_EQ(valid.count(), 1) << "still invalid: no second signal";
    EXPECT_EQ(world.viewModel->getAdminActivationCode(), "");

    controller.setActivationCode("ABCD1234efgh5678");
    // With sixteen characters this press moves the dialog on to its confirm step; the code stays
    // out of the settings until the next press.
    controller.primaryButtonClicked();
    EXPECT_TRUE(controller.activationCodeValid());
    EXPECT_TRUE(controller.activationCodeEntered());
    EXPECT_EQ(entered.count(), 1);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(world.viewModel->getAdminActivationCode(), "") << "nothing stored before Confirm";

    controller.primaryButtonClicked();
    EXPECT_EQ(world.viewModel->getAdminActivationCode(), "ABCD1234efgh5678");
    EXPECT_TRUE(controller.activationFinished());
    EXPECT_EQ(finished.count(), 1);
}

// A repeated match is told again, so a view waiting for the signal hears of it, while a repeated
// failure stays silent.
TEST_F(Activation, VerificationAnnouncesEveryMatchAndOnlyTheFirstFailure)
{
    world.viewModel->setAdminActivationCode("ABCD1234efgh5678");
    controller.setVerificationMode(true);
    QSignalSpy spy(&controller, &AdminActivationController::verificationPassedChanged);
    std::vector<bool> told;
    // Reads the value while the signal is being sent, so the list keeps the result of each
    // announcement; a bare count could not tell matches from failures.
    QObject::connect(&controller, &AdminActivationController::verificationPassedChanged,
                     [&] { told.push_back(controller.verificationPassed()); });

    struct Step {
        const char* typed;
        bool passed;
    };
    const Step steps[] = {
        {"ABCD  1234  efgh  5678", true},
        {"ABCD1234efgh5678", true},
        {"abcd1234EFGH5678", false},   // case matters
        {"ABCD1234efgh5679", false},
        {"ABCD1234efgh567", false},    // too short never reaches the stored code
        {"ABCD1234efgh5678", true},
    };
    for (const Step& step : steps) {
        controller.setActivationCode(step.typed);
        controller.primaryButtonClicked();
        EXPECT_EQ(controller.verificationPassed(), step.passed) << step.typed;
    }
    // Six presses give four entries: two matches, the first of three failures in a row, and the
    // match that follows them.
    EXPECT_EQ(told, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(world.viewModel->getAdminActivationCode(), "ABCD1234efgh5678") << "verification writes nothing";
}

TEST_F(Activation, AnEmptyStoredCodeNeverMatches)
{
    controller.setVerificationMode(true);
    // Nothing was stored in this fresh world. The entry has its full sixteen characters, so it is
    // not turned down for its length.
    controller.setActivationCode("ABCD1234efgh5678");
    controller.primaryButtonClicked();
    EXPECT_FALSE(controller.verificationPassed());
}

// Hears every setting written through the core.
class ConfigListener : public ICoreFrameworkCallback {
public:
    void onKelvoProcessingComplete() override {}
    void onReservedCoreEvent() override {}
    void onConfigUpdated(const std::string& name, const std::string& value) override
    {
        std::lock_guard lock(mutex);
        updates.emplace_back(name, value);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> updates;
};

std::string fileBytes(const std::filesystem::path& path)
{
    // Binary, so the bytes are searched as they lie on disk. A file that cannot be opened gives an
    // empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real core over real stores: the dialog sets and checks the code, which reaches no log line, no
// file of the data folder and no listener of the core.
TEST(ActivationThroughTheCore, TheCodeIsInNoLogStoredValueOrConfigAnnouncement)
{
    static const QString kCode = QStringLiteral("Pv7Q2xAdmin9Kt4Z");
    support_testing::application();
    testing_support::ScopedDataProtection protection;
    testing_support::TempDataFolder folder{"activation-core"};
    testing_support::ScopedEnvironment environment;
    // Set before the core is made, so that it finds its folders here and the search below covers
    // what it writes.
    environment.set("HOME", folder.str());
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    environment.set("VAREN_PERIVOX_DATA_DIR", (folder / "data").string());
    std::filesystem::create_directories(folder / "data");
    testing_support::LogCapture::instance().clear();
    auto listener = std::make_shared<ConfigListener>();
    {
        auto core = std::make_shared<CoreFramework>();
        const auto framework = holmar::createHolmarFramework(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
            std::make_shared<ResourceLoader>(), (folder / "data").string());
        auto viewModel =
            std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(dovra::handle<holmar::IHolmarFramework>(framework));
        core->registerCallback(listener);
        SupportServices services;
        services.configureViewModel = [viewModel] {
            return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(viewModel);
        };
        setSupportServices(services);

        AdminActivationController entry;
        entry.setActivationCode(kCode);
        entry.primaryButtonClicked();
        entry.primaryButtonClicked();
        ASSERT_TRUE(entry.activationFinished());

        // A new controller starts without the typed code, so the match depends on what the core
        // returns.
        AdminActivationController verification;
        verification.setVerificationMode(true);
        verification.setActivationCode(kCode);
        verification.primaryButtonClicked();
        EXPECT_TRUE(verification.verificationPassed()) << "the core hands the code back for the check";

        ASSERT_TRUE(core->getDataWarehouse().isValid());
        // Draining the stores and shutting down the core come before the search, so it reads files
        // that are no longer being written.
        testing_support::drainStores(*core->getDataWarehouse().lock());
        core->shutdown(0, nullptr, 500);
        // The services hold the view model through their closure; resetting them lets it go with
        // this block.
        setSupportServices({});
    }
    const std::string code = kCode.toStdString();
    // Counts the files, so that an empty folder cannot pass as a search without a hit.
    size_t filesSeen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (entry.is_regular_file()) {
            ++filesSeen;
            EXPECT_EQ(fileBytes(entry.path()).find(code), std::string::npos) << entry.path();
        }
    }
    EXPECT_GT(filesSeen, 0u);
    EXPECT_TRUE(testing_support::LogCapture::instance().neverMentions(code));
    // Without this the loop would also pass on a listener that heard nothing; the key has to be
    // announced, with a value free of the code.
    bool announced = false;
    for (const auto& [name, value] : listener->updates) {
        EXPECT_EQ(value.find(code), std::string::npos) << name;
        announced = announced || name == "admin-activation-code";
    }
    EXPECT_TRUE(announced) << "the core tells its listeners the key, with an empty value";
}

} // namespace
