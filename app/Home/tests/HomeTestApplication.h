#pragma once

#include <QGuiApplication>

// Shared by the program's test files: one application object per process, made on first use.
namespace home_testing {

inline QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "home_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

} // namespace home_testing
