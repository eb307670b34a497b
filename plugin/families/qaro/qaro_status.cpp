// Status polling and settings of the codec-chip headsets: the status thread, the read sequence
// over the chip's memory reports, the settings report, and the setting writes.

#include "families/qaro/qaro_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "families/common/status_thread.h"
#include "device/plugin_threads.h"

#include <array>
#include <chrono>
#include <cstring>

#define QARO_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

constexpr std::size_t kReportLength = 37;
constexpr int kUsageUpgradeSource = 19;
constexpr int kUsageMicGain = 33;
constexpr int kUsageSidetone = 34;
constexpr int kUsageEqualizer = 35;
// The sidetone memory word of each level, as written (low byte first).
constexpr std::uint16_t kSidetoneStep = 0x04A4;
constexpr int kUnknownSidetone = 255;

// The 16-bit value read back (first byte high) of each level.
int sidetone_level_of(int value)
{
    switch (value) {
    case 0x0000:
        return 0;
    case 0xA404:
        return 1;
    case 0x4809:
        return 2;
    case 0xEC0D:
        return 3;
    default:
        return kUnknownSidetone;
    }
}

// A text of a reply, from byte `first` to the first zero byte or the end of what was received.
std::string text_of(const std::uint8_t* report, int length, int first)
{
    std::string text;
    for (int i = first; i < length && report[i] != 0; ++i) {
        text.push_back(static_cast<char>(report[i]));
    }
    return text;
}

struct model_choice {
    const char* model;
    const char* extra; // logged beside the model, or null
};

model_choice model_of_serial_character(char c)
{
    switch (c) {
    case '1':
    case '5':
        return {"Varen 270", "Qaro controller"};
    case '2':
        return {"Varen 261", nullptr};
    case '3':
        return {"Varen 262", nullptr};
    case '4':
    case '6':
    case '7':
    case '8':
        return {"Varen 260", "Qaro-CR controller"};
    case 'B':
        return {"Varen 271", nullptr};
    case 'C':
        return {"Varen 272", nullptr};
    default:
        return {"Varen 270", "default to 270"};
    }
}

} // namespace

qaro_device::qaro_device(std::weak_ptr<device> owner)
    : qaro_family(std::move(owner))
{
    line_bytes_.reserve(60);
}

qaro_device::~qaro_device()
{
    stop_ambiguous_progress();
    stop_family_work();
}

std::string qaro_device::headset_serial() const
{
    auto owner = get_device();
    return owner ? owner->get_headset_serial() : std::string();
}

std::string qaro_device::headset_version() const
{
    auto owner = get_device();
    return owner ? owner->get_headset_version() : std::string();
}

bool qaro_device::write_report(std::initializer_list<std::uint8_t> bytes)
{
    std::array<std::uint8_t, kReportLength> report{};
    std::copy(bytes.begin(), bytes.end(), report.begin());
    return write_hid(report.data(), static_cast<int>(report.size()));
}

// Status thread -------------------------------------------------------------------------------------

void qaro_device::request_headset_status()
{
    constexpr const char* kName = "headset_plugin::qaro_device::request_headset_status";
    QARO_LOG(kName, "enter");
    request_client_mgmt_cap();
    if (wake_status_thread(status_state(), kName)) {
        return;
    }
    QARO_LOG(kName, "start status thread");
    std::lock_guard lock(status_mutex_);
    // Empty for an object no shared_ptr owns (it cannot go by a reference dropped here).
    std::weak_ptr<qaro_device> weak = weak_from_this();
    status_thread_ = start_plugin_thread([this, weak] { run_bound([&] { status_loop(weak); }); });
}

void qaro_device::status_loop(const std::weak_ptr<qaro_device>& weak)
{
    const bool owned = !weak.expired();
    constexpr const char* kName = "headset_plugin::qaro_device::request_headset_status::<lambda>";
    {
        std::lock_guard lock(status_mutex_);
        status_wake_ = true;
    }
    while (!stop_status_.load()) {
        pause_for(std::chrono::milliseconds(100));
        QARO_LOG(kName, "status thread loop");
        {
            // This pass serves every request made until it starts. The kit's own reads of the chip
            // go first: their answers would otherwise be taken for the pass's.
            std::unique_lock lock(status_mutex_);
            status_cv_.wait(lock, [&] { return stop_status_.load() || !kit_reading_; });
            // The kit's answers still on their way to this reader would be taken for the pass's.
            // A reader that misses some (a headset gone meanwhile) is not waited for longer than
            // a pass may take.
            if (!status_cv_.wait_for(lock, status_pass_bound_,
                                     [&] { return stop_status_.load() || kit_answers_until_ == 0; })) {
                QARO_LOG(kName, "the kit's answers did not all arrive");
                kit_answers_until_ = 0;
            }
            status_wake_ = false;
            status_pass_open_ = true; // from here on, until its last answer
        }
        if (stop_status_.load()) {
            break;
        }
        if (!run_status_pass(weak, owned, [this] { begin_status_pass(); })) {
            return;
        }
        if (stop_status_.load()) {
            break;
        }
        std::unique_lock lock(status_mutex_);
        // A pass started while this one still waits for answers would restart the steps under the
        // answers on their way, decode them for the wrong steps and wait for an answer already
        // taken. A request made meanwhile is kept and served once this pass ends, or once a headset
        // that stopped answering has had its time.
        status_cv_.wait_for(lock, status_pass_bound_, [&] { return stop_status_.load() || !status_pass_open_; });
        status_pass_open_ = false;
        status_cv_.wait(lock, [&] { return status_wake_; });
    }
    QARO_LOG(kName, "exit status thread");
}

void qaro_device::stop_status_thread()
{
    constexpr const char* kName = "headset_plugin::qaro_device::stop_status_thread";
    QARO_LOG(kName, "enter ");
    std::thread joining = take_status_thread(status_state());
    if (joining.joinable()) {
        QARO_LOG(kName, "joining status thread ");
    }
    join_or_let_go(joining);
    QARO_LOG(kName, "exit ");
}

void qaro_device::begin_status_pass()
{
    // The status loop has marked the pass open as it took it up.
    status_step_.store(kStepEqualizer);
    // The pass's reads are announced as they go out: a change the host sends meanwhile must not
    // take their answers, which hold the old values, for its confirmation.
    announce_setting_read(kUsageEqualizer);
    query_headset();
}

void qaro_device::query_headset()
{
    QARO_LOG("headset_plugin::qaro_device::query_headset", "enter");
    query_equalizer();
}

// Reads ---------------------------------------------------------------------------------------------

bool qaro_device::query_equalizer()
{
    return write_report({0x04, 0x20, 0x01, 0x03, 0x29});
}

bool qaro_device::request_sidetone_ram()
{
    return write_report({0x04, 0x00, 0x02, 0x12, 0x76});
}

bool qaro_device::request_qaro_model()
{
    return write_report({0x04, 0x20, 0x14, 0x00, 0xDC});
}

bool qaro_device::request_qaro_serial_num()
{
    return write_report({0x04, 0x20, 0x16, 0x00, 0x44});
}

void qaro_device::process_headset_response(const std::uint8_t* report, int length)
{
    if (report == nullptr || length < 1) {
        return;
    }
    if (report[0] == 0x05) {
        bool kit_answer = false;
        {
            std::lock_guard lock(status_mutex_);
            ++memory_answers_seen_;
            if (kit_answers_until_ != 0 && memory_answers_seen_ >= kit_answers_until_) {
                // The last of the kit's answers: it is not a pass's either.
                kit_answers_until_ = 0;
                status_cv_.notify_all();
                kit_answer = true;
            } else if (kit_answers_until_ != 0 || kit_reading_) {
                kit_answer = true;
            }
        }
        if (!kit_answer) {
            handle_status_report(report, length);
        }
        // A reset whose values were all read back completes on whichever answer comes next, the
        // kit's own included.
        static constexpr int kItems[] = {1, 2};
        is_reset_complete(kItems, 2);
    } else if (report[0] == 0x21) {
        handle_v2_response(report, length);
    }
}

void qaro_device::handle_status_report(const std::uint8_t* report, int length)
{
    // One reader delivers the answers, but a new pass of the status thread may restart the step at
    // any time; the exchange keeps one answer from being decoded twice.
    switch (status_step_.load()) {
    case kStepEqualizer:
        handle_equalizer_report(report, length);
        status_step_.store(kStepSidetone);
        announce_setting_read(kUsageSidetone);
        request_sidetone_ram();
        break;
    case kStepSidetone:
        // An unreadable value is read once more and the step waits for that answer, so the
        // repeated read's answer is not taken for the model.
        if (handle_sidetone_report(report, length) == 1) {
            break;
        }
        status_step_.store(kStepModel);
        request_qaro_model();
        break;
    case kStepModel:
        handle_model_report(report, length);
        status_step_.store(kStepSerial);
        request_qaro_serial_num();
        break;
    case kStepSerial:
        handle_serial_report(report, length);
        break;
    default:
        break;
    }
    // Each step hands over to the next within this call, so a step left at none ends the pass.
    if (status_step_.load() == kStepNone) {
        std::lock_guard lock(status_mutex_);
        if (status_pass_open_) {
            status_pass_open_ = false;
            status_cv_.notify_all();
        }
    }
}

int qaro_device::handle_equalizer_report(const std::uint8_t* report, int length)
{
    const int raw = length > 1 ? report[1] : 0;
    const int masked = raw & 0x87;
    int level = -1;
    if (masked <= 0x03) {
        level = masked;
    } else if (masked >= 0x80 && masked <= 0x83) {
        level = masked - 0x80 + 4;
    }
    if (level < 0) {
        plugin_log("ZadudadOzezor: qaro_getEQ read %x from headset eeprom\n", raw);
        unreadable_setting_answer(kUsageEqualizer);
        return -1;
    }
    QARO_LOG("headset_plugin::qaro_device::handle_equalizer_report", "qaro_getEQ %d", level);
    add_setting(kUsageEqualizer, level);
    set_cached_setting(cached_setting::equalizer, level);
    status_step_.store(kStepNone);
    return 0;
}

// 0 decoded (or given up), 1 the value is read once more and the step waits for it.
int qaro_device::handle_sidetone_report(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_sidetone_report";
    const int value = (length > 1 ? report[1] << 8 : 0) | (length > 2 ? report[2] : 0);
    QARO_LOG(kName, "value=0x%x ", value);
    const int level = sidetone_level_of(value);
    if (level != kUnknownSidetone) {
        sidetone_reread_.store(false);
    } else if (!sidetone_reread_.exchange(true)) {
        QARO_LOG(kName, "request sidetone again");
        pause_for(std::chrono::milliseconds(300));
        request_sidetone_ram();
        return 1;
    }
    QARO_LOG(kName, "sidetone %d ", level == kUnknownSidetone ? -1 : level);
    if (level != kUnknownSidetone) {
        add_setting(kUsageSidetone, level);
    } else {
        unreadable_setting_answer(kUsageSidetone);
    }
    set_cached_setting(cached_setting::sidetone, level);
    status_step_.store(kStepNone);
    return 0;
}

int qaro_device::handle_model_report(const std::uint8_t* report, int length)
{
    if (length < 2 || report[1] == 0) {
        return -1;
    }
    const std::string text = text_of(report, length, 1);
    QARO_LOG("headset_plugin::qaro_device::handle_model_report", "%s ", text.c_str());
    status_step_.store(kStepNone);
    if (auto owner = get_device()) {
        owner->set_headset_model(text);
    }
    return 0;
}

int qaro_device::handle_serial_report(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_serial_report";
    if (length < 2 || report[1] == 0) {
        return -1;
    }
    auto owner = get_device();
    if (!owner) {
        status_step_.store(kStepNone);
        return -1;
    }
    // Bytes 1-32 of the answer, as far as it was received.
    const int end = std::min(length, 33);
    QARO_LOG(kName, "Qaro serial %s", text_of(report, end, 1).c_str());
    std::string serial = owner->get_usb_serial();
    if (serial.empty() && !is_standard_sn_supported()) {
        owner->set_headset_serial("");
        owner->set_dock_serial("");
        for (int i = 1; i < end; ++i) {
            const std::uint8_t c = report[i];
            if (c == 0 || c >= 0x80 || (i == 1 && c == '0')) {
                continue;
            }
            serial.push_back(static_cast<char>(c));
        }
    }
    if (!serial.empty() || !is_standard_sn_supported()) {
        owner->set_headset_serial(serial);
    }
    const std::string current = owner->get_headset_serial();
    if (current.size() > 7) {
        const model_choice choice = model_of_serial_character(current[7]);
        if (choice.extra != nullptr) {
            QARO_LOG(kName, "%s", choice.extra);
        }
        owner->set_headset_model(choice.model);
        QARO_LOG(kName, "qaro model %s", choice.model);
    }
    check_ready(kName);
    QARO_LOG(kName, "%s ", current.c_str());
    // The pass ends only once its facts are in place.
    status_step_.store(kStepNone);
    return 0;
}

void qaro_device::check_ready(const char* name)
{
    if (headset_serial().empty() || headset_version().empty()) {
        return;
    }
    QARO_LOG(name, "qaro serial number is ready.");
    ::update_registration();
    on_device_ready();
}

void qaro_device::handle_v2_response(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::qaro_device::handle_v2_response";
    QARO_LOG(kName, "Enter.");
    if (length <= 1) {
        QARO_LOG(kName, "Invalid response.");
        return;
    }
    const int category = report[1];
    const int usage = length > 2 ? report[2] : 0;
    QARO_LOG(kName, "reported cat id %#x, usage id %#x", category, usage);
    if (category != 4) {
        QARO_LOG(kName, "ignore category id.");
    } else if (usage == 1 && length >= 7) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(report[3 + i]) << (8 * i);
        }
        on_keepalive(static_cast<std::int32_t>(value));
    }
    QARO_LOG(kName, "Exit.");
}

// Settings ------------------------------------------------------------------------------------------

int qaro_device::set_config_setting(int type, int value)
{
    constexpr const char* kName = "headset_plugin::qaro_device::set_config_setting";
    QARO_LOG(kName, "enter: id[%d], value[%d]", type, value);
    switch (type) {
    case 1:
    case 2: {
        const bool written = type == 1 ? set_sidetone(value) : set_equalier(value);
        if (written) {
            request_headset_status();
        }
        return written ? 1 : 0;
    }
    case kUsageUpgradeSource:
        if (!is_multi_client_upg_supported()) {
            QARO_LOG(kName, "set_upg_src not supported.");
            return 0;
        }
        return set_upg_src(value) ? 1 : 0;
    default:
        QARO_LOG(kName, "id type [%d] N/A for Qaro device", type);
        return 0;
    }
}

int qaro_device::apply_config_changes(const std::string& key, int usage_id, int value)
{
    constexpr const char* kName = "headset_plugin::qaro_device::apply_config_changes";
    QARO_LOG(kName, "key:%s, id: %d value:%d.", key.c_str(), usage_id, value);
    if (get_connection_status() != 3) {
        return 0;
    }
    switch (usage_id) {
    case kUsageUpgradeSource:
        if (!is_multi_client_upg_supported()) {
            QARO_LOG("headset_plugin::qaro_device::set_config_setting", "set_upg_src not supported.");
            return 0;
        }
        return set_upg_src(value) ? 1 : 0;
    case kUsageMicGain:
        QARO_LOG(kName, "Qaro set_mic_gain: %d ", value);
        return set_gain(value) ? 1 : 0;
    case kUsageSidetone:
    case kUsageEqualizer: {
        if (usage_id == kUsageSidetone) {
            QARO_LOG(kName, "Qaro set_sidetone: %d ", value);
        } else {
            QARO_LOG(kName, "Qaro set_eq: %d", value);
        }
        const bool written = usage_id == kUsageSidetone ? set_sidetone(value) : set_equalier(value);
        if (written) {
            request_headset_status();
        }
        return written ? 1 : 0;
    }
    default:
        plugin_log("ZadudadOzezor: Qaro Not supported %d\n", usage_id);
        return 0;
    }
}

int qaro_device::set_zrp_setting(int usage_id, int type, int value)
{
    QARO_LOG("headset_plugin::qaro_device::set_zrp_setting", "enter: id[%d], value[%d]", usage_id, value);
    // The write is confirmed by the status pass it starts, so there is no answer to wait for: a
    // refused write must read as "not applied", never as "an answer follows".
    return apply_config_changes("", usage_id, value) != 0 ? 1 : -1;
}

int qaro_device::get_zrp_setting(int usage_id)
{
    QARO_LOG("headset_plugin::qaro_device::get_zrp_setting", "enter: id[%d]", usage_id);
    return get_setting(usage_id);
}

void qaro_device::on_message_alert(int)
{
    QARO_LOG("headset_plugin::qaro_device::on_message_alert", "noop.");
}

bool qaro_device::set_sidetone(int level)
{
    constexpr const char* kName = "headset_plugin::qaro_device::set_sidetone";
    QARO_LOG(kName, "setting %d.", level);
    if (!set_sidetone_ram(level)) {
        QARO_LOG(kName, "set sidetone to ram failed");
    }
    const bool written = set_sidetone_nvm(level);
    if (!written) {
        QARO_LOG(kName, "set sidetone to nvm failed");
    }
    return written;
}

bool qaro_device::set_sidetone_ram(int level)
{
    if (level < 0 || level > 3) {
        return false;
    }
    const auto word = static_cast<std::uint16_t>(kSidetoneStep * level);
    const bool written = write_report({0x04, 0x40, 0x02, 0x12, 0x76, static_cast<std::uint8_t>(word & 0xFF),
                                       static_cast<std::uint8_t>(word >> 8)});
    QARO_LOG("headset_plugin::qaro_device::set_sidetone_ram", "done.");
    return written;
}

bool qaro_device::set_sidetone_nvm(int level)
{
    if (level < 0 || level > 3) {
        return false;
    }
    const auto word = static_cast<std::uint16_t>(kSidetoneStep * level);
    const bool written = write_report({0x04, 0x60, 0x02, 0x01, 0xA9, static_cast<std::uint8_t>(word & 0xFF),
                                       static_cast<std::uint8_t>(word >> 8)});
    QARO_LOG("headset_plugin::qaro_device::set_sidetone_nvm", "done.");
    return written;
}

bool qaro_device::set_equalier(int level)
{
    constexpr const char* kName = "headset_plugin::qaro_device::set_equalier";
    if (level < 0 || level > 7) {
        QARO_LOG(kName, "invalid eq level %d.", level);
        return false;
    }
    const bool written = write_report({0x0F, 0x02, static_cast<std::uint8_t>(level)});
    plugin_log("ZadudadOzezor: %s done.\n", kName);
    return written;
}

bool qaro_device::set_gain(int gain)
{
    const bool written = write_report({0x0F, 0x00, static_cast<std::uint8_t>(gain)});
    QARO_LOG("headset_plugin::qaro_device::set_gain", "done.");
    return written;
}

bool qaro_device::set_upg_src(int value)
{
    constexpr const char* kName = "headset_plugin::qaro_device::set_upg_src";
    QARO_LOG(kName, "enter, value %d.", value);
    const bool written = write_report({0x20, 0x00, 0x13, static_cast<std::uint8_t>(value)});
    QARO_LOG(kName, "done.");
    return written;
}

void qaro_device::set_upgsrc(bool cloud)
{
    QARO_LOG("headset_plugin::qaro_device::set_upgsrc", "cloud enabled? %s", cloud ? "True" : "False");
    set_config_setting(kUsageUpgradeSource, cloud ? 1 : 0);
}

bool qaro_device::is_reset_complete(int item)
{
    return is_reset_complete(&item, 1);
}

bool qaro_device::is_reset_complete(const int* items, int count)
{
    bool complete = true;
    for (int i = 0; i < count && complete; ++i) {
        switch (items[i]) {
        case 0:
            complete = is_cached_setting_received(cached_setting::bandwidth);
            break;
        case 1:
            complete = is_cached_setting_received(cached_setting::sidetone);
            break;
        case 2:
            complete = is_cached_setting_received(cached_setting::equalizer);
            break;
        default:
            break;
        }
    }
    if (complete && is_reset_in_progress()) {
        set_reset_in_progress(false);
        reset_completed();
        QARO_LOG("headset_plugin::qaro_device::is_reset_complete", "reset completed ");
    }
    return complete;
}

std::string qaro_device::get_setting_name(int usage_id)
{
    switch (usage_id) {
    case 1:
        return "equalizer";
    case 44:
        return "sidetone";
    default:
        return "";
    }
}

int qaro_device::get_config_type(int usage_id)
{
    switch (usage_id) {
    case 1:
        return 2;
    case 44:
        return 1;
    default:
        return 9;
    }
}

int qaro_device::get_config_usage_id(int config_type)
{
    switch (config_type) {
    case 2:
        return 1;
    case 1:
        return 44;
    default:
        return -1;
    }
}

} // namespace headset_plugin
