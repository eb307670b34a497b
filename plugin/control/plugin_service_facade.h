#pragma once

// How the device layer, the protocol families, the UI bridge and the setting manager reach the
// refresh timer, the setting manager and the device manager without holding them: each function
// finds its target at the moment of the call, forwards, and answers a neutral value when the
// target is missing. No state of their own, no lock of their own, nothing sent to the host; any
// thread.

#include <map>
#include <string>

namespace headset_plugin {

// The refresh timer's current slot; 65535 without a plug-in manager or without a timer.
int get_current_slot();
// The number of refresh slots in one cycle.
int get_slot_count();

// Flashes only the bytes of the file whose SHA-256 is firmware_sha256 (hexadecimal).
int start_upgrade(const char* device_id, const char* firmware_path, const char* firmware_sha256);
// Only in multi-device upgrade mode can an upgrade be available; otherwise false.
bool is_upgrade_available(const std::string& serial);
void remove_upgrade_data(const std::string& serial);
void startAmbigousProgress(const std::string& serial, int step, int interval, int end);
void stopAmbigousProgress(const std::string& serial);
void headset_state_changed(const std::string& serial, int state);
// Empty when the setting manager is missing.
std::string get_connect_type(const std::string& serial);
// The language extension of the serial's firmware manifest; empty without one.
std::string get_upgrade_locale(const std::string& serial);
void set_upgrade_source(const std::string& serial, int source);

// Whether a model is known by its headset serial: every model except the room cameras and bars.
bool isUseHeadsetSerial(const std::string& model);

void setHeadsetConfig(int type, int level);
int getHeadsetConfig(int type);
// The active device's settings by configuration id, at most 15; an id listed twice keeps its first value.
std::map<int, int> get_all_config_settings();
void get_zrp_setting(const std::string& serial, int usage_id, int* value, int spare, int* auto_mode);
void get_zrp_setting(const std::string& serial, int id, std::string& value, int spare);
void get_zrp_setting(const std::string& serial, int id, int sub_id, int* value, int spare);

// The setting manager's upgrade deadlines on the refresh slots.
void tick_to_end(int slot);
void set_tick_to_end(const std::string& serial, int slot);
// A periodic configuration pull of a device, every interval seconds from now; nothing without a
// plug-in manager.
void set_pull_config(const std::string& serial, int config_id, int interval);

} // namespace headset_plugin
