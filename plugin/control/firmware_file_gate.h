#pragma once

// Which firmware files the plug-in lets a family flash. The host downloads and checks a package
// in its own download folder inside the private (0700) data folder, so nobody else can swap the
// file between the host's check and the flash. A path from the host is taken only when it names a
// regular file inside that folder: absolute, without "..", not a symbolic link itself, and still
// inside the folder once every link on the way is resolved.

#include <string>

namespace headset_plugin {

struct firmware_file_check {
    bool accepted = false;
    // Why a path was refused, for the log; empty when accepted.
    std::string reason;
};

// Filesystem checks only; no lock, any thread. An empty folder refuses every path.
firmware_file_check check_firmware_file(const std::string& folder, const std::string& path);

// The folder the host downloads firmware into when it names none: the data folder + "Headset".
std::string default_firmware_folder();

} // namespace headset_plugin
