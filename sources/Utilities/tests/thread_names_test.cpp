/*
 * Checks the per-thread names kept by the library and the shortened copy that the kernel holds.
 * Setting a name returns the one before it, and handing that back to restoreName undoes the
 * change, so nested changes must be undone in reverse order. A name can also come from a source
 * location, directly or through a scope object that restores on exit. Names outlive a test on the
 * thread that carries them, so most cases run on a fresh thread that is joined at once.
 */
#include "Utilities/ThreadNames.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace {

using dovra::source::location;

std::string kernelName()
{
    // Zero-filled, so a failed query reads as an empty name, and larger than the 16 bytes that
    // Linux uses for a thread name.
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

// Each case runs on a fresh thread, so names never leak between cases.
template <typename Body>
void onFreshThread(Body body)
{
    // Joining before the return is what allows bodies to capture the caller's locals by reference.
    std::thread(body).join();
}

TEST(ThreadNames, SetNameReturnsThePreviousNameAndRestoreNamePutsItBack)
{
    onFreshThread([] {
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "");
        dovra::thread::setCurrentThreadName("first");
        const std::string previous = dovra::thread::setName("second");
        EXPECT_EQ(previous, "first");
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "second");
        dovra::thread::restoreName(previous);
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "first");
        // Restoring must update the kernel's copy along with the library's own.
        EXPECT_EQ(kernelName(), "first");
    });
}

TEST(ThreadNames, NamesBelongToTheirOwnThread)
{
    dovra::thread::setCurrentThreadName("test main");
    onFreshThread([] {
        // A new thread starts without a name and does not inherit that of the thread which created
        // it.
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "");
        dovra::thread::setCurrentThreadName("other");
    });
    EXPECT_EQ(dovra::thread::getCurrentThreadName(), "test main");
}

TEST(ThreadNames, KernelKeepsAPrefixThatEndsOnACharacterBoundary)
{
    struct Case {
        std::string name;
        std::string kernel;
    };
    // The kernel keeps 15 bytes plus the terminator. In the third case 13 letters and a two-byte
    // character fill exactly 15; with 14 letters the character would need byte 16, so it is
    // dropped whole and 14 bytes remain.
    const Case cases[] = {
        {"AsyncQueue::RootLogger[doLog]", "AsyncQueue::Roo"},
        {"exactly15bytes!", "exactly15bytes!"},
        // A two-byte character that ends exactly at byte 15 stays.
        {"abcdefghijklm\xc3\xa9xyz", "abcdefghijklm\xc3\xa9"},
        // A two-byte character that would straddle byte 15 goes.
        {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
        // A three-byte character of which only two bytes would fit goes.
        {"abcdefghijklm\xe2\x82\xac", "abcdefghijklm"},
        {"", ""},
    };
    for (const Case& c : cases) {
        onFreshThread([&] {
            dovra::thread::setCurrentThreadName(c.name);
            EXPECT_EQ(dovra::thread::getCurrentThreadName(), c.name) << "full description kept";
            EXPECT_EQ(kernelName(), c.kernel) << c.name;
        });
    }
}

TEST(ThreadNames, LocationNamesTheThreadBaseNameLineFunction)
{
    struct Case {
        const char* file;
        const char* expected;
    };
    // The base name starts after the last slash or backslash, whichever comes later, and keeps its
    // extension. A path without a separator is used as it is.
    const Case cases[] = {
        {"C:\\src\\app\\Timer", "Timer:42:fire"},
        {"/work/sources/Utilities/Timer.cpp", "Timer.cpp:42:fire"},
        {"mixed/path\\Timer", "Timer:42:fire"},
        {"Timer", "Timer:42:fire"},
    };
    for (const Case& c : cases) {
        onFreshThread([&] {
            dovra::thread::setCurrentThreadName("before");
            const std::string previous = dovra::thread::setNameFromLocation(location(c.file, 42, "fire"));
            EXPECT_EQ(previous, "before");
            EXPECT_EQ(dovra::thread::getCurrentThreadName(), c.expected) << c.file;
        });
    }
}

TEST(ThreadNames, IncompleteLocationLeavesTheNameAndRestoringItsResultClearsIt)
{
    // A null file or a null function is enough to make a location unusable for a name.
    const location incomplete[] = {location(nullptr, 42, "fire"), location("Timer", 42, nullptr)};
    for (const location& site : incomplete) {
        onFreshThread([&] {
            dovra::thread::setCurrentThreadName("kept");
            const std::string previous = dovra::thread::setNameFromLocation(site);
            // The result is empty and not "kept", so a caller that restores it clears the name
            // instead of getting the old one back.
            EXPECT_EQ(previous, "");
            EXPECT_EQ(dovra::thread::getCurrentThreadName(), "kept");
            dovra::thread::restoreName(previous);
            EXPECT_EQ(dovra::thread::getCurrentThreadName(), "");
        });
    }
}

TEST(ThreadNames, ScopedNameRestoresOnScopeExit)
{
    onFreshThread([] {
        dovra::thread::setCurrentThreadName("outer");
        {
            // The object must have a name: an unnamed temporary would end with its statement and
            // restore "outer" before the check.
            const dovra::thread::scoped_name scoped(location("a/Worker", 7, "run"));
            EXPECT_EQ(dovra::thread::getCurrentThreadName(), "Worker:7:run");
        }
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "outer");
    });
}

TEST(SourceLocationText, PrintsFunctionFileAndLine)
{
    EXPECT_EQ(dovra::source::toString(location("src/Worker.cpp", 12, "run")),
              "source location: function=run file=src/Worker.cpp line=12");
    EXPECT_EQ(dovra::source::toString(location()), "source location: function= file= line=0");
}

} // namespace
