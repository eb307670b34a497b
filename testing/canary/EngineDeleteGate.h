#pragma once

// The browser engine (libQt6WebEngineCore, built without symbols) frees one of its own objects
// through a base of another size, and AddressSanitizer's new-delete-type-mismatch check stops any
// program that loads the engine there. That kind of report has no suppression entry, and turning
// the check off would blind it over our code as well. The programs that load the engine run instead
// with halt_on_error=0 and the gate (engine_delete_gate.cpp) preloaded: every report reaches the
// gate, which lets that one report pass where the engine's own code called the delete, and stops the
// program at any other, as the sanitizer itself would have.
//
// With halt_on_error=0 the sanitizer's own leak check at exit reports leaks and still lets the
// program end with status 0. Those programs run with leak_check_at_exit=0 instead, and the gate
// checks at exit with the check that stops the program on a leak.

#include <string>
#include <string_view>

namespace testing_support {

// What the gate writes after a report it lets pass.
inline constexpr char kEngineMismatchLetPass[] =
    "engine delete gate: the report above is the browser engine's own mismatched delete; the program goes on";

// The line of a frame of the report's first stack, `frame` being its mark ("#1 "), as in
// "    #1 0x… in … (module+0x…)". Nothing here allocates: the gate judges inside the report.
inline std::string_view reportFrame(std::string_view report, std::string_view frame)
{
    constexpr std::string_view kIndent = "\n    ";
    for (auto at = report.find(kIndent); at != std::string_view::npos; at = report.find(kIndent, at + 1)) {
        const auto from = at + kIndent.size();
        if (report.substr(from, frame.size()) == frame) {
            const auto end = report.find('\n', from);
            return report.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        }
    }
    return {};
}

// True for exactly one report: a new-delete-type-mismatch, alone in the report, whose delete the
// engine itself called (the frame above the sanitizer's operator delete lies in the engine).
inline bool isBrowserEnginesOwnMismatch(std::string_view report)
{
    constexpr std::string_view kError = "ERROR: AddressSanitizer: ";
    const auto error = report.find(kError);
    if (error == std::string_view::npos ||
        report.substr(error + kError.size()).substr(0, 25) != "new-delete-type-mismatch " ||
        report.find(kError, error + 1) != std::string_view::npos) {
        return false;
    }
    if (reportFrame(report, "#0 ").find(" in operator delete(") == std::string_view::npos) {
        return false;
    }
    // The engine has no symbols: its frames name its library instead of a source file.
    return reportFrame(report, "#1 ").find("/libQt6WebEngineCore.so") != std::string_view::npos;
}

// A program's output without the reports the gate let pass, each from its error line to the gate's
// word after it: what is left is what the program and the sanitizer said of our code.
inline std::string withoutReportsLetPass(std::string output)
{
    constexpr std::string_view kMismatch = "ERROR: AddressSanitizer: new-delete-type-mismatch";
    for (auto word = output.find(kEngineMismatchLetPass); word != std::string::npos;
         word = output.find(kEngineMismatchLetPass)) {
        const auto error = output.rfind(kMismatch, word);
        const auto end = word + std::string_view(kEngineMismatchLetPass).size();
        if (error == std::string::npos) {
            output.erase(word, end - word);
            continue;
        }
        const auto line = output.rfind('\n', error);
        const auto from = line == std::string::npos ? 0 : line + 1;
        output.erase(from, end - from);
    }
    return output;
}

} // namespace testing_support
