// A QML-made rig for the home page's Qt Quick tests: it owns the page controller over a fake view
// model, feeds it cards through the view model's device-thread path, and reports what the page sent.

#include "AdvanceSettingController.h"
#include "MainHomePageController.h"
#include "Skinvault.h"
#include "Strings/ResourceLoader.h"

#include "testing/FakeAccessoriesSettingViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QQmlEngine>

#include <memory>

namespace {

using namespace holmar::viewModels;
using testing_support::makeAccessory;
using testing_support::makeSetting;

// The view's navigation controller, as the advanced settings controller reaches it: by name.
class RecordingNavController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Serials are appended in call order and repeats are kept, so a test can tell one selection
    // from two.
    Q_INVOKABLE void selectAccessory(const QString& serial) { selected.append(serial); }
    QStringList selected;
};

class HomePageRig : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* controller READ controller CONSTANT)
public:
    explicit HomePageRig(QObject* parent = nullptr) : QObject(parent)
    {
        // The view model comes first because the controller takes it at construction. Both hold
        // the same fake, so what the rig feeds or reads there is what the page works with.
        mViewModel = std::make_shared<testing_support::FakeAccessoriesSettingViewModel>();
        mController = std::make_unique<MainHomePageController>(mViewModel, mLoader);
    }

    // The rig keeps ownership and the pointer never changes after construction, which is what
    // CONSTANT promises to QML bindings.
    QObject* controller() const { return mController.get(); }

    // Makes the accessory of that kind known and lets it report its settings ready.
    Q_INVOKABLE void addCard(const QString& kind)
    {
        using Accessory = testing_support::FakeAccessoriesSettingViewModel::Accessory;
        Accessory added;
        if (kind == "headset") {
            added = {makeAccessory("H1", "Varen 462", "Varen 462"),
                     {makeSetting("Info.Battery.Remaining", "9", 12), makeSetting("Info.Battery.Percentage", "80")}};
        } else if (kind == "earbuds") {
            added = {makeAccessory("E1", "Q&L Varen 610", "Varen 610"),
                     {makeSetting("Info.Battery.Percentage", "", -1, {{"leftEar", 15}, {"rightEar", 80}})}};
        } else if (kind == "double") {
            // The adapter has its own serial, so its upgrade status is filed under "A1" while the
            // settings are reported under "D1".
            auto info = makeAccessory("D1", "Varen 462 MS", "Varen 462 MS");
            info.hasAdapter = true;
            info.adapterSerial = "A1";
            info.adapterModel = "Varen USB HD Adapter";
            info.adapterName = "Varen USB HD Adapter";
            added = {info, {makeSetting("Info.Battery.Remaining", "2", 12)}};
            AccessoryUpgStatusAlertModel adapterUpgrade;
            adapterUpgrade.upgBtnVisible = true;
            adapterUpgrade.upgBtnEnabled = true;
            adapterUpgrade.upgStatusText = "Update available";
            mViewModel->setUpgradeStatus("A1", adapterUpgrade);
        } else if (kind == "pairable" || kind == "pairing" || kind == "upgradable") {
            // These three kinds share serial "P1" and differ only in the pairing value and in
            // whether the upgrade button shows. Adding two of them to one rig lists that serial
            // twice.
            added = {makeAccessory("P1", "Varen 142", "Varen 142"),
                     {makeSetting("Bluetooth.Connection.StartPair", kind == "pairing" ? "Pairing" : "")}};
            AccessoryUpgStatusAlertModel upgrade;
            upgrade.upgBtnVisible = kind == "upgradable";
            upgrade.upgBtnEnabled = true;
            mViewModel->setUpgradeStatus("P1", upgrade);
        } else {
            // Ends the test process, so a misspelt kind cannot pass as a page without cards.
            qFatal("unknown card kind");
        }
        // The list grows over the rig's life and is handed over whole: "headset" followed by
        // "earbuds" passes H1 and then H1 with E1.
        mAccessories.push_back(added);
        mViewModel->setAccessories(mAccessories);
        AccessoriesAdvSettingAlertModel ready;
        ready.event = 3;
        ready.serial = added.info.serial;
        ready.settings = added.settings;
        // Fired after the accessory list and any upgrade status are set, so both are in place when
        // the page handles the report.
        mViewModel->fireFromDeviceThread(ready);
        // Delivers what is already posted to this thread's objects, so the test need not return to
        // the event loop first.
        QCoreApplication::sendPostedEvents();
    }

    // "serial|name|key|value|type name|kind" of every setting the page asked to write, in order.
    Q_INVOKABLE QStringList settingWrites() const
    {
        // One line per change, however many values it has: two values give "serial|name" followed
        // by eight more fields, and none gives "serial|name" alone.
        QStringList out;
        for (const auto& [serial, change] : mViewModel->settingWrites()) {
            QString line = QString::fromStdString(serial + "|" + change.name);
            for (const auto& value : change.values) {
                line += QString::fromStdString("|" + value.key + "|" + value.value + "|" + value.typeName + "|" +
                                               std::to_string(value.kind));
            }
            out.append(line);
        }
        return out;
    }

    // The advanced settings controller a stand-in view carries; the rig keeps it.
    Q_INVOKABLE QObject* makeAdvanceSettingController()
    {
        // The parent also matters to QML: the engine may take ownership of a parentless object
        // returned from an invokable and collect it.
        auto* made = new AdvanceSettingController(this);
        auto* nav = new RecordingNavController(made);
        // selectedSerials() looks the recorder up by this name, so the two strings must stay
        // equal.
        nav->setObjectName(QStringLiteral("recordingNav"));
        made->setNavController(nav);
        return made;
    }
    Q_INVOKABLE QStringList selectedSerials(QObject* advanceSettingController) const
    {
        // A null controller, or one without the recorder among its children, gives an empty list.
        auto* nav = advanceSettingController
                        ? advanceSettingController->findChild<RecordingNavController*>(QStringLiteral("recordingNav"))
                        : nullptr;
        return nav ? nav->selected : QStringList();
    }
    // Whether the page still relays to that controller.
    Q_INVOKABLE bool relaysTo(QObject* advanceSettingController)
    {
        // Null and objects of another type both end as false.
        auto* held = qobject_cast<AdvanceSettingController*>(advanceSettingController);
        if (!held) {
            return false;
        }
        int relayed = 0;
        const auto connection = connect(held, &AdvanceSettingController::stopMediaStreamEvent, this,
                                        [&relayed](std::string) { ++relayed; });
        // This is a real stop event for "H1", so whatever else listens to the controller sees it
        // too.
        mViewModel->fireStopMediaFromDeviceThread("H1");
        QCoreApplication::sendPostedEvents();
        // The lambda holds a reference to the local counter, so the connection must go before this
        // function returns.
        disconnect(connection);
        return relayed > 0;
    }

    Q_INVOKABLE QStringList upgradesStarted() const
    {
        QStringList out;
        for (const auto& serial : mViewModel->upgradesStarted()) {
            out.append(QString::fromStdString(serial));
        }
        return out;
    }

    // QFileInfo reports size 0 for a missing file, so an empty file counts as absent too.
    Q_INVOKABLE bool fileExists(const QString& path) const { return QFileInfo(path).size() > 0; }

private:
    // The program's own texts, so the screenshot reads as the user sees it.
    std::shared_ptr<IResourceLoader> mLoader = std::make_shared<ResourceLoader>();
    std::shared_ptr<testing_support::FakeAccessoriesSettingViewModel> mViewModel;
    std::vector<testing_support::FakeAccessoriesSettingViewModel::Accessory> mAccessories;
    // Declared last and so destroyed first, while the rig still holds the loader and the view
    // model.
    std::unique_ptr<MainHomePageController> mController;
};

void registerRig()
{
    loadResources();
    registerHomeQmlTypes();
    qmlRegisterType<HomePageRig>("HomeRig", 1, 0, "HomePageRig");
}

} // namespace

// Runs registerRig() while the application object is being constructed, so a test's QML can import
// HomeRig 1.0 afterwards.
Q_COREAPP_STARTUP_FUNCTION(registerRig)

#include "HomePageRig.moc"
