/*
 * Looks up registry-style policy values, by hive, key path and value name, in a JSON file. A load
 * opens and vets the file, reads its text, has the parser build a document and flattens that into
 * a list of entries with lower-cased names. A fault in the file or its layout empties the whole
 * load, while a single unusable value spoils just its own entry. Nothing is cached here between
 * loads. A separate query reads the kernel's FIPS flag without touching the policy file.
 */
#include "platform/policy_store.h"

#include "platform/utf8.h"

#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <exception>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

namespace platform {

namespace {

// The file is root-owned, but it is still text from outside the program, so the reader refuses
// what it does not understand instead of guessing. jsoncpp in strict mode does the parsing; it
// lets through a few things RFC 8259 forbids, which the checks below refuse. Nesting is capped;
// the policy layout needs four levels of objects.
constexpr int kMaxDepth = 8;

// Raw control characters inside strings. Outside strings they are not whitespace, so the parser
// refuses them itself.
bool hasControlCharacterInString(std::string_view text)
{
    // The order of the tests matters: the escape state is looked at before the quote, so in "a\"b"
    // the middle quote is skipped and the string ends at the last one.
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (!inString) {
            inString = c == '"';
        } else if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = false;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they
            // would count as below 0x20 and non-ASCII text would be refused.
            return true;
        }
    }
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 8259 number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view literal)
{
    size_t i = 0;
    const auto digits = [&] {
        const size_t start = i;
        while (i < literal.size() && isDigit(literal[i])) {
            ++i;
        }
        return i > start;
    };
    if (i < literal.size() && literal[i] == '-') {
        ++i;
    }
    // A leading zero stands alone: for "01" the cursor stops at 1 while the size is 2, so the
    // final comparison fails. A lone "-" has no digit and fails in the other branch.
    if (i < literal.size() && literal[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == literal.size();
}

// A parsed document and the text it came from: numbers are judged by their literal as written.
class Document {
public:
    // Keeps a view, not a copy, so the text must outlive the document.
    explicit Document(std::string_view text) : mText(text) {}

    bool parse()
    {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        // Set after strictMode, which writes its own stackLimit into the same settings and would
        // otherwise replace the cap.
        builder.settings_["stackLimit"] = kMaxDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        try {
            if (!reader->parse(mText.data(), mText.data() + mText.size(), &mRoot, &errors)) {
                return false;
            }
        } catch (const std::exception&) {
            return false; // nesting beyond the limit is thrown rather than reported
        }
        return mRoot.isObject() && isSound(mRoot);
    }

    const Json::Value& root() const { return mRoot; }

    // Offsets that do not fit the text yield an empty view, which both isJsonNumber and
    // unsignedInteger refuse.
    std::string_view literalOf(const Json::Value& value) const
    {
        const auto start = static_cast<size_t>(value.getOffsetStart());
        const auto limit = static_cast<size_t>(value.getOffsetLimit());
        if (start > limit || limit > mText.size()) {
            return {};
        }
        return mText.substr(start, limit - start);
    }

private:
    // Every number is a JSON number as written (the parser takes "01" and "-"), and every decoded
    // text is well-formed UTF-8 (the parser turns a lone "\udc00" into an encoded surrogate).
    bool isSound(const Json::Value& value) const
    {
        if (value.isNumeric() && !value.isBool()) {
            return isJsonNumber(literalOf(value));
        }
        if (value.isString()) {
            const char* begin = nullptr;
            const char* end = nullptr;
            value.getString(&begin, &end);
            return begin == nullptr || utf8::isWellFormed(std::string_view(begin, static_cast<size_t>(end - begin)));
        }
        if (value.isObject()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                // Member names are text too, so they get the same UTF-8 test as string values. The
                // recursion is bounded because the parser has already refused nesting beyond
                // kMaxDepth.
                if (!utf8::isWellFormed(it.name()) || !isSound(*it)) {
                    return false;
                }
            }
        } else if (value.isArray()) {
            for (const Json::Value& item : value) {
                if (!isSound(item)) {
                    return false;
                }
            }
        }
        return true;
    }

    std::string_view mText;
    Json::Value mRoot;
};

// Changes ASCII letters alone and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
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
std::optional<uint64_t> unsignedInteger(const Document& document, const Json::Value& node)
{
    if (!node.isNumeric() || node.isBool()) {
        return std::nullopt;
    }
    const std::string_view literal = document.literalOf(node);
    uint64_t value = 0;
    // For an unsigned type from_chars takes no sign and stops at the first non-digit, so "1.0"
    // leaves end short of the literal's end. 18446744073709551615 fits; one more sets an
    // out-of-range error.
    const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (literal.empty() || error != std::errc() || end != literal.data() + literal.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<PolicyValue> valueFromEntry(const Document& document, const Json::Value& entry)
{
    if (!entry.isObject() || entry.size() != 2 || !entry.isMember("type") || !entry.isMember("value")) {
        return std::nullopt;
    }
    const Json::Value& type = entry["type"];
    const Json::Value& data = entry["value"];
    if (!type.isString()) {
        return std::nullopt;
    }

    PolicyValue value;
    const std::string typeName = type.asString();
    if (typeName == "REG_SZ") {
        if (!data.isString()) {
            return std::nullopt;
        }
        value.type = PolicyValueType::String;
        value.text = data.asString();
        return value;
    }
    const std::optional<uint64_t> number = unsignedInteger(document, data);
    if (!number) {
        return std::nullopt;
    }
    // A REG_DWORD above the 32-bit range matches neither branch and ends at the final nullopt:
    // 4294967295 is taken, 4294967296 is not, though REG_QWORD accepts both.
    if (typeName == "REG_DWORD" && *number <= 0xFFFFFFFFu) {
        value.type = PolicyValueType::Dword;
        value.number = *number;
        return value;
    }
    if (typeName == "REG_QWORD") {
        value.type = PolicyValueType::Qword;
        value.number = *number;
        return value;
    }
    return std::nullopt;
}

// Owns one descriptor and closes it at scope exit, early returns included. Copying is deleted
// because two owners would close the same number twice. A negative value from a failed open may be
// held.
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
        // Counts the bytes really read, so a file that grows after fstat still meets the limit. A
        // total equal to limit passes, and testing before the append keeps content within it.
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
    // Root's files pass the owner test in either mode that gets here; the effective user's own
    // file needs RequireRootOrSelf. The permission bits count whoever the owner is: 0644 passes,
    // 0664 fails because the group may write.
    if (ownership != PolicyStore::Ownership::TrustAnyOwner) {
        const bool writableByOthers = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool ownerAccepted =
            status.st_uid == 0 ||
            (ownership == PolicyStore::Ownership::RequireRootOrSelf && status.st_uid == ::geteuid());
        if (!ownerAccepted || writableByOthers) {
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
    if (!utf8::isWellFormed(jsonText) || hasControlCharacterInString(jsonText)) {
        return std::nullopt;
    }
    Document document(jsonText);
    if (!document.parse()) {
        return std::nullopt;
    }
    const Json::Value& root = document.root();

    PolicySnapshot snapshot;
    // Duplicates are judged after lower-casing, which the parser's exact comparison of names does
    // not cover: keys "Software\\A" and "SOFTWARE\\a" that both hold "X" collide, and the whole
    // text is refused rather than letting one win.
    std::set<std::tuple<PolicyHive, std::string, std::string>> seen;
    for (auto hiveIt = root.begin(); hiveIt != root.end(); ++hiveIt) {
        const std::optional<PolicyHive> hive = hiveNamed(hiveIt.name());
        if (!hive) {
            // An unknown hive is skipped whatever shape its content has, whereas a known hive or a
            // key in it that is not an object rejects the whole text.
            continue;
        }
        const Json::Value& keys = *hiveIt;
        if (!keys.isObject()) {
            return std::nullopt;
        }
        for (auto keyIt = keys.begin(); keyIt != keys.end(); ++keyIt) {
            const Json::Value& values = *keyIt;
            if (!values.isObject()) {
                return std::nullopt;
            }
            const std::string keyPath = toLowerAscii(keyIt.name());
            for (auto valueIt = values.begin(); valueIt != values.end(); ++valueIt) {
                // An unusable value is still recorded, with an empty value: it takes part in the
                // duplicate test, and find then answers nullopt for it as for a missing one.
                Entry entry{*hive, keyPath, toLowerAscii(valueIt.name()), valueFromEntry(document, *valueIt)};
                // The names are copied out of entry here, so this must come before the move below.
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
    // The triple of hive, key and name is unique after parse, so the first match is the sole one.
    for (const Entry& entry : mEntries) {
        if (entry.hive == hive && entry.keyPath == key && entry.valueName == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

PolicyStore PolicyStore::system()
{
    // secure_getenv answers nothing in a set-user-id or capability-raised process.
    const char* own = ::secure_getenv(kPolicyFileVariable);
    // A relative path is ignored, since its meaning would change with the working directory, and
    // the system file is used instead. The overriding file may belong to root or to the effective
    // user.
    if (own != nullptr && std::filesystem::path(own).is_absolute()) {
        return PolicyStore(own, Ownership::RequireRootOrSelf, kKernelFipsFile);
    }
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
    // Two calls may see different contents if the file changes in between. For several values that
    // belong together, take one snapshot from load and query it with find.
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
    // Just the first byte counts: "1\n" gives true, while "0\n", an empty file and a read error
    // give false.
    return count == 1 && first == '1';
}

} // namespace platform
