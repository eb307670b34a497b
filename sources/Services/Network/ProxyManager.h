#pragma once

#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/Handle.h"

#include <cpprest/details/web_utilities.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace network {

class ITaskManager;

// Who asks for a proxy: the event channel (0) or REST and token requests (1).
enum class ProxyPriority : int32_t {
    EventChannel = 0,
    Rest = 1,
};

// Per-host proxy lists handed out by a proxy resolution that returns several candidates. The
// environment resolution returns at most one proxy, so nothing fills this store and its lookups
// find nothing; it keeps the mutex the proxy manager shares.
class ProxyStatusManager {
protected:
    // Guards the derived manager's credential table as well.
    std::mutex mMutex;
};

// The one place transports ask about proxies: which proxy a URL goes through (from the
// environment's https_proxy, http_proxy and no_proxy), one credential record per proxy, and
// reports of connections that failed through a proxy. Only a prompt hook can supply proxy
// credentials: with one, a credential request leaves its proxy pending while the prompt runs;
// without one, a request starts nothing and leaves nothing pending.
// Any thread may call it; the mutex is never held while a callback or the prompt hook runs.
class ProxyManager : public CoreFrameworkCallbackDefault,
                     private ProxyStatusManager,
                     public std::enable_shared_from_this<ProxyManager> {
public:
    using PromptHook = std::function<void(const std::string& proxy)>;
    using AddressCallback = std::function<void(const std::string& proxy)>;
    using CredentialsCompletion = std::function<void(bool)>;

    // A null task manager makes the manager its own, named "ProxyManager".
    ProxyManager(dovra::handle<ICoreFramework> core, PromptHook promptHook, std::shared_ptr<ITaskManager> taskManager);

    // The proxy URL for `url`, "" for none. An empty url answers at once on the calling thread;
    // any other url answers later on a task-manager thread, and never once the manager is gone.
    void getWebProxyAddress(const std::string& url, AddressCallback callback, const ProxyPriority& priority);
    std::string getWebProxyAddress(const std::string& url);

    // True when a prompt was started or stored credentials are used (the completion then ran with
    // true); false when nothing was started (always so without a prompt hook), the completion not
    // called.
    bool requestProxyCredentials(const std::string& proxy, const std::string& challenge, bool invalidate,
                                 CredentialsCompletion completion);
    bool isPromptingForCredentials(const std::string& proxy);
    // Empty while a prompt is pending or when the proxy has no record.
    web::credentials getProxyCredentials(const std::string& proxy);
    void reportConnectionFailure(const std::string& url, const std::string& proxy, int errorCode);

    // The credential table's key: "host/" and "host:80" read "http://host:80"; a scheme without
    // a port gets ":80" whatever the scheme.
    static std::string normalizeProxyAddress(const std::string& proxy);
    // The address a connection to `proxy` dials, for the transports' proxy settings: a proxy
    // written without a port gets its scheme's default one (":80" after "http://", ":443" after
    // "https://"), and one without a scheme is an "http://" proxy. The REST library reads a URI
    // without a port as port 0. Anything else, and a text that is no URI, stays as it is.
    static std::string dialledAddress(const std::string& proxy);
    // The environment's answer for `url`: https_proxy for https URLs, http_proxy for the others,
    // "" when unset or when no_proxy names the URL's host.
    static std::string resolveFromEnvironment(const std::string& url);

private:
    struct ProxyCredentialEntry {
        CredentialsCompletion completion;
        web::credentials credentials;
        bool pending = false;
    };

    std::map<std::string, ProxyCredentialEntry> mCredentials; // guarded by mMutex
    const PromptHook mPromptHook;
    const dovra::handle<ICoreFramework> mCore;
    const std::shared_ptr<ITaskManager> mTaskManager;
};

} // namespace network
