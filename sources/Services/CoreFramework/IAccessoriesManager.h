#pragma once

// The host-side accessories service, as far as the core framework drives its life: made and
// initialised on first request, told of sign-in and sign-out, uninitialised at shut-down.
// The accessories library widens it with the operations the view models call.
class IAccessoriesManager {
public:
    virtual ~IAccessoriesManager() = default;

    // Loads the device plug-in and registers as its host.
    virtual void initialize() = 0;
    // Lets go of the device plug-in; every later device message is dropped.
    virtual void uninitialize() = 0;
    virtual void onUserLogin() = 0;
    virtual void onUserLogout() = 0;
};
