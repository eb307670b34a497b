// The content pane's controller over a recording view model and the fake core's feature settings,
// with its confirmations answered by clicks in the real message box.

#include "QuickItemHelpers.h"
#include "ShellTestSupport.h"

#include "Accessory/AccContentController.h"
#include "Accessory/AccContentServices.h"
#include "Accessory/tests/FakeSettingViewModel.h"
#include "CommonMsgBoxController.h"

#include "WQuickView.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using accessory_testing::FakeSettingViewModel;
using accessory_testing::settingItem;
using holmar::viewModels::AccessoriesSettingItem;
using Reset = AccCommonEnum::ResetType;

// The stored image values are kept under this serial plus a suffix, so "-customImageContrast"
// becomes "CAM-1-customImageContrast".
const QString kSerial = QStringLiteral("CAM-1");

void drainEvents()
{
    // The order matters: handlers run by the first pass may call deleteLater(), and a general pass
    // leaves deletions posted at this same loop level waiting. Naming DeferredDelete in the second
    // pass is what delivers them.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The open message boxes, oldest first.
QList<WQuickView*> openBoxes()
{
    QList<WQuickView*> boxes;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* view = qobject_cast<WQuickView*>(window);
        // A message box is told from the program's other visible views by its "primaryButton"
        // item. A view whose root object is not there yet is passed over, since findQuickItem()
        // returns null for a null root.
        if (view && view->isVisible() && findQuickItem(view->rootObject(), "primaryButton")) {
            boxes.append(view);
        }
    }
    return boxes;
}

// Goes through the "controller" property of the box's QML root. The result is null when that
// property is missing or holds another type.
CommonMsgBoxController* boxController(WQuickView* view)
{
    return qobject_cast<CommonMsgBoxController*>(view->rootObject()->property("controller").value<QObject*>());
}

// Proceed presses the box's primary button and Cancel its secondary one, the same pairing as the
// button texts set in the fixture.
enum class Answer { Proceed, Cancel };

// Clicks a button of the only open box, then lets the window and its controller go.
void answer(Answer choice)
{
    // A failed ASSERT here returns from answer() only; the case that called it goes on with its
    // next line.
    QList<WQuickView*> boxes;
    // Waits for exactly one box, so a second box open at the same time fails the call instead of
    // leaving it open which one is clicked.
    ASSERT_TRUE(processEventsUntil([&] {
        boxes = openBoxes();
        return boxes.size() == 1 && boxes.front()->isExposed();
    }));
    QQuickItem* button = findQuickItem(boxes.front()->rootObject(),
                                  choice == Answer::Proceed ? "primaryButton" : "secondaryButton");
    ASSERT_NE(button, nullptr);
    // Before layout the width is still 0, and the centre worked out below would fall on the
    // button's edge.
    ASSERT_TRUE(processEventsUntil([&] { return button->width() > 0; }));
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(boxes.front(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    // The next call expects a single open box, so this one has to be gone before returning.
    ASSERT_TRUE(processEventsUntil([] { return openBoxes().isEmpty(); }));
    drainEvents();
}

// Takes the item by value and returns the changed copy. Key and title differ on purpose in some
// cases: "Calls" carries the title "Call tones", and it is the title that the tabs report.
AccessoriesSettingItem withSection(AccessoriesSettingItem item, const std::string& key, const std::string& title)
{
    item.sectionName = key;
    item.sectionTitle = title;
    return item;
}

// Gives a braced list a definite type, so that cases can pass one straight to show() or
// onUpdateContentArea().
QList<AccessoriesSettingItem> items(std::initializer_list<AccessoriesSettingItem> list)
{
    return QList<AccessoriesSettingItem>(list);
}

// For cases where only the setting keys matter: "Camera" is passed for each of them, even for the
// "Image." keys, and no section is set.
QList<AccessoriesSettingItem> keys(std::initializer_list<const char*> names)
{
    QList<AccessoriesSettingItem> list;
    for (const char* name : names) {
        list.append(settingItem(name, "Camera"));
    }
    return list;
}

// The braces make this a std::initializer_list, whose array lives as long as this constant. Image
// values are read only for a group that shows all four keys.
const auto kImageKeys = {"Image.Brightness", "Image.Contrast", "Image.Saturation", "Image.Sharpness"};

// Public: the table's cases reach the fixture from outside.
class ContentControllerTest : public ::testing::Test {
public:
    // By now the members exist, so the application is already running and the view model can be
    // filled before the controller is made.
    ContentControllerTest()
    {
        // The texts differ from one another, so a check on the text also proves which one was
        // picked.
        viewModel->texts.rebootNotice = "Your headset will reboot.";
        viewModel->texts.multifunctionButtonHelp = "music help";
        viewModel->texts.assistantButtonHelp = "assistant help";
        viewModel->texts.languageHelp = "language help";
        viewModel->texts.languageUsbRequired = "usb help";
        viewModel->texts.languageDisconnectAdapter = "adapter help";
        viewModel->texts.shutterClosedNotice = "shutter";
        for (auto* confirm : {&viewModel->texts.resetPageConfirm, &viewModel->texts.resetAllConfirm,
                              &viewModel->texts.factoryResetConfirm, &viewModel->texts.languageChangeConfirm}) {
            confirm->primaryButtonText = "Proceed";
            confirm->secondaryButtonText = "Cancel";
        }
        viewModel->texts.resetPageConfirm.title = "Reset settings";
        viewModel->texts.resetAllConfirm.title = "Reset all settings";
        viewModel->texts.languageChangeConfirm.message = "Changing the language will reset your headset";
        // The maker below captures this copy, so it shares ownership of the view model and does
        // not reach through the fixture.
        auto model = viewModel;
        // Set before the controller is constructed. The second maker hands out the same
        // process-wide core that stored() and store() use, so both sides see one set of feature
        // settings.
        setAccContentServices({[model] { return model; },
                               [] { return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(world().core)); },
                               {}});
        controller = std::make_unique<AccContentController>();
        // Model and name differ because the boxes use both: the reboot question is titled "Varen
        // Cam", the full reset "My camera". The serial starts the stored keys.
        AccDeviceInfo device;
        device.deviceKind = static_cast<int>(AccDeviceKind::Camera);
        device.serial = kSerial;
        device.model = QStringLiteral("Varen Cam");
        device.name = QStringLiteral("My camera");
        controller->onDeviceInfoChanged(device);
        // The core outlives the fixture, so the five image values are blanked here. A blank
        // adjustment later reads as its default, 128.
        for (const char* suffix : {"-customImageIndex", "-customImageContrast", "-customImageSaturation",
                                   "-customImageBrightness", "-customImageSharpness"}) {
            world().core->setFeatureSetting(kSerial.toStdString() + suffix, "", true, {});
        }
    }
    ~ContentControllerTest() override
    {
        // The controller goes before the services it was made over. The application goes last,
        // after this body, when the members are destroyed.
        controller.reset();
        setAccContentServices({});
    }

    // Opens a group as if it had been chosen in the navigation. Cases that change the rows of the
    // open group call onUpdateContentArea() instead.
    void show(const QList<AccessoriesSettingItem>& settings, Reset reset = Reset::ResetGroup)
    {
        AccNavGroupInfo group;
        group.title = QStringLiteral("Camera");
        group.navGroupType = static_cast<int>(AccCommonEnum::NavGroupType::Settings);
        group.resetType = static_cast<int>(reset);
        group.settings = settings;
        controller->onContentAreaChanged(group);
    }
    // Asks the core itself, so it shows what was really written and not what the controller holds
    // in cameraState().
    std::string stored(const char* suffix) { return world().core->getFeatureSetting(kSerial.toStdString() + suffix, {}); }
    // Writes behind the controller's back. Cases call it before show(), so that the new group
    // picks the value up.
    void store(const char* suffix, const std::string& value)
    {
        world().core->setFeatureSetting(kSerial.toStdString() + suffix, value, true, {});
    }
    // The names of the view model's calls in the order they were made; empty means that nothing
    // has reached it.
    QStringList recorded() const
    {
        QStringList operations;
        for (const auto& call : viewModel->calls) {
            operations << QString::fromStdString(call.operation);
        }
        return operations;
    }

    // Declared first so that it is constructed before the controller and destroyed after it. It
    // makes the application object, and makeTessaryApp() aborts on a second one in a process, so
    // each case needs a process of its own.
    RunningApp running;
    std::shared_ptr<FakeSettingViewModel> viewModel = std::make_shared<FakeSettingViewModel>();
    std::unique_ptr<AccContentController> controller;
};

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
struct ContentCase {
    const char* name;
    std::function<void(ContentControllerTest&)> check;
};

class ContentPaneCases : public ContentControllerTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentPaneCases, Holds)
{
    // A failed ASSERT inside a case returns from its lambda only. That ends the test too, because
    // nothing follows this call.
    GetParam().check(*this);
}

const ContentCase kContentCases[] = {
    {"ModelIsClearedOnlyWhenTheGroupChanges",
     [](ContentControllerTest& t) {
         AccContentListModel* model = t.controller->contentListModel();
         t.show(keys({"Camera.Zoom", "Camera.Pan"}));
         // The spies are made after the first show(), so they count only what the updates do.
         QSignalSpy resets(model, &QAbstractItemModel::modelReset);
         QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
         QSignalSpy refilled(t.controller.get(), &AccContentController::contentListModelChanged);
         // Counts a model reset and a removal of rows alike, so the case does not depend on which
         // of the two the model uses to clear itself.
         const auto cleared = [&] { return resets.count() + removed.count(); };
         auto sameGroup = keys({"Camera.Zoom", "Camera.Tilt"});
         sameGroup.front().currentValue = "9";
         t.controller->onUpdateContentArea(sameGroup);
         // Both lists have two rows starting with "Camera.Zoom". The changed second key and the
         // new value "9" are not enough to clear the model.
         EXPECT_EQ(cleared(), 0) << "same length and first key: refilled in place";
         EXPECT_EQ(refilled.count(), 1);
         // Still two rows, but the first key goes from "Camera.Zoom" to "Camera.Tilt". The count
         // is a running total: 1 here, 2 after the next update.
         t.controller->onUpdateContentArea(keys({"Camera.Tilt", "Camera.Zoom"}));
         EXPECT_EQ(cleared(), 1) << "another first key";
         // The first key stays "Camera.Tilt" and only the length drops from 2 to 1, so this
         // clearing comes from the length alone.
         t.controller->onUpdateContentArea(keys({"Camera.Tilt"}));
         EXPECT_EQ(cleared(), 2) << "another length";
     }},
    {"BestOverviewDisablesExactlyTheFiveSettingsItGoverns",
     [](ContentControllerTest& t) {
         QSignalSpy changed(t.controller.get(), &AccContentController::autoDisabledSettingsChanged);
         t.show(items({settingItem("Camera.View.Best", "Camera", "true"), settingItem("Camera.Zoom", "Camera")}));
         // The group shows only "Camera.Zoom" of these, yet all five are listed: the list follows
         // the best overview's value, not the rows on show.
         EXPECT_EQ(t.controller->autoDisabledSettings(),
                   (QStringList{"Camera.Zoom", "Camera.Pan", "Camera.Tilt", "Camera.View.Field",
                                "Camera.Advanced.Camera.Control"}));
         t.show(items({settingItem("Camera.View.Best", "Camera", "false")}));
         EXPECT_TRUE(t.controller->autoDisabledSettings().isEmpty());
         // Drops the notices of the first two groups. The list is already empty, so showing a
         // group without the best overview must add none.
         changed.clear();
         t.show(keys({"Camera.Zoom"}));
         EXPECT_TRUE(t.controller->autoDisabledSettings().isEmpty());
         EXPECT_EQ(changed.count(), 0) << "no best overview, no notice";
     }},
    {"AudibleSubgroupsBecomeTabsInCatalogueOrderOthersSections",
     [](ContentControllerTest& t) {
         // The sections arrive as Language, Calls, General, Calls, so the order expected below
         // cannot come from the order of arrival, and the repeated Calls must give one tab.
         t.show(items({withSection(settingItem("Audible.Language.Voice", "Audible"), "Language", "Voice language"),
                       withSection(settingItem("Audible.Calls.Tone", "Audible"), "Calls", "Call tones"),
                       withSection(settingItem("Audible.General.Volume", "Audible"), "General", "General"),
                       withSection(settingItem("Audible.Calls.Ring", "Audible"), "Calls", "Call tones")}));
         ASSERT_TRUE(t.controller->useTabbedSubgroups());
         EXPECT_FALSE(t.controller->useSectionedSubgroups());
         QStringList names;
         for (const QVariant& tab : t.controller->subgroupTabs()) {
             names << tab.toMap().value("value").toString();
         }
         EXPECT_EQ(names, (QStringList{"General", "Call tones", "Voice language"}));
         // Nothing has been chosen yet, so the first tab is taken; it holds one of the four rows.
         EXPECT_EQ(t.controller->selectedSubgroup(), "General");
         EXPECT_EQ(t.controller->contentListModel()->rowCount(), 1) << "only the chosen tab's rows";

         // The choice is made by title, not by the key "Calls". Two of the four rows belong to it.
         t.controller->setSelectedSubgroup("Call tones");
         EXPECT_EQ(t.controller->contentListModel()->rowCount(), 2);
         // The Language row is gone and Calls now comes first, but the chosen title still exists,
         // so the choice must not fall back to "General".
         t.controller->onUpdateContentArea(
             items({withSection(settingItem("Audible.Calls.Tone", "Audible"), "Calls", "Call tones"),
                    withSection(settingItem("Audible.General.Volume", "Audible"), "General", "General")}));
         EXPECT_EQ(t.controller->selectedSubgroup(), "Call tones") << "a choice already made stays";

         // Subgroups outside "Audible." (and the bare seven-character key) give sections.
         t.show(items({withSection(settingItem("Audible", "Audible"), "Calls", "Call tones"),
                       withSection(settingItem("Camera.Zoom", "Camera"), "General", "Position")}));
         EXPECT_FALSE(t.controller->useTabbedSubgroups());
         EXPECT_TRUE(t.controller->useSectionedSubgroups());
         t.show(keys({"Camera.Zoom"}));
         EXPECT_FALSE(t.controller->useSectionedSubgroups());
     }},
    {"ImageValuesAreReadOnlyWithAllFourAdjustmentsAndAJunkValueTakesItsDefault",
     [](ContentControllerTest& t) {
         t.store("-customImageIndex", "2");
         t.store("-customImageContrast", "77");
         t.store("-customImageSaturation", "12abc");
         // Leaves in the log only what the two show() calls below write.
         testing_support::LogCapture::instance().clear();
         // Sharpness is missing, so nothing is read although values are stored.
         t.show(keys({"Image.Brightness", "Image.Contrast", "Image.Saturation"}));
         EXPECT_TRUE(t.controller->cameraState().imagePresetValues.isEmpty());
         t.show(keys({"Image.Brightness", "Image.Contrast", "Image.Saturation", "Image.Sharpness"}));
         // The index comes first and the contrast second. "12abc" is not read as 12 but replaced
         // by 128, and the two blank values give 128 as well.
         EXPECT_EQ(t.controller->cameraState().imagePresetValues, (QList<int>{2, 77, 128, 128, 128}));
         // The warning must name the setting's key but leave its stored value out of the log.
         EXPECT_TRUE(testing_support::LogCapture::instance().contains("-customImageSaturation", "Warn"));
         EXPECT_FALSE(testing_support::LogCapture::instance().contains("12abc"));
     }},
    {"HelpTextsFollowTheButtonModeAndTheLastLanguageCondition",
     [](ContentControllerTest& t) {
         QSignalSpy help(t.controller.get(), &AccContentController::helpTextChanged);
         // The last argument holds the language row's conditions, and the last one decides: {3, 4}
         // ends in 4 and gives the adapter text, {4, 3} further down ends in 3 and gives the USB
         // text.
         t.show(items({settingItem("General.Multifunction.Button", "General", "Music"),
                       settingItem("Audible.General.Language", "Audible", "en", {3, 4})}));
         EXPECT_EQ(t.controller->helpText().value("General.Multifunction.Button").toString(), "music help");
         EXPECT_EQ(t.controller->helpText().value("Audible.General.Language").toString(), "adapter help");
         help.clear();
         t.show(items({settingItem("General.Multifunction.Button", "General", "Off"),
                       settingItem("Audible.General.Language", "Audible", "en", {4, 3})}));
         // With the button on "Off" the entry is removed, not left with the earlier "music help".
         EXPECT_FALSE(t.controller->helpText().contains("General.Multifunction.Button"));
         EXPECT_EQ(t.controller->helpText().value("Audible.General.Language").toString(), "usb help");
         EXPECT_GE(help.count(), 2) << "told even without a text for the button";
     }},
    {"ResolutionAndFrameRateStayInThePane",
     [](ContentControllerTest& t) {
         QSignalSpy sent(t.controller.get(), &AccContentController::settingChanged);
         t.controller->applySetting("Camera.Resolution", 1280, "int");
         t.controller->applySetting("Camera.FrameRate", 2, "int");
         // Both values end up in cameraState() and no settingChanged goes out, unlike the unknown
         // key below.
         EXPECT_EQ(sent.count(), 0);
         EXPECT_EQ(t.controller->cameraState().currentResolution, 1280);
         EXPECT_EQ(t.controller->cameraState().currentFormatIndex, 2);
         // A key the pane has no rule for is passed on as given: the type name stays "integer" and
         // the final flag stays true.
         t.controller->applySetting("Unknown.Key", 3, "integer", true);
         ASSERT_EQ(sent.count(), 1);
         EXPECT_EQ(sent.front(), (QVariantList{"Unknown.Key", 3, "integer", true}));
     }},
    {"RebootChangeLeavesOnlyAfterProceed",
     [](ContentControllerTest& t) {
         QSignalSpy sent(t.controller.get(), &AccContentController::settingChanged);
         t.controller->applySetting("General.Sidetone", QStringLiteral("Sidetone"), QVariant(true), "boolean");
         QList<WQuickView*> boxes;
         // The list is fetched anew on each try, so it holds the one open box once the wait
         // succeeds.
         ASSERT_TRUE(processEventsUntil([&] { return (boxes = openBoxes()).size() == 1; }));
         CommonMsgBoxController* box = boxController(boxes.front());
         ASSERT_NE(box, nullptr);
         // The title is the device's model, the caption is the title passed to applySetting(), and
         // the description is the view model's reboot notice.
         EXPECT_EQ(box->titleText(), "Varen Cam");
         EXPECT_EQ(box->contentCaptionText(), "Sidetone");
         EXPECT_EQ(box->contentDescriptionText(), "Your headset will reboot.");
         answer(Answer::Cancel);
         EXPECT_EQ(sent.count(), 0);
         // Asked again after the Cancel: the first refusal must neither send the change nor stop a
         // new question.
         t.controller->applySetting("General.Sidetone", QStringLiteral("Sidetone"), QVariant(true), "boolean");
         EXPECT_EQ(sent.count(), 0) << "nothing before the answer";
         answer(Answer::Proceed);
         ASSERT_EQ(sent.count(), 1);
         // The last value is false because the call gave no flag.
         EXPECT_EQ(sent.front(), (QVariantList{"General.Sidetone", true, "boolean", false}));
     }},
    {"LanguageTravelsBeforeTheSettingAfterProceed",
     [](ContentControllerTest& t) {
         QStringList atSend;
         // Takes the view model's calls at the moment the setting is sent. Looking only afterwards
         // would show that both happened, but not which came first.
         QObject::connect(t.controller.get(), &AccContentController::settingChanged, t.controller.get(),
                          [&] { atSend = t.recorded(); });
         t.controller->applySetting("Audible.General.Language", QStringLiteral("Language"), QVariant(QStringLiteral("fr-FR")),
                                    "string");
         answer(Answer::Cancel);
         // Refusing must stop the language call to the view model too, not only the setting.
         EXPECT_TRUE(t.viewModel->calls.empty());
         t.controller->applySetting("Audible.General.Language", QStringLiteral("Language"), QVariant(QStringLiteral("fr-FR")),
                                    "string");
         answer(Answer::Proceed);
         // The language call is already on record when settingChanged arrives, which proves the
         // order.
         EXPECT_EQ(atSend, QStringList{"setAccessoryLocale"});
         ASSERT_EQ(t.viewModel->calls.size(), 1u);
         EXPECT_EQ(t.viewModel->calls.front().serial, kSerial.toStdString());
         EXPECT_EQ(t.viewModel->calls.front().keys, std::vector<std::string>{"fr-FR"});
     }},
    {"GroupResetClearsPresetsOnlyWithZoomPanAndTiltAndImageValuesWhenShown",
     [](ContentControllerTest& t) {
         QSignalSpy presets(t.controller.get(), &AccContentController::resetCameraPreset);
         QSignalSpy visible(t.controller.get(), &AccContentController::resetVisibleSettings);
         // Tilt is missing, so Proceed resets the visible settings and leaves the camera presets
         // alone.
         t.show(keys({"Camera.Zoom", "Camera.Pan"}));
         t.controller->resetButtonClicked();
         answer(Answer::Proceed);
         EXPECT_EQ(presets.count(), 0);
         EXPECT_EQ(visible.count(), 1);

         t.store("-customImageContrast", "50");
         // Three position keys and four image keys, seven rows in all, meet both conditions:
         // presets are reset and image values go back to their defaults.
         auto all = keys({"Camera.Zoom", "Camera.Pan", "Camera.Tilt"});
         for (const char* key : kImageKeys) {
             all.append(settingItem(key, "Camera"));
         }
         t.show(all);
         t.controller->resetButtonClicked();
         answer(Answer::Cancel);
         // Cancel keeps the stored 50, which also shows that the values are not reset before the
         // answer.
         EXPECT_EQ(t.stored("-customImageContrast"), "50");
         EXPECT_EQ(presets.count(), 0);
         t.controller->resetButtonClicked();
         answer(Answer::Proceed);
         EXPECT_EQ(presets.count(), 1);
         // A running total: one from the first group and one from this Proceed; the Cancel between
         // them adds none.
         EXPECT_EQ(visible.count(), 2);
         EXPECT_EQ(t.stored("-customImageIndex"), "0");
         EXPECT_EQ(t.stored("-customImageContrast"), "128");
         // The values held for the pane must follow the stored ones at once, without another
         // show().
         EXPECT_EQ(t.controller->cameraState().imagePresetValues, (QList<int>{0, 128, 128, 128, 128}));
     }},
    {"CancelOnAFullCameraResetChangesNothing",
     [](ContentControllerTest& t) {
         QSignalSpy all(t.controller.get(), &AccContentController::resetAllSettings);
         t.store("-customImageIndex", "2");
         t.store("-customImageSharpness", "40");
         // No image key is in this group, yet a full reset still has to put the stored image
         // values back.
         t.show(keys({"Camera.Zoom"}), Reset::ResetAll);
         t.controller->resetButtonClicked();
         QList<WQuickView*> boxes;
         ASSERT_TRUE(processEventsUntil([&] { return (boxes = openBoxes()).size() == 1; }));
         // This box is titled with the device's own name, and the confirmation's title moves to
         // the caption.
         EXPECT_EQ(boxController(boxes.front())->titleText(), "My camera");
         EXPECT_EQ(boxController(boxes.front())->contentCaptionText(), "Reset all settings");
         EXPECT_TRUE(t.viewModel->calls.empty()) << "nothing before the answer";
         answer(Answer::Cancel);
         EXPECT_TRUE(t.viewModel->calls.empty());
         EXPECT_EQ(t.stored("-customImageIndex"), "2");
         EXPECT_EQ(t.stored("-customImageSharpness"), "40");
         EXPECT_EQ(all.count(), 0);

         t.controller->resetButtonClicked();
         answer(Answer::Proceed);
         // The Cancel recorded nothing, so the single call comes from this Proceed. The assertion
         // also makes front() below valid.
         ASSERT_EQ(t.recorded(), QStringList{"updateCameraPresets"});
         // The action travels as the decimal text of its enum value, in the call's keys.
         EXPECT_EQ(t.viewModel->calls.front().keys,
                   std::vector<std::string>{
                       std::to_string(static_cast<int>(holmar::viewModels::CameraPresetAction::RemoveAll))});
         // The index goes from 2 back to 0 and the sharpness from 40 to 128, the same defaults as
         // in a group reset.
         EXPECT_EQ(t.stored("-customImageIndex"), "0");
         EXPECT_EQ(t.stored("-customImageSharpness"), "128");
         EXPECT_EQ(all.count(), 1);
     }},
};

// Without the name function the cases would be numbered by position. With it a case can be picked
// by name, as in "ContentPane/ContentPaneCases.Holds/RebootChangeLeavesOnlyAfterProceed".
INSTANTIATE_TEST_SUITE_P(ContentPane, ContentPaneCases, ::testing::ValuesIn(kContentCases),
                         [](const ::testing::TestParamInfo<ContentCase>& info) { return info.param.name; });

} // namespace
