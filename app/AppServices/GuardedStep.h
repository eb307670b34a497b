#pragma once

#include "Utilities/Handle.h"
#include "Utilities/RootLogger.h"

#include <string>

// Queued events and view clicks run from the event loop, where an exception would end the program:
// a service that went away (a view model's core, the resource loader, the view factory) ends only
// this one step, with an Error line naming it.
template <typename Step>
void guardedStep(const char* step, Step&& run)
{
    try {
        run();
    } catch (const dovra::expired_reference_exception& gone) {
        DOVRA_LOG_ERROR(std::string(step) + " stopped, a service is gone: " + gone.what());
    }
}
