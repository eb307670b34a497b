/*
 * Builds and owns the parts of the network layer and puts their work in order for start-up,
 * sign-in, sign-out and suspension; many other calls simply go to one part. Control runs from the
 * constructor to initComponent(), which makes the main event-channel connection, and then to
 * login(), whose answer leads through registerAfterLogin() to startMainConnection(). Asynchronous
 * answers hold a weak reference to the hub, so it has to be owned by a shared_ptr, and a sign-in
 * answer that comes after its end is dropped. mConnectionMutex guards the connection handle and
 * the map of connection managers.
 */
#include "Services/Network/NetworkManager.h"

#include "Services/Network/AuthTokenProvidersPool.h"
#include "Services/Network/AuthenticationManager.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/IKelvo.h"
#include "Services/Network/Kelvo/Kelvo.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/MicroServices/MicroServices.h"
#include "Services/Network/InternetConnectivityChecker.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/NetworkManagerInternals.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/Quorel/MainQuorelConnectionManager.h"
#include "Services/Network/QuorelConnectionHandlerManager.h"
#include "Services/Network/RestResponse.h"
#include "Services/Network/RestClient/WebSocketClient.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <cpprest/json.h>

namespace network {

namespace {

const char* const kProductName = "Varen Perivox";

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// What a discovery call answers when the hub has no service catalogue: there is no address to
// ask, as for a request without a host.
void answerWithoutCatalogue(const INetworkManager::CatalogCompletion& completion)
{
    DOVRA_LOG_WARN("No service catalogue; service discovery is not available");
    if (completion) {
        completion(web::json::value::null(), dovra::Result(RestResponse::emptyHost()));
    }
}

// Where the authentication manager's callback finds the request manager, which is made after it.
struct HttpRequestManagerSlot {
    std::mutex mutex;
    // Weak, because the default request manager is given the authentication manager, which in turn
    // is given the callback that holds this slot. A strong pointer would close a ring of owners
    // that keeps them all alive.
    std::weak_ptr<IHttpRequestManager> manager; // guarded by mutex
};

} // namespace

NetworkManagerFactories NetworkManagerFactories::defaults()
{
    // None of these lambdas captures anything, so the set can be copied and kept freely. A caller
    // may replace single entries before handing it to the constructor. The constructor uses the
    // entries in dependency order; the connectivity checker's is first called in initComponent().
    NetworkManagerFactories factories;
    factories.microServices = [](const std::shared_ptr<ICoreFramework>& core) -> std::shared_ptr<IMicroServices> {
        return createMicroServices(dovra::handle<ICoreFramework>(core));
    };
    factories.proxyManager = [](dovra::handle<ICoreFramework> core, std::shared_ptr<ITaskManager> taskManager) {
        return std::make_shared<ProxyManager>(std::move(core), ProxyManager::PromptHook(), std::move(taskManager));
    };
    factories.authenticationManager = [](AuthenticationParts parts) -> std::shared_ptr<IAuthenticationManager> {
        return std::make_shared<AuthenticationManager>(std::move(parts.core), std::move(parts.proxyManager),
                                                       std::move(parts.telemetry), std::move(parts.microServices),
                                                       std::move(parts.onAuthenticated), parts.productName);
    };
    factories.httpRequestManager = [](HttpParts parts) -> std::shared_ptr<IHttpRequestManager> {
        return std::make_shared<HttpRequestManager>(std::move(parts.microServices), std::move(parts.proxyManager),
                                                    std::move(parts.authenticationManager),
                                                    std::move(parts.timerManager), std::move(parts.productName));
    };
    factories.kelvo = [](dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> http,
                         std::shared_ptr<IMicroServices> microServices) -> std::shared_ptr<IKelvo> {
        return createKelvo(core, std::move(http), std::move(microServices));
    };
    factories.handlerManager = [](dovra::handle<ICoreFramework> core) {
        return std::make_shared<QuorelConnectionHandlerManager>(std::move(core));
    };
    factories.connectivityChecker = [](dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> http) {
        return std::make_shared<InternetConnectivityChecker>(std::move(core), std::move(http));
    };
    // The main manager serves either kind: it is the only one there is.
    factories.connectionManager = [](QuorelConnectionManagerType,
                                     QuorelConnectionManagerArgs args) -> std::shared_ptr<IQuorelConnectionManager> {
        return std::make_shared<MainQuorelConnectionManager>(
            std::move(args.name), std::move(args.core), std::move(args.network), std::move(args.authenticationManager),
            std::move(args.proxyManager), std::move(args.microServices), std::move(args.onConnectionEvent),
            std::move(args.onEventArrived), std::move(args.url), std::move(args.reconnectPhases));
    };
    return factories;
}

// Construction -----------------------------------------------------------------------------------

NetworkManager::NetworkManager(dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> httpRequestManager,
                               std::shared_ptr<ITaskManager> taskManager, NetworkManagerFactories factories)
    : mFactories(std::move(factories)), mCoreFramework(std::move(core))
{
    // Set before the proxy manager is made, which shares this task manager. A caller that passes
    // none gets one that belongs to the hub.
    mTaskManager = taskManager ? std::move(taskManager) : std::make_shared<TaskManager>("NetworkManager");
    const std::u16string productName = StringUtils::utf8ToWide(kProductName);
    // An expired core ends construction here with the handle's exception.
    const std::shared_ptr<ICoreFramework> lockedCore = mCoreFramework.lock();
    // Taken while the core is locked, and used further down only when the hub makes its own
    // request manager.
    std::shared_ptr<ITimerManager> timerManager = lockedCore->getTimerManager();

    // From here each part is built from those before it: the proxy manager, then the
    // authentication manager that needs it, then the request manager that needs all three, then
    // the registration service on top of the request manager. Moving a step up would hand a null
    // pointer to the part being built.
    mMicroServices = mFactories.microServices(lockedCore);
    mProxyManager = mFactories.proxyManager(mCoreFramework, mTaskManager);

    NetworkManagerFactories::AuthenticationParts authParts;
    authParts.core = mCoreFramework;
    authParts.proxyManager = mProxyManager;
    authParts.microServices = mMicroServices;
    authParts.productName = productName;
    // The request manager is made after the authentication manager, so the callback looks it up
    // when it runs.
    const auto httpSlot = std::make_shared<HttpRequestManagerSlot>();
    // The callback captures the slot and not the hub, because weak_from_this() is still empty
    // inside a constructor: no shared_ptr owns the object yet. If it runs before the slot is
    // filled, or after the request manager has gone, it does nothing.
    authParts.onAuthenticated = [httpSlot] {
        std::shared_ptr<IHttpRequestManager> http;
        {
            std::lock_guard lock(httpSlot->mutex);
            // Only the pointer is fetched under the lock. The shared clients are cleared after it
            // is released, so the request manager's code never runs while the slot is locked.
            http = httpSlot->manager.lock();
        }
        if (http) {
            http->clearSharedHttpClients();
        }
    };
    mAuthenticationManager = mFactories.authenticationManager(std::move(authParts));

    if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
        DOVRA_LOG_DEBUG("newnet: instantiating default HttpRequestManager");
    }
    // A request manager passed in is used as it is: it gets none of the parts built above, so its
    // owner has to have connected it to a proxy and an authentication manager where it needs them.
    if (httpRequestManager) {
        mHttpRequestManager = std::move(httpRequestManager);
    } else {
        mHttpRequestManager = mFactories.httpRequestManager(
            {mMicroServices, mProxyManager, mAuthenticationManager, std::move(timerManager), kProductName});
    }
    {
        // The callback above may already be running on another thread, so the slot is filled under
        // its mutex. Without this step a sign-in would leave the shared HTTP clients as they were.
        std::lock_guard lock(httpSlot->mutex);
        httpSlot->manager = mHttpRequestManager;
    }
    mKelvo = mFactories.kelvo(mCoreFramework, mHttpRequestManager, mMicroServices);
    mQuorelConnectionHandlerManager = mFactories.handlerManager(mCoreFramework);
}

// The members go in reverse order; nothing is signed out or released here.
NetworkManager::~NetworkManager()
{
    // Work of the event channel's connection managers under way on the task pools holds its
    // manager, which would outlive the hub and go on (at the program's end, while exit destroys
    // what that work uses): each manager still here is shut down, which waits for that work.
    std::map<dovra::guid, std::shared_ptr<IQuorelConnectionManager>> managers;
    {
        // The map is emptied under the lock and the managers are shut down without it, so a
        // manager whose last work needs mConnectionMutex can still finish. The local map also
        // keeps them alive until the end of this body, before the hub's own members are destroyed.
        std::lock_guard lock(mConnectionMutex);
        managers.swap(mQuorelConnectionManagers);
    }
    // Half the release time is given to each manager in turn and once more to the sockets. With a
    // release time of 3000 ms and two managers that is 1500 ms each and 1500 ms for the sockets,
    // so about 4.5 seconds if every wait uses its full share.
    const auto timeoutMs = static_cast<int64_t>(mReleaseTimeoutMs.load() / 2);
    for (const auto& [id, manager] : managers) {
        // An exception that left a destructor would end the program. Catching it inside the loop
        // also lets the remaining managers be shut down after one has failed.
        try {
            manager->shutdown(timeoutMs);
        } catch (const std::exception& error) {
            DOVRA_LOG_ERROR(std::string("Encountered exception while shutting a quorel connection down: ") +
                            error.what());
        }
    }
    // A socket let go inside one of its own handlers ends on the releasing thread: its end is waited
    // for too, so no socket code runs after the hub.
    if (!web::websockets::client::waitForReleasedClients(std::chrono::milliseconds(timeoutMs))) {
        DOVRA_LOG_WARN("An event-channel socket was still ending when the network hub ended");
    }
}

bool NetworkManager::stop(std::chrono::milliseconds limit)
{
    // With no request manager there is nothing to wait for, which counts as stopped. Only the HTTP
    // layer is stopped by this call; the event-channel managers are shut down by the destructor.
    if (!mHttpRequestManager) {
        return true;
    }
    DOVRA_LOG_INFO("Stopping the HTTP layer");
    return mHttpRequestManager->stop(limit);
}

void NetworkManager::registerCallbackForEvent(const std::shared_ptr<INetworkManagerCallback>& callback,
                                              const std::vector<std::string>& eventNames, bool flag)
{
    registerCallback(callback, eventNames, flag);
}

bool NetworkManager::initComponent()
{
    // Held for the whole set-up, so a second caller waits until the first has finished and then
    // returns true without repeating a step.
    std::lock_guard lock(mInitMutex);
    if (mInitialized) {
        return true;
    }
    if (mAuthenticationManager) {
        mAuthenticationManager->initialize();
    }
    // An earlier call that ended in an exception may have made the checker already; it is then
    // kept.
    if (!mInternetConnectivityChecker) {
        mInternetConnectivityChecker = mFactories.connectivityChecker(mCoreFramework, mHttpRequestManager);
    }
    if (mHttpRequestManager) {
        mHttpRequestManager->setConnectivityErrorObserver([weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock()) {
                // Nothing beyond the check that the hub still exists.
            }
        });
    }
    // The connection is made before mConnectionMutex is taken, so the lock covers nothing but the
    // assignment. This only prepares the connection: the first connect comes from
    // startMainConnection() after a sign-in.
    auto mainHandle = createMainConnection();
    {
        std::lock_guard connectionLock(mConnectionMutex);
        mMainQuorelConnection = std::move(mainHandle);
    }
    if (mMicroServices) {
        mMicroServices->restoreServiceCatalog();
    }
    if (mKelvo) {
        mKelvo->initialize();
    }
    // Both flags are set last, so an exception in a step above leaves them false and the next call
    // tries again. startMainConnection() reads mInitComponentDone and makes no replacement
    // connection until it is true.
    mInitialized = true;
    mInitComponentDone = true;
    return true;
}

// Sign-in ----------------------------------------------------------------------------------------

void NetworkManager::login(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                           LoginCallback completion)
{
    // This failure is reported on the caller's own thread, before login() returns, so the caller
    // must be ready for its completion to run that early.
    if (!mAuthenticationManager) {
        finishLogin(completion, login_result::kFailure);
        return;
    }
    mAuthenticationManager->login(
        credential, method,
        [weakSelf = weak_from_this(), credential, method, completion](int code, const std::string&) {
            // The strong reference keeps the hub alive through the steps below. If its other
            // owners let go meanwhile, the hub is destroyed on this thread when the callback ends.
            // If the hub has already gone, the completion is not called at all.
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // A cached sign-in (token method without a credential) goes on to the registration
            // whatever the identity service said.
            const bool cachedLogin = method == LoginMethod::RefreshToken && credential.empty();
            // A failed sign-in with a credential stops here and reports its code. The same failure
            // in a cached sign-in passes, so a start with an unreachable identity service can
            // still go on to the registration and the event channel.
            if (code != login_result::kSuccess && !cachedLogin) {
                self->finishLogin(completion, code);
                return;
            }
            self->startProviderLogins();
            self->registerAfterLogin(credential, method, completion, code);
        });
}

void NetworkManager::startProviderLogins()
{
    // Uses mAuthenticationManager without a check, so it may be called only where that manager is
    // known to exist, as in login()'s callback.
    const auto pool = mAuthenticationManager->getTokenProvidersPool();
    if (!pool || !pool->isNewOAuthProviderEnabled()) {
        return;
    }
    for (const TokenType type : {MsEcm, GoogleEcm, BoxEcm}) {
        if (const auto provider = pool->getProvider(type)) {
            // This is the combination that login() treats as a cached sign-in: the token method
            // with no credential. The results are dropped, so a provider that fails to sign in
            // neither delays nor fails the main sign-in.
            provider->login(dovra::encrypted_dovra_string(), LoginMethod::RefreshToken,
                            [](int, const std::string&) {});
        }
    }
}

void NetworkManager::registerAfterLogin(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                                        const LoginCallback& completion, int authenticationCode)
{
    const auto core = mCoreFramework.reference().lock();
    // A core that has gone counts as mode 1, the path with device registration. Any other mode
    // loads the service catalogue instead, registers no device and starts no event channel from
    // here.
    const int32_t registrationMode = core ? core->getRegistrationMode() : 1;
    if (registrationMode != 1) {
        if (!mMicroServices) {
            finishLogin(completion, authenticationCode);
            return;
        }
        mMicroServices->fetchMicroServices(
            [weakSelf = weak_from_this(), completion, authenticationCode](const web::json::value&,
                                                                         const dovra::Result&) {
                // The fetch's own result is ignored: the completion gets the authentication code
                // even if the catalogue could not be loaded. The sign-in is reported only after
                // the fetch has answered.
                if (const auto self = weakSelf.lock()) {
                    self->finishLogin(completion, authenticationCode);
                }
            },
            CatalogType::Full, "");
        return;
    }
    // False just for the cached case. It decides below whether a failed registration undoes the
    // sign-in or is tolerated.
    const bool initialLogin = !(method == LoginMethod::RefreshToken && credential.empty());
    if (!mKelvo) {
        // The device registration service is not part of this build: the sign-in stands on the
        // authentication alone and the event channel is not made ready.
        DOVRA_LOG_WARN("No device registration; the login completes without it");
        finishLogin(completion, authenticationCode);
        return;
    }
    mKelvo->registerKelvo(initialLogin, [weakSelf = weak_from_this(), initialLogin, completion](int code,
                                                                                              const std::string&) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        DOVRA_LOG_INFO("KELVO registration completed with error code: " + std::to_string(code) +
                       ", initialLogin: " + boolText(initialLogin));
        // Code 5 gives false for a first sign-in and true for a cached one, which may go on with
        // an earlier registration. The flag is set before startMainConnection(), because
        // isQuorelReady() depends on it and may be asked as soon as the connection starts.
        self->mQuorelReady = code == 0 || !initialLogin;
        if (code != 0 && initialLogin) {
            // A sign-in whose device is not registered is no sign-in: its tokens go, and no event
            // channel starts to register the device again on its own back-off.
            DOVRA_LOG_WARN("The device registration failed: the sign-in is undone");
            self->mAuthenticationManager->discardTokens();
            self->finishLogin(completion, code);
            return;
        }
        // Reached with code 0, or with any code in a cached sign-in. The completion gets the
        // registration's code, so a cached sign-in can start the event channel and still report an
        // error to its caller; the authentication code is not passed on here.
        self->startMainConnection();
        self->finishLogin(completion, code);
    });
}

void NetworkManager::startMainConnection()
{
    std::shared_ptr<IQuorelConnectionManager> manager;
    {
        // The lock covers the lookup alone. The shared_ptr taken here keeps the manager alive for
        // the connect call at the end, which runs unlocked.
        std::lock_guard lock(mConnectionMutex);
        manager = mainConnectionManagerLocked();
    }
    // Before initComponent() has finished no connection is made here, and with no manager found
    // the method ends without doing anything.
    if (!manager && mInitComponentDone) {
        // Sign-out released the main connection: a new sign-in needs a new one.
        auto mainHandle = createMainConnection();
        std::shared_ptr<QuorelConnectionHandle> previous;
        {
            std::lock_guard lock(mConnectionMutex);
            // The old handle is moved out instead of being overwritten, since overwriting it would
            // run its release while mConnectionMutex is held. The manager is looked up again in
            // the same locked step, so it belongs to the handle just stored.
            previous = std::exchange(mMainQuorelConnection, std::move(mainHandle));
            manager = mainConnectionManagerLocked();
        }
        // The old handle relinquishes itself here, outside the lock.
        previous.reset();
    }
    if (manager) {
        manager->initialQuorelConnect();
    }
}

void NetworkManager::finishLogin(const LoginCallback& completion, int code)
{
    // Each end of a sign-in comes through here while the hub exists, which keeps the log line and
    // the check for an empty completion in one place. The completion runs on the thread that
    // brought the last answer.
    DOVRA_LOG_DEBUG("Login flow completed with errorCode: " + std::to_string(code));
    if (completion) {
        completion(code);
    }
}

// Sign-out ---------------------------------------------------------------------------------------

void NetworkManager::setLogoutWaits(const LogoutWaits& waits)
{
    // Each value is read when its wait begins, so a change does not affect a wait already under
    // way. The release time also sets how long the destructor waits.
    mKelvoUnregisterTimeoutMs = waits.kelvoUnregisterMs;
    mRevokeTimeoutMs = waits.revokeMs;
    mReleaseTimeoutMs = waits.releaseMs;
}

void NetworkManager::onLogout()
{
    // The order matters: the event channel is released before the device behind it is deleted, and
    // the device is deleted before the refresh tokens are revoked. Each step runs whether or not
    // the one before it succeeded.
    releaseQuorelConnectionsOnExit();

    if (mUnregisterDeviceOnLogout && mKelvo) {
        DOVRA_LOG_DEBUG("Unregistering Kelvo device...");
        // The completion may arrive after the wait gave up; it then finds the latch gone.
        const auto latch = std::make_shared<dovra::condition_wait>(mKelvoUnregisterTimeoutMs.load(), 1);
        mKelvo->unregisterKelvo([weakLatch = std::weak_ptr<dovra::condition_wait>(latch)](int code,
                                                                                        const std::string&) {
            if (code == 0) {
                DOVRA_LOG_DEBUG("The device is deleted!");
            } else {
                DOVRA_LOG_WARN("The device is not deleted!");
            }
            if (const auto waiting = weakLatch.lock()) {
                waiting->countDown();
            }
        });
        // Blocks the calling thread until the answer or the time limit, so the answer has to be
        // able to arrive on another thread. With limits of 5000 ms here and 3000 ms for the
        // revocation, sign-out can take 8 seconds on top of the release.
        if (!latch->wait()) {
            DOVRA_LOG_ERROR("Deleting device timed out.");
        }
    }

    if (mRevokeTokensOnLogout && mAuthenticationManager) {
        DOVRA_LOG_DEBUG("Revoking refresh tokens...");
        const auto latch = std::make_shared<dovra::condition_wait>(mRevokeTimeoutMs.load(), 1);
        // The same pattern as above: the callback holds the latch weakly, so an answer after the
        // time limit is logged and touches nothing else. A failed or late revocation does not stop
        // the sign-out.
        mAuthenticationManager->attemptToRevokeRefreshTokens(
            [weakLatch = std::weak_ptr<dovra::condition_wait>(latch)](const dovra::Result& result) {
                if (result.isSuccess()) {
                    DOVRA_LOG_INFO("Tokens are revoked");
                } else {
                    DOVRA_LOG_WARN("Failed to revoke tokens on sign out..");
                }
                if (const auto waiting = weakLatch.lock()) {
                    waiting->countDown();
                }
            });
        if (!latch->wait()) {
            DOVRA_LOG_ERROR("Revoking tokens timed out.");
        }
    }
    DOVRA_LOG_DEBUG("OnUserLogout completed");
}

// Suspension -------------------------------------------------------------------------------------

bool NetworkManager::prepareForSuspension(SuspensionCallback completion)
{
    DOVRA_LOG_INFO("Calling prepareForSuspension");
    // One count for this call and one for the request manager's answer. The answer is counted
    // before the call, as it may arrive before the call returns; whichever of the two ends last
    // calls the completion, so it runs exactly once whenever the answer is "not ready".
    const auto pending = std::make_shared<std::atomic<int>>(1);
    bool ready = true;
    if (mHttpRequestManager) {
        pending->fetch_add(1);
        // With a late answer the count goes from 2 to 1 at the end of this method and to 0 in the
        // callback, which then calls the completion. With an early one the callback takes it to 1
        // and the last lines of this method do the calling.
        ready = mHttpRequestManager->prepareForSuspension([weakSelf = weak_from_this(), pending, completion](bool) {
            // An answer that finds the hub gone is dropped, and the completion does not run.
            if (!weakSelf.lock()) {
                return;
            }
            if (pending->fetch_sub(1) == 1 && completion) {
                completion(true);
            }
        });
        if (ready) {
            // A request manager that is ready owes no answer, so its count is taken back. The
            // caller then learns the result from the return value, and the check below does not
            // call the completion.
            pending->fetch_sub(1);
        }
    } else {
        DOVRA_LOG_ERROR("mHttpRequestManager is nil");
    }
    DOVRA_LOG_INFO(std::string("prepareForSuspension finished ") + boolText(ready));
    if (pending->fetch_sub(1) == 1 && !ready && completion) {
        completion(true);
    }
    return ready;
}

// Forwards ---------------------------------------------------------------------------------------

dovra::guid NetworkManager::httpRestRequest(const RestRequest& request, RestCompletion completion,
                                            const dovra::source::location& location)
{
    // With no request manager the caller gets a default-constructed id and its completion is not
    // called, so the id is the only sign that nothing was sent.
    return mHttpRequestManager ? mHttpRequestManager->submitRestRequest(request, std::move(completion), location)
                               : dovra::guid();
}

bool NetworkManager::cancelRequest(const dovra::guid& requestId)
{
    return mHttpRequestManager && mHttpRequestManager->cancelRequest(requestId);
}

std::u16string NetworkManager::getServiceUrlByType(int32_t serviceType, const std::u16string& path)
{
    if (!mMicroServices) {
        return {};
    }
    // Callers of the hub use UTF-16 while the catalogue works in UTF-8, so the path is converted
    // on the way in and the address on the way out.
    return StringUtils::utf8ToWide(mMicroServices->getServiceUrlByType(serviceType, StringUtils::wideToUtf8(path)));
}

void NetworkManager::overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl)
{
    if (mMicroServices) {
        mMicroServices->overrideServiceUrls(identityUrl, identityBrokerUrl);
    }
}

void NetworkManager::uploadContentFromMemory(const DataTransferRequest& request, UploadCallback callback)
{
    // The transfer calls from here to rawHttpRequest() do nothing when there is no request
    // manager: no callback reports the lost transfer, so a caller must not wait for one in that
    // case.
    if (mHttpRequestManager) {
        mHttpRequestManager->uploadContentFromMemory(request, std::move(callback));
    }
}

void NetworkManager::uploadContentFromFile(const DataTransferRequest& request, UploadCallback callback)
{
    if (mHttpRequestManager) {
        mHttpRequestManager->uploadContentFromFile(request, std::move(callback));
    }
}

void NetworkManager::downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                                           const dovra::source::location& location)
{
    if (mHttpRequestManager) {
        mHttpRequestManager->downloadContentToFile(request, std::move(callback), location);
    }
}

void NetworkManager::downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                                     const dovra::source::location& location)
{
    if (mHttpRequestManager) {
        mHttpRequestManager->downloadContent(request, std::move(callback), location);
    }
}

void NetworkManager::rawHttpRequest(const RawHttpRequest& request, RawStatusCallback statusCallback,
                                    RawDataCallback dataCallback, const dovra::source::location& location)
{
    if (mHttpRequestManager) {
        mHttpRequestManager->rawHttpRequest(request, std::move(statusCallback), std::move(dataCallback), location);
    }
}

std::u16string NetworkManager::generateTrackingId()
{
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // argument and hides the free function. False selects the "CLIENT_" prefix.
    return StringUtils::utf8ToWide(network::generateTrackingId(false));
}

void NetworkManager::updateRequiredScopes(const std::u16string& requiredScopes, const std::u16string& cloudAppsScopes,
                                          ScopesCallback completion)
{
    // The completion runs only if there is an authentication manager to pass it to.
    if (mAuthenticationManager) {
        mAuthenticationManager->updateRequiredScopes(StringUtils::wideToUtf8(requiredScopes),
                                                     StringUtils::wideToUtf8(cloudAppsScopes), std::move(completion));
    }
}

void NetworkManager::addHeaderMapEntries(const std::map<std::string, std::string>& entries)
{
    if (mHttpRequestManager) {
        mHttpRequestManager->addHeaderMapEntries(entries);
    }
}

void NetworkManager::removeHeaderMapEntries(const std::vector<std::string>& names)
{
    if (mHttpRequestManager) {
        mHttpRequestManager->removeHeaderMapEntries(names);
    }
}

void NetworkManager::getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion)
{
    if (mMicroServices) {
        mMicroServices->getServiceUrl(first, second, std::move(completion));
        return;
    }
    DOVRA_LOG_WARN("No service catalogue; the service has no base URL");
    if (completion) {
        // Unlike the transfer calls, this one answers without its service, with an empty value, so
        // a caller waiting for the address is not left hanging.
        completion({});
    }
}

dovra::guid NetworkManager::getKelvoUserId()
{
    return mKelvo ? mKelvo->getUserId() : dovra::guid();
}

std::string NetworkManager::getOrgId()
{
    return mKelvo ? mKelvo->getOrgId() : std::string();
}

bool NetworkManager::isNetworkAvailable()
{
    return mNetworkAvailable;
}

StringRecord NetworkManager::getStringRecord()
{
    return {};
}

void NetworkManager::fetchRegionInfo(StringRecordCallback completion)
{
    // Answers on the caller's thread before this method returns.
    if (completion) {
        completion(getStringRecord());
    }
}

void NetworkManager::refreshServiceCatalog(const std::string& text, CatalogCompletion completion)
{
    if (!mMicroServices) {
        answerWithoutCatalogue(completion);
        return;
    }
    // The overrides are changed before the fetch starts, so the fetch does not run with addresses
    // set by an earlier overrideServiceUrls() call. fetchServiceCatalog() leaves them alone and
    // asks for a different catalogue type.
    mMicroServices->overrideServiceUrls("", "");
    mMicroServices->fetchMicroServices(std::move(completion), CatalogType::LimitedByEmail, text);
}

void NetworkManager::setServiceCatalogAttempt(const std::string& attempt)
{
    if (mMicroServices) {
        mMicroServices->setSignInAttempt(attempt);
    }
}

void NetworkManager::obtainClientCredentialsToken(ClientCredentialsCallback completion)
{
    if (mAuthenticationManager) {
        mAuthenticationManager->obtainClientCredentialsToken(std::move(completion));
    }
}

void NetworkManager::fetchServiceCatalog(const std::string& text, CatalogCompletion completion)
{
    if (!mMicroServices) {
        answerWithoutCatalogue(completion);
        return;
    }
    mMicroServices->fetchMicroServices(std::move(completion), CatalogType::SignInByEmail, text);
}

dovra::encrypted_dovra_string NetworkManager::getAccessToken(TokenType type)
{
    return mAuthenticationManager ? mAuthenticationManager->getAccessToken(type) : dovra::encrypted_dovra_string();
}

std::shared_ptr<IAuthTokenProvidersPool> NetworkManager::getTokenProvidersPool()
{
    // Null without an authentication manager, so callers have to test the result, as
    // startProviderLogins() does.
    return mAuthenticationManager ? mAuthenticationManager->getTokenProvidersPool() : nullptr;
}

std::u16string NetworkManager::getAuthorizationUrl(const std::u16string& email, const std::u16string& provider,
                                                   bool darkTheme, bool providerSupported,
                                                   const std::u16string& redirectUri)
{
    if (!mAuthenticationManager) {
        return {};
    }
    return StringUtils::utf8ToWide(mAuthenticationManager->getAuthorizationUrl(
        StringUtils::wideToUtf8(email), StringUtils::wideToUtf8(provider), darkTheme, providerSupported,
        StringUtils::wideToUtf8(redirectUri)));
}

uint64_t NetworkManager::getNetworkValue()
{
    return mNetworkValue;
}

void NetworkManager::retryTokenRefresh()
{
    if (mAuthenticationManager) {
        mAuthenticationManager->retryTokenRefresh();
    }
}

// IQuorelNetwork ---------------------------------------------------------------------------------

void NetworkManager::reRegisterKelvo(std::function<void(int)> completion)
{
    // Without a registration service the request ends here and the completion is not called.
    if (!mKelvo) {
        return;
    }
    // A repeat registration reports its code and nothing more: this method neither changes
    // mQuorelReady nor starts the main connection, which is left to the caller.
    mKelvo->refreshKelvo([weakSelf = weak_from_this(), completion = std::move(completion)](int code,
                                                                                         const std::string&) {
        if (weakSelf.lock() && completion) {
            completion(code);
        }
    });
}

bool NetworkManager::isRequestTimeValid(int64_t timeMs)
{
    // With no request manager to judge the time, every time counts as valid.
    return mHttpRequestManager ? mHttpRequestManager->isRequestTimeValid(timeMs) : true;
}

void NetworkManager::setTimeOffset(int64_t offset)
{
    mTimeOffset = offset;
}

bool NetworkManager::isQuorelReady()
{
    // The flag tells how the last registration after a sign-in ended, not whether the tokens still
    // hold, so both are tested. Tokens lost since then make the answer false even while the flag
    // is still true.
    return mAuthenticationManager && mAuthenticationManager->hasValidTokens() && mQuorelReady;
}

} // namespace network
