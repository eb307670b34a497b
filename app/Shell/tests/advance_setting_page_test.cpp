// The advanced settings page: its two panes joined in either order, the home page's relays reaching
// the content pane from a core thread, and a removed accessory taking the page off the real main
// window's stack.

#include "QuickItemHelpers.h"
#include "ShellTestSupport.h"

#include "Accessory/AccContentController.h"
#include "Accessory/AccContentServices.h"
#include "Accessory/AccNavController.h"
#include "Accessory/AccNavServices.h"
#include "Accessory/tests/FakeSettingViewModel.h"
#include "AdvanceSettingController.h"
#include "CommonMsgBoxController.h"

#include "holmar/ViewModels/ViewModelFactory.h"
#include "testing/Eventually.h"

#include <QQmlExpression>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

namespace {

using accessory_testing::FakeSettingViewModel;
using accessory_testing::settingItem;
using holmar::viewModels::AccessoriesAdvSettingAlertModel;
using holmar::viewModels::IAccessoriesSettingViewModel;
using holmar::viewModels::IAccessoriesSettingViewModelCallback;

// Both panes over one recording view model, in the running application.
class PageTest : public ::testing::Test {
protected:
    PageTest()
    {
        viewModel->addAccessory("HS1", "Varen 462", "Desk headset");
        auto sidetone = settingItem("Audio.Sidetone", "Audio", "true");
        sidetone.displayType = "switch";
        sidetone.valueTypeCode = 2;
        viewModel->states["HS1"] = {sidetone, settingItem("General.Tone", "General")};
        auto model = viewModel;
        setAccNavServices({[model] { return std::static_pointer_cast<IAccessoriesSettingViewModel>(model); }, {}});
        setAccContentServices({[model] { return std::static_pointer_cast<IAccessoriesSettingViewModel>(model); },
                               [] { return dovra::handle<ICoreFramework>(); },
                               [this](const QString&, const QString&, const QString&, const QString&, const QString&) {
                                   ++confirmations;
                                   return QPointer<CommonMsgBoxController>();
                               }});
    }
    ~PageTest() override
    {
        setAccNavServices({});
        setAccContentServices({});
    }

    RunningApp running;
    int confirmations = 0;
    std::shared_ptr<FakeSettingViewModel> viewModel = std::make_shared<FakeSettingViewModel>();
};

TEST_F(PageTest, PanesJoinWhicheverCompletesFirstAndWrongClassesStayUnwired)
{
    for (const bool contentFirst : {true, false}) {
        SCOPED_TRACE(contentFirst ? "content first" : "navigation first");
        viewModel->calls.clear();
        AdvanceSettingController page;
        AccNavController nav;
        AccContentController content;
        if (contentFirst) {
            page.setAccContentController(&content);
            page.setAccNavController(&nav);
        } else {
            page.setAccNavController(&nav);
            page.setAccContentController(&content);
        }
        page.selectAccessory(QStringLiteral("HS1"));
        EXPECT_EQ(content.connectedDeviceId(), "HS1") << "device information reached the content pane";
        EXPECT_EQ(content.curContentType(), AccCommonEnum::NavGroupType::Settings);
        EXPECT_GT(content.contentListModel()->rowCount(), 0);

        // A change the content pane sends reaches the accessory through the navigation pane.
        content.applySetting(QStringLiteral("Audio.Sidetone"), false, QStringLiteral("boolean"));
        ASSERT_EQ(viewModel->calls.size(), 1u);
        EXPECT_EQ(viewModel->calls.front().operation, "setAccessorySetting");
        EXPECT_EQ(viewModel->calls.front().serial, "HS1");
        content.resetButtonClicked(); // the group's reset asks first: nothing leaves
        EXPECT_EQ(confirmations, contentFirst ? 1 : 2);
        EXPECT_EQ(viewModel->calls.size(), 1u);
    }

    // A controller of the wrong class is held as none: nothing is selected.
    AdvanceSettingController page;
    AccContentController content;
    page.setAccNavController(&content);
    page.setAccContentController(nullptr);
    page.selectAccessory(QStringLiteral("HS1"));
    EXPECT_TRUE(content.connectedDeviceId().isEmpty());
}

using MainWindowPageTest = PageTest;

// The view model the home page listens to, told from a core thread as the accessories manager does.
void notifyFromCoreThread(const AccessoriesAdvSettingAlertModel& alert)
{
    auto settings = AppContext::instance()->getViewModelFactory().lock()->getAccessoriesSettingViewModel();
    std::thread([&] {
        settings->fireNotification(
            [&](std::shared_ptr<IAccessoriesSettingViewModelCallback> listener) { listener->onAccessoriesAdvSettingChanged(alert); });
    }).join();
}

TEST_F(MainWindowPageTest, CardOpensThePageEventsReachTheContentPaneAndRemovalPopsIt)
{
    QQuickItem* root = running.root();
    QQuickItem* stack = findQuickItem(root, "pageStack");
    ASSERT_NE(stack, nullptr);
    QQuickItem* home = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (home = findQuickItem(root, "mainHomePage")) != nullptr; }));

    // What a card's click runs.
    evaluateIn(home, QStringLiteral("openAdvancedSettings(null, \"HS1\")"));
    ASSERT_EQ(stack->property("depth").toInt(), 2);
    QQuickItem* page = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (page = findQuickItem(stack, "advanceSettingView")) != nullptr; }));
    auto* content = qobject_cast<AccContentController*>(
        findQuickItem(page, "accContentPane")->property("controller").value<QObject*>());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->connectedDeviceId(), "HS1");
    const int rowsBefore = content->contentListModel()->rowCount();

    // Settings ready with one more audio setting: the shown group grows.
    AccessoriesAdvSettingAlertModel ready;
    ready.event = 3;
    ready.serial = "HS1";
    ready.settings = {settingItem("Audio.Sidetone", "Audio"), settingItem("Audio.Volume", "Audio"),
                      settingItem("General.Tone", "General")};
    for (auto& item : ready.settings) {
        item.displayType = "switch";
    }
    notifyFromCoreThread(ready);
    EXPECT_TRUE(processEventsUntil([&] { return content->contentListModel()->rowCount() == rowsBefore + 1; }));

    AccessoriesAdvSettingAlertModel removed;
    removed.event = 8;
    removed.serial = "HS1";
    notifyFromCoreThread(removed);
    EXPECT_TRUE(processEventsUntil([&] { return stack->property("depth").toInt() == 1; }));
}

} // namespace
