#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

// Named shared objects through which two processes of one user talk: memory regions and
// semaphores (the counterpart of named file mappings and named events).
//
// Names. A caller's name is one path component of at most kMaxNameLength characters from
// [A-Za-z0-9_.-], not starting with '.' and never holding "..". It is never used as given: the
// system name adds the program, the effective uid and the kind of object, so that users do not
// collide and a region and a semaphore of the same name are different objects. Any other name is
// refused with std::errc::invalid_argument before the system is asked.
//
// Lifetime. A named object lives as long as some object of this interface (in any process)
// holds it, as a Windows mapping lives as long as some handle to it: each holder keeps a shared
// flock on the object, and whoever gives up the last one removes the name. Creator and openers
// are equal; a process that dies releases its hold with its descriptors. An object that nobody
// holds any more (its last holder was killed before it could remove the name) counts as gone:
// `open` does not find it and `createOrOpen` replaces it with a fresh one.
//
// Safety. Objects are created 0600 with close-on-exec descriptors; an existing object is used only
// when it is owned by this user and closed to group and others, so another user who plants an
// object under our name can make the call fail but cannot feed us data.
class SharedMemoryChannel {
public:
    static constexpr std::size_t kMaxNameLength = 200;

    static bool isValidName(std::string_view name);

    enum class Kind { Memory, Semaphore };
    // The name handed to shm_open ("/varen-perivox-<uid>-m-<name>" or "...-s-<name>"); empty
    // for a name that isValidName refuses.
    static std::string systemName(Kind kind, std::string_view name);
};

// A named shared memory region. Move-only; closing (or destroying) unmaps it and gives up this
// holder's reference. One object is meant for one thread at a time; the bytes behind data() are
// shared with other processes, whose access the caller coordinates. A child made by fork shares
// this object's hold: it must exec (descriptors are close-on-exec) or _exit, never close what it
// inherited, or it drops the parent's hold too.
class SharedMemoryRegion {
public:
    // Creates the region with `size` zero-filled bytes, or opens it when it exists; created()
    // tells which. An existing region smaller than `size` is refused (std::errc::invalid_argument),
    // since the caller would run past its end; a larger one is opened at its own size. A `size`
    // of 0 is refused. Nothing is mapped yet. On failure `error` (when given) says why.
    static std::optional<SharedMemoryRegion> createOrOpen(std::string_view name, std::size_t size,
                                                          std::error_code* error = nullptr);

    // Opens an existing region at its own size; std::errc::no_such_file_or_directory when there is
    // none.
    static std::optional<SharedMemoryRegion> open(std::string_view name,
                                                  std::error_code* error = nullptr);

    SharedMemoryRegion(SharedMemoryRegion&& other) noexcept;
    SharedMemoryRegion& operator=(SharedMemoryRegion&& other) noexcept;
    SharedMemoryRegion(const SharedMemoryRegion&) = delete;
    SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;
    ~SharedMemoryRegion();

    // Maps the whole region for reading and writing; a mapped region gives its current address.
    // Null on failure.
    void* map(std::error_code* error = nullptr);
    void unmap();
    void* data() const { return mData; }

    // Unmaps and gives up this holder's reference (the last one removes the name). A second call
    // does nothing.
    void close();

    bool isOpen() const { return mFd >= 0; }
    bool created() const { return mCreated; }
    std::size_t size() const { return mSize; }
    const std::string& name() const { return mName; }

private:
    friend class NamedSemaphore;

    SharedMemoryRegion() = default;

    // Runs on a region this call created, before any other holder can see it.
    using Initialiser = void (*)(void* base, unsigned argument);

    static std::optional<SharedMemoryRegion> acquire(SharedMemoryChannel::Kind kind,
                                                     std::string_view name, std::size_t size,
                                                     bool mayCreate, Initialiser initialise,
                                                     unsigned initialiseArgument,
                                                     std::error_code* error);

    std::string mName;
    std::string mSystemName;
    int mFd = -1;
    std::size_t mSize = 0;
    bool mCreated = false;
    void* mData = nullptr;
};

// A named counting semaphore: the wake-up half of a channel. It lives in a small region of its
// own, so names, permissions and lifetime follow SharedMemoryRegion (Kind::Semaphore names).
// Unlike a Windows auto-reset event, posts add up: two posts before a wait wake two waits, so a
// waiter must tolerate a wake-up with nothing to do. Methods are safe from any thread as long as
// the object is not closed or moved at the same time.
class NamedSemaphore {
public:
    // Creates the semaphore with `initialValue`, or opens it when it exists (its count then stays).
    static std::optional<NamedSemaphore> createOrOpen(std::string_view name, unsigned initialValue = 0,
                                                      std::error_code* error = nullptr);
    static std::optional<NamedSemaphore> open(std::string_view name, std::error_code* error = nullptr);

    NamedSemaphore(NamedSemaphore&&) noexcept = default;
    NamedSemaphore& operator=(NamedSemaphore&&) noexcept = default;

    bool post();
    // Blocks until a post arrives.
    bool wait();
    // Takes a post when one is there, without waiting.
    bool tryWait();
    // Waits at most `timeout` (measured on the monotonic clock); false on time-out.
    bool waitFor(std::chrono::nanoseconds timeout);

    void close() { mRegion.close(); }
    bool isOpen() const { return mRegion.isOpen(); }
    bool created() const { return mRegion.created(); }
    const std::string& name() const { return mRegion.name(); }

private:
    explicit NamedSemaphore(SharedMemoryRegion region) : mRegion(std::move(region)) {}
    static std::optional<NamedSemaphore> fromRegion(std::optional<SharedMemoryRegion> region,
                                                    std::error_code* error);

    SharedMemoryRegion mRegion; // kept mapped while open
};

} // namespace platform
