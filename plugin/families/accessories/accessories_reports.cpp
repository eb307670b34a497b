// What the accessory sends: the routing of reports 2, 5 and 0x21, the settings-report parser, the
// dongle-headset link, the management capabilities, the device-status text and the room devices'
// control channel; and the family's output path.
//
// Every read of a report goes through report_bytes, which answers 0 past the bytes received: a
// report shorter than its layout reads as the zero-padded report a full-length read would give,
// and no copy reaches past what arrived.

#include "families/accessories/accessories_device.h"
#include "families/common/headset_reports.h"
#include "families/common/report_bytes.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/worker.h"
#include "device/capabilities.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace headset_plugin {
namespace {

// With the four header bytes a full chunk is 64 bytes long, which fits the 65-byte buffer in
// send_control_message.
constexpr std::size_t kControlChunk = 60;
// Caps the length byte of an incoming chunk. The text is further limited by what was received.
constexpr std::size_t kControlChunkIn = 63;
constexpr std::size_t kNameLimit = 48;
constexpr int kSecureUsage = 107;

// Products listed here accept EQ modes 0 to 4, the others 0 to 2.
bool has_wide_eq_range(int product)
{
    switch (product) {
    case 28: case 29: case 68: case 69: case 73: case 74:
        return true;
    default:
        return false;
    }
}

// The name the usage's log line gives it, for the usages stored as reported, without a bound.
const char* plain_usage_name(int usage_id)
{
    // Usage 16 is held back although it may have a name: on some models its report is a list of
    // earbuds, so it has to reach the switch in handle_setting_value.
    return usage_id == 16 ? nullptr : v2_usage_name(usage_id);
}

// Called only for usages 1, 32, 33 and 34, so the default stands for 34.
const char* bounded_usage_name(int usage_id)
{
    switch (usage_id) {
    case 1: return "EQ_MODE";
    case 32: return "volume";
    case 33: return "mic gain";
    default: return "v2 side tone";
    }
}

// The inclusive range a bounded usage stores; other usages have none.
bool within_bounds(int usage_id, int value, int product)
{
    // The value comes from a signed read, hence the tests against zero. EQ mode 3 is kept for
    // product 68 but refused for product 64.
    switch (usage_id) {
    case 1: return value >= 0 && value <= (has_wide_eq_range(product) ? 4 : 2);
    case 32: return value >= 0 && value <= 15;
    case 33: case 34: return value >= 0 && value <= 4;
    default: return true;
    }
}

// The groups of a capability list: the count in byte 3, the groups from byte 4.
cap_msg read_groups(const std::uint8_t* report, int length)
{
    // The count is kept as the report declares it, while the parser is told how many bytes really
    // follow. With four bytes or fewer there are no groups, and it gets a null pointer and zero.
    // Callers loop over msg.parsed, not over the declared count.
    cap_msg msg;
    msg.count = report_bytes(report, length).at(3);
    const std::size_t available = length > 4 ? static_cast<std::size_t>(length - 4) : 0;
    parse_cap_msg(msg, length > 4 ? report + 4 : nullptr, available);
    return msg;
}

#define ACC_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

constexpr const char* kParser = "headset_plugin::accessories_device::handle_device_response";

} // namespace

accessories_device::accessories_device(std::weak_ptr<device> owner)
    : accessories_family(std::move(owner))
    , worker_(std::make_unique<Worker>())
{
}

accessories_device::~accessories_device()
{
    plugin_log("ZadudadOzezor: %s\n", "headset_plugin::accessories_device::~accessories_device");
    // Qualified because virtual dispatch in a destructor goes no further than this class.
    // Background work is stopped before the firmware file is closed, so keep this order.
    accessories_device::stop_family_work();
    close_firmware_file();
    if (worker_ && worker_->runs_on_current_thread()) {
        // The last reference went inside one of our own tasks: the worker cannot join itself.
        end_worker_from_its_own_task(std::move(worker_));
    }
}

// Answers 0 once the device is gone. No product list in this file holds 0, so the write queue
// stays off and the narrow EQ range applies.
int accessories_device::product_id() const
{
    auto owner = get_device();
    return owner ? owner->get_product_id() : 0;
}

std::string accessories_device::model_name() const
{
    auto owner = get_device();
    return owner ? owner->get_headset_model() : std::string();
}

std::string accessories_device::headset_serial_text() const
{
    return headset_serial();
}

void accessories_device::post_device_task_weak(const std::string& name, std::function<void(accessories_device&)> task)
{
    // The queued task holds only a weak pointer, so waiting in the queue does not keep the object
    // alive. If the object is gone when its turn comes, the task does nothing and still returns
    // true.
    std::weak_ptr<accessories_device> weak = weak_from_this();
    ::post_device_task(name, [weak, task = std::move(task)] {
        if (auto self = weak.lock()) {
            task(*self);
        }
        return true;
    });
}

void accessories_device::stop_family_work()
{
    // The family's threads first: one of them may still post to the worker.
    accessories_family::stop_family_work();
    // The worker cannot join itself; a task of its own that ends the object leaves it to the
    // destructor's hand-over.
    if (worker_ && !worker_->runs_on_current_thread()) {
        worker_->stop();
    }
}

void accessories_device::post_family_task(const std::string& name, std::function<void(accessories_device&)> task)
{
    // Once the family's work has been stopped, new tasks are silently dropped.
    if (!worker_ || is_family_work_stopped()) {
        return;
    }
    std::weak_ptr<accessories_device> weak = weak_from_this();
    worker_->post_task(name, [weak, task = std::move(task)] {
        // The lock can become the last reference while the task runs. The object is then destroyed
        // on the worker's own thread, the case for which the destructor hands the worker over.
        if (auto self = weak.lock()) {
            self->run_bound([&] { task(*self); });
        }
        return true;
    });
}

// Output ---------------------------------------------------------------------------------------------

bool accessories_device::use_write_queue()
{
    // These products send through the device's queue in write_hid, and handle_capabilities uses
    // the same test to choose how it sends its first reads.
    const int product = product_id();
    return product == 64 || product == 65 || product == 70;
}

// Builds a key from the answer's report id, which is the request's id plus one, and its usage. A
// request 6, 9 gives 7 * 256 + 9 = 1801, and 0x20, 1, 5 gives 0x210105. Zero means no answer is
// expected. No length is passed, so the caller's buffer must reach byte 2 for a 0x20 request.
int accessories_device::expected_response_of(const std::uint8_t* report)
{
    if (report == nullptr) {
        return 0;
    }
    if (report[0] == 6 && (report[1] == 9 || report[1] == 32 || report[1] == 33)) {
        return (6 + 1) * 256 + report[1];
    }
    if (report[0] == 0x20 && (report[1] == 1 || report[1] == 3)) {
        return (0x20 + 1) * 65536 + report[1] * 256 + report[2];
    }
    return 0;
}

bool accessories_device::write_hid(const std::uint8_t* report, int length)
{
    if (!use_write_queue()) {
        return base_device::write_hid(report, length);
    }
    auto owner = get_device();
    // The queue path checks its arguments itself. Its true result means the report was queued, not
    // that the device has received it.
    if (!owner || report == nullptr || length <= 0) {
        return false;
    }
    // Paced, not awaited: the answer is parsed whenever it comes.
    owner->queue_hid_write(report, length, expected_response_of(report) != 0 ? 50 : 0, 0);
    return true;
}

void accessories_device::send_control_message(const std::string& message)
{
    constexpr const char* kName = "headset_plugin::accessories_device::send_control_message";
    ACC_LOG(kName, "[Enter]");
    const std::size_t total = message.size();
    // Each chunk states how much text follows it, high byte first. A message of 130 bytes goes out
    // as 60, 60 and 10 bytes with 70, 10 and 0 remaining. An empty message sends nothing.
    for (std::size_t offset = 0; offset < total;) {
        std::uint8_t chunk[65] = {};
        const std::size_t size = std::min(kControlChunk, total - offset);
        const std::size_t remaining = total - offset - size;
        chunk[0] = 0x02;
        chunk[1] = static_cast<std::uint8_t>(size);
        chunk[2] = static_cast<std::uint8_t>((remaining >> 8) & 0xFF);
        chunk[3] = static_cast<std::uint8_t>(remaining & 0xFF);
        std::memcpy(chunk + 4, message.data() + offset, size);
        write_vendor_hid(chunk, static_cast<int>(size + 4));
        offset += size;
    }
    ACC_LOG(kName, "[Exit]");
}

// Room-device control channel ---------------------------------------------------------------------------

void accessories_device::handle_control_message(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::accessories_device::handle_control_message";
    if (report == nullptr || length < 2) {
        ACC_LOG(kName, "Invalid response.");
        return;
    }
    const report_bytes bytes(report, length);
    // Incoming chunks have the layout send_control_message writes: the size in byte 1, the
    // remaining count in bytes 2 and 3 with the high byte first, and the text from byte 4. Bytes
    // 0x01 and 0x2C mean 300 bytes are still to come.
    const std::size_t declared = std::min<std::size_t>(bytes.at(1), kControlChunkIn);
    const int remaining = (bytes.at(2) << 8) | bytes.at(3);
    ACC_LOG(kName, "usage %d, chunk length %d, remaining %d, received %d", bytes.at(0), static_cast<int>(declared),
            remaining, length);
    const std::string piece = bytes.text(4, declared);
    std::string complete;
    {
        // The partial message is kept between reports and is touched only under this mutex. The
        // lock ends with the block, so the host is called without it.
        std::lock_guard lock(control_mutex_);
        control_message_ += piece;
        // Only a remaining count of zero completes a message. Until then the text stays in
        // control_message_ and nothing is passed on.
        if (remaining != 0) {
            return;
        }
        // The swap takes the whole text and leaves the member empty, so the next message starts
        // fresh even if the device turns out to be gone below.
        complete.swap(control_message_);
    }
    auto owner = get_device();
    if (!owner) {
        return;
    }
    headset_plugin::ruvoResponse(owner->get_device_id(), owner->get_headset_model(), owner->get_headset_serial(),
                                 complete);
}

// Report routing ------------------------------------------------------------------------------------------

headset_report_routes accessories_device::report_routes()
{
    // The handlers capture a plain this, and logs points at a member, so the routes must not
    // outlive the object. process_headset_response builds them anew for each report.
    headset_report_routes routes;
    routes.router = "headset_plugin::accessories_device::process_headset_response";
    routes.parser = kParser;
    routes.log_word = "accessory";
    routes.log_report_ids = true;
    routes.logs = &log_downloader_;
    routes.status_text = [this](const std::uint8_t* text, int length) { handle_status_response(text, length); };
    routes.setting_value = [this](const std::uint8_t* report, int length) { handle_setting_value(report, length); };
    routes.capabilities = [this](const std::uint8_t* report, int length) { handle_capabilities(report, length); };
    routes.keepalive = [this](const std::uint8_t* report, int length) {
        const report_bytes bytes(report, length);
        // Bytes 3 to 6 form a 32-bit number, lowest byte first: 78 56 34 12 in hex reads as
        // 0x12345678. The shifts are done unsigned, so a high top byte does not shift into a sign
        // bit.
        on_keepalive(static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes.at(3)) |
                                               static_cast<std::uint32_t>(bytes.at(4)) << 8 |
                                               static_cast<std::uint32_t>(bytes.at(5)) << 16 |
                                               static_cast<std::uint32_t>(bytes.at(6)) << 24));
    };
    routes.other_category = [this](int category, const std::uint8_t* report, int length) {
        // Category 0 is taken here whatever its usage, but only the secure setting's answer is
        // acted on. Category 6 goes to the dongle link, and false leaves the rest to the router.
        if (category == 0) {
            if (report_bytes(report, length).at(2) == kSecureUsage) {
                handle_secure_set_response(report, length);
            }
            return true;
        }
        if (category == 6) {
            handle_dongle_link(report, length);
            return true;
        }
        return false;
    };
    return routes;
}

void accessories_device::process_headset_response(const std::uint8_t* report, int length)
{
    route_headset_report(report, length, report_routes());
}

// Settings reports ------------------------------------------------------------------------------------------

void accessories_device::handle_secure_set_response(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    ACC_LOG(kParser, "set secure response: secure %d  %d %d.", bytes.at(3), bytes.at(4), bytes.at(5));
    const int stored = get_setting(kSecureUsage);
    // The mask keeps bits 2 to 9 of the stored setting and clears the two lowest, which bytes 4
    // and 5 then supply. With 4 stored and bytes 3 to 5 being 1, 1, 0 the result is 4 + 2 + 16 =
    // 22. It is reported to the host but not stored here.
    const int value = (stored & 0x3FC) | (bytes.at(4) * 2) | bytes.at(5) | (bytes.at(3) * 16);
    const std::string serial = headset_serial_text();
    auto owner = get_device();
    const std::string product = owner ? owner->get_product_name() : std::string();
    headset_plugin::report_prop_change(serial, product, serial, kSecureUsage, value);
}

void accessories_device::store_earbuds(int usage_id, const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    // At most three entries are read, whatever count the report declares, and the capped count is
    // the one stored.
    const int count = std::min<int>(bytes.at(3), 3);
    // The sum is a 32-bit word: one level per byte, the count in the top byte.
    std::uint32_t value = static_cast<std::uint32_t>(count) << 24;
    for (int k = 0; k < count; ++k) {
        const int id = bytes.at(4 + 2 * static_cast<std::size_t>(k));
        const int level = bytes.at(5 + 2 * static_cast<std::size_t>(k));
        // The entry's id picks the byte its level goes to, and the remainder keeps the shift below
        // the word's 32 bits. Two entries, id 0 at 80 and id 1 at 75, give 0x02004B50.
        value += static_cast<std::uint32_t>(level) << ((id * 8) % 32);
        if (usage_id == 16) {
            ACC_LOG(kParser, "610 battery remaining hour: id[%d], level[%d].", id, level);
        } else {
            ACC_LOG(kParser, "v2 battery percentage: earbud id[%d], remaining [%d].", id, level);
        }
    }
    add_setting(usage_id, static_cast<int>(value));
}

void accessories_device::store_model_name(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const std::string name = bytes.text(4, std::min<std::size_t>(bytes.at(3), kNameLimit));
    ACC_LOG(kParser, "v2 model name %s.", name.c_str());
    auto owner = get_device();
    if (!owner || name.empty()) {
        return;
    }
    const std::string current = owner->get_headset_model();
    // A stored model that already contains the reported name is kept, so a fuller name is not
    // replaced by a shorter one: "ABC 20 Pro" survives a report of "ABC 20". Returning here also
    // avoids announcing the device again.
    if (!current.empty() && current.find(name) != std::string::npos) {
        return;
    }
    owner->set_headset_model(name);
    // The model may be the last missing part of the identity. If serial or version is still empty,
    // on_identity_changed announces the device later, when both are known.
    if (!owner->get_headset_serial().empty() && !owner->get_headset_version().empty()) {
        on_device_ready();
    }
}

void accessories_device::store_friendly_name(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    // Unlike store_model_name, this does not use byte 3 as a length. The text is limited only by
    // kNameLimit and by the bytes received.
    const std::string name = bytes.text(4, kNameLimit);
    if (name.empty()) {
        ACC_LOG(kParser, "v2 friendly name empty.");
        return;
    }
    auto owner = get_device();
    if (!owner) {
        return;
    }
    owner->set_device_name(name);
    // For other devices the friendly name changes the device name and leaves the product name
    // alone.
    if (owner->is_bt_hid() || owner->get_headset_type() == "zib") {
        owner->set_product_name(name);
    }
    add_setting(27, name);
    ACC_LOG(kParser, "v2 friendly name %s.", name.c_str());
    headset_plugin::updateFriendlyName(owner->get_headset_model(), owner->get_headset_serial(), name);
}

void accessories_device::handle_setting_value(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const int usage_id = bytes.at(2);
    // Read as signed, so a range check can refuse negative values. Cases that need the raw byte or
    // a wider number read it again through bytes.
    const int value = bytes.signed_at(3);
    const int product = product_id();

    // A usage with a plain name is stored and done here, so the switch below sees only usages for
    // which plain_usage_name gives null.
    if (const char* name = plain_usage_name(usage_id)) {
        // For these usages the log line shows the usage id in place of the value. The value is
        // stored all the same.
        const bool notification = usage_id == 30 || (usage_id >= 56 && usage_id <= 58);
        ACC_LOG(kParser, "%s %d.", name, notification ? usage_id : value);
        add_setting(usage_id, value);
        return;
    }

    switch (usage_id) {
    case 1:
    case 32:
    case 33:
    case 34:
        ACC_LOG(kParser, "%s %d.", bounded_usage_name(usage_id), value);
        if (within_bounds(usage_id, value, product)) {
            add_setting(usage_id, value);
        } else {
            // A value out of range never reaches the settings. The usage is passed on as
            // unreadable instead, and the earlier setting is not overwritten here.
            unreadable_setting_answer(usage_id);
        }
        return;
    // Each byte packs two numbers, the high four bits first: 0x25 is logged as 2/5. The values are
    // only logged, not stored.
    case 2:
        ACC_LOG(kParser, "eq_mod %d, sound_depth %d, band1 %d/%d, band2 %d/%d, band3 %d/%d.", bytes.at(3) >> 4,
                bytes.at(3) & 0xF, bytes.at(4) >> 4, bytes.at(4) & 0xF, bytes.at(5) >> 4, bytes.at(5) & 0xF,
                bytes.at(6) >> 4, bytes.at(6) & 0xF);
        return;
    case 3: case 5: case 69: case 70: case 71: case 73:
        return;
    case 10:
        ACC_LOG(kParser, "DND %d.", value);
        add_setting(usage_id, value);
        if (auto owner = get_device()) {
            owner->handle_feature_report(32);
        }
        return;
    case 13: case 15: case 18:
        ACC_LOG(kParser, "usage id %d, data %d.", usage_id, value);
        return;
    case 16:
    case 67:
        ACC_LOG(kParser, "%s %d.", usage_id == 16 ? "battery level" : "v2 battery percentage", value);
        // On a model with 610 in its name, byte 3 is a count of earbuds and not a level, so the
        // report must not be stored as a plain value.
        if (model_name().find("610") != std::string::npos) {
            store_earbuds(usage_id, report, length);
        } else {
            add_setting(usage_id, value);
        }
        return;
    case 19: {
        ACC_LOG(kParser, "v2 upg source is %d", value);
        auto owner = get_device();
        if (!owner) {
            return;
        }
        // The source is kept on the device and reported to the host directly, without an entry in
        // the settings.
        owner->set_upg_source(value);
        const std::string serial = owner->get_headset_serial();
        headset_plugin::report_prop_change(serial, owner->get_product_name(), serial, 19, value);
        return;
    }
    case 20:
        store_reported_locale(*this, kParser, report, length);
        return;
    case 22:
        ACC_LOG(kParser, "v2 notification tone %d.", value);
        // Pairs of four bytes start at byte 3, event first and then method, so the fifteenth ends
        // at byte 62. A pair of two 0xFFFF values ends the list early.
        for (std::size_t pair = 0; pair < 15; ++pair) {
            const int event = bytes.le16(3 + pair * 4);
            const int method = bytes.le16(5 + pair * 4);
            if (event == 0xFFFF && method == 0xFFFF) {
                break;
            }
            // Bytes past the end read as zero, so without this test a short report would store
            // made-up pairs. With 9 bytes received, the second pair would need 11 and the loop
            // stops.
            if (3 + pair * 4 + 4 > bytes.size()) {
                break; // the report ends inside this pair
            }
            ACC_LOG(kParser, "v2 notification event 0x%x/ method %d.", event, method);
            add_notification_setting(event, method);
        }
        return;
    case 23:
        store_model_name(report, length);
        return;
    case 26: {
        ACC_LOG(kParser, "v2 device type 0x%02x.", bytes.at(3));
        auto owner = get_device();
        const int type = bytes.at(3);
        if (owner && type >= 16 && type <= 18) {
            owner->set_device_kind(1);
        } else if (owner && type >= 32 && type <= 35) {
            owner->set_device_kind(2);
        }
        return;
    }
    case 27:
        store_friendly_name(report, length);
        return;
    case 48: case 49: case 50: case 51: case 52: case 53: case 54:
        ACC_LOG(kParser, "NOTIF usage id %d.", usage_id);
        return;
    case 62:
        // The same layout as the notification list with at most four pairs, the last ending at
        // byte 18. The end marker and a cut-off pair are tested together.
        for (std::size_t pair = 0; pair < 4; ++pair) {
            const int mode = bytes.le16(3 + pair * 4);
            const int setting = bytes.le16(5 + pair * 4);
            if ((mode == 0xFFFF && setting == 0xFFFF) || 3 + pair * 4 + 4 > bytes.size()) {
                break;
            }
            ACC_LOG(kParser, "v2 Gestrure Control mode %d, value %d.", mode, setting);
            add_gesture_control_setting(mode, setting);
        }
        return;
    case 64:
        ACC_LOG(kParser, "v2 ANC transparent: mode %d, value %d.", bytes.at(3), bytes.at(4));
        // Mode and value share one number, the mode in the upper byte: mode 2 with value 5 is
        // stored as 517.
        add_setting(usage_id, bytes.at(3) * 256 + bytes.at(4));
        return;
    case 100: {
        // le16 gives the bits without a sign, so a pan of -1 is logged as 65535. With a tilt of 1
        // the stored word is 0x0001FFFF, and a reader has to restore the sign of each half.
        const int pan = bytes.le16(3);
        const int tilt = bytes.le16(5);
        ACC_LOG(kParser, "Move x %d, y %d.", pan, tilt);
        // Both axes whole: the camera's positions are signed 16-bit numbers.
        add_setting(usage_id, static_cast<int>(static_cast<std::uint32_t>(pan) | static_cast<std::uint32_t>(tilt) << 16));
        return;
    }
    case 101:
        ACC_LOG(kParser, "occupancy %d, scan_interval %d.", bytes.at(3), bytes.at(4));
        return;
    case 104:
        ACC_LOG(kParser, "noise detection %d, scan_interval %d.", bytes.at(3), bytes.at(4));
        return;
    case kSecureUsage:
        ACC_LOG(kParser, "get secure response: secure %d.", bytes.at(3));
        // Byte 3 lands in bit 1, byte 4 in bit 0, and the added 4 sets bit 2: bytes 1 and 0 give
        // 6. handle_secure_set_response later keeps that bit when it merges a set answer into this
        // value.
        add_setting(usage_id, bytes.at(3) * 2 + 4 + bytes.at(4));
        return;
    case 112:
        ACC_LOG(kParser, "occupancy status %d, scan_interval %d.", bytes.at(3), bytes.at(4));
        return;
    case 113:
        // The level is sent with its high byte first, unlike the le16 fields above: bytes 1 and 44
        // mean 300.
        ACC_LOG(kParser, "noise level %d, scan_interval %d.", bytes.at(3) * 256 + bytes.at(4), bytes.at(5));
        return;
    default:
        ACC_LOG(kParser, "unknown v2 usage_id %d", usage_id);
        return;
    }
}

void accessories_device::handle_capabilities(const std::uint8_t* report, int length)
{
    const cap_msg msg = read_groups(report, length);
    const bool zintra = use_write_queue();
    // The loops follow what was actually parsed and copied, so a count declared too high does not
    // lead past the received ids.
    for (std::size_t group = 0; group < msg.parsed; ++group) {
        const cap_entry& entry = msg.entries[group];
        for (std::size_t i = 0; i < entry.copied; ++i) {
            const int id = entry.data[i];
            ACC_LOG(kParser, "request v2 setting for usage id 0x%02x.", id);
            if (has_setting(id) == 1) {
                ACC_LOG(kParser, "usage id 0x%02x already exists.", id);
                continue;
            }
            // The placeholder -1 records the usage before its answer arrives, so the same id later
            // in this list or in a repeated report is not requested again.
            add_setting(id, -1);
            // Each first read is announced as it goes out: a change the host sends meanwhile must
            // not take the read's answer, which still holds the old value, for its confirmation.
            if (zintra) {
                // These devices write through the queue, which already spaces requests that expect
                // an answer, so no pause is needed here.
                announce_setting_read(id);
                request_v2_setting(id);
            } else if (id == 22) {
                // Usages 22 and 62 answer with lists of pairs, and their request carries 0xFFFF as
                // an extra argument.
                ACC_LOG(kParser, "support config_notification.");
                announce_setting_read(22);
                request_v2_setting(22, 0xFFFF);
            } else if (id == 62) {
                announce_setting_read(62);
                request_v2_setting(62, 0xFFFF);
            } else {
                // Other reads are posted one task each with a 50 ms pause in front, so a long list
                // does not go out in one burst. The id is captured by value because the loop has
                // moved on by the time the task runs.
                post_device_task_weak("request_v2_setting", [id](accessories_device& self) {
                    pause_for(std::chrono::milliseconds(50));
                    self.announce_setting_read(id);
                    self.request_v2_setting(id);
                });
            }
        }
    }
}

void accessories_device::handle_dongle_link(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const int usage_id = bytes.at(2);
    if (usage_id == 1) {
        ACC_LOG(kParser, "headset connected to dongle.");
        on_dongle_link(true);
        // Link state 2 is also what handle_link_report sets when the headset comes into range. It
        // posts its own requests, so the steps below are skipped.
        if (auto owner = get_device(); owner && owner->get_link_state() == 2) {
            ACC_LOG(kParser, "already got range_in.");
            return;
        }
        // Set before the two-second pause, so a second connect report handled in the meantime
        // returns at the check above.
        set_link_state(2);
        pause_for(std::chrono::milliseconds(2000));
        // The connect report also carries the management capabilities, with the count in byte 3
        // and the groups from byte 4, so the same bytes are parsed again here.
        handle_mgmt_cap(report, length);
        headset_plugin::updateHeadsetState();
        request_headset_config_cap();
        query_headset();
        request_firmware_version();
        disable_log();
        return;
    }
    if (usage_id == 2) {
        ACC_LOG(kParser, "headset disconnected from dongle.");
        // The inventory is posted only from state 3, and before the link is marked as down.
        if (get_inv_post_state() == 3) {
            post_inventory(2);
        }
        on_dongle_link(false);
        return;
    }
    ACC_LOG(kParser, "unsupported dongle-headset connection status %d.", usage_id);
}

void accessories_device::handle_mgmt_cap(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::accessories_device::handle_mgmt_cap";
    ACC_LOG(kName, "enter.");
    const cap_msg msg = read_groups(report, length);
    // The loop only switches features on. A capability missing from a later list does not clear
    // what an earlier one set.
    for (std::size_t group = 0; group < msg.parsed; ++group) {
        const cap_entry& entry = msg.entries[group];
        for (std::size_t i = 0; i < entry.copied; ++i) {
            switch (entry.data[i]) {
            case kCapKeepAlive:
                ACC_LOG(kName, "client mgmt cap: keep-alive.");
                break;
            case kCapMultiApp:
                ACC_LOG(kName, "client mgmt cap: multi-app.");
                // Call control is a property of the device and is skipped if that is gone, while
                // the two flags below belong to this object.
                if (auto owner = get_device()) {
                    owner->set_hid_call_control(true);
                }
                break;
            case kCapMultiClientUpgrade:
                set_multi_client_upg_supported(true);
                ACC_LOG(kName, "support multi client upgrade.");
                break;
            case kCapMeetingButton:
                set_halvo_button_supported(true);
                ACC_LOG(kName, "client mgmt cap: HALVO BUTTON supported.");
                break;
            default:
                ACC_LOG(kName, "client mgmt cap: unsupported %d.", entry.data[i]);
                break;
            }
        }
    }
}

// Device-status text ------------------------------------------------------------------------------------------

void accessories_device::handle_status_response(const std::uint8_t* text, int length)
{
    // status_text_ is a member, so text can build up over several reports. An empty result means
    // this piece yielded no colour, and the device keeps the one it has.
    const std::vector<std::string> colours = status_text_.add(text, length);
    if (colours.empty()) {
        return;
    }
    if (auto owner = get_device()) {
        // Colours are applied in the order they were found, so the last one is what remains when a
        // piece yields several.
        for (const auto& colour : colours) {
            owner->set_device_color(colour);
        }
    }
}

} // namespace headset_plugin
