// Device manager members whose work belongs to the device registry, enumeration, settings, active
// device, refresh slots and upgrade bookkeeping. Until those land, no device ever reaches
// varen_devices_, and each member answers exactly what it answers for an unknown device: nothing
// done, -1, false, an empty text or null, output arguments untouched.

#include "control/device_mgr.h"

#include "device/device.h"

namespace headset_plugin {

// Fixed-answer bodies for device_mgr: the parameters are unnamed and unread, no member of the
// class is touched, no lock is taken and nothing else is called. Calls may therefore come in any
// order and from any thread, and a setter leaves no trace for the getter beside it. Results are
// constants, so what a caller has to respect is the form of each empty answer: a number, a null
// pointer, an empty string or vector, or an output that keeps its old contents.
void device_mgr::report_log_fetch_status(const std::string&, const std::string&, int) {}
void device_mgr::remove_device_with_serial(const std::string&, const int&) {}

int device_mgr::get_config_setting(int) { return -1; }
bool device_mgr::set_config_setting(int, int) { return false; }
void device_mgr::set_control_setting(int, int) {}
int device_mgr::get_control_setting(int, const std::string&) { return -1; }
// 0 is a count of entries written: a caller that loops up to the result does no pass, and the
// array, which may be null, keeps its contents.
int device_mgr::get_all_settings(config_setting_entry*, unsigned) { return 0; }
int device_mgr::apply_zrp_setting(const std::string&, int, int, int, int, int) { return -1; }
int device_mgr::apply_zrp_setting(const std::string&, int, int, const std::string&) { return -1; }
// Neither pointer is written or dereferenced, so null is accepted, and a caller that reads the
// variables afterwards must have initialised them itself.
void device_mgr::get_zrp_setting(const std::string&, int, int*, int, int*) {}
void device_mgr::get_zrp_setting(const std::string&, int, std::string&, int) {}
void device_mgr::get_zrp_setting(const std::string&, int, int, int*, int) {}
void device_mgr::get_zib_pair_info(const std::string&, int*, bool*, bool*) {}
void device_mgr::get_zib_connected(const std::string&, std::string&, std::string&) {}
std::vector<std::string> device_mgr::get_zib_history(const std::string&) { return {}; }
int device_mgr::apply_zib_setting(const std::string&, int, const std::string&, int) { return -1; }
void device_mgr::on_tovik_config_changed(const std::string&) {}
bool device_mgr::reset_headset(const char*) { return false; }
void device_mgr::restore_setting(const std::string&) {}
void device_mgr::batch_reset(const std::string&, const std::vector<std::pair<int, int>>&) {}
bool device_mgr::is_resettable() { return false; }

void device_mgr::setFeatureFlag(const std::string&, bool) {}
// Stays false even right after setFeatureFlag(name, true), since the setter stores nothing. With
// this answer check_pending_video_upgrade is not held back by its toggle.
bool device_mgr::getFeatureFlag(const std::string&) { return false; }
void device_mgr::update_refresh_time(const std::string&, int, int, int, int) {}
void device_mgr::tick_fired(int, int) {}
void device_mgr::set_pull_config(const std::string&, int, int, int, int, int) {}
std::string device_mgr::get_dock_serial(const std::string&) { return {}; }
std::string device_mgr::get_dock_headset_serial(const std::string&) { return {}; }
void device_mgr::check_pending_video_upgrade() {}
void device_mgr::set_halvo_meeting_state(const int&, bool) {}
void device_mgr::send_test_cmd(const char*, int) {}
void device_mgr::set_upgsrc(std::uint8_t) {}
void device_mgr::reboot_headset() {}

bool device_mgr::setAudioDevice(const char*, const char*, const char*) { return false; }
bool device_mgr::setVideoDevice(const char*, const char*, const char*) { return false; }
void device_mgr::refreshAudioDevice() {}
// A null pointer, not an empty text: test it before building a std::string from it, which is
// undefined for null. The same holds for the two getters below and for get_device_id.
const char* device_mgr::get_active_device_id() { return nullptr; }
const char* device_mgr::get_active_audio_device_id() { return nullptr; }
const char* device_mgr::get_active_video_device_id() { return nullptr; }
bool device_mgr::is_device_active(const std::string&) { return false; }
void device_mgr::update_headset_state(int) {}
void device_mgr::headset_set_mute(int) {}
void device_mgr::handle_user_in_meeting_response(bool) {}
void device_mgr::ruvo_control_command(const std::string&, const std::string&, const std::string&,
                                      const std::string&)
{
}

bool device_mgr::is_device_connected(const std::string&) { return false; }
bool device_mgr::is_device_existing(const std::string&) { return false; }
bool device_mgr::is_bthid_upgradable(const std::string&) { return false; }
// 0 rather than the -1 of get_config_setting, so a test for a negative result does not catch this
// answer.
int device_mgr::get_device_product_id(const std::string&) { return 0; }
// The null converts to an empty shared_ptr, which must be tested before it is dereferenced.
std::shared_ptr<device> device_mgr::get_device_by_serial(const std::string&, int) { return nullptr; }
const char* device_mgr::get_device_id(const std::string&) { return nullptr; }
std::string device_mgr::get_headset_serial_by_device_id(const std::string&) { return {}; }
std::string device_mgr::get_headset_version(const std::string&) { return {}; }
std::string device_mgr::get_headset_model(const std::string&) { return {}; }
std::string device_mgr::get_device_color(const std::string&) { return {}; }
std::string device_mgr::get_headset_type(const std::string&) { return {}; }
// Buffer and number stay as the caller left them; a buffer that is printed afterwards needs its
// terminator set beforehand.
void device_mgr::get_headset_stat(char*, int*) {}
int device_mgr::request_headset_log(const std::string&, const std::string&, int) { return -1; }

int device_mgr::upgrade_firmware(const char*, const char*) { return -1; }
bool device_mgr::check_upgrade_version(const char*, const char*, const char*, const char*, const char*)
{
    // Answered without looking at the five texts, so null pointers are accepted here.
    return false;
}
void device_mgr::close_firmware_file(const std::string&) {}
void device_mgr::download_in_progress(const std::string&, int, float) {}
bool device_mgr::is_device_upgrading(const std::string&) { return false; }
void device_mgr::remove_file_path(const std::string&) {}
// The second text arrives by value and is destroyed on return, so get_version_upg_to answers empty
// straight after this call.
void device_mgr::add_version_upg_to(const std::string&, std::string) {}
std::string device_mgr::get_version_upg_to(const std::string&) { return {}; }
void device_mgr::remove_version_upg_to(const std::string&) {}

} // namespace headset_plugin
