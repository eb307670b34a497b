/*
 * Pins down how a transfer request value behaves: its defaults, its redirects and its log text. A
 * cancellation id is made at construction and travels with copies, so a caller holding the first
 * request's id still has the id of each redirected one. Following a redirect leaves the source
 * object alone and returns a copy with a new address and a count one higher. That count is what
 * ends a redirect loop. No server is needed, as nothing is sent.
 */
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/HttpRequest.h"

#include <gtest/gtest.h>

namespace {

using network::DataTransferRequest;
using std::chrono::seconds;

TEST(DataTransferRequestRecord, ConstructorsSetDefaultsAndAFreshCancellationId)
{
    const DataTransferRequest download("https://cdn.example/fw.bin", "/tmp/fw.bin", nullptr, seconds(60));
    EXPECT_EQ(download.localPath, "/tmp/fw.bin");
    EXPECT_EQ(download.timeout, seconds(60));
    EXPECT_EQ(download.tokenType, 0);
    EXPECT_TRUE(download.validateCertificates);
    EXPECT_TRUE(download.useSharedClient);
    EXPECT_TRUE(download.proxyPromptEligible);
    EXPECT_FALSE(download.logRemoteUri);
    EXPECT_EQ(download.chunkSize, 0u);
    EXPECT_FALSE(download.isChunked());
    EXPECT_EQ(download.redirectCount, 0u);
    EXPECT_FALSE(download.cancellationId.isNull());

    // Equal arguments must still give different ids, or cancelling one transfer by its id could
    // not tell it from its twin.
    const DataTransferRequest same("https://cdn.example/fw.bin", "/tmp/fw.bin", nullptr, seconds(60));
    EXPECT_NE(download.cancellationId, same.cancellationId);

    const DataTransferRequest memory("https://cdn.example/m.json", {{"Accept", "application/json"}}, seconds(5));
    EXPECT_TRUE(memory.localPath.empty());
    EXPECT_FALSE(memory.progress);
    EXPECT_EQ(memory.headers.at("Accept"), "application/json");

    DataTransferRequest upload = memory;
    // Chunking is derived from the size: 0 means unchunked, 1024 turns it on.
    upload.chunkSize = 1024;
    EXPECT_TRUE(upload.isChunked());
    EXPECT_EQ(upload.cancellationId, memory.cancellationId);
}

// One hop: the request's address, the Location value received, and the address expected next.
struct TransferRedirectCase {
    std::string from;
    std::string location;
    std::string to;
};

TEST(DataTransferRequestRedirect, AimsACopyAtTheLocationAndKeepsTheId)
{
    // A rooted path keeps scheme, host and port 8443 but drops the old path and ?x=1. A relative
    // one replaces the last segment, so /a becomes /next?part=2. Text that does not parse as an
    // address is taken over unchanged.
    const std::vector<TransferRedirectCase> cases = {
        {"https://cdn.example:8443/a/b?x=1", "/c/d", "https://cdn.example:8443/c/d"},
        {"https://cdn.example/a", "https://mirror.example/fw.bin?sig=1", "https://mirror.example/fw.bin?sig=1"},
        {"https://cdn.example/a", "next?part=2", "https://cdn.example/next?part=2"},
        {"https://cdn.example/a", "not a url", "not a url"},
    };
    for (const auto& c : cases) {
        const DataTransferRequest original(c.from, network::HeaderMap{}, seconds(5));
        const DataTransferRequest redirected = original.followRedirect(c.location);
        EXPECT_EQ(redirected.remoteUri, c.to) << c.location;
        EXPECT_EQ(redirected.redirectCount, 1u);
        EXPECT_EQ(redirected.cancellationId, original.cancellationId);
        EXPECT_EQ(original.remoteUri, c.from) << "the original stays as it was";
        EXPECT_EQ(original.redirectCount, 0u);
    }
}

TEST(DataTransferRequestRedirect, FiveAreFollowedAndTheSixthThrows)
{
    DataTransferRequest request("https://cdn.example/a", network::HeaderMap{}, seconds(5));
    // Each pass redirects the previous result, so the count reaches 5 at /hop4.
    for (int i = 0; i < 5; ++i) {
        request = request.followRedirect("/hop" + std::to_string(i));
    }
    EXPECT_EQ(request.remoteUri, "https://cdn.example/hop4");
    try {
        (void)request.followRedirect("/hop5");
        FAIL() << "the sixth redirect was followed";
    } catch (const network::too_many_redirects_exception& exception) {
        EXPECT_STREQ(exception.what(), "Too many redirects in data transfer request");
    }
}

TEST(DataTransferRequestLog, TheAddressAppearsOnlyWhenAllowedAndNeverWithUserInformation)
{
    // The address carries me:pw@ so that the second check can show it is cut out even when logging
    // is allowed.
    DataTransferRequest request("https://me:pw@cdn.example/fw.bin?X-Amz-Signature=abc", network::HeaderMap{},
                                seconds(5));
    EXPECT_EQ(request.describeUri(), "Not logging uri for data transfer request");
    request.logRemoteUri = true;
    EXPECT_EQ(request.describeUri(), "remoteUri: https://cdn.example/fw.bin?X-Amz-Signature=abc");
}

} // namespace
