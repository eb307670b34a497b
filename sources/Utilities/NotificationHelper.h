#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Base of every notifying service: a list of listeners (callback interfaces T) held weakly, in
// registration order. A listener that goes away simply stops being called.
//
// Listeners are called on the notifying thread without the list's lock, so a listener may
// register further listeners while it is being called. An exception thrown by a listener leaves
// fireNotification and the remaining listeners are not called.
template <typename T>
class NotificationHelper {
public:
    using Callback = std::function<void(std::shared_ptr<T>)>;
    using Predicate = std::function<bool(std::weak_ptr<T>)>;

    NotificationHelper() = default;
    NotificationHelper(const NotificationHelper&) = delete;
    NotificationHelper& operator=(const NotificationHelper&) = delete;
    virtual ~NotificationHelper() = default;

    // Called for each listener found expired, under the list's lock: it must not call back into
    // this listener list.
    virtual void onCallbackExpired(std::weak_ptr<T> callback) {}

    // An empty pointer is ignored; registering the same live object again keeps one entry.
    void registerCallback(const std::shared_ptr<T>& callback)
    {
        if (!callback) {
            return;
        }
        std::lock_guard lock(mCallbacksMutex);
        const bool known = std::any_of(callbacks.begin(), callbacks.end(),
                                       [&](const std::weak_ptr<T>& entry) {
                                           return entry.lock() == callback;
                                       });
        if (!known) {
            callbacks.emplace_back(callback);
        }
    }

    // A snapshot of the live listeners. Expired ones are dropped from the list for good and
    // reported through onCallbackExpired, once each.
    std::vector<std::weak_ptr<T>> getCallbacks()
    {
        std::lock_guard lock(mCallbacksMutex);
        std::vector<std::weak_ptr<T>> live;
        if (callbacks.empty()) {
            return live;
        }
        live.reserve(callbacks.size());
        for (const std::weak_ptr<T>& entry : callbacks) {
            if (entry.expired()) {
                onCallbackExpired(entry);
            } else {
                live.push_back(entry);
            }
        }
        if (live.size() < callbacks.size()) {
            callbacks = live;
        }
        return live;
    }

    void fireNotification(const Callback& function)
    {
        for (const std::weak_ptr<T>& entry : getCallbacks()) {
            if (std::shared_ptr<T> listener = entry.lock()) {
                function(std::move(listener));
            }
        }
    }

    // Calls `function` only for the listeners the predicate accepts.
    void fireNotification(const Callback& function, const Predicate& predicate)
    {
        for (const std::weak_ptr<T>& entry : getCallbacks()) {
            std::shared_ptr<T> listener = entry.lock();
            if (listener && predicate(listener)) {
                function(std::move(listener));
            }
        }
    }

protected:
    std::mutex mCallbacksMutex;
    std::vector<std::weak_ptr<T>> callbacks; // guarded by mCallbacksMutex
};

// Listeners registered for event names: each listener gives the names it wants and a flag;
// a firing with a key reaches the listeners registered for that exact name (case-sensitive).
// A firing with its flag set reaches only the listeners registered with the flag set.
template <typename T>
class StringAssociativeNotificationHelper : public NotificationHelper<T> {
public:
    using typename NotificationHelper<T>::Callback;

    struct Registration {
        std::vector<std::string> names;
        bool flag = false;
    };

    void onCallbackExpired(std::weak_ptr<T> callback) override { registrations.erase(callback); }

    // Replaces an earlier registration of the same listener.
    virtual void registerCallback(const std::shared_ptr<T>& callback,
                                  const std::vector<std::string>& names, bool flag)
    {
        if (!callback) {
            return;
        }
        {
            std::lock_guard lock(this->mCallbacksMutex);
            registrations[callback] = Registration{names, flag};
        }
        NotificationHelper<T>::registerCallback(callback);
    }

    void fireNotification(const Callback& function, const std::string& key, bool flag)
    {
        std::map<std::weak_ptr<T>, Registration, std::owner_less<std::weak_ptr<T>>> snapshot;
        {
            std::lock_guard lock(this->mCallbacksMutex);
            snapshot = registrations;
        }
        NotificationHelper<T>::fireNotification(function, [&](const std::weak_ptr<T>& listener) {
            const auto found = snapshot.find(listener);
            if (found == snapshot.end()) {
                return false;
            }
            const Registration& registration = found->second;
            if (flag && !registration.flag) {
                return false;
            }
            return std::find(registration.names.begin(), registration.names.end(), key) !=
                   registration.names.end();
        });
    }

protected:
    // guarded by mCallbacksMutex
    std::map<std::weak_ptr<T>, Registration, std::owner_less<std::weak_ptr<T>>> registrations;
};
