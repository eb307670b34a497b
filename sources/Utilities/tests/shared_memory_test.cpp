/*
 * Exercises named shared memory through the handles that createSharedMemory and openSharedMemory
 * return: a mapping is created, reached again by name, and followed until its last handle goes. A
 * failed call yields an empty handle and leaves its reason in errno.
 */
#include "Utilities/PolicyValues.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The process id keeps parallel test processes apart and the counter keeps calls within one
// process apart, so process 12 gets "u12_0_shared" if its first call passes "shared".
std::string uniqueName(const char* purpose)
{
    static int counter = 0;
    return "u" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + purpose;
}

TEST(SharedMemoryTest, CreatedMappingIsSeenByOpenAndByASecondCreate)
{
    const std::string name = uniqueName("shared");
    const SharedMemoryHandle created = createSharedMemory(name, 208224);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->created());
    EXPECT_EQ(created->size(), 208224u);
    EXPECT_EQ(created->data(), nullptr); // the caller maps the view
    ASSERT_NE(created->map(), nullptr);
    // Seven bytes cover "packet" and its terminating zero, which the EXPECT_STREQ checks need.
    std::memcpy(created->data(), "packet", 7);

    const SharedMemoryHandle opened = openSharedMemory(name);
    ASSERT_TRUE(opened);
    ASSERT_NE(opened->map(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(opened->data()), "packet");

    const SharedMemoryHandle again = createSharedMemory(name, 208224);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->created());
    ASSERT_NE(again->map(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(again->data()), "packet");
}

TEST(SharedMemoryTest, FailuresGiveAnEmptyHandleAndTheReasonInErrno)
{
    const struct {
        const char* what;
        std::string name;
        bool create;
        uint32_t size;
        int error;
    } cases[] = {
        {"missing name", uniqueName("missing"), false, 0, ENOENT},
        {"separator", "a/b", true, 64, EINVAL},
        {"parent", "..", true, 64, EINVAL},
        {"empty", "", false, 0, EINVAL},
        {"zero size", uniqueName("zero"), true, 0, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A code left by an earlier row must not satisfy the check.
        errno = 0;
        const SharedMemoryHandle handle = c.create ? createSharedMemory(c.name, c.size) : openSharedMemory(c.name);
        EXPECT_FALSE(handle);
        EXPECT_EQ(errno, c.error);
    }
}

TEST(SharedMemoryTest, MappingGoesWithTheLastHandle)
{
    const std::string name = uniqueName("last");
    SharedMemoryHandle created = createSharedMemory(name, 64);
    SharedMemoryHandle opened = openSharedMemory(name);
    ASSERT_TRUE(created && opened);

    created.reset();
    // The temporary handle from this call dies with the statement, so it does not keep the mapping
    // alive past opened.reset().
    EXPECT_TRUE(openSharedMemory(name)); // the creator's going leaves it to the other holder

    opened.reset();
    errno = 0;
    EXPECT_FALSE(openSharedMemory(name));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
