#pragma once

// The leak gate: the leak check at the end of the programs the system and browser tests run, which
// lets pass only leaks of two known third-party shapes and stops the program on any other.
//
// A suppression does not do for these two: LeakSanitizer takes a suppressed block as reachable, with
// all it points to, so an entry for either would hide whatever of ours the block still holds.
//   - With the accessibility bridge on, a checkable Qt Quick control gets a declarative record from
//     its own constructor (setCheckable sets the control's accessible "checkable" property) before
//     the QML engine owns the object; the engine then gives the object another record and the
//     first is lost, still pointing at the control and its tree.
//   - The browser engine leaves blocks of its own behind (and libudev's, which it asked for), in
//     frames without names; it calls our page's handlers, so its library lies beneath our code too.
// The gate runs the leak check itself, reads the report, and judges each of its records: a record
// passes only when every block of it was allocated by Qt under that accessible property set by
// setCheckable, or by the engine's own code (the allocator's caller lies in the engine's library).
// Whatever such a block points to is judged on its own: a block of ours reachable only from it is
// an indirect leak with our frames, and stops the program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// One record of a leak report: "Direct leak of 736 byte(s) in 4 object(s) allocated from:", its
// frames ("#1 0x… in QQmlData::createQQmlData(QObjectPrivate*) (/…/libQt6Qml.so.6+0x2827e2)") and,
// with report_objects=1, the address of each block.
struct LeakRecord {
    bool direct = false;
    std::string header;
    std::vector<std::string> frames;
    std::vector<std::uintptr_t> objects;
};

enum class LeakShape {
    Unknown,
    QtAccessibleRecordOfACheckableControl,
    BrowserEnginesOwnBlock,
};

inline bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The records of a LeakSanitizer report, in its order. A report the parser cannot read whole (a
// frame or an address outside a record) gives `readable` false.
struct ParsedLeakReport {
    std::vector<LeakRecord> records;
    bool readable = true;
};

inline ParsedLeakReport parseLeakReport(std::string_view report)
{
    ParsedLeakReport parsed;
    bool inObjects = false;
    size_t from = 0;
    while (from < report.size()) {
        size_t end = report.find('\n', from);
        if (end == std::string_view::npos) {
            end = report.size();
        }
        const std::string_view line = trimmed(report.substr(from, end - from));
        from = end + 1;
        if (startsWith(line, "Direct leak of ") || startsWith(line, "Indirect leak of ")) {
            LeakRecord record;
            record.direct = startsWith(line, "Direct");
            record.header = std::string(line);
            parsed.records.push_back(std::move(record));
            inObjects = false;
            continue;
        }
        if (startsWith(line, "#")) {
            if (parsed.records.empty() || inObjects) {
                parsed.readable = false;
                continue;
            }
            parsed.records.back().frames.emplace_back(line);
            continue;
        }
        if (line == "Objects leaked above:") {
            if (parsed.records.empty()) {
                parsed.readable = false;
            }
            inObjects = true;
            continue;
        }
        if (inObjects && startsWith(line, "0x")) {
            std::uintptr_t address = 0;
            size_t at = 2;
            for (; at < line.size(); ++at) {
                const char c = line[at];
                const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0) {
                    break;
                }
                address = address * 16 + static_cast<std::uintptr_t>(digit);
            }
            if (at == 2 || parsed.records.empty()) {
                parsed.readable = false;
                continue;
            }
            parsed.records.back().objects.push_back(address);
            continue;
        }
        inObjects = false;
    }
    return parsed;
}

// A frame's function as the report names it ("in QQmlData::createQQmlData(QObjectPrivate*) (…)"
// gives "QQmlData::createQQmlData(QObjectPrivate*)"), empty for a frame without a name.
inline std::string_view frameFunction(std::string_view frame)
{
    const auto in = frame.find(" in ");
    if (in == std::string_view::npos) {
        return {};
    }
    std::string_view rest = frame.substr(in + 4);
    // The location follows the name: " (module+0x…)" or " /path/file.cpp:12:3".
    int depth = 0;
    for (size_t at = 0; at < rest.size(); ++at) {
        const char c = rest[at];
        if (c == ' ' && depth == 0 && at + 1 < rest.size() && (rest[at + 1] == '(' || rest[at + 1] == '/')) {
            return rest.substr(0, at);
        }
        depth += c == '(' || c == '<' ? 1 : c == ')' || c == '>' ? -1 : 0;
    }
    return rest;
}

// The module of a frame without source lines ("(/usr/lib/…/libQt6Qml.so.6+0x2827e2)" gives its
// file name, "libQt6Qml.so.6"), empty for a frame with a source location.
inline std::string_view frameModule(std::string_view frame)
{
    // "(…/libQt6Qml.so.6+0x2827e2) (BuildId: 1c2d…)": the build id follows the module.
    if (const auto id = frame.rfind(" (BuildId: "); id != std::string_view::npos) {
        frame = frame.substr(0, id);
    }
    if (frame.empty() || frame.back() != ')') {
        return {};
    }
    const auto open = frame.rfind(" (");
    const auto plus = frame.rfind("+0x");
    if (open == std::string_view::npos || plus == std::string_view::npos || plus < open) {
        return {};
    }
    std::string_view path = frame.substr(open + 2, plus - open - 2);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

inline bool functionIs(std::string_view frame, std::string_view qualifiedName)
{
    const std::string_view function = frameFunction(frame);
    return startsWith(function, qualifiedName) && function.size() > qualifiedName.size() &&
           function[qualifiedName.size()] == '(';
}

// The sanitizer's own allocator entries, the first frame of every allocation stack.
inline bool allocatorEntry(std::string_view frame)
{
    std::string_view function = frameFunction(frame);
    if (startsWith(function, "__interceptor_")) {
        function.remove_prefix(std::string_view("__interceptor_").size());
    }
    for (const std::string_view entry : {"malloc(", "calloc(", "realloc(", "reallocarray(", "posix_memalign(",
                                         "aligned_alloc(", "memalign(", "valloc(", "strdup(", "strndup(",
                                         "operator new(", "operator new[]("}) {
        if (startsWith(function, entry) || function == entry.substr(0, entry.size() - 1)) {
            return true;
        }
    }
    return false;
}

// Code of the C++ standard library: its headers' templates (wherever they were compiled) or
// libstdc++ itself.
inline bool standardLibraryFrame(std::string_view frame)
{
    const std::string_view function = frameFunction(frame);
    return frame.find("/include/c++/") != std::string_view::npos || startsWith(frameModule(frame), "libstdc++.so") ||
           startsWith(function, "std::") || startsWith(function, "__gnu_cxx::");
}

inline bool qtLibraryFrame(std::string_view frame)
{
    return startsWith(frameModule(frame), "libQt6");
}

inline LeakShape leakShape(const LeakRecord& record)
{
    if (record.frames.size() < 2 || !allocatorEntry(record.frames[0])) {
        return LeakShape::Unknown;
    }
    // The engine's own code asked the allocator for the block, itself, through the standard
    // library's templates (a string it copies, whose code may lie in the program) or through libudev
    // (which the engine calls for its device lists, and which calls no code of anyone's): the first
    // frame outside those lies in the engine.
    size_t caller = 1;
    while (caller + 1 < record.frames.size() && (startsWith(frameModule(record.frames[caller]), "libudev.so") ||
                                                 standardLibraryFrame(record.frames[caller]))) {
        ++caller;
    }
    if (startsWith(frameModule(record.frames[caller]), "libQt6WebEngineCore.so")) {
        return LeakShape::BrowserEnginesOwnBlock;
    }
    // Qt's code alone, from the allocator up to the accessible property that setCheckable sets.
    for (size_t index = 1; index + 1 < record.frames.size(); ++index) {
        const std::string& frame = record.frames[index];
        if (!qtLibraryFrame(frame)) {
            return LeakShape::Unknown;
        }
        if (functionIs(frame, "QQuickControl::setAccessibleProperty")) {
            return index >= 2 && functionIs(record.frames[index + 1], "QQuickAbstractButton::setCheckable") &&
                           qtLibraryFrame(record.frames[index + 1])
                       ? LeakShape::QtAccessibleRecordOfACheckableControl
                       : LeakShape::Unknown;
        }
    }
    return LeakShape::Unknown;
}

inline const char* describe(LeakShape shape)
{
    switch (shape) {
    case LeakShape::QtAccessibleRecordOfACheckableControl:
        return "Qt's lost accessibility record of a checkable control";
    case LeakShape::BrowserEnginesOwnBlock:
        return "a block the browser engine's own code allocated";
    case LeakShape::Unknown:
        break;
    }
    return "a leak of no known third-party shape";
}

// The gate's judgement of a report: the records it lets pass and those that stop the program.
struct LeakJudgement {
    std::vector<LeakRecord> letPass;
    std::vector<LeakRecord> stopping;
    bool readable = true;
    // Every record passed and each has its blocks' addresses (report_objects=1).
    bool passes() const
    {
        if (!readable || !stopping.empty()) {
            return false;
        }
        for (const auto& record : letPass) {
            if (record.objects.empty()) {
                return false;
            }
        }
        return true;
    }
};

inline LeakJudgement judgeLeakReport(std::string_view report)
{
    LeakJudgement judgement;
    ParsedLeakReport parsed = parseLeakReport(report);
    judgement.readable = parsed.readable;
    for (auto& record : parsed.records) {
        (leakShape(record) == LeakShape::Unknown ? judgement.stopping : judgement.letPass).push_back(std::move(record));
    }
    return judgement;
}

// Runs the leak check in this process (a tree built with AddressSanitizer): prints the report and
// ends the process with LeakSanitizer's status when a record stops it; otherwise says which records
// passed, and runs the check that ends the sanitizer's leak checking for this process, so the check
// at exit does not report them again. Does nothing where the sanitizer's entry points are missing.
// Defined in leak_gate.cpp.
void runLeakGate();

// Writes text to the standard error descriptor. Defined in leak_gate.cpp.
void say(const std::string& text);

} // namespace testing_support
