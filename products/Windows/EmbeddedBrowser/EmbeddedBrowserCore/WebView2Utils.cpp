// Qt's headers come before ours, whose REST library's "U" macro they would otherwise meet.
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include "EmbeddedBrowserCore/WebView2Utils.h"

#include "Utilities/FileUtils.h"
#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"

#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace WV2 {

using EmbeddedBrowser::Core::HRESULT;
using EmbeddedBrowser::Core::kInvalidArgument;
using EmbeddedBrowser::Core::kOk;

namespace {

constexpr size_t kMaxFields = 4;
// Nine digits give at most 999999999, which fits in uint32_t; ten could overflow it.
constexpr size_t kMaxFieldDigits = 9;

// Accepts one to four fields of digits separated by dots. After a false return, `fields` may hold
// the part read so far and must not be used.
bool readVersion(const std::string& text, std::vector<uint32_t>& fields)
{
    fields.clear();
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        // Refuses an empty field, an overlong one and a fifth one. Empty text, "1..2" and "1." all
        // fail as empty fields: after the last dot of "1." the start equals the text's end.
        if (end == start || end - start > kMaxFieldDigits || fields.size() == kMaxFields) {
            return false;
        }
        uint32_t value = 0;
        for (size_t i = start; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        fields.push_back(value);
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

} // namespace

// Sets `result` to -1, 0 or 1 as `first` is older than, equal to or newer than `second`. If either
// text is unreadable, `result` is left untouched, so check the return code first.
HRESULT compareBrowserVersions(const std::string& first, const std::string& second, int& result)
{
    std::vector<uint32_t> a;
    std::vector<uint32_t> b;
    if (!readVersion(first, a) || !readVersion(second, b)) {
        return kInvalidArgument;
    }
    a.resize(kMaxFields, 0);
    b.resize(kMaxFields, 0);
    // Fields compare as numbers from the left, so "9.0" is older than "10.0", which a text
    // comparison would turn round.
    result = a < b ? -1 : (b < a ? 1 : 0);
    return kOk;
}

bool isVersionSupported(const std::string& version, const std::string& minimum)
{
    if (version.empty()) {
        return false;
    }
    int result = 0;
    // Any failure of the comparison is an unreadable version, which no engine is known to be.
    return compareBrowserVersions(version, minimum, result) == kOk && result >= 0;
}

std::string WebView2Utils::getInstalledVersion()
{
    const char* version = qWebEngineChromiumVersion();
    return version ? std::string(version) : std::string();
}

// Gives empty text for every folder, which isNewerVersion takes as "not newer" and
// isVersionSupported as unsupported.
std::string WebView2Utils::getFolderVersion(const std::string&)
{
    return {};
}

// The search also deletes incomplete runtime folders, so asking for the version can change the
// disk.
std::string WebView2Utils::getFixedVersion(std::shared_ptr<IFileUtils> fileUtils)
{
    const std::string folder = findFixedVersionFolder(std::move(fileUtils));
    return folder.empty() ? std::string() : getFolderVersion(folder);
}

bool WebView2Utils::isNewerVersion(const std::string& current, const std::string& candidate)
{
    const std::string currentVersion = getFolderVersion(current);
    const std::string candidateVersion = getFolderVersion(candidate);
    // A folder without a version never replaces the current choice.
    if (currentVersion.empty() || candidateVersion.empty()) {
        return false;
    }
    int result = 0;
    return compareBrowserVersions(currentVersion, candidateVersion, result) == kOk && result < 0;
}

// Folders that hold integrity.dat compete for the newest version; those without it are removed.
std::string WebView2Utils::findFixedVersionFolder(std::shared_ptr<IFileUtils> fileUtils)
{
    const std::string base = PathUtils::getWebView2RuntimeFolder();
    std::vector<std::string> candidates;
    // With null fileUtils or no base folder the candidate list stays empty, so the loops below,
    // which use fileUtils unchecked, have nothing to run on.
    if (fileUtils && fileUtils->isDirectory(base)) {
        try {
            candidates = fileUtils->listDirectories(base);
        } catch (const std::exception&) {
            // A failed listing counts as no folders: nothing is chosen and nothing is removed.
            candidates.clear();
        }
    }
    std::vector<std::string> valid;
    std::vector<std::string> invalid;
    for (const auto& candidate : candidates) {
        (fileUtils->exists(fileUtils->joinPath({candidate, "integrity.dat"})) ? valid : invalid).push_back(candidate);
    }

    std::string chosen;
    if (!valid.empty()) {
        chosen = valid.front();
        for (size_t i = 1; i < valid.size(); ++i) {
            // Only a strictly newer folder takes over, so with equal or unknown versions the
            // earliest in the listing stays.
            if (isNewerVersion(chosen, valid[i])) {
                chosen = valid[i];
            }
        }
        DOVRA_LOG_INFO("WebView2 fixed version found at " + chosen);
    }

    // Runs even when no complete folder was found. A failed removal is only logged and does not
    // affect the choice.
    for (const auto& folder : invalid) {
        std::error_code error;
        if (!fileUtils->removeAll(folder, error)) {
            DOVRA_LOG_DEBUG("Failed to remove invalid WV2 directory with error code: " +
                            std::string(error.category().name()) + ":" + std::to_string(error.value()));
        }
    }
    return chosen;
}

namespace {

// Matches whole words only; "--no-sandbox=1" does not count.
bool hasNoSandboxFlag(const std::vector<std::string>& flags)
{
    for (const auto& flag : flags) {
        if (flag == "--no-sandbox") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> splitOnSpaces(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    // Extraction skips any run of whitespace, so double spaces and tabs give no empty words.
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

std::optional<std::string> environmentValue(const char* name)
{
    // A null result means the variable is unset, which is kept apart from one set to empty text.
    // The value is copied because later changes to the environment may invalidate the pointer.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

// Empty text means the engine may start. Only root can be refused, and any one of the three
// switches below lifts the refusal.
std::string engineStartRefusal(const EngineStartFacts& facts)
{
    if (!facts.root) {
        return {};
    }
    // Unset, empty and "0" all leave the sandbox on; other text, such as "1", switches it off.
    if (facts.disableSandbox && !facts.disableSandbox->empty() && *facts.disableSandbox != "0") {
        return {};
    }
    if (facts.chromiumFlags && hasNoSandboxFlag(splitOnSpaces(*facts.chromiumFlags))) {
        return {};
    }
    // The engine reads only the arguments after --webEngineArgs as its own.
    bool engineArguments = false;
    // Order matters: "--webEngineArgs --no-sandbox" lifts the refusal, while "--no-sandbox
    // --webEngineArgs" does not.
    for (const auto& argument : facts.arguments) {
        if (argument == "--webEngineArgs") {
            engineArguments = true;
        } else if (engineArguments && argument == "--no-sandbox") {
            return {};
        }
    }
    return "The browser engine does not run as root with its sandbox on, and nothing switched the sandbox off "
           "(QTWEBENGINE_DISABLE_SANDBOX).";
}

// Gathers the facts from the running process and leaves the decision to the overload above.
std::string engineStartRefusal()
{
    EngineStartFacts facts;
    // Either the real or the effective user being root is enough.
    facts.root = ::getuid() == 0 || ::geteuid() == 0;
    facts.disableSandbox = environmentValue("QTWEBENGINE_DISABLE_SANDBOX");
    facts.chromiumFlags = environmentValue("QTWEBENGINE_CHROMIUM_FLAGS");
    // Qt can give the arguments only once an application object exists. Called earlier, this sees
    // just the two environment variables, and a switch on the command line goes unnoticed.
    if (QCoreApplication::instance()) {
        for (const QString& argument : QCoreApplication::arguments()) {
            facts.arguments.push_back(argument.toStdString());
        }
    }
    return engineStartRefusal(facts);
}

} // namespace WV2
