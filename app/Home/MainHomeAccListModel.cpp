/*
 * Holds the rows behind the home page's accessory cards, each a serial paired with a map from role
 * to value. Battery line and firmware state arrive ready made; addOrReplaceCard turns them into a
 * full row, while updateCardUpgrade and updateCardImage change a copy of an existing row and store
 * it back only if something differs. Row storage itself belongs to BaseListModel. A card with an
 * adapter goes a longer way: it absorbs the adapter's own card, and the whole list is refilled in
 * its new order.
 */
#include "MainHomeAccListModel.h"

#include "Catalog/AccUiCatalog.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"

#include <QMetaEnum>

#include <algorithm>
#include <utility>
#include <vector>

using holmar::viewModels::AccessoryDisplayInfo;

namespace {

constexpr int kPairedToId = 415;

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// The picture depends on model and colour together. Callers take an empty path to mean that there
// is no picture.
QString imageOf(const AccessoryDisplayInfo& info)
{
    return AccUiCatalog::productImagePath(text(info.model), text(info.colour));
}

void logNoCard(const AccessoryDisplayInfo& info)
{
    DOVRA_LOG_ERROR("Can not add device card for " + info.serial + ", " + info.model);
}

void logNoRow(const std::string& serial)
{
    DOVRA_LOG_ERROR("Can not update, rowId [" + serial + "] doesn't exist");
}

} // namespace

MainHomeAccListModel::MainHomeAccListModel(dovra::handle<IResourceLoader> resourceLoader, QObject* parent)
    : BaseListModel(parent), mResourceLoader(std::move(resourceLoader))
{
    if (!mResourceLoader.isValid()) {
        DOVRA_REPORT_FAILURE("mResourceLoader", "");
    }
}

MainHomeAccListModel::~MainHomeAccListModel() = default;

// The names QML binds to are the enumerators with the first letter lowered: AccSerial becomes
// accSerial. Renaming an enumerator therefore renames the role for QML, and the C++ compiler will
// not point out the bindings left behind.
QHash<int, QByteArray> MainHomeAccListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    const QMetaEnum roles = QMetaEnum::fromType<AccessoryModelRole>();
    for (int i = 0; i < roles.keyCount(); ++i) {
        QByteArray name(roles.key(i));
        name[0] = char(QChar::toLower(ushort(name[0])));
        names.insert(roles.value(i), name);
    }
    return names;
}

void MainHomeAccListModel::store(const Row& row)
{
    // appendOrUpdate would also announce row 0, which does not exist while the list is empty.
    if (!updateRowById(row)) {
        appendRow(row);
    }
}

void MainHomeAccListModel::addOrReplaceCard(const AccessoryDisplayInfo& info, const AccStatusSummary& status,
                                            const AccCardUpgradeState& upgrade)
{
    const QString image = imageOf(info);
    // The serial is the row's id, so without one the card could not be found again for an update
    // or a removal.
    if (image.isEmpty() || info.serial.empty()) {
        logNoCard(info);
        return;
    }
    Row row{info.serial,
            {{AccSerial, text(info.serial)},
             {AccImageSource, image},
             {AccDisplayName, text(info.deviceName)},
             {AccConnectionIcon, status.connectionIcon},
             {AccLConnectionIcon, status.lConnectionIcon},
             {AccRConnectionIcon, status.rConnectionIcon},
             {AccConnectionDescription, status.connectionDescription},
             {AccLConnectionDescription, status.lConnectionDescription},
             {AccRConnectionDescription, status.rConnectionDescription},
             {AccConnectionBatteryPercentage, status.connectionBatteryPercentage},
             {AccLConnectionBatteryPercentage, status.lConnectionBatteryPercentage},
             {AccRConnectionBatteryPercentage, status.rConnectionBatteryPercentage},
             {AccConnectionColor, status.connectionColor},
             {AccLConnectionColor, status.lConnectionColor},
             {AccRConnectionColor, status.rConnectionColor},
             {StartPairBtnVisible, status.startPairBtnVisible},
             {StartPairBtnEnabled, status.startPairBtnEnabled},
             {AccUpgBtnVisible, upgrade.accUpgBtnVisible},
             {AccUpgBtnEnabled, upgrade.accUpgBtnEnabled},
             {AccUpgBtnToolTip, upgrade.accUpgBtnToolTip},
             {AccFirmwareDescription, upgrade.accFirmwareDescription},
             {HasAdapter, info.hasAdapter}}};
    auto& roles = row.second;
    if (!info.hasAdapter) {
        // The adapter roles are set blank rather than left out, so a view reads a defined value
        // for each of them on a single card too.
        roles[AdpSerial] = QString();
        roles[AdpImageSource] = QString();
        roles[AdpDisplayName] = QString();
        roles[AdpConnectionDescription] = QString();
        roles[AdpUpgBtnVisible] = false;
        roles[AdpUpgBtnEnabled] = false;
        roles[AdpFirmwareDescription] = QString();
        store(row);
        return;
    }
    roles[AdpSerial] = text(info.adapterSerial);
    // The adapter's picture is looked up without a colour, and unlike the accessory's own picture
    // an empty path does not stop the card.
    roles[AdpImageSource] = AccUiCatalog::productImagePath(text(info.adapterModel), QString());
    roles[AdpDisplayName] = text(info.adapterName);
    // This text is made before the list is touched: if locking the loader throws, the cards stay
    // as they were.
    roles[AdpConnectionDescription] = text(
        StringTemplate::substitute(mResourceLoader.lock()->getLocalizedString(kPairedToId), "0", info.deviceName));
    roles[AdpUpgBtnVisible] = upgrade.adpUpgBtnVisible;
    roles[AdpUpgBtnEnabled] = upgrade.adpUpgBtnEnabled;
    roles[AdpFirmwareDescription] = upgrade.adpFirmwareDescription;

    // The adapter's own card goes; double cards lead, each group in its previous order.
    std::vector<Row> rows;
    // The headset's old row is left out too, as its new one is added below. Take a list D, S, A,
    // T, where D is a double card and A the adapter's own: D, S, T are kept, the new card H makes
    // it D, S, T, H, and the stable partition turns that into D, H, S, T.
    for (Row& kept : getRows()) {
        if (kept.first != info.adapterSerial && kept.first != info.serial) {
            rows.push_back(std::move(kept));
        }
    }
    rows.push_back(std::move(row));
    std::stable_partition(rows.begin(), rows.end(), [](const Row& r) {
        const auto found = r.second.find(HasAdapter);
        return found != r.second.end() && found->second.toBool();
    });
    // store would keep an existing row where it is or put a new one last, so a changed order needs
    // the list refilled.
    clear();
    appendRows(rows);
}

bool MainHomeAccListModel::updateCardUpgrade(const std::string& serial, const AccCardUpgradeState& upgrade)
{
    if (!hasRow(serial)) {
        logNoRow(serial);
        return false;
    }
    // A copy, so the comparison below leaves the model alone; store then passes on the changed
    // roles in one go.
    Row row = getRowById(serial);
    // HasAdapter is among these roles, but the adapter's serial, picture and name and the place of
    // the row are not; addOrReplaceCard sets those.
    const std::pair<int, QVariant> wanted[] = {
        {AccUpgBtnVisible, upgrade.accUpgBtnVisible},       {AccUpgBtnEnabled, upgrade.accUpgBtnEnabled},
        {AccUpgBtnToolTip, upgrade.accUpgBtnToolTip},       {AccFirmwareDescription, upgrade.accFirmwareDescription},
        {HasAdapter, upgrade.hasAdapter},                   {AdpUpgBtnVisible, upgrade.adpUpgBtnVisible},
        {AdpUpgBtnEnabled, upgrade.adpUpgBtnEnabled},       {AdpFirmwareDescription, upgrade.adpFirmwareDescription},
    };
    bool changed = false;
    for (const auto& [role, value] : wanted) {
        QVariant& stored = row.second[role];
        if (stored != value) {
            stored = value;
            changed = true;
        }
    }
    if (changed) {
        store(row);
    }
    return changed;
}

bool MainHomeAccListModel::updateCardImage(const std::string& serial, const AccessoryDisplayInfo& info)
{
    // The row is found by the serial argument, while the new picture comes from the model and
    // colour in info.
    if (!hasRow(serial)) {
        logNoRow(serial);
        return false;
    }
    const QString image = imageOf(info);
    if (image.isEmpty()) {
        logNoCard(info);
        return false;
    }
    Row row = getRowById(serial);
    QVariant& stored = row.second[AccImageSource];
    // image is not empty at this point, so a row without a stored picture counts as changed.
    if (stored.toString() == image) {
        return false;
    }
    DOVRA_LOG_DEBUG("Image updated for [" + serial + "] " + image.toStdString());
    stored = image;
    store(row);
    return true;
}
