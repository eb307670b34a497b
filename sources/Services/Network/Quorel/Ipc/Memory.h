#pragma once

#include "IpcLog.h"
#include "Packet.h"

#include "platform/shared_memory_channel.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

namespace ipc {

namespace detail {

inline std::string pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

} // namespace detail

// One named shared region laid out as M, mapped for reading and writing. Not thread-safe: the
// pipe holds it in a Lockable and takes the lock for every access.
template <typename M, typename Logger>
class memory {
public:
    static_assert(std::is_trivially_copyable_v<M>, "the region is shared bytes");

    memory() = default;
    memory(const memory&) = delete;
    memory& operator=(const memory&) = delete;
    ~memory() { close(); }

    // Joins the region `name` or creates it. A region this call created is zero-filled and handed
    // to `initialise` before open returns; one that existed is used as it is, and refused with
    // `open_role::creator`. The log lines name the Windows calls whose place these steps take.
    bool open(const std::string& name, open_role role, const std::function<void(M&)>& initialise)
    {
        close();
        std::error_code error;
        std::optional<platform::SharedMemoryRegion> region = platform::SharedMemoryRegion::open(name, &error);
        if (region) {
            if (role == open_role::creator) {
                detail::logError<Logger>("[ipc-mem-opt] Shared memory " + name +
                                         " existed before it was created here; refused");
                return false;
            }
            return mapExisting(std::move(*region), name);
        }
        detail::logError<Logger>("OpenFileMappingA() for " + name +
                                 " failed with error code = " + std::to_string(error.value()));

        region = platform::SharedMemoryRegion::createOrOpen(name, sizeof(M), &error);
        if (!region) {
            detail::logError<Logger>("CreateFileMappingA() for " + name +
                                     " failed with error code = " + std::to_string(error.value()));
            return failed(name);
        }
        if (!region->created()) {
            // Someone made it between our two steps.
            if (role == open_role::creator) {
                detail::logError<Logger>("[ipc-mem-opt] Shared memory " + name +
                                         " existed before it was created here; refused");
                return false;
            }
            return mapExisting(std::move(*region), name);
        }
        void* view = region->map(&error);
        if (view == nullptr) {
            detail::logError<Logger>("MapViewOfFile() for " + name +
                                     " failed with error code = " + std::to_string(error.value()));
            return failed(name);
        }
        std::memset(view, 0, sizeof(M));
        detail::logDebug<Logger>("Create " + name + " as pointer=" + detail::pointerText(view) +
                                 ", size: " + std::to_string(sizeof(M)));
        mRegion = std::move(region);
        mBase = static_cast<M*>(view);
        if (initialise) {
            initialise(*mBase);
        }
        detail::logInfo<Logger>("[ipc-mem-opt] Shared memory " + name + " is created.");
        return true;
    }

    M* get() const { return mBase; }
    bool created() const { return mRegion && mRegion->created(); }
    std::string name() const { return mRegion ? mRegion->name() : std::string(); }

    // Unmaps and gives up this holder's reference. A second call does nothing.
    void close()
    {
        if (!mRegion) {
            return;
        }
        detail::logDebug<Logger>("Close pointer=" + detail::pointerText(mBase) + " handle=" + mRegion->name());
        mBase = nullptr;
        mRegion->close();
        mRegion.reset();
    }

private:
    bool mapExisting(platform::SharedMemoryRegion region, const std::string& name)
    {
        if (region.size() < sizeof(M)) {
            detail::logError<Logger>("[ipc-mem-opt] Shared memory " + name + " is smaller than " +
                                     std::to_string(sizeof(M)) + " bytes; refused");
            return false;
        }
        std::error_code error;
        void* view = region.map(&error);
        if (view == nullptr) {
            detail::logError<Logger>("MapViewOfFile() for " + name +
                                     " failed with error code = " + std::to_string(error.value()));
            return failed(name);
        }
        detail::logDebug<Logger>("Open " + name + " as pointer=" + detail::pointerText(view) +
                                 ", size: " + std::to_string(sizeof(M)));
        mRegion = std::move(region);
        mBase = static_cast<M*>(view);
        detail::logInfo<Logger>("[ipc-mem-opt] Shared memory " + name + " is opened.");
        return true;
    }

    bool failed(const std::string& name)
    {
        detail::logInfo<Logger>("[ipc-mem-opt] Failed to create shared memory " + name);
        return false;
    }

    std::optional<platform::SharedMemoryRegion> mRegion;
    M* mBase = nullptr; // the mapped view of mRegion
};

} // namespace ipc
