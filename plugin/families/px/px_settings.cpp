// Settings of the px headsets in the three protocol versions: the status text's settings block
// (version 0), the v1 reports 3/2 (version 1) and the family base's v2 reports (version 2 and up).

#include "families/px/px_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

// Turns host settings into reports for the base and the base's answers into cached values. A write
// goes out through set_config_setting, apply_config_changes or set_zrp_setting, which then ask for
// the setting again; they do not store the written value themselves. The answer arrives later,
// through handle_v1_settings_response, handle_v2_response or decode_status_report, and lands in
// the cached settings, in add_setting or in both. Setting ids depend on protoc_ver_, so the
// version has to be negotiated before an id is translated. The v1 and status text decoders end
// with the check that completes a running reset.
#define PX_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

constexpr int kV1Report = 3;
// These two are v1 ids. The status text decoder passes them to add_setting, so version 0 and
// version 1 report sidetone and equalizer under the same numbers.
constexpr int kUsageEqualizer = 1;
constexpr int kUsageSidetone = 44;
constexpr int kUsageUpgradeSource = 19;
// Indexes into the table in is_reset_complete: sidetone, equalizer, bandwidth, BT admin and radio
// range. Index 5, the conference feature, is left out, so a reset completes without it.
constexpr int kResetItems[] = {1, 2, 0, 3, 4};
constexpr std::chrono::milliseconds kReadBack{50};

bool contains(const std::string& text, const char* piece)
{
    return text.find(piece) != std::string::npos;
}

// The integer at the start of the value text, 0 when it has none.
int number_of(const std::string& text)
{
    return std::atoi(text.c_str());
}

} // namespace

// Names and types -----------------------------------------------------------------------------------

std::string px_device::get_setting_name(int usage_id)
{
    // An id has a name in one numbering at a time: sidetone is 44 below version 2 and 34 from
    // there on. An id from the other numbering gives an empty name.
    if (protoc_ver_.load() < 2) {
        switch (usage_id) {
        case 1:
            return "equalizer";
        case 40:
            return "btadmin";
        case 42:
            return "conffeature";
        case 44:
            return "sidetone";
        case 46:
            return "radiorange";
        case 47:
            return "Mic Gain";
        case 48:
            return "voiceband";
        case 49:
            return "volume";
        default:
            return "";
        }
    }
    switch (usage_id) {
    case 35:
        return "equalizer";
    case 39:
        return "btadmin";
    case 41:
        return "conffeature";
    case 34:
        return "sidetone";
    case 37:
        return "radiorange";
    case 36:
        return "voiceband";
    default:
        return "";
    }
}

// Gives the id under which a setting is read, not the id that writes it below version 2. The -1
// for other types is what set_config_setting tests for.
int px_device::type_to_usage(int type) const
{
    const bool v2 = protoc_ver_.load() >= 2;
    switch (type) {
    case 0:
        return v2 ? 36 : 48;
    case 1:
        return v2 ? 34 : 44;
    case 2:
        return v2 ? 35 : 1;
    default:
        return -1;
    }
}

// Reverses type_to_usage for bandwidth, sidetone and equalizer. Other ids give 9 rather than -1:
// at version 1, usage 44 gives type 1 and back 44, while 46 gives 9, which type_to_usage turns
// into -1.
int px_device::usage_to_type(int usage_id) const
{
    if (protoc_ver_.load() < 2) {
        return usage_id == 1 ? 2 : usage_id == 44 ? 1 : usage_id == 48 ? 0 : 9;
    }
    return usage_id == 34 ? 1 : usage_id == 35 ? 2 : usage_id == 36 ? 0 : 9;
}

// v1 reports ------------------------------------------------------------------------------------------

bool px_device::request_v1_setting_value(int id)
{
    PX_LOG("headset_plugin::px_device::request_v1_setting_value", "request PX Setting: %s", get_setting_name(id).c_str());
    // Two bytes make this a read; set_v1_setting_value sends the same report with the value as a
    // third byte. The answer comes in as report 2.
    const std::uint8_t report[] = {kV1Report, static_cast<std::uint8_t>(id)};
    return write_hid(report, sizeof report);
}

// The id here is a write id, which differs from the one the setting is read under: sidetone is
// written as 43 and read as 44.
bool px_device::set_v1_setting_value(int id, int value)
{
    // The value is cut to one byte. A value of -1 goes out as 0xFF, which the signed decoding of
    // the answer turns back into -1.
    const std::uint8_t report[] = {kV1Report, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(value)};
    return write_hid(report, sizeof report);
}

// Runs for each status pass at version 1 and posts one task per setting. Mic gain (47) and volume
// (49) are not asked for here, though their answers are decoded if they come.
void px_device::queue_v1_reads()
{
    for (int id : {40, 42, 1, 44, 48, 46}) {
        // The task may run after the device is gone. A weak reference lets it do nothing then,
        // where a captured this would dangle.
        std::weak_ptr<px_device> weak = weak_from_this();
        ::post_device_task("request_v1_setting", [weak, id] {
            if (auto self = weak.lock()) {
                // The equalizer and sidetone answers are the ones the setting manager hears of
                // (add_setting): their reads are announced as they go out, so a change the host
                // sends meanwhile does not take such an answer, which holds the old value, for its
                // confirmation.
                if (id == 1 || id == 44) {
                    self->announce_setting_read(id);
                }
                self->request_v1_setting_value(id);
            }
            return true;
        });
    }
}

// Layout: report number, id, size, value. The bytes 2, 44, 1, 3 set sidetone to 3. The null check
// is made by process_headset_response, so other callers must pass a valid pointer.
void px_device::handle_v1_settings_response(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::px_device::handle_v1_settings_response";
    if (length < 3) {
        PX_LOG(kName, "Invalid response.");
        return;
    }
    const int id = report[1];
    // A size of 1 needs the value byte too.
    if (report[2] != 1 || length < 4) {
        plugin_log("ZadudadOzezor: PX received setting response with wrong message size, usageId: %d, size: %d\n", id,
                   report[2]);
        // Equalizer and sidetone are the two reads that queue_v1_reads announces, so an answer
        // without a usable value has to be passed on for them too. The cached value stays as it
        // was.
        if (id == 1 || id == 44) {
            unreadable_setting_answer(id);
        }
        return;
    }
    // Values are signed bytes, so 0xFF is -1 and the range is -128 to 127.
    const int value = static_cast<std::int8_t>(report[3]);
    switch (id) {
    case 1:
        // The cache is filled before add_setting runs, so whatever that call sets off already
        // finds the new value there.
        set_cached_setting(cached_setting::equalizer, value);
        add_setting(id, value);
        break;
    case 40:
        set_cached_setting(cached_setting::bt_admin, value);
        break;
    case 42:
        set_cached_setting(cached_setting::conference_feature, value);
        break;
    case 44:
        set_cached_setting(cached_setting::sidetone, value);
        add_setting(id, value);
        break;
    case 46:
        set_cached_setting(cached_setting::radio_range, value);
        break;
    case 47:
        set_cached_setting(cached_setting::mic_gain, value);
        break;
    case 48:
        set_cached_setting(cached_setting::bandwidth, value);
        break;
    case 49:
        set_cached_setting(cached_setting::volume, value);
        break;
    default:
        break;
    }
    // Checked after each readable answer: the one that brings in the last missing item is the one
    // that ends the reset.
    is_reset_complete(kResetItems, static_cast<int>(std::size(kResetItems)));
    PX_LOG(kName, "[Exit]]");
}

// v2 answers ------------------------------------------------------------------------------------------

void px_device::handle_v2_response(const std::uint8_t* report, int length)
{
    // The second byte picks the meaning: 1 is a setting's value, 3 the list of settings the
    // headset has, 4 a keepalive. A category 3 list leads to one read per listed id, whose answers
    // come back here as category 1.
    constexpr const char* kName = "headset_plugin::px_device::handle_v2_response";
    PX_LOG(kName, "Enter.");
    if (length <= 1) {
        PX_LOG(kName, "Invalid response.");
        return;
    }
    const int category = report[1];
    // Bytes a short report lacks count as 0, so the log line below reads nothing past the end. The
    // branches check the length again before they use a value.
    const int usage = length > 2 ? report[2] : 0;
    const int value = length > 3 ? static_cast<std::int8_t>(report[3]) : 0;
    PX_LOG(kName, "reported cat id %#x, usage id %#x, vlaue: %d", category, usage, value);
    if (category == 1) {
        if (length < 4) {
            PX_LOG(kName, "Invalid response.");
            // Three bytes name the setting but carry no value, as in 33, 1, 34. The id is still
            // known, so the failed answer is reported for it.
            if (length > 2) {
                unreadable_setting_answer(usage);
            }
            return;
        }
        switch (usage) {
        case 9:
        case 17:
        case 34:
        case 35:
        case 38:
            PX_LOG(kName, "config value is %d.", value);
            add_setting(usage, value);
            break;
        case kUsageUpgradeSource:
            PX_LOG(kName, "v2 upg source is %d", value);
            add_setting(usage, value);
            if (auto owner = get_device()) {
                // The upgrade source goes to three places: add_setting, the device object and the
                // host's property change. Once the owner is gone, add_setting alone hears of it.
                owner->set_upg_source(value);
                report_prop_change(owner->get_headset_serial(), owner->get_device_name(), owner->get_headset_serial(),
                                   kUsageUpgradeSource, value);
            }
            break;
        case 36:
            // Bandwidth is cached without going through add_setting, which is why get_setting has
            // a fallback to the cache for it.
            set_cached_setting(cached_setting::bandwidth, value);
            break;
        default:
            break;
        }
    } else if (category == 2) {
    } else if (category == 3) {
        // The bytes 33, 3, 1, 2, 1, 2, 34, 35, 4, 1, 36 hold two entries: type 1 with ids 34 and
        // 35, type 4 with id 36. All three ids are then requested.
        if (usage == 1 && length > 3) {
            std::vector<std::vector<int>> entries;
            std::vector<int> usages;
            // Entries in the family base's capability format: a type, a count, that many ids.
            const int categories = report[3];
            int at = 4;
            // The counts come from the report, so both loops also stop at length. A count larger
            // than the remaining bytes yields just the ids that are there.
            for (int group = 0; group < categories && at + 1 < length; ++group) {
                if (report[at] == 0) {
                    break;
                }
                const int count = report[at + 1];
                at += 2;
                for (int i = 0; i < count && at < length; ++i, ++at) {
                    if (report[at] == 0) {
                        // A zero id ends the whole list, not just this entry: raising group to
                        // categories stops the outer loop as well.
                        group = categories;
                        break;
                    }
                    usages.push_back(report[at]);
                }
            }
            for (int id : usages) {
                PX_LOG(kName, "request v2 setting for usage id %#x.", id);
                std::weak_ptr<px_device> weak = weak_from_this();
                // Announced as it goes out: a change the host sends meanwhile must not take this
                // first read's answer, which still holds the old value, for its confirmation.
                ::post_device_task("request_v2_setting", [weak, id] {
                    if (auto self = weak.lock()) {
                        // The pause spaces the reads and comes before the announcement, so that
                        // little time passes between announcing a read and sending it. self keeps
                        // the object alive through the 100 ms.
                        pause_for(std::chrono::milliseconds(100));
                        self->announce_setting_read(id);
                        self->request_v2_setting(id);
                    }
                    return true;
                });
            }
        }
    } else if (category == 4) {
        if (usage == 1 && length >= 7) {
            // Little endian and signed: 0x10, 0x27, 0, 0 gives 10000. Each byte is widened to
            // unsigned first, so that shifting the top one by 24 cannot run into the sign bit of
            // an int.
            const std::int32_t alive = static_cast<std::int32_t>(static_cast<std::uint32_t>(report[3]) |
                                                                 static_cast<std::uint32_t>(report[4]) << 8 |
                                                                 static_cast<std::uint32_t>(report[5]) << 16 |
                                                                 static_cast<std::uint32_t>(report[6]) << 24);
            on_keepalive(alive);
        }
    } else {
        PX_LOG(kName, "ignore category id.");
    }
    PX_LOG(kName, "Exit.");
}

// Status text ------------------------------------------------------------------------------------------

void px_device::decode_status_report()
{
    constexpr const char* kName = "headset_plugin::px_device::decode_status_report";
    PX_LOG(kName, "enter");
    // Works on a copy, because the text can be cleared by another thread meanwhile. status_text()
    // takes text_mutex_, so the caller must not hold it.
    const std::string text = status_text();
    std::size_t header = std::string::npos;
    // The first name in this list that occurs wins, even if another one stands earlier in the
    // text. The search is case sensitive, so "Settings:" does not match inside "HS settings:".
    for (const char* name : {"HS settings:", "Headset settings:", "Settings:"}) {
        header = text.find(name);
        if (header != std::string::npos) {
            break;
        }
    }
    if (header == std::string::npos) {
        return;
    }
    const std::string block = text.substr(header);
    if (block.size() <= 1) {
        return;
    }
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string::npos) {
            end = block.size();
        }
        std::string line = block.substr(start, end - start);
        // Moved on before the line is looked at, so that the continue below cannot repeat it.
        // After the last line start is past the end and the loop stops.
        start = end + 1;
        // All spaces go, which is why the keys and words below are written without them: "Radio
        // range : 2" becomes "Radiorange:2".
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        const int number = number_of(value);
        // Keys match by substring and the first match wins. A new key that contains an earlier
        // piece, such as "Vol" or "BT", has to be tested ahead of it.
        if (contains(key, "Volume") || contains(key, "Vol")) {
            set_cached_setting(cached_setting::volume, number);
        } else if (contains(key, "Gain")) {
            set_cached_setting(cached_setting::mic_gain, number);
        } else if (contains(key, "BTadmin") || contains(key, "BT")) {
            set_cached_setting(cached_setting::bt_admin, number);
        } else if (contains(key, "Sidetone")) {
            // The level may come as a number or a word, and a word overrides the number. "VeryLow"
            // is tested before "Low" because it contains it: "Very Low" must give 1, not 2.
            int level = number;
            if (contains(value, "Off")) {
                level = 0;
            } else if (contains(value, "VeryLow")) {
                level = 1;
            } else if (contains(value, "Low")) {
                level = 2;
            } else if (contains(value, "High")) {
                level = 3;
            }
            set_cached_setting(cached_setting::sidetone, level);
            add_setting(kUsageSidetone, level);
        } else if (contains(key, "Bandwidth")) {
            set_cached_setting(cached_setting::bandwidth, number);
        } else if (contains(key, "Tuning") || contains(key, "EQ") || contains(key, "Equalizer")) {
            set_cached_setting(cached_setting::equalizer, number);
            add_setting(kUsageEqualizer, number);
        } else if (contains(key, "Radiorange")) {
            set_cached_setting(cached_setting::radio_range, number);
        } else if (contains(key, "Conf")) {
            set_cached_setting(cached_setting::conference_feature, number);
        }
    }
    is_reset_complete(kResetItems, static_cast<int>(std::size(kResetItems)));
}

// Reset completion --------------------------------------------------------------------------------------

bool px_device::is_reset_complete(int item)
{
    // This is more than a query: if a reset is running and this one item has been received, the
    // call ends the reset.
    return is_reset_complete(&item, 1);
}

bool px_device::is_reset_complete(const int* items, int count)
{
    // The order is the item numbering callers use, so entries must not be moved.
    static constexpr cached_setting kByIndex[] = {cached_setting::bandwidth,  cached_setting::sidetone,
                                                  cached_setting::equalizer,  cached_setting::bt_admin,
                                                  cached_setting::radio_range, cached_setting::conference_feature};
    bool complete = true;
    // Stops at the first item not yet received. Indexes outside the table are passed over, and an
    // empty list counts as complete.
    for (int i = 0; i < count && complete; ++i) {
        const int index = items[i];
        if (index >= 0 && index < static_cast<int>(std::size(kByIndex))) {
            complete = is_cached_setting_received(kByIndex[index]);
        }
    }
    if (complete && is_reset_in_progress()) {
        // Cleared before reset_completed runs, so a further check made during that call does not
        // complete the same reset twice.
        set_reset_in_progress(false);
        reset_completed();
        PX_LOG("headset_plugin::px_device::is_reset_complete", "reset completed");
    }
    return complete;
}

// Writes and reads --------------------------------------------------------------------------------------

int px_device::write_v2_and_read_back(int usage_id, int value)
{
    // The result tells whether the write went out, not whether the headset took the value. The
    // read follows even after a failed write. It is not announced here as a queued first read is,
    // since its answer is meant to confirm the change.
    const bool written = set_v2_config(usage_id, value);
    pause_for(kReadBack);
    request_v2_setting(usage_id);
    return written ? 1 : 0;
}

int px_device::set_config_setting(int type, int value)
{
    constexpr const char* kName = "headset_plugin::px_device::set_config_setting";
    PX_LOG(kName, "enter: id[%d], value[%d]", type, value);
    int usage = type_to_usage(type);
    // From version 2 on, a type without a mapping is taken as a usage id and sent as it is. Below
    // that, the switch refuses it and nothing is written.
    if (usage == -1) {
        usage = type;
    }
    const int version = protoc_ver_.load();
    if (version >= 2) {
        return write_v2_and_read_back(usage, value);
    }
    // Write ids differ from read ids. Type 1 with value 2 at version 1 sends 3, 43, 2, waits 50 ms
    // and then sends 3, 44 to read it back.
    int write_id = -1;
    switch (type) {
    case 0:
        write_id = 3;
        break;
    case 1:
        write_id = 43;
        break;
    case 2:
        write_id = 0;
        break;
    default:
        PX_LOG(kName, "id type [%d] N/A for PX device", type);
        return 0;
    }
    const bool written = set_v1_setting_value(write_id, value);
    if (version == 1) {
        pause_for(kReadBack);
        request_v1_setting_value(usage);
    } else {
        // Version 0 reads no single setting, so the whole status text is asked for and decoded
        // again.
        request_headset_status_thread();
    }
    return written ? 1 : 0;
}

int px_device::apply_config_changes(const std::string& key, int usage_id, int value)
{
    constexpr const char* kName = "headset_plugin::px_device::apply_config_changes";
    PX_LOG(kName, "key:%s, id: %d value:%d.", key.c_str(), usage_id, value);
    if (!is_device_ready()) {
        return 0;
    }
    // Volume and mic gain count as applied although nothing is sent for them.
    if (usage_id == 32 || usage_id == 33) {
        PX_LOG(kName, "set volume or mic gain: %d, noop.", value);
        return 1;
    }
    pause_for(kReadBack);
    if (protoc_ver_.load() >= 2) {
        return write_v2_and_read_back(usage_id, value);
    }
    // The caller uses v2 ids here, so below version 2 four of them become v1 write ids: 34 to 43,
    // 35 to 0, 36 to 3 and 37 to 2. Other ids go out unchanged.
    int write_id = usage_id;
    switch (usage_id) {
    case 34:
        write_id = 43;
        break;
    case 35:
        write_id = 0;
        break;
    case 36:
        write_id = 3;
        break;
    case 37:
        write_id = 2;
        break;
    default:
        break;
    }
    const bool written = set_v1_setting_value(write_id, value);
    // Unlike set_config_setting, this reads back through the status thread at version 1 too, where
    // a pass asks for six settings and not just the changed one.
    request_headset_status_thread();
    return written ? 1 : 0;
}

int px_device::set_zrp_setting(int usage_id, int, int value)
{
    PX_LOG("headset_plugin::px_device::set_zrp_setting", "enter: id[%d], value[%d]", usage_id, value);
    // Sent as a v2 write whatever version was negotiated, with the usage id taken as given. The
    // kind argument is ignored.
    return write_v2_and_read_back(usage_id, value);
}

int px_device::get_setting(int usage_id)
{
    constexpr const char* kName = "headset_plugin::px_device::get_setting";
    PX_LOG(kName, "enter: id[%d]", usage_id);
    int value = base_device::get_setting(usage_id);
    const int version = protoc_ver_.load();
    // A -1 from the base class counts as no value. Bandwidth may still be in the cache, under id
    // 48 at version 1 or 36 from version 2; version 0 gets no such fallback.
    if (value == -1 && ((usage_id == 48 && version == 1) || (usage_id == 36 && version >= 2)) &&
        is_cached_setting_received(cached_setting::bandwidth)) {
        value = get_cached_setting(cached_setting::bandwidth);
    }
    PX_LOG(kName, "value: [%d]", value);
    return value;
}

} // namespace headset_plugin
