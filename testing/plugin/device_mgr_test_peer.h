#pragma once

// Lets tests file devices the way enumeration will, and read and book what the registry keeps.

#include "control/device_mgr.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace headset_plugin {

struct device_mgr_test_peer {
    static void add_device(device_mgr& mgr, const std::string& usb_serial, std::shared_ptr<device> added)
    {
        std::lock_guard lock(mgr.device_mutex_);
        mgr.varen_devices_[usb_serial] = std::move(added);
    }

    static std::map<std::string, std::shared_ptr<device>> devices(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return mgr.varen_devices_;
    }

    // Takes devices out of (or into) the map behind the registry's back.
    static void replace_devices(device_mgr& mgr, std::map<std::string, std::shared_ptr<device>> filed)
    {
        std::lock_guard lock(mgr.device_mutex_);
        mgr.varen_devices_ = std::move(filed);
    }

    // The self-reset checks still waiting: the serial each waits for, and whether it came back.
    static std::vector<std::pair<std::string, bool>> self_reset_checks(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.self_reset_mutex_);
        std::vector<std::pair<std::string, bool>> waiting;
        for (const auto& check : mgr.self_reset_checks_) {
            waiting.emplace_back(check->serial, check->back);
        }
        return waiting;
    }

    static int count(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return mgr.device_count_;
    }

    // Counted devices and filed devices, read together.
    static std::pair<int, std::size_t> count_and_size(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return {mgr.device_count_, mgr.varen_devices_.size()};
    }

    static void set_active(device_mgr& mgr, std::shared_ptr<device> audio, std::shared_ptr<device> video)
    {
        std::lock_guard lock(mgr.device_mutex_);
        mgr.active_device_ = std::move(audio);
        mgr.active_video_device_ = std::move(video);
    }

    static std::vector<int> ignored_pids(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.flags_mutex_);
        return mgr.ignored_pids_;
    }

    static std::shared_ptr<device> active_audio(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return mgr.active_device_;
    }

    static std::shared_ptr<device> active_video(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return mgr.active_video_device_;
    }

    // The host's last announcements: audio name, serial, id, then video name, serial, id.
    static std::array<std::string, 6> announcements(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return {mgr.active_device_name_,  mgr.active_device_serial_, mgr.active_device_id_cache_,
                mgr.active_video_name_,   mgr.active_video_serial_,  mgr.active_video_id_};
    }

    // An upgrade of the serial is running, as the upgrade start books it.
    static void book_upgrade(device_mgr& mgr, const std::string& serial, const std::string& path = "/tmp/fw.bin")
    {
        std::lock_guard lock(mgr.file_path_mutex_);
        mgr.file_paths_[serial] = path;
    }
};

} // namespace headset_plugin
