// The protocol-family base's state machine: registration, connection, readiness and
// disconnection of the accessory decide when its inventory and usage are posted to the management
// manager.

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/device_cache.h"
#include "device/plugin_log.h"

namespace headset_plugin {
namespace {

// The accessory went away in the slot its upgrade started or in the next one.
bool right_after(int start_slot, int current_slot, int slot_count)
{
    // Slot numbers wrap round at slot_count. With 10 slots and a start in slot 9, current slot 0
    // counts, as 9 + 1 >= 0 + 10, and slot 1 does not, as 10 < 11. Without wrapping, a start in
    // slot 4 accepts slots 4 and 5.
    if (current_slot >= start_slot) {
        return current_slot <= start_slot + 1;
    }
    return start_slot + 1 >= current_slot + slot_count;
}

} // namespace

bool base_device::mgmt_shutting_down() const
{
    return current_control_link()->mgmt_shutting_down();
}

void base_device::set_register(bool registered)
{
    plugin_log("ZadudadOzezor: %s:  %d\n", "headset_plugin::base_device::set_register", registered ? 1 : 0);
    // exchange returns the old value, so repeating the same registration raises no event and posts
    // nothing twice.
    if (registered_flag_.exchange(registered) == registered) {
        return;
    }
    on_status_changed(registered ? DEVICE_REGISTERED : DEVICE_UNREGISTERED);
}

// Being connected is not enough for posting: the status is 1 here, and on_status_changed goes on
// only at 3, which on_device_ready brings about.
void base_device::connected()
{
    plugin_log("ZadudadOzezor: %s:enter\n", "headset_plugin::base_device::connected");
    connection_status_.store(1);
    on_status_changed(DEVICE_CONNECTED);
}

void base_device::on_device_ready()
{
    plugin_log("ZadudadOzezor: %s:enter\n", "headset_plugin::base_device::on_device_ready");
    on_status_changed(DEVICE_READY);
}

// Folds each event into register_state_ (1 registered, 0 not) and connection_status_ (1 connected,
// 2 disconnected, 3 ready), then checks the pair. Registration and readiness may come in either
// order; whichever arrives second finds 3 and 1 and triggers the posts.
void base_device::on_status_changed(int event)
{
    constexpr const char* kName = "headset_plugin::base_device::on_status_changed";
    const std::string serial = headset_serial();
    plugin_log("ZadudadOzezor: %s:device SN[%s] enter\n", kName, serial.c_str());
    switch (event) {
    case DEVICE_REGISTERED:
        register_state_.store(1);
        break;
    case DEVICE_UNREGISTERED:
        // connection_status_ is left as it is, so a device that was at 3 becomes ready again as
        // soon as it is registered again.
        register_state_.store(0);
        ready_.store(false);
        notify_device_ready(false);
        break;
    case DEVICE_CONNECTED:
        connection_status_.store(1);
        break;
    case DEVICE_DISCONNECTED:
        connection_status_.store(2);
        ready_.store(false);
        notify_device_ready(false);
        break;
    case DEVICE_READY:
        connection_status_.store(3);
        break;
    // DEVICE_REFRESH comes through here: it changes neither state but still reaches the check
    // below, so a ready device is posted again.
    default:
        break;
    }
    const int connection = connection_status_.load();
    // The control link is told on every event, and both plain connected and ready count as
    // connected for it.
    current_control_link()->notify_connection_state(connection == 1 || connection == 3);
    if (connection != 3 || register_state_.load() != 1) {
        return;
    }
    plugin_log("ZadudadOzezor: %s:device SN[%s] is ready\n", kName, serial.c_str());
    ready_.store(true);
    notify_device_ready(true);
    // In mode 1 this is what opens the mgmt_ready_ gate. It has to come before the posts below,
    // which are dropped while the flag is clear.
    if (get_device_mgr_mode() == 1) {
        mgmt_ready_.store(true);
    }
    if (event == DEVICE_REFRESH) {
        update_post_inv_state(DEVICE_REFRESH);
        update_post_analytics_state(2);
    } else {
        update_post_inv_state(DEVICE_READY);
        update_post_analytics_state(0);
    }
}

// inv_post_state_ remembers how far posting has got: 1 is connected but held back, 2 disconnected
// but held back, 3 connected posted, 4 disconnected posted. In mode 1 it suppresses duplicates; in
// other modes connects and disconnects are passed to post_inventory each time.
void base_device::update_post_inv_state(int event)
{
    constexpr const char* kName = "headset_plugin::base_device::update_post_inv_state";
    plugin_log("ZadudadOzezor: %s:  %d\n", kName, event);
    auto owner = get_device();
    const std::string serial = owner ? owner->get_headset_serial() : std::string();
    // Checked before the event is looked at, so with serial, version or model name missing nothing
    // is posted and no state changes. A null owner gives an empty serial, which stops the test
    // before owner is dereferenced.
    if (serial.empty() || !owner || owner->get_headset_version().empty() || owner->get_model_name().empty()) {
        plugin_log("ZadudadOzezor: %s: event[%d] key info missing, reject request\n", kName, event);
        return;
    }
    const bool mode_one = get_device_mgr_mode() == 1;
    switch (event) {
    case DEVICE_UNREGISTERED:
        mgmt_ready_.store(false);
        return;
    case DEVICE_READY:
        if (!mode_one) {
            plugin_log("ZadudadOzezor: %s: post connected\n", kName);
            post_inventory(1);
            inv_post_state_.store(3);
            return;
        }
        if (!mgmt_ready_.load()) {
            plugin_log("ZadudadOzezor: %s: headset_mgmt not ready\n", kName);
            inv_post_state_.store(1);
            return;
        }
        // A second ready event in mode 1 stops here; only DEVICE_REFRESH sends the connected
        // inventory again.
        if (inv_post_state_.load() == 3) {
            plugin_log("ZadudadOzezor: %s: skipping this update, connected already posted for SN[%s]\n", kName,
                       serial.c_str());
            return;
        }
        plugin_log("ZadudadOzezor: %s: post connected\n", kName);
        post_inventory(1);
        inv_post_state_.store(3);
        plugin_log("ZadudadOzezor: %s: halvo button supported ? [%d]\n", kName, halvo_button_supported_.load() ? 1 : 0);
        // The button is compared once the connected inventory has been handled, and is touched
        // only if the link's state differs from the cached one.
        if (halvo_button_supported_.load()) {
            const int button_state = current_control_link()->get_halvo_button_state();
            if (button_state != cached_meeting_state_.load()) {
                bring_button_in_line(button_state);
            }
        }
        return;
    case DEVICE_DISCONNECTED:
        if (!mode_one) {
            plugin_log("ZadudadOzezor: %s: post disconnected\n", kName);
            post_inventory(2);
            inv_post_state_.store(4);
        } else if (!mgmt_ready_.load()) {
            plugin_log("ZadudadOzezor: %s: headset_mgmt not ready\n", kName);
            inv_post_state_.store(2);
        } else if (inv_post_state_.load() != 4) {
            plugin_log("ZadudadOzezor: %s: post disconnected\n", kName);
            post_inventory(2);
            inv_post_state_.store(4);
        }
        break;
    case DEVICE_REFRESH:
        break;
    default:
        return;
    }
    // In effect for refreshes only: the disconnect branch leaves state 2 or 4 behind, never 3. A
    // refresh before the first connected post does nothing.
    if (inv_post_state_.load() == 3) {
        plugin_log("ZadudadOzezor: %s: re-post connected\n", kName);
        post_inventory(1);
    }
}

// Drops the post without telling the caller during shutdown, before mgmt_ready_ is set, while the
// headset is in OTP or when the owning device is gone.
void base_device::post_inventory(int connection_state)
{
    constexpr const char* kName = "headset_plugin::base_device::post_inventory";
    plugin_log("ZadudadOzezor: %s: [Enter]\n", kName);
    if (mgmt_shutting_down()) {
        plugin_log("ZadudadOzezor: %s: mgmt shuting down, no post\n", kName);
        return;
    }
    if (!mgmt_ready_.load()) {
        plugin_log("ZadudadOzezor: %s: mgmt is not ready, no post\n", kName);
        return;
    }
    if (is_in_otp()) {
        plugin_log("ZadudadOzezor: %s: headset is in otp, don't post inventory\n", kName);
        return;
    }
    auto owner = get_device();
    if (!owner) {
        return;
    }
    current_control_link()->post_inventory(*owner, connection_state, get_adapter_type(owner->get_product_id()));
}

// usage_state selects active (0), inactive (1) or refresh (2). usage_state_ keeps the outcome: 1
// is active but waiting for readiness, 2 active, 4 inactive.
void base_device::update_post_analytics_state(int usage_state)
{
    constexpr const char* kName = "headset_plugin::base_device::update_post_analytics_state";
    plugin_log("ZadudadOzezor: %s: [Enter] usage_state=%d\n", kName, usage_state);
    switch (usage_state) {
    case 0:
        if (ready_.load()) {
            usage_state_.store(2);
            post_analytics(0);
            plugin_log("ZadudadOzezor: %s: active posted\n", kName);
        } else {
            plugin_log("ZadudadOzezor: %s: device not ready (active)\n", kName);
            usage_state_.store(1);
        }
        return;
    case 1:
        // A second disconnect finds 4 and posts no further inactive record.
        if (usage_state_.load() == 4) {
            plugin_log("ZadudadOzezor: %s: inactive posted already\n", kName);
            return;
        }
        usage_state_.store(4);
        post_analytics(1);
        return;
    case 2:
        // A refresh counts only while the active state stands; after an inactive post, or before
        // the first active one, it is ignored.
        if (usage_state_.load() == 2) {
            post_analytics(2);
            plugin_log("ZadudadOzezor: %s: active refresh posted\n", kName);
        }
        return;
    default:
        return;
    }
}

// Has the same shutdown, mgmt_ready_ and owner gates as post_inventory but no OTP check, so usage
// is still posted during an OTP.
void base_device::post_analytics(int usage_state)
{
    constexpr const char* kName = "headset_plugin::base_device::post_analytics";
    plugin_log("ZadudadOzezor: %s: [Enter] usage_state=%d\n", kName, usage_state);
    if (mgmt_shutting_down()) {
        plugin_log("ZadudadOzezor: %s: mgmt shuting down, no post\n", kName);
        return;
    }
    if (!mgmt_ready_.load()) {
        plugin_log("ZadudadOzezor: %s: mgmt is not ready, no post\n", kName);
        return;
    }
    auto owner = get_device();
    if (!owner) {
        return;
    }
    current_control_link()->post_analytics(*owner, usage_state, get_adapter_type(owner->get_product_id()));
}

void base_device::notify_device_ready(bool ready)
{
    current_control_link()->set_device_ready(ready);
}

// May run twice for one device, from hid_device_close_upg and from stop_device_thread. The stored
// states keep the second run from posting the inactive usage again and, in mode 1, the inventory.
void base_device::disconnected()
{
    constexpr const char* kName = "headset_plugin::base_device::disconnected";
    plugin_log("ZadudadOzezor: %s:enter\n", kName);
    auto link = current_control_link();
    const int current_slot = link->get_current_slot();
    const int start_slot = upg_start_slot_.load();
    plugin_log("ZadudadOzezor: %s: bthid %s, start slot %d, current_slot %d\n", kName,
               bthid_upg_supported_.load() ? "true" : "false", start_slot, current_slot);
    // A negative start slot means that no upgrade is pending. A disconnect in the starting slot or
    // the next one is reported as a failed upgrade with result -1.
    if (bthid_upg_supported_.load() && start_slot >= 0 && right_after(start_slot, current_slot, link->get_slot_count())) {
        plugin_log("ZadudadOzezor: %s: unexpected reboot after upg starts\n", kName);
        link->report_firmware_upgrade_result(headset_serial(), -1);
        // Reported once: the next disconnect must not find an upgrade that started at slot 0.
        upg_start_slot_.store(-1);
    }
    release_common_info();
    // on_status_changed returns early for a disconnect, as the connection status is then 2, so the
    // two posts are made here. It has to run first, because it clears ready_.
    on_status_changed(DEVICE_DISCONNECTED);
    update_post_inv_state(DEVICE_DISCONNECTED);
    update_post_analytics_state(1);
}

// Without an owner the product counts as 0, and the answer rests on bthid_upg_supported_ alone.
bool base_device::supports_bthid_upgrade()
{
    auto owner = get_device();
    const int product = owner ? owner->get_product_id() : 0;
    return product == 73 || product == 74 || bthid_upg_supported_.load();
}

int base_device::get_adapter_type(int product_id)
{
    auto owner = get_device();
    // If the owning device is gone, the adapter type is worked out as for a device that is not
    // varen HID.
    return adapter_type_of(product_id, owner && owner->is_varen_hid());
}

} // namespace headset_plugin
