#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kBoardSerialFile = "/sys/class/dmi/id/board_serial";

// The main board's serial number as the firmware reports it, without the trailing line break.
// None when it cannot be read or is empty: the kernel lets only root read it, so other users (and
// machines without DMI) get none, never a stand-in text that every such machine would share.
std::optional<std::string> readBoardSerial(const std::filesystem::path& file = kBoardSerialFile);

} // namespace platform
