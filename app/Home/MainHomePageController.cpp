/*
 * Keeps the home page's accessory cards in line with the accessory view model. Its events arrive
 * through an emitter registered as callback: a ready event remakes one card in refreshCard, colour
 * and firmware events change part of a card, and a removal drops the card or rereads the whole
 * list. Names, models and firmware states are mostly read back from the view model rather than
 * taken from the event. Button clicks go to the view model without touching the cards. The same
 * emitter also feeds the advanced settings controller, when one is set, over relays that are cut
 * and remade as it changes.
 */
#include "MainHomePageController.h"

#include "AccessoriesSettingEmitter.h"
#include "MakeEmitter.h"
#include "AdvanceSettingController.h"
#include "AppContext.h"
#include "Catalog/AccUiCatalog.h"
#include "GuardedStep.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include <QCoreApplication>

#include <utility>

using namespace holmar::viewModels;

namespace {

// Setting events of the core that the page follows.
constexpr int32_t kSettingsReady = 3;
constexpr int32_t kColourChanged = 7;
constexpr int32_t kAccessoryRemoved = 8;

// Compared with the connectionKind of an accessory; any other kind gets the Bluetooth icon when no
// battery figure was reported.
constexpr int32_t kWiredConnection = 1;
constexpr int32_t kStringValue = 3;

// Positions in the same key list that the battery settings are matched against, so they shift with
// any entry inserted before them.
const std::string& bluetoothNameKey() { return AccUiCatalog::settingKeys[71]; }
const std::string& startPairKey() { return AccUiCatalog::settingKeys[72]; }

// Goes by the model text, case included. refreshCard passes the accessory's own model, not
// adapterModel, so a headset is not taken for an adapter because one is joined to it.
bool isLoneAdapter(const std::string& model)
{
    return model.size() >= 7 && model.find("Adapter") != std::string::npos;
}

std::shared_ptr<IAccessoriesSettingViewModel> viewModelFromAppContext()
{
    return AppContext::instance()->getViewModelFactory().lock()->getAccessoriesSettingViewModel();
}

} // namespace

// AppContext must already be set up: its factory is locked while the arguments are evaluated,
// before the null checks of the other constructor can run.
MainHomePageController::MainHomePageController(QObject* parent)
    : MainHomePageController(viewModelFromAppContext(), AppContext::instance()->getResourceLoader(), parent)
{
}

// The list model copies the resource loader handle and mResourceLoader then takes it by move.
// Members are initialized in the order the class declares them, so mAccessoriesListModel has to be
// declared before mResourceLoader, or it would copy a handle that was already moved from.
MainHomePageController::MainHomePageController(std::shared_ptr<IAccessoriesSettingViewModel> viewModel,
                                               dovra::handle<IResourceLoader> resourceLoader, QObject* parent)
    : WQmlController(parent),
      mAccessoriesListModel(new MainHomeAccListModel(resourceLoader, this)),
      mAccessoriesSettingViewModel(std::move(viewModel)),
      mResourceLoader(std::move(resourceLoader))
{
    if (!mResourceLoader.isValid()) {
        DOVRA_REPORT_FAILURE("mResourceLoader", "");
    }
    if (!mAccessoriesSettingViewModel) {
        DOVRA_REPORT_FAILURE("mAccessoriesSettingViewModel", "");
    }
    mAccessoriesSettingEmitter = makeEmitter<AccessoriesSettingEmitter>();
    // An event sent between this registration and the connects below reaches no slot. That loses
    // nothing for the cards, because rebuildAll reads the list after both.
    if (mAccessoriesSettingViewModel) {
        mAccessoriesSettingViewModel->registerCallback(mAccessoriesSettingEmitter);
    }
    // Automatic connections: the view model calls the emitter on device threads, so these queue.
    connect(mAccessoriesSettingEmitter.get(), &AccessoriesSettingEmitter::accessoriesAdvSettingChanged, this,
            &MainHomePageController::onAccessoriesAdvSettingChanged);
    connect(mAccessoriesSettingEmitter.get(), &AccessoriesSettingEmitter::accessoryUpgStatusChanged, this,
            &MainHomePageController::onAccessoryUpgStatusChanged);
    // An accessory whose settings were ready before the page was made (plugged while the sign-in
    // window showed) sends no event of its own to it: the page starts from the list as it is, and
    // the events queued since the registration above follow.
    guardedStep("Accessory list", [&] { rebuildAll(); });
}

MainHomePageController::~MainHomePageController() = default;

MainHomeAccListModel* MainHomePageController::accessoriesListModel() const
{
    return mAccessoriesListModel.data();
}

void MainHomePageController::onAccessoriesAdvSettingChanged(AccessoriesAdvSettingAlertModel alert)
{
    guardedStep("Settings event", [&] { handleSettingsEvent(alert); });
}

void MainHomePageController::handleSettingsEvent(const AccessoriesAdvSettingAlertModel& alert)
{
    DOVRA_LOG_DEBUG("enter, event: " + std::to_string(alert.event));
    // Rows are keyed by serial, so an event without one cannot be tied to a card.
    if (alert.serial.empty()) {
        DOVRA_LOG_ERROR("serial is empty, return");
        return;
    }
    switch (alert.event) {
    case kSettingsReady:
        DOVRA_LOG_DEBUG("SettingReady: " + alert.serial);
        refreshCard(alert.serial, alert.settings);
        break;
    case kColourChanged:
        DOVRA_LOG_DEBUG("ColorUpdate: " + alert.serial);
        // Only the first accessory of the alert is used, and only for its picture; the other roles
        // of the card stay.
        if (!alert.accessories.empty() && mAccessoriesListModel) {
            mAccessoriesListModel->updateCardImage(alert.serial, alert.accessories.front());
        }
        break;
    case kAccessoryRemoved: {
        // An adapter shown as half of a double card has no row under its own serial. Its removal
        // therefore finds nothing here and leads to rebuildAll, which makes the headset's card
        // anew from what the view model now reports.
        const bool removed = mAccessoriesListModel && mAccessoriesListModel->removeRowById(alert.serial);
        DOVRA_LOG_DEBUG("DeviceRemoved: " + alert.serial + ", Removed: " + (removed ? "1" : "0"));
        if (!removed) {
            rebuildAll();
        }
        break;
    }
    default:
        break;
    }
}

void MainHomePageController::rebuildAll()
{
    // At the start, and on a removal for a card we never showed (the list missed events): read it
    // afresh.
    if (!mAccessoriesListModel || !mAccessoriesSettingViewModel) {
        return;
    }
    // Read before clearing, so that a view model that cannot answer leaves the cards as they were.
    std::vector<AccessoryDisplayInfo> accessories;
    mAccessoriesSettingViewModel->getAccessoryList(accessories);
    mAccessoriesListModel->clear();
    for (const AccessoryDisplayInfo& accessory : accessories) {
        // Made anew for each accessory, so that no setting of one can end up on the card of the
        // next.
        std::vector<AccessoriesSettingItem> settings;
        mAccessoriesSettingViewModel->getAccessoryState(accessory.serial, settings);
        refreshCard(accessory.serial, settings);
    }
}

void MainHomePageController::onAccessoryUpgStatusChanged(AccessoryUpgStatusAlertModel alert)
{
    DOVRA_LOG_DEBUG("Update Row: " + alert.serial);
    if (!mAccessoriesSettingViewModel || !mAccessoriesListModel) {
        return;
    }
    // The alert only says which accessory to look at. The state is read again because a card joins
    // the firmware of the headset and of its adapter, and the alert carries one serial.
    guardedStep("Firmware status event", [&] {
        AccessoryDisplayInfo info;
        mAccessoriesSettingViewModel->getAccessoryInfo(alert.serial, info);
        mAccessoriesListModel->updateCardUpgrade(info.serial, upgradeStateOf(info));
    });
}

// Builds the whole card from the accessory's current info and the given settings. What the
// settings leave out falls back to the defaults below, not to what the card showed before: without
// a start-pair setting, for instance, the button disappears.
void MainHomePageController::refreshCard(const std::string& serial, const std::vector<AccessoriesSettingItem>& settings)
{
    if (!mAccessoriesSettingViewModel || !mAccessoriesListModel) {
        return;
    }
    AccessoryDisplayInfo info;
    mAccessoriesSettingViewModel->getAccessoryInfo(serial, info);

    AccBatteryInfo battery;
    bool startPairVisible = false;
    bool startPairEnabled = true;
    for (const AccessoriesSettingItem& item : settings) {
        // Battery settings are consumed here, so the name and pairing tests see just the remaining
        // ones.
        if (addBatteryFigures(battery, item)) {
            continue;
        }
        if (item.name == bluetoothNameKey()) {
            // An accessory that knows no Bluetooth name yet reports it empty; the card keeps the
            // name it has rather than go blank.
            if (!item.currentValue.empty()) {
                // Replaces the name in the local info, which supplies both the card's title and
                // the "paired to" text of its adapter half.
                info.deviceName = item.currentValue;
            }
        } else if (item.name == startPairKey()) {
            // The mere presence of the setting shows the button; its value "Pairing" keeps the
            // button visible but disabled.
            startPairVisible = true;
            if (item.currentValue == "Pairing") {
                startPairEnabled = false;
            }
        }
    }

    AccStatusSummary status = makeAccStatusSummary(battery, mResourceLoader, info.connectionKind == kWiredConnection);
    const AccCardUpgradeState upgrade = upgradeStateOf(info);
    // Has to follow makeAccStatusSummary, since it replaces the icon and text chosen there. The
    // colour stays as it was made.
    if (isLoneAdapter(info.model)) {
        status.connectionIcon = QStringLiteral("adapter-paired-indicator");
        status.connectionDescription = QCoreApplication::translate("MainHomePageController", "Not paired");
    }
    // makeAccStatusSummary leaves these two at their defaults, so they must be set before the card
    // is stored.
    status.startPairBtnVisible = startPairVisible;
    status.startPairBtnEnabled = startPairEnabled;
    mAccessoriesListModel->addOrReplaceCard(info, status, upgrade);
}

// The view model must not be null here; both callers test it first. Without an adapter the adapter
// fields keep their defaults, false and empty, which match the blank roles of a single card. The
// banner text is used for the accessory alone, as the adapter half has no tooltip role.
AccCardUpgradeState MainHomePageController::upgradeStateOf(const AccessoryDisplayInfo& info)
{
    AccCardUpgradeState state;
    state.hasAdapter = info.hasAdapter;
    const AccessoryUpgStatusAlertModel own = mAccessoriesSettingViewModel->getUpgradeStatus(info.serial);
    state.accUpgBtnVisible = own.upgBtnVisible;
    state.accUpgBtnEnabled = own.upgBtnEnabled;
    state.accUpgBtnToolTip = QString::fromStdString(own.bannerText);
    state.accFirmwareDescription = QString::fromStdString(own.upgStatusText);
    if (info.hasAdapter) {
        const AccessoryUpgStatusAlertModel adapter = mAccessoriesSettingViewModel->getUpgradeStatus(info.adapterSerial);
        state.adpUpgBtnVisible = adapter.upgBtnVisible;
        state.adpUpgBtnEnabled = adapter.upgBtnEnabled;
        state.adpFirmwareDescription = QString::fromStdString(adapter.upgStatusText);
    }
    return state;
}

// Hands the choice to the advanced settings controller; the page learns of the closing through the
// selectedAccessoryClosed relay. Without a controller the click is only logged.
void MainHomePageController::select(const QString& serial)
{
    if (!mAdvanceSettingController) {
        DOVRA_LOG_ERROR("mAdvanceSettingController is nullptr");
        return;
    }
    mAdvanceSettingController->selectAccessory(serial);
}

// Needs mAdvanceSettingController to be set already. One relay runs from the controller to the
// page, the other three from the emitter to the controller. These three have the controller as
// receiver, so Qt queues them when the emitter is called on another thread.
void MainHomePageController::connectRelays()
{
    AdvanceSettingController* target = mAdvanceSettingController.data();
    AccessoriesSettingEmitter* emitter = mAccessoriesSettingEmitter.get();
    // The assignment drops the handles held before, so disconnectRelays must have run first;
    // otherwise the old relays would stay connected with no handle left to cut them.
    mRelays = {
        connect(target, &AdvanceSettingController::selectedAccessoryClosed, this,
                &MainHomePageController::selectedAccessoryClosed),
        connect(emitter, &AccessoriesSettingEmitter::accessoriesAdvSettingChanged, target,
                &AdvanceSettingController::accessoriesAdvSettingChanged),
        connect(emitter, &AccessoriesSettingEmitter::accessoryUpgStatusChanged, target,
                &AdvanceSettingController::accessoryUpgStatusChanged),
        connect(emitter, &AccessoriesSettingEmitter::stopMediaStreamEvent, target,
                &AdvanceSettingController::stopMediaStreamEvent),
    };
}

// A handle whose controller has since been destroyed does no harm: Qt has already removed that
// connection, and disconnect just returns false.
void MainHomePageController::disconnectRelays()
{
    for (const QMetaObject::Connection& relay : mRelays) {
        disconnect(relay);
    }
    mRelays.clear();
}

void MainHomePageController::setAdvanceSettingController(WQmlController* controller)
{
    // Anything but an advanced settings controller counts as none.
    AdvanceSettingController* next = qobject_cast<AdvanceSettingController*>(controller);
    // The view may hand the same controller over again; a second set of relays would deliver twice,
    // and a replaced controller must not stay fed.
    if (!next || next != mAdvanceSettingController) {
        // With controller A set, passing A again skips this block, passing B cuts A's relays and
        // connects B, and passing null cuts them and leaves none.
        disconnectRelays();
        mAdvanceSettingController = next;
        if (next) {
            connectRelays();
        }
    }
    if (!mAdvanceSettingController) {
        DOVRA_LOG_ERROR("mAdvanceSettingController is nullptr");
    }
}

// Pairing is started by writing to the same setting whose presence made the button visible. The
// card is not changed here: the button is disabled once refreshCard meets that setting with the
// value "Pairing".
void MainHomePageController::startPairButtonClicked(const QString& serial)
{
    if (!mAccessoriesSettingViewModel) {
        return;
    }
    SettingChange change;
    change.name = startPairKey();
    change.values.push_back(SettingChangeValue{"value", "", "", kStringValue});
    guardedStep("Start pair", [&] { mAccessoriesSettingViewModel->setAccessorySetting(serial.toStdString(), change, true); });
}

// The serial is passed on without a check against the cards. Progress reaches the card through
// onAccessoryUpgStatusChanged, not from here.
void MainHomePageController::startUpgradeButtonClicked(const QString& serial)
{
    if (mAccessoriesSettingViewModel) {
        guardedStep("Start upgrade", [&] { mAccessoriesSettingViewModel->startUpgrade(serial.toStdString()); });
    }
}

// To be called before the page is handed to QML. The strings must spell the types exactly, as Qt's
// lookup by name goes by them.
void registerHomeQmlTypes()
{
    // The page controller is no QML type of its own: the main window hands it to QML as an object.
    // QML only needs to know the pointer types the page passes around.
    qRegisterMetaType<MainHomePageController*>("MainHomePageController*");
    qRegisterMetaType<MainHomeAccListModel*>("MainHomeAccListModel*");
}
