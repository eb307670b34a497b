#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A shared library loaded for the life of the process. The library is never unloaded: the
// functions bound from it (a plug-in's stop function above all) must stay callable until exit.
class DynamicLibrary {
public:
    // Loads `path` with every symbol resolved at once and kept local to the library. Only an
    // absolute path is loaded, so the library search path and the current directory never
    // choose which file runs.
    static DynamicLibrary open(const std::filesystem::path& path);

    bool isLoaded() const { return mHandle != nullptr; }
    // Why the load failed, as the dynamic loader put it; empty after a successful load.
    const std::string& error() const { return mError; }

    // The address of `name`, or null with the loader's reason in `error`.
    void* symbol(const std::string& name, std::string& error) const;

private:
    void* mHandle = nullptr;
    std::string mError;
};

// The address of `name` among the symbols already in the process (the executable first, then the
// libraries in their load order), or null. Nothing is loaded for the lookup: a program offers a
// loaded library a function of its own by exporting it under that name.
void* findLoadedSymbol(const char* name);

} // namespace platform
