// The camera module's entry point (libPerivoxCameraMedia.so).
#include "CameraMedia.h"
#include "CameraModule.h"

extern "C" __attribute__((visibility("default"))) ICameraMedia* perivox_camera_media_make(QObject* parent)
{
    return new CameraMedia(parent);
}

// The loader names the entry point by its text; this keeps the two in step.
static_assert(std::is_same_v<decltype(&perivox_camera_media_make), camera_module::MakeMediaFunction>);
