#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace dovra {

// Thrown by handle::lock when the service behind the handle is gone. Asynchronous boundaries
// and UI entry points let it end the call.
class expired_reference_exception : public std::runtime_error {
public:
    // The message is `name` + " reference has expired".
    explicit expired_reference_exception(const std::string& name);
};

namespace detail {
// The demangled name of a type ("std::weak_ptr<ICoreFramework>").
std::string readableTypeName(const std::type_info& type);
} // namespace detail

// A named weak reference to a service. Services are owned by one owner and reached by everyone
// else through handles, so no caller keeps a service alive. A handle is not synchronised: each
// holder keeps its own copy.
template <typename T>
class handle {
public:
    // Empty, with an empty name.
    handle() = default;

    // Named after the weak-reference type itself, e.g. "std::weak_ptr<ICoreFramework>".
    handle(std::weak_ptr<T> reference)
        : mReference(std::move(reference)), mNamedAfterType(true)
    {
    }

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    handle(const std::shared_ptr<U>& object) : handle(std::weak_ptr<T>(object))
    {
    }

    handle(std::weak_ptr<T> reference, std::string name)
        : mReference(std::move(reference)), mName(std::move(name))
    {
    }

    // Throws expired_reference_exception when the service is gone.
    std::shared_ptr<T> lock() const
    {
        std::shared_ptr<T> object = mReference.lock();
        if (!object) {
            throw expired_reference_exception(name());
        }
        return object;
    }

    bool isValid() const { return !mReference.expired(); }

    // Made on demand: most handles never need their name.
    std::string name() const
    {
        if (mNamedAfterType) {
            return detail::readableTypeName(typeid(std::weak_ptr<T>));
        }
        return mName;
    }

    const std::weak_ptr<T>& reference() const { return mReference; }

private:
    std::weak_ptr<T> mReference;
    std::string mName;
    bool mNamedAfterType = false;
};

} // namespace dovra
