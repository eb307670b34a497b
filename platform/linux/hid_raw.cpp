// The hidraw node of one device: timed reads and paced writes, feature and input reports through the
// kernel's requests, a cancelling close; and enumeration through hidapi. The report-descriptor
// parser is in hid_descriptor.cpp.

#include "platform/hid_raw.h"
#include "platform/kept.h"

#include "platform/crash_handler.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Kernel requests
// ---------------------------------------------------------------------------------------------

namespace {

// The size field of an ioctl request number has 14 bits.
constexpr size_t kMaxIoctlSize = (1u << _IOC_SIZEBITS) - 1;

// Each request returns a negative errno on failure instead of -1, so HidRaw can tell a vanished
// device from other errors without reading errno later.
class KernelHidRawControl final : public HidRawControl {
public:
    int reportDescriptor(int fd, std::vector<uint8_t>& out) override
    {
        int size = 0;
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) {
            return -errno;
        }
        hidraw_report_descriptor descriptor{};
        // The kernel copies as many bytes as this field asks for, so the size must be set before
        // the second request. The clamp keeps it within the fixed value array that out is filled
        // from.
        descriptor.size = static_cast<uint32_t>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
        if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
            return -errno;
        }
        out.assign(descriptor.value, descriptor.value + descriptor.size);
        return 0;
    }

    int getFeature(int fd, uint8_t* data, size_t size) override
    {
        // A larger size would spill out of its field into the other bits of the request number and
        // so form a different request.
        if (size > kMaxIoctlSize) {
            return -EINVAL;
        }
        int result = ::ioctl(fd, HIDIOCGFEATURE(size), data);
        return result < 0 ? -errno : result;
    }

    int setFeature(int fd, const uint8_t* data, size_t size) override
    {
        if (size > kMaxIoctlSize) {
            return -EINVAL;
        }
        int result = ::ioctl(fd, HIDIOCSFEATURE(size), data);
        return result < 0 ? -errno : result;
    }

    int getInput(int fd, uint8_t* data, size_t size) override
    {
        if (size > kMaxIoctlSize) {
            return -EINVAL;
        }
        int result = ::ioctl(fd, HIDIOCGINPUT(size), data);
        return result < 0 ? -errno : result;
    }
};

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up, so 0.4 ms left becomes 1 rather than 0; rounding down would make poll return at
    // once and end the wait early. A deadline already past gives 0, which still lets poll report
    // what is ready.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

bool isSocket(int fd)
{
    struct stat info {};
    // If fstat fails the descriptor counts as no socket, and plain read and write are used on it.
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

constexpr const char* kDisconnected = "device disconnected";
constexpr const char* kCancelled = "operation cancelled";

} // namespace

std::shared_ptr<HidRawControl> kernelHidRawControl()
{
    static const kept<const std::shared_ptr<HidRawControl>> control(std::make_shared<KernelHidRawControl>());
    return *control;
}

// ---------------------------------------------------------------------------------------------
// HidRaw
// ---------------------------------------------------------------------------------------------

std::unique_ptr<HidRaw> HidRaw::open(const std::string& path, HidOpenError* error)
{
    // Non-blocking, so that a read which finds the queue emptied after poll returns EAGAIN instead
    // of hanging; close-on-exec, so child processes do not inherit the device.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            error->code = errno;
            error->text = std::system_category().message(errno);
        }
        return nullptr;
    }
    std::string text;
    auto port = adopt(fd, kernelHidRawControl(), kWriteTimeout, &text);
    if (!port && error) {
        // adopt passes back only text, so any failure there is given the general code EIO.
        error->code = EIO;
        error->text = text;
    }
    return port;
}

// Takes ownership of fd in every case: on failure it is closed here, on success the port's
// destructor closes it. The caller must not close it or go on using it.
std::unique_ptr<HidRaw> HidRaw::adopt(int fd, std::shared_ptr<HidRawControl> control,
                                      std::chrono::milliseconds writeTimeout, std::string* error)
{
    // The error code comes in by value, taken before any close, which could change errno.
    auto fail = [&](int code, std::initializer_list<int> fds) -> std::unique_ptr<HidRaw> {
        if (error) {
            *error = std::system_category().message(code);
        }
        for (int open : fds) {
            if (open >= 0) {
                ::close(open);
            }
        }
        return nullptr;
    };
    // Two separate events, as they behave differently: read drains a wake, so it ends one read,
    // while a cancel is left in its counter and so stays visible to every later poll.
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        return fail(errno, {fd});
    }
    int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd < 0) {
        return fail(errno, {fd, wakeFd});
    }
    return std::unique_ptr<HidRaw>(new HidRaw(fd, wakeFd, cancelFd, std::move(control), writeTimeout));
}

HidRaw::HidRaw(int fd, int wakeFd, int cancelFd, std::shared_ptr<HidRawControl> control,
               std::chrono::milliseconds writeTimeout)
    : mFd(fd)
    , mWakeFd(wakeFd)
    , mCancelFd(cancelFd)
    , mControl(std::move(control))
    , mWriteTimeout(writeTimeout)
    , mIsSocket(isSocket(fd))
{
}

// The order matters: cancel releases waiting callers, mClosing ends the writer's loop, the join
// waits for a write in progress, and only then are the descriptors closed. Closed sooner, their
// numbers could be reused while the writer still holds them. No other thread may still be inside a
// method of this port when it is destroyed.
HidRaw::~HidRaw()
{
    cancel();
    {
        std::lock_guard lock(mWriteMutex);
        mClosing = true;
    }
    mWriteChanged.notify_all();
    if (mWriter.joinable()) {
        // A send() stuck on a stand-in socket ends once the socket is shut down. A write on a
        // real USB hidraw node cannot be woken: the kernel waits uninterruptibly for the transfer,
        // so the join lasts until its control time-out (5 s) or the unplug that kills the
        // transfer at once. Joining here keeps the writer from running after the port is gone.
        if (mIsSocket) {
            ::shutdown(mFd, SHUT_RDWR);
        }
        mWriter.join();
    }
    ::close(mFd);
    ::close(mWakeFd);
    ::close(mCancelFd);
}

// An empty result stands for failure, with the reason in lastError; a partly filled buffer is not
// passed on.
std::vector<uint8_t> HidRaw::reportDescriptor()
{
    std::vector<uint8_t> descriptor;
    int result = mControl->reportDescriptor(mFd, descriptor);
    if (result < 0) {
        setErrno(-result);
        descriptor.clear();
    }
    return descriptor;
}

// Returns the byte count of one report, 0 when the time ran out or wake was called, and -1 on
// error or cancel. A negative timeout waits without limit, and 0 only looks at what is there.
int HidRaw::read(uint8_t* data, size_t size, int timeoutMs)
{
    if (data == nullptr || size == 0) {
        setErrno(EINVAL);
        return -1;
    }
    const bool limited = timeoutMs >= 0;
    // Fixed once, so rounds repeated after a signal or a lost race use up what is left instead of
    // starting the full timeout again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (mCancelled.load()) {
            setError(kCancelled);
            return -1;
        }
        pollfd fds[3] = {{mFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}, {mCancelFd, POLLIN, 0}};
        int ready = ::poll(fds, 3, limited ? remainingMs(deadline) : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            setErrno(errno);
            return -1;
        }
        // Cancel is tested first, then wake, then data. If a wake and a report arrive together the
        // call returns 0, and the report stays queued for the next read.
        if (fds[2].revents != 0) {
            setError(kCancelled);
            return -1;
        }
        if (fds[1].revents != 0) {
            drainWake();
            return 0;
        }
        if (ready == 0) {
            return 0;
        }
        // Tested before the hang-up case below, so reports still queued when the far end goes away
        // are delivered before the disconnect is reported.
        if (fds[0].revents & POLLIN) {
            // The fd may be blocking (a stand-in socket whose writes must block): the read itself
            // must not, as another wake-up could have come between poll and read.
            ssize_t count = mIsSocket ? ::recv(mFd, data, size, MSG_DONTWAIT) : ::read(mFd, data, size);
            if (count > 0) {
                return static_cast<int>(count);
            }
            if (count == 0) {
                setError(kDisconnected); // the far end of a stand-in socket went away
                return -1;
            }
            // Readiness was out of date or a signal came in; wait again for the remaining time.
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            setErrno(errno);
            return -1;
        }
        setError(kDisconnected); // POLLERR, POLLHUP or POLLNVAL without data
        return -1;
    }
}

// Hands the report to the writer thread and waits a bounded time, since a write inside the kernel
// cannot be given a timeout. mSlotTaken admits one report at a time, mRequestQueued says the
// writer has not picked it up yet, and the ticket ties a result to its request. Returns the bytes
// written, or -1 with the reason in lastError.
int HidRaw::write(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0) {
        setErrno(EINVAL);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + mWriteTimeout;
    std::unique_lock lock(mWriteMutex);
    auto closed = [&] { return mClosing || mCancelled.load(); };
    // Call it only with the lock held: it unlocks first, so the error text is stored without
    // holding the write mutex.
    auto fail = [&](int error) {
        lock.unlock();
        if (error == ECANCELED) {
            setError(kCancelled);
        } else {
            setErrno(error);
        }
        return -1;
    };
    // Another caller's report may be on its way; waiting for it counts against this bound too.
    mWriteChanged.wait_until(lock, deadline, [&] { return closed() || mAbandoned || !mSlotTaken; });
    if (closed()) {
        return fail(ECANCELED);
    }
    if (mAbandoned) {
        return fail(EBUSY); // an earlier report is still in the kernel
    }
    if (mSlotTaken) {
        return fail(ETIMEDOUT);
    }
    // The thread starts with the first write, so a port that only reads has none. Doing this under
    // the lock keeps two callers from each starting one.
    if (!mWriter.joinable() && !startWriter()) {
        return fail(EAGAIN);
    }
    mSlotTaken = true;
    mRequestQueued = true;
    mRequest.assign(data, data + size);
    // The result left by an earlier, abandoned report carries an older ticket and so cannot be
    // taken for this one.
    const uint64_t ticket = ++mRequestTicket;
    mWriteChanged.notify_all();

    // The same deadline as above: with a bound of 1000 ms, 300 ms spent waiting for the slot leave
    // 700 ms for the transfer.
    mWriteChanged.wait_until(lock, deadline, [&] { return mDoneTicket == ticket || closed(); });
    // Checked before closed(), so a report that did go out is reported as written even if a cancel
    // came at the same moment.
    if (mDoneTicket == ticket) {
        mSlotTaken = false;
        mWriteChanged.notify_all();
        const int result = mDoneResult;
        if (result >= 0) {
            return result;
        }
        if (result == -EPIPE || result == -ENODEV) {
            lock.unlock();
            setError(kDisconnected);
            return -1;
        }
        return fail(-result);
    }
    if (mRequestQueued) {
        // The writer never took it up: it is simply withdrawn.
        mRequestQueued = false;
        // Freed here because the writer, finding nothing queued, will never report on this
        // request.
        mSlotTaken = false;
        mWriteChanged.notify_all();
    } else {
        // Until then mSlotTaken stays set as well, and further writes fail at once with EBUSY
        // instead of queueing behind a stuck transfer.
        mAbandoned = true; // the writer frees the slot when the kernel gives the write back
    }
    return fail(closed() ? ECANCELED : ETIMEDOUT);
}

// On failure mWriter stays unjoinable, so the next write tries again to start it.
bool HidRaw::startWriter()
{
    try {
        mWriter = startThread(&HidRaw::runWriter, this);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Holds the lock except during the write itself, so callers can time out, be cancelled or be
// refused while the kernel is busy.
void HidRaw::runWriter()
{
    ::pthread_setname_np(::pthread_self(), kWriterThreadName);
    std::unique_lock lock(mWriteMutex);
    for (;;) {
        mWriteChanged.wait(lock, [&] { return mClosing || mRequestQueued; });
        if (mClosing) {
            return; // a report not yet begun is dropped with the port
        }
        // Moved out under the lock: the bytes then belong to this thread, and the caller may give
        // up and return without pulling them away.
        std::vector<uint8_t> report = std::move(mRequest);
        const uint64_t ticket = mRequestTicket;
        mRequestQueued = false;
        lock.unlock();
        const int result = writeToFd(report);
        lock.lock();
        mDoneTicket = ticket;
        mDoneResult = result;
        // Nobody waits for this result any more, so the slot is released here. Otherwise it stays
        // taken until the waiting caller has read mDoneResult; freeing it sooner would let another
        // report overwrite the result.
        if (mAbandoned) {
            mAbandoned = false;
            mSlotTaken = false;
        }
        mWriteChanged.notify_all();
    }
}

// Called without the lock, and returns the byte count or a negative errno. It leaves lastError
// alone, because the caller may have timed out and set its own text already.
int HidRaw::writeToFd(const std::vector<uint8_t>& report)
{
    for (;;) {
        // A stand-in socket whose far end closed must fail the write, not raise SIGPIPE.
        ssize_t count = mIsSocket ? ::send(mFd, report.data(), report.size(), MSG_NOSIGNAL)
                                  : ::write(mFd, report.data(), report.size());
        if (count >= 0) {
            return static_cast<int>(count);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return -errno;
        }
        // Only a non-blocking stand-in gets here (hidraw never refuses a write this way): wait
        // for room, or for the cancel that comes before every close.
        pollfd fds[2] = {{mFd, POLLOUT, 0}, {mCancelFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        // An interrupted poll goes on: both revents are still zero, so neither test below matches
        // and the write is tried again.
        if (ready < 0 && errno != EINTR) {
            return -errno;
        }
        if (fds[1].revents != 0) {
            return -ECANCELED;
        }
        // Woken by an error or hang-up with no room to write; write turns EPIPE into the
        // disconnect text.
        if (ready > 0 && (fds[0].revents & POLLOUT) == 0) {
            return -EPIPE;
        }
    }
}

// Shared by the feature and input requests, with the control's method passed as a member pointer.
// Returns the byte count, kVanished or -1.
int HidRaw::controlRead(ControlRead request, uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0) {
        setErrno(EINVAL);
        return -1;
    }
    // Looked at only before the request; a cancel does not interrupt one already in the kernel.
    if (mCancelled.load()) {
        setError(kCancelled);
        return -1;
    }
    int result = ((*mControl).*request)(mFd, data, size);
    if (result >= 0) {
        return result;
    }
    // A device that has gone gets its own return value, and lastError keeps whatever text it had.
    if (result == -ENODEV) {
        return kVanished;
    }
    setErrno(-result);
    return -1;
}

int HidRaw::getFeatureReport(uint8_t* data, size_t size)
{
    return controlRead(&HidRawControl::getFeature, data, size);
}

int HidRaw::getInputReport(uint8_t* data, size_t size)
{
    return controlRead(&HidRawControl::getInput, data, size);
}

int HidRaw::sendFeatureReport(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0) {
        setErrno(EINVAL);
        return -1;
    }
    if (mCancelled.load()) {
        setError(kCancelled);
        return -1;
    }
    // Runs in the calling thread, with neither the writer nor its timeout. Unlike controlRead, a
    // vanished device gives -1 here, with the system's text in lastError.
    int result = mControl->setFeature(mFd, data, size);
    if (result >= 0) {
        return result;
    }
    setErrno(-result);
    return -1;
}

// A wake with no read in progress is kept, and the next read that waits returns 0 for it. Several
// wakes before that read add up in the counter and end just one read.
void HidRaw::wake()
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(mWakeFd, &one, sizeof one);
}

void HidRaw::cancel()
{
    // The flag is set before the event is raised, so whoever wakes up finds it. Nothing here
    // clears it: after a cancel the port refuses reads, writes and control requests for good.
    mCancelled.store(true);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(mCancelFd, &one, sizeof one);
    // Passing through the lock keeps a caller between its check and its wait from missing this.
    { std::lock_guard lock(mWriteMutex); }
    mWriteChanged.notify_all();
}

// Returns a copy of the latest failure from any thread. Success does not clear it, so it means
// something only right after a call that failed.
std::string HidRaw::lastError() const
{
    std::lock_guard lock(mErrorMutex);
    return mLastError;
}

void HidRaw::setError(const std::string& text)
{
    std::lock_guard lock(mErrorMutex);
    mLastError = text;
}

void HidRaw::setErrno(int error)
{
    setError(std::system_category().message(error));
}

bool HidRaw::drainWake()
{
    uint64_t count = 0;
    // Reading an eventfd resets its whole counter to zero. It is non-blocking, so if another
    // reader drained it first this gives false instead of waiting.
    return ::read(mWakeFd, &count, sizeof count) == sizeof count;
}

// ---------------------------------------------------------------------------------------------
// Enumeration through hidapi
// ---------------------------------------------------------------------------------------------

namespace {

void appendUtf8(std::string& out, char32_t code)
{
    // Surrogates and values past the Unicode range have no valid UTF-8 form; the replacement
    // character U+FFFD stands in for them.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // Each following byte carries six bits under the mark 0x80: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A missing string gives nullopt, distinct from one that is present but empty. On Linux wchar_t
// has 32 bits, so each element is a whole code point and no surrogate pairs need joining.
std::optional<std::string> toUtf8(const wchar_t* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string out;
    for (; *text != L'\0'; ++text) {
        appendUtf8(out, static_cast<char32_t>(*text));
    }
    return out;
}

HidBusType toBusType(hid_bus_type bus)
{
    switch (bus) {
    case HID_API_BUS_USB:
        return HidBusType::Usb;
    case HID_API_BUS_BLUETOOTH:
        return HidBusType::Bluetooth;
    case HID_API_BUS_I2C:
        return HidBusType::I2c;
    case HID_API_BUS_SPI:
        return HidBusType::Spi;
    default:
        return HidBusType::Unknown;
    }
}

// hidapi keeps process-wide state in enumeration (its error text above all).
std::mutex hidapiMutex;

class LinuxHidBackend final : public HidBackend {
public:
    std::vector<HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        // Held until the list is freed, so neither another enumeration nor releaseHidEnumeration
        // can run in between.
        std::lock_guard lock(hidapiMutex);
        std::vector<HidInterfaceInfo> interfaces;
        ::hid_device_info* list = ::hid_enumerate(vendorId, productId);
        for (const ::hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
            HidInterfaceInfo info;
            // Everything is copied out of the entry, as the strings are gone once the list is
            // freed below. A missing path becomes an empty one.
            info.path = entry->path ? entry->path : "";
            info.vendorId = entry->vendor_id;
            info.productId = entry->product_id;
            info.serialNumber = toUtf8(entry->serial_number);
            info.releaseNumber = entry->release_number;
            info.manufacturer = toUtf8(entry->manufacturer_string);
            info.product = toUtf8(entry->product_string);
            info.usagePage = entry->usage_page;
            info.usage = entry->usage;
            info.interfaceNumber = entry->interface_number;
            info.busType = toBusType(entry->bus_type);
            interfaces.push_back(std::move(info));
        }
        ::hid_free_enumeration(list);
        return interfaces;
    }

    std::unique_ptr<HidPort> open(const std::string& path, HidOpenError* error) override
    {
        return HidRaw::open(path, error);
    }

    std::optional<std::string> indexedString(const std::string& path, int index) override
    {
        return usbIndexedString(path, index);
    }
};

} // namespace

std::shared_ptr<HidBackend> linuxHidBackend()
{
    // Built on the first call; later callers share the same backend.
    static const kept<const std::shared_ptr<HidBackend>> backend(std::make_shared<LinuxHidBackend>());
    return *backend;
}

void releaseHidEnumeration()
{
    // Waits for a running enumeration to finish, as hid_exit must not pull hidapi's state from
    // under it. A later hid_enumerate sets hidapi up again by itself.
    std::lock_guard lock(hidapiMutex);
    ::hid_exit();
}

} // namespace platform
