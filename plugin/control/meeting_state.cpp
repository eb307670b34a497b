/*
 * Keeps one record per running meeting in a map keyed by the meeting id, with every access under
 * one mutex. A start adds a record without device texts, a device change replaces those texts, a
 * stop erases the record, and a lookup hands back a copy. A device change that finds no record
 * makes one itself, so it may come before the start.
 */
#include "control/meeting_state.h"
#include "platform/kept.h"

#include "control/plugin_log.h"

#include <utility>

namespace headset_plugin {

halvo_meeting::halvo_meeting(std::string meeting_id, int state)
    : meeting_id(std::move(meeting_id))
    , state(state)
{
}

halvo_meeting::halvo_meeting(std::string meeting_id, int state, std::string device_id, std::string device_name,
                             std::string serial_num)
    : meeting_id(std::move(meeting_id))
    , state(state)
    , device_id(std::move(device_id))
    , device_name(std::move(device_name))
    , serial_num(std::move(serial_num))
{
}

void meeting_ccm::meetingStart(const std::string& meeting_id)
{
    std::lock_guard lock(mutex_);
    // A repeated start leaves here with the record untouched, so device texts set by an earlier
    // change survive it.
    if (meetings_.count(meeting_id) != 0) {
        plugin_log("ZadudadOzezor: %s: meeting [%s] exists\n", "headset_plugin::meeting_ccm::meetingStart",
                   meeting_id.c_str());
        return;
    }
    meetings_.emplace(meeting_id, std::make_shared<halvo_meeting>(meeting_id, 1));
}

void meeting_ccm::meetingStop(const std::string& meeting_id)
{
    std::lock_guard lock(mutex_);
    // erase answers how many records went: 1 for a tracked meeting, 0 for an unknown id or a
    // second stop, which is logged and changes nothing.
    if (meetings_.erase(meeting_id) == 0) {
        plugin_log("ZadudadOzezor: %s: meeting [%s] does not exist\n", "headset_plugin::meeting_ccm::meetingStop",
                   meeting_id.c_str());
    }
}

void meeting_ccm::meetingAudioDeviceChanged(const std::string& meeting_id, const std::string& device_id,
                                            const std::string& device_name, const std::string& serial_num)
{
    std::lock_guard lock(mutex_);
    auto found = meetings_.find(meeting_id);
    if (found != meetings_.end()) {
        // The three texts change under one hold of the lock, so a copy from getMeeting never mixes
        // the old device with the new one.
        halvo_meeting& meeting = *found->second;
        meeting.device_id = device_id;
        meeting.device_name = device_name;
        meeting.serial_num = serial_num;
        return;
    }
    plugin_log("ZadudadOzezor: %s: meeting [%s] doesn't exist\n", "headset_plugin::meeting_ccm::meetingAudioDeviceChanged",
               meeting_id.c_str());
    meetings_.emplace(meeting_id, std::make_shared<halvo_meeting>(meeting_id, 1, device_id, device_name, serial_num));
}

std::shared_ptr<halvo_meeting> meeting_ccm::getMeeting(const std::string& meeting_id)
{
    std::lock_guard lock(mutex_);
    auto found = meetings_.find(meeting_id);
    if (found == meetings_.end()) {
        return nullptr;
    }
    // A copy: handing out the stored record would let a concurrent audio-device change rewrite its
    // strings while the caller reads them after the lock is gone.
    return std::make_shared<halvo_meeting>(*found->second);
}

std::shared_ptr<meeting_ccm> get_meeting_ccm()
{
    static platform::kept<const std::shared_ptr<meeting_ccm>> registry(std::make_shared<meeting_ccm>());
    return *registry;
}

} // namespace headset_plugin
