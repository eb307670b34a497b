/*
 * Shares memory and semaphores between processes of one user through POSIX shared memory objects,
 * and uses flock on each object as a count of who still holds it. A holder keeps a shared lock for
 * as long as its region is open; winning the exclusive lock shows that nobody else holds the
 * object, so its name can be removed. Requests go through SharedMemoryRegion::acquire, which tries
 * to create, falls back to opening, and repeats when another process changed the name in between.
 * A semaphore is a region with a sem_t at its start, mapped before the NamedSemaphore is handed
 * out.
 */
#include "platform/shared_memory_channel.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <utility>

namespace platform {

namespace {

constexpr const char* kPrefix = "/varen-perivox-";
// The umask can strip bits from the mode given to shm_open, so createFresh applies this one again
// with fchmod.
constexpr mode_t kMode = 0600;

// Each retry means another process created or removed the same name between two of our steps;
// a handful is plenty, the bound only keeps a misbehaving peer from holding us forever.
constexpr int kMaxAttempts = 16;

// Callers may pass null when they don't need the reason. Nothing here clears the error on success,
// so it means something only after a failed call.
void setError(std::error_code* error, int code)
{
    if (error) {
        *error = std::error_code(code, std::generic_category());
    }
}

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : mFd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    // Swapping leaves the old descriptor in `other`, whose destructor closes it.
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        std::swap(mFd, other.mFd);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    int get() const { return mFd; }
    int release() { return std::exchange(mFd, -1); }

private:
    int mFd;
};

// Blocks until no exclusive lock is left, and restarts when a signal interrupts. On a descriptor
// that already holds the exclusive lock it converts that lock; the conversion is not atomic, so
// another process may get in between and callers check the name again afterwards.
int lockShared(int fd)
{
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Whether `systemName` still names the object open on `fd`. A holder removes the name only after
// taking the object's exclusive lock, so a check made while we hold any lock on it stays true.
bool namesObject(int fd, const std::string& systemName)
{
    // The second descriptor has its own open file description, so closing it leaves the flock on
    // `fd` alone. Device and inode identify the object reliably because `fd` keeps the inode from
    // being reused.
    const UniqueFd other(::shm_open(systemName.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (other.get() < 0) {
        return false;
    }
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) != 0 || ::fstat(other.get(), &named) != 0) {
        return false;
    }
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// Accepts a regular object of our effective user with no group or other permission bits: mode 0600
// & 077 is 0 and passes, 0640 & 077 is 040 and is refused.
bool isOurs(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Gives up one holder's reference: the exclusive lock is granted only when no other holder is
// left anywhere, and then the name goes with it. A failed attempt drops our shared lock, which is
// what giving up means anyway.
void releaseHold(UniqueFd fd, const std::string& systemName)
{
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && namesObject(fd.get(), systemName)) {
        ::shm_unlink(systemName.c_str());
    }
}

// Outcome of one pass through create or open. Acquired carries a descriptor with the shared lock
// held, Exists sends acquire on to openExisting, Retry starts the pass again, and Failed carries
// an errno value.
struct Attempt {
    enum Outcome { Acquired, Retry, Exists, Failed };
    Outcome outcome = Failed;
    int error = 0;
    UniqueFd fd{-1};
    std::size_t size = 0;
    bool created = false;
};

Attempt failed(int error) { return Attempt{Attempt::Failed, error}; }

// A brand-new object is taken exclusively before it is sized, so an opener that finds it waits
// for its shared lock until the object has its size and contents.
Attempt createFresh(const std::string& systemName, std::size_t size, void (*initialise)(void*, unsigned),
                    unsigned initialiseArgument)
{
    // O_EXCL makes creation the arbiter: of several processes racing for the name, one gets the
    // object and the others see EEXIST and open it.
    UniqueFd fd(::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kMode));
    if (fd.get() < 0) {
        return errno == EEXIST ? Attempt{Attempt::Exists} : failed(errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Someone found it in the moment before our lock and took it for abandoned.
        return Attempt{Attempt::Retry};
    }
    // On failure releaseHold removes the half-made object: we are its only holder.
    if (::fchmod(fd.get(), kMode) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        // Saved first, because the system calls in releaseHold can overwrite errno.
        const int error = errno;
        releaseHold(std::move(fd), systemName);
        return failed(error);
    }
    if (initialise) {
        // A temporary mapping just for the initialiser; the region's owner maps the object again
        // through map().
        void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (base == MAP_FAILED) {
            const int error = errno;
            releaseHold(std::move(fd), systemName);
            return failed(error);
        }
        initialise(base, initialiseArgument);
        ::munmap(base, size);
    }
    if (const int error = lockShared(fd.get()); error != 0) {
        releaseHold(std::move(fd), systemName);
        return failed(error);
    }
    // While the exclusive lock was being turned into a shared one, an opener could have taken the
    // object for abandoned and unlinked it. Keeping it then would leave us alone on an object that
    // nobody can find by name.
    if (!namesObject(fd.get(), systemName)) {
        return Attempt{Attempt::Retry};
    }
    return Attempt{Attempt::Acquired, 0, std::move(fd), size, true};
}

Attempt openExisting(const std::string& systemName, std::size_t minimumSize, bool mayCreate)
{
    UniqueFd fd(::shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (fd.get() < 0) {
        // Removed between our two calls: a creator makes it anew.
        return errno == ENOENT && mayCreate ? Attempt{Attempt::Retry} : failed(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return failed(errno);
    }
    if (!isOurs(st)) {
        return failed(EACCES);
    }
    // Trying the exclusive lock first tells a live object from an abandoned one. EWOULDBLOCK is
    // the good case here: somebody holds it, so we go on to wait for a shared lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        // No holder is left: the object outlived a killed process and counts as gone.
        if (!mayCreate) {
            return failed(ENOENT);
        }
        if (namesObject(fd.get(), systemName)) {
            ::shm_unlink(systemName.c_str());
        }
        // Returning closes `fd` and so drops the exclusive lock; the next pass can then create the
        // object afresh.
        return Attempt{Attempt::Retry};
    }
    if (errno != EWOULDBLOCK) {
        return failed(errno);
    }
    if (const int error = lockShared(fd.get()); error != 0) {
        return failed(error);
    }
    // The size has to be read again under the lock. The first fstat may have run before the
    // creator's ftruncate and seen 0, whereas now it sees, say, 4096.
    if (!namesObject(fd.get(), systemName) || ::fstat(fd.get(), &st) != 0) {
        return Attempt{Attempt::Retry}; // its last holder removed it while we waited
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // An existing object is never resized, and a larger one is accepted with its real size. open()
    // passes 0 and so takes whatever size it finds.
    if (size < minimumSize) {
        releaseHold(std::move(fd), systemName);
        return failed(EINVAL);
    }
    return Attempt{Attempt::Acquired, 0, std::move(fd), size, false};
}

} // namespace

// Limits a name to characters that fit in a single path component, so a slash is refused. "a.b"
// passes, while ".a" and "a..b" do not.
bool SharedMemoryChannel::isValidName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') {
        return false;
    }
    if (name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (!isNameCharacter(c)) {
            return false;
        }
    }
    return true;
}

// For uid 1000, a memory region called "app" becomes "/varen-perivox-1000-m-app". An invalid name
// gives an empty string, which acquire reports as EINVAL.
std::string SharedMemoryChannel::systemName(Kind kind, std::string_view name)
{
    if (!isValidName(name)) {
        return {};
    }
    // The kind letter sits right after the uid's digits, so no caller's name can make a region
    // and a semaphore (or two users) meet.
    std::string result = kPrefix;
    result += std::to_string(::geteuid());
    result += kind == Kind::Memory ? "-m-" : "-s-";
    result += name;
    return result;
}

SharedMemoryRegion::SharedMemoryRegion(SharedMemoryRegion&& other) noexcept
    : mName(std::move(other.mName)),
      mSystemName(std::move(other.mSystemName)),
      mFd(std::exchange(other.mFd, -1)),
      mSize(std::exchange(other.mSize, 0)),
      mCreated(std::exchange(other.mCreated, false)),
      mData(std::exchange(other.mData, nullptr))
{
}

SharedMemoryRegion& SharedMemoryRegion::operator=(SharedMemoryRegion&& other) noexcept
{
    if (this != &other) {
        // Our own hold must be given up before the members are overwritten, since close() needs
        // the old name, descriptor and size.
        close();
        mName = std::move(other.mName);
        mSystemName = std::move(other.mSystemName);
        mFd = std::exchange(other.mFd, -1);
        mSize = std::exchange(other.mSize, 0);
        mCreated = std::exchange(other.mCreated, false);
        mData = std::exchange(other.mData, nullptr);
    }
    return *this;
}

SharedMemoryRegion::~SharedMemoryRegion() { close(); }

// Maps on the first call and returns the same pointer afterwards. A closed or moved-from region
// has no descriptor and gives EBADF; an empty object gives EINVAL.
void* SharedMemoryRegion::map(std::error_code* error)
{
    if (mData) {
        return mData;
    }
    if (mFd < 0 || mSize == 0) {
        setError(error, mFd < 0 ? EBADF : EINVAL);
        return nullptr;
    }
    void* base = ::mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    if (base == MAP_FAILED) {
        setError(error, errno);
        return nullptr;
    }
    mData = base;
    return mData;
}

void SharedMemoryRegion::unmap()
{
    if (mData) {
        ::munmap(mData, mSize);
        mData = nullptr;
    }
}

void SharedMemoryRegion::close()
{
    // Unmapping comes first, while our lock still stands, so no other process can treat the object
    // as abandoned while we can still write to it. Later calls do nothing, because both the
    // pointer and the descriptor have been reset.
    unmap();
    if (mFd >= 0) {
        releaseHold(UniqueFd(std::exchange(mFd, -1)), mSystemName);
    }
}

std::optional<SharedMemoryRegion> SharedMemoryRegion::acquire(SharedMemoryChannel::Kind kind,
                                                              std::string_view name, std::size_t size,
                                                              bool mayCreate, Initialiser initialise,
                                                              unsigned initialiseArgument,
                                                              std::error_code* error)
{
    const std::string systemName = SharedMemoryChannel::systemName(kind, name);
    // The upper limit keeps the cast to off_t in createFresh from overflowing.
    if (systemName.empty() || (mayCreate && size == 0) ||
        size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
        setError(error, EINVAL);
        return std::nullopt;
    }

    // With an abandoned object in the way, the first pass finds that it exists, locks and unlinks
    // it and asks for a retry; the second pass creates a new one. Without mayCreate, each pass
    // goes straight to openExisting.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Attempt result = mayCreate ? createFresh(systemName, size, initialise, initialiseArgument)
                                   : Attempt{Attempt::Exists};
        if (result.outcome == Attempt::Exists) {
            result = openExisting(systemName, size, mayCreate);
        }
        if (result.outcome == Attempt::Retry) {
            continue;
        }
        if (result.outcome == Attempt::Failed) {
            setError(error, result.error);
            return std::nullopt;
        }
        SharedMemoryRegion region;
        region.mName = std::string(name);
        region.mSystemName = systemName;
        // Ownership moves to the region, so the destructor of `result` closes nothing and the
        // shared lock lives on with the descriptor.
        region.mFd = result.fd.release();
        region.mSize = result.size;
        region.mCreated = result.created;
        return region;
    }
    setError(error, EAGAIN);
    return std::nullopt;
}

std::optional<SharedMemoryRegion> SharedMemoryRegion::createOrOpen(std::string_view name,
                                                                   std::size_t size,
                                                                   std::error_code* error)
{
    return acquire(SharedMemoryChannel::Kind::Memory, name, size, true, nullptr, 0, error);
}

std::optional<SharedMemoryRegion> SharedMemoryRegion::open(std::string_view name, std::error_code* error)
{
    return acquire(SharedMemoryChannel::Kind::Memory, name, 0, false, nullptr, 0, error);
}

namespace {

sem_t* semaphoreIn(void* base) { return static_cast<sem_t*>(base); }

// Runs from createFresh under the exclusive lock, so openers waiting for their shared lock don't
// meet a half-initialised semaphore. The argument 1 makes it usable across processes. When the
// semaphore already exists this is not called, and its current count stays as it is.
void initialiseSemaphore(void* base, unsigned initialValue)
{
    // Checked against SEM_VALUE_MAX by the caller, so this cannot fail.
    ::sem_init(semaphoreIn(base), 1, initialValue);
}

} // namespace

std::optional<NamedSemaphore> NamedSemaphore::createOrOpen(std::string_view name, unsigned initialValue,
                                                           std::error_code* error)
{
    if (initialValue > static_cast<unsigned>(SEM_VALUE_MAX)) {
        setError(error, EINVAL);
        return std::nullopt;
    }
    return fromRegion(SharedMemoryRegion::acquire(SharedMemoryChannel::Kind::Semaphore, name,
                                                  sizeof(sem_t), true, &initialiseSemaphore,
                                                  initialValue, error),
                      error);
}

std::optional<NamedSemaphore> NamedSemaphore::open(std::string_view name, std::error_code* error)
{
    return fromRegion(SharedMemoryRegion::acquire(SharedMemoryChannel::Kind::Semaphore, name,
                                                  sizeof(sem_t), false, nullptr, 0, error),
                      error);
}

// A missing region passes through with the error acquire has set. If mapping fails, the region's
// destructor gives up the hold.
std::optional<NamedSemaphore> NamedSemaphore::fromRegion(std::optional<SharedMemoryRegion> region,
                                                         std::error_code* error)
{
    if (!region) {
        return std::nullopt;
    }
    if (!region->map(error)) {
        return std::nullopt;
    }
    // Moving the region moves just the pointer to the mapping; the sem_t stays at its address, as
    // a semaphore in use must.
    return NamedSemaphore(std::move(*region));
}

bool NamedSemaphore::post()
{
    return mRegion.data() && ::sem_post(semaphoreIn(mRegion.data())) == 0;
}

bool NamedSemaphore::wait()
{
    if (!mRegion.data()) {
        return false;
    }
    while (::sem_wait(semaphoreIn(mRegion.data())) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// False covers both a count of zero and a semaphore without a mapping.
bool NamedSemaphore::tryWait()
{
    if (!mRegion.data()) {
        return false;
    }
    while (::sem_trywait(semaphoreIn(mRegion.data())) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool NamedSemaphore::waitFor(std::chrono::nanoseconds timeout)
{
    // A zero or negative timeout becomes a single attempt without blocking.
    if (timeout <= std::chrono::nanoseconds::zero()) {
        return tryWait();
    }
    if (!mRegion.data()) {
        return false;
    }
    // A deadline past what a timespec holds is as good as no deadline.
    constexpr auto kForever = std::chrono::hours(24 * 365 * 100);
    if (timeout >= kForever) {
        return wait();
    }
    timespec deadline {};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    // The sum is split again so that tv_nsec stays below one second, as sem_clockwait requires. At
    // 10 s and 800,000,000 ns, a timeout of 500 ms gives 11 s and 300,000,000 ns.
    const auto total = std::chrono::seconds(deadline.tv_sec) + std::chrono::nanoseconds(deadline.tv_nsec) + timeout;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
    deadline.tv_sec = static_cast<time_t>(seconds.count());
    deadline.tv_nsec = static_cast<long>((total - seconds).count());
    // The deadline is absolute, so restarting after a signal doesn't lengthen the wait. It must be
    // measured on the clock named here, and the monotonic one is unaffected by changes to the wall
    // time.
    while (::sem_clockwait(semaphoreIn(mRegion.data()), CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace platform
