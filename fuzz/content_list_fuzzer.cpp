// The settings of a group come from the accessory's schema: any key, display type, range, option
// list and description lists of any lengths. Decodes such a list from the bytes, fills the settings
// list model and reads every role back. A row never holds more descriptions than both lists give,
// never more rows come out than settings went in (plus the two folded rows), and every row names
// its kind and key.
#include "AccContentListModel.h"
#include "Catalog/AccUiCatalog.h"

#include <QVariantList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <algorithm>
#include <map>

namespace {

// Reads the input front to back through one shared position and never fails: past the end, byte()
// gives zeros, so even a short input decodes to complete settings. It does not own the bytes.
// Changing the order of reads changes what an existing input means.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : mData(data)
        , mSize(size)
    {
    }
    uint8_t byte()
    {
        return mPosition < mSize ? mData[mPosition++] : 0;
    }
    // Takes four bytes, highest first: 00 00 01 02 gives 258 and FF FF FF FF gives -1. If the
    // input ends midway the low bytes are zero, so a lone 01 gives 0x01000000. The sum is built
    // unsigned to keep the shifts clear of signed overflow.
    int32_t number()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | byte();
        }
        return int32_t(value);
    }
    // The length byte gives 0 to 23 characters, so 30 asks for 6. Unlike number(), it stops at the
    // end of the input instead of padding with zeros.
    std::string text()
    {
        const size_t length = byte() % 24;
        std::string result;
        for (size_t i = 0; i < length && mPosition < mSize; ++i) {
            result.push_back(char(byte()));
        }
        return result;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> result(byte() % 9);
        for (auto& entry : result) {
            entry = text();
        }
        return result;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
};

const char* const kDisplayTypes[] = {"slider", "dropdown", "button", "switch", "label", "icon"};
const char* const kOptions[] = {"Voice", "Music", "Cinema", "Voice assistant", "Off", "Adaptive", "Track forward"};

// Bytes below 200 pick a catalogue key, 200 to 239 one of the extra keys, and the rest free text.
// With an empty catalogue, the low bytes fall through to the extra keys as well. For example, 203
// gives the fourth extra key, as 203 % 4 is 3.
std::string key(Bytes& bytes)
{
    const uint8_t choice = bytes.byte();
    if (choice < 200 && !AccUiCatalog::settingKeys.empty()) {
        return AccUiCatalog::settingKeys[choice % AccUiCatalog::settingKeys.size()];
    }
    static const char* const extra[] = {"Bluetooth.Connection.StartPair", "Bluetooth.Connection.Disconnect",
                                        "Bluetooth.History.Connect", "Audio.Surrounding.ravor"};
    return choice < 240 ? extra[choice % 4] : bytes.text();
}

holmar::viewModels::AccessoriesSettingItem setting(Bytes& bytes)
{
    holmar::viewModels::AccessoriesSettingItem item;
    item.name = key(bytes);
    const uint8_t type = bytes.byte();
    item.displayType = type < 240 ? kDisplayTypes[type % 6] : bytes.text();
    item.currentValue = bytes.text();
    // The range and step are read independently, so a maximum below the minimum and a zero or
    // negative step all reach the model.
    item.minValue = bytes.number();
    item.maxValue = bytes.number();
    item.valueStepSize = bytes.number();
    item.mode = bytes.number();
    item.valueTypeCode = bytes.byte() % 5;
    const uint8_t autoChoice = bytes.byte() % 4;
    item.autoCurrentValue = autoChoice == 0 ? "true" : autoChoice == 1 ? "false" : autoChoice == 2 ? "" : bytes.text();
    item.possibleValues = bytes.texts();
    // The choice byte is read only when there is an option to replace. An even one puts a known
    // option first, picked by the next byte: 8 gives "Music".
    if (!item.possibleValues.empty() && bytes.byte() % 2 == 0) {
        item.possibleValues.front() = kOptions[bytes.byte() % 7];
    }
    // The two lists get separate lengths, 0 to 8 each, so labels without descriptions and the
    // reverse both occur.
    item.gestureLabels = bytes.texts();
    item.gestureDescriptions = bytes.texts();
    for (uint8_t n = bytes.byte() % 5; n > 0; --n) {
        // Attributes run from -1 to 7, so a negative one is covered too.
        item.attributes.push_back(int32_t(bytes.byte() % 9) - 1);
    }
    item.displayName = bytes.text();
    item.sectionTitle = bytes.text();
    return item;
}

ContentCameraState cameraState(Bytes& bytes)
{
    ContentCameraState state;
    state.cameraControlAvailable = bytes.byte() % 2 == 1;
    for (uint8_t n = bytes.byte() % 7; n > 0; --n) {
        state.imagePresetValues.append(bytes.number());
    }
    for (uint8_t widths = bytes.byte() % 4; widths > 0; --widths) {
        const int width = bytes.number() % 8192;
        // The entry is created even if no format follows, so a width may have an empty list. A
        // repeated width adds to the same list, and widths may be negative because the remainder
        // keeps its sign.
        auto& formats = state.formatTable[width];
        for (uint8_t n = bytes.byte() % 4; n > 0; --n) {
            // The last member goes from 0 to 52.5 in steps of 7.5, so a byte of 4 gives 30.
            formats.append({width, bytes.number() % 8192, float(bytes.byte() % 8) * 7.5f});
        }
    }
    // An even byte selects a width that is in the table; otherwise, or with an empty table, the
    // resolution is any number and may match no entry.
    state.currentResolution = bytes.byte() % 2 == 0 && !state.formatTable.empty() ? state.formatTable.begin()->first
                                                                                  : bytes.number();
    state.currentFormatIndex = bytes.number();
    return state;
}

} // namespace

// Reading roles a row lacks warns once per role; the warnings would drown the run.
static void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto previous = qInstallMessageHandler(dropMessages);
    (void)previous;
    Bytes bytes(data, size);
    QList<holmar::viewModels::AccessoriesSettingItem> settings;
    for (uint8_t n = bytes.byte() % 12; n > 0; --n) {
        settings.append(setting(bytes));
    }
    const ContentCameraState state = cameraState(bytes);
    holmar::viewModels::AccessorySettingTexts texts;
    // Equal to one of kOptions, so a setting's first option can match this text.
    texts.musicButtonOption = "Music";

    AccContentListModel model;
    fillContentList(model, settings, state, texts);
    if (model.rowCount() > settings.size() + 2) {
        std::abort();
    }
    // Several settings may share a key, so the largest pair count among them is kept. Five labels
    // with three descriptions allow 3; a second setting with two and four allows 2, and the limit
    // stays 3.
    std::map<std::string, size_t> pairsAllowed;
    for (const auto& item : settings) {
        pairsAllowed[item.name] = std::max(pairsAllowed[item.name],
                                           std::min(item.gestureLabels.size(), item.gestureDescriptions.size()));
    }
    const auto roles = model.roleNames();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const QString key = model.data(index, AccContentListModel::ContentKey).toString();
        if (model.data(index, AccContentListModel::ContentType).isNull() || key.isNull()) {
            std::abort();
        }
        const auto allowed = pairsAllowed.find(key.toStdString());
        const auto descriptions = model.data(index, AccContentListModel::ContentDescriptions).toList();
        // A row whose key matches no setting's name has no limit here and is skipped.
        if (allowed != pairsAllowed.end() && size_t(descriptions.size()) > allowed->second) {
            std::abort();
        }
        // The values are dropped; reading them is the test, since each role must be answered for
        // each row, whatever its kind.
        for (auto role = roles.cbegin(); role != roles.cend(); ++role) {
            (void)model.data(index, role.key());
        }
    }
    // Filling again with the same settings updates rows in place.
    const int rows = model.rowCount();
    fillContentList(model, settings, state, texts);
    if (model.rowCount() != rows) {
        std::abort();
    }
    (void)contentValueText(bytes.text(), texts);
    return 0;
}
