// A setting change on a px base speaking protocol version 2, from the host's message to the base
// and back, with the real setting manager: the base holds its answer to the first read of the
// setting until the change's own read-back comes, and that stale answer, which still carries the
// old value, is not taken for the change's confirmation.

#include "accessory_fixture.h"
#include "px_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace px_tests {
namespace {

using PxSettingEndToEnd = accessory_tests::WithRealSettingManager<PxFixture>;

TEST_F(PxSettingEndToEnd, AFirstReadAnsweredAfterAChangeDoesNotStandForTheChangesAnswer)
{
    SimPxBase::Options options;
    options.protocolVersion = 2;
    options.baseSerial = "PXB-E2E";
    SimPxBase& base = plugWith(options, [](SimPxBase& sim) {
        sim.setCapabilities({9});
        sim.setV2(9, 0);
        sim.answerNextReadLate(9);
    });
    EXPECT_TRUE(testing_support::eventually([&] {
        const auto sent = base.requests();
        return std::any_of(sent.begin(), sent.end(), [](const HidBytes& request) {
            return request.size() >= 3 && request[0] == 0x20 && request[1] == 0x01 && request[2] == 9;
        });
    }));
    const std::string serial = owner()->get_headset_serial();
    ASSERT_FALSE(serial.empty());

    accessory_tests::turn_auto_answer_on_over_a_held_first_read(settings, *host, *logger, serial, "Varen 300", "2-1-0");
    EXPECT_EQ(base.v2(9), 1);
}

} // namespace
} // namespace px_tests
