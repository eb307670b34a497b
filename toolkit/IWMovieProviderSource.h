#pragma once

// The source of animated images that the application may offer its QML views; the animated-image
// provider asks the application for it.
class IWMovieProviderSource {
public:
    virtual ~IWMovieProviderSource() = default;
};
