#pragma once

#include <QCoreApplication>

namespace accessory_testing {

// The tests share one program: the first one that needs an application makes it for all.
inline void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "accessory_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
}

} // namespace accessory_testing
