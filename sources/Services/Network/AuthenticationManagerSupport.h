/*
 * Each helper that takes the core handle locks its reference first and keeps the owner alive for
 * the length of the call. When the lock yields nothing the helper returns null or an empty string,
 * or does nothing, so callers have to test what they get. Answers to callers go through
 * answerGuarded, and the scope helpers only turn text into words and back.
 */
#pragma once

// Small helpers of the authentication manager's sign-in and refresh files; not for other users.

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ITessaryClient.h"
#include "Services/Network/GuardedCall.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/NetworkEventArgs.h"
#include "Utilities/Handle.h"
#include "Utilities/RootLogger.h"

#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace network {

// Sign-in steps log behind one prefix so the onboarding lines can be followed together.
inline void logOnboarding(dovra::RootLoggerLevel::Level level, const std::string& text)
{
    DOVRA_LOG(level, "[Onboarding] " + text);
}

template <typename Callback, typename... Args>
void answerGuarded(const Callback& callback, const Args&... args)
{
    // An empty callback is skipped. What a callback throws ends as a logged warning, so the code
    // after the answer still runs.
    if (callback) {
        guarded([&] { callback(args...); });
    }
}

inline void answerLogin(const IAuthenticationManager::LoginCallback& callback, int code, const std::string& text)
{
    answerGuarded(callback, code, text);
}

inline std::shared_ptr<ITessaryClient> tessaryClient(const dovra::handle<ICoreFramework>& core)
{
    const auto owner = core.reference().lock();
    return owner ? owner->getTessaryClient() : nullptr;
}

inline std::shared_ptr<IOAuthClientConfig> oauthClientConfig(const dovra::handle<ICoreFramework>& core)
{
    // Null comes back both when the core is gone and when it has no client.
    const auto client = tessaryClient(core);
    return client ? client->getOAuthClientConfig() : nullptr;
}

inline std::string installationIdentifier(const dovra::handle<ICoreFramework>& core)
{
    const auto owner = core.reference().lock();
    return owner ? owner->getInstallationIdentifier() : std::string();
}

inline void notifyNetworkEvent(const dovra::handle<ICoreFramework>& core, NetworkEventArgs event)
{
    if (const auto owner = core.reference().lock()) {
        owner->notifyNetworkEvent(static_cast<int32_t>(event), 0);
    }
}

// The blank-separated words of a scope text, empty words left out.
inline std::vector<std::string> splitScopes(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    // Extraction skips runs of any whitespace, so " a  b " gives "a" and "b"; order and duplicates
    // stay.
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

inline std::string joinScopes(const std::vector<std::string>& words, const std::string& separator)
{
    std::string joined;
    for (const std::string& word : words) {
        // The test looks at the text so far, not at the position: leading empty words get no
        // separator, while {"a", ""} ends with one.
        if (!joined.empty()) {
            joined += separator;
        }
        joined += word;
    }
    return joined;
}

} // namespace network
