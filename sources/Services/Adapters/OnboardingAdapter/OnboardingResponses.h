#pragma once

#include "Services/Adapters/OnboardingAdapter/OnboardingRecords.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StructuredLog.h"

#include <functional>
#include <string>
#include <vector>

namespace web::json {
class value;
}
namespace dovra {
class Result;
}
namespace network {
class RestResponse;
}

// Turns what a sign-in exchange returned into its record, classifying failures and writing the
// step's "[Onboarding] " events. Nothing here throws for a missing or mistyped member, and no
// token or URL of an answer reaches the log.
namespace onboarding {

// The two identifiers every sign-in event starts with.
struct EventIds {
    std::string preLoginId;
    std::string attemptId;
};

// Discovery URLs of the two non-production clouds; deployment values, empty when not configured
// (an empty one matches nothing).
struct DiscoveryEnvironments {
    std::string fedRampUrl;
    std::string integrationUrl;
};

using FieldsBuilder = std::function<std::vector<StructuredLog::Field>()>;

// "[Onboarding] " and the event `name` with "preLoginId" and "attemptId", then the built fields;
// nothing is built unless `level` is enabled.
void logEvent(dovra::RootLoggerLevel::Level level, const EventIds& ids, const std::string& name,
              const FieldsBuilder& fields = {});
// "[Onboarding] " and the text, without fields.
void logPlain(dovra::RootLoggerLevel::Level level, const std::string& text);

ClientCredentialsTokenResponse parseClientCredentialsToken(const EventIds& ids,
                                                           network::RequestCompletionResult result);
DiscoverServiceResponse parseDiscoverServices(const EventIds& ids, const DiscoveryEnvironments& environments,
                                              const web::json::value& body, const dovra::Result& result);
CheckUserActivationStatusResponse parseCheckUserActivation(const EventIds& ids, const web::json::value& body,
                                                           const dovra::Result& result);
PerformUserActivationResponse parseActivateUser(const EventIds& ids, const network::RestResponse& response,
                                                const onboardingRequest::ActivateUserRequest& request);
GetUserTokenByUserActivationResponse parseUserTokenByActivation(const EventIds& ids,
                                                                const network::RestResponse& response);
ValidateUserOTPResponse parseValidateUserOtp(const EventIds& ids, const network::RestResponse& response);
GenerateUserOtpResponse parseGenerateUserOtp(const EventIds& ids, const network::RestResponse& response);
SetUserPasswordResponse parseSetUserPassword(const EventIds& ids, const network::RestResponse& response);
UnlinkThirdPartyProviderResponse parseUnlinkThirdPartyProvider(const EventIds& ids,
                                                               const network::RestResponse& response);
GetMyInfoResponse parseGetMyInfo(const EventIds& ids, const network::RestResponse& response);

// The path segment after "tlx/tlxconfig/" when a "/" follows it; empty otherwise. The path is
// counted from just after the scheme, host and port.
std::string orgIdFromPolicyUrl(const std::string& url);

} // namespace onboarding
