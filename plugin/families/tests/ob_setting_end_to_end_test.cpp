// A setting change on a headset-with-base, from the host's message to the base and back, with the
// real setting manager: the base holds its answer to the first read of the setting until the
// change's own read-back comes, and that stale answer, which still carries the old value, is not
// taken for the change's confirmation.

#include "accessory_fixture.h"
#include "ob_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace ob_tests {
namespace {

using ObSettingEndToEnd = accessory_tests::WithRealSettingManager<ObFixture>;

TEST_F(ObSettingEndToEnd, AFirstReadAnsweredAfterAChangeDoesNotStandForTheChangesAnswer)
{
    const std::string usb = uniqueSerial("OBE");
    const std::string headset = "HS-" + usb;
    SimObDevice& sim = plug(26, usb, {headset, "1-2-r-29"}, [](SimObDevice& base) {
        base.setCapabilities({9});
        base.setValue(9, {0});
        base.answerNextReadLate(9);
    });
    EXPECT_TRUE(testing_support::eventually([&] {
        const auto sent = sim.requests();
        return std::any_of(sent.begin(), sent.end(), [](const HidBytes& request) {
            return request.size() >= 3 && request[0] == 0x20 && request[1] == 0x01 && request[2] == 9;
        });
    }));

    accessory_tests::turn_auto_answer_on_over_a_held_first_read(settings, *host, *logger, headset, "Varen Base", "1-2-r-29");
}

} // namespace
} // namespace ob_tests
