/*
 * Checks how a camera's vendor controls are found and reached. Descriptor bytes built by
 * uvcDescriptors are walked by findExtensionUnit, which turns a GUID into a unit id; whole, cut
 * and altered byte strings go through the same call. The last test runs openUvcCamera against a
 * fake kernel, where the id found for a GUID must appear in the recorded query. The fake is shared
 * with the camera, so the test can read its calls and open count after the camera is gone.
 */
#include "platform/uvc_control.h"

#include "testing/uvc/FakeV4l2Kernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::findExtensionUnit;
using testing_support::FakeExtensionUnit;
using testing_support::uvcDescriptors;

const platform::UvcGuid kUnitA = platform::makeUvcGuid(0x23E49ED0, 0x1178, 0x4F31, {0xAE, 0x52, 0xD2, 0xFB, 0x8A, 0x8D, 0x3B, 0x48});
const platform::UvcGuid kUnitB = platform::makeUvcGuid(0x3C94E6DF, 0x11E5, 0x1C4D, {0x80, 0xA5, 0xDF, 0x68, 0x7A, 0x3E, 0xEC, 0x0B});

TEST(UvcDescriptorWalkTest, GuidIsStoredWithItsFirstThreeFieldsLittleEndian)
{
    // 0x23E49ED0 is stored as D0 9E E4 23, 0x1178 as 78 11 and 0x4F31 as 31 4F; the last eight
    // bytes keep their order.
    const platform::UvcGuid expected = {0xD0, 0x9E, 0xE4, 0x23, 0x78, 0x11, 0x31, 0x4F,
                                        0xAE, 0x52, 0xD2, 0xFB, 0x8A, 0x8D, 0x3B, 0x48};
    EXPECT_EQ(kUnitA, expected);
}

TEST(UvcDescriptorWalkTest, FindsTheUnitIdOfTheVideoControlExtensionUnitWithTheGuid)
{
    const auto bytes = uvcDescriptors({FakeExtensionUnit{3, kUnitB}, FakeExtensionUnit{9, kUnitA}});
    // Unit A stands second, so the walk has to go past a unit with another GUID.
    EXPECT_EQ(findExtensionUnit(bytes.data(), bytes.size(), kUnitA), 9);
    // The audio interface before it carries a unit-like descriptor with kUnitB under id 0x7E.
    EXPECT_EQ(findExtensionUnit(bytes.data(), bytes.size(), kUnitB), 3);
    const platform::UvcGuid absent{};
    EXPECT_FALSE(findExtensionUnit(bytes.data(), bytes.size(), absent));
}

TEST(UvcDescriptorWalkTest, MalformedDescriptorsFindNothing)
{
    const auto good = uvcDescriptors({FakeExtensionUnit{9, kUnitA}});
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    // The unit is the last descriptor, 27 bytes long. Without its last 10 bytes 17 remain, which
    // end inside the GUID at offsets 4 to 19.
    cases.push_back({"cut inside the unit", std::vector<uint8_t>(good.begin(), good.end() - 10)});
    auto zero_length = good;
    // A walk that advances by the length would stay on this byte forever. The device descriptor
    // takes bytes 0 to 17, so the next one starts at 18.
    zero_length[18] = 0; // the configuration descriptor's length
    cases.push_back({"zero length stops the walk", zero_length});
    auto overlong = good;
    overlong[18] = 0xFF;
    cases.push_back({"length past the end", overlong});
    auto short_unit = good;
    // The GUID ends at byte 20 of the unit, so with a length of 12 it may not be read, although
    // the bytes are there.
    short_unit[good.size() - 27] = 12; // the unit claims fewer bytes than its GUID needs
    cases.push_back({"unit too short for its guid", short_unit});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(findExtensionUnit(c.bytes.data(), c.bytes.size(), kUnitA));
    }
    EXPECT_FALSE(findExtensionUnit(nullptr, 10, kUnitA));
}

TEST(UvcCameraNodeTest, ExtensionUnitQueryGoesToTheUnitIdAndAnAbsentUnitMakesNoCall)
{
    auto kernel = std::make_shared<testing_support::FakeV4l2Kernel>();
    testing_support::FakeCameraNode node;
    node.devnode = "/dev/video0";
    node.card = "Cam";
    node.usbDevicePath = "/sys/usb/1-1";
    node.units = {FakeExtensionUnit{5, kUnitA}};
    // Answers are keyed by unit id and selector: unit 5, selector 16.
    node.xuAnswers[{5, 16}] = {'o', 'k'};
    kernel->addNode(node);
    platform::UvcOpenResult result = platform::UvcOpenResult::Unavailable;
    auto camera = platform::openUvcCamera(kernel, [](const std::string& card) { return card == "Cam"; }, result);
    ASSERT_EQ(result, platform::UvcOpenResult::Opened);
    ASSERT_TRUE(camera);

    uint8_t data[64] = {};
    EXPECT_TRUE(camera->extensionUnit(kUnitA, 16, platform::UvcCamera::XuQuery::GetCurrent, data, sizeof data));
    EXPECT_EQ(data[0], 'o');
    EXPECT_FALSE(camera->extensionUnit(kUnitB, 13, platform::UvcCamera::XuQuery::SetCurrent, data, sizeof data));
    // One entry for two queries: the one for kUnitB, which this camera lacks, failed before it
    // reached the kernel.
    EXPECT_EQ(kernel->calls(), (std::vector<std::string>{"XU GET_CUR unit 5 selector 16 size 64"}));
    camera.reset();
    EXPECT_EQ(kernel->openCount(), 0u);

    kernel->setListFails(true);
    // `result` still holds Opened from above, so the check after this also shows that a failed
    // open overwrites it.
    EXPECT_FALSE(platform::openUvcCamera(kernel, [](const std::string&) { return true; }, result));
    EXPECT_EQ(result, platform::UvcOpenResult::Unavailable);
}

} // namespace
