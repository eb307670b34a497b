/*
 * SetUp replaces the process-wide services, HID backend, pause function, family factory and device
 * hooks, so that what a device does ends up in lists a test can read. Family calls, UI notices,
 * pauses and hook reports share one journal and can be compared in order, while management posts,
 * setting responses and camera opens are kept in lists of their own. When a device asks the
 * factory for a family, it gets a recorder that holds the shared journal and a weak reference to
 * its owner. The lists are locked because devices run threads, and their readers return copies.
 * TearDown stops those threads before it takes the replacements out again.
 */
#pragma once

// Pieces of the protocol-family tests: recording objects for each family face (they note every
// call and, unless told otherwise, every report they are asked to write), a management manager and
// neighbours that record what the base tells them, and a fixture that runs a plug-in manager with
// them so the base reaches them the way it does in the plug-in.

#include "control/flat_device_api.h"
#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device/base_device.h"
#include "device/device.h"
#include "device/device_cache.h"
#include "device/device_pause.h"
#include "device/hid_access.h"
#include "device/protocol_families.h"
#include "testing/Eventually.h"
#include "testing/hid/SimHidBackend.h"
#include "device/tests/sim_device_pages.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/plugin/fake_plugin_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace family_tests {

using device_tests::concat;
using device_tests::kTelephony;
using device_tests::kVendorPage;
using device_tests::kZibDfuPage;
using device_tests::openSimPage;
using device_tests::plugSimDevice;

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::eventually;

// Entries from different threads stand in the order in which they took the lock. Users hold the
// journal by shared_ptr, so a hook that still has one can note into it after the fixture has let
// go.
class Journal {
public:
    void note(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // The result is a snapshot: it can be walked while other threads go on noting, but it does not
    // grow, so a test that waits for a call has to ask again.
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_; // guarded by mutex_
};

// "write 20 01 14/3": the first three bytes and the length of a written report.
inline std::string describeWrite(const uint8_t* report, int length)
{
    // The longest text is 26 characters ("write ", three hex pairs with two spaces, a slash and an
    // 11-character int) plus the terminator, so 48 bytes always suffice.
    char text[48];
    // Bytes beyond the length are printed as 00 and not read, so a null report is fine with length
    // 0. The report {9, 2} becomes "write 09 02 00/2", where the length tells the missing third
    // byte from a real zero.
    std::snprintf(text, sizeof text, "write %02x %02x %02x/%d", length > 0 ? report[0] : 0, length > 1 ? report[1] : 0,
                  length > 2 ? report[2] : 0, length);
    return text;
}

// Implements the base's pure operations by noting them; the face's own operations are noted by
// the per-family classes below.
template <typename Face>
class Recorder : public Face {
public:
    // The owner is passed on as a weak reference, so a recorder does not by itself keep its device
    // alive.
    Recorder(std::weak_ptr<headset_plugin::device> owner, std::shared_ptr<Journal> journal)
        : Face(std::move(owner))
        , journal_(std::move(journal))
    {
    }

    void request_headset_status() override { note("request_headset_status"); }
    // Notes nothing, so a stopped status thread leaves no entry in the journal.
    void stop_status_thread() override {}
    void query_headset() override { note("query_headset"); }
    void process_headset_response(const std::uint8_t* report, int length) override
    {
        std::lock_guard lock(mutex_);
        // Copies the bytes, so the caller may reuse its buffer. The length must not be negative
        // here, since it is used unclamped. Nothing goes to the journal; processed() is the way to
        // see these reports.
        processed_.emplace_back(report, report + length);
    }
    int set_config_setting(int usage_id, int value) override
    {
        note("set_config_setting " + std::to_string(usage_id) + " " + std::to_string(value));
        // The answers differ, 1 here and 7 from set_zrp_setting, so a value passed up by the base
        // shows which of the two was called.
        return 1;
    }
    int set_zrp_setting(int usage_id, int type, int value) override
    {
        note("set_zrp_setting " + std::to_string(usage_id) + " " + std::to_string(type) + " " + std::to_string(value));
        return 7;
    }
    // Answers -1 whatever the arguments and notes nothing, so no firmware file is touched.
    int upgrade_firmware(const std::string&, const std::string&) override { return -1; }
    int check_firmware_upgradable(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return 0;
    }
    void close_firmware_file() override {}
    // Follows the base's own reset state and ignores the argument. The "this->" is required
    // because the name comes from a base that depends on the template parameter.
    bool is_reset_complete(int) override { return !this->is_reset_in_progress(); }
    void restore_setting() override { note("restore_setting"); }
    void batch_reset(const std::vector<std::pair<int, int>>& items) override
    {
        // Only the number of pairs is noted: two pairs give "batch_reset 2", whatever they
        // contain.
        note("batch_reset " + std::to_string(items.size()));
    }
    bool set_config_setting_short(int usage_id, int first, int second) override
    {
        note("set_config_setting_short " + std::to_string(usage_id) + " " + std::to_string(first) + " " +
             std::to_string(second));
        return true;
    }
    int get_config_usage_id(int config_type) override
    {
        // Looks up what the test put into config_usage_. A type without an entry gives -1, and
        // find() keeps the lookup from adding one.
        auto found = config_usage_.find(config_type);
        return found == config_usage_.end() ? -1 : found->second;
    }
    std::string get_setting_name(int usage_id) override
    {
        auto found = setting_names_.find(usage_id);
        return found == setting_names_.end() ? std::string() : found->second;
    }
    bool use_write_queue() override { return queue_writes_; }

    // Notes the report and answers true, or takes the base's real output path when passing.
    bool write_hid(const std::uint8_t* report, int length) override
    {
        {
            // The inner scope releases mutex_ before the journal and the base are called. The
            // mutex is not recursive, so holding it through Face::write_hid would deadlock if that
            // path came back to a locked method of this recorder.
            std::lock_guard lock(mutex_);
            // A negative length is stored as an empty report; without the clamp the range would
            // end before it begins.
            written_.emplace_back(report, report + std::max(length, 0));
        }
        note(describeWrite(report, length));
        // The qualified name skips virtual dispatch; a plain write_hid call would land here again
        // without end. The report has been recorded by now, so it is listed even when the base's
        // write fails.
        return pass_writes_ ? Face::write_hid(report, length) : true;
    }

    // Holds the full reports, of which the journal shows only the first three bytes and the
    // length. The two are cleared separately: clearWritten() leaves the journal's "write" lines in
    // place.
    std::vector<Bytes> written() const
    {
        std::lock_guard lock(mutex_);
        return written_;
    }
    void clearWritten()
    {
        std::lock_guard lock(mutex_);
        written_.clear();
    }
    std::vector<Bytes> processed() const
    {
        std::lock_guard lock(mutex_);
        return processed_;
    }
    void putSetting(int usage_id, int value)
    {
        // Writes straight into the base's settings under the base's own mutex, not mutex_. No
        // set_config_setting call is made or noted, and an earlier value for the same usage id is
        // replaced.
        std::lock_guard lock(this->settings_mutex_);
        this->settings_[usage_id] = value;
    }

    // This and the three members below are read without a lock, so set them before another thread
    // can call the recorder.
    bool queue_writes_ = false;
    bool pass_writes_ = false;
    std::map<int, int> config_usage_;
    std::map<int, std::string> setting_names_;

protected:
    // Protected so that the per-family classes can note their own operations in the same journal.
    void note(const std::string& call) { journal_->note(call); }

private:
    std::shared_ptr<Journal> journal_;
    mutable std::mutex mutex_;
    std::vector<Bytes> written_;   // guarded by mutex_
    std::vector<Bytes> processed_; // guarded by mutex_
};

// A protocol object that belongs to no family face.
class PlainFamily : public Recorder<headset_plugin::base_device> {
public:
    using Recorder::Recorder;
};

class QaroFamily : public Recorder<headset_plugin::qaro_family> {
public:
    using Recorder::Recorder;
    void get_firmware_version() override { note("get_firmware_version"); }
};

class PxFamily : public Recorder<headset_plugin::px_family> {
public:
    using Recorder::Recorder;
    void start_varen_hid_prot_ver_neg() override { note("start_varen_hid_prot_ver_neg"); }
    void request_firmware_version() override { note("request_firmware_version"); }
    void request_docker_serial_number() override { note("request_docker_serial_number"); }
    void query_headset_serial() override { note("query_headset_serial"); }
    void enable_log() override { note("enable_log"); }
};

class ObFamily : public Recorder<headset_plugin::ob_family> {
public:
    using Recorder::Recorder;
    void request_serial_num() override { note("request_serial_num"); }
    void enable_log() override { note("enable_log"); }
};

template <typename Face>
class AccessoriesRecorder : public Recorder<Face> {
public:
    using Recorder<Face>::Recorder;
    // Here the base still depends on Face, so note() is found only through "this->". The classes
    // that derive from a concrete Recorder can call it directly.
    void request_serial_num() override { this->note("request_serial_num"); }
    void request_device_name() override { this->note("request_device_name"); }
    void request_device_type() override { this->note("request_device_type"); }
    void request_config_model() override { this->note("request_config_model"); }
    void request_friendly_name() override { this->note("request_friendly_name"); }
    void enable_log() override { this->note("enable_log"); }
};

using AccessoriesFamily = AccessoriesRecorder<headset_plugin::accessories_family>;

// One object with two faces. The inherited constructors take the owner and journal for the
// accessories side, while the zib_family part is default constructed. The object converts to
// base_device through the accessories side.
class ZibFamily : public AccessoriesRecorder<headset_plugin::accessories_family>, public headset_plugin::zib_family {
public:
    using AccessoriesRecorder::AccessoriesRecorder;
    void request_dongle_version() override { note("request_dongle_version"); }
    void request_dongle_connection_status() override { note("request_dongle_connection_status"); }
    void request_pairing_status() override { note("request_pairing_status"); }
    void get_pair_info(int& pair_state, bool& connected, bool& connecting) override
    {
        // A fixed answer of a connected headset with no connection under way. It is not noted, and
        // the same holds for get_connected and get_history below.
        pair_state = 2;
        connected = true;
        connecting = false;
    }
    void get_connected(std::string& first, std::string& second) override
    {
        first = "HS-NAME";
        second = "HS-SERIAL";
    }
    std::vector<std::string> get_history() override { return {"A", "B"}; }
    bool request_zib_setting(int setting_id, const std::string& value) override
    {
        // Setting 5 with the value "on" is noted as "request_zib_setting 5 on"; an empty value
        // leaves a trailing space.
        note("request_zib_setting " + std::to_string(setting_id) + " " + value);
        return true;
    }
    void request_reset_zib() override { note("request_reset_zib"); }
};

// What the base tells the management manager.
struct Post {
    std::string kind; // "inventory" or "analytics"
    int state = 0;    // connection state or usage state
    int adapterType = 0;
    std::string serial;

    // Compares all four fields, so lists of posts can be checked against an expected list in one
    // assertion.
    bool operator==(const Post& other) const
    {
        return kind == other.kind && state == other.state && adapterType == other.adapterType && serial == other.serial;
    }
};

// GoogleTest finds this operator through the namespace of Post and uses it in failure messages. It
// is inline because a header may be included by several sources.
inline std::ostream& operator<<(std::ostream& out, const Post& post)
{
    return out << post.kind << "(" << post.state << ", adapter " << post.adapterType << ", " << post.serial << ")";
}

// Inventory and analytics posts go into one list, so their order among each other is kept.
// Readiness has a second list, which cannot tell whether a change came before or after a given
// post.
class RecordingMgmt : public plugin_fakes::FakeMgmtMgr {
public:
    void inventory_post(std::shared_ptr<headset_plugin::device_cache> device, int connection_state,
                        int adapter_type) override
    {
        std::lock_guard lock(mutex_);
        // The serial is read at the moment of the post, so a later change of the device does not
        // alter the record. The device must not be null, and get_headset_serial() runs with mutex_
        // held.
        posts_.push_back({"inventory", connection_state, adapter_type, device->get_headset_serial()});
    }
    void analytics_post(std::shared_ptr<headset_plugin::device_cache> device, int usage_state, int adapter_type,
                        const std::map<std::string, std::string>&) override
    {
        std::lock_guard lock(mutex_);
        // The map of analytics values is dropped; a test sees only usage state, adapter type and
        // serial.
        posts_.push_back({"analytics", usage_state, adapter_type, device->get_headset_serial()});
    }
    void set_device_ready(bool ready) override
    {
        std::lock_guard lock(mutex_);
        readiness_.push_back(ready);
    }

    std::vector<Post> posts() const
    {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::vector<bool> readiness() const
    {
        std::lock_guard lock(mutex_);
        return readiness_;
    }
    void clear()
    {
        // Both lists are emptied under one lock, so no reader finds one cleared and the other not
        // yet.
        std::lock_guard lock(mutex_);
        posts_.clear();
        readiness_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Post> posts_;     // guarded by mutex_
    std::vector<bool> readiness_; // guarded by mutex_
};

// Both getters hand out the same manager, made together with the service. Stopping does nothing,
// so the records stay readable after the plug-in has stopped it.
class RecordingMgmtService : public headset_plugin::mgmt_service {
public:
    std::shared_ptr<headset_plugin::mgmt_api> get_or_create_mgmt_mgr() override { return manager; }
    std::shared_ptr<headset_plugin::mgmt_api> current_mgmt_mgr() override { return manager; }
    void stop_mgmt_mgr() override {}
    bool is_mgmt_shuting_down() override { return shutting_down; }

    std::shared_ptr<RecordingMgmt> manager = std::make_shared<RecordingMgmt>();
    // Atomic because a test may flip it while plug-in threads ask.
    std::atomic<bool> shutting_down{false};
};

class RecordingSettings : public plugin_fakes::FakeSettingMgmt {
public:
    using FakeSettingMgmt::FakeSettingMgmt;

    void setting_data_response(const std::string& serial, int usage_id) override
    {
        std::lock_guard lock(mutex_);
        // One line per response, the serial first: serial "S1" with usage id 12 gives "S1 12".
        responses_.push_back(serial + " " + std::to_string(usage_id));
    }
    int get_upgrade_source(const std::string&) override { return upgrade_source; }

    std::vector<std::string> responses() const
    {
        std::lock_guard lock(mutex_);
        return responses_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        responses_.clear();
    }

    // The answer for whatever serial is asked about, -1 until a test sets another.
    std::atomic<int> upgrade_source{-1};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> responses_; // guarded by mutex_
};

class RecordingUi : public plugin_fakes::FakeUiBridge {
public:
    // Takes two journals: the service journal goes to the base fake, and the overrides below note
    // into the other. That one is shared with the family recorders, so UI notices can be ordered
    // against family calls.
    RecordingUi(std::shared_ptr<plugin_fakes::ServiceJournal> journal, std::shared_ptr<Journal> calls)
        : FakeUiBridge(std::move(journal))
        , calls_(std::move(calls))
    {
    }
    void notify_connection_state(bool connected) override
    {
        calls_->note(std::string("ui.connection ") + (connected ? "1" : "0"));
    }
    void notify_upgrade_result(int result) override { calls_->note("ui.upgrade_result " + std::to_string(result)); }

private:
    std::shared_ptr<Journal> calls_;
};

class RecordingChannel : public plugin_fakes::FakeDataChannel {
public:
    void build_user_in_meeting(headset_plugin::json_callback sender) override
    {
        // Counted before the sender runs and also when the sender is empty, so the count covers
        // queries that got no answer. A sender that is set is called at once, on the caller's
        // thread.
        ++meetingQueries;
        if (sender) {
            sender(R"({"cmd":"userInMeeting"})");
        }
    }
    std::atomic<int> meetingQueries{0};
};

// A camera manager whose answer to an open is scripted; it keeps the property callback.
class ScriptedUvc : public plugin_fakes::FakeUvc {
public:
    using FakeUvc::FakeUvc;

    int open_uvc_device(int product_id, const std::string& name, const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        // Each attempt is listed as "id name serial", whatever the scripted answer is, so refused
        // opens show up too.
        opens_.push_back(std::to_string(product_id) + " " + name + " " + serial);
        return open_answer;
    }
    void registerPropUpdateCallback(const std::string&, const std::string&, plugin_uvc::prop_update_callback callback) override
    {
        std::lock_guard lock(mutex_);
        // Keeps only the latest callback and ignores the two strings, so a second registration
        // replaces the first.
        callback_ = std::move(callback);
    }
    void getDeviceModelColor(const std::string& model, std::string& colour) override
    {
        // A model other than the one named clears the caller's string instead of leaving its old
        // content.
        colour = model == "Vistora 1080p" ? "graphite" : "";
    }

    std::vector<std::string> opens() const
    {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    // Returns a copy, so the test calls it without holding mutex_ and it may safely lead back into
    // this object. It is empty until something registers.
    plugin_uvc::prop_update_callback callback() const
    {
        std::lock_guard lock(mutex_);
        return callback_;
    }

    std::atomic<int> open_answer{1};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opens_;           // guarded by mutex_
    plugin_uvc::prop_update_callback callback_; // guarded by mutex_
};

// A plug-in manager with recording neighbours (device manager mode 1, registered), the simulated
// HID bus, a family factory that makes recording families, and pauses that are only noted.
class FamilyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A process-wide flag, so it is set for each test rather than left as an earlier test had
        // it.
        plugin_control::multiple_upgrade_enabled = false;
        // The settings recorder goes in before the bundle is taken from the fakes; the other four
        // are laid over the bundle afterwards.
        fakes.setting_mgmt = settings;
        auto wired = fakes.services();
        wired.mgmt = mgmt;
        wired.ui = ui;
        wired.data_channel = channel;
        wired.uvc = uvc;
        // Set before the plug-in manager is obtained, so that the recorders are already in place
        // when it starts.
        plugin_control::set_plugin_services(wired);
        plugin_control::getOrCreatePluginManager(logger);
        headset_plugin::hid::set_hid_backend(bus);
        // The replacement notes the pause and returns without sleeping: 200 ms becomes "pause
        // 200". This lambda and the hooks below capture the journal itself and not the fixture.
        headset_plugin::set_pause_function(
            [journal = calls](std::chrono::milliseconds pause) { journal->note("pause " + std::to_string(pause.count())); });
        // Captures the fixture, so it must not outlive it; TearDown takes the factory out.
        headset_plugin::set_family_factory([this](headset_plugin::protocol_family family,
                                                  std::weak_ptr<headset_plugin::device> owner) {
            return makeFamily(family, std::move(owner));
        });
        // Starts from the default hooks, so those not replaced below keep their normal behaviour.
        headset_plugin::device_hooks hooks = headset_plugin::default_device_hooks();
        hooks.report_color_code = [journal = calls](const std::string& serial, const std::string& colour) {
            journal->note("colour " + serial + " " + colour);
        };
        hooks.report_prop_change = [journal = calls](const std::string& id, const std::string& name,
                                                     const std::string& serial, int property, int value) {
            journal->note("prop " + id + " " + name + " " + serial + " " + std::to_string(property) + " " +
                          std::to_string(value));
        };
        hooks.ruvo_available = [journal = calls](bool available, const std::string& id, const std::string& name,
                                                 const std::string& serial) {
            journal->note(std::string("ruvo ") + (available ? "1 " : "0 ") + id + " " + name + " " + serial);
        };
        hooks.remove_headset_with_serial = nullptr;
        headset_plugin::set_device_hooks(hooks);
    }

    void TearDown() override
    {
        // Threads are stopped first, because a running device could still reach the factory, hooks
        // and services that are taken away below. Only devices from makeDevice are in this list; a
        // test that constructs one itself must stop it itself.
        for (auto& made : devices) {
            made->stop_device_thread();
        }
        devices.clear();
        headset_plugin::set_family_factory(nullptr);
        headset_plugin::set_pause_function(nullptr);
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        // The manager is stopped while the services and the HID backend are still in place, so its
        // shutdown can use them.
        plugin_control::PluginManager::stopPluginManager();
        plugin_control::reset_plugin_services();
        headset_plugin::hid::set_hid_backend(nullptr);
    }

    std::shared_ptr<headset_plugin::base_device> makeFamily(headset_plugin::protocol_family family,
                                                            std::weak_ptr<headset_plugin::device> owner)
    {
        using headset_plugin::protocol_family;
        // Noted before anything is built, so "make" stands ahead of whatever the new object notes.
        // It also appears for the generic family, for which a null pointer is returned.
        calls->note(std::string("make ") + headset_plugin::family_name(family));
        std::shared_ptr<headset_plugin::base_device> made;
        switch (family) {
        case protocol_family::qaro:
            made = std::make_shared<QaroFamily>(owner, calls);
            break;
        case protocol_family::px:
            made = std::make_shared<PxFamily>(owner, calls);
            break;
        case protocol_family::ob:
            made = std::make_shared<ObFamily>(owner, calls);
            break;
        case protocol_family::zib:
            made = std::make_shared<ZibFamily>(owner, calls);
            break;
        case protocol_family::accessories: {
            auto accessories = std::make_shared<AccessoriesFamily>(owner, calls);
            // The owner was copied, not moved, into the recorder above, so it can still be locked
            // here. An expired owner counts as product 0, which does not queue.
            auto held = owner.lock();
            const int product = held ? held->get_product_id() : 0;
            // Products 64, 65 and 70 queue their writes, while 66, for example, writes directly.
            // The flag is set before the object is handed out because it is read without a lock.
            accessories->queue_writes_ = product == 64 || product == 65 || product == 70;
            made = accessories;
            break;
        }
        case protocol_family::generic:
            // No device of these tests chooses it: the device object never picks the generic family.
            break;
        }
        // The factory may run on another thread than the test, so the latest family is stored
        // under a lock. Each call replaces it, with null for the generic family.
        std::lock_guard lock(made_mutex);
        lastMade = made;
        return made;
    }

    std::shared_ptr<headset_plugin::device> makeDevice(int productId, const std::string& usbSerial = "USB-1",
                                                       int vendorId = headset_plugin::kVarenVendorId)
    {
        auto made = std::make_shared<headset_plugin::device>(vendorId, productId, "", usbSerial, 0, 0x11223344);
        // The list keeps the device alive until TearDown, which stops its thread, even if the test
        // drops its own pointer.
        devices.push_back(made);
        return made;
    }

    // A device of the product with an accessories-face recorder bound to it (pages closed).
    template <typename Family = AccessoriesFamily>
    std::shared_ptr<Family> attach(const std::shared_ptr<headset_plugin::device>& target)
    {
        // Goes past the factory: no "make" entry is noted, made() does not change, and
        // queue_writes_ stays false even for product 64 unless the test sets it.
        auto family = std::make_shared<Family>(target, calls);
        target->set_base_device(family);
        return family;
    }

    std::shared_ptr<testing_support::SimHidDevice> plug(uint16_t productId, Bytes descriptor,
                                                        const std::string& path = "/dev/hidraw0",
                                                        uint16_t vendorId = headset_plugin::kVarenVendorId)
    {
        return plugSimDevice(*bus, productId, std::move(descriptor), path, vendorId);
    }

    void openPage(headset_plugin::device& target, const testing_support::SimHidDevice& sim, uint16_t usagePage, int page)
    {
        openSimPage(target, sim, usagePage, page);
    }

    // The family the factory made last, or null if it has not run yet.
    std::shared_ptr<headset_plugin::base_device> made()
    {
        std::lock_guard lock(made_mutex);
        return lastMade;
    }

    std::size_t logCount(const std::string& part) const
    {
        auto lines = logger->lines();
        // Counts lines, not occurrences: a line that contains the text twice counts once.
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    // The calls noted since the last clear, without the lines the filter names.
    std::vector<std::string> callsWithout(const std::string& prefix) const
    {
        auto all = calls->entries();
        // rfind with position 0 tests only the start of the entry, so "pause " drops "pause 200"
        // but keeps an entry with that text further on. Only the copy is filtered; the journal
        // keeps its entries.
        std::erase_if(all, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        return all;
    }

    // Members are initialised in the order of declaration. The fakes come first because settings,
    // ui and uvc take their journal, and calls has to stand before ui, which copies that pointer.
    plugin_fakes::FakePluginServices fakes;
    std::shared_ptr<RecordingSettings> settings = std::make_shared<RecordingSettings>(fakes.journal);
    std::shared_ptr<RecordingMgmtService> mgmt = std::make_shared<RecordingMgmtService>();
    std::shared_ptr<Journal> calls = std::make_shared<Journal>();
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>(fakes.journal, calls);
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::shared_ptr<ScriptedUvc> uvc = std::make_shared<ScriptedUvc>(fakes.journal);
    std::shared_ptr<plugin_fakes::FakePluginLogger> logger = std::make_shared<plugin_fakes::FakePluginLogger>();
    std::shared_ptr<testing_support::SimHidBackend> bus = std::make_shared<testing_support::SimHidBackend>(50ms);
    std::vector<std::shared_ptr<headset_plugin::device>> devices;

private:
    std::mutex made_mutex;
    // Refers to its device only weakly, so holding it past TearDown does not keep the device
    // alive.
    std::shared_ptr<headset_plugin::base_device> lastMade; // guarded by made_mutex
};

// Report descriptors of the maker's further interfaces (telephony and vendor pages are shared).
// Consumer page: 63-byte input reports 2, 7, 18, 33 and output reports 6, 32, 35.
inline const Bytes kConsumerPage = {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,
    0x85, 0x02, 0x09, 0x02, 0x81, 0x02,
    0x85, 0x07, 0x09, 0x07, 0x81, 0x02,
    0x85, 0x12, 0x09, 0x12, 0x81, 0x02,
    0x85, 0x21, 0x09, 0x21, 0x81, 0x02,
    0x85, 0x06, 0x09, 0x06, 0x91, 0x02,
    0x85, 0x20, 0x09, 0x20, 0x91, 0x02,
    0x85, 0x23, 0x09, 0x23, 0x91, 0x02,
    0xC0,
};

} // namespace family_tests
