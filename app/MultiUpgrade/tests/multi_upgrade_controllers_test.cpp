// The prompt's and the upgrade window's controllers and the accessory list, without views.

#include "AccMultiUpgListModel.h"
#include "AccMultiUpgPreViewController.h"
#include "AccMultiUpgViewController.h"
#include "MultiUpgradeFakes.h"
#include "MultiUpgradeTestApplication.h"

#include "testing/FakeResourceLoader.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace multi_upgrade_testing;
using Role = AccMultiUpgListModel::AccItemRole;

// The tests drive the two controllers and the row model directly: they feed them models and item
// notifications as the view model would, then read the results through the getters and signal
// spies. Writes to the list's checked role travel from the row model through the window's
// controller, so that path is watched at both ends. A test builds its own controller, and only the
// application is shared between them. Spies count from their creation, so where one is made after
// a model is set, the first fill is left out.
class MultiUpgradeControllers : public ::testing::Test {
protected:
    // Runs before each test body, so the application exists before a controller is built; after
    // the first test the call finds it and returns.
    MultiUpgradeControllers() { ensureApplication(); }

    // Fresh for each test, since googletest makes a new fixture object every time.
    std::shared_ptr<testing_support::FakeResourceLoader> texts = std::make_shared<testing_support::FakeResourceLoader>();
};

// Every notify signal of an object, counted by signal name.
class NotifyCounter {
public:
    // Counting starts here, so set up the object first. Entries are keyed by property name: two
    // properties that share one notify signal would both be listed.
    explicit NotifyCounter(QObject* object)
    {
        const QMetaObject* meta = object->metaObject();
        // Starting at the offset skips inherited properties such as objectName.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            // Held by pointer because a QSignalSpy is a QObject and cannot be copied or moved when
            // the vector grows.
            mSpies.emplace_back(property.name(), std::make_unique<QSignalSpy>(object, property.notifySignal()));
        }
    }
    // "name" of every property that notified, in declaration order.
    std::vector<std::string> notified() const
    {
        std::vector<std::string> names;
        for (const auto& [name, spy] : mSpies) {
            if (spy->count() > 0) {
                // One notification gives "continueBtnEnable", two give "continueBtnEnablex2", so
                // comparing with the plain name also catches a repeated signal.
                names.push_back(name + (spy->count() > 1 ? "x" + std::to_string(spy->count()) : ""));
            }
        }
        return names;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> mSpies;
};

TEST_F(MultiUpgradeControllers, CheckedWritesAreReportedAndOtherWritesAreNot)
{
    AccMultiUpgViewController controller(texts, nullptr);
    AccMultiUpgListModel& model = *controller.getModel();
    controller.setAlertModel(makeWindow({makeRow("S1", "Varen 462", true), makeRow("S2", "Varen 142", false)}));
    QSignalSpy fromModel(&model, &AccMultiUpgListModel::selDeselItem);
    QSignalSpy fromController(&controller, &AccMultiUpgViewController::selDeselItem);

    // accepted is what setData must return, reported whether selDeselItem must follow; they differ
    // for roles that can be written but are not the user's choice.
    struct Case {
        const char* name;
        int row;
        int role;
        QVariant value;
        bool accepted;
        bool reported;
    };
    // The cases run in order on one model: the second needs the first to have left row 1 ticked.
    // With two rows, row 2 is the first one past the end.
    const Case cases[] = {
        {"tick an unticked row", 1, Role::IsChecked, true, true, true},
        {"same value again still reports", 1, Role::IsChecked, true, true, true},
        {"untick", 0, Role::IsChecked, false, true, true},
        {"another role", 0, Role::ModelName, QStringLiteral("renamed"), true, false},
        {"percentage role", 0, Role::UpgradePercentage, 40, true, false},
        {"a role rows do not carry", 0, Qt::DisplayRole, true, false, false},
        {"row past the end", 2, Role::IsChecked, true, false, false},
        {"invalid value", 0, Role::IsChecked, QVariant(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, a case would also count the reports of those before it.
        fromModel.clear();
        fromController.clear();
        EXPECT_EQ(model.setData(model.index(c.row), c.value, c.role), c.accepted);
        // Fatal on a mismatch, because at(0) below needs a recorded signal.
        ASSERT_EQ(fromModel.count(), c.reported ? 1 : 0);
        ASSERT_EQ(fromController.count(), fromModel.count()) << "the controller forwards every report";
        if (c.reported) {
            // The report carries the serial, then the new state: unticking row 0 gives "S1" and
            // false.
            EXPECT_EQ(fromModel.at(0).at(0).value<std::string>(), c.row == 0 ? "S1" : "S2");
            EXPECT_EQ(fromModel.at(0).at(1).toBool(), c.value.toBool());
        }
    }
}

TEST_F(MultiUpgradeControllers, RowsFollowTheItemNotificationsAndUnknownSerialsChangeNothing)
{
    AccMultiUpgViewController controller(texts, nullptr);
    AccMultiUpgListModel& model = *controller.getModel();
    EXPECT_EQ(model.roleNames().value(Role::ImageSource), "imageSource");
    EXPECT_EQ(model.roleNames().value(Role::ShowIsChecked), "showIsChecked");
    // The numbers are pinned too: 257 is Qt::UserRole (256) plus one, and adding or removing a
    // role between these two would shift 264.
    EXPECT_EQ(int(Role::ImageSource), 257);
    EXPECT_EQ(int(Role::ShowIsChecked), 264);

    controller.setAlertModel(makeWindow({makeRow("S1", "Varen 462"), makeRow("S2", "Varen 142")}));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), Role::ImageSource).toString(), "qrc:/Resources/varen-S1.png");

    // The name must stay "Varen 462", which shows the duplicate is ignored and not taken as an
    // update.
    controller.onAddUpgAlertItem(makeRow("S1", "Duplicate"));
    EXPECT_EQ(model.rowCount(), 2) << "a listed serial is not added twice";
    EXPECT_EQ(model.data(model.index(0), Role::ModelName).toString(), "Varen 462");

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    controller.onUpdateAlertItem(makeRow("S9", "Unknown"));
    controller.onDelUpgAlertItem("S9");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model.rowCount(), 2);
    // Asked directly, the model answers false for an unknown serial, so the silence above does not
    // rest on the controller alone.
    EXPECT_FALSE(model.removeRowById("S9"));
    EXPECT_FALSE(model.updateRowById(AccMultiUpgViewController::toListRow(makeRow("S9", "Unknown"))));

    // The serial alone picks the row, so this changes S2 in row 1 and leaves S1 as it was.
    auto progressing = makeRow("S2", "Varen 142");
    progressing.upgradePercentage = 55;
    progressing.showPercentage = true;
    progressing.upgradeSubtitleText = "Updating...";
    controller.onUpdateAlertItem(progressing);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_TRUE(changed.at(0).at(2).value<QList<int>>().isEmpty()) << "every role of the row changed";
    EXPECT_EQ(model.data(model.index(1), Role::UpgradePercentage).toInt(), 55);
    EXPECT_TRUE(model.data(model.index(1), Role::ShowPercentage).toBool());

    // Removing S1 moves S2 up to row 0.
    controller.onDelUpgAlertItem("S1");
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), Role::ModelName).toString(), "Varen 142");
}

TEST_F(MultiUpgradeControllers, WindowTakesTitleBannerAndButtonsAndReportsPresses)
{
    AccMultiUpgViewController controller(texts, nullptr);
    // Read before any model is set, so the title does not depend on one.
    EXPECT_EQ(controller.windowTitleText(), "#408");
    auto model = makeWindow({});
    model.continueBtn.enable = false;
    model.banner.text.clear();
    controller.setAlertModel(model);
    EXPECT_EQ(controller.selDeselBtnText(), "Deselect all");
    EXPECT_TRUE(controller.selDeselBtnVisible());
    EXPECT_EQ(controller.bannerImage(), "info-circle-regular");
    EXPECT_EQ(controller.bannerBackground(), "modal-secondary-background");
    EXPECT_EQ(controller.continueBtnText(), "Continue");
    EXPECT_TRUE(controller.continueBtnVisible());
    EXPECT_FALSE(controller.continueBtnEnable());

    NotifyCounter counter(&controller);
    // The button was disabled with the same text, so only its enabled state differs; the banner is
    // the one already set. One property may notify out of the two calls.
    controller.onAlertContinueBtnChanged(AccessoriesMultiUpgButton("Continue"));
    controller.onAlertBannerChanged(model.banner);
    EXPECT_EQ(counter.notified(), std::vector<std::string>{"continueBtnEnable"}) << "unchanged values stay quiet";

    QSignalSpy upgrade(&controller, &AccMultiUpgViewController::doUpgradeFirmware);
    QSignalSpy selectAll(&controller, &AccMultiUpgViewController::selDeselAll);
    controller.onContinueButtonClicked();
    controller.onSelDeselButtonClicked();
    EXPECT_EQ(upgrade.count(), 1);
    EXPECT_EQ(selectAll.count(), 1);
}

TEST_F(MultiUpgradeControllers, PromptTakesTheModelAndTheSameModelAgainOnlyRefreshesTheMenu)
{
    AccMultiUpgPreViewController controller(texts, nullptr);
    EXPECT_EQ(controller.windowTitleText(), "#408");
    auto model = makePrompt("New firmware");
    model.banner = {"warning-regular", "Keep them plugged in", "label-primary-text", "banner-background", true};
    model.showPercentage = true;
    model.upgradePercentage = 30;
    controller.setPreAlertModel(model);
    // The model holds a bare image name; the controller puts the resource path before it and the
    // extension after it.
    EXPECT_EQ(controller.accToUpgImage(), "qrc:/Resources/accessory-multiple-avatar.png");
    EXPECT_EQ(controller.accToUpgTitleText(), "New firmware");
    EXPECT_TRUE(controller.bannerVisible());
    EXPECT_EQ(controller.primaryBtnText(), "Update now");
    EXPECT_TRUE(controller.primaryBtnEnable());
    EXPECT_EQ(controller.secondaryBtnText(), "Later");
    EXPECT_EQ(controller.upgradePercentage(), 30);
    // Fatal on a mismatch, since the first entry is read next.
    ASSERT_EQ(controller.menuInfoList().size(), 3);
    const QVariantMap first = controller.menuInfoList().at(0).toMap();
    EXPECT_EQ(first.value("actionText").toString(), "Remind me later");
    EXPECT_EQ(first.value("actionType").value<PreAlertMenuActionType>(), PreAlertMenuActionType::RemindLater);

    NotifyCounter counter(&controller);
    controller.setPreAlertModel(model);
    // Equal values stay quiet except the menu list, which is announced again, once, for each model
    // set.
    EXPECT_EQ(counter.notified(), std::vector<std::string>{"menuInfoList"});

    // An empty name is wrapped like any other, so the result is a path with no name in it, not an
    // empty string.
    model.accToUpgImage.clear();
    controller.setPreAlertModel(model);
    EXPECT_EQ(controller.accToUpgImage(), "qrc:/Resources/.png");
}

TEST_F(MultiUpgradeControllers, PromptReportsChoicesAndFollowsTitleAndPercentage)
{
    AccMultiUpgPreViewController controller(texts, nullptr);
    QSignalSpy menu(&controller, &AccMultiUpgPreViewController::preAlertMenuAction);
    QSignalSpy primary(&controller, &AccMultiUpgPreViewController::preAlertContinue);

    controller.menuAction(QVariant::fromValue(PreAlertMenuActionType::DoNotRemindAgain));
    // Both forms must end as the same enum type in the signal; here 2 becomes DisableAutoUpdate.
    controller.menuAction(QVariant(2)); // QML hands the entry's value back as a number
    controller.onPrimaryButtonClicked();
    ASSERT_EQ(menu.count(), 2);
    EXPECT_EQ(menu.at(0).at(0).value<PreAlertMenuActionType>(), PreAlertMenuActionType::DoNotRemindAgain);
    EXPECT_EQ(menu.at(1).at(0).value<PreAlertMenuActionType>(), PreAlertMenuActionType::DisableAutoUpdate);
    EXPECT_EQ(primary.count(), 1);

    // The bar is hidden: the value is kept for when it shows.
    controller.setUpgradePercentage(70);
    // No model was set in this test, so the title and the percentage are taken without one.
    controller.onPreAlertTitleChanged("Installing in 5 minutes");
    EXPECT_FALSE(controller.showPercentage());
    EXPECT_EQ(controller.upgradePercentage(), 70);
    EXPECT_EQ(controller.accToUpgTitleText(), "Installing in 5 minutes");
}

} // namespace
