// "location" headers of redirect answers, as both the REST request state and the transfer record
// follow them. Each input line is one location of a redirect chain. Only the sixth redirect may
// throw, and only too_many_redirects_exception.
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/HttpRequest.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Walks one redirect chain through two independent followers, a request that is changed in place
// and a transfer record that is replaced by the one its call returns. Both get the same location
// at each step and must agree with a local count on whether the limit is passed. An uncaught
// exception of another type, or a disagreement, ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    network::RestRequest rest(network::HttpMethod::GET, "https://user:pw@cloud.example:8443/v1?a=%20b", "items?page=2",
                              web::json::value(), {}, {});
    rest.uriLogging = network::UriLogging::full;
    network::HttpRequest request(rest, nullptr, false);
    network::DataTransferRequest transfer("https://cdn.example/a/fw.bin?sig=1", network::HeaderMap{},
                                          std::chrono::seconds(5));

    size_t start = 0;
    uint32_t redirects = 0;
    // The bound includes the end of the input, so an empty input still gives one empty location,
    // and "a\n" gives "a" and then an empty one.
    while (start <= input.size()) {
        const size_t end = input.find('\n', start);
        const std::string location = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++redirects;
        // With the limit at five, steps 1 to 5 must not throw, while step 6 and each later one
        // must throw in both followers.
        const bool tooMany = redirects > network::HttpRequest::kMaxRedirects;
        bool requestThrew = false;
        bool transferThrew = false;
        try {
            request.followRedirect(location);
        } catch (const network::too_many_redirects_exception&) {
            requestThrew = true;
        }
        try {
            // If the call throws, the assignment does not happen and transfer keeps its last good
            // record for the next line.
            transfer = transfer.followRedirect(location);
        } catch (const network::too_many_redirects_exception&) {
            transferThrew = true;
        }
        if (requestThrew != tooMany || transferThrew != tooMany) {
            std::abort();
        }
        const std::string& current = request.currentUrl();
        // Holds after refused redirects too: the current URL is either empty or does not end in a
        // slash.
        if (!current.empty() && current.back() == '/') {
            std::abort();
        }
        (void)request.describe("Redirected");
        (void)transfer.describeUri();
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return 0;
}
