#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

class ICameraBackEnd;
class ICameraMedia;
class QObject;
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
}

// Where the content pane's camera part takes its services from: the stored camera preferences, the
// camera back end (the camera module's, over Qt Multimedia, unless a test sets a fake), the clock
// that names media files and the camera module's media part. By default they come from AppContext
// and the module beside the program. Set before any controller is made; read without a lock on the
// GUI thread.
struct AccCameraServices {
    // Throws dovra::expired_reference_exception when the factory behind it is gone.
    std::function<std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>()> configureViewModel;
    // Empty: the media part's own.
    std::function<std::unique_ptr<ICameraBackEnd>()> makeBackEnd;
    // The local time.
    std::function<QDateTime()> now;
    // Loads the camera module (once) and makes its media part as a child of the given object; null
    // without the module.
    std::function<ICameraMedia*(QObject* parent)> loadMedia;
};

const AccCameraServices& accCameraServices();
// An empty member falls back to its default.
void setAccCameraServices(AccCameraServices services);
