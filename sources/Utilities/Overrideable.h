#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace dovra {

template <typename Signature>
class overrideable;

// A process-wide function slot with a built-in default: the clocks, the identifier and random
// sources and the hooks in front of outside libraries are such slots. The program itself only
// ever calls them; `set` and `reset` exist so tests can inject a fake.
//
// The default is a plain function pointer so that a slot declared at namespace scope is
// constant-initialised: code running during another translation unit's static initialisation
// already finds a working slot.
template <typename R, typename... Args>
class overrideable<R(Args...)> {
public:
    using function_type = std::function<R(Args...)>;
    using pointer_type = R (*)(Args...);

    constexpr explicit overrideable(pointer_type defaultFunction) noexcept
        : mDefault(defaultFunction)
    {
    }

    overrideable(const overrideable&) = delete;
    overrideable& operator=(const overrideable&) = delete;

    // Calls the injected function when one is set, else the default. The call runs without the
    // slot's lock, so a slot may be replaced while a call through it is under way.
    R operator()(Args... args) const
    {
        const std::shared_ptr<const function_type> replacement = current();
        if (replacement) {
            return (*replacement)(std::forward<Args>(args)...);
        }
        return mDefault(std::forward<Args>(args)...);
    }

    // For tests only. An empty function puts the default back.
    void set(function_type function)
    {
        std::shared_ptr<const function_type> replacement;
        if (function) {
            replacement = std::make_shared<const function_type>(std::move(function));
        }
        std::lock_guard lock(mMutex);
        mReplacement.swap(replacement);
    }

    // For tests only.
    void reset() { set(function_type{}); }

    bool isOverridden() const { return current() != nullptr; }

    // The function a call would use now, as a copy.
    function_type get() const
    {
        const std::shared_ptr<const function_type> replacement = current();
        if (replacement) {
            return *replacement;
        }
        return function_type(mDefault);
    }

    constexpr pointer_type defaultFunction() const noexcept { return mDefault; }

private:
    std::shared_ptr<const function_type> current() const
    {
        std::lock_guard lock(mMutex);
        return mReplacement;
    }

    const pointer_type mDefault;
    mutable std::mutex mMutex;
    std::shared_ptr<const function_type> mReplacement; // guarded by mMutex
};

} // namespace dovra
