// Identity-broker answers as the token requests read them: the body as token JSON (and as an
// error answer's error code) and the "Retry-After" value of a 429. The first byte picks the
// reader; the rest is the answer. A reader may refuse an answer only with the exceptions its
// callers catch, a token taken is usable, and a back-off stays within its bounds.
#include "Services/Network/AuthTokenRequester.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"

#include <cpprest/http_headers.h>
#include <cpprest/json.h>
#include <cpprest/oauth2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        web::json::value answer;
        try {
            answer = web::json::value::parse(text);
        } catch (const web::json::json_exception&) {
            return 0;
        }
        try {
            const network::oauth2::oauth2_token token = network::oauth2::tokenFromJson(answer, "requested");
            // A token taken is one the program can use.
            if (!answer.has_field("access_token") || token.access_token().empty() || token.expires_in() <= 0) {
                std::abort();
            }
        } catch (const web::http::oauth2::experimental::oauth2_exception&) {
        } catch (const web::json::json_exception&) {
        }
        const std::string code = network::oauth2::oauthErrorCode(answer);
        if (code.size() > 64 || code.find_first_of("\"\\") != std::string::npos) {
            std::abort();
        }
        return 0;
    }
    const int seconds = network::retryAfterSecondsFromText(text);
    if (seconds < 1 || seconds > 3600) {
        std::abort();
    }
    web::http::http_headers headers;
    headers.add("Retry-After", text);
    if (network::retryAfterSeconds(headers) < 1) {
        std::abort();
    }
    return 0;
}
