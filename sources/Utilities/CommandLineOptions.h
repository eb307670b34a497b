#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The process-wide table of "/name=value" options of the command line. It is filled once on the
// main thread at start-up, before other threads read it, and only read afterwards (without a lock).
class CommandLineOptions {
public:
    static CommandLineOptions& instance();

    // Replaces the table with the options among the arguments (the program path included): an
    // argument that starts with "/" and holds exactly one "=". The first occurrence of a name wins.
    void init(int argc, const char* const* argv);
    void init(int argc, char** argv) { init(argc, const_cast<const char* const*>(argv)); }

    // The value of the option, whose name includes its "/"; empty when it was not given.
    std::string get(const std::string& name) const;

private:
    std::map<std::string, std::string> mOptions;
};

// The arguments of a child process. Children are started with the argument vector (`arguments`),
// never through a shell; `toString` is the quoted text form for logs and for peers that take one
// command-line text.
class CommandLine {
public:
    CommandLine& addArgument(const std::string& utf8Argument);
    CommandLine& addArgument(const std::u16string& utf16Argument);

    // name + "=" + value.
    static std::string option(const std::string& name, const std::string& value);
    static std::string option(const std::string& name, int64_t value);

    // Every argument in double quotes, separated by single spaces. Inside the quotes a double quote
    // becomes \" and backslashes before a quote (or before the closing quote) are doubled, so the
    // text splits back into exactly these arguments.
    std::string toString() const;

    const std::vector<std::string>& arguments() const { return mArguments; }

private:
    std::vector<std::string> mArguments;
};

// The names of the log, header and crash-dump files (names only, without folder).
namespace LogFileNames {

// The value of "/logFile" when it is a plain file name, else "current_log.txt".
std::string currentLog();
// For n = 0 the name itself, else the name up to its first ".txt", n in decimal and ".txt".
std::string numbered(const std::string& name, int n);
std::vector<std::string> currentLogs();
std::string lastRunLog();
std::vector<std::string> lastRunLogs();
std::string header();
std::string lastRunHeader();
std::string crashDump();

} // namespace LogFileNames
