/*
 * Turns "/name=value" arguments into a lookup table, builds quoted command-line text for child
 * processes, and derives the log file names. The log names depend on the table: currentLog asks it
 * for one option at each call, and the current and last-run names are built on that answer. So
 * init has to run before the first log name is asked for, or the default name is used.
 */
#include "Utilities/CommandLineOptions.h"

#include "Utilities/StringUtils.h"

#include <algorithm>

namespace {

const char kLogFileOption[] = "/logFile";
const char kDefaultCurrentLog[] = "current_log.txt";
const char kLastRunPrefix[] = "last_run_";
const char kHeader[] = "current_log_header.txt";
const char kCrashDump[] = "crash.dmp";

// The log name comes from the command line and is joined to the log folder: it must stay a plain
// name inside that folder.
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void appendQuoted(std::string& out, const std::string& argument)
{
    out += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        // Backslashes are held back until the next character shows whether they need doubling.
        // Before a quote, one backslash becomes three: two for itself and one to escape the quote.
        // Before a letter it stays one, so a\b is unchanged.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes right before the closing quote would otherwise escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
}

} // namespace

CommandLineOptions& CommandLineOptions::instance()
{
    static CommandLineOptions options;
    return options;
}

void CommandLineOptions::init(int argc, const char* const* argv)
{
    mOptions.clear();
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        const std::string argument(argv[i]);
        if (argument.empty() || argument.front() != '/') {
            continue;
        }
        // With exactly one "=" the find below cannot fail. "/a=b=c" and a bare "/a" are both
        // skipped, while "/a=" is stored with an empty value, which get returns just as it does
        // for a missing option.
        if (std::count(argument.begin(), argument.end(), '=') != 1) {
            continue;
        }
        const auto equals = argument.find('=');
        mOptions.emplace(argument.substr(0, equals), argument.substr(equals + 1));
    }
}

std::string CommandLineOptions::get(const std::string& name) const
{
    const auto found = mOptions.find(name);
    return found == mOptions.end() ? std::string() : found->second;
}

CommandLine& CommandLine::addArgument(const std::string& utf8Argument)
{
    mArguments.push_back(utf8Argument);
    return *this;
}

CommandLine& CommandLine::addArgument(const std::u16string& utf16Argument)
{
    // Converted here so that the list holds UTF-8 only, whichever overload was used.
    mArguments.push_back(StringUtils::wideToUtf8(utf16Argument));
    return *this;
}

std::string CommandLine::option(const std::string& name, const std::string& value)
{
    return name + "=" + value;
}

std::string CommandLine::option(const std::string& name, int64_t value)
{
    return name + "=" + std::to_string(value);
}

std::string CommandLine::toString() const
{
    std::string text;
    for (const auto& argument : mArguments) {
        // Even an empty argument adds its two quotes, so the text is empty only before the first
        // argument.
        if (!text.empty()) {
            text += ' ';
        }
        appendQuoted(text, argument);
    }
    return text;
}

namespace LogFileNames {

std::string currentLog()
{
    const std::string configured = CommandLineOptions::instance().get(kLogFileOption);
    return isPlainFileName(configured) ? configured : std::string(kDefaultCurrentLog);
}

std::string numbered(const std::string& name, int n)
{
    if (n == 0) {
        return name;
    }
    // For n = 1, "current_log.txt" becomes "current_log1.txt". A name without ".txt" is kept
    // whole, as find returns npos: "run" becomes "run1.txt".
    return name.substr(0, name.find(".txt")) + std::to_string(n) + ".txt";
}

std::vector<std::string> currentLogs()
{
    const std::string current = currentLog();
    return {current, numbered(current, 1)};
}

std::string lastRunLog()
{
    return kLastRunPrefix + currentLog();
}

std::vector<std::string> lastRunLogs()
{
    const std::string lastRun = lastRunLog();
    // The number goes after the prefixed name, giving by default "last_run_current_log.txt" and
    // "last_run_current_log1.txt".
    return {lastRun, numbered(lastRun, 1)};
}

std::string header()
{
    return kHeader;
}

std::string lastRunHeader()
{
    return std::string(kLastRunPrefix) + kHeader;
}

std::string crashDump()
{
    return kCrashDump;
}

} // namespace LogFileNames
