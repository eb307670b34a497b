/*
 * Checks the commands that the navigation controller sends to the settings view model. The fixture
 * installs a fake view model through the shared services, creates the controller and selects an
 * accessory. A test then calls a handler of the controller and reads what the fake recorded: the
 * operation, the serial, the changes or keys, and whether the change was final. The last two tests
 * replace the services to watch how the rename dialog is requested.
 */
#include "AccNavController.h"
#include "AccNavServices.h"
#include "FakeSettingViewModel.h"
#include "IWQmlViewFactory.h"
#include "NullViewFactory.h"
#include "Utilities/Handle.h"
#include "TestApplication.h"

#include <QVariantMap>

#include <gtest/gtest.h>

using namespace accessory_testing;
using holmar::viewModels::SettingChangeValue;

namespace {

// "key=value/kind" for each value of a change.
std::string describe(const std::vector<SettingChangeValue>& values)
{
    std::string text;
    for (const auto& value : values) {
        text += (text.empty() ? "" : " ") + value.key + "=" + value.value + "/" + std::to_string(value.kind);
        // The type travels in the numeric kind, and the type name has to stay empty. Checking it
        // here covers each value that a test describes.
        EXPECT_TRUE(value.typeName.empty());
    }
    return text;
}

// Sets up one selected accessory, "HS", for each test. The services are global, so SetUp installs
// them and TearDown takes them away again.
class NavCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        accessory_testing::ensureApplication();
        viewModel = std::make_shared<FakeSettingViewModel>();
        // The lambda holds its own shared pointer, so the fake stays alive for as long as the
        // services are installed. The second service gives no view factory, which is fine for
        // tests that open no dialog.
        setAccNavServices({[vm = viewModel] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                           [] { return std::shared_ptr<IWQmlViewFactory>(); }});
        viewModel->addAccessory("HS", "Varen 462", "Own name");
        // The order sets the groups: Audio with two settings comes first, at index 0, and General
        // with one follows at index 1. The reset test depends on this.
        viewModel->states["HS"] = {settingItem("Audio.Sidetone", "Audio"), settingItem("Audio.Level", "Audio"),
                                   settingItem("General.Tone", "General")};
        controller = std::make_unique<AccNavController>();
        // The selection decides the serial of later commands, so the accessory and its settings
        // have to be in the fake beforehand.
        controller->selectAccessory("HS");
    }
    // Runs before the members are destroyed, so the services release the fake while the controller
    // still exists.
    void TearDown() override { setAccNavServices({}); }

    std::shared_ptr<FakeSettingViewModel> viewModel;
    std::unique_ptr<AccNavController> controller;
};

// The type name alone chooses the kind: "boolean" gives 2, "integer" gives 1, and the other names
// here give 3. The match is exact, so "Integer" with a capital is sent as kind 3.
TEST_F(NavCommands, ValuesAreConvertedByTheirTypeName)
{
    struct Case {
        QVariant value;
        QString valueType;
        std::string expected;
    };
    // The value is converted to the named type first and then written as text: the number 0
    // becomes "false" as a boolean. 5000000000 lies above the 32-bit limit of 2147483647, so
    // integers need a 64-bit conversion.
    const std::vector<Case> cases = {
        {true, "boolean", "value=true/2"},
        {QStringLiteral("false"), "boolean", "value=false/2"},
        {0, "boolean", "value=false/2"},
        {-5, "integer", "value=-5/1"},
        {QStringLiteral("12"), "integer", "value=12/1"},
        {qlonglong(5000000000), "integer", "value=5000000000/1"},
        {3.5, "string", "value=3.5/3"},
        {QStringLiteral("Varen ä"), "", "value=Varen ä/3"},
        {7, "Integer", "value=7/3"},
    };
    for (const Case& c : cases) {
        viewModel->calls.clear();
        controller->onSettingChanged("Audio.Sidetone", c.value, c.valueType, false);
        ASSERT_EQ(viewModel->calls.size(), 1u);
        const auto& call = viewModel->calls[0];
        EXPECT_EQ(call.operation, "setAccessorySetting");
        EXPECT_EQ(call.serial, "HS");
        ASSERT_EQ(call.changes.size(), 1u);
        EXPECT_EQ(call.changes[0].name, "Audio.Sidetone");
        EXPECT_EQ(describe(call.changes[0].values), c.expected) << c.valueType.toStdString();
    }
}

// Nothing is merged or held back during a drag: four calls in, four calls out, in the same order.
// The last argument means that the drag is still going on, so the final flag sent is its opposite.
TEST_F(NavCommands, ADraggedSliderSendsThreeIntermediateValuesThenTheFinalOne)
{
    for (int value : {10, 20, 30}) {
        controller->onSettingChanged("Audio.Sidetone", value, "integer", true);
    }
    controller->onSettingChanged("Audio.Sidetone", 35, "integer", false);
    ASSERT_EQ(viewModel->calls.size(), 4u);
    std::vector<std::pair<std::string, bool>> sent;
    for (const auto& call : viewModel->calls) {
        sent.emplace_back(call.changes.at(0).values.at(0).value, call.final);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, bool>>{{"10", false}, {"20", false}, {"30", false}, {"35", true}}));
}

// Both values travel in one change, auto first. Auto is sent as kind 2 in both calls, whereas the
// value follows its type name: 40 as "integer" gives "value=40/1".
TEST_F(NavCommands, AnAutomaticSettingSendsAutoBeforeValue)
{
    controller->onAutoSettingChanged("Image.Focus", 40, "integer", true, true);
    controller->onAutoSettingChanged("Image.Focus", false, "boolean", false, false);
    ASSERT_EQ(viewModel->calls.size(), 2u);
    EXPECT_EQ(describe(viewModel->calls[0].changes.at(0).values), "auto=true/2 value=40/1");
    EXPECT_FALSE(viewModel->calls[0].final);
    EXPECT_EQ(describe(viewModel->calls[1].changes.at(0).values), "auto=false/2 value=false/2");
    EXPECT_TRUE(viewModel->calls[1].final);
}

TEST_F(NavCommands, ABatchTravelsAsOneFinalListAndAnElementThatIsNoMapIsAnEmptySetting)
{
    // The entries go from complete to useless. "text" isn't a type name with a kind of its own and
    // gives 3, a missing value becomes empty text, and 42 isn't a map at all.
    const QVariantList batch = {
        QVariantMap{{"name", "Image.Contrast"}, {"type", "integer"}, {"value", 7}},
        QVariantMap{{"name", "Image.Mirror"}, {"type", "boolean"}, {"value", "true"}},
        QVariantMap{{"name", "Image.Mode"}, {"type", "text"}, {"value", "Warm"}},
        QVariantMap{{"name", "Image.Missing"}},
        QVariant(42),
    };
    controller->onBatchSettingChanged(batch);
    ASSERT_EQ(viewModel->calls.size(), 1u);
    const auto& call = viewModel->calls[0];
    EXPECT_EQ(call.operation, "setAccessorySettings");
    EXPECT_TRUE(call.final);
    std::vector<std::string> sent;
    for (const auto& change : call.changes) {
        sent.push_back(change.name + " " + describe(change.values));
    }
    // Five elements give five changes, so none is skipped. The last entry starts with a space
    // because its name is empty and the space is the separator added above.
    EXPECT_EQ(sent, (std::vector<std::string>{"Image.Contrast value=7/1", "Image.Mirror value=true/2",
                                              "Image.Mode value=Warm/3", "Image.Missing value=/3", " value=/3"}));
}

TEST_F(NavCommands, ResetsNameTheKeysOfTheListTheShownGroupOrEverything)
{
    controller->onResetToDefault({"Audio.Sidetone", "General.Tone"});
    controller->onResetVisibleSettings(); // Audio, the first group
    // Which keys are reset depends on the index at the moment of the call, so moving from Audio to
    // General changes the list from two keys to one.
    controller->setNavListIndex(1);
    controller->onResetVisibleSettings(); // General
    controller->onResetAllSettings();
    ASSERT_EQ(viewModel->calls.size(), 4u);
    EXPECT_EQ(viewModel->calls[0].keys, (std::vector<std::string>{"Audio.Sidetone", "General.Tone"}));
    EXPECT_EQ(viewModel->calls[1].keys, (std::vector<std::string>{"Audio.Sidetone", "Audio.Level"}));
    EXPECT_EQ(viewModel->calls[2].keys, (std::vector<std::string>{"General.Tone"}));
    // Resetting everything is an operation of its own that names the accessory, rather than a list
    // of its keys.
    EXPECT_EQ(viewModel->calls[3].operation, "resetAccessorySettings");
    for (const auto& call : viewModel->calls) {
        EXPECT_EQ(call.serial, "HS");
    }

    viewModel->calls.clear();
    // There are two groups, so 9 and -1 both point outside the list. The reset must then send
    // nothing, and in particular must not turn into a reset of everything.
    controller->setNavListIndex(9);
    controller->onResetVisibleSettings();
    controller->setNavListIndex(-1);
    controller->onResetVisibleSettings();
    EXPECT_TRUE(viewModel->calls.empty());
}

// The fixture has selected "HS", so seeing "OTHER" in the call proves that the argument is used
// and not the selection.
TEST_F(NavCommands, AnUpgradeStartsForTheSerialGivenEvenWhenAnotherIsSelected)
{
    controller->onStartAccessoryUpgrade("OTHER");
    ASSERT_EQ(viewModel->calls.size(), 1u);
    EXPECT_EQ(viewModel->calls[0].operation, "startUpgrade");
    EXPECT_EQ(viewModel->calls[0].serial, "OTHER");
}

// Renaming goes through the ordinary path for settings, as one text value of kind 3, not through
// an operation of its own.
TEST_F(NavCommands, ANewNameIsAFinalStringSettingOfTheBluetoothName)
{
    controller->setNewAccName("Studio 1");
    ASSERT_EQ(viewModel->calls.size(), 1u);
    EXPECT_EQ(viewModel->calls[0].changes.at(0).name, "Info.Bluetooth.Name");
    EXPECT_EQ(describe(viewModel->calls[0].changes.at(0).values), "value=Studio 1/3");
    EXPECT_TRUE(viewModel->calls[0].final);
}

// Records the dialog requests and makes no window, as a factory whose QML fails to load.
class RecordingViewFactory : public accessory_testing::NullViewFactory {
public:
    QPointer<WQuickView> createQmlDialog(const QString& qmlFile, QWindow* parent, QObject* controller,
                                         bool sizeToRoot) const override
    {
        dialogs.push_back({qmlFile, parent, controller, sizeToRoot});
        // An empty QPointer stands for a view that couldn't be made, and the controller has to
        // test for it before showing anything.
        return {};
    }

    struct Request {
        QString file;
        QWindow* parent;
        QObject* controller;
        bool sizeToRoot;
    };
    // Mutable because the overridden method is const and still has to record its request.
    mutable std::vector<Request> dialogs;
};

TEST_F(NavCommands, TheRenameDialogIsAskedForWithTheControllerAndAFailedOneIsNotShown)
{
    auto factory = std::make_shared<RecordingViewFactory>();
    // The controller was created while there was no view factory, so this works only if it asks
    // the services at the time of the call and doesn't keep what it found earlier.
    setAccNavServices({[vm = viewModel] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                       [factory] { return std::shared_ptr<IWQmlViewFactory>(factory); }});
    controller->openRenameAccView();
    ASSERT_EQ(factory->dialogs.size(), 1u);
    EXPECT_EQ(factory->dialogs[0].file, "AccNavRenameAccView.qml");
    EXPECT_EQ(factory->dialogs[0].parent, nullptr);
    EXPECT_EQ(factory->dialogs[0].controller, controller.get());
    EXPECT_TRUE(factory->dialogs[0].sizeToRoot);
    // Opening the dialog alone changes nothing on the accessory; the name is sent later through
    // setNewAccName.
    EXPECT_TRUE(viewModel->calls.empty());
}

// Without a factory the call must end in an exception the caller can see, not in the use of a null
// pointer.
TEST_F(NavCommands, TheRenameDialogNeedsALiveViewFactory)
{
    setAccNavServices({[vm = viewModel] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                       [] { return std::shared_ptr<IWQmlViewFactory>(); }});
    EXPECT_THROW(controller->openRenameAccView(), dovra::expired_reference_exception);
}

} // namespace
