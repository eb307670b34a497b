// The flat C queries over the management manager: what they answer from the reporting device and
// the host facts, what they keep when the manager is gone, the request type mapping, that they
// never make the manager, and texts read on several threads while the device changes.
//
// The answers are process-wide, so each test leaves them to the next; the empty answers of a
// program that has not called yet are checked in a process of their own.

#include "control/mgmt_flat_api.h"

#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_cache.h"
#include "settings/mgmt_mgr.h"
#include "testing/plugin/fake_plugin_services.h"
#include "testing/plugin/plugin_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using headset_plugin::device;
using headset_plugin::device_cache;
using headset_plugin::mgmt_mgr;

// The management requests the manager hands on.
class RequestHost : public headset_plugin::mgmt_host_api {
public:
    int plugin_http_request(int type, std::uint64_t context, const std::string& data, int sequence) override
    {
        std::lock_guard lock(mutex);
        requests.push_back(type);
        return 0;
    }
    std::vector<int> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(requests, {});
    }

private:
    std::mutex mutex;
    std::vector<int> requests; // guarded by mutex
};

// The plug-in's services with a management service whose manager the test makes and drops.
struct ServiceFixture {
    ServiceFixture()
    {
        mgmt_mgr::environment env;
        env.host = host;
        env.os_release = [] { return std::string("6.1.7-amd64"); };
        service = std::make_shared<headset_plugin::mgmt_manager_service>(env);
        plugin_control::plugin_services services;
        services.mgmt = service;
        // Installs the core's log writer once; the capture replaces it afterwards.
        plugin_control::set_plugin_services(services);
        plugin_log_capture::install();
    }
    ~ServiceFixture()
    {
        service->stop_mgmt_mgr();
        plugin_log_capture::uninstall();
        plugin_control::reset_plugin_services();
    }

    std::shared_ptr<mgmt_mgr> make_manager()
    {
        return std::static_pointer_cast<mgmt_mgr>(service->get_or_create_mgmt_mgr());
    }

    std::shared_ptr<RequestHost> host = std::make_shared<RequestHost>();
    std::shared_ptr<headset_plugin::mgmt_manager_service> service;
};

std::shared_ptr<device_cache> headset_snapshot(const std::string& serial)
{
    auto made = std::make_shared<device>(0x05A6, 23, "", "USB-" + serial, 0, 1);
    made->set_headset_serial(serial);
    made->set_headset_version("1.2.3");
    made->set_headset_model("Varen 4610");
    made->set_dock_serial("D-" + serial);
    made->set_zib_version("9.9.9");
    return std::make_shared<device_cache>(*made);
}

// Product 28: the maker's USB adapter.
std::shared_ptr<device_cache> adapter_snapshot()
{
    auto made = std::make_shared<device>(0x05A6, 28, "", "USB-A1", 0, 1);
    made->set_headset_serial("A1");
    made->set_dock_serial("ZA-1");
    made->set_zib_version("3.4.5");
    return std::make_shared<device_cache>(*made);
}

struct TextQuery {
    const char* name;
    const char* (*query)();
};

const TextQuery kTextQueries[] = {
    {"get_host_os_ver", get_host_os_ver},
    {"get_host_serial_num", get_host_serial_num},
    {"get_headset_firmware_version", get_headset_firmware_version},
    {"get_headset_hw_ver", get_headset_hw_ver},
    {"get_headset_model_name", get_headset_model_name},
    {"get_headset_serial_num", get_headset_serial_num},
    {"get_headset_vendor_name", get_headset_vendor_name},
    {"get_dock_sn", get_dock_sn},
    {"get_dock_model_name", get_dock_model_name},
    {"get_dock_version", get_dock_version},
    {"get_zib_serial_number", get_zib_serial_number},
    {"get_zib_model", get_zib_model},
    {"get_zib_version", get_zib_version},
};

TEST(MgmtFlatTexts, EveryTextIsEmptyBeforeACallFindsTheManager)
{
    // The answers are process-wide: a fresh process shows them before any call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ServiceFixture f;
            int answered = 0;
            for (const auto& q : kTextQueries) {
                answered += *q.query() != '\0' ? 1 : 0;
            }
            std::_Exit(answered);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MgmtFlatTexts, AnswerTheReportingDeviceAndKeepTheLastTextOnceTheManagerIsGone)
{
    ServiceFixture f;
    auto manager = f.make_manager();
    manager->mask_host_serial();
    manager->inventory_post(headset_snapshot("S1"), 1, 1);
    struct Expected {
        const char* name;
        const char* text;
    };
    const Expected headset[] = {
        {"get_host_os_ver", "6.1 (7)"},
        {"get_host_serial_num", "XXXXXXXXXXXX"},
        {"get_headset_firmware_version", "1.2.3"},
        {"get_headset_hw_ver", ""},
        {"get_headset_model_name", "Varen 4610"},
        {"get_headset_serial_num", "S1"},
        {"get_headset_vendor_name", "Varen"},
        {"get_dock_sn", "D-S1"},
        {"get_dock_model_name", ""},
        // The snapshot gives an adapter version only for an adapter.
        {"get_dock_version", ""},
        {"get_zib_serial_number", ""},
        {"get_zib_model", ""},
        {"get_zib_version", ""},
    };
    ASSERT_EQ(std::size(headset), std::size(kTextQueries));
    std::vector<const char*> answered;
    for (std::size_t i = 0; i < std::size(kTextQueries); ++i) {
        ASSERT_STREQ(headset[i].name, kTextQueries[i].name);
        answered.push_back(kTextQueries[i].query());
        EXPECT_STREQ(answered.back(), headset[i].text) << headset[i].name;
    }
    EXPECT_TRUE(plugin_log_capture::logged("get_headset_serial_num: S1"));
    EXPECT_TRUE(plugin_log_capture::logged("get_host_os_ver: enter"));
    EXPECT_TRUE(plugin_log_capture::logged("get_host_os_ver: 6.1 (7)"));

    // The manager goes: each query answers its last text, the same text as before.
    manager.reset();
    f.service->stop_mgmt_mgr();
    for (std::size_t i = 0; i < std::size(kTextQueries); ++i) {
        EXPECT_EQ(kTextQueries[i].query(), answered[i]) << kTextQueries[i].name;
        EXPECT_STREQ(kTextQueries[i].query(), headset[i].text) << kTextQueries[i].name;
    }
    EXPECT_EQ(f.service->current_mgmt_mgr(), nullptr);
}

TEST(MgmtFlatTexts, DockVersionIsEmptyForAnAdapter)
{
    ServiceFixture f;
    auto manager = f.make_manager();
    manager->inventory_post(adapter_snapshot(), 1, 5);
    EXPECT_STREQ(get_zib_version(), "3.4.5");
    EXPECT_STREQ(get_dock_version(), "");
    EXPECT_STREQ(get_zib_serial_number(), "ZA-1");
    EXPECT_STREQ(get_zib_model(), "Varen USB HD Adapter");
    EXPECT_STREQ(get_dock_sn(), "");
}

// A reporting device that is not an adapter but answers an adapter version: the snapshots of the
// device layer never do, so only a stand-in shows that the version is then passed on.
class VersionedDock : public plugin_fakes::FakeMgmtMgr {
public:
    class info : public headset_plugin::device_info {
    public:
        explicit info(bool dongle) : dongle_(dongle) {}
        std::string get_headset_version() const override { return {}; }
        std::string get_headset_model() const override { return {}; }
        std::string get_model_name() const override { return {}; }
        std::string get_headset_serial() const override { return {}; }
        std::string get_vendor_name() const override { return {}; }
        std::string get_product_name() const override { return {}; }
        int get_vendor_id() const override { return 0; }
        int get_product_id() const override { return 0; }
        std::string get_dock_serial() const override { return {}; }
        std::string get_dock_model_name() const override { return {}; }
        std::string get_adapter_serial() const override { return {}; }
        std::string get_adapter_model_name() const override { return {}; }
        std::string get_zib_version() const override { return "7.0.1"; }
        std::string get_device_id() const override { return {}; }
        int get_device_type() const override { return 0; }
        std::string get_instance_id() const override { return {}; }
        std::string get_device_color() const override { return {}; }
        int get_device_kind() const override { return 1; }
        std::string get_device_url() const override { return {}; }
        bool is_dongle() const override { return dongle_; }
        bool is_bthid_upgradable() const override { return false; }
        int get_link_state() const override { return 0; }
        std::string get_locale() const override { return "en_US"; }
        bool get_privacy() const override { return false; }

    private:
        bool dongle_;
    };

    std::shared_ptr<headset_plugin::device_info> get_reporting_device() override
    {
        return std::make_shared<info>(dongle.load());
    }
    std::atomic<bool> dongle{false};
};

TEST(MgmtFlatTexts, DockVersionFollowsTheAdapterFlag)
{
    auto journal = std::make_shared<plugin_fakes::ServiceJournal>();
    auto manager = std::make_shared<VersionedDock>();
    class Service : public plugin_fakes::FakeMgmtService {
    public:
        using FakeMgmtService::FakeMgmtService;
        std::shared_ptr<headset_plugin::mgmt_api> current_mgmt_mgr() override { return manager; }
        std::shared_ptr<VersionedDock> manager;
    };
    auto fixed = std::make_shared<Service>(journal);
    fixed->manager = manager;
    plugin_control::plugin_services services;
    services.mgmt = fixed;
    plugin_control::set_plugin_services(services);

    EXPECT_STREQ(get_dock_version(), "7.0.1");
    manager->dongle = true;
    EXPECT_STREQ(get_dock_version(), "");
    plugin_control::reset_plugin_services();
}

TEST(MgmtFlatQueries, VendorIdsNeedAReportingDevice)
{
    ServiceFixture f;
    std::uint32_t vendor = 0x1234;
    std::int32_t product = 77;
    // Neither without a manager nor with a manager that describes no device.
    for (bool with_manager : {false, true}) {
        SCOPED_TRACE(with_manager ? "manager without a device" : "no manager");
        auto manager = with_manager ? f.make_manager() : nullptr;
        EXPECT_EQ(get_headset_vid(), -1);
        get_headset_hid_info(&vendor, &product);
        EXPECT_EQ(vendor, 0x1234u);
        EXPECT_EQ(product, 77);
    }
    EXPECT_TRUE(plugin_log_capture::logged("get_headset_vid: vid 0xffffffff"));

    f.make_manager()->inventory_post(headset_snapshot("S2"), 1, 1);
    EXPECT_EQ(get_headset_vid(), 0x05A6);
    get_headset_hid_info(&vendor, &product);
    EXPECT_EQ(vendor, 0x05A6u);
    EXPECT_EQ(product, 23);
    get_headset_hid_info(nullptr, nullptr);
    EXPECT_TRUE(plugin_log_capture::logged("get_headset_hid_info: enter"));
    EXPECT_TRUE(plugin_log_capture::logged("get_headset_hid_info: 0x5a6"));
    EXPECT_TRUE(plugin_log_capture::logged("get_headset_vid: vid 0x5a6"));
}

TEST(MgmtFlatQueries, HttpRequestNeedsTheManagerAndMapsItsType)
{
    ServiceFixture f;
    EXPECT_EQ(httpRequest(1, 0, "data"), -1);
    EXPECT_TRUE(plugin_log_capture::logged("httpRequest: device_mgr not ready"));
    EXPECT_TRUE(f.host->taken().empty());

    auto manager = f.make_manager();
    struct Case {
        int type;
        int handed_on;
        bool get; // the configuration "GET", pending until its answer
    };
    const Case cases[] = {{1, 1, false}, {2, 2, false}, {0, 0, true}, {3, 0, true}, {-1, 0, true}, {7, 0, true}};
    int sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(httpRequest(c.type, 42, nullptr), 0);
        EXPECT_EQ(f.host->taken(), std::vector<int>{c.handed_on});
        EXPECT_EQ(manager->is_request_pending(), c.get);
        // Answered at once, so that the next case starts with nothing pending.
        manager->http_response("", 200, sequence++);
        EXPECT_FALSE(manager->is_request_pending());
    }
}

TEST(MgmtFlatQueries, NeverMakeTheManager)
{
    ServiceFixture f;
    for (const auto& q : kTextQueries) {
        q.query();
    }
    std::uint32_t vendor = 0;
    std::int32_t product = 0;
    get_headset_hid_info(&vendor, &product);
    get_headset_vid();
    httpRequest(0, 0, "");
    EXPECT_EQ(f.service->current_mgmt_mgr(), nullptr);
    EXPECT_FALSE(plugin_log_capture::logged("mgmt_mgr: enter."));
}

TEST(MgmtFlatThreads, TextsStayWholeWhileTheReportingDeviceChanges)
{
    ServiceFixture f;
    constexpr int kSerials = 4;
    std::set<std::string> allowed = {""};
    std::vector<std::shared_ptr<device_cache>> snapshots;
    for (int i = 0; i < kSerials; ++i) {
        snapshots.push_back(headset_snapshot("S" + std::to_string(i)));
        allowed.insert("S" + std::to_string(i));
    }
    f.make_manager()->inventory_post(snapshots[0], 1, 1);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread changer([&] {
        // Goes on until the readers have overlapped with the changes for a while.
        for (int round = 0; round < 200 || reads.load() < 3000; ++round) {
            // Now and then the manager goes and comes back empty-handed, then reports again.
            if (round % 50 == 49) {
                f.service->stop_mgmt_mgr();
            }
            f.make_manager()->inventory_post(snapshots[round % kSerials], 1 + round % 2, 1);
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> strange{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            std::vector<const char*> kept;
            while (!done) {
                ++reads;
                if (kept.size() < 20000) {
                    kept.push_back(get_headset_serial_num());
                }
                get_dock_sn();
                get_host_os_ver();
                get_headset_vid();
                httpRequest(t % 3, 0, "");
            }
            // A text answered earlier is still the text it was.
            for (const char* text : kept) {
                if (allowed.count(text) == 0) {
                    ++strange;
                }
            }
        });
    }
    changer.join();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(strange.load(), 0);
    EXPECT_EQ(allowed.count(get_headset_serial_num()), 1u);
}

} // namespace
