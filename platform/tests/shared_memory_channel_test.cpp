/*
 * Checks named shared memory regions and semaphores against the system's real POSIX objects, from
 * name rules through sharing and permissions to lifetime. Tests take a fresh name from a helper,
 * open it two or more times to stand for separate users, and look behind the interface with plain
 * shm_open where its own answers would not be proof. The idea running through the lifetime tests
 * is the hold: a name lives as long as some open region holds it, and an object without a holder
 * is treated as absent. Races are driven by threads with their own handles, and one test forks a
 * real second process.
 */
#include "platform/shared_memory_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Names unique to this process and test, since test processes run side by side.
std::string uniqueName(const char* purpose)
{
    // The counter separates names within one process and the pid separates processes: in process
    // 4242 the first call with "kinds" gives "t4242_0_kinds". Two calls with the same purpose
    // still give different names.
    static std::atomic<int> counter{0};
    return std::string("t") + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + purpose;
}

// Gives the name shm_open needs to reach a region directly. It is empty when the name is invalid,
// which the first test relies on.
std::string memoryName(const std::string& name)
{
    return SharedMemoryChannel::systemName(SharedMemoryChannel::Kind::Memory, name);
}

bool systemObjectExists(const std::string& systemName)
{
    // Without O_CREAT the probe cannot bring the object into being. Any failure to open, not just
    // a missing name, reads as absent.
    const int fd = ::shm_open(systemName.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// An object made behind the interface's back, as a killed process or another user leaves one.
class RawObject {
public:
    RawObject(const std::string& systemName, mode_t mode, size_t size, unsigned char fill)
        : mSystemName(systemName)
    {
        // The umask would trim the requested mode, for example 0666 to 0644 under 022, so it is
        // cleared for the one call. It belongs to the whole process and is therefore put back at
        // once.
        const mode_t previous = ::umask(0);
        // O_EXCL makes this fail if the name is already taken, so a test never works on bytes it
        // did not plant.
        const int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        ::umask(previous);
        // A new object has length zero and must be sized before its memory is touched. ADD_FAILURE
        // records the problem without returning, which a constructor needs, and lets the
        // descriptor still be closed below.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ADD_FAILURE() << "cannot make " << systemName << ": " << std::strerror(errno);
        } else {
            void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            std::memset(base, fill, size);
            ::munmap(base, size);
        }
        // Closing leaves the name and the bytes in place with no descriptor on them, which is the
        // state of an object without a holder.
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Removes whatever carries the name by then; a name that is already gone is ignored.
    ~RawObject() { ::shm_unlink(mSystemName.c_str()); }

private:
    std::string mSystemName;
};

TEST(SharedMemoryChannelTest, AcceptsOnlyOneHarmlessPathComponent)
{
    const std::string longest(SharedMemoryChannel::kMaxNameLength, 'x');
    // The two entries around the longest name pin the limit from both sides. The explicit length 3
    // keeps the embedded NUL, which would otherwise cut the string to a valid "a".
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"qrl_4242_1_cmd_shm", true},
        {"A-b.c_9", true},
        {"a", true},
        {longest, true},
        {longest + "x", false},
        {"", false},
        {"/", false},
        {"/abc", false},
        {"a/b", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a..b", false},
        {".hidden", false},
        {"a\\b", false},
        {"Global\\qrl", false},
        {"a b", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SharedMemoryChannel::isValidName(c.name), c.valid);
        EXPECT_EQ(memoryName(c.name).empty(), !c.valid);
        // Only invalid names are passed to the opening calls, so the table leaves no objects
        // behind.
        if (!c.valid) {
            std::error_code error;
            EXPECT_FALSE(SharedMemoryRegion::createOrOpen(c.name, 64, &error));
            EXPECT_EQ(error, std::errc::invalid_argument);
            EXPECT_FALSE(SharedMemoryRegion::open(c.name, &error));
            EXPECT_EQ(error, std::errc::invalid_argument);
            EXPECT_FALSE(NamedSemaphore::createOrOpen(c.name, 0, &error));
            EXPECT_EQ(error, std::errc::invalid_argument);
        }
    }
}

TEST(SharedMemoryChannelTest, SystemNamesCarryTheUserAndKeepKindsApart)
{
    const std::string uid = std::to_string(::geteuid());
    EXPECT_EQ(memoryName("qrl_1_cmd_shm"), "/varen-perivox-" + uid + "-m-qrl_1_cmd_shm");
    EXPECT_EQ(SharedMemoryChannel::systemName(SharedMemoryChannel::Kind::Semaphore, "qrl_1_cmd_evt_avl"),
              "/varen-perivox-" + uid + "-s-qrl_1_cmd_evt_avl");

    // A region and a semaphore of one name are different objects.
    const std::string name = uniqueName("kinds");
    auto region = SharedMemoryRegion::createOrOpen(name, 64);
    ASSERT_TRUE(region);
    // The region already exists here, so a semaphore sharing its system name would be found.
    EXPECT_FALSE(NamedSemaphore::open(name));
    auto semaphore = NamedSemaphore::createOrOpen(name);
    ASSERT_TRUE(semaphore);
    EXPECT_TRUE(semaphore->created());
}

TEST(SharedMemoryChannelTest, CreateThenOpenSeeTheSameBytesThroughTwoMappings)
{
    const std::string name = uniqueName("same");
    auto creator = SharedMemoryRegion::createOrOpen(name, 8192);
    ASSERT_TRUE(creator);
    EXPECT_TRUE(creator->created());
    EXPECT_EQ(creator->size(), 8192u);
    EXPECT_EQ(creator->data(), nullptr); // nothing is mapped until asked
    auto* a = static_cast<unsigned char*>(creator->map());
    ASSERT_NE(a, nullptr);
    // Mapping twice must return the same address, not a second view.
    EXPECT_EQ(creator->map(), a);
    for (size_t i = 0; i < creator->size(); ++i) {
        ASSERT_EQ(a[i], 0) << "byte " << i;
    }

    auto opener = SharedMemoryRegion::open(name);
    ASSERT_TRUE(opener);
    EXPECT_FALSE(opener->created());
    EXPECT_EQ(opener->size(), 8192u);
    auto* b = static_cast<unsigned char*>(opener->map());
    ASSERT_NE(b, nullptr);
    // Different addresses prove there are two mappings, so the bytes compared next really travel
    // through shared memory.
    EXPECT_NE(a, b);

    // Offset 8000 lies near the end of the 8192 bytes, past the first page where pages are 4096
    // bytes, so more than the start of the region is shown to be shared.
    std::memcpy(a + 8000, "hello", 5);
    EXPECT_EQ(std::memcmp(b + 8000, "hello", 5), 0);
    b[0] = 0x5a;
    EXPECT_EQ(a[0], 0x5a);

    // A remapped view shows the same contents.
    opener->unmap();
    EXPECT_EQ(opener->data(), nullptr);
    b = static_cast<unsigned char*>(opener->map());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 0x5a);
}

TEST(SharedMemoryChannelTest, OpenOfAMissingNameFails)
{
    std::error_code error;
    EXPECT_FALSE(SharedMemoryRegion::open(uniqueName("missing"), &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(NamedSemaphore::open(uniqueName("missing"), &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(SharedMemoryChannelTest, CreateOfAnExistingNameOpensItAtItsOwnSize)
{
    const std::string name = uniqueName("exists");
    auto first = SharedMemoryRegion::createOrOpen(name, 4096);
    ASSERT_TRUE(first);
    static_cast<char*>(first->map())[10] = 'x';

    auto smaller = SharedMemoryRegion::createOrOpen(name, 100);
    ASSERT_TRUE(smaller);
    EXPECT_FALSE(smaller->created());
    // The existing 4096 bytes win over the requested 100; callers must read size() rather than
    // assume what they asked for.
    EXPECT_EQ(smaller->size(), 4096u);
    ASSERT_NE(smaller->map(), nullptr);
    EXPECT_EQ(static_cast<char*>(smaller->data())[10], 'x'); // not zeroed again

    // Asking for more than exists would let the caller run past the end.
    std::error_code error;
    EXPECT_FALSE(SharedMemoryRegion::createOrOpen(name, 4097, &error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_TRUE(SharedMemoryRegion::open(name)); // the refusal took nothing away

    EXPECT_FALSE(SharedMemoryRegion::createOrOpen(uniqueName("empty"), 0, &error));
    EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST(SharedMemoryChannelTest, RegionIsPrivateToItsUserWhateverTheUmask)
{
    // The mask 0277 is the hard case: a mode of 0600 given only at creation would come out as
    // 0400, so the expected 0600 cannot depend on the umask.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const std::string name = uniqueName("mode");
        // The mask is restored before the assertion, because a failing ASSERT returns from the
        // test and would leave it set for later ones.
        const mode_t previous = ::umask(mask);
        auto region = SharedMemoryRegion::createOrOpen(name, 64);
        ::umask(previous);
        ASSERT_TRUE(region);

        const int fd = ::shm_open(memoryName(name).c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        ::close(fd);
        // 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_NE(region->map(), nullptr);
    }
}

TEST(SharedMemoryChannelTest, ObjectOpenToOthersIsRefusedAndLeftAlone)
{
    const std::string name = uniqueName("foreign");
    // The object has this process's own user and a sufficient size, so its mode is what sets it
    // apart from an acceptable region.
    const RawObject planted(memoryName(name), 0666, 64, 0xee);

    std::error_code error;
    EXPECT_FALSE(SharedMemoryRegion::createOrOpen(name, 64, &error));
    EXPECT_EQ(error, std::errc::permission_denied);
    EXPECT_FALSE(SharedMemoryRegion::open(name, &error));
    EXPECT_EQ(error, std::errc::permission_denied);
    EXPECT_TRUE(systemObjectExists(memoryName(name)));
}

TEST(SharedMemoryChannelTest, NameGoesWithTheLastHolderNotWithTheCreator)
{
    const std::string name = uniqueName("lifetime");
    auto creator = SharedMemoryRegion::createOrOpen(name, 64);
    ASSERT_TRUE(creator);
    static_cast<char*>(creator->map())[0] = 'k';
    auto opener = SharedMemoryRegion::open(name);
    ASSERT_TRUE(opener);

    creator->close();
    creator->close(); // a second close does nothing
    EXPECT_FALSE(creator->isOpen());
    EXPECT_EQ(creator->data(), nullptr);

    // A moved region keeps the hold; the moved-from one holds nothing.
    SharedMemoryRegion moved(std::move(*opener));
    EXPECT_FALSE(opener->isOpen());
    // Destroying the moved-from region must not release the hold that now belongs to the other
    // one.
    opener.reset();
    EXPECT_TRUE(systemObjectExists(memoryName(name)));

    {
        // A later holder comes and goes in this scope; its close must not remove the name while
        // the moved region still holds it.
        auto later = SharedMemoryRegion::open(name);
        ASSERT_TRUE(later);
        ASSERT_NE(later->map(), nullptr);
        EXPECT_EQ(static_cast<char*>(later->data())[0], 'k');
    }
    EXPECT_TRUE(systemObjectExists(memoryName(name)));

    moved.close();
    EXPECT_FALSE(systemObjectExists(memoryName(name)));
    std::error_code error;
    EXPECT_FALSE(SharedMemoryRegion::open(name, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    // Created again, it starts from zeros.
    auto fresh = SharedMemoryRegion::createOrOpen(name, 64);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->created());
    EXPECT_EQ(static_cast<char*>(fresh->map())[0], 0);
}

TEST(SharedMemoryChannelTest, ObjectNobodyHoldsCountsAsGone)
{
    // What a killed last holder leaves behind: the name, old bytes, no holder.
    const std::string name = uniqueName("abandoned");
    // Mode and owner match those of a proper region, so the missing holder is what decides. Being
    // declared before the region, this object is destroyed after it.
    const RawObject leftover(memoryName(name), 0600, 64, 0xab);

    std::error_code error;
    EXPECT_FALSE(SharedMemoryRegion::open(name, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    auto region = SharedMemoryRegion::createOrOpen(name, 32);
    ASSERT_TRUE(region);
    EXPECT_TRUE(region->created());
    // A size of 32 rather than the old 64 shows the leftover was not simply reopened.
    EXPECT_EQ(region->size(), 32u);
    auto* bytes = static_cast<unsigned char*>(region->map());
    ASSERT_NE(bytes, nullptr);
    for (size_t i = 0; i < region->size(); ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(SharedMemoryChannelTest, RacingCreatorsAndClosersAlwaysMeetInOneFreshRegion)
{
    // Each thread opens the name on its own descriptor, so the threads race exactly as processes
    // would. In every round all of them must land in one region that started from zeros, and the
    // region must be gone once all of them closed it.
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    const std::string name = uniqueName("race");
    std::barrier<> sync(kThreads);
    std::atomic<int> failures{0};

    auto body = [&] {
        for (int round = 0; round < kRounds; ++round) {
            // A thread that fails here still goes through the three barriers below, since the
            // others would otherwise wait forever.
            auto region = SharedMemoryRegion::createOrOpen(name, sizeof(int));
            int* counter = region ? static_cast<int*>(region->map()) : nullptr;
            if (counter) {
                // Each thread has its own pointer to the shared int, so the addition must be
                // atomic on the memory itself.
                std::atomic_ref<int>(*counter).fetch_add(1);
            }
            sync.arrive_and_wait();
            // With all eight additions done, the count is 8 only in one shared region that began
            // at zero. A split into 5 and 3 would show in both groups, and an uncleared region
            // from the last round would show 16.
            if (!counter || std::atomic_ref<int>(*counter).load() != kThreads) {
                ++failures;
            }
            // Holds everyone until all have checked, then releases them together so that the
            // closes race.
            sync.arrive_and_wait();
            region.reset();
            // Nobody may start the next round before all have closed, or it could join the old
            // region and count on from 8.
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(body);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(systemObjectExists(memoryName(name)));
}

TEST(SharedMemoryChannelTest, SemaphoreWaitTimesOutUntilPosted)
{
    const std::string name = uniqueName("sem");
    auto semaphore = NamedSemaphore::createOrOpen(name);
    ASSERT_TRUE(semaphore);
    EXPECT_TRUE(semaphore->created());

    EXPECT_FALSE(semaphore->tryWait());
    EXPECT_FALSE(semaphore->waitFor(20ms));

    // Posts add up, unlike a Windows event.
    auto other = NamedSemaphore::open(name);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->created());
    // Two posts must satisfy exactly two waits: the zero timeout takes one, the next wait takes
    // the other, and the third attempt finds nothing.
    ASSERT_TRUE(other->post());
    ASSERT_TRUE(other->post());
    EXPECT_TRUE(semaphore->waitFor(0ms));
    EXPECT_TRUE(semaphore->waitFor(20ms));
    EXPECT_FALSE(semaphore->tryWait());
}

TEST(SharedMemoryChannelTest, SemaphoreWakesAWaiterOnAnotherThread)
{
    const std::string name = uniqueName("handoff");
    auto waiterSide = NamedSemaphore::createOrOpen(name);
    auto posterSide = NamedSemaphore::open(name);
    ASSERT_TRUE(waiterSide && posterSide);

    std::atomic<bool> woken{false};
    // The post may come before or after the wait begins; the count remembers it, so either order
    // wakes the thread. The 30 seconds are only an upper bound.
    std::thread waiter([&] { woken = waiterSide->waitFor(30s); });
    ASSERT_TRUE(posterSide->post());
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST(SharedMemoryChannelTest, SemaphoreKeepsItsCountWhenOpenedAgain)
{
    const std::string name = uniqueName("count");
    auto first = NamedSemaphore::createOrOpen(name, 1);
    ASSERT_TRUE(first);
    auto second = NamedSemaphore::createOrOpen(name, 5); // the initial value only counts when created
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->created());
    // The single unit is taken through one handle and is then missing from the other, so both
    // share one count. Had the 5 been applied, the next attempt would succeed.
    EXPECT_TRUE(second->tryWait());
    EXPECT_FALSE(first->tryWait());

    // After closing, operations report failure through their return value, even though the other
    // handle is still open.
    first->close();
    EXPECT_FALSE(first->post());
    EXPECT_FALSE(first->waitFor(1ms));
}

TEST(SharedMemoryChannelTest, AnotherProcessSeesTheRegionAndWakesUs)
{
    const std::string name = uniqueName("process");
    auto region = SharedMemoryRegion::createOrOpen(name, 4096);
    auto filled = NamedSemaphore::createOrOpen(name);
    ASSERT_TRUE(region && filled);
    ASSERT_NE(region->map(), nullptr);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves the inherited objects alone and exits without destructors: they
        // share open file descriptions (and so holds) with the parent.
        auto theirs = SharedMemoryRegion::open(name);
        auto theirSemaphore = NamedSemaphore::open(name);
        // Exit code 2 means opening or mapping failed and 3 means the post failed, so the parent's
        // check tells them apart.
        if (!theirs || !theirs->map() || !theirSemaphore) {
            ::_exit(2);
        }
        // The 11 bytes are ten characters and the terminating NUL, which the parent's string
        // comparison needs. They are written before the post, so the parent finds them complete
        // once woken.
        std::memcpy(theirs->data(), "from child", 11);
        ::_exit(theirSemaphore->post() ? 0 : 3);
    }

    // A non-fatal check, so that the child is still reaped below if the wait times out.
    EXPECT_TRUE(filled->waitFor(30s));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_STREQ(static_cast<const char*>(region->data()), "from child");
    // The child's exit gave up its holds, ours remain.
    EXPECT_TRUE(SharedMemoryRegion::open(name));
}

} // namespace
} // namespace platform
