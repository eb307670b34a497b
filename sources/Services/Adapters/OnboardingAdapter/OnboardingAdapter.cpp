/*
 * Carries the sign-in steps to the network hub and brings each answer back to the caller's
 * completion. The REST steps build a JSON body and headers and leave through one shared sender;
 * their answers pass through a parser that makes the typed record. Other steps call an operation
 * of the hub directly and wrap their own handler. Both kinds hold the adapter weakly while they
 * wait. The hub handle, the attempt identifier and the discovery environments share one mutex,
 * which is held just long enough to read or replace them. The adapter has to be initialized before
 * a step is started, since the steps use the stored hub.
 */
#include "Services/Adapters/OnboardingAdapter/OnboardingAdapter.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/GuardedCallback.h"
#include "Utilities/Guid.h"
#include "Utilities/Result.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>
#include <cpprest/json.h>

#include <exception>
#include <utility>

using dovra::RootLoggerLevel::Debug;
using dovra::RootLoggerLevel::Error;
using StructuredLog::field;
using web::json::value;

namespace {

// Service types, given to a request or to getServiceUrlByType in place of a host. The paths below
// are therefore written without one.
constexpr int32_t kIdentityBroker = 46;
constexpr int32_t kIdentityService = 48;
constexpr int32_t kServiceDiscovery = 50;
constexpr int32_t kUserActivation = 62;

constexpr const char* kUserActivationPath = "users/activations";
constexpr const char* kGenerateOtpPath = "tlx/token/v1/actions/UserOTP/Generate/invoke";
constexpr const char* kValidateOtpPath = "tlx/token/v1/actions/UserOTP/Validate/invoke";
constexpr const char* kUserActivationTokenPath = "tlx/token/v1/actions/UserActivation/invoke";
constexpr const char* kMyRecordPath = "identity/scim/v1/Users/me";
// Wide text, unlike the other paths, because it is passed as the suffix to getServiceUrlByType;
// scimPatch converts the resulting URL back to UTF-8.
constexpr const char16_t* kScimBase = u"/identity/scim/v1/";
constexpr const char* kScimUserPrefix = "Users/";
// The %2C is an encoded comma, so the query names two services, tollex and identity. updateQVUris
// looks for the same two names under "serviceLinks", so a change here has to be matched there.
constexpr const char* kIdentityUrlsPath = "catalog?format=hostmap&services=tollex%2Cidentity";
constexpr const char* kPreLoginHeader = "X-Prelogin-UserId";
constexpr const char* kCoreSchema = "urn:scim:schemas:core:1.0";
constexpr const char* kExtensionSchema = "urn:scim:schemas:extension:varen:quarvel:1.0";

// Builds an HTTP Basic header from the client pair: the two texts are joined by a colon and
// encoded, so "a" and "b" give "Basic YTpi". The encoding can be reversed, so the header has to be
// kept as secret as the pair itself.
std::string basicAuthorization(const dovra::encrypted_std_string& clientId,
                               const dovra::encrypted_std_string& clientSecret)
{
    std::string pair = *clientId.decrypt() + ":" + *clientSecret.decrypt();
    std::string header = "Basic " + CryptoUtils::base64Encode(pair);
    // Has to follow the encoding, which reads the same buffer.
    std::fill(pair.begin(), pair.end(), '\0');
    return header;
}

// Both PATCH bodies, for setting a password and for unlinking a provider, declare the same two
// schemas through this helper.
value scimSchemas()
{
    return value::array({value::string(kCoreSchema), value::string(kExtensionSchema)});
}

// Calling an empty std::function throws, so this check is what lets a caller start a step without
// a completion.
template <typename Completion, typename Record>
void answer(const Completion& completion, const Record& record)
{
    if (completion) {
        completion(record);
    }
}

} // namespace

// The body reads mCoreFramework and not the parameter, which has already been moved from.
// Subscribing to the hub has to wait for initialize, because shared_from_this does not work inside
// a constructor.
OnboardingAdapter::OnboardingAdapter(dovra::handle<ICoreFramework> coreFramework)
    : mCoreFramework(std::move(coreFramework))
{
    // Kept only as the core hands it out; a client made before its core is complete has none.
    if (const auto core = mCoreFramework.reference().lock()) {
        mDataWarehouse = core->getDataWarehouse();
    }
}

// The adapter is registered as a listener but acts on no event: its answers arrive through the
// completions given with each call.
void OnboardingAdapter::onNotification(const value&, const value&, network::NotificationDataSource, const std::string&)
{
}

// Wraps a handler so that it receives the adapter as its first argument, followed by the hub's own
// arguments. Only a weak reference is captured, so a pending request does not keep the adapter
// alive. The return type is deduced, so this definition has to stay above its uses in the file.
template <typename Body>
auto OnboardingAdapter::guarded(Body body)
{
    return dovra::guardedCallback(weak_from_this(), std::move(body));
}

// Builds the handler of a REST step: log if an event text was given, parse, then answer. The
// identifiers are those taken when the request was made, so a later setAttemptId does not relabel
// an answer already under way. The event text is kept as a bare pointer and has to outlive the
// request, as a string literal does.
template <typename Record, typename Parser>
network::INetworkManager::RestCompletion OnboardingAdapter::answerWith(onboarding::EventIds ids,
                                                                       Completion<Record> completion, Parser parser,
                                                                       const char* event)
{
    return guarded([ids = std::move(ids), completion = std::move(completion), parser = std::move(parser),
                    event](OnboardingAdapter&, const network::RestResponse& response) {
        if (event) {
            onboarding::logEvent(Debug, ids, event,
                                 [&] { return std::vector{field("trackingId", response.trackingId())}; });
        }
        // The parsed record is a temporary that lives until the completion returns, so a
        // completion that needs it longer has to copy it.
        answer(completion, parser(ids, response));
    });
}

void OnboardingAdapter::initialize()
{
    {
        std::lock_guard lock(mMutex);
        // A valid handle means the subscription was already made, and a repeated call ends here.
        // Once the hub is gone the handle is no longer valid, and the adapter attaches to the
        // core's present hub.
        if (mNetworkManager.isValid()) {
            return;
        }
    }
    auto handle = mCoreFramework.lock()->getNetworkManager();
    const auto hub = handle.lock();
    {
        std::lock_guard lock(mMutex);
        mNetworkManager = handle;
    }
    // Registering comes last, when the handle is stored, and outside the lock, so a hub that calls
    // back at once meets neither a missing handle nor a held mutex. It needs the adapter to be
    // owned by a shared_ptr.
    hub->registerCallbackForEvent(shared_from_this(), {kListenerName}, false);
}

// Copies the handle under the mutex and locks it afterwards. The returned pointer keeps the hub
// alive for the whole call expression in which a step uses it.
std::shared_ptr<network::INetworkManager> OnboardingAdapter::networkManager() const
{
    dovra::handle<network::INetworkManager> handle;
    {
        std::lock_guard lock(mMutex);
        handle = mNetworkManager;
    }
    return handle.lock();
}

std::string OnboardingAdapter::getPreLoginId()
{
    // Asked of the core on every call and not stored, so each request is labelled with the
    // identifier that is current when it starts.
    std::string identifier = mCoreFramework.lock()->getPreLoginId();
    // An ordinary text such as "user-17" passes through unchanged; an empty or GUID-shaped one is
    // replaced.
    if (identifier.empty() || dovra::guid::isValidString(identifier)) {
        return "NA";
    }
    return identifier;
}

std::string OnboardingAdapter::getAttemptId()
{
    std::lock_guard lock(mMutex);
    return mAttemptId;
}

void OnboardingAdapter::setAttemptId(const std::string& attemptId)
{
    dovra::handle<network::INetworkManager> handle;
    bool changed = false;
    {
        std::lock_guard lock(mMutex);
        // The exchange stores the new identifier and yields the old one, so storing and comparing
        // are one step under the lock. Going from "a1" to "a2" counts as a change; setting "a1"
        // again does not, and the hub is then left alone.
        changed = std::exchange(mAttemptId, attemptId) != attemptId;
        handle = mNetworkManager;
    }
    // The catalogue fetches belong to the attempt that asked for them: one of an attempt that was
    // left (Back, a closed window) or replaced is of an address the user no longer signs in with,
    // and must not become the program's when it comes.
    if (changed) {
        // The hub is called after the mutex is released, so it may call back into the adapter
        // without blocking on it. With no live hub, as before initialize, only the stored
        // identifier changes.
        if (const auto network = handle.reference().lock()) {
            network->setServiceCatalogAttempt(attemptId);
        }
    }
}

// The environments are read when a discovery answer arrives and not when it is requested, so a new
// set also applies to a discovery already under way.
void OnboardingAdapter::setDiscoveryEnvironments(onboarding::DiscoveryEnvironments environments)
{
    std::lock_guard lock(mMutex);
    mEnvironments = std::move(environments);
}

onboarding::EventIds OnboardingAdapter::eventIds()
{
    return {getPreLoginId(), getAttemptId()};
}

// The identifiers are returned whatever the log level, because the parsers label their own events
// with them; only the start event depends on Debug.
onboarding::EventIds OnboardingAdapter::logStart(const char* startText)
{
    onboarding::EventIds ids = eventIds();
    if (dovra::RootLogger::isLogLevelEnabled(Debug)) {
        onboarding::logEvent(Debug, ids, startText);
    }
    return ids;
}

// The common way out for the REST steps. The operation name serves both as the request's endpoint
// label and as the source location, so it is a name and not an address.
void OnboardingAdapter::sendRequest(network::RestRequest request, network::INetworkManager::RestCompletion completion,
                                    const char* operation)
{
    // The steps put their own Authorization header on the request, or none as in activateUser, so
    // the request is marked as needing no credentials from the hub.
    request.tokenType = network::kNoCredentialsTokenType;
    request.endpoint = operation;
    networkManager()->httpRestRequest(request, std::move(completion),
                                      dovra::source::location(__FILE__, __LINE__, operation));
}

// Prepares a change to one user record for setUserPassword and unlinkThirdPartyProvider. The base
// URL is resolved by the hub, so this also needs an initialized adapter.
network::RestRequest OnboardingAdapter::scimPatch(const std::string& userId, const value& body,
                                                  const std::string& accessToken, const std::string& userAgent)
{
    const std::string base = StringUtils::wideToUtf8(networkManager()->getServiceUrlByType(kIdentityService, kScimBase));
    // The user identifier is encoded as a single path segment, so a character such as a slash
    // inside it cannot add another level to the path.
    return network::RestRequest(network::HttpMethod::PATCH, base, kScimUserPrefix + UrlUtils::encodePathSegment(userId),
                                body, {{"Authorization", "Bearer " + accessToken}, {"User-Agent", userAgent}}, {});
}

// Steps the hub runs --------------------------------------------------------------------------

void OnboardingAdapter::fetchRegionInfo(RegionInfoCompletion completion)
{
    // The identifiers are not kept: the hub's record goes to the completion as it came, with no
    // parser to label.
    logStart("Started - Fetch region info");
    networkManager()->fetchRegionInfo(
        guarded([completion = std::move(completion)](OnboardingAdapter&, const network::StringRecord& record) {
            answer(completion, record);
        }));
}

void OnboardingAdapter::discoverPreLoginServices(std::string email,
                                                 Completion<onboarding::DiscoverServiceResponse> completion)
{
    const auto ids = logStart("Started - Discovering pre-login services");
    networkManager()->refreshServiceCatalog(
        email, guarded([ids, completion = std::move(completion)](OnboardingAdapter& self, const value& body,
                                                                const dovra::Result& result) {
            onboarding::DiscoveryEnvironments environments;
            {
                // Only the copy is made under the mutex. The parser and the completion run after
                // it is released, so a completion may call back into the adapter, for example
                // setAttemptId, without deadlocking.
                std::lock_guard lock(self.mMutex);
                environments = self.mEnvironments;
            }
            answer(completion, onboarding::parseDiscoverServices(ids, environments, body, result));
        }));
}

void OnboardingAdapter::obtainClientCredentialsToken(Completion<onboarding::ClientCredentialsTokenResponse> completion)
{
    const auto ids = logStart("Started - Obtain Client Credentials token");
    // The hub answers this step with its own result type and not a REST response, which is why the
    // handler is written out here and does not come from answerWith.
    networkManager()->obtainClientCredentialsToken(
        guarded([ids, completion = std::move(completion)](OnboardingAdapter&,
                                                          const network::RequestCompletionResult& result) {
            answer(completion, onboarding::parseClientCredentialsToken(ids, result));
        }));
}

void OnboardingAdapter::checkIfUserActivated(std::string email,
                                             Completion<onboarding::CheckUserActivationStatusResponse> completion)
{
    const auto ids = logStart("Started - Check if user is activated");
    // The answer has the same shape as in discoverPreLoginServices, a body and a result, but
    // another parser reads it, and the discovery environments play no part.
    networkManager()->fetchServiceCatalog(
        email, guarded([ids, completion = std::move(completion)](OnboardingAdapter&, const value& body,
                                                                const dovra::Result& result) {
            onboarding::logEvent(Debug, ids, "Checking if user is activated",
                                 [&] { return std::vector{field("trackingId", result.trackingId())}; });
            answer(completion, onboarding::parseCheckUserActivation(ids, body, result));
        }));
}

void OnboardingAdapter::loginWithAuthCode(const dovra::encrypted_std_string& code, const dovra::encrypted_std_string&,
                                          LoginCompletion completion)
{
    // The hub carries out the whole sign-in and its number is passed on unchanged. The second code
    // parameter is unnamed and not used.
    networkManager()->login(dovra::encrypted_dovra_string(code), network::LoginMethod::AuthorizationCode,
                            guarded([completion = std::move(completion)](OnboardingAdapter&, int result) {
                                answer(completion, result);
                            }));
}

// REST steps ------------------------------------------------------------------------------------

void OnboardingAdapter::generateUserOtp(std::string email, const dovra::encrypted_std_string& clientId,
                                        const dovra::encrypted_std_string& clientSecret,
                                        Completion<onboarding::GenerateUserOtpResponse> completion)
{
    const auto ids = logStart("Started - Generate user one time pin");
    value body;
    // A default-constructed JSON value is null; the first assignment by key turns it into an
    // object. The other request bodies rely on the same behaviour.
    body["email"] = value::string(email);
    // The request is authorised with the client's identifier and secret, not with a user token,
    // since the user has none at this point.
    network::RestRequest request(network::HttpMethod::POST, kIdentityBroker, kGenerateOtpPath, body,
                                 {{"Authorization", basicAuthorization(clientId, clientSecret)}}, {});
    // The broker's answers to its own steps are as small as its token answers.
    request.answerLimit = network::oauth2::kTokenAnswerLimit;
    sendRequest(std::move(request), answerWith(ids, std::move(completion), onboarding::parseGenerateUserOtp),
                "generateUserOtp");
}

void OnboardingAdapter::activateUser(onboardingRequest::ActivateUserRequest request,
                                     Completion<onboarding::PerformUserActivationResponse> completion)
{
    const auto ids = logStart("Started - Activate user");
    value body;
    body["email"] = value::string(request.email);
    body["reqId"] = value::string(request.reqId);
    body["confirmationCode"] = value::boolean(request.confirmationCode);
    body["countryCode"] = value::string(StringUtils::wideToUtf8(request.countryCode));
    body["timeZone"] = value::string(StringUtils::wideToUtf8(request.timeZone));
    body["suppressEmail"] = value::boolean(request.suppressEmail);
    // The pre-login identifier travels as a header and the rest of the request in the body. This
    // step sends no Authorization header.
    network::RestRequest rest(network::HttpMethod::POST, kUserActivation, kUserActivationPath, body,
                              {{kPreLoginHeader, request.preLoginUserId}}, {});
    // The parser needs the request again when the answer arrives, to read its flags and activation
    // hint. It is captured by copy because this method has returned by then.
    auto parser = [request](const onboarding::EventIds& ids, const network::RestResponse& response) {
        return onboarding::parseActivateUser(ids, response, request);
    };
    sendRequest(std::move(rest), answerWith(ids, std::move(completion), std::move(parser), "Activate user"),
                "activateUser");
}

void OnboardingAdapter::getUserTokenByUserActivation(
    onboardingRequest::GetUserTokenByUserActivationRequest request,
    Completion<onboarding::GetUserTokenByUserActivationResponse> completion)
{
    const auto ids = logStart("Started - Get user token using validation token");
    value body;
    // The two proofs exclude each other: a non-zero useConfirmationCode sends the id with its
    // confirmation code, and 0 sends only the verification token. The scope goes with either.
    if (request.useConfirmationCode != 0) {
        body["id"] = value::string(request.id);
        body["confirmationCode"] = value::string(request.confirmationCode);
    } else {
        body["verificationToken"] = value::string(request.verificationToken);
    }
    body["scope"] = value::string(request.scope);
    network::RestRequest rest(network::HttpMethod::POST, kIdentityBroker, kUserActivationTokenPath, body,
                              {{"Authorization", basicAuthorization(request.clientId, request.clientSecret)}}, {});
    // Has to be set before the request is moved into sendRequest on the next line.
    rest.answerLimit = network::oauth2::kTokenAnswerLimit;
    sendRequest(std::move(rest), answerWith(ids, std::move(completion), onboarding::parseUserTokenByActivation),
                "getUserTokenByUserActivation");
}

void OnboardingAdapter::ValidateUserOTP(onboardingRequest::ValidateUserOTPRequest request,
                                        Completion<onboarding::ValidateUserOTPResponse> completion)
{
    const auto ids = logStart("Started - Get user token using pin code validation");
    value body;
    body["email"] = value::string(request.email);
    // The user's one-time password goes in the body, while the header identifies the client; the
    // answer is parsed for tokens.
    body["oneTimePassword"] = value::string(request.oneTimePassword);
    body["scope"] = value::string(request.scope);
    network::RestRequest rest(network::HttpMethod::POST, kIdentityBroker, kValidateOtpPath, body,
                              {{"Authorization", basicAuthorization(request.clientId, request.clientSecret)}}, {});
    rest.answerLimit = network::oauth2::kTokenAnswerLimit;
    sendRequest(std::move(rest), answerWith(ids, std::move(completion), onboarding::parseValidateUserOtp),
                "ValidateUserOTP");
}

void OnboardingAdapter::setUserPassword(onboardingRequest::SetUserPasswordRequest request,
                                        Completion<onboarding::SetUserPasswordResponse> completion)
{
    const auto ids = logStart("Started - Set user entered password");
    value body;
    body["schemas"] = scimSchemas();
    // The password is decrypted only here, to be put into the body. From this point the body holds
    // it as plain text and must not be logged.
    body["password"] = value::string(*request.password.decrypt());
    sendRequest(scimPatch(request.userId, body, request.accessToken, request.userAgent),
                answerWith(ids, std::move(completion), onboarding::parseSetUserPassword, "Set user password"),
                "setUserPassword");
}

void OnboardingAdapter::getMyInfo(onboardingRequest::GetMyInfoRequest request,
                                  Completion<onboarding::GetMyInfoResponse> completion)
{
    const auto ids = logStart("Started - Get my info");
    network::HeaderMap headers{{"User-Agent", request.userAgent}};
    // An empty token does not stop the step: the request goes out without an Authorization header
    // and the caller still gets a parsed answer. The missing token is noted only at Debug level.
    if (!request.accessToken.empty()) {
        headers["Authorization"] = "Bearer " + *request.accessToken.decrypt();
    } else if (dovra::RootLogger::isLogLevelEnabled(Debug)) {
        onboarding::logEvent(Debug, ids, "Access token is empty");
    }
    network::RestRequest rest(network::HttpMethod::GET, kIdentityService, kMyRecordPath, value::null(),
                              std::move(headers), {});
    sendRequest(std::move(rest), answerWith(ids, std::move(completion), onboarding::parseGetMyInfo, "Get my info"),
                "getMyInfo");
}

void OnboardingAdapter::unlinkThirdPartyProvider(onboardingRequest::UnlinkThirdPartyProviderRequest request,
                                                 Completion<onboarding::UnlinkThirdPartyProviderResponse> completion)
{
    value body;
    body["schemas"] = scimSchemas();
    // In a SCIM PATCH, meta.attributes lists the attributes to be removed, so this body clears
    // authProvider and leaves the rest of the user record as it is.
    body["meta"]["attributes"] = value::array({value::string("authProvider")});
    // The identifiers come from eventIds and not from logStart, so this step writes no start
    // event.
    sendRequest(scimPatch(request.userId, body, request.accessToken, request.userAgent),
                answerWith(eventIds(), std::move(completion), onboarding::parseUnlinkThirdPartyProvider),
                "unlinkThirdPartyProvider");
}

void OnboardingAdapter::updateQVUris(std::string accessToken, ResultCompletion completion)
{
    network::RestRequest rest(network::HttpMethod::GET, kServiceDiscovery, kIdentityUrlsPath, value::null(),
                              {{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}}, {});
    sendRequest(std::move(rest),
                guarded([completion = std::move(completion)](OnboardingAdapter& self,
                                                            const network::RestResponse& response) {
                    // The completion hears the exchange's outcome even when the override fails.
                    const dovra::Result result(response);
                    // Reading the JSON and calling the hub can both throw. The catch below logs
                    // the exception, so that the completion after it is still reached.
                    try {
                        if (!response.errorHappened()) {
                            std::string identityBrokerUrl;
                            std::string identityUrl;
                            // A missing body becomes a JSON null, which is not an object, so both
                            // URLs stay empty and the override is skipped.
                            const value& body = response.hasJson() ? response.json() : value::null();
                            if (body.is_object() && body.has_field("serviceLinks")) {
                                const value& links = body.at("serviceLinks");
                                // The type is checked first because as_string throws on a value
                                // that is not a string; a wrongly typed link is treated like an
                                // absent one.
                                if (links.is_object() && links.has_field("tollex") && links.at("tollex").is_string()) {
                                    identityBrokerUrl = links.at("tollex").as_string();
                                }
                                if (links.is_object() && links.has_field("identity") &&
                                    links.at("identity").is_string()) {
                                    identityUrl = links.at("identity").as_string();
                                }
                            }
                            // Only the tollex link decides. If it is present and identity is
                            // missing, the override is still made, with an empty identity URL as
                            // its first argument.
                            if (!identityBrokerUrl.empty()) {
                                self.networkManager()->overrideServiceUrls(identityUrl, identityBrokerUrl);
                                DOVRA_LOG_DEBUG("setQVUrls: tollexUrl=<redacted>, identityUrl=<redacted>");
                            } else {
                                // The result handed on describes only the exchange, so a
                                // successful result does not prove that the URLs were replaced.
                                DOVRA_LOG_ERROR("Failed to extract QV urls from: <redacted>");
                            }
                        } else {
                            DOVRA_LOG_ERROR("Failed to update QV urls, httpStatusCode=" +
                                            std::to_string(response.httpStatusCode()));
                        }
                    } catch (const std::exception& error) {
                        dovra::logCallbackException(&error);
                    }
                    // Stands outside the try block, so an exception thrown by the completion
                    // itself is not taken for a failure of the override.
                    answer(completion, result);
                }),
                "updateQVUris");
}
