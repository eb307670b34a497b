#pragma once

#include <mutex>
#include <utility>

// A value that is reached only under its own mutex: lock() gives a Ptr that holds the lock for
// as long as it lives. Use std::recursive_mutex as `Mutex` where the same thread may take the
// lock again while it holds it.
template <typename T, typename Mutex = std::mutex>
class Lockable {
public:
    class Ptr {
    public:
        Ptr() = default;
        Ptr(Ptr&& other) noexcept
            : mOwner(std::exchange(other.mOwner, nullptr)), mLock(std::move(other.mLock))
        {
        }
        Ptr& operator=(Ptr&& other) noexcept
        {
            if (this != &other) {
                mLock = std::move(other.mLock);
                mOwner = std::exchange(other.mOwner, nullptr);
            }
            return *this;
        }

        // A detached Ptr (default-made or moved from) throws the plain text
        // "Attempt to dereference a detached Lockable::Ptr".
        T* operator->() const { return &value(); }
        T& operator*() const { return value(); }

    private:
        friend class Lockable;
        explicit Ptr(Lockable* owner) : mOwner(owner), mLock(owner->mMutex) {}

        T& value() const
        {
            if (mOwner == nullptr) {
                throw "Attempt to dereference a detached Lockable::Ptr";
            }
            return mOwner->mValue;
        }

        Lockable* mOwner = nullptr;
        std::unique_lock<Mutex> mLock;
    };

    Lockable() = default;
    template <typename... Args>
    explicit Lockable(std::in_place_t, Args&&... args) : mValue(std::forward<Args>(args)...)
    {
    }
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;

    Ptr lock() { return Ptr(this); }

private:
    Mutex mMutex;
    T mValue; // guarded by mMutex
};
