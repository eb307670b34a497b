#pragma once

// The SHA-256 of a firmware image right before it is flashed, so a file changed after the host
// checked it is not written to a device.

#include <optional>
#include <string>

namespace plugin_setting_mgmt {

// Lower-case hexadecimal SHA-256 of a regular file; none when it cannot be opened (a symbolic link
// is not followed) or read. Any thread.
std::optional<std::string> firmware_sha256(const std::string& path);

// Whether the file's digest equals the expected one (hexadecimal, either case). An empty expected
// digest never matches.
bool firmware_matches_sha256(const std::string& path, const std::string& expected);

} // namespace plugin_setting_mgmt
