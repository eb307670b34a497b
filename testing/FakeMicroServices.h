/*
 * Answers service URL and host questions from tables that the test fills, and logs what the code
 * under test reports back. Setup goes through setServiceUrl, setAlternativeHosts and addCloudHost;
 * lookups then read those tables, while the mark, fetch, override and restore calls only add to
 * records that the test copies out. Reported failures do not influence hostLookup, which depends
 * on its visited list alone. One non-recursive mutex guards all state, so methods built on other
 * locking methods take no lock themselves, and completions run on the calling thread after it is
 * released.
 */
#pragma once

#include "Services/Network/IMicroServices.h"

#include <cpprest/base_uri.h>
#include <cpprest/json.h>
#include <cpprest/uri_builder.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// A service catalogue held in memory: base URLs by service type, alternative hosts per host name
// (in the order they are preferred), and the hosts that count as the maker's cloud. hostLookup
// answers as the real catalogue does for hosts that are neither failed nor connected.
class FakeMicroServices : public network::IMicroServices {
public:
    void setServiceUrl(int32_t serviceType, const std::string& url)
    {
        std::lock_guard lock(mMutex);
        mServiceUrls[serviceType] = url;
    }

    // Replaces the earlier list for the host. Both the key and the alternatives are bare host
    // names, since hostLookup compares them with what hostOf returns; a full URL would not match.
    void setAlternativeHosts(const std::string& host, std::vector<std::string> alternatives)
    {
        std::lock_guard lock(mMutex);
        mAlternatives[host] = std::move(alternatives);
    }

    // Matched exactly by isDovraService, so a subdomain of an added host needs its own entry.
    void addCloudHost(const std::string& host)
    {
        std::lock_guard lock(mMutex);
        mCloudHosts.insert(host);
    }

    std::vector<std::pair<int32_t, std::string>> failedUrls() const
    {
        std::lock_guard lock(mMutex);
        return mFailed;
    }
    // (type, URL) of each markUrlAttempted and markUrlConnected call, in order.
    std::vector<std::pair<int32_t, std::string>> attemptedUrls() const
    {
        std::lock_guard lock(mMutex);
        return mAttempted;
    }
    std::vector<std::pair<int32_t, std::string>> connectedUrls() const
    {
        std::lock_guard lock(mMutex);
        return mConnected;
    }
    std::string deviceUrl() const
    {
        std::lock_guard lock(mMutex);
        return mDeviceUrl;
    }

    // (kind, text) of each catalogue fetch, in order.
    std::vector<std::pair<network::CatalogType, std::string>> fetches() const
    {
        std::lock_guard lock(mMutex);
        return mFetches;
    }
    std::pair<std::string, std::string> overrides() const
    {
        std::lock_guard lock(mMutex);
        return mOverrides;
    }

    int32_t restoreCount() const
    {
        std::lock_guard lock(mMutex);
        return mRestores;
    }

    void restoreServiceCatalog() override
    {
        std::lock_guard lock(mMutex);
        ++mRestores;
    }

    bool isDovraService(const std::string& url) const override
    {
        std::lock_guard lock(mMutex);
        // hostOf is static and takes no lock, so it can be called with mMutex held. A malformed
        // URL gives an empty host, which does not count unless the test added an empty name.
        return mCloudHosts.count(hostOf(url)) > 0;
    }

    bool reservedQuery() const override { return false; }

    // Rebuilds scheme, user info, host and port, and drops path, query and fragment. With port
    // 8443 and path /v1, the result ends in ":8443".
    std::string getBaseUrl(const std::string& url) const override
    {
        try {
            const web::uri uri(url);
            std::string base = uri.scheme() + "://";
            if (!uri.user_info().empty()) {
                base += uri.user_info() + "@";
            }
            base += uri.host();
            // Only a positive port is written, so a URL that names none gets no port suffix.
            if (uri.port() > 0) {
                base += ":" + std::to_string(uri.port());
            }
            return base;
        } catch (const std::exception&) {
            // The web::uri constructor throws on malformed text; callers see an empty string
            // instead.
            return {};
        }
    }

    void markUrlAttempted(int32_t serviceType, const std::string& url) override
    {
        std::lock_guard lock(mMutex);
        mAttempted.emplace_back(serviceType, url);
    }

    void markUrlConnected(int32_t serviceType, const std::string& url) override
    {
        std::lock_guard lock(mMutex);
        mConnected.emplace_back(serviceType, url);
    }

    void updateWebSocketUrl(const web::json::value& registration) override
    {
        // Stays empty unless the registration holds a text field of that name, and is stored
        // either way: a registration without it overwrites the URL of type 1 with empty text.
        std::string url;
        // The checks go from object to field to type, because at() and as_string() throw when the
        // field is missing or is not text.
        if (registration.is_object() && registration.has_field("webSocketUrl") &&
            registration.at("webSocketUrl").is_string()) {
            url = registration.at("webSocketUrl").as_string();
        }
        // setServiceUrl takes the mutex, so it must not be held here.
        setServiceUrl(1, url);
    }

    int32_t getHostPriority(int32_t, const std::string&) override { return -1; }

    // The first type, in ascending order, whose URL begins with the URL; 0 for none.
    int32_t getServiceTypeForUrl(const std::string& url) override
    {
        std::lock_guard lock(mMutex);
        for (const auto& [type, serviceUrl] : mServiceUrls) {
            // rfind with position 0 is a prefix test, and the argument is the prefix: asking for
            // "abc" finds a stored "abc/v1", but asking for "abc/v1/x" does not. The empty check
            // is needed because empty text is a prefix of everything and would return the first
            // type.
            if (!url.empty() && serviceUrl.rfind(url, 0) == 0) {
                return type;
            }
        }
        return 0;
    }

    void setDeviceUrl(const std::string& url) override
    {
        std::lock_guard lock(mMutex);
        mDeviceUrl = url;
    }
    std::string getDeviceUrl() override
    {
        std::lock_guard lock(mMutex);
        return mDeviceUrl;
    }

    // Gives the URL to try next, or empty text when nothing is left. Visited holds full URLs of
    // earlier tries; their hosts are what counts.
    std::string hostLookup(const std::string& url, const std::vector<std::string>& visited) override
    {
        std::lock_guard lock(mMutex);
        const std::string host = hostOf(url);
        const auto alternatives = mAlternatives.find(host);
        if (alternatives == mAlternatives.end() || alternatives->second.empty()) {
            // Without alternatives the URL itself is the only candidate, and it is offered until
            // its host heads the visited list. Only the first visited entry is compared here.
            if (!visited.empty() && hostOf(visited.front()) == host) {
                return {};
            }
            return url;
        }
        for (const auto& candidate : alternatives->second) {
            // Takes the first alternative that no visited URL has used. With alternatives b and c,
            // a visited URL on b leads to c, and URLs on both end in the empty return below. The
            // original host is a candidate only if the test listed it.
            const bool tried = std::any_of(visited.begin(), visited.end(),
                                           [&](const std::string& seen) { return hostOf(seen) == candidate; });
            if (!tried) {
                return withHost(url, candidate);
            }
        }
        return {};
    }

    void markUrlFailed(int32_t serviceType, const std::string& url) override
    {
        std::lock_guard lock(mMutex);
        mFailed.emplace_back(serviceType, url);
    }

    void fetchMicroServices(FetchCompletion completion, network::CatalogType kind, const std::string& text) override
    {
        {
            // Recorded before the answer and with the lock scoped to this block, so a completion
            // can call fetches() or start another fetch and find this one logged.
            std::lock_guard lock(mMutex);
            mFetches.emplace_back(kind, text);
        }
        if (completion) {
            completion(web::json::value(), dovra::Result());
        }
    }

    void getServiceUrl(const std::string&, const std::string&, UrlCompletion completion) override
    {
        if (completion) {
            // Does not consult mServiceUrls; a test that needs a configured URL has to go through
            // getServiceUrlByType.
            completion({});
        }
    }

    std::pair<std::string, std::string> getIdentityUrls() override
    {
        // Each lookup locks for itself, so the two URLs are not one snapshot if another thread
        // changes the table in between. Values given to overrideServiceUrls do not show up here.
        return {getServiceUrlByType(48, {}), getServiceUrlByType(46, {})};
    }
    std::string getServiceUrlByType(int32_t serviceType, const std::string& path) override
    {
        std::lock_guard lock(mMutex);
        const auto found = mServiceUrls.find(serviceType);
        if (found == mServiceUrls.end()) {
            return {};
        }
        // Without a path the stored text is returned untouched, not parsed or normalised, so it
        // may even be a malformed URL.
        if (path.empty()) {
            return found->second;
        }
        web::uri_builder builder{web::uri(found->second)};
        // Replaces the stored path and does not append to it: a service URL with path /v1 asked
        // for /v2 yields /v2 alone.
        builder.set_path(path);
        return builder.to_string();
    }

    void overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl) override
    {
        std::lock_guard lock(mMutex);
        // Only recorded for overrides(); the service URLs stay as they are.
        mOverrides = {identityUrl, identityBrokerUrl};
    }

    static std::string hostOf(const std::string& url)
    {
        try {
            return web::uri(url).host();
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    static std::string withHost(const std::string& url, const std::string& host)
    {
        // The braces matter: with parentheses this line would declare a function named builder.
        web::uri_builder builder{web::uri(url)};
        builder.set_host(host);
        // Port and user info belong to the old host, so both are dropped: a URL on host a with
        // port 8443 moves to host b without a port. Path and query stay.
        builder.set_port(-1);
        builder.set_user_info("");
        std::string moved = builder.to_string();
        // The builder can end an address without a path in a slash. It is taken off when the
        // caller's URL had none, so that the two forms differ only in what was moved.
        if (!url.empty() && url.back() != '/' && !moved.empty() && moved.back() == '/') {
            moved.pop_back();
        }
        return moved;
    }

    // Mutable, so that the const getters can lock it.
    mutable std::mutex mMutex;
    std::map<int32_t, std::string> mServiceUrls;                  // guarded by mMutex
    std::map<std::string, std::vector<std::string>> mAlternatives; // guarded by mMutex
    std::set<std::string> mCloudHosts;                            // guarded by mMutex
    std::vector<std::pair<int32_t, std::string>> mFailed;         // guarded by mMutex
    std::vector<std::pair<int32_t, std::string>> mAttempted;      // guarded by mMutex
    std::vector<std::pair<int32_t, std::string>> mConnected;      // guarded by mMutex
    std::string mDeviceUrl;                                       // guarded by mMutex
    std::pair<std::string, std::string> mOverrides;               // guarded by mMutex
    std::vector<std::pair<network::CatalogType, std::string>> mFetches; // guarded by mMutex
    int32_t mRestores = 0;                                        // guarded by mMutex
};

} // namespace testing_support
