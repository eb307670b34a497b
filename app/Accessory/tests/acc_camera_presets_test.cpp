/*
 * Drives the camera preset controllers over real view models and checks three results: the text
 * left in the fake core's store, the drop-down model and the signals. Setting the device id makes
 * the presets controller load, so a test fills the store before that step. The save dialog works
 * on the same store and reports its result through cameraPresetsChanged, which the presets
 * controller takes in. The services are process-wide: the fixture installs them before each test
 * and empties them afterwards, and some tests replace them midway.
 */
#include "AccCameraPresetController.h"
#include "AccCameraPresetOptionsController.h"
#include "AccCameraPresetOptionsListModel.h"
#include "AccCameraPresetSaveViewController.h"
#include "AccPresetServices.h"
#include "AccessoryQmlTypes.h"
#include "NullViewFactory.h"
#include "TestApplication.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "testing/LogCapture.h"
#include "testing/ViewModelRig.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using holmar::viewModels::AccessoriesPresetOptionItem;
using holmar::viewModels::AccessoriesSettingViewModel;
using holmar::viewModels::ApplicationConfigureViewModel;

namespace {

// Also the prefix of both store keys, such as "CAM-0001-presets".
const std::string kSerial = "CAM-0001";

// The real settings and configure view models over the fake core's feature settings, so stored
// texts are what the program would keep.
class Presets : public ::testing::Test {
protected:
    // The view models must exist before the services are installed, because the lambdas copy the
    // shared pointers. The view factory is null here, so a test that opens windows installs
    // services of its own.
    void SetUp() override
    {
        accessory_testing::ensureApplication();
        registerAccPresetQmlTypes();
        settings = std::make_shared<AccessoriesSettingViewModel>(rig.frameworkHandle());
        configure = std::make_shared<ApplicationConfigureViewModel>(rig.frameworkHandle());
        setAccPresetServices(
            {[vm = settings] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
             [vm = configure] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm); },
             [] { return std::shared_ptr<IWQmlViewFactory>(); }});
    }
    // Drops the lambdas and the view model references they hold, so the next test cannot reach
    // this test's rig.
    void TearDown() override { setAccPresetServices({}); }

    // Writes the raw text past the controllers, one preset to a line, in the form that preset()
    // builds.
    void store(const std::string& text) { rig.settings->set(kSerial + "-presets", text); }
    std::string stored() { return rig.stored(kSerial + "-presets").value_or("<none>"); }
    std::string storedDefault() { return rig.stored(kSerial + "-default-camera-preset-name").value_or("<none>"); }

    // Setting the device id loads the presets, so the store must be filled before this call.
    std::unique_ptr<AccCameraPresetController> controllerFor(const std::string& serial = kSerial)
    {
        auto controller = std::make_unique<AccCameraPresetController>();
        controller->setConnectedDeviceId(QString::fromStdString(serial));
        return controller;
    }

    // The caller's properties choose the mode through windowType and give the position or the old
    // name; the device id is added here because every dialog in these tests needs it.
    std::unique_ptr<AccCameraPresetSaveViewController> dialog(const QVariantMap& properties)
    {
        auto controller = std::make_unique<AccCameraPresetSaveViewController>();
        QVariantMap all = properties;
        all.insert("connectedDeviceId", QString::fromStdString(kSerial));
        controller->init(all);
        return controller;
    }

    // Builds the exact stored form, so that whole texts can be compared. preset("A", 120, 40, 60)
    // gives "A:Camera.Zoom,120,integer|Camera.Pan,40,integer|Camera.Tilt,60,integer". The order of
    // the three settings matters for the comparison.
    static std::string preset(const std::string& name, int zoom, int pan, int tilt)
    {
        return name + ":Camera.Zoom," + std::to_string(zoom) + ",integer|Camera.Pan," + std::to_string(pan) +
               ",integer|Camera.Tilt," + std::to_string(tilt) + ",integer";
    }

    static QStringList texts(const QVariantList& model)
    {
        QStringList result;
        for (const QVariant& entry : model) {
            result.append(entry.toMap().value("text").toString());
        }
        return result;
    }

    // The numbers come as zoom, pan, tilt. The index must lie within the model, so callers first
    // make sure that it has entries.
    static QList<int> value(const QVariantList& model, int index)
    {
        return model.at(index).toMap().value("value").value<QList<int>>();
    }

    // Declared first so that it is destroyed last: the view models below are built on its
    // framework handle.
    testing_support::ViewModelRig rig;
    std::shared_ptr<AccessoriesSettingViewModel> settings;
    std::shared_ptr<ApplicationConfigureViewModel> configure;
};

// The reset entry is always the last row and is left out when there are no presets, so the model
// has either no rows or the number of presets plus one: three presets give four rows.
TEST_F(Presets, DropDownModelHoldsEachPresetThenTheResetEntryOnlyWhenOneExists)
{
    struct Case {
        std::string storedText;
        QStringList texts;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {preset("A", 120, 40, 60), {"A", "#reset"}},
        {preset("A", 120, 40, 60) + "\n" + preset("B", 1, 2, 3) + "\n" + preset("C", 4, 5, 6), {"A", "B", "C", "#reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedText);
        store(c.storedText);
        auto controller = controllerFor();
        QStringList expected = c.texts;
        // "#reset" is a placeholder for the button text, which is taken from the controller so
        // that the table does not depend on the wording.
        expected.replaceInStrings("#reset", controller->resetPositionButtonText());
        EXPECT_EQ(texts(controller->presetsModel()), expected);
        if (!c.texts.isEmpty()) {
            EXPECT_EQ(value(controller->presetsModel(), 0), (QList<int>{120, 40, 60}));
            // The reset entry carries a fixed position of zoom 100, pan 50, tilt 50, whatever the
            // presets hold.
            EXPECT_EQ(value(controller->presetsModel(), expected.size() - 1), (QList<int>{100, 50, 50}));
        }
    }
}

TEST_F(Presets, DeviceLoadsItsRememberedNameWithoutStoringItAndSameDeviceReloadsNothing)
{
    store(preset("A", 120, 40, 60) + "\n" + preset("B", 1, 2, 3));
    rig.settings->set(kSerial + "-default-camera-preset-name", "B");
    // Made by hand instead of through controllerFor, because the spies must be attached before the
    // device id is set.
    AccCameraPresetController controller;
    QSignalSpy refreshed(&controller, &AccCameraPresetController::refreshSelectedPreset);
    QSignalSpy rebuilt(&controller, &AccCameraPresetController::presetsDropdownModelChanged);
    QSignalSpy device(&controller, &AccCameraPresetController::connectedDeviceIdChanged);
    controller.setConnectedDeviceId(QString::fromStdString(kSerial));
    EXPECT_EQ(controller.currentName(), "B");
    // Loading the remembered name is not a selection, so the view is not told to refresh its
    // selected preset.
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_EQ(device.count(), 1);

    // The same id a second time returns without a reload: both counts stay at one.
    controller.setConnectedDeviceId(QString::fromStdString(kSerial));
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_EQ(device.count(), 1);
}

// Two presets share one position, and the earlier one in the store wins. The match is exact on all
// three numbers: a tilt of 61 instead of 60 finds nothing.
TEST_F(Presets, GetPresetAnswersTheFirstMatchAndEmptyForNone)
{
    store(preset("A", 120, 40, 60) + "\n" + preset("Twin", 120, 40, 60));
    auto controller = controllerFor();
    EXPECT_EQ(controller->getPreset(120, 40, 60), "A");
    EXPECT_EQ(controller->getPreset(120, 40, 61), "");
}

TEST_F(Presets, SettingTheSameNameAgainStoresAndEmitsNothing)
{
    store(preset("A", 120, 40, 60));
    auto controller = controllerFor();
    controller->setCurrentPresetName("A");
    ASSERT_EQ(storedDefault(), "A");
    // Changes the stored name behind the controller's back. A second write of "A" would replace
    // "sentinel", so its survival proves that nothing was stored.
    rig.settings->set(kSerial + "-default-camera-preset-name", "sentinel");
    QSignalSpy refreshed(controller.get(), &AccCameraPresetController::refreshSelectedPreset);
    controller->setCurrentPresetName("A");
    EXPECT_EQ(storedDefault(), "sentinel");
    EXPECT_EQ(refreshed.count(), 0);
}

TEST_F(Presets, RemoveEmptiesTheDefaultNameAndReportsTheRemoval)
{
    store(preset("A", 120, 40, 60) + "\n" + preset("B", 1, 2, 3));
    auto controller = controllerFor();
    controller->setCurrentPresetName("A");
    // Attached after the selection of "A", so the counts hold only the signals of the removal.
    QSignalSpy removed(controller.get(), &AccCameraPresetController::presetRemoved);
    QSignalSpy refreshed(controller.get(), &AccCameraPresetController::refreshSelectedPreset);
    controller->onActionInvoked(AccCameraPresetOptionsListModel::Remove);
    EXPECT_EQ(stored(), preset("B", 1, 2, 3));
    EXPECT_EQ(controller->currentName(), "");
    EXPECT_EQ(storedDefault(), "");
    EXPECT_EQ(removed.count(), 1);
    ASSERT_EQ(refreshed.count(), 1);
    EXPECT_EQ(refreshed.at(0).at(0).toString(), "");
    EXPECT_EQ(texts(controller->presetsModel()), (QStringList{"B", controller->resetPositionButtonText()}));
}

// The drop-down and the store are emptied, but the loaded positions and the current name are
// separate state that this call leaves alone. That is why getPreset still finds "A" afterwards.
TEST_F(Presets, RemoveAllEmptiesStoreAndDropDownButKeepsNameAndPositions)
{
    store(preset("A", 120, 40, 60));
    auto controller = controllerFor();
    controller->setCurrentPresetName("A");
    controller->removeAllPresets();
    EXPECT_EQ(stored(), "");
    EXPECT_TRUE(controller->presetsModel().isEmpty());
    EXPECT_EQ(controller->currentName(), "A");
    EXPECT_EQ(controller->getPreset(120, 40, 60), "A");
}

TEST_F(Presets, UpdateToCurrentPositionStoresWhatTheBindingsHoldEvenBeforeTheyRun)
{
    store(preset("A", 120, 40, 60));
    auto controller = controllerFor();
    controller->setCurrentPresetName("A");
    controller->onActionInvoked(AccCameraPresetOptionsListModel::UpdateToCurrentPos);
    // The three position properties start at -1 and are stored as they are if the action comes
    // before anything has set them.
    EXPECT_EQ(stored(), preset("A", -1, -1, -1));

    controller->setCurrentZoom(130);
    controller->setCurrentPan(45);
    controller->setCurrentTilt(55);
    controller->onActionInvoked(AccCameraPresetOptionsListModel::UpdateToCurrentPos);
    EXPECT_EQ(stored(), preset("A", 130, 45, 55));
    EXPECT_EQ(value(controller->presetsModel(), 0), (QList<int>{130, 45, 55}));
    EXPECT_EQ(controller->currentName(), "A");

    // 7 is not one of the menu's actions, so it must leave the store untouched.
    controller->onActionInvoked(7);
    EXPECT_EQ(stored(), preset("A", 130, 45, 55));
}

TEST_F(Presets, UnreadableStoredValuesAndMissingKeysReadAsZero)
{
    // Each entry fails in its own way: trailing letters, a number beyond the range of int, and a
    // key in the wrong case. Each costs only its own value, which becomes 0; the name is still
    // read.
    const AccessoriesPresetOptionItem damaged{"D",
                                              {{"Camera.Zoom", "12x", "integer"},
                                               {"Camera.Pan", "99999999999999", "integer"},
                                               {"camera.tilt", "5", "integer"}}};
    const CameraPresetPosition position = CameraPresetPosition::from(damaged);
    EXPECT_EQ(position.name, "D");
    EXPECT_EQ(position.zoom, 0);
    EXPECT_EQ(position.pan, 0);
    EXPECT_EQ(position.tilt, 0);
    // A negative number is a valid value and keeps its sign.
    EXPECT_EQ(CameraPresetPosition::from({"N", {{"Camera.Tilt", "-7", "integer"}}}).tilt, -7);
}

// A taken name gets a space and the first free number. With "Office" stored, the new one becomes
// "Office 1"; with both stored, it becomes "Office 2". "office" differs in case, so it counts as
// free and stays as given.
TEST_F(Presets, SavedNamesAreMadeUniqueCaseSensitivelyFromTheNameGiven)
{
    struct Case {
        QString name;
        std::string expectedStored;
    };
    const QString twenty = QString(20, QChar('x'));
    store(preset("Office", 1, 1, 1));
    auto first = dialog({{"windowType", "addPreset"}, {"zoomValue", 120}, {"panValue", -3}, {"tiltValue", 60}});
    QSignalSpy reported(first.get(), &AccCameraPresetSaveViewController::cameraPresetsChanged);
    first->savePreset("Office");
    EXPECT_EQ(stored(), preset("Office", 1, 1, 1) + "\n" + preset("Office 1", 120, -3, 60));
    ASSERT_EQ(reported.count(), 1);
    // The signal carries the whole list after the save and then the name actually used, which may
    // differ from the name typed.
    EXPECT_EQ(reported.at(0).at(1).toString(), "Office 1");
    EXPECT_EQ(reported.at(0).at(0).value<QList<AccessoriesPresetOptionItem>>().size(), 2);

    // The same dialog is used again without another init, so its uniqueness check has to follow
    // the store as it is now.
    store(preset("Office", 1, 1, 1) + "\n" + preset("Office 1", 1, 1, 1));
    EXPECT_EQ(first->makeUniquePresetName("Office"), "Office 2");
    EXPECT_EQ(first->makeUniquePresetName("office"), "office");

    store(preset(twenty.toStdString(), 1, 1, 1));
    // The suffix is added to the full name and nothing is cut: 20 characters become 22.
    EXPECT_EQ(first->makeUniquePresetName(twenty), twenty + " 1");
}

TEST_F(Presets, RenameToTheSameNameAddsASuffixAndAFullListStillReportsTheNewName)
{
    store(preset("Office", 1, 1, 1));
    auto rename = dialog({{"windowType", "renamePreset"}, {"currentName", "Office"}});
    EXPECT_TRUE(rename->renameMode());
    EXPECT_EQ(rename->currentName(), "Office");
    // The preset's own old name still counts as taken during the check, so even an unchanged name
    // gets a number.
    rename->renamePreset("Office");
    EXPECT_EQ(stored(), preset("Office 1", 1, 1, 1));

    // Three presets fill the list. Saving a fourth leaves the stored text as it was, yet the
    // signal still reports "D", and the controller makes it the current and the default name.
    const std::string full = preset("A", 1, 1, 1) + "\n" + preset("B", 1, 1, 1) + "\n" + preset("C", 1, 1, 1);
    store(full);
    auto controller = controllerFor();
    auto add = dialog({{"windowType", "addPreset"}, {"zoomValue", 1}, {"panValue", 1}, {"tiltValue", 1}});
    // Joined by hand because this dialog is made directly by the test, not opened by the
    // controller.
    QObject::connect(add.get(), &AccCameraPresetSaveViewController::cameraPresetsChanged, controller.get(),
                     &AccCameraPresetController::onCameraPresetsChanged);
    add->savePreset("D");
    EXPECT_EQ(stored(), full);
    EXPECT_EQ(controller->currentName(), "D");
    EXPECT_EQ(storedDefault(), "D");
}

// The four characters structure the stored text: a line break between presets, a colon after the
// name, a bar between settings and a comma between fields. A name holding one would be split when
// read back, so both adding and renaming refuse it.
TEST_F(Presets, NamesHoldingAStoreSeparatorAreRefusedAndNothingIsStoredOrReported)
{
    const std::string before = preset("Office", 1, 1, 1);
    for (const QString& name : {QString("a\nb"), QString("a:b"), QString("a|b"), QString("a,b")}) {
        SCOPED_TRACE(name.toStdString());
        store(before);
        auto add = dialog({{"windowType", "addPreset"}, {"zoomValue", 1}, {"panValue", 1}, {"tiltValue", 1}});
        QSignalSpy addReported(add.get(), &AccCameraPresetSaveViewController::cameraPresetsChanged);
        add->savePreset(name);
        auto rename = dialog({{"windowType", "renamePreset"}, {"currentName", "Office"}});
        QSignalSpy renameReported(rename.get(), &AccCameraPresetSaveViewController::cameraPresetsChanged);
        rename->renamePreset(name);
        EXPECT_EQ(stored(), before);
        // Counts cannot be negative, so a sum of zero means that neither dialog reported.
        EXPECT_EQ(addReported.count() + renameReported.count(), 0);
    }
}

TEST_F(Presets, OptionsModelHasThreeActionRowsAndAFillAgainKeepsThree)
{
    auto controller = controllerFor();
    AccCameraPresetOptionsListModel* model = controller->presetOptionsModel();
    ASSERT_NE(model, nullptr);
    // Checks the model's signals and indexes during each change that follows and aborts the test
    // program on a violation.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->setActions({0, 1, 2});
    ASSERT_EQ(model->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        // A row is a pair whose first part is the action's number as text, while the ActionType
        // role gives it as a number.
        EXPECT_EQ(model->getRows()[row].first, std::to_string(row));
        EXPECT_EQ(model->data(model->index(row), AccCameraPresetOptionsListModel::ActionType).toInt(), row);
    }
    // The roles start one above Qt::UserRole, which is 256. QML delegates find them by these
    // names, so renaming one breaks the delegates without a compile error.
    EXPECT_EQ(model->roleNames().value(257), "actionType");
    EXPECT_EQ(model->roleNames().value(258), "actionLabel");
    // An action without a known label still gets a row, with an empty text. The fill also replaces
    // the earlier rows.
    model->setActions({5});
    EXPECT_EQ(model->data(model->index(0), AccCameraPresetOptionsListModel::ActionLabel).toString(), "");
}

// The two ways of writing differ: the C++ setter emits infoChanged even for an equal name, while a
// write through the property system, the way QML writes, emits only on a change. Hence the counts
// 2, 2 and 3.
TEST_F(Presets, PopupPresetNameAlwaysNotifiesFromTheControllerButNotFromAnEqualWrite)
{
    AccCameraPresetOptionsController popup;
    QSignalSpy info(&popup, &AccCameraPresetOptionsController::infoChanged);
    popup.setPresetName("A");
    popup.setPresetName("A");
    EXPECT_EQ(info.count(), 2);
    popup.setProperty("presetName", "A");
    EXPECT_EQ(info.count(), 2);
    popup.setProperty("presetName", "B");
    EXPECT_EQ(info.count(), 3);
}

// QML creates the presets controller, so it cannot throw; the dialog's controller is made from C++.
TEST_F(Presets, AnExpiredViewModelFactoryLeavesThePresetsEmptyAndEndsTheDialogsConstruction)
{
    setAccPresetServices({[]() -> std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> {
                              throw dovra::expired_reference_exception("ViewModelFactory");
                          },
                          {},
                          [] { return std::shared_ptr<IWQmlViewFactory>(); }});
    testing_support::LogCapture::instance().clear();
    AccCameraPresetController controller;
    // The constructor catches the exception and logs it as an error. The calls below then run
    // without a settings view model and must neither crash nor store anything.
    EXPECT_TRUE(testing_support::LogCapture::instance().contains("ViewModelFactory", "Error"));
    controller.setConnectedDeviceId(QString::fromStdString(kSerial));
    controller.setCurrentPresetName("A");
    controller.addPreset(1, 2, 3);
    controller.onActionInvoked(AccCameraPresetOptionsListModel::Remove);
    controller.removeAllPresets();
    // The device id is kept even though no presets could be loaded for it.
    EXPECT_EQ(controller.connectedDeviceId(), QString::fromStdString(kSerial));
    EXPECT_TRUE(controller.presetsModel().isEmpty());
    EXPECT_EQ(storedDefault(), "<none>");
    // This constructor lets the exception through, so its C++ caller has to handle it.
    EXPECT_THROW(AccCameraPresetSaveViewController(), dovra::expired_reference_exception);
}

// Covers two failures: a factory that returns null windows, and a factory service that throws. In
// both, the window pointers must stay null and the stored presets unchanged.
TEST_F(Presets, WindowsThatCannotBeMadeLeaveNothingBehindAndAnExpiredFactoryIsLogged)
{
    store(preset("A", 120, 40, 60));
    setAccPresetServices({[vm = settings] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                          [vm = configure] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm); },
                          [] { return std::make_shared<accessory_testing::NullViewFactory>(); }});
    auto controller = controllerFor();
    controller->addPreset(1, 2, 3);
    controller->openOptionsMenu(QPoint(10, 10));
    controller->onActionInvoked(AccCameraPresetOptionsListModel::EditName);
    EXPECT_TRUE(controller->dialogWindow().isNull());
    EXPECT_TRUE(controller->popupWindow().isNull());

    // The controller from the first half is kept. It meets the new service because it asks for the
    // factory each time it opens a window.
    setAccPresetServices({[vm = settings] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                          [vm = configure] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm); },
                          []() -> std::shared_ptr<IWQmlViewFactory> {
                              throw dovra::expired_reference_exception("IWQmlViewFactory");
                          }});
    testing_support::LogCapture::instance().clear();
    controller->addPreset(1, 2, 3);
    controller->openOptionsMenu(QPoint(10, 10));
    EXPECT_TRUE(controller->dialogWindow().isNull());
    // One error for the dialog and one for the options menu, counted from the clearing of the log
    // just before.
    EXPECT_EQ(testing_support::LogCapture::instance().count("IWQmlViewFactory", "Error"), 2u);
    EXPECT_EQ(stored(), preset("A", 120, 40, 60));
}

} // namespace
