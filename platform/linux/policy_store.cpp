#include "platform/policy_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <tuple>
#include <utility>

namespace platform {

namespace {

// A small, strict JSON reader (RFC 8259) for the policy file. The file is root-owned, but it is
// still text from outside the program, so every path refuses what it does not understand instead
// of guessing. Depth is capped; the policy layout needs four levels of objects.
constexpr int kMaxDepth = 8;

struct JsonNode {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;                    // String: decoded UTF-8; Number: the literal as written
    std::vector<JsonNode> items;         // Array elements; Object member values
    std::vector<std::string> names;      // Object member names, parallel to items
};

bool isWellFormedUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;  // no overlong forms
            if (lead == 0xED) high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = (k == 1) ? low : 0x80;
            const unsigned char max = (k == 1) ? high : 0xBF;
            if (next < min || next > max) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : mText(text) {}

    std::optional<JsonNode> readDocument()
    {
        JsonNode root;
        skipWhitespace();
        if (!readValue(root, 0)) {
            return std::nullopt;
        }
        skipWhitespace();
        if (mPos != mText.size()) {
            return std::nullopt;
        }
        return root;
    }

private:
    bool atEnd() const { return mPos >= mText.size(); }
    char peek() const { return mText[mPos]; }

    void skipWhitespace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++mPos;
        }
    }

    bool consume(char expected)
    {
        if (atEnd() || peek() != expected) {
            return false;
        }
        ++mPos;
        return true;
    }

    bool readValue(JsonNode& node, int depth)
    {
        if (atEnd()) {
            return false;
        }
        switch (peek()) {
        case '{':
            return readObject(node, depth + 1);
        case '[':
            return readArray(node, depth + 1);
        case '"':
            node.kind = JsonNode::Kind::String;
            return readString(node.text);
        case 't':
            node.kind = JsonNode::Kind::Boolean;
            node.boolean = true;
            return readWord("true");
        case 'f':
            node.kind = JsonNode::Kind::Boolean;
            node.boolean = false;
            return readWord("false");
        case 'n':
            node.kind = JsonNode::Kind::Null;
            return readWord("null");
        default:
            node.kind = JsonNode::Kind::Number;
            return readNumber(node.text);
        }
    }

    bool readWord(std::string_view word)
    {
        if (mText.substr(mPos, word.size()) != word) {
            return false;
        }
        mPos += word.size();
        return true;
    }

    bool readObject(JsonNode& node, int depth)
    {
        if (depth > kMaxDepth) {
            return false;
        }
        node.kind = JsonNode::Kind::Object;
        ++mPos; // '{'
        skipWhitespace();
        if (consume('}')) {
            return true;
        }
        while (true) {
            std::string name;
            skipWhitespace();
            if (atEnd() || peek() != '"' || !readString(name)) {
                return false;
            }
            skipWhitespace();
            if (!consume(':')) {
                return false;
            }
            skipWhitespace();
            JsonNode value;
            if (!readValue(value, depth)) {
                return false;
            }
            node.names.push_back(std::move(name));
            node.items.push_back(std::move(value));
            skipWhitespace();
            if (consume('}')) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
        }
    }

    bool readArray(JsonNode& node, int depth)
    {
        if (depth > kMaxDepth) {
            return false;
        }
        node.kind = JsonNode::Kind::Array;
        ++mPos; // '['
        skipWhitespace();
        if (consume(']')) {
            return true;
        }
        while (true) {
            skipWhitespace();
            JsonNode value;
            if (!readValue(value, depth)) {
                return false;
            }
            node.items.push_back(std::move(value));
            skipWhitespace();
            if (consume(']')) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
        }
    }

    bool readHex4(uint32_t& value)
    {
        if (mText.size() - mPos < 4) {
            return false;
        }
        const char* first = mText.data() + mPos;
        const auto [end, error] = std::from_chars(first, first + 4, value, 16);
        if (error != std::errc() || end != first + 4) {
            return false;
        }
        mPos += 4;
        return true;
    }

    bool readEscape(std::string& out)
    {
        if (atEnd()) {
            return false;
        }
        const char c = mText[mPos++];
        switch (c) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return false;
        }
        uint32_t unit = 0;
        if (!readHex4(unit)) {
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false; // a low surrogate without its high half
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (!readWord("\\u") || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, unit);
        return true;
    }

    bool readString(std::string& out)
    {
        ++mPos; // '"'
        while (!atEnd()) {
            const char c = mText[mPos++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (!readEscape(out)) {
                return false;
            }
        }
        return false;
    }

    bool readDigits()
    {
        const size_t start = mPos;
        while (!atEnd() && isDigit(peek())) {
            ++mPos;
        }
        return mPos > start;
    }

    bool readNumber(std::string& literal)
    {
        const size_t start = mPos;
        consume('-');
        if (consume('0')) {
            // no leading zeros
        } else if (!readDigits()) {
            return false;
        }
        if (consume('.') && !readDigits()) {
            return false;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++mPos;
            if (!consume('+')) {
                consume('-');
            }
            if (!readDigits()) {
                return false;
            }
        }
        literal.assign(mText.substr(start, mPos - start));
        return true;
    }

    std::string_view mText;
    size_t mPos = 0;
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        c = lowerAscii(c);
    }
    return lower;
}

std::optional<PolicyHive> hiveNamed(std::string_view name)
{
    const std::string lower = toLowerAscii(name);
    if (lower == "hkey_local_machine") {
        return PolicyHive::LocalMachine;
    }
    if (lower == "hkey_current_user") {
        return PolicyHive::CurrentUser;
    }
    return std::nullopt;
}

// Only plain decimal integers count: "1.0", "1e0" and negative numbers are not registry numbers.
std::optional<uint64_t> unsignedInteger(const JsonNode& node)
{
    if (node.kind != JsonNode::Kind::Number) {
        return std::nullopt;
    }
    const std::string& literal = node.text;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (error != std::errc() || end != literal.data() + literal.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<PolicyValue> valueFromEntry(const JsonNode& entry)
{
    if (entry.kind != JsonNode::Kind::Object || entry.items.size() != 2) {
        return std::nullopt;
    }
    const JsonNode* type = nullptr;
    const JsonNode* data = nullptr;
    for (size_t i = 0; i < entry.items.size(); ++i) {
        if (entry.names[i] == "type") {
            type = &entry.items[i];
        } else if (entry.names[i] == "value") {
            data = &entry.items[i];
        }
    }
    if (type == nullptr || data == nullptr || type->kind != JsonNode::Kind::String) {
        return std::nullopt;
    }

    PolicyValue value;
    if (type->text == "REG_SZ") {
        if (data->kind != JsonNode::Kind::String) {
            return std::nullopt;
        }
        value.type = PolicyValueType::String;
        value.text = data->text;
        return value;
    }
    const std::optional<uint64_t> number = unsignedInteger(*data);
    if (!number) {
        return std::nullopt;
    }
    if (type->text == "REG_DWORD" && *number <= 0xFFFFFFFFu) {
        value.type = PolicyValueType::Dword;
        value.number = *number;
        return value;
    }
    if (type->text == "REG_QWORD") {
        value.type = PolicyValueType::Qword;
        value.number = *number;
        return value;
    }
    return std::nullopt;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// Reads at most `limit` bytes; empty when the file holds more or cannot be read.
std::optional<std::string> readAll(int fd, size_t limit)
{
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return content;
        }
        if (content.size() + static_cast<size_t>(count) > limit) {
            return std::nullopt;
        }
        content.append(buffer, static_cast<size_t>(count));
    }
}

// The checks run on the opened descriptor, so the file that is checked is the file that is read.
std::optional<std::string> readPolicyText(const std::filesystem::path& path,
                                          PolicyStore::Ownership ownership)
{
    // O_NONBLOCK keeps a FIFO planted in place of the file from blocking the reader.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    if (ownership == PolicyStore::Ownership::RequireRoot) {
        const bool writableByOthers = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (status.st_uid != 0 || writableByOthers) {
            return std::nullopt;
        }
    }
    if (static_cast<std::uintmax_t>(status.st_size) > PolicyStore::kMaxFileSize) {
        return std::nullopt;
    }
    return readAll(fd.get(), PolicyStore::kMaxFileSize);
}

} // namespace

std::optional<PolicySnapshot> PolicySnapshot::parse(std::string_view jsonText)
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (jsonText.substr(0, byteOrderMark.size()) == byteOrderMark) {
        jsonText.remove_prefix(byteOrderMark.size());
    }
    if (!isWellFormedUtf8(jsonText)) {
        return std::nullopt;
    }
    const std::optional<JsonNode> root = JsonReader(jsonText).readDocument();
    if (!root || root->kind != JsonNode::Kind::Object) {
        return std::nullopt;
    }

    PolicySnapshot snapshot;
    std::set<std::tuple<PolicyHive, std::string, std::string>> seen;
    for (size_t h = 0; h < root->items.size(); ++h) {
        const std::optional<PolicyHive> hive = hiveNamed(root->names[h]);
        if (!hive) {
            continue;
        }
        const JsonNode& keys = root->items[h];
        if (keys.kind != JsonNode::Kind::Object) {
            return std::nullopt;
        }
        for (size_t k = 0; k < keys.items.size(); ++k) {
            const JsonNode& values = keys.items[k];
            if (values.kind != JsonNode::Kind::Object) {
                return std::nullopt;
            }
            const std::string keyPath = toLowerAscii(keys.names[k]);
            for (size_t v = 0; v < values.items.size(); ++v) {
                Entry entry{*hive, keyPath, toLowerAscii(values.names[v]),
                            valueFromEntry(values.items[v])};
                if (!seen.emplace(entry.hive, entry.keyPath, entry.valueName).second) {
                    return std::nullopt;
                }
                snapshot.mEntries.push_back(std::move(entry));
            }
        }
    }
    return snapshot;
}

std::optional<PolicyValue> PolicySnapshot::find(PolicyHive hive, std::string_view keyPath,
                                                std::string_view valueName) const
{
    const std::string key = toLowerAscii(keyPath);
    const std::string name = toLowerAscii(valueName);
    for (const Entry& entry : mEntries) {
        if (entry.hive == hive && entry.keyPath == key && entry.valueName == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

PolicyStore PolicyStore::system()
{
    return PolicyStore(kSystemPolicyFile, Ownership::RequireRoot, kKernelFipsFile);
}

PolicyStore::PolicyStore(std::filesystem::path policyFile, Ownership ownership,
                         std::filesystem::path kernelFipsFile)
    : mPolicyFile(std::move(policyFile))
    , mOwnership(ownership)
    , mKernelFipsFile(std::move(kernelFipsFile))
{
}

std::optional<PolicySnapshot> PolicyStore::load() const
{
    const std::optional<std::string> text = readPolicyText(mPolicyFile, mOwnership);
    if (!text) {
        return std::nullopt;
    }
    return PolicySnapshot::parse(*text);
}

std::optional<PolicyValue> PolicyStore::read(PolicyHive hive, std::string_view keyPath,
                                             std::string_view valueName) const
{
    const std::optional<PolicySnapshot> snapshot = load();
    if (!snapshot) {
        return std::nullopt;
    }
    return snapshot->find(hive, keyPath, valueName);
}

bool PolicyStore::kernelFipsEnabled() const
{
    if (mKernelFipsFile.empty()) {
        return false;
    }
    const FileDescriptor fd(
        ::open(mKernelFipsFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return false;
    }
    char first = 0;
    ssize_t count = 0;
    do {
        count = ::read(fd.get(), &first, 1);
    } while (count < 0 && errno == EINTR);
    return count == 1 && first == '1';
}

} // namespace platform
