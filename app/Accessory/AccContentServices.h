#pragma once

#include "Utilities/Handle.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CommonMsgBoxController;
class ICoreFramework;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
}

// Where the content pane takes its services from. Its view creates the controller, so they cannot
// be handed to a constructor; by default they come from AppContext (the view model through
// accNavServices()). Set before any controller is made; read without a lock on the GUI thread.
struct AccContentServices {
    // Throws dovra::expired_reference_exception when the factory behind it is gone.
    std::function<std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>()> settingViewModel;
    // May be an empty handle; the per-accessory image values then read as their defaults.
    std::function<dovra::handle<ICoreFramework>()> core;
    // Opens a confirmation with "Proceed"/"Cancel"-like buttons; returns the box's controller.
    std::function<QPointer<CommonMsgBoxController>(const QString& title, const QString& caption,
                                                   const QString& description, const QString& primary,
                                                   const QString& secondary)>
        showMsgBox;
};

const AccContentServices& accContentServices();
// An empty member falls back to its default.
void setAccContentServices(AccContentServices services);
