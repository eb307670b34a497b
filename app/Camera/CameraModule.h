#pragma once

#include <QObject>

#include <filesystem>

class ICameraMedia;

// The module that holds the camera page's Qt Multimedia side (ICameraMedia.h), in the program's
// folder, and its one entry point. The program maps no Qt Multimedia library until a camera page
// asks for it, so a start that opens no camera page never pays for it.
namespace camera_module {

inline constexpr const char* kModuleFile = "libPerivoxCameraMedia.so";
inline constexpr const char* kMakeMediaSymbol = "perivox_camera_media_make";

// Makes the camera media part as a child of `parent`.
using MakeMediaFunction = ICameraMedia* (*)(QObject* parent);

// Loads the module from `folder` on the first call (it is never unloaded: Qt Multimedia's threads
// and objects may live until exit) and makes a camera media part, a child of `parent`. Null, with
// the reason logged once, when the module cannot be loaded or lacks its entry point. GUI thread only.
ICameraMedia* loadCameraMedia(const std::filesystem::path& folder, QObject* parent);

} // namespace camera_module
