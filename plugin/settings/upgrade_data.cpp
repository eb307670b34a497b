/*
 * Holds the state of one device's firmware upgrade and can report simulated progress while the
 * real progress is unknown. The accessors and the deadline share one mutex.
 * start_ambigous_progress launches a background run that counts up, sends each count to the device
 * object and finally reports the upgrade as interrupted. A run goes on only while the running flag
 * is set and its generation is the latest, so a stop or a newer start ends it.
 */
#include "settings/upgrade_data.h"

#include "settings/accessories_data_channel.h"
#include "settings/settings_log.h"

#include <thread>
#include <utility>

namespace plugin_setting_mgmt {
namespace {

// The result the host shows as "upgradeInterrupted" (not -3, "deviceRemoved").
constexpr int kInterrupted = -2;
// Counts above the end by less than this are not reported; reaching it ends the run.
constexpr std::uint64_t kOvershoot = 5;

} // namespace

upgrade_data::upgrade_data(std::string serial, std::string device_url, std::string model, std::string version,
                           std::string connect_type, upgrade_progress_environment environment)
    : serial_(std::move(serial)),
      device_url_(std::move(device_url)),
      model_(std::move(model)),
      version_(std::move(version)),
      connect_type_(std::move(connect_type)),
      environment_(std::move(environment))
{
}

// Generates a locked getter and setter pair for a text member. The getter returns a copy, so the
// caller's text stays unchanged when another thread sets a new one.
#define UPGRADE_DATA_TEXT(name, member)                      \
    std::string upgrade_data::get_##name() const             \
    {                                                        \
        std::lock_guard lock(mutex_);                        \
        return member;                                       \
    }                                                        \
    void upgrade_data::set_##name(const std::string& value)  \
    {                                                        \
        std::lock_guard lock(mutex_);                        \
        member = value;                                      \
    }
// The same pair for small values. Each call locks on its own, so reading two members in a row does
// not give a consistent snapshot of both.
#define UPGRADE_DATA_VALUE(type, name, member)  \
    type upgrade_data::get_##name() const       \
    {                                           \
        std::lock_guard lock(mutex_);           \
        return member;                          \
    }                                           \
    void upgrade_data::set_##name(type value)   \
    {                                           \
        std::lock_guard lock(mutex_);           \
        member = value;                         \
    }

UPGRADE_DATA_TEXT(channel, channel_)
UPGRADE_DATA_TEXT(version_upgrade_to, version_upgrade_to_)
UPGRADE_DATA_TEXT(package_url, package_url_)
UPGRADE_DATA_TEXT(file_path, file_path_)
UPGRADE_DATA_TEXT(sha, sha_)
UPGRADE_DATA_TEXT(default_channel, default_channel_)
UPGRADE_DATA_TEXT(language_extension, language_extension_)
UPGRADE_DATA_VALUE(bool, user_canceled, user_canceled_)
UPGRADE_DATA_VALUE(bool, upgrade_available, upgrade_available_)
UPGRADE_DATA_VALUE(bool, upgradable, upgradable_)
UPGRADE_DATA_VALUE(bool, bt_hid_upgradable, bt_hid_upgradable_)
UPGRADE_DATA_VALUE(bool, upgrade_delayed, upgrade_delayed_)
UPGRADE_DATA_VALUE(int, upgrade_source, upgrade_source_)

#undef UPGRADE_DATA_TEXT
#undef UPGRADE_DATA_VALUE

void upgrade_data::setTicksToEnd(unsigned slot)
{
    std::lock_guard lock(mutex_);
    // This value clears the deadline and must be caught before the arithmetic, which would turn it
    // into an ordinary slot.
    if (slot == kNoDeadline) {
        tick_to_end_ = kNoDeadline;
        SETTINGS_LOG("plugin_setting_mgmt::upgrade_data::setTicksToEnd", "reset ticks ");
        return;
    }
    // The refresh timer's slots run 0..1439: a deadline past the last slot wraps to the cycle's start,
    // or it would never be met.
    tick_to_end_ = static_cast<int>((std::uint64_t{slot} + kDeadlineSlots) % kSlotCount);
    SETTINGS_LOG("plugin_setting_mgmt::upgrade_data::setTicksToEnd", "current_slot: %d, tick_to_end: %d  . ",
                 static_cast<int>(slot), tick_to_end_);
}

int upgrade_data::get_tick_to_end() const
{
    std::lock_guard lock(mutex_);
    return tick_to_end_;
}

void upgrade_data::start_ambigous_progress(const std::string& serial, int step, int interval, unsigned end)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // The new generation makes an earlier run end at its next check, even though running_ is
        // set again. All three values are in place before the new thread can look at them.
        generation = ++generation_;
        running_ = true;
        progress_ = 0;
    }
    SETTINGS_LOG("plugin_setting_mgmt::upgrade_data::start_ambigous_progress", "start new thread for the fake progress");
    // The captured self keeps this object alive for the whole run, so the object must already be
    // owned by a shared_ptr. The serial is copied because the caller's reference may not outlast
    // the call.
    const bool started = progress_work_.start([self = shared_from_this(), serial, step, interval, end, generation] {
        self->run_progress(serial, step, interval, end, generation);
    });
    // No run exists to use the flag, so it is taken back.
    if (!started) {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
}

void upgrade_data::stop_ambigous_progress()
{
    {
        std::lock_guard lock(mutex_);
        // Cleared under mutex_, so a run that is just about to wait in pause cannot miss the
        // notification.
        running_ = false;
    }
    stop_wake_.notify_all();
}

void upgrade_data::shut_down_progress()
{
    // The run is told to end first, so that it is already leaving its pause when progress_work_ is
    // stopped.
    stop_ambigous_progress();
    progress_work_.stop();
}

bool upgrade_data::still_current(std::uint64_t generation) const
{
    // Takes no lock, because pause calls it with mutex_ already held.
    return running_.load() && generation_.load() == generation;
}

void upgrade_data::pause(std::chrono::milliseconds duration, std::uint64_t generation)
{
    // A supplied sleep replaces the wait entirely, and stop_wake_ does not cut it short.
    if (environment_.sleep) {
        environment_.sleep(duration);
        return;
    }
    std::unique_lock lock(mutex_);
    // Returns early on a stop. The predicate sends a spurious wake-up back to waiting for the rest
    // of the time.
    stop_wake_.wait_for(lock, duration, [&] { return !still_current(generation); });
}

void upgrade_data::send(const std::string& json) const
{
    // Without a device object the text is dropped.
    if (environment_.device) {
        environment_.device->send_json(json);
    }
}

void upgrade_data::run_progress(const std::string& serial, int step, int interval, unsigned end,
                                std::uint64_t generation)
{
    static constexpr const char* kName = "plugin_setting_mgmt::upgrade_data::ambiguous_progress";
    headset_plugin::accessories_data_channel channel;
    const auto report = [&](int percentage) {
        channel.notifyDeviceRebooting(serial, model_, percentage, [this](const std::string& json) { send(json); });
    };

    SETTINGS_LOG(kName, "start fake progress: ");
    progress_ = 1;
    report(1);
    while (true) {
        // Checked on both sides of the pause: here for a stop during the last report, below for
        // one during the wait, so that neither is followed by another count.
        if (!still_current(generation)) {
            return;
        }
        SETTINGS_LOG(kName, "sleep for %d miliscond", interval);
        pause(std::chrono::milliseconds(interval), generation);
        if (!still_current(generation)) {
            SETTINGS_LOG(kName, "exit ambiguous report");
            return;
        }
        const int current = progress_ += step;
        SETTINGS_LOG(kName, "ambiguous progress : %d", current);
        // The unsigned view turns a negative count into a huge one: -1 becomes 4294967295, which
        // ends the run for any usual end instead of being reported.
        const std::uint64_t count = static_cast<unsigned>(current);
        // With end 100 and step 34 the counts are 1, 35, 69, 103 and 137: the first three are
        // reported, 103 is only logged as it is below 105, and 137 ends the run. A count equal to
        // end is still reported and the run goes on.
        if (count <= end) {
            report(current);
        } else if (count < std::uint64_t{end} + kOvershoot) {
            SETTINGS_LOG(kName, "ambiguous progress :%d exceed the target number", current);
        } else {
            break;
        }
    }
    SETTINGS_LOG(kName, "progress reach end:%d, exit ambiguous report, notify device is removed", static_cast<int>(end));
    // Reached only by counting past the end; a stopped or replaced run has returned above and
    // sends no result.
    if (environment_.device) {
        environment_.device->rmv_file_path(serial);
    }
    // The getters lock mutex_ themselves, so it must not be held here.
    channel.notifyUpgradeResult(serial, model_, get_version_upgrade_to(), version_, kInterrupted, get_file_path(),
                                get_channel(), [this](const std::string& json) { send(json); });
    // The running flag stays set: only the setting manager clears it.
}

} // namespace plugin_setting_mgmt
