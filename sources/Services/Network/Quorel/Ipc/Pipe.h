#pragma once

#include "IpcLog.h"
#include "Memory.h"
#include "NamedEvent.h"
#include "Packet.h"

#include "Utilities/Lockable.h"
#include "Utilities/ThreadNames.h"
#include "platform/thread_start.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace ipc {

// A one-way pipe of packets between two processes: the abstract side the endpoints hold.
template <typename P>
class pipe_interface {
public:
    using packet_type = P;
    using handler = std::function<void(P&)>;
    using stop_flag = std::shared_ptr<std::atomic<bool>>;

    // A thread that takes filled packets and hands them to a handler.
    class listener_interface {
    public:
        virtual ~listener_interface() = default;
        virtual void start(const std::string& name, handler packetHandler) = 0;
        virtual void stop() = 0;
        virtual void drain() = 0;
    };

    virtual ~pipe_interface() = default;
    virtual bool open(const std::string& name) = 0;
    virtual void close() = 0;
    virtual bool read(const handler& packetHandler, const stop_flag& stop, int32_t timeoutMs) = 0;
    virtual bool write(const handler& fill, bool overwrite, int32_t timeoutMs) = 0;
    virtual std::shared_ptr<listener_interface> createListener() = 0;
};

// Runs the work on the calling thread.
class dispatcher {
public:
    void dispatch(const std::function<void()>& work) const
    {
        if (work) {
            work();
        }
    }
};

// The slots and their two lists as they lie in the shared region (N slots of packet P):
//   0   free list head, 4 tail, 8 lock byte (9-11 padding)
//   12  filled list head, 16 tail, 20 lock byte (21-23 padding)
//   24 + 12 i            block i: next, prev, index
//   24 + 12 N + 4152 i   packet i
// Every list and link field is an atomic 32-bit value, the lock bytes are atomic bytes; both
// processes use them through std::atomic_ref only. -1 ends a list.
template <typename P, std::size_t N>
struct mempool_layout {
    struct list {
        int32_t head;
        int32_t tail;
        uint8_t lock;
        uint8_t padding[3];
    };
    struct block {
        int32_t next;
        int32_t prev;
        int32_t index;
    };

    list freeList;
    list filledList;
    block blocks[N];
    P packets[N];
};

// The program's two pipes: 50 command slots and 200 event slots of 4,096-byte bodies.
static_assert(sizeof(mempool_layout<packet<int32_t, 4096>, 50>) == 208224);
static_assert(sizeof(mempool_layout<packet<int32_t, 4096>, 200>) == 832824);

// Where the slots of a list currently are, as one side sees them.
struct list_snapshot {
    int32_t freeHead = -1;
    int32_t freeTail = -1;
    int32_t filledHead = -1;
    int32_t filledTail = -1;

    bool operator==(const list_snapshot&) const = default;
};

// The shared-memory pipe of N slots, for reading (mode 0) or writing (mode 1). Its shared
// objects are "<name>_shm" (slots and lists), "<name>_evt_avl" (posted when a slot became free)
// and "<name>_evt_fld" (posted when a slot was filled).
//
// The peer writes the same region, so every index read from it is checked against N before it
// is used; a link out of range ends its list.
template <typename P, std::size_t N, typename Dispatcher, typename Logger>
class pipe : public pipe_interface<P>, public std::enable_shared_from_this<pipe<P, N, Dispatcher, Logger>> {
public:
    using base = pipe_interface<P>;
    using typename base::handler;
    using typename base::listener_interface;
    using typename base::stop_flag;
    using mempool = mempool_layout<P, N>;

    static constexpr int32_t kRead = 0;
    static constexpr int32_t kWrite = 1;
    static constexpr std::size_t kRegionSize = 24 + 12 * N + sizeof(P) * N;
    static_assert(sizeof(mempool) == kRegionSize, "the region is a wire format");
    static_assert(offsetof(mempool, packets) == 24 + 12 * N, "packets follow the blocks without padding");

    explicit pipe(int32_t mode, open_role role = open_role::either) : mMode(mode), mRole(role) {}
    ~pipe() override { close(); }

    bool open(const std::string& name) override
    {
        std::error_code error;
        for (named_event* event : {&mAvailable, &mFilled}) {
            const std::string eventName = name + (event == &mAvailable ? "_evt_avl" : "_evt_fld");
            if (!event->open(eventName, mRole, error)) {
                detail::logError<Logger>("CreateEventA() failed with error code = " + std::to_string(error.value()));
                detail::logError<Logger>("Failed to create event " + eventName);
                close();
                return false;
            }
        }
        bool opened = false;
        {
            auto region = mMemory.lock();
            opened = region->open(name + "_shm", mRole, [](mempool& pool) { initialise(pool); });
        }
        if (!opened) {
            close();
        }
        return opened;
    }

    void close() override
    {
        if (mStopped.exchange(true)) {
            return;
        }
        detail::logInfo<Logger>(" " + mFilled.name() + " " + mAvailable.name());
        mFilled.close();
        mAvailable.close();
        auto region = mMemory.lock();
        if (mHandlerDepth > 0) {
            // Closed from a packet handler, which still uses its packet: the region goes when
            // the handler returns.
            mReleaseDeferred = true;
            return;
        }
        releaseRegion(*region);
    }

    bool read(const handler& packetHandler, const stop_flag& stop, int32_t timeoutMs) override
    {
        if (mMode != kRead) {
            detail::logDebug<Logger>("[ipc-recv-flow] mode is not read");
            return false;
        }
        if (readBlock(packetHandler)) {
            return true;
        }
        if (timeoutMs == 0) {
            return false;
        }
        for (;;) {
            if (!mFilled.wait(timeoutMs)) {
                return false;
            }
            if (mStopped.load() || (stop && stop->load())) {
                detail::logDebug<Logger>("[ipc-recv-flow] stopped");
                return false;
            }
            if (readBlock(packetHandler)) {
                return true;
            }
        }
    }

    bool write(const handler& fill, bool overwrite, int32_t timeoutMs) override
    {
        if (mMode != kWrite) {
            // No wait could ever help: fail at once.
            detail::logDebug<Logger>("[ipc-send-flow] mode is not 'write'");
            return false;
        }
        bool written = false;
        for (;;) {
            if (mStopped.load()) {
                detail::logDebug<Logger>("[ipc-send-flow] try to send while stop");
                break;
            }
            if (writeBlock(fill, overwrite)) {
                written = true;
                break;
            }
            if (mWriteAttempts.load() >= mMaxWriteAttempts.load()) {
                detail::logDebug<Logger>(
                    "[ipc-send-flow] No free slots available in IPC pipe. Waiting for a block to become available. "
                    "Attempted write block [" +
                    std::to_string(mWriteAttempts.load()) + "] times");
                mWriteAttempts.store(0);
            }
            mWriteAttempts.fetch_add(1);
            mAvailable.wait(timeoutMs);
        }
        mWriteAttempts.store(0);
        return written;
    }

    std::shared_ptr<listener_interface> createListener() override
    {
        return std::make_shared<listener>(this->weak_from_this());
    }

    // Handles one filled packet without waiting; false when none was there.
    bool readBlock(const handler& packetHandler)
    {
        int32_t index = -1;
        {
            auto region = mMemory.lock();
            mempool* pool = region->get();
            if (pool == nullptr) {
                return false;
            }
            index = popFront(pool->filledList, pool->blocks);
        }
        if (index < 0) {
            return false;
        }
        block_handler taken(this->weak_from_this(), index);
        mDispatcher.dispatch([&taken, &packetHandler] { taken.handle(packetHandler); });
        return true;
    }

    // One attempt to fill a slot: a free one, or with `overwrite` the oldest filled one. The
    // packet is cleared before `fill` sees it, so nothing of what the slot held before is left
    // in it. Without `fill` the slot goes back to the free list.
    bool writeBlock(const handler& fill, bool overwrite)
    {
        if (mMode != kWrite) {
            detail::logDebug<Logger>("[ipc-send-flow] mode is not 'write'");
            return false;
        }
        {
            auto region = mMemory.lock();
            mempool* pool = region->get();
            if (pool == nullptr) {
                detail::logDebug<Logger>("[ipc-send-flow] Fail to get mempool");
                return false;
            }
            int32_t index = popFront(pool->freeList, pool->blocks);
            if (index < 0 && overwrite) {
                index = popFront(pool->filledList, pool->blocks);
            }
            if (index < 0) {
                return false;
            }
            if (fill) {
                P& slot = pool->packets[index];
                std::memset(static_cast<void*>(&slot), 0, sizeof(P));
                fill(slot);
                pushBack(pool->filledList, pool->blocks, index);
            } else {
                pushBack(pool->freeList, pool->blocks, index);
            }
        }
        mFilled.signal();
        return true;
    }

    // The lists as this side sees them now; all -1 without a region.
    list_snapshot lists()
    {
        auto region = mMemory.lock();
        mempool* pool = region->get();
        if (pool == nullptr) {
            return {};
        }
        return {field(pool->freeList.head).load(), field(pool->freeList.tail).load(),
                field(pool->filledList.head).load(), field(pool->filledList.tail).load()};
    }

    bool isStopped() const { return mStopped.load(); }

    // For the creating side, before it closes: only the content of the free slots is cleared, and
    // the lists stay as they are, so a last command written just before the close still reaches a
    // peer that is attached, and a peer writing to us is not left waiting for a slot. The peer then
    // holds the only mapping of the region.
    void keepUnreadOnClose() { mKeepUnreadOnClose.store(true); }
    int32_t mode() const { return mMode; }

    // Wakes a reader blocked in read(), as a new packet would.
    void wakeReader() { mFilled.signal(); }

    // Threads of this process waiting in write() for a free slot, and in read() for a filled one.
    int32_t waitingWriters() const { return mAvailable.waiters(); }
    int32_t waitingReaders() const { return mFilled.waiters(); }

    // Hands a slot taken from the filled list to the handler and gives it back to the free list
    // when it is released.
    class block_handler {
    public:
        block_handler(std::weak_ptr<pipe> owner, int32_t index) : mPipe(std::move(owner)), mIndex(index) {}
        block_handler(const block_handler&) = delete;
        block_handler& operator=(const block_handler&) = delete;
        ~block_handler()
        {
            if (auto owner = mPipe.lock()) {
                owner->release(mIndex);
            }
        }

        void handle(const handler& packetHandler)
        {
            auto owner = mPipe.lock();
            if (!owner) {
                detail::logDebug<Logger>("[ipc-recv-flow] fail to get pipe");
                return;
            }
            if (mIndex < 0) {
                detail::logDebug<Logger>("[ipc-recv-flow] block is null");
                return;
            }
            if (!packetHandler) {
                detail::logDebug<Logger>("[ipc-recv-flow] block or handler is null");
                return;
            }
            auto region = owner->mMemory.lock();
            mempool* pool = region->get();
            if (pool == nullptr) {
                detail::logDebug<Logger>("[ipc-recv-flow] fail to get mempool");
                return;
            }
            ++owner->mHandlerDepth;
            try {
                packetHandler(pool->packets[mIndex]);
            } catch (const std::exception& exception) {
                detail::logError<Logger>(std::string("[ipc-recv-flow] packet handler failed: ") + exception.what());
            } catch (...) {
                detail::logError<Logger>("[ipc-recv-flow] packet handler failed");
            }
            if (--owner->mHandlerDepth == 0 && owner->mReleaseDeferred) {
                owner->releaseRegion(*region);
            }
        }

    private:
        std::weak_ptr<pipe> mPipe;
        int32_t mIndex;
    };

    // Runs a thread "<name>::listener" that reads packets until stopped. The thread holds the
    // pipe only while it reads; it ends by itself when the pipe is gone or closed.
    class listener : public listener_interface {
    public:
        explicit listener(std::weak_ptr<pipe> owner) : mPipe(std::move(owner)) {}
        listener(const listener&) = delete;
        listener& operator=(const listener&) = delete;
        ~listener() override { stop(); }

        void start(const std::string& name, handler packetHandler) override
        {
            stop();
            std::lock_guard lock(mMutex);
            mHandler = std::move(packetHandler);
            if (mPipe.expired()) {
                return;
            }
            auto stopFlag = std::make_shared<std::atomic<bool>>(false);
            mStop = stopFlag;
            mThread = platform::startThread([stopFlag, owner = mPipe, packetHandler = mHandler, name] {
                dovra::thread::setCurrentThreadName(name + "::listener");
                while (!stopFlag->load()) {
                    auto current = owner.lock();
                    if (!current || current->isStopped()) {
                        detail::logDebug<Logger>("[ipc-recv-flow] fail to get pipe");
                        break;
                    }
                    current->read(packetHandler, stopFlag, -1);
                }
                detail::logDebug<Logger>("[ipc-recv-flow] stop running");
            });
        }

        // Returns once the thread has ended; no handler runs after that.
        void stop() override
        {
            std::lock_guard lock(mMutex);
            mStop->store(true);
            if (auto owner = mPipe.lock()) {
                owner->wakeReader();
            }
            if (mThread.joinable()) {
                if (mThread.get_id() == std::this_thread::get_id()) {
                    mThread.detach(); // stopped from its own handler: it ends after this packet
                } else {
                    mThread.join();
                }
            }
        }

        // Handles, on the calling thread, the packets that are filled now.
        void drain() override
        {
            handler packetHandler;
            {
                std::lock_guard lock(mMutex);
                if (mStop->load()) {
                    return;
                }
                packetHandler = mHandler;
            }
            auto owner = mPipe.lock();
            if (!owner) {
                return;
            }
            int count = 0;
            while (owner->readBlock(packetHandler)) {
                ++count;
            }
            if (count > 0) {
                detail::logDebug<Logger>("Processed " + std::to_string(count) + " pending blocks.");
            }
        }

        bool running()
        {
            std::lock_guard lock(mMutex);
            return !mStop->load();
        }

    private:
        std::mutex mMutex; // serialises start, stop and drain
        stop_flag mStop = std::make_shared<std::atomic<bool>>(true); // guarded by mMutex; the thread holds its own copy
        std::thread mThread;                                         // guarded by mMutex
        std::weak_ptr<pipe> mPipe;
        handler mHandler; // guarded by mMutex
    };

private:
    static bool valid(int32_t index) { return index >= 0 && static_cast<std::size_t>(index) < N; }

    static std::atomic_ref<int32_t> field(int32_t& value) { return std::atomic_ref<int32_t>(value); }

    static void initialise(mempool& pool)
    {
        for (std::size_t i = 0; i < N; ++i) {
            field(pool.blocks[i].next).store(i + 1 < N ? static_cast<int32_t>(i + 1) : -1);
            field(pool.blocks[i].prev).store(static_cast<int32_t>(i) - 1);
            field(pool.blocks[i].index).store(static_cast<int32_t>(i));
        }
        field(pool.freeList.head).store(0);
        field(pool.freeList.tail).store(static_cast<int32_t>(N) - 1);
        field(pool.filledList.head).store(-1);
        field(pool.filledList.tail).store(-1);
    }

    void releaseRegion(memory<mempool, Logger>& region)
    {
        if (mempool* pool = region.get(); pool != nullptr && region.created()) {
            if (!mKeepUnreadOnClose.load() || !wipeAllButUnread(*pool)) {
                wipe(*pool);
            }
        }
        region.close();
    }

    // Clears the content of the slots on the free list and leaves every list as it is: packets still
    // on the filled list may yet be read, one the peer has just taken is being read now, and a peer
    // writing at this moment still finds its free slots. False when the free list's lock could not
    // be had (the whole region is cleared then).
    bool wipeAllButUnread(mempool& pool)
    {
        std::atomic_ref<uint8_t> lock(pool.freeList.lock);
        // The peer holds the lock only for a few steps; a peer that died holding it never lets go.
        for (int spins = 0; lock.exchange(1) != 0; ++spins) {
            if (spins > 100000) {
                return false;
            }
            std::this_thread::yield();
        }
        bool seen[N] = {};
        int32_t index = field(pool.freeList.head).load();
        for (std::size_t steps = 0; valid(index) && steps < N && !seen[index]; ++steps) {
            seen[index] = true;
            std::memset(static_cast<void*>(&pool.packets[index]), 0, sizeof(P));
            index = field(pool.blocks[index].next).load();
        }
        lock.store(0);
        return true;
    }

    // Run by the creator as it leaves: the slots may hold a connect request's secrets, and a peer
    // still attached finds an empty pipe rather than stale packets.
    static void wipe(mempool& pool)
    {
        for (auto* list : {&pool.freeList, &pool.filledList}) {
            field(list->head).store(-1);
            field(list->tail).store(-1);
        }
        for (std::size_t i = 0; i < N; ++i) {
            field(pool.blocks[i].next).store(-1);
            field(pool.blocks[i].prev).store(-1);
        }
        std::memset(static_cast<void*>(pool.packets), 0, sizeof(pool.packets));
    }

    // Spins on a list's lock byte; false when the pipe was stopped meanwhile. The lock has no
    // owner: a peer that dies holding it leaves the list locked.
    bool lockList(typename mempool::list& list)
    {
        std::atomic_ref<uint8_t> lock(list.lock);
        for (unsigned spins = 0; lock.exchange(1) != 0; ++spins) {
            if (mStopped.load()) {
                return false;
            }
            if (spins >= 64) {
                std::this_thread::yield();
            }
        }
        return true;
    }

    static void unlockList(typename mempool::list& list) { std::atomic_ref<uint8_t>(list.lock).store(0); }

    int32_t popFront(typename mempool::list& list, typename mempool::block* blocks)
    {
        if (!lockList(list)) {
            return -1;
        }
        int32_t taken = -1;
        int32_t head = field(list.head).load();
        if (valid(head)) {
            int32_t expected = head;
            if (field(list.tail).load() == head) {
                field(list.tail).compare_exchange_strong(expected, -1);
            }
            int32_t next = field(blocks[head].next).load();
            if (!valid(next)) {
                next = -1;
            }
            expected = head;
            if (field(list.head).compare_exchange_strong(expected, next)) {
                taken = head;
            }
        }
        unlockList(list);
        return taken;
    }

    void pushBack(typename mempool::list& list, typename mempool::block* blocks, int32_t index)
    {
        field(blocks[index].prev).store(-1);
        field(blocks[index].next).store(-1);
        if (!lockList(list)) {
            detail::logDebug<Logger>("Stopped");
            return;
        }
        const int32_t tail = field(list.tail).load();
        field(blocks[index].prev).store(tail);
        int32_t expected = -1;
        field(list.head).compare_exchange_strong(expected, index);
        expected = tail;
        if (field(list.tail).compare_exchange_strong(expected, index) && valid(tail)) {
            field(blocks[tail].next).store(index);
        }
        unlockList(list);
    }

    void release(int32_t index)
    {
        {
            auto region = mMemory.lock();
            mempool* pool = region->get();
            if (pool == nullptr) {
                return;
            }
            pushBack(pool->freeList, pool->blocks, index);
        }
        mAvailable.signal();
    }

    const int32_t mMode;
    const open_role mRole;
    // Every access to the region takes this lock; a packet handler runs with it held. It is
    // recursive so that a handler may drain the listener that called it.
    Lockable<memory<mempool, Logger>, std::recursive_mutex> mMemory;
    int mHandlerDepth = 0;         // guarded by mMemory's lock: packet handlers running (nested by drain)
    bool mReleaseDeferred = false; // guarded by mMemory's lock: close() ran inside a handler
    named_event mFilled;
    named_event mAvailable;
    std::atomic<bool> mStopped{false};
    std::atomic<bool> mKeepUnreadOnClose{false};
    std::atomic<int32_t> mWriteAttempts{0};
    std::atomic<int32_t> mMaxWriteAttempts{5};
    Dispatcher mDispatcher;
};

// Makes opened pipes: mode 0 for reading, 1 for writing.
class factory {
public:
    template <typename P, std::size_t N, typename Dispatcher, typename Logger>
    static std::shared_ptr<pipe<P, N, Dispatcher, Logger>> create(const std::string& name, int32_t mode,
                                                                  open_role role = open_role::either)
    {
        using pipe_type = pipe<P, N, Dispatcher, Logger>;
        if (mode != pipe_type::kRead && mode != pipe_type::kWrite) {
            return nullptr;
        }
        auto made = std::make_shared<pipe_type>(mode, role);
        if (!made->open(name)) {
            detail::logError<Logger>("Failed to open IPC pipe " + name +
                                     (mode == pipe_type::kRead ? " for read." : " for write."));
            return nullptr;
        }
        return made;
    }
};

} // namespace ipc
