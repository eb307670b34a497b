#pragma once

// Meetings of the collaboration service that the host tells us about, with the audio device each
// one uses, kept for the call analytics posted when a meeting ends or moves to one of our devices.
// Nothing here reaches a headset.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace headset_plugin {

// One running meeting.
struct halvo_meeting {
    halvo_meeting(std::string meeting_id, int state);
    halvo_meeting(std::string meeting_id, int state, std::string device_id, std::string device_name,
                  std::string serial_num);

    std::string meeting_id; // the host's meeting identifier, also the registry key
    int state = 1;          // 1 for every record the registry makes
    std::string device_id;  // empty until the meeting's first audio-device change
    std::string device_name;
    std::string serial_num;
};

// The registry of running meetings. Every operation may come from any host thread.
class meeting_ccm {
public:
    // Starts tracking the meeting; a meeting already tracked is left as it is.
    void meetingStart(const std::string& meeting_id);
    // Stops tracking the meeting.
    void meetingStop(const std::string& meeting_id);
    // Records the meeting's audio device; also starts tracking a meeting whose join was missed.
    void meetingAudioDeviceChanged(const std::string& meeting_id, const std::string& device_id,
                                   const std::string& device_name, const std::string& serial_num);
    // A snapshot of the meeting taken under the lock, or empty. The caller owns the copy: a later
    // change or stop of the meeting never alters what it reads.
    std::shared_ptr<halvo_meeting> getMeeting(const std::string& meeting_id);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<halvo_meeting>> meetings_; // guarded by mutex_
};

// The plug-in's one registry, made by the first call; it lives to the end of the process.
std::shared_ptr<meeting_ccm> get_meeting_ccm();

} // namespace headset_plugin
