// Discovery end to end: the network hub as the program wires it (its default catalogue factory and
// its real request manager) in front of a loopback TLS server trusted through a run-time test
// authority, with the discovery host set by the machine policy and the settings kept in the real
// encrypted stores of a temporary data folder.

#include "CataloguePolicy.h"

#include "Services/Network/INetworkManager.h"
#include "Services/Network/MicroServices/MicroServices.h"
#include "Services/Network/NetworkManager.h"
#include "Services/Network/RestResponse.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/StringUtils.h"

#include "testing/CoreStores.h"
#include "testing/Eventually.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeNetworkComponents.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SignInCloudRig.h"
#include "testing/StorageRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <cpprest/base_uri.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using catalogue_testing::CataloguePolicy;
using network::CatalogType;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

constexpr const char* kEmailHash = "cf13b22da398352cc8696813341e4feeeb7c0cf88fc92e9b164ab3c2fcf25491"; // ana.lee@example.com
constexpr const char* kDomainHash = "a379a6f6eeafb9a55e378c118034e2751e682fab9f2d30ab13d2125586ce1947"; // example.com
constexpr const char* kNoAtHash = "ec2124034dd559ba7864a1dcf4e496fd60809e6c9692c8239fa106c7d7b1fd4b"; // no-at-sign
// Expected as the domain hash of a text without "@"; the domainhash parameter is still sent in
// that case.
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kBearer = "Bearer cloud-access-token";

CannedReply reply(uint16_t status, std::string body, std::string contentType = "application/json")
{
    return CannedReply{status, {{"Content-Type", std::move(contentType)}}, std::move(body)};
}

// One answer, copied out of the completion so that the test can examine it after the callback has
// returned.
struct Fetched {
    web::json::value body;
    dovra::Result result;
};

// Waits for the one answer of a fetch.
Fetched fetch(network::IMicroServices& catalogue, CatalogType kind, const std::string& text)
{
    // Shared with the completion rather than kept on the stack, since an answer that comes after
    // the wait has given up would otherwise write into a dead frame.
    struct State {
        std::mutex mutex;
        std::vector<Fetched> answers;
    };
    const auto state = std::make_shared<State>();
    catalogue.fetchMicroServices(
        [state](const web::json::value& body, const dovra::Result& result) {
            std::lock_guard lock(state->mutex);
            state->answers.push_back({body, result});
        },
        kind, text);
    const bool answered = testing_support::eventually([&] {
        std::lock_guard lock(state->mutex);
        return !state->answers.empty();
    });
    std::lock_guard lock(state->mutex);
    // ADD_FAILURE records the failure without leaving the function, so a null body and a result
    // with code 1 are handed back for the caller's own checks.
    if (!answered) {
        ADD_FAILURE() << "the fetch was never answered";
        return {web::json::value::null(), dovra::Result(1)};
    }
    // Catches a completion called twice by the time the wait ends; a repeat after that is not seen
    // here.
    EXPECT_EQ(state->answers.size(), 1u);
    return state->answers.front();
}

// Turns the callback form into a blocking call. A lookup that fails also answers, with an empty
// string, so the wait ends in that case too.
std::string serviceUrl(network::IMicroServices& catalogue, const std::string& first, const std::string& second)
{
    signin_testing::Answers<std::string> answers;
    catalogue.getServiceUrl(first, second, answers.completion());
    return answers.wait();
}

// One run of the program on the data folder: real stores and settings, and the hub with its
// default factories except for the signed-in user's tokens and the connectivity probes.
struct Program {
    explicit Program(const std::string& dataFolder) : run(dataFolder, "4242_guest")
    {
        EXPECT_TRUE(run.started.userStoreReady);
        auto factories = network::NetworkManagerFactories::defaults();
        // The default factory is copied into the closure before its slot is overwritten, so the
        // real catalogue is still the one made. Keeping a reference to it lets the tests call the
        // catalogue directly as well as through the hub.
        factories.microServices = [this, made = factories.microServices](const std::shared_ptr<ICoreFramework>& core) {
            catalogue = made(core);
            return catalogue;
        };
        factories.authenticationManager = [this](network::NetworkManagerFactories::AuthenticationParts) {
            return auth;
        };
        factories.connectivityChecker = [](dovra::handle<ICoreFramework> core,
                                           std::shared_ptr<network::IHttpRequestManager> engine) {
            return std::make_shared<testing_support::FakeConnectivityChecker>(std::move(core), std::move(engine));
        };
        hub = std::make_shared<network::NetworkManager>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(run.core)), nullptr, tasks,
            std::move(factories));
        // The core is given the hub before initComponent runs, so that anything started there can
        // already reach the hub through the core.
        run.core->setNetworkManager(hub);
        hub->initComponent();
    }
    ~Program()
    {
        // The core's reference goes first, then the two held here. All of this happens before any
        // member is destroyed, so run, auth and tasks still exist while the hub and the catalogue
        // are let go.
        run.core->setNetworkManager(nullptr);
        catalogue.reset();
        hub.reset();
    }
    // The factories' closures capture this, so a Program has to stay where it was built.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The catalogue text kept in the settings for the next run; empty while none has been stored.
    std::string stored() { return run.core->getFeatureSettingsManager()->getSettingValue("MICRO_SERVICES"); }

    testing_support::StorageRun run;
    std::shared_ptr<testing_support::FakeAuthenticationManager> auth =
        std::make_shared<testing_support::FakeAuthenticationManager>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("NetworkManager", nullptr);
    std::shared_ptr<network::IMicroServices> catalogue;
    std::shared_ptr<network::NetworkManager> hub;
};

// Owns what outlives a single Program: the data folder, the trusted authority, the server and the
// policy. A test can therefore start several programs one after another on the same stored
// settings.
class Discovery : public ::testing::Test {
protected:
    Discovery()
    {
        // Without these variables no proxy configured on the machine running the tests can come
        // between the client and the loopback server.
        environment.unset("https_proxy");
        environment.unset("http_proxy");
        environment.unset("no_proxy");
        authority.trustForThisTest();
        // The server has to exist before the policy is written, because its URL becomes the
        // discovery host.
        server = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid,
                                         [this](const RecordedRequest& request) { return answer(request); });
        usePolicy(server->url());
        // The log capture is shared between tests, so lines from earlier ones must not enter the
        // counts.
        LogCapture::instance().clear();
    }
    // The handler uses mutex and next, which are declared after server and so are destroyed before
    // it. Replacing the handler first keeps the server from calling into members that are gone.
    ~Discovery() override { server->setHandler({}); }

    void usePolicy(const std::string& orvelUrl)
    {
        // The old policy must go before the new one is built. With a plain assignment the new
        // object would install its store first, and the destructor of the old one would then reset
        // it.
        policy.reset();
        auto values = CataloguePolicy::makerHosts();
        // The other six hosts keep their maker defaults, so discovery alone is directed to the
        // given URL.
        values["OrvelUrl"] = orvelUrl;
        policy = std::make_unique<CataloguePolicy>(values);
    }

    // The reply stays in force for all later requests until it is set again. The lock is needed
    // because the server may ask for it while the test is changing it.
    void setReply(CannedReply canned)
    {
        std::lock_guard lock(mutex);
        next = std::move(canned);
    }
    CannedReply answer(const RecordedRequest&)
    {
        std::lock_guard lock(mutex);
        return next;
    }

    // A catalogue reads the policy when it is made, so usePolicy has to be called before this to
    // have an effect.
    std::unique_ptr<Program> start() { return std::make_unique<Program>(data.str()); }

    testing_support::ScopedEnvironment environment;
    testing_support::ScopedDataProtection protection;
    testing_support::TempDataFolder data{"catalogue-data"};
    testing_support::TestCertificateAuthority authority;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<CataloguePolicy> policy;
    std::mutex mutex;
    // An empty "serviceLinks" object counts as a valid catalogue, so a fetch succeeds with it
    // without naming a service.
    CannedReply next = reply(200, R"({"serviceLinks": {}})"); // guarded by mutex
};

// Runs one fetch per table row and compares the recorded request with the row. The three limited
// kinds share a path and differ in the query, while the sign-in and full kinds have paths of their
// own and carry the user's token.
TEST_F(Discovery, EachKindAsksItsPathAndQueryWithItsCredentials)
{
    const auto program = start();
    // Service type 50 resolves to the policy's OrvelUrl with "/orvel/api/v1" appended, which is
    // the base of the paths expected below.
    ASSERT_EQ(program->hub->getServiceUrlByType(50, u""), StringUtils::utf8ToWide(server->url() + "/orvel/api/v1"));
    const std::string emailQuery = std::string("&emailhash=") + kEmailHash + "&domainhash=" + kDomainHash;
    struct Case {
        CatalogType kind;
        std::string text;
        std::string path;
        std::string query;
        bool userToken;
    };
    // The rows also fix what happens to the text: proximity and full fetches leave it out of the
    // query, "Org-Ab12_c.d~e" passes unchanged because it has no character that needs escaping,
    // and "a&b=c" becomes "a%26b%3Dc".
    const std::vector<Case> cases = {
        {CatalogType::LimitedByProximity, "ana.lee@example.com", "/orvel/api/v1/limited/catalog",
         "format=hostmap&mode=DEFAULT_BY_PROXIMITY", false},
        {CatalogType::LimitedByOrg, "Org-Ab12_c.d~e", "/orvel/api/v1/limited/catalog",
         "format=hostmap&orgId=Org-Ab12_c.d~e", false},
        {CatalogType::LimitedByOrg, "a&b=c", "/orvel/api/v1/limited/catalog", "format=hostmap&orgId=a%26b%3Dc", false},
        {CatalogType::LimitedByEmail, "Ana.Lee@Example.COM", "/orvel/api/v1/limited/catalog",
         "format=hostmap" + emailQuery, false},
        {CatalogType::LimitedByEmail, "ana.lee@example.com", "/orvel/api/v1/limited/catalog",
         "format=hostmap" + emailQuery, false},
        {CatalogType::LimitedByEmail, "no-at-sign", "/orvel/api/v1/limited/catalog",
         std::string("format=hostmap&emailhash=") + kNoAtHash + "&domainhash=" + kEmptyHash, false},
        {CatalogType::SignInByEmail, "ANA.LEE@example.com", "/orvel/api/v1/signin/catalog",
         "format=hostmap&mode=extended" + emailQuery, true},
        {CatalogType::Full, "ignored@example.com", "/orvel/api/v1/catalog", "format=hostmap", true},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& test = cases[index];
        SCOPED_TRACE(test.text);
        const Fetched answer = fetch(*program->catalogue, test.kind, test.text);
        EXPECT_TRUE(answer.result.isSuccess()) << answer.result.toString();
        EXPECT_EQ(answer.result.endpoint(), "Orvel_Catalog");
        const auto seen = server->requests();
        // The server keeps all requests, so the third row, index 2, expects three in total. This
        // also shows that a fetch sends exactly one request.
        ASSERT_EQ(seen.size(), index + 1);
        EXPECT_EQ(seen.back().method, "GET");
        EXPECT_EQ(seen.back().path, test.path);
        EXPECT_EQ(seen.back().query, test.query);
        // For a limited kind the header must be absent altogether, not merely empty.
        EXPECT_EQ(seen.back().header("Authorization"), test.userToken ? std::optional<std::string>(kBearer) : std::nullopt);
    }
    // The organisation id with "&" and "=" stays one value.
    const auto pairs = web::uri::split_query(server->requests()[2].query);
    // Index 2 is the "a&b=c" row, so this depends on the order of the table. Unescaped, the query
    // would split into format, orgId and b, three pairs instead of two.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(web::uri::decode(pairs.at("orgId")), "a&b=c");
    // The address itself must not be logged, although several rows pass it in exactly this
    // spelling.
    EXPECT_TRUE(LogCapture::instance().neverMentions("ana.lee@example.com"));
}

// Goes through the hub instead of the catalogue: refreshServiceCatalog must end in a limited fetch
// and fetchServiceCatalog in a sign-in fetch, told apart by the path.
TEST_F(Discovery, TheHubsCatalogueOperationsReachDiscovery)
{
    const auto program = start();
    signin_testing::Answers<int> answers;
    const auto done = answers.completion();
    program->hub->refreshServiceCatalog("Ana.Lee@Example.COM",
                                        [done](const web::json::value&, const dovra::Result&) { done(1); });
    // Waiting here before the second call fixes the order of the two recorded requests that are
    // compared by index below.
    answers.wait();
    program->hub->fetchServiceCatalog("Ana.Lee@Example.COM",
                                      [done](const web::json::value&, const dovra::Result&) { done(2); });
    ASSERT_TRUE(testing_support::eventually([&] { return answers.count() == 2; }));

    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/orvel/api/v1/limited/catalog");
    EXPECT_EQ(seen[1].path, "/orvel/api/v1/signin/catalog");
}

// The URL is taken from services[0].serviceUrls[0].baseUrl. A missing level or a value that is not
// a string gives an empty URL without an error line; the failed request gives an empty URL and one
// error line.
TEST_F(Discovery, SingleServiceUrlsAreReadFromTheFirstEntryOnly)
{
    const auto program = start();
    struct Case {
        const char* name;
        CannedReply canned;
        std::string expected;
        bool errorLine;
    };
    const std::vector<Case> cases = {
        {"named", reply(200, R"({"services": [{"serviceUrls": [{"baseUrl": "https://svc.maker.example/api"},
                                                                {"baseUrl": "https://second.example"}]}]})"),
         "https://svc.maker.example/api", false},
        {"no services", reply(200, R"({"services": []})"), "", false},
        {"no service URLs", reply(200, R"({"services": [{"id": "x"}]})"), "", false},
        {"numeric base URL", reply(200, R"({"services": [{"serviceUrls": [{"baseUrl": 5}]}]})"), "", false},
        {"server error", reply(500, R"({"message": "down"})"), "", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared for each row, so the count below belongs to this lookup alone.
        LogCapture::instance().clear();
        setReply(test.canned);
        EXPECT_EQ(serviceUrl(*program->catalogue, "first id", "second"), test.expected);
        EXPECT_EQ(LogCapture::instance().count("Error when get service base url from Orvel", "Error"),
                  test.errorLine ? 1u : 0u);
    }
    const auto seen = server->requests();
    // One request per lookup: a URL found by the first row is not reused for the later ones,
    // though they ask for the same ids.
    ASSERT_EQ(seen.size(), cases.size());
    EXPECT_EQ(seen[0].path, "/orvel/api/v1/catalog");
    // The two arguments appear in reverse order: "first id" and "second" give "second:first%20id",
    // with the space escaped.
    EXPECT_EQ(seen[0].query, "ids=second:first%20id");
    EXPECT_EQ(seen[0].header("Authorization"), std::optional<std::string>(kBearer));
}

// First applies a good full catalogue, then sends bad answers and checks that both the catalogue
// in memory and the stored text stay as they were. The full kind is used because it is the one
// that gets stored, so a wrongly saved answer would show.
TEST_F(Discovery, BadAnswersReachTheCallerAndChangeNothing)
{
    const auto program = start();
    setReply(reply(200, R"({"serviceLinks": {"kelvo": "https://kelvo.maker.example/v1"}})"));
    ASSERT_TRUE(fetch(*program->catalogue, CatalogType::Full, "").result.isSuccess());
    const std::string stored = program->stored();
    ASSERT_FALSE(stored.empty());

    struct Case {
        const char* name;
        CannedReply canned;
    };
    // Each row fails at a different point. The 500 carries a well-formed catalogue, so its status
    // alone must rule it out; the next two cannot be parsed; the last one parses but is an array
    // rather than an object.
    const std::vector<Case> cases = {
        {"server error with a catalogue body", reply(500, R"({"serviceLinks": {"kelvo": "https://bad.example"}})")},
        {"not JSON", reply(200, "<html>maintenance</html>", "text/html")},
        {"broken JSON", reply(200, R"({"serviceLinks": {"kelvo": )")},
        {"JSON that is no catalogue", reply(200, R"(["https://bad.example"])")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        setReply(test.canned);
        const Fetched answer = fetch(*program->catalogue, CatalogType::Full, "");
        EXPECT_FALSE(answer.result.isSuccess());
        EXPECT_EQ(program->catalogue->getServiceUrlByType(27, ""), "https://kelvo.maker.example/v1");
        EXPECT_EQ(program->stored(), stored);
    }
}

// A catalogue fetch belongs to the sign-in attempt that asked for it. One that answers after its
// attempt was left, or replaced by the next one whose catalogue was applied, is reported to its
// caller as dropped and applies nothing; the registration's full catalogue and a fetch whose
// attempt still runs are applied whenever they come.
TEST_F(Discovery, ALateCatalogueAppliesOnlyWhileItsAttemptRuns)
{
    enum class Then { Left, Replaced, StillRunning };
    struct Case {
        const char* name;
        CatalogType kind;
        Then then;
        bool applied;
    };
    // The rows that are not full fetches must stay first. All rows share one data folder, and once
    // a full row has stored the late catalogue, the last check of a row that expects none there
    // would find it.
    const std::vector<Case> cases = {
        {"limited, attempt left", CatalogType::LimitedByEmail, Then::Left, false},
        {"sign-in, attempt replaced", CatalogType::SignInByEmail, Then::Replaced, false},
        {"sign-in, attempt still running", CatalogType::SignInByEmail, Then::StillRunning, true},
        {"full, attempt left", CatalogType::Full, Then::Left, true},
        {"full, attempt replaced", CatalogType::Full, Then::Replaced, true},
    };
    const std::string dropLine = "A service catalogue of a sign-in attempt that was left is not applied";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture::instance().clear();
        const auto program = start();
        // Released however the test ends, so that the held request never outlives the server.
        struct Release {
            std::promise<void> promise;
            bool done = false;
            void now()
            {
                // Setting a promise twice throws, and now() is called both by the test and by the
                // destructor, so only the first call sets the value.
                if (!std::exchange(done, true)) {
                    promise.set_value();
                }
            }
            // Because release is declared after program, it is destroyed first, also when an
            // ASSERT leaves the test early. The held request is thus let go before the program
            // shuts down.
            ~Release() { now(); }
        } release;
        // A shared future can be copied into the handler and waited on by more than one request;
        // after the release, waiting returns at once.
        std::shared_future<void> released = release.promise.get_future().share();
        server->setHandler([released](const RecordedRequest& request) {
            if (request.query.find(kEmailHash) == std::string::npos) {
                released.wait();
                return reply(200, R"({"serviceLinks": {"kelvo": "https://late.maker.example/v1"}})");
            }
            return reply(200, R"({"serviceLinks": {"kelvo": "https://current.maker.example/v1"}})");
        });
        struct Late {
            std::mutex mutex;
            std::optional<dovra::Result> result; // guarded by mutex
        };
        // Shared with the completion, which may still come after an ASSERT has ended the test.
        const auto late = std::make_shared<Late>();
        // Set before the fetch, so that the fetch belongs to attempt "first".
        program->catalogue->setSignInAttempt("first");
        const size_t requestsBefore = server->requests().size();
        program->catalogue->fetchMicroServices(
            [late](const web::json::value&, const dovra::Result& result) {
                std::lock_guard lock(late->mutex);
                late->result = result;
            },
            test.kind, "late@example.org");
        // Waits until the held request has reached the server. Only then does the attempt change
        // below surely fall between the question and its answer.
        ASSERT_TRUE(testing_support::eventually([&] { return server->requests().size() == requestsBefore + 1; }));
        const std::string before = program->catalogue->getServiceUrlByType(27, "");

        if (test.then == Then::Left) {
            // An empty name means that no attempt is running.
            program->catalogue->setSignInAttempt("");
        } else if (test.then == Then::Replaced) {
            program->catalogue->setSignInAttempt("second");
            ASSERT_TRUE(
                fetch(*program->catalogue, CatalogType::LimitedByEmail, "ana.lee@example.com").result.isSuccess());
            // Shows that the second attempt's catalogue is in place before the late answer comes,
            // so a late answer applied by mistake would visibly overwrite it.
            EXPECT_EQ(program->catalogue->getServiceUrlByType(27, ""), "https://current.maker.example/v1");
        }
        // The value a dropped answer must leave alone: the current URL after a replacement,
        // otherwise the same as before.
        const std::string beforeRelease = program->catalogue->getServiceUrlByType(27, "");

        release.now();
        ASSERT_TRUE(testing_support::eventually([&] {
            std::lock_guard lock(late->mutex);
            return late->result.has_value();
        }));
        {
            std::lock_guard lock(late->mutex);
            EXPECT_EQ(late->result->isSuccess(), test.applied);
            // A dropped catalogue has its own error code, which lets the caller tell it from a
            // failed request.
            EXPECT_EQ(late->result->errorCode(), test.applied ? 0 : network::IMicroServices::kCatalogueDropped);
        }
        if (test.applied) {
            EXPECT_EQ(program->catalogue->getServiceUrlByType(27, ""), "https://late.maker.example/v1");
            EXPECT_EQ(LogCapture::instance().count(dropLine), 0u);
        } else {
            EXPECT_EQ(program->catalogue->getServiceUrlByType(27, ""), beforeRelease);
            // The drop is logged exactly once, and an applied catalogue must not log it at all.
            EXPECT_EQ(LogCapture::instance().count(dropLine), 1u);
            if (test.then == Then::Left) {
                EXPECT_EQ(beforeRelease, before);
            }
        }
        // Only the full catalogue is kept for the next run, and only when it was applied.
        EXPECT_EQ(program->stored().find("late.maker.example") != std::string::npos,
                  test.applied && test.kind == CatalogType::Full);
    }
}

// With nothing listening, the fetch must still answer, with a failure and a null body. The folder
// is new, so the service URL and the stored text are expected to be empty rather than left from an
// earlier run.
TEST_F(Discovery, AClosedPortFailsTheFetchAndChangesNothing)
{
    usePolicy("https://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()));
    const auto program = start();
    const Fetched answer = fetch(*program->catalogue, CatalogType::Full, "");
    EXPECT_FALSE(answer.result.isSuccess());
    EXPECT_TRUE(answer.body.is_null());
    EXPECT_EQ(program->catalogue->getServiceUrlByType(27, ""), "");
    EXPECT_EQ(program->stored(), "");
    // The single lookup also ends with an empty URL instead of leaving its caller waiting.
    EXPECT_EQ(serviceUrl(*program->catalogue, "a", "b"), "");
}

// Three runs share one data folder, each Program destroyed before the next starts. The first
// applies the four partial kinds, the second finds nothing kept and fetches a full catalogue, and
// the third works from the stored text without a fetch.
TEST_F(Discovery, OnlyTheFullCatalogueIsKeptForTheNextRun)
{
    {
        const auto program = start();
        setReply(reply(200, R"({"serviceLinks": {"kelvo": "https://limited.maker.example/v1"}})"));
        for (const auto kind : {CatalogType::LimitedByProximity, CatalogType::LimitedByOrg, CatalogType::LimitedByEmail,
                                CatalogType::SignInByEmail}) {
            ASSERT_TRUE(fetch(*program->catalogue, kind, "ana.lee@example.com").result.isSuccess());
        }
        // The partial catalogues do take effect in the running program; they are just not stored.
        EXPECT_EQ(program->catalogue->getServiceUrlByType(27, ""), "https://limited.maker.example/v1");
        EXPECT_EQ(program->stored(), "");
    }
    const std::string full = R"({"serviceLinks": {"kelvo": "https://kelvo.maker.example/v1"},
        "hostCatalog": {"kelvo.maker.example": [{"host": "k2.maker.example", "priority": 0}]}})";
    {
        const auto program = start();
        // The URL the first run had in memory is gone, which confirms that nothing was kept.
        EXPECT_EQ(program->catalogue->getServiceUrlByType(27, ""), "");
        setReply(reply(200, full));
        ASSERT_TRUE(fetch(*program->catalogue, CatalogType::Full, "").result.isSuccess());
        // Parsed values are compared, so a difference in spacing between the stored text and the
        // answer does not matter.
        EXPECT_EQ(web::json::value::parse(program->stored()), web::json::value::parse(full));
    }
    const auto next = start();
    EXPECT_EQ(next->catalogue->getServiceUrlByType(27, ""), "https://kelvo.maker.example/v1");
    // The host table was restored too: the group of kelvo.maker.example offers k2.maker.example,
    // and the lookup swaps the host while keeping the path "/v1".
    EXPECT_EQ(next->catalogue->hostLookup("https://kelvo.maker.example/v1", {}), "https://k2.maker.example/v1");
    // A host known only as an alternative in the table also counts as one of the service hosts.
    EXPECT_TRUE(next->catalogue->isDovraService("https://k2.maker.example/x"));
}

// A catalogue in front of a hub that holds every answer, so the test answers after the catalogue
// is gone.
struct HeldCatalogue {
    HeldCatalogue()
    {
        // Settings and hub are put into the core before the catalogue is made from it. The policy
        // is in place even earlier, being the first member.
        core->setFeatureSettingsManager(settings);
        core->setNetworkManager(hub);
        catalogue = network::createMicroServices(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)));
    }
    // Leaves two completions waiting in hub->rest, one from each operation. The counter is
    // captured by reference and must outlive any answer.
    void callBoth(std::atomic<int>& calls)
    {
        catalogue->fetchMicroServices([&calls](const web::json::value&, const dovra::Result&) { ++calls; },
                                      CatalogType::Full, "");
        catalogue->getServiceUrl("a", "b", [&calls](const std::string&) { ++calls; });
    }
    // Gives each held completion the same catalogue body. It has no "services", yet the single
    // lookup must still call its caller.
    void answerAll()
    {
        const auto body = web::json::value::parse(R"({"serviceLinks": {"kelvo": "https://kelvo.maker.example"}})");
        for (auto& completion : hub->rest) {
            completion(network::RestResponse::fromJson(200, "", body, false));
        }
        // Emptied so that a second call cannot answer the same request again.
        hub->rest.clear();
    }

    CataloguePolicy policy{CataloguePolicy::makerHosts()};
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<signin_testing::HoldingHub> hub = std::make_shared<signin_testing::HoldingHub>();
    std::shared_ptr<network::MicroServices> catalogue;
};

// Answers the same two requests once with the catalogue gone and once with it alive. The second
// half shows that the silence in the first comes from the missing catalogue and not from answers
// that never arrive.
TEST(DiscoveryLifetime, AnswersAfterTheCatalogueIsGoneCallNothing)
{
    std::atomic<int> calls{0};
    {
        // Kept in an inner scope because each HeldCatalogue owns a policy: destroyed later, this
        // one would reset the store installed for the live one.
        HeldCatalogue gone;
        gone.callBoth(calls);
        // Both requests must really be waiting in the hub, otherwise the zero calls below would
        // prove nothing.
        ASSERT_EQ(gone.hub->rest.size(), 2u);
        // Drops the test's own reference. The completions still held by the hub must cope with a
        // catalogue that no longer exists.
        gone.catalogue.reset();
        gone.answerAll();
        EXPECT_EQ(calls.load(), 0);
        EXPECT_EQ(gone.settings->getSettingValue("MICRO_SERVICES", {}), "");
    }

    // The same answers reach a live catalogue's callers, each once.
    HeldCatalogue live;
    live.callBoth(calls);
    live.answerAll();
    // The counter was still zero after the first half, so two means one call for each operation.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(live.catalogue->getServiceUrlByType(27, ""), "https://kelvo.maker.example");
    EXPECT_FALSE(live.settings->getSettingValue("MICRO_SERVICES", {}).empty());
}

} // namespace
