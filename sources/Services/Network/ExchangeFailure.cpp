/*
 * Sorts an exception into a kind, a number and a text by rethrowing it and letting the first
 * matching handler decide. The std::exception handler has to stay behind the specific ones, which
 * it would otherwise swallow as Other.
 */
#include "Services/Network/ExchangeFailure.h"

#include "Services/Network/HttpRequest.h"
#include "Services/Network/TransportErrors.h"

#include <cpprest/base_uri.h>
#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <system_error>

namespace network {

// `error` must hold an exception, since rethrowing a null pointer is undefined.
ExchangeFailure classifyFailure(const std::exception_ptr& error, const TlsVerification* verification)
{
    using Kind = ExchangeFailure::Kind;
    const int32_t transport = transportErrorCode(error, verification);
    try {
        std::rethrow_exception(error);
    } catch (const web::http::http_exception& exception) {
        return {Kind::Transport, transport, exception.what()};
    } catch (const pplx::task_canceled& exception) {
        return {Kind::Transport, transport, exception.what()};
    } catch (const too_many_redirects_exception& exception) {
        return {Kind::TooManyRedirects, transport, exception.what()};
    } catch (const web::uri_exception& exception) {
        return {Kind::BadUri, transport, exception.what()};
    } catch (const web::json::json_exception& exception) {
        return {Kind::Json, transport, exception.what()};
    } catch (const std::system_error& exception) {
        // The number comes without its category: a system_error made from ENOENT gives 2, whatever
        // transportErrorCode said.
        return {Kind::System, exception.code().value(), exception.what()};
    } catch (const std::exception& exception) {
        return {Kind::Other, transport, exception.what()};
    } catch (...) {
        return {Kind::Unknown, transport, std::string()};
    }
}

} // namespace network
