#pragma once

#include <atomic>
#include <cerrno>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Report descriptor summary
//
// Linux gives one hidraw node per USB interface, holding every top-level collection of that
// interface. Callers above us think in collections (one telephony page, one consumer page, one
// vendor page), so the descriptor is summarised per top-level collection: which report ids each
// direction declares, how many value and button capabilities there are, and how long the longest
// report of each direction is (report id byte included, whether or not the device numbers its
// reports, as HID hosts count it).
//
// Capabilities are counted the way HID hosts build their capability arrays: a main item
// that is an array, or a variable of 1-bit fields, is a button capability; any other variable is a
// value capability; a main item gives one capability per usage or usage range it lists (at least
// one, at most one per field for variables); constant items without usages are padding and give
// none.
// ---------------------------------------------------------------------------------------------

enum class HidReportKind : uint8_t { Input = 0, Output = 1, Feature = 2 };

struct HidReportCaps {
    uint16_t valueCaps = 0;  // saturates at 0xFFFF
    uint16_t buttonCaps = 0; // saturates at 0xFFFF
    std::bitset<256> valueReportIds;
    std::bitset<256> buttonReportIds;
    // Longest report of this kind in bytes, report id byte included; 0 when the collection has none.
    uint32_t reportLength = 0;

    bool declares(uint8_t reportId) const { return valueReportIds.test(reportId) || buttonReportIds.test(reportId); }
};

struct HidCollectionCaps {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    HidReportCaps input;
    HidReportCaps output;
    HidReportCaps feature;

    const HidReportCaps& of(HidReportKind kind) const
    {
        return kind == HidReportKind::Input ? input : kind == HidReportKind::Output ? output : feature;
    }
};

struct HidDescriptorSummary {
    std::vector<HidCollectionCaps> collections; // top-level collections in descriptor order
    bool usesReportIds = false;                 // any Report ID item: reports then begin with their id
    bool wellFormed = true;                     // false when an item was cut off or the nesting broke

    // The top-level collection that declares this input report id; null when none does.
    const HidCollectionCaps* inputOwner(uint8_t reportId) const;
};

// Never throws and never reads outside [data, data + size); malformed input gives what could be
// read up to the fault with wellFormed false.
HidDescriptorSummary parseHidReportDescriptor(const uint8_t* data, size_t size);

// ---------------------------------------------------------------------------------------------
// Interfaces as enumeration lists them (one record per top-level collection, so several records
// may share one path).
// ---------------------------------------------------------------------------------------------

enum class HidBusType : uint8_t { Unknown = 0, Usb = 1, Bluetooth = 2, I2c = 3, Spi = 4 };

struct HidInterfaceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::optional<std::string> serialNumber; // UTF-8; absent when the device gives none
    uint16_t releaseNumber = 0;
    std::optional<std::string> manufacturer; // UTF-8
    std::optional<std::string> product;      // UTF-8
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    int interfaceNumber = -1;
    HidBusType busType = HidBusType::Unknown;
};

// ---------------------------------------------------------------------------------------------
// One open hidraw node. Reads and writes carry whole reports: byte 0 is the report id when the
// device numbers its reports.
//
// Threads: one thread reads, others may write, get or send feature reports, wake or cancel at the
// same time. The object must outlive every call in progress on it.
// ---------------------------------------------------------------------------------------------

class HidPort {
public:
    static constexpr int kVanished = -2; // feature report on a device that is gone

    virtual ~HidPort() = default;

    // The raw report descriptor; empty when it cannot be read.
    virtual std::vector<uint8_t> reportDescriptor() = 0;

    // Waits for one input report up to timeoutMs (negative: no limit).
    // > 0: bytes copied (a longer report is cut to size); 0: time-out or woken by wake();
    // -1: the device failed or is gone, or the port was cancelled.
    virtual int read(uint8_t* data, size_t size, int timeoutMs) = 0;

    // Bytes written, or -1 when the device failed, is gone, was cancelled, or did not take the
    // report within the port's write time-out. The caller never waits longer than that time-out,
    // whatever the device does.
    virtual int write(const uint8_t* data, size_t size) = 0;

    // data[0] holds the report id. Bytes returned (report id included), -1 on failure, kVanished
    // when the device is gone.
    virtual int getFeatureReport(uint8_t* data, size_t size) = 0;
    virtual int sendFeatureReport(const uint8_t* data, size_t size) = 0;

    // Asks the device for its current input report data[0] (a control transfer, not the interrupt
    // stream that read() sees). Bytes returned (report id included), -1 on failure or when the port
    // cannot ask, kVanished when the device is gone.
    virtual int getInputReport(uint8_t* data, size_t size)
    {
        (void)data;
        (void)size;
        return -1;
    }

    // Ends the read that is waiting now (or the next one, if none waits) with 0, once.
    virtual void wake() = 0;

    // From now on reads and writes fail at once with -1, and a read or write in progress ends.
    virtual void cancel() = 0;

    // Text of the last failure of this port, empty when none.
    virtual std::string lastError() const = 0;
};

// Why a node did not open: the errno value (EACCES when the node is not ours to open, ENOENT
// when it has gone) and its text.
struct HidOpenError {
    int code = 0;
    std::string text;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // vendorId/productId 0 match any.
    virtual std::vector<HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) = 0;

    // Null when the node cannot be opened; error (when given) then says why.
    virtual std::unique_ptr<HidPort> open(const std::string& path, HidOpenError* error) = 0;

    // String descriptor `index` of the USB device behind the interface at path, in UTF-8; nothing
    // when the device has no such string or it cannot be read (hidraw itself gives no access to
    // indexed strings).
    virtual std::optional<std::string> indexedString(const std::string& path, int index)
    {
        (void)path;
        (void)index;
        return std::nullopt;
    }
};

// hidapi (hidraw backend) for enumeration, HidRaw for I/O, libusb for indexed strings.
std::shared_ptr<HidBackend> linuxHidBackend();

// String descriptor `index` of the USB device that owns the hidraw node at hidrawPath, read with
// libusb (found through sysfs). Nothing when the node is not a USB one, the USB device node is not
// ours to open, or the device has no such string.
std::optional<std::string> usbIndexedString(const std::string& hidrawPath, int index);

// Frees hidapi's process-wide state (hid_exit: the error text its last enumeration left), waiting
// for an enumeration in progress. The next enumeration sets it up again.
void releaseHidEnumeration();

// ---------------------------------------------------------------------------------------------
// The hidraw fd layer
// ---------------------------------------------------------------------------------------------

// The kernel requests on a hidraw node. Replaceable so that a socketpair can stand in for the node
// in tests. Results: byte counts or 0 on success, -errno on failure.
class HidRawControl {
public:
    virtual ~HidRawControl() = default;
    virtual int reportDescriptor(int fd, std::vector<uint8_t>& out) = 0;
    virtual int getFeature(int fd, uint8_t* data, size_t size) = 0;
    virtual int setFeature(int fd, const uint8_t* data, size_t size) = 0;
    virtual int getInput(int fd, uint8_t* data, size_t size)
    {
        (void)fd;
        (void)data;
        (void)size;
        return -ENOTSUP;
    }
};

// HIDIOCGRDESCSIZE/HIDIOCGRDESC, HIDIOCGFEATURE, HIDIOCSFEATURE, HIDIOCGINPUT.
std::shared_ptr<HidRawControl> kernelHidRawControl();

// Writes: a hidraw node always polls writable, and write() on it does not return until the USB
// transfer ends, which the kernel bounds only by its own 5 s control time-out, O_NONBLOCK or not.
// So each node writes on a writer thread of its own (started by the first write) and the caller
// waits for it at most the write time-out. A write still in the kernel after that keeps the node
// busy: later writes fail at once ("Device or resource busy") until it returns, and its report
// may still reach the device.
class HidRaw final : public HidPort {
public:
    static constexpr std::chrono::milliseconds kWriteTimeout{1000};
    static constexpr const char* kWriterThreadName = "hidraw-writer";

    // Opens a /dev/hidraw node read-write, non-blocking, close-on-exec.
    static std::unique_ptr<HidRaw> open(const std::string& path, HidOpenError* error = nullptr);

    // Takes ownership of fd, leaving its blocking mode as it is: reads never block on the fd
    // itself, and writes block in the kernel exactly as far as the fd lets them (a blocking
    // socket standing in for a node blocks in send() while its peer reads nothing, as a hidraw
    // write blocks on a device that takes nothing). Null when no eventfd can be made.
    static std::unique_ptr<HidRaw> adopt(int fd, std::shared_ptr<HidRawControl> control,
                                         std::chrono::milliseconds writeTimeout = kWriteTimeout,
                                         std::string* error = nullptr);

    // Cancels, ends the writer thread and closes the fd; no code of this port runs afterwards.
    // A write stuck in the kernel is woken where the fd allows it (a socket is shut down); on a
    // real USB hidraw node it cannot be, and the close waits until the kernel gives the write
    // up (its 5 s control time-out, or at once when the device is unplugged).
    ~HidRaw() override;
    HidRaw(const HidRaw&) = delete;
    HidRaw& operator=(const HidRaw&) = delete;

    std::vector<uint8_t> reportDescriptor() override;
    int read(uint8_t* data, size_t size, int timeoutMs) override;
    int write(const uint8_t* data, size_t size) override;
    int getFeatureReport(uint8_t* data, size_t size) override;
    int sendFeatureReport(const uint8_t* data, size_t size) override;
    int getInputReport(uint8_t* data, size_t size) override;
    void wake() override;
    void cancel() override;
    std::string lastError() const override;

private:
    HidRaw(int fd, int wakeFd, int cancelFd, std::shared_ptr<HidRawControl> control,
           std::chrono::milliseconds writeTimeout);

    using ControlRead = int (HidRawControl::*)(int fd, uint8_t* data, size_t size);
    // A request that reads a report through the control pipe (feature or input report).
    int controlRead(ControlRead request, uint8_t* data, size_t size);
    void setError(const std::string& text);
    void setErrno(int error);
    bool drainWake();
    bool startWriter();
    void runWriter();
    // One write as the kernel takes it: bytes written or -errno.
    int writeToFd(const std::vector<uint8_t>& report);

    const int mFd;
    // eventfds polled beside mFd: mWakeFd is drained by the read it ends; mCancelFd stays
    // readable once written, so every later read and write sees it too.
    const int mWakeFd;
    const int mCancelFd;
    const std::shared_ptr<HidRawControl> mControl;
    const std::chrono::milliseconds mWriteTimeout;
    const bool mIsSocket;
    std::atomic<bool> mCancelled{false};
    mutable std::mutex mErrorMutex;
    std::string mLastError; // guarded by mErrorMutex

    // The writer thread and the one report it carries.
    std::mutex mWriteMutex;
    std::condition_variable mWriteChanged;
    std::thread mWriter;                // started under mWriteMutex; joined by the destructor
    bool mClosing = false;              // guarded by mWriteMutex
    bool mSlotTaken = false;            // a caller's report is queued or in the kernel; guarded
    bool mRequestQueued = false;        // guarded by mWriteMutex
    bool mAbandoned = false;            // its caller gave up; guarded by mWriteMutex
    std::vector<uint8_t> mRequest;      // guarded by mWriteMutex
    uint64_t mRequestTicket = 0;        // guarded by mWriteMutex
    uint64_t mDoneTicket = 0;           // guarded by mWriteMutex
    int mDoneResult = 0;                // bytes or -errno of mDoneTicket; guarded by mWriteMutex
};

} // namespace platform
