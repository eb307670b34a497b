#include "Services/Network/ProxyManager.h"

#include "Services/Network/RequestUrls.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/base_uri.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace network {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// no_proxy as curl reads it: "*" matches every host; any other entry matches its host and the
// hosts below it, with or without a leading dot.
bool excludedByNoProxy(const std::string& host, const std::string& noProxy)
{
    const std::string wanted = StringUtils::toLower(host);
    for (const std::string& raw : StringUtils::split(noProxy, ',', true)) {
        std::string entry = StringUtils::toLower(trimmed(raw));
        if (entry == "*") {
            return true;
        }
        while (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        if (entry.empty()) {
            continue;
        }
        if (wanted == entry ||
            (wanted.size() > entry.size() && wanted.compare(wanted.size() - entry.size(), entry.size(), entry) == 0 &&
             wanted[wanted.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

} // namespace

ProxyManager::ProxyManager(dovra::handle<ICoreFramework> core, PromptHook promptHook,
                           std::shared_ptr<ITaskManager> taskManager)
    : mPromptHook(std::move(promptHook))
    , mCore(std::move(core))
    , mTaskManager(taskManager ? std::move(taskManager) : std::make_shared<TaskManager>("ProxyManager"))
{
}

std::string ProxyManager::normalizeProxyAddress(const std::string& proxy)
{
    std::string key = proxy;
    if (key.empty()) {
        return key;
    }
    if (key.back() == '/') {
        key.pop_back();
    }
    if (!key.empty() && key.rfind("http://", 0) != 0 && key.rfind("https://", 0) != 0) {
        key = "http://" + key;
    }
    if (std::count(key.begin(), key.end(), ':') == 1) {
        key += ":80";
    }
    return key;
}

std::string ProxyManager::dialledAddress(const std::string& proxy)
{
    if (proxy.empty()) {
        return proxy;
    }
    const std::string withScheme = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    try {
        const web::uri uri(withScheme);
        if (uri.host().empty()) {
            return proxy;
        }
        if (uri.port() > 0) {
            return withScheme;
        }
        const std::string scheme = StringUtils::toLower(uri.scheme());
        if (scheme != "http" && scheme != "https") {
            return proxy;
        }
        web::uri_builder builder(uri);
        builder.set_port(scheme == "https" ? 443 : 80);
        return builder.to_string();
    } catch (const std::exception&) {
        return proxy;
    }
}

std::string ProxyManager::resolveFromEnvironment(const std::string& url)
{
    UrlParts parts;
    if (!UrlUtils::parseUrl(url, parts) || parts.host.empty()) {
        return {};
    }
    // A secure websocket (the event channel) is TLS like https and goes through the same proxy.
    const std::string scheme = StringUtils::toLower(parts.scheme);
    const std::string proxy = environment(scheme == "https" || scheme == "wss" ? "https_proxy" : "http_proxy");
    if (proxy.empty() || excludedByNoProxy(parts.host, environment("no_proxy"))) {
        return {};
    }
    return proxy;
}

void ProxyManager::getWebProxyAddress(const std::string& url, AddressCallback callback, const ProxyPriority&)
{
    if (url.empty()) {
        if (callback) {
            callback({});
        }
        return;
    }
    // The caller is answered exactly once, whatever becomes of the task: a lookup the task
    // manager cancels before it runs (a sleep, a shut-down) or never starts (after its shut-down)
    // is answered where that is known, or the caller's call would wait for ever. The answer needs
    // nothing of this manager: the environment names the proxy.
    if (!callback) {
        return;
    }
    auto answer = [url, callback = std::move(callback), answered = std::make_shared<std::atomic<bool>>(false)] {
        if (!answered->exchange(true)) {
            callback(resolveFromEnvironment(url));
        }
    };
    const pplx::task<void> lookup = mTaskManager->createTask(
        answer, answer, dovra::source::location(__FILE__, __LINE__, "getWebProxyAddress"));
    if (lookup == pplx::task<void>()) {
        answer();
    }
}

std::string ProxyManager::getWebProxyAddress(const std::string& url)
{
    return url.empty() ? std::string() : resolveFromEnvironment(url);
}

bool ProxyManager::requestProxyCredentials(const std::string& proxy, const std::string&, bool invalidate,
                                           CredentialsCompletion completion)
{
    const std::string key = normalizeProxyAddress(proxy);
    if (key.empty()) {
        DOVRA_LOG_DEBUG("Empty proxy provided. Cannot prompt for credentials.");
        return false;
    }
    // The key keeps the proxy's user information, which may hold a password: logs show it without.
    const std::string shown = urls::withoutUserInfo(key);
    if (!mPromptHook) {
        // Nobody can be asked, so nothing is left pending: the caller ends with the proxy's
        // refusal, and the next request goes through once the proxy stops asking.
        DOVRA_LOG_DEBUG("Proxy credentials required for " + shown + "; none can be supplied");
        return false;
    }
    try {
        bool alreadyPrompting = false;
        bool useExisting = false;
        {
            std::lock_guard lock(mMutex);
            const auto found = mCredentials.find(key);
            if (found != mCredentials.end()) {
                if (found->second.pending) {
                    DOVRA_LOG_DEBUG("Proxy credentials for " + shown + " are already being prompted");
                    alreadyPrompting = true;
                } else if (!invalidate) {
                    DOVRA_LOG_DEBUG("Using existing credentials for " + shown);
                    useExisting = true;
                } else {
                    DOVRA_LOG_DEBUG("Proxy credentials for " + shown + " has been invalidated");
                }
            }
        }
        if (alreadyPrompting) {
            return false;
        }
        if (useExisting) {
            if (completion) {
                completion(true);
            }
            return true;
        }
        {
            std::lock_guard lock(mMutex);
            ProxyCredentialEntry& entry = mCredentials[key];
            entry.completion = std::move(completion);
            entry.pending = true;
        }
        DOVRA_LOG_DEBUG("Proxy credentials required for " + shown);
        if (mPromptHook) {
            mPromptHook(key);
        }
        return true;
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR(std::string("Encountered exception while prompting for proxy credentials: ") +
                        exception.what());
        return false;
    }
}

bool ProxyManager::isPromptingForCredentials(const std::string& proxy)
{
    const std::string key = normalizeProxyAddress(proxy);
    std::lock_guard lock(mMutex);
    const auto found = mCredentials.find(key);
    return found != mCredentials.end() && found->second.pending;
}

web::credentials ProxyManager::getProxyCredentials(const std::string& proxy)
{
    const std::string key = normalizeProxyAddress(proxy);
    std::lock_guard lock(mMutex);
    const auto found = mCredentials.find(key);
    if (found == mCredentials.end() || found->second.pending) {
        return {};
    }
    return found->second.credentials;
}

void ProxyManager::reportConnectionFailure(const std::string& url, const std::string&, int errorCode)
{
    switch (errorCode) {
    case 3:
    case 9:
    case 12002:
    case 12007:
    case 12029:
        break;
    default:
        return;
    }
    if (url.empty()) {
        return;
    }
    // The status store holds no record for any host: nothing to advance or reset.
    std::lock_guard lock(mMutex);
}

} // namespace network
