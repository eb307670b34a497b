#pragma once

#include <memory>

namespace EmbeddedBrowser::Core {

// Makes the embedded sign-in browsers. The Qt container of the browser asks the composition root
// for it; it is made on that first request.
class IBrowserFactory {
public:
    virtual ~IBrowserFactory() = default;
};

} // namespace EmbeddedBrowser::Core
