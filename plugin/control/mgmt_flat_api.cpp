/*
 * Answers flat C queries by finding the management manager, reading one fact from it or from its
 * reporting device, and returning a plain text pointer or number. Text queries share one path: the
 * answer is stored once in a process-wide set, its pointer goes into the query's own slot, and the
 * slot's content is logged and returned. Without a manager the slot is left alone, so the last
 * answer comes back. The number queries and httpRequest keep nothing between calls.
 */
#include "control/mgmt_flat_api.h"

#include "control/plugin_services.h"
#include "device/device_info.h"
#include "device/plugin_log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

// The format is glued to the prefix at compile time, so it must be a string literal. __VA_OPT__
// drops the comma when a message has no arguments, as with "enter".
#define FLAT_LOG(function, format, ...) \
    plugin_log("ZadudadOzezor: %s: " format "\n", function __VA_OPT__(, ) __VA_ARGS__)

// Every text the queries ever answered, each kept once and never released: a caller may still be
// reading a text that a later call on another thread has replaced as the answer. The values are
// the facts of the accessories and host seen by this process, so the set stays small.
class answered_texts {
public:
    const char* keep(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        // insert yields the element already there when the text is known, so equal answers share
        // one pointer. Elements of a std::set do not move when others are added, so the pointer
        // holds after the lock is released.
        return texts_.insert(text).first->c_str();
    }

private:
    std::mutex mutex_;
    std::set<std::string> texts_; // guarded by mutex_; nothing is ever erased
};

answered_texts& kept_texts()
{
    // Never destroyed, so a text stays readable even from a thread still running at exit.
    static answered_texts* const texts = new answered_texts;
    return *texts;
}

// One query's process-wide answer: a kept text, replaced whole.
struct flat_text {
    // Atomic because threads may run the same query at once: a reader gets the old pointer or the
    // new one, both to kept texts. It starts at a literal, so a query never answers null.
    std::atomic<const char*> value{""};
};

std::shared_ptr<headset_plugin::mgmt_api> existing_manager()
{
    // The service can be absent, or present with no manager yet; both give null. The shared
    // pointer returned keeps the manager alive while the caller reads from it, even if a stop
    // drops it meanwhile.
    auto service = plugin_control::current_plugin_services().mgmt;
    return service ? service->current_mgmt_mgr() : nullptr;
}

std::shared_ptr<headset_plugin::device_info> reporting_device(const std::shared_ptr<headset_plugin::mgmt_api>& manager)
{
    return manager ? manager->get_reporting_device() : nullptr;
}

// Reads a new answer when the manager exists, keeps the previous one otherwise.
template <typename Read>
const char* answer(flat_text& slot, const char* function, Read read)
{
    if (auto manager = existing_manager()) {
        slot.value.store(kept_texts().keep(read(*manager)));
    }
    // Loaded once, so the logged text is the returned one. If another thread stored a newer answer
    // since the store above, this call returns that one.
    const char* text = slot.value.load();
    FLAT_LOG(function, "%s", text);
    return text;
}

using device_fact = std::string (*)(const headset_plugin::device_info&);

const char* device_answer(flat_text& slot, const char* function, device_fact fact)
{
    return answer(slot, function, [fact](headset_plugin::mgmt_api& manager) {
        const auto device = manager.get_reporting_device();
        // A missing device yields an empty text that is stored like any other answer. So after "A"
        // was read, a call with a manager but no device answers empty, while a call with no
        // manager still answers "A".
        return device ? fact(*device) : std::string();
    });
}

} // namespace

extern "C" {

std::int32_t httpRequest(int type, std::uint64_t context, const char* data)
{
    auto manager = existing_manager();
    if (!manager) {
        FLAT_LOG("httpRequest", "device_mgr not ready");
        return -1;
    }
    // Folds unknown types to 0: 2 stays 2, while 7 or -1 is sent as 0.
    const int request_type = type == 1 || type == 2 ? type : 0;
    // Null data becomes an empty text, so no null pointer is passed on. The 0 returned below means
    // only that the request was handed over, not that it succeeded.
    manager->http_request(request_type, context, data != nullptr ? data : "");
    return 0;
}

const char* get_host_os_ver()
{
    // The slot is local to the function, so each query falls back to its own last answer and never
    // to another query's.
    static flat_text slot;
    FLAT_LOG("get_host_os_ver", "enter");
    return answer(slot, "get_host_os_ver", [](headset_plugin::mgmt_api& manager) { return manager.host_os_version(); });
}

const char* get_host_serial_num()
{
    static flat_text slot;
    FLAT_LOG("get_host_serial_num", "enter");
    return answer(slot, "get_host_serial_num", [](headset_plugin::mgmt_api& manager) { return manager.host_serial(); });
}

void get_headset_hid_info(std::uint32_t* vendor_id, std::int32_t* product_id)
{
    FLAT_LOG("get_headset_hid_info", "enter");
    // With no manager or no device, both outputs keep what the caller put in them, so a caller
    // must set them beforehand to notice this case. Either pointer may be null.
    const auto device = reporting_device(existing_manager());
    if (!device) {
        return;
    }
    const int vendor = device->get_vendor_id();
    if (vendor_id != nullptr) {
        *vendor_id = static_cast<std::uint32_t>(vendor);
    }
    if (product_id != nullptr) {
        *product_id = device->get_product_id();
    }
    FLAT_LOG("get_headset_hid_info", "0x%x", static_cast<unsigned>(vendor));
}

std::int32_t get_headset_vid()
{
    const auto device = reporting_device(existing_manager());
    // -1 stands for no device; the unsigned cast in the log line shows it as 0xffffffff.
    const std::int32_t vendor = device ? device->get_vendor_id() : -1;
    FLAT_LOG("get_headset_vid", "vid 0x%x", static_cast<unsigned>(vendor));
    return vendor;
}

const char* get_headset_firmware_version()
{
    static flat_text slot;
    return device_answer(slot, "get_headset_firmware_version",
                         [](const headset_plugin::device_info& device) { return device.get_headset_version(); });
}

const char* get_headset_hw_ver()
{
    static flat_text slot;
    // No accessory reports a hardware version: the answer is empty once the manager exists.
    return device_answer(slot, "get_headset_hw_ver", [](const headset_plugin::device_info&) { return std::string(); });
}

const char* get_headset_model_name()
{
    static flat_text slot;
    return device_answer(slot, "get_headset_model_name",
                         [](const headset_plugin::device_info& device) { return device.get_model_name(); });
}

const char* get_headset_serial_num()
{
    static flat_text slot;
    return device_answer(slot, "get_headset_serial_num",
                         [](const headset_plugin::device_info& device) { return device.get_headset_serial(); });
}

const char* get_headset_vendor_name()
{
    static flat_text slot;
    return device_answer(slot, "get_headset_vendor_name",
                         [](const headset_plugin::device_info& device) { return device.get_vendor_name(); });
}

const char* get_dock_sn()
{
    static flat_text slot;
    return device_answer(slot, "get_dock_sn",
                         [](const headset_plugin::device_info& device) { return device.get_dock_serial(); });
}

const char* get_dock_model_name()
{
    static flat_text slot;
    return device_answer(slot, "get_dock_model_name",
                         [](const headset_plugin::device_info& device) { return device.get_dock_model_name(); });
}

const char* get_dock_version()
{
    static flat_text slot;
    return device_answer(slot, "get_dock_version", [](const headset_plugin::device_info& device) {
        // A dongle has its adapter version answered by get_zib_version alone; for other devices
        // both queries read the same value.
        return device.is_dongle() ? std::string() : device.get_zib_version();
    });
}

const char* get_zib_serial_number()
{
    static flat_text slot;
    return device_answer(slot, "get_zib_serial_number",
                         [](const headset_plugin::device_info& device) { return device.get_adapter_serial(); });
}

const char* get_zib_model()
{
    static flat_text slot;
    return device_answer(slot, "get_zib_model",
                         [](const headset_plugin::device_info& device) { return device.get_adapter_model_name(); });
}

const char* get_zib_version()
{
    static flat_text slot;
    return device_answer(slot, "get_zib_version",
                         [](const headset_plugin::device_info& device) { return device.get_zib_version(); });
}
}
