#pragma once

#include "Accessories/AccessoriesManager/IAccessoriesManager.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/Handle.h"

#include <memory>

namespace holmar::viewModels {

// The core hands out the accessories service by its lifecycle face; the view models need the
// widened one with the operations and delegates. Empty when the core has none (yet): using it then
// throws dovra::expired_reference_exception, as any gone service does.
inline dovra::handle<accessories::IAccessoriesManager> accessoriesHandle(ICoreFramework& core)
{
    const std::shared_ptr<::IAccessoriesManager> manager = core.getAccessoriesManager().reference().lock();
    return dovra::handle<accessories::IAccessoriesManager>(
        std::dynamic_pointer_cast<accessories::IAccessoriesManager>(manager), "IAccessoriesManager");
}

} // namespace holmar::viewModels
