#pragma once

#include <QGuiApplication>

// Shared by the program's test files: one application object per process, made on first use.
namespace home_testing {

inline QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "home_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the web engine the shell links registers clean-up that fails when the
    // application object goes during the process's exit handlers.
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

} // namespace home_testing
