// A change the user made shows on the page until the accessory answers it: reports that come
// before the answer (another setting's, or one that still marks the change as awaiting its answer)
// keep the user's value, the answer shows the accessory's value, and without an answer the page
// shows what the accessory reported last once the answer wait is over. A page opened before the
// accessory's settings came shows them when they come.

#include "AccCommonEnum.h"
#include "AccNavController.h"
#include "AccNavServices.h"
#include "AccessoryQmlTypes.h"
#include "FakeSettingViewModel.h"
#include "TestApplication.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace accessory_testing;
using holmar::viewModels::AccessoriesAdvSettingAlertModel;
using holmar::viewModels::AccessoriesSettingItem;
using NavType = AccCommonEnum::NavGroupType;

namespace {

class PendingChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        accessory_testing::ensureApplication();
        registerAccNavQmlTypes();
        useAnswerWait(std::chrono::hours(1));
        viewModel->addAccessory("HS", "Varen 462", "Own name");
    }
    void TearDown() override { setAccNavServices({}); }

    void useAnswerWait(std::chrono::milliseconds wait)
    {
        setAccNavServices({[vm = viewModel] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                           [] { return std::shared_ptr<IWQmlViewFactory>(); }, wait});
    }

    static AccessoriesSettingItem item(const std::string& key, const std::string& group, const std::string& value,
                                       bool awaitingAnswer = false)
    {
        auto made = settingItem(key, group, value);
        made.awaitingAnswer = awaitingAnswer;
        return made;
    }

    // What the accessory reports now: the cache answers it, and the page hears of it.
    void report(AccNavController& pane, std::vector<AccessoriesSettingItem> items)
    {
        viewModel->states["HS"] = items;
        AccessoriesAdvSettingAlertModel alert;
        alert.serial = "HS";
        alert.event = 3;
        alert.settings = std::move(items);
        pane.onAccessoriesAdvSettingChanged(alert);
    }

    // The value the pane holds for the setting.
    static std::optional<AccessoriesSettingItem> shown(const AccNavController& pane, const std::string& key)
    {
        for (const auto& group : pane.groups()) {
            for (const auto& setting : group.settings) {
                if (setting.name == key) {
                    return setting;
                }
            }
        }
        return std::nullopt;
    }
    static std::string shownValue(const AccNavController& pane, const std::string& key)
    {
        const auto setting = shown(pane, key);
        return setting ? setting->currentValue : "<none>";
    }

    // The shown group's settings as the content pane last received them.
    static std::string sentValue(const QSignalSpy& updates, const std::string& key)
    {
        if (updates.isEmpty()) {
            return "<nothing sent>";
        }
        for (const auto& setting : updates.last().at(0).value<QList<AccessoriesSettingItem>>()) {
            if (setting.name == key) {
                return setting.currentValue;
            }
        }
        return "<none>";
    }

    std::unique_ptr<AccNavController> open()
    {
        auto pane = std::make_unique<AccNavController>();
        pane->selectAccessory("HS");
        return pane;
    }

    std::shared_ptr<FakeSettingViewModel> viewModel = std::make_shared<FakeSettingViewModel>();
};

struct AnswerCase {
    const char* name;
    std::string answered; // what the accessory holds after its answer
};

class ClickedValue : public PendingChanges, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ClickedValue, ShowsUntilItsOwnAnswerAndTheAccessorysValueAfterIt)
{
    viewModel->states["HS"] = {item("Audio.Sidetone", "Audio", "false"), item("Audio.Volume", "Audio", "3")};
    const auto pane = open();
    QSignalSpy updates(pane.get(), &AccNavController::updateContentArea);

    pane->onSettingChanged("Audio.Sidetone", true, "boolean", false);

    // Another setting changes on the accessory: its report still has the switch's old value.
    report(*pane, {item("Audio.Sidetone", "Audio", "false", true), item("Audio.Volume", "Audio", "4")});
    EXPECT_EQ(sentValue(updates, "Audio.Sidetone"), "true");
    EXPECT_EQ(sentValue(updates, "Audio.Volume"), "4");
    // A full report while the change waits.
    report(*pane, {item("Audio.Sidetone", "Audio", "false", true), item("Audio.Volume", "Audio", "4")});
    EXPECT_EQ(sentValue(updates, "Audio.Sidetone"), "true");

    // The answer: the setting comes without the awaiting mark.
    report(*pane, {item("Audio.Sidetone", "Audio", GetParam().answered), item("Audio.Volume", "Audio", "4")});
    EXPECT_EQ(sentValue(updates, "Audio.Sidetone"), GetParam().answered);
    EXPECT_EQ(shownValue(*pane, "Audio.Sidetone"), GetParam().answered);

    // From then on every report shows the accessory's value, also one that marks a later wait.
    report(*pane, {item("Audio.Sidetone", "Audio", "false", true), item("Audio.Volume", "Audio", "4")});
    EXPECT_EQ(sentValue(updates, "Audio.Sidetone"), "false");
}

INSTANTIATE_TEST_SUITE_P(Answers, ClickedValue,
                         ::testing::Values(AnswerCase{"Taken", "true"}, AnswerCase{"Refused", "false"}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(PendingChanges, WithoutAnAnswerTheAccessorysValueShowsWhenTheAnswerWaitEnds)
{
    useAnswerWait(std::chrono::milliseconds(20));
    viewModel->states["HS"] = {item("Audio.Sidetone", "Audio", "false")};
    const auto pane = open();
    QSignalSpy updates(pane.get(), &AccNavController::updateContentArea);

    pane->onSettingChanged("Audio.Sidetone", true, "boolean", false);
    report(*pane, {item("Audio.Sidetone", "Audio", "false", true)});
    ASSERT_EQ(sentValue(updates, "Audio.Sidetone"), "true");

    // The cache still marks the change; the pane stops waiting all the same.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(*pane, "Audio.Sidetone") == "false"; }, 60000));
    EXPECT_EQ(sentValue(updates, "Audio.Sidetone"), "false");
}

TEST_F(PendingChanges, AutomaticModesBatchesAndLaterClicksAreHeldTheSameWay)
{
    auto noise = item("Audio.Noise", "Audio", "40");
    noise.autoCurrentValue = "false";
    viewModel->states["HS"] = {noise, item("Camera.Zoom", "Camera", "100"), item("Camera.Pan", "Camera", "0")};
    const auto pane = open();

    pane->onAutoSettingChanged("Audio.Noise", 60, "integer", true, false);
    pane->onBatchSettingChanged({QVariantMap{{"name", "Camera.Zoom"}, {"type", "integer"}, {"value", 150}},
                                 QVariantMap{{"name", "Camera.Pan"}, {"type", "integer"}, {"value", -3}}});
    // A slider still moving sends values that are not followed.
    pane->onSettingChanged("Audio.Noise", 70, "integer", true);

    auto waiting = noise;
    waiting.awaitingAnswer = true;
    report(*pane, {waiting, item("Camera.Zoom", "Camera", "100", true), item("Camera.Pan", "Camera", "0", true)});
    ASSERT_TRUE(shown(*pane, "Audio.Noise"));
    EXPECT_EQ(shown(*pane, "Audio.Noise")->currentValue, "60");
    EXPECT_EQ(shown(*pane, "Audio.Noise")->autoCurrentValue, "true");
    EXPECT_EQ(shownValue(*pane, "Camera.Zoom"), "150");
    EXPECT_EQ(shownValue(*pane, "Camera.Pan"), "-3");

    // A second click before the first's answer: the later value shows.
    pane->onSettingChanged("Camera.Zoom", 180, "integer", false);
    report(*pane, {waiting, item("Camera.Zoom", "Camera", "100", true), item("Camera.Pan", "Camera", "-3")});
    EXPECT_EQ(shownValue(*pane, "Camera.Zoom"), "180");
    EXPECT_EQ(shownValue(*pane, "Camera.Pan"), "-3");
    EXPECT_EQ(shownValue(*pane, "Audio.Noise"), "60");
}

TEST_F(PendingChanges, APageOpenedBeforeTheSettingsCameShowsThemWhenTheyCome)
{
    for (const bool camera : {false, true}) {
        SCOPED_TRACE(camera ? "camera" : "headset");
        viewModel->addAccessory("HS", camera ? "Varen Vistora 4K" : "Varen 462", "Own name");
        viewModel->states["HS"] = {};
        const auto pane = open();
        ASSERT_EQ(pane->navListIndex(), 0);
        ASSERT_NE(pane->groups().at(0).navGroupType, int(NavType::Settings));
        QSignalSpy content(pane.get(), &AccNavController::setContentArea);

        report(*pane, {item("General.Tone", "General", "1"), item("Audio.Sidetone", "Audio", "true")});

        EXPECT_EQ(pane->navListIndex(), 0);
        ASSERT_EQ(content.count(), 1);
        const auto group = content.at(0).at(0).value<AccNavGroupInfo>();
        EXPECT_EQ(group.navGroupType, int(NavType::Settings));
        EXPECT_EQ(group.name, pane->groups().at(0).name);
        EXPECT_FALSE(group.settings.isEmpty());
    }
}

TEST_F(PendingChanges, AShownGroupThatKeepsItsPlaceWhenGroupsComeOrGoGetsItsNewSettings)
{
    viewModel->states["HS"] = {item("Audio.Sidetone", "Audio", "false")};
    const auto pane = open();
    ASSERT_EQ(pane->groups().at(0).name, "Audio");
    QSignalSpy updates(pane.get(), &AccNavController::updateContentArea);

    report(*pane, {item("Audio.Sidetone", "Audio", "true"), item("General.Tone", "General", "1")});

    EXPECT_EQ(pane->navListIndex(), 0);
    EXPECT_EQ(sentValue(updates, "Audio.Sidetone"), "true");
}

} // namespace
