// Identity-service answers as the sign-in steps read them: the first two bytes choose the status,
// the third the transport outcome, the rest is the body (JSON when it parses, text otherwise).
// Every parser reads the same answer; none may throw or read out of bounds.
#include "Services/Adapters/OnboardingAdapter/OnboardingResponses.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Result.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

network::RestResponse responseFor(uint16_t status, uint8_t outcome, const std::string& text, const web::json::value& body,
                                  bool isJson)
{
    switch (outcome % 4) {
    case 0: return network::RestResponse::sslError(12045);
    case 1: return network::RestResponse::error(12029, true);
    default: break;
    }
    return isJson ? network::RestResponse::fromJson(status, "t", body, false)
                  : network::RestResponse::fromText(status, "t", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const auto status = static_cast<uint16_t>(100 + ((data[0] << 8) | data[1]) % 500);
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    web::json::value body;
    bool isJson = false;
    try {
        body = web::json::value::parse(text);
        isJson = true;
    } catch (const std::exception&) {
    }
    const network::RestResponse response = responseFor(status, data[2], text, body, isJson);
    const dovra::Result result(response);
    const onboarding::EventIds ids{"NA", "NA"};
    onboardingRequest::ActivateUserRequest request;
    request.activationHint = data[2] & 0x10 ? "hint" : "";

    onboarding::parseDiscoverServices(ids, {"https://gov.example/orvel/api/v1", ""}, body, result);
    onboarding::parseCheckUserActivation(ids, body, result);
    onboarding::parseActivateUser(ids, response, request);
    onboarding::parseUserTokenByActivation(ids, response);
    onboarding::parseValidateUserOtp(ids, response);
    onboarding::parseGenerateUserOtp(ids, response);
    onboarding::parseSetUserPassword(ids, response);
    onboarding::parseUnlinkThirdPartyProvider(ids, response);
    onboarding::parseGetMyInfo(ids, response);
    onboarding::orgIdFromPolicyUrl(text);
    return 0;
}
