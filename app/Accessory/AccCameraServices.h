#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

class ICameraBackEnd;
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
}

// Where the content pane's camera part takes its services from: the stored camera preferences, the
// camera back end (Qt Multimedia unless a test sets a fake) and the clock that names media files.
// By default they come from AppContext. Set before any controller is made; read without a lock on
// the GUI thread.
struct AccCameraServices {
    // Throws dovra::expired_reference_exception when the factory behind it is gone.
    std::function<std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>()> configureViewModel;
    std::function<std::unique_ptr<ICameraBackEnd>()> makeBackEnd;
    // The local time.
    std::function<QDateTime()> now;
};

const AccCameraServices& accCameraServices();
// An empty member falls back to its default.
void setAccCameraServices(AccCameraServices services);
