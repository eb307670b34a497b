#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace multi_upgrade_testing {

inline std::unique_ptr<QGuiApplication>& applicationHolder()
{
    static std::unique_ptr<QGuiApplication> application;
    return application;
}

// The application goes when the tests end, not among the exit handlers, where Qt's own statics
// (the input devices) may already be gone.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { applicationHolder().reset(); }
};

inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// The tests share one program: the first one that needs an application makes it for all.
inline void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "multi_upgrade_tests";
        static char* argv[] = {name, nullptr};
        applicationHolder() = std::make_unique<QGuiApplication>(argc, argv);
    }
}

// Delivers what is queued, with the window system's own events (geometry changes arrive that
// way), and deletes what was closed. Waits for nothing.
inline void drain()
{
    // Twice: a deleted window posts the deletion of its controller.
    for (int pass = 0; pass < 2; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace multi_upgrade_testing
