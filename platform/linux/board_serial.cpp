#include "platform/board_serial.h"

#include <fstream>

namespace platform {

std::optional<std::string> readBoardSerial(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // A DMI field is at most a few dozen bytes; a larger file is not a serial.
    constexpr std::streamsize kMaxSerial = 256;
    std::string text(kMaxSerial + 1, '\0');
    in.read(text.data(), kMaxSerial + 1);
    if (in.bad() || in.gcount() > kMaxSerial) {
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace platform
