#pragma once

#include "Utilities/Lockable.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace dovra {

namespace policy {
// Calls the entries whose owner is alive and drops those whose owner is gone.
struct invoke_live {};
} // namespace policy

template <typename Signature, typename Policy = policy::invoke_live>
class delegate;

// A multicast event. Entries bound to an object hold it weakly; an entry leaves the list when
// its object is gone (there is no explicit removal). Entries are called synchronously on the
// firing thread in the order they were added; the same object and method added twice is called
// twice.
template <typename... Args>
class delegate<void(Args...), policy::invoke_live> {
public:
    struct entry {
        bool bound = false;
        std::weak_ptr<void> owner;
        // Receives the locked owner (empty for an unbound entry or an owner that has gone).
        std::function<void(const std::shared_ptr<void>&, Args...)> call;
    };

    class entries {
    public:
        // Shared so that a firing can snapshot it while others add or erase.
        Lockable<std::vector<std::shared_ptr<const entry>>> list;
    };

    delegate() : mEntries(std::make_shared<entries>()) {}
    delegate(const delegate&) = delete;
    delegate& operator=(const delegate&) = delete;

    template <typename T>
    static entry entry_from_member_function(const std::shared_ptr<T>& object,
                                            void (T::*method)(Args...))
    {
        entry made;
        made.bound = true;
        made.owner = object;
        made.call = [method](const std::shared_ptr<void>& owner, Args... args) {
            if (!owner) {
                return;
            }
            (static_cast<T*>(owner.get())->*method)(std::forward<Args>(args)...);
        };
        return made;
    }

    void add(entry added)
    {
        auto shared = std::make_shared<const entry>(std::move(added));
        mEntries->list.lock()->push_back(std::move(shared));
    }

    // Drops the entries whose object is gone and calls the others. The walk runs over a
    // snapshot taken under the list's lock, so a concurrent firing that erases entries, or a
    // callee that adds some, never disturbs it; entries added meanwhile are called from the
    // next firing on.
    void fire(Args... args)
    {
        const std::shared_ptr<entries> held = mEntries;
        for (const std::shared_ptr<const entry>& current : liveSnapshot(*held)) {
            std::shared_ptr<void> owner = current->owner.lock();
            if (current->bound && !owner) {
                continue;
            }
            current->call(owner, args...);
        }
    }

    std::size_t size() const { return mEntries->list.lock()->size(); }

private:
    static std::vector<std::shared_ptr<const entry>> liveSnapshot(entries& all)
    {
        auto list = all.list.lock();
        std::erase_if(*list, [](const std::shared_ptr<const entry>& candidate) {
            return candidate->bound && candidate->owner.expired();
        });
        return *list;
    }

    const std::shared_ptr<entries> mEntries;
};

} // namespace dovra
