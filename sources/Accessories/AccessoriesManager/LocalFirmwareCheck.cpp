#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Utilities/StringUtils.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

namespace {

using StringUtils::contains;

bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Two separators in a row make an empty part, and empty parts count.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The text from `offset` up to the first zero byte, never past the bytes actually read.
std::string textUpToZero(const std::vector<char>& bytes, size_t offset)
{
    if (offset >= bytes.size()) {
        return {};
    }
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    return std::string(begin, std::find(begin, bytes.end(), '\0'));
}

std::vector<char> readHead(std::istream& stream, size_t count)
{
    std::vector<char> bytes(count);
    stream.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(stream.gcount()));
    return bytes;
}

// One line of at most HeadsetUpgradeManager::kMaxFirmwareLine bytes; a longer one is not read
// whole (a large file without line ends would be) and makes the file unreadable.
bool readLine(std::istream& stream, std::string& line)
{
    line.clear();
    for (int c = stream.get(); c != std::char_traits<char>::eof(); c = stream.get()) {
        if (c == '\n') {
            break;
        }
        if (line.size() == HeadsetUpgradeManager::kMaxFirmwareLine) {
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    if (line.empty() && stream.eof()) {
        return false;
    }
    // Files written on Windows end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

// The fourth line holds the version as six digits at positions 16 to 21; a file that ends right
// after a third line without line end keeps it there.
VersionValidationResult readLineFamilyVersion(std::istream& stream, std::string& version)
{
    std::string line;
    for (int i = 0; i < 3; ++i) {
        if (!readLine(stream, line)) {
            return VersionValidationResult::FileUnreadable;
        }
    }
    if (!stream.eof() && !readLine(stream, line)) {
        line.clear();
    }
    if (line.size() < 22) {
        return VersionValidationResult::FileUnreadable;
    }
    const std::string digits = line.substr(16, 6);
    version = digits.substr(0, 2) + "-" + digits.substr(2, 2) + "-" + digits.substr(4, 2);
    DOVRA_LOG_INFO("Read Qaro version: " + version);
    return VersionValidationResult::Valid;
}

// A decimal length at the start, then from byte 2 the version, possibly behind a "zib-" prefix
// that the length includes.
std::string readAdapterHeaderVersion(std::istream& stream)
{
    const std::vector<char> bytes = readHead(stream, 32);
    if (bytes.empty()) {
        return {};
    }
    const std::string head(bytes.begin(), bytes.end()); // zero-terminated by std::string
    long length = std::strtol(head.c_str(), nullptr, 10);
    if (length < 1 || length > 25) {
        return {};
    }
    std::string text = textUpToZero(bytes, 2);
    if (contains(text, "zib-")) {
        text.erase(0, std::min<size_t>(4, text.size()));
        length -= 4;
    }
    if (length < 1) {
        return {};
    }
    return text.substr(0, static_cast<size_t>(length));
}

} // namespace

std::string HeadsetUpgradeManager::getLocaleFromFileName(const std::string& path)
{
    static const std::regex locale("[a-z]{2}[_-][A-Z]{2}", std::regex::ECMAScript);
    const std::string name = std::filesystem::path(path).filename().string();
    std::smatch match;
    if (std::regex_search(name, match, locale)) {
        return match.str();
    }
    DOVRA_LOG_DEBUG("Can't extract locale from file name, return default locale en_US");
    return "en_US";
}

VersionValidationResult HeadsetUpgradeManager::validateLocalFirmwareFile(const std::string& filePath,
                                                                        const std::string& model,
                                                                        std::string& version, std::string& locale)
{
    DOVRA_LOG_INFO("filePath: " + filePath + ", model: " + model);
    locale = getLocaleFromFileName(filePath);
    // Opened for writing as well: a file the user cannot write is refused as unreadable.
    dovra::ifstream file(filePath, std::ios::in | std::ios::out);
    if (!file.is_open()) {
        DOVRA_LOG_ERROR("Fail to open file: " + filePath);
        return VersionValidationResult::FileUnreadable;
    }
    if (contains(model, "Varen 26") || contains(model, "Varen 27")) {
        const auto read = readLineFamilyVersion(file, version);
        if (read != VersionValidationResult::Valid) {
            return read;
        }
    } else if (contains(model, "Varen USB HD Adapter")) {
        version = readAdapterHeaderVersion(file);
    } else {
        version = textUpToZero(readHead(file, 20), 4);
    }
    return validateVersionFormat(version, model);
}

VersionValidationResult HeadsetUpgradeManager::validateVersionFormat(const std::string& version,
                                                                    const std::string& model)
{
    if (version.size() < 5 || version.size() > 15) {
        return VersionValidationResult::InvalidLength;
    }
    if (!isAsciiAlnum(version.front()) || !isAsciiAlnum(version.back())) {
        return VersionValidationResult::InvalidCharacters;
    }
    if (!std::all_of(version.begin(), version.end(), [](char c) { return isAsciiAlnum(c) || c == '-' || c == '.'; })) {
        return VersionValidationResult::InvalidCharacters;
    }
    const auto fits = [](bool valid) {
        return valid ? VersionValidationResult::Valid : VersionValidationResult::FormatMismatch;
    };
    for (const char* family : {"Varen 14", "Varen 28", "Varen Halvo Vistora", "Varen Vistora 1080p",
                               "Varen Vistora 4K", "USB HD Adapter", "USB Adapter", "USB-C HD Adapter"}) {
        if (contains(model, family)) {
            return fits(splitKeepingEmpty(version, '-').size() == 4);
        }
    }
    if (contains(model, "Varen 27") || contains(model, "Varen 26")) {
        return fits(splitKeepingEmpty(version, '-').size() == 3);
    }
    if (contains(model, "Varen 470") || contains(model, "Varen 46")) {
        const auto parts = splitKeepingEmpty(version, '-');
        const auto third = parts.size() == 4 && !parts[2].empty() ? parts[2].front() : ' ';
        return fits(third == '0' || third == 'b' || third == 'm');
    }
    if (contains(model, "Varen 640") || contains(model, "Varen 610")) {
        const auto parts = splitKeepingEmpty(version, '.').size();
        return fits(parts == 3 || parts == 4);
    }
    return VersionValidationResult::InvalidCharacters;
}
