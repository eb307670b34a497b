#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one check every result of the browser engine goes through, and two helpers for the native
// host window. Result codes keep their COM form: negative means failure.

namespace EmbeddedBrowser::Core {

using HRESULT = int32_t;

inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFalse = 1;
inline constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT kFileExists = static_cast<HRESULT>(0x80070050u);
inline constexpr HRESULT kInvalidWindowHandle = static_cast<HRESULT>(0x80070578u);
inline constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);

// True when `code` is not a failure. A failure logs one Error line: message, " (", the file name
// of `sourcePath`, " ", line, ") ", function, " : 0x", the code in hexadecimal, ". Error message: "
// and the system text of the code; with `assertOnFailure` an assertion report with that text
// follows.
bool checkBrowserResult(HRESULT code, std::string_view message, const std::string& sourcePath, int line,
                        std::string_view functionName, bool assertOnFailure = false);

// The system's text for an error code, with its trailing line break; empty when there is none.
std::string getSystemErrorText(uint32_t code);

// Logs that a newer interface of the engine is missing from the runtime in use.
void logUnsupportedFeature(std::string_view interfaceName);

// True when the widget with the keyboard focus lies in the first child of the host window.
bool isFirstChildFocused(uintptr_t windowHandle);

// Resizes the host window to `width` x `height` device pixels without moving it; 0 does nothing.
void resizeWindow(uintptr_t windowHandle, int width, int height);

} // namespace EmbeddedBrowser::Core
