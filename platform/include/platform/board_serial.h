#pragma once

#include <filesystem>
#include <string>

namespace platform {

inline constexpr const char* kBoardSerialFile = "/sys/class/dmi/id/board_serial";
inline constexpr const char* kBoardSerialNotFound = "Error: Motherboard serial number not found.";

// The main board's serial number as the firmware reports it, without the trailing line break.
// The kernel lets only root read it, so other users (and machines without DMI) get
// kBoardSerialNotFound in its place; the answer is never empty for an unreadable file.
std::string readBoardSerial(const std::filesystem::path& file = kBoardSerialFile);

} // namespace platform
