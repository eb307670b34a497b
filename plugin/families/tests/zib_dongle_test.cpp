#include "zib_fixture.h"

#include "control/device_link.h"
#include "control/flat_device_api.h"
#include "device/plugin_log.h"
#include "plugin_log_lines.h"

#include <gmock/gmock.h>

namespace zib_tests {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Headset = SimZibAdapter::Headset;

const ZibAddress kAlpha{0xA1, 0x00, 0x02, 0x03, 0x04, 0x05};
const ZibAddress kBravo{0xB1, 0x11, 0x12, 0x13, 0x14, 0x15};
const ZibAddress kCharlie{0xC1, 0x21, 0x22, 0x23, 0x24, 0x25};

HidBytes with_address(HidBytes head, const ZibAddress& address)
{
    head.insert(head.end(), address.begin(), address.end());
    return head;
}

struct PairFacts {
    int state = -1;
    bool connected = false;
    bool connecting = false;
};

PairFacts pair_facts(const std::string& serial)
{
    PairFacts facts;
    ::get_zib_pair_info(serial, &facts.state, &facts.connected, &facts.connecting);
    return facts;
}

class ZibDongleTest : public ZibFixture {
protected:
    // Every delayed request chain the adapter's answers start has run and been answered.
    void settleChain()
    {
        for (int round = 0; round < 6; ++round) {
            drainWorker();
        }
    }

    // No request chain is under way: the adapter's reader runs, it was written nothing new over
    // three rounds in a row, and each time its reader had handled every answer it was given (an
    // answer reaches the reader at the moment its request is written, but may be handled later).
    void quiesce(SimZibAdapter& sim)
    {
        // The adapter's reader may start after its first requests went out; until it reads, its
        // answers only wait.
        ASSERT_TRUE(sim.device().waitForReader());
        std::size_t seen = sim.device().writes().size();
        for (int stable = 0, round = 0; stable < 3 && round < 50; ++round) {
            settleChain();
            ASSERT_TRUE(sim.device().waitForIdleReaders());
            const std::size_t now = sim.device().writes().size();
            stable = now == seen ? stable + 1 : 0;
            seen = now;
        }
    }
};

TEST_F(ZibDongleTest, AdapterAnnouncesItsVersionAndIsAddedToTheHost)
{
    auto& sim = plugAdapter(29, "AD-29", [](SimZibAdapter& adapter) { adapter.setVersion("1-0-1-30"); });
    ASSERT_TRUE(testing_support::eventually([&] { return !host->messagesWithCmd("addDevice").empty(); }));
    const auto added = host->messagesWithCmd("addDevice");
    EXPECT_THAT(added.front(), HasSubstr("AD-29"));
    EXPECT_THAT(added.front(), HasSubstr("1-0-1-30"));
    EXPECT_THAT(added.front(), HasSubstr("Varen USB-C HD Adapter"));
    EXPECT_EQ(filed("AD-29")->get_zib_version(), "1-0-1-30");

    const auto commands = sim.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(HidBytes(commands[0].begin(), commands[0].begin() + 2), (HidBytes{0x11, 0x01}));
    EXPECT_EQ(HidBytes(commands[1].begin(), commands[1].begin() + 2), (HidBytes{0x11, 0x08}));
    const auto writes = sim.device().writes();
    EXPECT_TRUE(std::any_of(writes.begin(), writes.end(),
                            [](const HidBytes& w) { return w.size() >= 2 && w[0] == 0x06 && w[1] == 0x08; }));
}

TEST_F(ZibDongleTest, ProductTwentyEightIsNotAskedForItsPairingStatus)
{
    auto& sim = plugAdapter(28, "AD-28", [](SimZibAdapter& adapter) { adapter.setVersion("1-0-1-20"); });
    ASSERT_TRUE(testing_support::eventually([&] { return !host->messagesWithCmd("addDevice").empty(); }));
    EXPECT_THAT(host->messagesWithCmd("addDevice").front(), HasSubstr("Varen USB HD Adapter"));
    for (const auto& command : sim.commands()) {
        EXPECT_NE(command[1], 0x08);
    }
}

TEST_F(ZibDongleTest, SilentAdapterIsMarkedReadyWithoutBeingAdded)
{
    headset_plugin::set_plugin_log_writer(family_log_tests::keepLine);
    family_log_tests::takeLines();
    plugAdapter(29, "AD-SILENT", [](SimZibAdapter& adapter) { adapter.setVersion(std::nullopt); });
    const auto lines = family_log_tests::takeLines();
    headset_plugin::set_plugin_log_writer(plugin_control::write_plugin_log);
    EXPECT_THAT(lines, Contains(HasSubstr("no version query response from dongle.")));
    EXPECT_THAT(lines, Contains(HasSubstr("on_device_ready")));
    EXPECT_EQ(filed("AD-SILENT")->get_zib_version(), "0-0-0-00");
    EXPECT_TRUE(host->messagesWithCmd("addDevice").empty());
}

TEST_F(ZibDongleTest, PairingFromTheHostFillsInTheConnectedHeadsetHistoryAndNames)
{
    auto& sim = plugAdapter(29, "AD-PAIR");
    quiesce(sim);
    changes->taken();
    ::apply_zib_setting("AD-PAIR", 7, "", 0);
    settleChain();
    EXPECT_EQ(sim.commands().back(), (HidBytes{0x11, 0x07, 0x01, 0x01}));
    ASSERT_TRUE(sim.device().waitForIdleReaders());
    EXPECT_EQ(pair_facts("AD-PAIR").state, 1);
    EXPECT_THAT(changes->taken(), ElementsAre("AD-PAIR 7"));

    sim.setPaired(Headset{kAlpha, "Alpha"}, true);
    sim.setRemembered({Headset{kCharlie, "Charlie"}, Headset{kBravo, "Bravo"}});
    sim.send({0x12, 0x08, 0x00, 0x01, 0x01});
    // Answers and the requests they start cross each other; the end state is fixed.
    ASSERT_TRUE(testing_support::eventually([&] {
        settleChain();
        std::string name;
        std::string target;
        ::get_zib_connected("AD-PAIR", name, target);
        return name == "Alpha" && ::get_zib_history("AD-PAIR") == std::vector<std::string>{"Bravo", "Charlie"};
    }));
    settleChain();
    ASSERT_TRUE(sim.device().waitForIdleReaders());
    const auto facts = pair_facts("AD-PAIR");
    EXPECT_EQ(facts.state, 2);
    EXPECT_TRUE(facts.connected);
    EXPECT_FALSE(facts.connecting);
    std::string connected;
    std::string connecting;
    ::get_zib_connected("AD-PAIR", connected, connecting);
    EXPECT_EQ(connected, "Alpha");
    EXPECT_EQ(connecting, "");
    EXPECT_THAT(::get_zib_history("AD-PAIR"), ElementsAre("Bravo", "Charlie"));
    const auto reported = changes->taken();
    EXPECT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), "AD-PAIR 11");
}

TEST_F(ZibDongleTest, HostCommandsBecomeAdapterRequests)
{
    // Disconnect and forget answered 1: nothing follows them but a note to the host.
    auto& sim = plugAdapter(29, "AD-CMD", [](SimZibAdapter& adapter) {
        adapter.setLinkResult(1);
        adapter.setPaired(Headset{kAlpha, "Alpha"}, true);
        adapter.setRemembered({Headset{kBravo, "Bravo"}});
    });
    ASSERT_TRUE(testing_support::eventually([&] {
        settleChain();
        std::string name;
        std::string target;
        zib("AD-CMD").get_connected(name, target);
        return name == "Alpha" && zib("AD-CMD").get_history() == std::vector<std::string>{"Bravo"};
    }));
    quiesce(sim);

    struct Case {
        int uid;
        std::string text;
        bool result;
        std::optional<HidBytes> sent;
    };
    const std::vector<Case> cases = {
        {7, "", true, HidBytes{0x11, 0x07, 0x01, 0x01}},
        {9, "", true, HidBytes{0x11, 0x09, 0x01, 0x01}},
        {11, "Bravo", true, with_address({0x11, 0x0B, 0x06}, kBravo)},
        {11, "Alp", true, with_address({0x11, 0x0B, 0x06}, kAlpha)},
        {11, "Nobody", true, std::nullopt},
        {12, "", true, HidBytes{0x11, 0x0C}},
        {15, "Bravo", true, with_address({0x11, 0x0F, 0x06}, kBravo)},
        {16, "", true, HidBytes{0x11, 0x10, 0x01, 0x01}},
        {8, "", false, std::nullopt},
    };
    auto& family = zib("AD-CMD");
    for (const auto& c : cases) {
        SCOPED_TRACE("uid " + std::to_string(c.uid) + " " + c.text);
        const auto before = sim.commands().size();
        EXPECT_EQ(family.request_zib_setting(c.uid, c.text), c.result);
        const auto after = sim.commands();
        if (!c.sent) {
            EXPECT_EQ(after.size(), before);
            continue;
        }
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back(), *c.sent);
    }
    std::string connected;
    std::string connecting;
    family.get_connected(connected, connecting);
    EXPECT_EQ(connecting, "Nobody"); // the last connect request names its target even when unmatched

    // Restoring the adapter's settings resets it.
    const auto before = sim.commands().size();
    filed("AD-CMD")->restore_setting(true);
    ASSERT_EQ(sim.commands().size(), before + 1);
    EXPECT_EQ(sim.commands().back(), (HidBytes{0x11, 0x09, 0x01, 0x01}));
}

TEST_F(ZibDongleTest, HistoryAnswersOfEveryCountKeepOnlyWholeAddresses)
{
    // The adapter knows the paired headset, so the requests the answers below start find it again.
    auto& sim = plugAdapter(29, "AD-HIST", [](SimZibAdapter& adapter) { adapter.setPaired(Headset{kAlpha, "Alpha"}, false); });

    struct Case {
        int count;
        int listed;          // addresses in the report after the count
        std::size_t history; // entries kept
        bool cleared;        // connected name and paired address dropped
    };
    const std::vector<Case> cases = {
        {0, 0, 0, true}, {9, 9, 0, true}, {1, 1, 1, false}, {8, 8, 8, false}, {8, 3, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " listed " + std::to_string(c.listed));
        answer("AD-HIST", with_address({0x12, 10, 0, 6}, kAlpha));
        answer("AD-HIST", SimZibAdapter::nameAnswer(kAlpha, "Alpha"));
        quiesce(sim);
        changes->taken();
        HidBytes report = {0x12, 14, static_cast<uint8_t>(c.count)};
        for (int k = 0; k < c.listed; ++k) {
            report.insert(report.end(), {0x50, static_cast<uint8_t>(k), 1, 2, 3, 4});
        }
        const auto asked_before = sim.commands().size();
        answer("AD-HIST", report);
        EXPECT_THAT(changes->taken(), Contains("AD-HIST 11"));
        quiesce(sim);
        std::size_t name_requests = 0;
        const auto commands = sim.commands();
        for (std::size_t i = asked_before; i < commands.size(); ++i) {
            // Requests the answers before this case started name other addresses.
            name_requests += commands[i][1] == 0x11 && commands[i].size() > 3 && commands[i][3] == 0x50 ? 1 : 0;
        }
        EXPECT_EQ(name_requests, c.history);
        std::string connected;
        std::string connecting;
        zib("AD-HIST").get_connected(connected, connecting);
        EXPECT_EQ(connected.empty(), c.cleared);
    }

    // The paired address in the list is the connected headset, not a history entry.
    answer("AD-HIST", with_address({0x12, 10, 0, 6}, kAlpha));
    quiesce(sim);
    const auto asked_before = sim.commands().size();
    answer("AD-HIST", with_address(with_address({0x12, 14, 2}, kAlpha), kBravo));
    quiesce(sim);
    const auto commands = sim.commands();
    std::vector<HidBytes> name_requests;
    for (std::size_t i = asked_before; i < commands.size(); ++i) {
        if (commands[i][1] == 0x11) {
            name_requests.push_back(commands[i]);
        }
    }
    EXPECT_THAT(name_requests, ElementsAre(with_address({0x11, 0x11, 0x06}, kBravo)));
}

TEST_F(ZibDongleTest, ShortOrOverlongAnswersAreReadOnlyAsFarAsTheyReach)
{
    auto& sim = plugAdapter(29, "AD-SHORT", [](SimZibAdapter& adapter) { adapter.setRemembered({Headset{kBravo, "Bravo"}}); });
    ASSERT_TRUE(testing_support::eventually([&] {
        settleChain();
        return zib("AD-SHORT").get_history() == std::vector<std::string>{"Bravo"};
    }));
    quiesce(sim);
    struct Case {
        HidBytes report;
        std::string name;
    };
    const std::string long_name(80, 'n');
    const std::vector<Case> cases = {
        {with_address({0x12, 17, 0}, kBravo), ""},                                     // ends before the length
        {SimZibAdapter::nameAnswer(kBravo, "Bra", 40), "Bra"},                          // declared beyond the end
        {SimZibAdapter::nameAnswer(kBravo, long_name, 100), std::string(63, 'n')},      // at most 63 bytes
        {SimZibAdapter::nameAnswer(kBravo, long_name, 200), ""},                       // a negative length
        {SimZibAdapter::nameAnswer(kBravo, "Bravo"), "Bravo"},
    };
    for (const auto& c : cases) {
        answer("AD-SHORT", c.report);
        const auto history = zib("AD-SHORT").get_history();
        EXPECT_EQ(history.empty() ? std::string() : history.front(), c.name);
    }
    // Answers cut before their data are dropped or read as zeros, never past their end.
    for (const HidBytes& cut : {HidBytes{0x12}, HidBytes{0x12, 1}, HidBytes{0x12, 8}, HidBytes{0x12, 10, 0, 6, 1},
                                HidBytes{0x12, 14, 8, 1, 2, 3}, HidBytes{0x12, 17, 0, 1, 2}, HidBytes{0x12, 3},
                                HidBytes{0x12, 200}}) {
        answer("AD-SHORT", cut);
    }
    settleChain();
}

TEST_F(ZibDongleTest, PairingAndConnectWatchesTimeOutAcrossTheSlotWrap)
{
    auto& timer = *fakes.timer();
    auto& sim = plugAdapter(29, "AD-TICK");
    quiesce(sim);
    changes->taken();

    timer.fire(1438);
    drainWorker();
    answer("AD-TICK", {0x12, 7, 0});
    EXPECT_EQ(pair_facts("AD-TICK").state, 1);
    for (int slot : {1439, 0, 1, 2, 3}) {
        timer.fire(slot);
        drainWorker();
        EXPECT_EQ(pair_facts("AD-TICK").state, 1) << "slot " << slot;
    }
    changes->taken();
    timer.fire(4);
    drainWorker();
    EXPECT_EQ(pair_facts("AD-TICK").state, 0);
    EXPECT_EQ(changes->taken(), std::vector<std::string>{"AD-TICK 7"});

    // A connect watch lasts one tick: still in its own slot it ends without a time-out.
    timer.fire(100);
    drainWorker();
    answer("AD-TICK", {0x12, 11, 0});
    EXPECT_TRUE(pair_facts("AD-TICK").connecting);
    changes->taken();
    timer.fire(100);
    drainWorker();
    EXPECT_TRUE(pair_facts("AD-TICK").connecting);
    timer.fire(101);
    drainWorker();
    EXPECT_TRUE(pair_facts("AD-TICK").connecting);
    EXPECT_TRUE(changes->taken().empty());

    answer("AD-TICK", {0x12, 11, 0}); // accepted at slot 101
    changes->taken();
    timer.fire(102);
    drainWorker();
    EXPECT_FALSE(pair_facts("AD-TICK").connecting);
    EXPECT_EQ(changes->taken(), std::vector<std::string>{"AD-TICK 11"});

    // Accepted at 1439, the tick at 0 is not past it: across the wrap only six slots count, and
    // the watch ends with that tick.
    timer.fire(1439);
    drainWorker();
    answer("AD-TICK", {0x12, 11, 0});
    timer.fire(0);
    drainWorker();
    EXPECT_TRUE(pair_facts("AD-TICK").connecting);
}

TEST_F(ZibDongleTest, RefusedConnectAndLinkReportsUpdateTheFacts)
{
    auto& sim = plugAdapter(29, "AD-LINK");
    quiesce(sim);
    changes->taken();
    answer("AD-LINK", {0x12, 11, 0});
    answer("AD-LINK", {0x12, 11, 1});
    EXPECT_FALSE(pair_facts("AD-LINK").connecting);
    EXPECT_EQ(changes->taken(), (std::vector<std::string>{"AD-LINK 11", "AD-LINK 11"}));

    zib("AD-LINK").set_connection_status(true);
    EXPECT_TRUE(pair_facts("AD-LINK").connected);
    zib("AD-LINK").set_connection_status(false);
    answer("AD-LINK", {0x12, 8, 0, 1, 1});
    EXPECT_TRUE(pair_facts("AD-LINK").connected);
    EXPECT_EQ(pair_facts("AD-LINK").state, 2);

    // Disconnect or forget refused (1) tells the host at once and once more from the worker.
    quiesce(sim);
    changes->taken();
    answer("AD-LINK", {0x12, 15, 1});
    drainWorker();
    EXPECT_EQ(changes->taken(), (std::vector<std::string>{"AD-LINK 11", "AD-LINK 11"}));
}

TEST_F(ZibDongleTest, DelayedRequestsOfADestroyedObjectDoNothing)
{
    auto family = std::make_shared<headset_plugin::zib_device>(std::weak_ptr<headset_plugin::device>());
    std::weak_ptr<headset_plugin::zib_device> weak = family;
    // The worker is held until the object is gone; the requests it then runs must find nothing
    // (the sanitizers see any touch of the freed object).
    std::promise<void> release;
    auto gate = release.get_future().share();
    mgr->post_device_task("test.gate", [gate] {
        gate.wait();
        return true;
    });
    const HidBytes paired = {0x12, 8, 0, 1, 1};
    const HidBytes history = with_address({0x12, 14, 1}, kBravo);
    family->handle_dongle_response(paired.data(), static_cast<int>(paired.size()));
    family->handle_dongle_response(history.data(), static_cast<int>(history.size()));
    family.reset();
    EXPECT_TRUE(weak.expired());
    release.set_value();
    drainWorker();
}

} // namespace
} // namespace zib_tests
