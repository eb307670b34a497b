// The device registry of the device manager: devices are added by enumeration and removed when
// their reads fail, the host hears of both, and a device that leaves during its firmware upgrade
// either comes back from a self-reset or fails the upgrade.

#include "control/device_mgr.h"
#include "control/feature_flags.h"
#include "control/host_reports.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"
#include "control/plugin_service_facade.h"
#include "control/text_match.h"
#include "device/base_device.h"
#include "device/device.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace headset_plugin {
namespace {

// Tells the host to drop the upgrade entry it shows for the serial, and forgets the record.
void drop_upgrade(const std::string& serial)
{
    reportFirmwareUpgradeResult(serial, -3);
    remove_upgrade_data(serial);
}

} // namespace

// ---- adding ------------------------------------------------------------------------------------

void device_mgr::add_device(std::shared_ptr<device> added)
{
    constexpr const char* kName = "headset_plugin::device_mgr::add_device";
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    if (!added) {
        return;
    }
    // Held to the end of the method, so that the duplicate test, the filing and the choice of
    // active device form one step for the other threads.
    std::lock_guard lock(device_mutex_);
    // This serial is the map key. remove_device reads it from the device again to find the entry,
    // so it has to stay the same while the device is filed.
    const std::string usb_serial = added->get_usb_serial();
    const bool is_audio = added->is_audio_device();
    const bool is_video = added->has_camera();
    // Set by each branch that changes an active pointer. It does not say which role moved, so the
    // two blocks at the end also test the type of the new device and the pointer of their own
    // role.
    bool active_changed = false;

    // A second object for a serial that is already filed is not the device the map holds: it is
    // neither counted nor made active, or the count and the active pointer would name a device
    // that no removal can ever take out again.
    if (varen_devices_.count(usb_serial) != 0) {
        plugin_log("ZadudadOzezor: %s: add to varen device list\n", kName);
        plugin_log("ZadudadOzezor: %s:ERROR add failed; device with SN[%s] already in list!\n", kName,
                   usb_serial.c_str());
        return;
    }

    // Other devices are neither filed in the map nor considered for an active role.
    if (added->is_varen_device() || added->is_zib_dfu()) {
        // A serial under upgrade that shows up again may be the return a self-reset check is
        // waiting for, so the check is told before anything else happens with the device.
        if (is_device_upgrading(usb_serial)) {
            note_device_back(*added);
        }
        const int kind = added->get_device_kind();
        // Kinds 1 and 3 may fill an empty audio place; a device of kind 2, for example, leaves it
        // empty at this step. The next branch has no test of the kind: it replaces an active
        // device that is not a varen device whatever kind the newcomer is.
        if (!active_device_ && (kind == 1 || kind == 3)) {
            plugin_log("ZadudadOzezor: %s: no active device, set to active\n", kName);
            added->set_active(true);
            active_device_ = added;
            track(active_device_);
            active_changed = true;
        } else if (active_device_ && !active_device_->is_varen_device()) {
            plugin_log("ZadudadOzezor: %s: non-varen active device, switch to this\n", kName);
            // The old holder loses its flag before the pointer moves on, so the two devices do not
            // both count as active.
            active_device_->set_active(false);
            added->set_active(true);
            active_device_ = added;
            track(active_device_);
            active_changed = true;
        }

        plugin_log("ZadudadOzezor: %s: add to varen device list\n", kName);
        // The emplace cannot collide, since a filed serial has already returned above under the
        // same lock. From here on the lookups find the device, which the selection calls below may
        // need.
        varen_devices_.emplace(usb_serial, added);

        // A device that arrives after the host named its active audio device is selected here.
        if (is_audio) {
            // The two tests are independent. If the host left both a name and a serial, the
            // selection by name runs first and the one by serial after it.
            if (!active_device_name_.empty()) {
                setAudioDeviceByDeviceName();
            }
            if (!active_device_serial_.empty()) {
                setAudioDeviceByDeviceSerial();
            }
        }
        if (is_video && matches_active_video_device(added)) {
            plugin_log("ZadudadOzezor: %s: newly added video device is in use, mark active\n", kName);
            // The newcomer takes over the id remembered for the active video device.
            // find_device_by_id compares this id, so a query with it leads to the new object.
            added->set_device_id(active_video_id_);
            select_video_device(added);
            active_changed = true;
        }
        if (is_audio && matches_active_audio_device(added)) {
            plugin_log("ZadudadOzezor: %s: newly added audio device is in use, mark active\n", kName);
            // The same takeover for the audio role, with the id kept in active_device_id_cache_.
            added->set_device_id(active_device_id_cache_);
            select_audio_device(added);
            active_changed = true;
        }
    }

    ++device_count_;
    plugin_log("ZadudadOzezor: %s: devices number:%d, is_varen_video:%d, is_varen_audio:%d, active_changed:%d\n", kName,
               device_count_, is_video ? 1 : 0, is_audio ? 1 : 0, active_changed ? 1 : 0);

    // Version checks start from here only in manager mode 1 and with the multiple-upgrade toggle
    // off. Registration below does not depend on this.
    const bool version_checks = get_device_mgr_mode() == 1 && !getFeatureFlag(kToggleMultipleUpgrade);
    if (is_video && active_video_device_ && active_changed) {
        plugin_log("ZadudadOzezor: %s: active video device set to [%s], update reg\n", kName,
                   active_video_device_->get_usb_serial().c_str());
        // set_registration reached only the devices filed when it ran, so a device that arrives
        // later gets the stored flag here.
        active_video_device_->set_register(registered_);
        if (version_checks) {
            const std::string version = active_video_device_->get_headset_version();
            // A device may not have reported its version yet. Then it is only marked as pending,
            // and check_version is called with a real version or not at all.
            if (version.empty()) {
                active_video_device_->set_upgrade_check_pending(true);
                plugin_log("ZadudadOzezor: %s: upgrade check pending for version is empty \n", kName);
            } else {
                active_video_device_->set_upgrade_check_pending(false);
                // These local copies keep the character buffers valid for the whole call, which
                // receives plain pointers into them.
                const std::string id = active_video_device_->get_device_id();
                const std::string model = active_video_device_->get_model_name();
                check_version(id.c_str(), model.c_str(), version.c_str());
            }
        }
    }
    if (is_audio && active_device_ && active_changed) {
        plugin_log("ZadudadOzezor: %s: active device set to [%s]\n", kName, active_device_->get_usb_serial().c_str());
        active_device_->set_register(registered_);
        if (version_checks) {
            // The management object may be absent; then no upgrade is tried and the device stays
            // active all the same.
            if (auto mgmt = get_mgmt_mgr()) {
                mgmt->try_firmware_upgrade();
            }
        }
    }
}

// Sets the back flag on each waiting check whose serial is one of the forms of the returning USB
// serial. add_device calls this with device_mutex_ held, so the order is device_mutex_ first and
// self_reset_mutex_ second. start_self_reset_check, reached from remove_device, follows the same
// order; taking them the other way round could deadlock.
void device_mgr::note_device_back(const device& back)
{
    std::lock_guard lock(self_reset_mutex_);
    const std::vector<std::string> forms = upgrade_serial_forms(back.get_usb_serial());
    for (const auto& check : self_reset_checks_) {
        if (std::find(forms.begin(), forms.end(), check->serial) != forms.end()) {
            check->back = true;
        }
    }
    // The checks share one condition variable, so all are woken: a single wake-up could go to a
    // check for another serial. Each tests its own flag and sleeps on if it was not meant.
    self_reset_cv_.notify_all();
    plugin_log("ZadudadOzezor: Upgrading device back, reset self_reset_checker\n");
}

// ---- removing ----------------------------------------------------------------------------------

void device_mgr::remove_device_with_serial(const std::string& usb_serial, const int& product_id)
{
    plugin_log("ZadudadOzezor: %s: enter\n", "headset_plugin::device_mgr::remove_device_with_serial");
    // The task holds only a weak pointer, so a queued removal does not keep the manager alive. If
    // the manager is gone when the task runs, nothing is done.
    std::weak_ptr<device_mgr> weak = weak_from_this();
    // Copied because the parameter is a reference, which may no longer be valid when the task
    // runs. The serial is captured by value for the same reason.
    const int product = product_id;
    post_device_task("headset_plugin::device_mgr::remove_device_with_serial", [weak, usb_serial, product] {
        if (auto self = weak.lock()) {
            self->run_removal(usb_serial, product);
        }
        return true;
    });
}

// Takes a removal through its steps: find the device under the lock, tell the host, take it out of
// the registry, then wait for its readers. The serial must match the map key and, apart from the
// adapter case, the product id must match too, so another product filed under the same serial is
// left alone.
void device_mgr::run_removal(const std::string& usb_serial, int product_id)
{
    constexpr const char* kName = "headset_plugin::device_mgr::remove_device_with_serial::<lambda_1>::operator ()";
    std::shared_ptr<device> gone;
    {
        std::lock_guard lock(device_mutex_);
        auto found = varen_devices_.find(usb_serial);
        // The adapter's DFU-mode entry is removed by enumeration with the normal-mode product id.
        if (found != varen_devices_.end() &&
            (found->second->get_product_id() == product_id || usb_serial.find("ZIB") != std::string::npos)) {
            // This reference keeps the object alive after the map and the active pointers have let
            // go of it, up to the join at the end.
            gone = found->second;
        }
    }
    if (!gone) {
        plugin_log("ZadudadOzezor: %s: did not find device to remove\n", kName);
        return;
    }
    plugin_log("ZadudadOzezor: %s: remove varen device\n", kName);
    // The host hears of the loss before remove_device takes the entry out. The identity texts come
    // from the device object itself, not from the map.
    device_removed(gone);
    remove_device(gone);
    // Outside device_mutex_, which a reader may be waiting for: once the removal is done, nothing of
    // the device runs on.
    gone->join_readers();
}

// Only passes the identity of the device on to the host. The map, the count and the active
// pointers are left to remove_device.
void device_mgr::device_removed(const std::shared_ptr<device>& removed)
{
    plugin_log("ZadudadOzezor: %s: for device: sn [%s}: \n", "headset_plugin::device_mgr::device_removed",
               removed ? removed->get_usb_serial().c_str() : "");
    if (!removed) {
        return;
    }
    onDeviceRemoved(removed->get_device_id(), removed->get_vendor_id(), removed->get_product_id(),
                    removed->get_vendor_name(), removed->get_model_name(), removed->get_usb_serial());
}

// Settles an upgrade in progress, then clears the active role, stops the device and takes it out
// of the map. Pass a pointer of your own, as run_removal does: a reference to active_device_,
// active_video_device_ or the map's own entry would be emptied halfway through by the erase or the
// resets.
void device_mgr::remove_device(const std::shared_ptr<device>& removed)
{
    constexpr const char* kName = "headset_plugin::device_mgr::remove_device";
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    if (!removed) {
        return;
    }
    std::lock_guard lock(device_mutex_);
    const std::string usb_serial = removed->get_usb_serial();
    // Comes first, while the device still runs and is still filed, because the choice of report
    // depends on its type, product id and upgrade status.
    reportDeviceDisconnected(removed, usb_serial);

    // The roles are read from the active pointers, not from the device's own flag: a device can
    // keep its flag after another one took its place, and removing it must not empty the place of
    // the device that holds it now.
    const bool was_audio = active_device_ == removed;
    const bool was_video = active_video_device_ == removed;
    auto filed = varen_devices_.find(usb_serial);
    // The serial alone is not enough. If another object is filed under it, that entry and the
    // count stay as they are.
    const bool is_filed = filed != varen_devices_.end() && filed->second == removed;

    if (was_audio || was_video || removed->is_active()) {
        plugin_log("ZadudadOzezor: %s: device to be removed is active\n", kName);
        // The remembered identity goes with the role. A device can hold both roles, so the two
        // tests are independent.
        if (was_video) {
            active_video_name_.clear();
            active_video_serial_.clear();
            active_video_id_.clear();
        }
        if (was_audio) {
            active_device_name_.clear();
            active_device_id_cache_.clear();
        }
        removed->set_active(false);
        plugin_log("ZadudadOzezor: %s: remove device, sn %s\n", kName, usb_serial.c_str());
        plugin_log("ZadudadOzezor: %s: remove varen device, sn %s\n", kName, usb_serial.c_str());
    } else {
        plugin_log("ZadudadOzezor: %s: remove inactive varen device, sn %s\n", kName, usb_serial.c_str());
    }
    // The stop is given here, under the lock; run_removal waits for the readers only after the
    // lock is released.
    removed->stop_device_thread();
    if (is_filed) {
        // The erase makes the iterator invalid, so it is not used after this line. The count drops
        // only together with a map entry, so a second removal of the same object does not lower it
        // again.
        varen_devices_.erase(filed);
        --device_count_;
    }
    // Tracking passes to the device in the other role. If one device held both, this block tracks
    // active_device_, which is still the removed device; the audio block then untracks it and
    // tracks the video pointer, by now null. The audio block therefore has to come second.
    if (was_video) {
        untrack(removed);
        active_video_device_.reset();
        plugin_log("ZadudadOzezor: %s: removed video device\n", kName);
        track(active_device_);
    }
    if (was_audio) {
        untrack(removed);
        active_device_.reset();
        track(active_video_device_);
    }
    plugin_log("ZadudadOzezor: %s: now connected varen headset count: %d. \n", kName, device_count_);
}

// Asks about the second serial only when both are non-empty and differ, so a device whose headset
// serial equals its USB serial is looked up once.
bool device_mgr::is_upgrading(const std::string& serial, const std::string& other)
{
    if (!serial.empty() && !other.empty() && serial != other) {
        return is_device_upgrading(serial) || is_device_upgrading(other);
    }
    return !serial.empty() && is_device_upgrading(serial);
}

// Decides what the loss of a device means for its upgrade. Bluetooth HID devices are left out, and
// a device that is not upgrading at most loses its entry in the host's list. For the rest the
// device type picks the rule: report -1 at once, stay silent, or start a check that reports -2 if
// the device does not return in time.
void device_mgr::reportDeviceDisconnected(const std::shared_ptr<device>& gone, const std::string& usb_serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::reportDeviceDisconnected";
    if (gone->is_bt_hid()) {
        plugin_log("ZadudadOzezor: %s device [%s] is BT device \n", kName, usb_serial.c_str());
        return;
    }
    const std::string headset_serial = gone->get_headset_serial();
    if (!is_upgrading(usb_serial, headset_serial)) {
        // No upgrade is running, so there is no failure to report. An upgrade that was merely on
        // offer is withdrawn, and only with the multiple-upgrade toggle on.
        if (getFeatureFlag(kToggleMultipleUpgrade)) {
            drop_upgrade_entry(gone);
        }
        return;
    }
    plugin_log("ZadudadOzezor: %s device [%s]is upgrading \n", kName, usb_serial.c_str());

    auto protocol = gone->get_base_device();
    switch (gone->get_device_type()) {
    case 2: {
        const int status = gone->get_upgrade_status();
        plugin_log("ZadudadOzezor: %s: PX detect removal: serial=%s, upg-status=%d\n", kName, usb_serial.c_str(),
                   status);
        // Status 3 is the download, during which no self-reset is expected, so the loss is a
        // failure at once. With any other status, such as 5, the device may be restarting by
        // itself, and the result is left to the check.
        if (status == 3) {
            plugin_log("ZadudadOzezor: %s: PX plug out during downloading, report failure.\n", kName);
            reportFirmwareUpgradeResult(usb_serial, -1);
        } else {
            start_self_reset_check(self_reset_kind::px, status, usb_serial);
        }
        return;
    }
    case 1: {
        plugin_log("ZadudadOzezor: %s: QARO plug out while upgrading, current status is %d\n", kName,
                   gone->get_upgrade_status());
        const int status = gone->get_upgrade_status();
        plugin_log("ZadudadOzezor: %s: QARO detect removal: serial=%s, upg_status=%d\n", kName, usb_serial.c_str(),
                   status);
        // Only a loss during the download is reported for this type. With any other status nothing
        // is sent from here and no check is started.
        if (status == 3) {
            plugin_log("ZadudadOzezor: %s: QARO plug out during downloading, report failure.\n", kName);
            reportFirmwareUpgradeResult(gone->get_usb_serial(), -1);
        }
        return;
    }
    case 6: {
        if (!protocol) {
            return;
        }
        // For this type and the default one the status comes from the base device, not from the
        // device itself, hence the null test before it.
        const int status = protocol->get_upgrade_status();
        if (gone->get_product_id() == 28) {
            if (status != 3) {
                reportFirmwareUpgradeResult(usb_serial, -1);
            }
            return;
        }
        // Statuses 4 and 6 end without a report. Status 5, for example, goes on to the tests below
        // and ends in -1.
        if (status == 4 || status == 6) {
            return;
        }
        // Only status 2 gives a Zintra device time to come back. In any other status that gets
        // this far its loss is reported at once, as for the rest of this type.
        if (gone->is_zintra() && status == 2) {
            start_self_reset_check(self_reset_kind::zintra, status, usb_serial);
            return;
        }
        plugin_log("ZadudadOzezor: %s: headset disconnected during upgrading, sn %s\n", kName, usb_serial.c_str());
        reportFirmwareUpgradeResult(gone->get_usb_serial(), -1);
        return;
    }
    default: {
        if (!protocol) {
            return;
        }
        const int status = protocol->get_upgrade_status();
        // Besides the silent statuses 4 and 6, an upgrade type other than 1 also ends here without
        // a report.
        if (protocol->get_upgrade_type() == 1 && status != 4 && status != 6) {
            plugin_log("ZadudadOzezor: %s: headset disconnected during upgrading, sn %s\n", kName, usb_serial.c_str());
            reportFirmwareUpgradeResult(gone->get_usb_serial(), -1);
        }
        return;
    }
    }
}

// Withdraws the offered upgrades that the lost connection carried. Each serial is dropped only if
// an upgrade is on record for it, and a headset's entry stays if the headset is listed under
// another connection. Called with device_mutex_ held, as part of the removal.
void device_mgr::drop_upgrade_entry(const std::shared_ptr<device>& gone)
{
    constexpr const char* kName = "headset_plugin::device_mgr::reportDeviceDisconnected";
    const std::string upg_serial = gone->get_upg_serial();
    const std::string headset_serial = gone->get_headset_serial();
    plugin_log("ZadudadOzezor: %s: serial[%s], headset serial[%s]\n", kName, upg_serial.c_str(),
               headset_serial.c_str());
    const int product = gone->get_product_id();

    // Products 28 and 29 stand for a headset behind the adapter. If the headset has no upgrade on
    // record, this block is skipped and the general rule at the end looks at the adapter's own
    // serial.
    if ((product == 28 || product == 29) && is_upgrade_available(headset_serial)) {
        const std::string type = get_connect_type(headset_serial);
        // The connection type is compared as exact text. If it reads "Bluetooth" when the adapter
        // is pulled, the headset is still reachable that way and its entry stays.
        if (type != "Varen USB HD Adapter") {
            plugin_log("ZadudadOzezor: %s: current connetType is:[%s] not same as Varen USB HD Adapter,  serial[%s], "
                       "don't remove data\n",
                       kName, type.c_str(), headset_serial.c_str());
        } else {
            plugin_log("ZadudadOzezor: %s: dongle: try to report device remove to UI serial[%s]\n", kName,
                       headset_serial.c_str());
            drop_upgrade(headset_serial);
        }
        // The adapter's own entry is judged separately: it goes even when the headset's entry was
        // kept just above.
        if (!upg_serial.empty() && is_upgrade_available(upg_serial)) {
            plugin_log("ZadudadOzezor: %s: send event remove UI serial[%s]\n", kName, upg_serial.c_str());
            drop_upgrade(upg_serial);
        }
        return;
    }
    // The mirror case for product 27: the headset's entry goes only if Bluetooth is the recorded
    // connection, and upg_serial is not looked at.
    if (product == 27 && is_upgrade_available(headset_serial)) {
        const std::string type = get_connect_type(headset_serial);
        if (type != "Bluetooth") {
            plugin_log("ZadudadOzezor: %s: current connetType is:[%s] not same as Bluetooth,  serial[%s], don't remove "
                       "data\n",
                       kName, type.c_str(), headset_serial.c_str());
        } else {
            plugin_log("ZadudadOzezor: %s: BT: try to report device remove to UI serial[%s]\n", kName,
                       headset_serial.c_str());
            drop_upgrade(headset_serial);
        }
        return;
    }
    plugin_log("ZadudadOzezor: %s: try to report device remove to UI serial[%s]\n", kName, upg_serial.c_str());
    // At most one entry is dropped here, with upg_serial preferred. The headset serial is tried
    // only if the first one is empty or has no upgrade on record.
    if (!upg_serial.empty() && is_upgrade_available(upg_serial)) {
        drop_upgrade(upg_serial);
    } else if (!headset_serial.empty() && is_upgrade_available(headset_serial)) {
        drop_upgrade(headset_serial);
    }
}

// ---- self-reset checks -------------------------------------------------------------------------

void device_mgr::set_self_reset_waits(std::chrono::milliseconds px_wait, std::chrono::milliseconds zintra_wait)
{
    std::lock_guard lock(self_reset_mutex_);
    px_self_reset_wait_ = px_wait;
    zintra_self_reset_wait_ = zintra_wait;
}

void device_mgr::start_self_reset_check(self_reset_kind kind, int status, const std::string& serial)
{
    // Registered before the device can come back: the return is noted under the same lock that
    // enumeration takes after this removal has released device_mutex_.
    auto check = std::make_shared<self_reset_check>();
    check->serial = serial;
    std::lock_guard lock(self_reset_mutex_);
    // Once the stop has begun, the list of threads has been taken away for joining. A thread
    // started now would be missed by that join.
    if (self_reset_stopping_) {
        return;
    }
    // Read under the lock that set_self_reset_waits takes, and handed to the thread as a copy.
    const std::chrono::milliseconds wait = kind == self_reset_kind::px ? px_self_reset_wait_ : zintra_self_reset_wait_;
    // Entered before the thread starts. The lock is held until this method returns, so the new
    // thread can begin its wait only when the entry and its handle are both in place.
    self_reset_checks_.push_back(check);
    try {
        // The thread may use the manager without holding it: the stop and the destructor join it.
        self_reset_threads_.push_back(start_plugin_thread([this, kind, status, check, wait] {
            plugin_control::reporting_scope reports(host());
            run_self_reset_check(kind, status, check, wait);
        }));
    } catch (const std::system_error&) {
        plugin_log("ZadudadOzezor: %s: unable to start the self-reset check for %s\n",
                   "headset_plugin::device_mgr::reportDeviceDisconnected", serial.c_str());
        // Without a thread nobody else would erase this entry, so it is taken out here.
        std::erase(self_reset_checks_, check);
    }
}

// Wakes the waiting checks and joins their threads. Afterwards no new check starts, and the woken
// ones end without reporting a failure. A second call finds an empty list and has nothing to join.
void device_mgr::end_self_reset_checks()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(self_reset_mutex_);
        self_reset_stopping_ = true;
        // The handles move to a local list so that the joins run without the lock. Each check
        // needs self_reset_mutex_ to wake and to erase its entry, so joining under the lock would
        // wait forever.
        threads.swap(self_reset_threads_);
    }
    self_reset_cv_.notify_all();
    for (auto& thread : threads) {
        // A check that ends up stopping the manager itself cannot wait for its own end.
        join_or_let_go(thread);
    }
}

// Body of the check thread. It has three outcomes: a device that came back is only logged, a wait
// that ran out reports -2, and a stop of the manager ends it silently. If the device is back and
// the stop has begun as well, the return wins.
void device_mgr::run_self_reset_check(self_reset_kind kind, int status, const std::shared_ptr<self_reset_check>& check,
                                      std::chrono::milliseconds wait)
{
    const std::string& serial = check->serial;
    bool back = false;
    bool stopping = false;
    {
        std::unique_lock lock(self_reset_mutex_);
        // The condition is tested before sleeping and after each wake-up, so a return noted before
        // the wait began is not missed and a wake-up for another check does not end this one. The
        // lock is free while the thread sleeps.
        self_reset_cv_.wait_for(lock, wait, [&] { return self_reset_stopping_ || check->back; });
        // The flags are read again under the lock, because the end of the wait does not tell which
        // of them caused it. If neither is set, the time ran out.
        back = check->back;
        stopping = self_reset_stopping_;
        // Erased under the same lock that read the flags, so a return is either seen by this check
        // or finds no entry. The report below is made after the lock is released.
        std::erase(self_reset_checks_, check);
    }
    if (kind == self_reset_kind::px) {
        constexpr const char* kName = "headset_plugin::device_mgr::reportDeviceDisconnected::<lambda_1>::operator ()";
        if (back) {
            // The status is the one from the moment of removal and only chooses the wording: 4 and
            // 5 have their own text, and any other value gives the last one.
            const char* when = status == 4 ? "after dock finish upgrade"
                               : status == 5 ? "during hs upgrading"
                                             : "during bt upgrading";
            plugin_log("ZadudadOzezor: %s: PX does self-reset %s\n ", kName, when);
        } else if (!stopping) {
            plugin_log("ZadudadOzezor: %s: PX plug out during upgrading phase %d, report HS_UNPLUG.\n", kName, status);
            reportFirmwareUpgradeResult(serial, -2);
        }
        return;
    }
    constexpr const char* kName = "headset_plugin::device_mgr::reportDeviceDisconnected::<lambda_2>::operator ()";
    if (back) {
        plugin_log("ZadudadOzezor: %s: Zintra self-reboot to otp\n ", kName);
    } else if (!stopping) {
        plugin_log("ZadudadOzezor: %s: Zintra plug out during upgrading, report HS_UNPLUG.\n", kName);
        reportFirmwareUpgradeResult(serial, -2);
    }
}

// ---- lookups and small services ----------------------------------------------------------------

std::shared_ptr<device> device_mgr::find_device_by_id(const std::string& id) const
{
    // Without this test an empty key would match the first device whose id is not set yet. The two
    // lookups below have the same guard.
    if (id.empty()) {
        return nullptr;
    }
    std::lock_guard lock(device_mutex_);
    for (const auto& [serial, candidate] : varen_devices_) {
        // add_device may replace the device id with the one the host remembers. The instance id is
        // compared as well, so a key of either form leads to the device.
        if (candidate->get_instance_id() == id || candidate->get_device_id() == id) {
            return candidate;
        }
    }
    return nullptr;
}

// Compares the headset serial too, which is not the map key, so a plain find in the map would not
// do.
std::shared_ptr<device> device_mgr::find_device_by_any_serial(const std::string& serial) const
{
    if (serial.empty()) {
        return nullptr;
    }
    std::lock_guard lock(device_mutex_);
    for (const auto& [key, candidate] : varen_devices_) {
        if (candidate->get_headset_serial() == serial || candidate->get_usb_serial() == serial) {
            return candidate;
        }
    }
    return nullptr;
}

std::shared_ptr<device> device_mgr::find_device_by_url(const std::string& url) const
{
    if (url.empty()) {
        return nullptr;
    }
    std::lock_guard lock(device_mutex_);
    for (const auto& [key, candidate] : varen_devices_) {
        if (candidate->get_device_url() == url) {
            return candidate;
        }
    }
    return nullptr;
}

// Ids win over serials: a key that is the serial of one device and the id of another gives the
// second. Each walk locks for itself, so a device may come or go between them unless the caller
// already holds device_mutex_, as is_device_active does.
std::shared_ptr<device> device_mgr::find_device_by_key(const std::string& key) const
{
    auto found = find_device_by_id(key);
    return found ? found : find_device_by_any_serial(key);
}

// May be given null: remove_device passes the other role's pointer even if that place is empty.
// Without a management object the call does nothing.
void device_mgr::track(const std::shared_ptr<device>& tracked)
{
    if (auto mgmt = get_mgmt_mgr()) {
        mgmt->set_tracking_device(tracked);
    }
}

void device_mgr::untrack(const std::shared_ptr<device>& tracked)
{
    if (auto mgmt = get_mgmt_mgr()) {
        mgmt->untrack_device(tracked);
    }
}

void device_mgr::report_log_fetch_status(const std::string& serial, const std::string& name, int status)
{
    reportLogFecthStatus(serial, name, status);
}

// Without a management object no configuration can have been fetched, so the answer is false.
bool device_mgr::is_resettable()
{
    auto mgmt = get_mgmt_mgr();
    return mgmt ? mgmt->is_config_fetched() : false;
}

} // namespace headset_plugin
