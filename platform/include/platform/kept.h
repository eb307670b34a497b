#pragma once

// A global value that no exit handler destroys.
//
// A process may end with exit() from any thread at any moment (a library it loaded, its own quit)
// while other threads still run. The exit handlers would destroy globals under those threads, and
// one global's destructor could reach another that was already gone. A kept value has no
// destructor of its own: it stays until the process ends, unless the module that holds it calls
// kept_detail::destroy_all when nothing can use it any more (the device plug-in's unload, once
// the plug-in is idle), which destroys every kept value of that module, newest first.
//
// Used like a global or a function-local static of type T; constructed where it is declared.
// Threads: constructed once (a function-local static is constructed under the language's lock);
// the value itself is guarded as its declaration says.

#include <new>
#include <utility>

namespace platform {

namespace kept_detail {
struct node {
    void (*destroy)(void*);
    void* object;
    node* next;
};
// Adds `entry` to what destroy_all destroys. Any thread.
void remember(node& entry);
// Destroys every kept value of this module, newest first; only when nothing can use them.
void destroy_all();
} // namespace kept_detail

template <typename T>
class kept {
public:
    template <typename... Args>
    explicit kept(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
        entry_ = {&destroy, storage_, nullptr};
        kept_detail::remember(entry_);
    }
    kept(const kept&) = delete;
    kept& operator=(const kept&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    static void destroy(void* object) { static_cast<T*>(object)->~T(); }

    alignas(T) unsigned char storage_[sizeof(T)];
    kept_detail::node entry_{};
};

// OpenSSL frees its global tables in an exit handler of its own, under any thread that still uses
// it (a plug-in thread when a library calls exit()). Called before anything else in the process
// starts OpenSSL, this keeps them until the process ends instead; called later, it changes
// nothing. Every program and library that links this layer calls it before its own initializers
// run (a global may start OpenSSL: the encrypted strings' key does). Any thread.
void keepCryptoThroughExit();

} // namespace platform
