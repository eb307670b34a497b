// The cloud's event channel as the shipped program reaches it: the program's own websocket made
// without options dials port 443 whatever the URL names, so the channel must be there, on an
// address that no other cloud of a test running beside it shares.

#include "Services/Network/Win32WebSocket/HalvoWinHttpWebSocket.h"
#include "Utilities/StringUtils.h"

#include "testing/Eventually.h"
#include "testing/cloud/MakerCloud.h"

#include <cpprest/uri.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

using testing_cloud::MakerCloud;

TEST(MakerCloudEventChannel, TheProgramsWebSocketReachesItOnPort443OfTheCloudsOwnAddress)
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    MakerCloud cloud(&authority);
    MakerCloud beside(&authority);
    ASSERT_TRUE(cloud.eventChannelOnServicePort())
        << "the event channel needs port 443: run as root or with CAP_NET_BIND_SERVICE";
    ASSERT_TRUE(beside.eventChannelOnServicePort());

    const web::uri address(cloud.eventChannelUrl());
    EXPECT_EQ(address.scheme(), "wss");
    EXPECT_EQ(address.port(), 443);
    EXPECT_EQ(address.path(), "/v1/ws");
    EXPECT_EQ(address.host().rfind("127.", 0), 0u);
    EXPECT_NE(address.host(), "127.0.0.1") << "the other loopback servers' address";
    EXPECT_NE(address.host(), web::uri(beside.eventChannelUrl()).host());

    // The socket as the program makes it: no port of its own, the certificate checked against the
    // URL's host.
    std::atomic<int> opened{0};
    std::atomic<int> failed{0};
    auto socket = std::make_shared<HalvoWinHttpWebSocket>("Main/Connection");
    socket->setOpenHandler([&](const network::QuorelConnected&) { ++opened; });
    socket->setFailHandler([&](const network::QuorelResponse&) { ++failed; });
    socket->setCloseHandler([](int, const std::u16string&, std::error_code) {});
    socket->setMessageHandler([](const std::shared_ptr<network::QuorelMessage>&) {});
    socket->connect(StringUtils::utf8ToWide(cloud.eventChannelUrl()), dovra::encrypted_dovra_string(u"at-token"),
                    u"", u"", dovra::encrypted_dovra_string(), u"Perivox/1.0", false, 0);
    ASSERT_TRUE(testing_support::eventually([&] { return opened + failed > 0; }));
    EXPECT_EQ(failed, 0);
    // The upgrade is in the cloud's log like any request, its token in a header alone.
    const auto upgrades = cloud.logOf(testing_cloud::Endpoint::EventChannel);
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].path, "/v1/ws");
    EXPECT_FALSE(upgrades[0].atImpostor);
    EXPECT_TRUE(beside.log().empty());
    socket.reset();
}

} // namespace
