/*
 * Loads a shared library by absolute path and looks up symbols in it, passing failures back as
 * text, while a lookup across what the process has already loaded reports failure only as null.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

std::string lastLoaderError(const char* fallback)
{
    const char* text = dlerror();
    return text ? std::string(text) : std::string(fallback);
}

} // namespace

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& path)
{
    DynamicLibrary library;
    if (!path.is_absolute()) {
        library.mError = "refusing to load a library by relative path";
        return library;
    }
    // Discards an older loader error, so the text fetched after a failed dlopen belongs to this
    // call.
    dlerror();
    library.mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.mHandle) {
        library.mError = lastLoaderError("unknown loader error");
    }
    return library;
}

void* DynamicLibrary::symbol(const std::string& name, std::string& error) const
{
    error.clear();
    if (!mHandle) {
        error = "library not loaded";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(mHandle, name.c_str());
    if (!address) {
        // A symbol may resolve to null with no loader error set; dlerror then gives null and the
        // fallback text is used.
        error = lastLoaderError("symbol resolves to null");
    }
    return address;
}

void* findLoadedSymbol(const char* name)
{
    return dlsym(RTLD_DEFAULT, name);
}

} // namespace platform
