/*
 * Runs the contact adapter against a loopback server and checks what it sends, what it answers and
 * what it logs. Most tests build a ContactRig, set a canned reply, clear the captured log, start
 * one operation and block on an Answers object until the callback delivers. The log capture is
 * shared by the whole process, so it is cleared after the setup and before the step under test;
 * otherwise earlier lines would spoil the counts. The lifetime test swaps the server for a hub
 * that holds its answers, and the event tests call onNotification directly.
 */
#include "Services/Adapters/ContactAdapter/ContactAdapter.h"

#include "testing/LogCapture.h"
#include "testing/SignInCloudRig.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>
#include <vector>

namespace transport {
namespace {

using namespace signin_testing;
using testing_support::LogCapture;
using web::json::value;

// Compared with guid::toString() and with request paths as text, so the lower-case, hyphenated
// form matters.
constexpr const char* kUserId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOrgId = "11111111-2222-4333-8444-555555555555";

// The adapter over the real hub and request manager, every service it calls served by one
// loopback HTTPS server that trusts the run-time test authority.
struct ContactRig {
    ContactRig()
    {
        // Each service type the adapter looks up needs a URL, and all get the same server so that
        // one request list sees everything. Tests that need another address replace a single entry
        // afterwards, as with 12 for the self user and 49 for people insights.
        for (const int32_t type : {5, 7, 12, 48, 49}) {
            hub.catalogue->setServiceUrl(type, hub.server->url());
        }
        adapter = std::make_shared<ContactAdapter>(hub.core);
        // Done here because requests throw before it; the test of that case builds a bare HubRig
        // instead.
        adapter->initialize();
    }

    // Call it after the answer was awaited, or the request may not be recorded yet. A count other
    // than one fails the test but does not stop it.
    RecordedRequest onlyRequest() const
    {
        const auto requests = hub.server->requests();
        EXPECT_EQ(requests.size(), 1u);
        // EXPECT_EQ lets the test go on, and back() on an empty list would be undefined behaviour,
        // so an empty request stands in.
        return requests.empty() ? RecordedRequest{} : requests.back();
    }

    HubRig hub;
    std::shared_ptr<ContactAdapter> adapter;
};

using NameAnswer = std::pair<NameChangeStatus, dovra::Result>;
using SelfAnswer = std::pair<int, AdapterParticipant>;
using ListAnswer = std::pair<std::vector<AdapterContactRecommendation>, dovra::Result>;

// Answers holds a single value per call, so the collect overloads pack a callback's two arguments
// into a pair. They copy the completion and do not refer to `answers` themselves. The answer type
// picks the overload.
IContactAdapter::NameChangeCompletion collect(Answers<NameAnswer>& answers)
{
    return [completion = answers.completion()](NameChangeStatus status, dovra::Result result) {
        completion({status, result});
    };
}

IContactAdapter::SelfUserCompletion collect(Answers<SelfAnswer>& answers)
{
    return [completion = answers.completion()](int code, AdapterParticipant participant) {
        completion({code, std::move(participant)});
    };
}

IContactAdapter::RecommendationsCompletion collect(Answers<ListAnswer>& answers)
{
    return [completion = answers.completion()](std::vector<AdapterContactRecommendation> list, dovra::Result result) {
        completion({std::move(list), result});
    };
}

// An absent body becomes JSON null, which lets the golden table write "" for requests that send
// none. Parsing throws on a malformed body, which fails the test.
value bodyOf(const RecordedRequest& request)
{
    return request.body.empty() ? value::null() : value::parse(request.body);
}

// Pins down method, path, query and body of each operation in one table. A new operation needs a
// row here, with a callback that ends in an Answers<dovra::Result> so that the shared loop can
// wait for it.
TEST(ContactAdapterRequests, EachOperationSendsItsGoldenRequest)
{
    struct Golden {
        const char* operation;
        std::function<void(ContactAdapter&, Answers<dovra::Result>&)> call;
        const char* method;
        std::string path;
        std::string body;
    };
    const dovra::guid user(kUserId);
    const dovra::guid org(kOrgId);
    const std::string scim = std::string("/identity/scim/v1/Users/") + kUserId;
    // Common to the four rows that patch the user's identity record; each body adds its own
    // members after it.
    const std::string schemas =
        R"("schemas": ["urn:scim:schemas:core:1.0", "urn:scim:schemas:extension:varen:quarvel:1.0"])";
    // Drops the name-change status and passes on the result, since these rows care about the
    // request and need the callback just as a signal.
    const auto ignoreName = [](Answers<dovra::Result>& answers) {
        return [completion = answers.completion()](NameChangeStatus, dovra::Result result) { completion(result); };
    };
    const Golden rows[] = {
        {"getSelfUser",
         [](ContactAdapter& a, Answers<dovra::Result>& r) {
             // The outcome is thrown away and a default Result sent instead, because the loop
             // waits for one answer type whatever the operation returns.
             a.getSelfUser([c = r.completion()](int, AdapterParticipant) { c(dovra::Result()); });
         },
         "GET", "/users", ""},
        {"setSelfUserName", [&](ContactAdapter& a, Answers<dovra::Result>& r) { a.setSelfUserName("  Mary ", ignoreName(r)); },
         "PATCH", "/users/user", R"({"displayName": "  Mary "})"},
        {"setSelfUserInfo",
         [&](ContactAdapter& a, Answers<dovra::Result>& r) { a.setSelfUserInfo(user, "  Mary   Ann Smith ", ignoreName(r)); },
         "PATCH", scim,
         "{" + schemas + R"(, "name": {"givenName": "Mary   Ann", "familyName": "Smith"}, "displayName": "Mary   Ann Smith"})"},
        {"setSelfPronouns keeping the value",
         [&](ContactAdapter& a, Answers<dovra::Result>& r) { a.setSelfPronouns(user, "she/her", "ORG", false, r.completion()); },
         "PATCH", scim, "{" + schemas + R"(, "pronouns": {"visibility": "ORG"}})"},
        {"setSelfPronouns removing the value",
         [&](ContactAdapter& a, Answers<dovra::Result>& r) { a.setSelfPronouns(user, "", "ORG", true, r.completion()); },
         "PATCH", scim, "{" + schemas + R"(, "meta": {"attributes": ["pronouns"]}})"},
        {"setSelfPronouns setting the value",
         [&](ContactAdapter& a, Answers<dovra::Result>& r) { a.setSelfPronouns(user, "she/her", "ALL", true, r.completion()); },
         "PATCH", scim, "{" + schemas + R"(, "pronouns": {"value": "she/her", "visibility": "ALL"}})"},
        {"setSelfCoverImage",
         [](ContactAdapter& a, Answers<dovra::Result>& r) { a.setSelfCoverImage("https://img.example/c.png", r.completion()); },
         "PATCH", "/coverImages/users/me", R"({"avatarUrl": "https://img.example/c.png"})"},
        {"removeSelfCoverImage", [](ContactAdapter& a, Answers<dovra::Result>& r) { a.removeSelfCoverImage(r.completion()); },
         "DELETE", "/coverImages/users/me", ""},
        {"deleteSelfUser (organisation first)",
         [&](ContactAdapter& a, Answers<dovra::Result>& r) {
             // The method takes the user first, but the path names the organisation first; with
             // two GUIDs a swap would be easy to miss.
             a.deleteSelfUser(user, org, [c = r.completion()](bool) { c(dovra::Result()); });
         },
         "DELETE", std::string("/organization/") + kOrgId + "/users/" + kUserId, ""},
        {"getContactRecommendations",
         [](ContactAdapter& a, Answers<dovra::Result>& r) {
             a.getContactRecommendations("me@example.com", 7,
                                         [c = r.completion()](auto, dovra::Result result) { c(result); });
         },
         "POST", "/graph.listOneOnOneRecommendations", R"({"source_email": "me@example.com", "count": 7})"},
    };
    // A new rig for each row gives an empty request list, so onlyRequest sees this row's request
    // alone.
    for (const Golden& row : rows) {
        SCOPED_TRACE(row.operation);
        ContactRig rig;
        LogCapture::instance().clear();
        Answers<dovra::Result> answers;
        row.call(*rig.adapter, answers);
        // Blocks until the callback ran, so both the request and the adapter's log lines can be
        // checked after it.
        answers.wait();
        // Neither the host nor a path with the user's ids is described in the log.
        EXPECT_TRUE(LogCapture::instance().neverMentions("127.0.0.1"));
        EXPECT_TRUE(LogCapture::instance().neverMentions(row.path));
        const RecordedRequest request = rig.onlyRequest();
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.rawPath, row.path);
        EXPECT_EQ(request.query, "");
        // Both sides are compared as parsed JSON, so spacing inside the expected strings does not
        // matter.
        EXPECT_EQ(bodyOf(request), row.body.empty() ? value::null() : value::parse(row.body));
    }
}

// The rows cover a run of inner blanks, a plain name, a single word and the empty name. A single
// word has no blank left after trimming, so all of it is the given name and the family name is
// empty.
TEST(ContactAdapterRequests, NameSplittersTakeTheLastBlankOfTheTrimmedName)
{
    ContactRig rig;
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"  Mary   Ann Smith ", "Mary   Ann", "Smith"},
        {"Mary Ann Smith", "Mary Ann", "Smith"},
        {" Cher ", "Cher", ""},
        {"", "", ""},
    };
    for (const auto& [name, given, family] : rows) {
        EXPECT_EQ(rig.adapter->extractGivenName(name), given) << name;
        EXPECT_EQ(rig.adapter->extractFamilyName(name), family) << name;
    }
}

// Scheme, host and port 8443 are dropped along with the slash after them, while the closing slash
// stays. The URL is set after initialize() and still takes effect, so the adapter must not keep an
// earlier one.
TEST(ContactAdapterRequests, PeopleInsightsPathIsTheServiceUrlAfterItsHost)
{
    ContactRig rig;
    rig.hub.catalogue->setServiceUrl(49, "https://insights.example:8443/people/v1/");
    EXPECT_EQ(rig.adapter->getPeopleInsightsPath(), "people/v1/");
}

// Uses HubRig directly because ContactRig already initializes. The error has to come as an
// exception on the calling thread: no request leaves and the callback is not run as a second
// report.
TEST(ContactAdapterRequests, ARequestBeforeInitializeThrowsTheExpiredReferenceToTheCaller)
{
    HubRig hub;
    const auto adapter = std::make_shared<ContactAdapter>(hub.core);
    std::atomic<int> calls{0};
    EXPECT_THROW(adapter->getSelfUser([&calls](int, AdapterParticipant) { ++calls; }),
                 dovra::expired_reference_exception);
    // The null completion and null ids are harmless here, since the exception comes before either
    // is used.
    EXPECT_THROW(adapter->deleteSelfUser({}, {}, nullptr), dovra::expired_reference_exception);
    EXPECT_TRUE(hub.server->requests().empty());
    EXPECT_EQ(calls.load(), 0);
}

// Both ways of changing the name must map the HTTP status alike, 403 being the only one that gives
// NotAuthorized. They also share their log lines, so one table serves both.
TEST(ContactAdapterAnswers, NameChangesTellForbiddenFromOtherFailures)
{
    struct Row {
        uint16_t status;
        NameChangeStatus expected;
        const char* line;
        const char* level;
    };
    const Row rows[] = {
        {200, NameChangeStatus::Success, nullptr, nullptr},
        {403, NameChangeStatus::NotAuthorized, "Not having credentials to set self user name.", "Warn"},
        {500, NameChangeStatus::Failed, "Failed set self user name.", "Error"},
    };
    for (const Row& row : rows) {
        for (const bool scim : {false, true}) {
            SCOPED_TRACE(std::to_string(row.status) + (scim ? " setSelfUserInfo" : " setSelfUserName"));
            ContactRig rig;
            rig.hub.setReply(row.status, "{}");
            LogCapture::instance().clear();
            Answers<NameAnswer> answers;
            if (scim) {
                rig.adapter->setSelfUserInfo(dovra::guid(kUserId), "Mary", collect(answers));
            } else {
                rig.adapter->setSelfUserName("Mary", collect(answers));
            }
            const NameAnswer answer = answers.wait();
            EXPECT_EQ(answer.first, row.expected);
            EXPECT_EQ(answer.second.isSuccess(), row.status == 200);
            if (row.line) {
                EXPECT_EQ(answer.second.httpStatusCode(), row.status);
                EXPECT_EQ(LogCapture::instance().count(row.line, row.level), 1u);
            }
        }
    }
}

// Pronouns have no status of their own: the caller tells 403 from 500 by the result's HTTP code,
// and the difference shows otherwise only in the log text and level.
TEST(ContactAdapterAnswers, PronounFailuresLogByStatusAndEveryAnswerReachesTheCaller)
{
    const std::tuple<uint16_t, const char*, const char*> rows[] = {
        {403, "Not having credentials to set self pronoun.", "Warn"},
        {500, "Failed to set self pronoun.", "Error"},
    };
    for (const auto& [status, line, level] : rows) {
        ContactRig rig;
        rig.hub.setReply(status, "{}");
        LogCapture::instance().clear();
        Answers<dovra::Result> answers;
        rig.adapter->setSelfPronouns(dovra::guid(kUserId), "x", "ORG", true, answers.completion());
        EXPECT_EQ(answers.wait().httpStatusCode(), status);
        EXPECT_EQ(LogCapture::instance().count(line, level), 1u);
    }
}

// A 404 counts as a failure: the caller gets false and one Error line is written, although the
// service no longer knows the user. A 204 gives true and logs no error.
TEST(ContactAdapterAnswers, DeleteAnswersWhetherTheUserIsGone)
{
    for (const uint16_t status : {uint16_t{204}, uint16_t{404}}) {
        ContactRig rig;
        rig.hub.setReply(status, "");
        LogCapture::instance().clear();
        Answers<bool> answers;
        rig.adapter->deleteSelfUser(dovra::guid(kUserId), dovra::guid(kOrgId), answers.completion());
        EXPECT_EQ(answers.wait(), status == 204);
        EXPECT_EQ(LogCapture::instance().count("Failed to delete user with code: ", "Error"), status == 204 ? 0u : 1u);
    }
}

// The body gives each checked field a value of its own, so a mix-up between members would show.
// The linked account is there for the count in the log.
TEST(ContactAdapterAnswers, SelfUserIsReadAndItsNameMaskedInLaterLines)
{
    ContactRig rig;
    rig.hub.setReply(200, std::string(R"({"displayName": "Zebulon Quist", "emails": ["zq@example.com"], "id": ")") +
                              kUserId + R"(", "orgId": ")" + kOrgId +
                              R"(", "extLinkedAccts": [{"providerID": "p", "accountGUID": "g", "status": "active"}]})");
    LogCapture::instance().clear();
    Answers<SelfAnswer> answers;
    rig.adapter->getSelfUser(collect(answers));
    const SelfAnswer answer = answers.wait();
    EXPECT_EQ(answer.first, 0);
    EXPECT_EQ(answer.second.displayName, "Zebulon Quist");
    EXPECT_EQ(answer.second.email, "zq@example.com");
    EXPECT_EQ(answer.second.id.toString(), kUserId);
    EXPECT_EQ(answer.second.orgId.toString(), kOrgId);
    // The adapter logs this row of plus signs exactly once for the answer; the test holds it to
    // that text and to the Debug level.
    EXPECT_EQ(LogCapture::instance().count("++++++++++++++++++++++++++++++++++++", "Debug"), 1u);
    EXPECT_EQ(LogCapture::instance().count("Found externally linked accounts: 1", "Debug"), 1u);
    // Logged by the test itself, after the answer: the name must by then be known to the masking,
    // so even lines from unrelated code show asterisks.
    DOVRA_LOG_INFO("greeting Zebulon Quist");
    EXPECT_TRUE(LogCapture::instance().contains("greeting ********"));
    // Looks at everything captured since the clear, so it also proves that the adapter did not
    // write the name before the masking took hold.
    EXPECT_TRUE(LogCapture::instance().neverMentions("Zebulon Quist"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("127.0.0.1"));
}

// The code and the record are independent: a 404 is passed on as the code while the body is still
// parsed. The name arrives under `name`, which the reader accepts as a display name.
TEST(ContactAdapterAnswers, AnErrorAnswerStillCarriesWhatItsBodyHeld)
{
    ContactRig rig;
    rig.hub.setReply(404, std::string(R"({"name": "Ghost", "id": ")") + kUserId + R"("})");
    LogCapture::instance().clear();
    Answers<SelfAnswer> answers;
    rig.adapter->getSelfUser(collect(answers));
    const SelfAnswer answer = answers.wait();
    EXPECT_EQ(answer.first, 404);
    EXPECT_EQ(answer.second.displayName, "Ghost");
    EXPECT_EQ(answer.second.id.toString(), kUserId);
    EXPECT_EQ(LogCapture::instance().count("Error occurred when looking up self against QV: statusCode=404", "Error"), 1u);
}

// Three kinds of broken answer, each with its own source for the code: the HTTP status, a fixed
// code for a body that is not JSON, and a fixed code for a connection that was never made.
TEST(ContactAdapterAnswers, BadAnswersGiveTheirCodesAndEmptyRecords)
{
    {
        SCOPED_TRACE("self user that is not JSON");
        ContactRig rig;
        rig.hub.setReply([](const RecordedRequest&) { return jsonReply(502, "<html>bad gateway</html>", "text/html"); });
        Answers<SelfAnswer> answers;
        rig.adapter->getSelfUser(collect(answers));
        const SelfAnswer answer = answers.wait();
        // The unreadable body does not replace the HTTP status as the code; it only leaves the
        // record empty.
        EXPECT_EQ(answer.first, 502);
        EXPECT_EQ(answer.second.displayName, "");
        EXPECT_TRUE(answer.second.id.isNull());
    }
    {
        SCOPED_TRACE("recommendations that are not JSON");
        ContactRig rig;
        rig.hub.setReply([](const RecordedRequest&) { return jsonReply(200, "plain", "text/plain"); });
        LogCapture::instance().clear();
        Answers<ListAnswer> answers;
        rig.adapter->getContactRecommendations("me@example.com", 3, collect(answers));
        const ListAnswer answer = answers.wait();
        EXPECT_TRUE(answer.first.empty());
        // HTTP status 200 alone is not success for recommendations. A body that is not JSON turns
        // it into a failure with code 1505 and an empty list.
        EXPECT_EQ(answer.second.errorCode(), 1505);
        EXPECT_FALSE(answer.second.isSuccess());
        EXPECT_EQ(LogCapture::instance().count(
                      "[PeopleInsights graph.listOneOnOneRecommendations] Response does not have JSON", "Warn"),
                  1u);
    }
    {
        SCOPED_TRACE("a closed port");
        ContactRig rig;
        // Changed after the rig was initialized, and only for the service that getSelfUser calls.
        // Nothing listens on the port, so no HTTP status exists and the caller receives 12029
        // instead.
        rig.hub.catalogue->setServiceUrl(12, "https://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()));
        Answers<SelfAnswer> answers;
        rig.adapter->getSelfUser(collect(answers));
        EXPECT_EQ(answers.wait().first, 12029);
    }
}

// Separates two outcomes: whether the request succeeded, and whether the reader found a list,
// which travels as the result's value. A body without `neighbors` is therefore a success with the
// value false.
TEST(ContactAdapterAnswers, RecommendationsCarryTheReadersOutcomeOrTheFailure)
{
    const std::string listed = std::string(R"({"neighbors": [{"email": "a@x", "user_id": ")") + kUserId + R"("}]})";
    struct Row {
        uint16_t status;
        std::string body;
        size_t count;
        bool success;
        std::optional<bool> value;
    };
    const Row rows[] = {
        {200, listed, 1, true, true},
        {200, R"({"other": []})", 0, true, false},
        {503, listed, 0, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body + " " + std::to_string(row.status));
        ContactRig rig;
        rig.hub.setReply(row.status, row.body);
        LogCapture::instance().clear();
        Answers<ListAnswer> answers;
        rig.adapter->getContactRecommendations("me@example.com", 3, collect(answers));
        const ListAnswer answer = answers.wait();
        EXPECT_EQ(answer.first.size(), row.count);
        EXPECT_EQ(answer.second.isSuccess(), row.success);
        EXPECT_EQ(answer.second.value(), row.value);
        // Even the success without a list logs its count, as 0.
        if (row.success) {
            EXPECT_EQ(LogCapture::instance().count("success response with count:[" + std::to_string(row.count) + "]",
                                                   "Debug"),
                      1u);
        } else {
            EXPECT_EQ(answer.second.httpStatusCode(), 503);
            EXPECT_EQ(LogCapture::instance().count(
                          "[PeopleInsights graph.listOneOnOneRecommendations] Response error: 503", "Error"),
                      1u);
        }
    }
}

// The hub keeps every completion, so the test decides when the adapter hears back; each answer runs
// on the test thread, so when answerAll returns every handler has finished.
TEST(ContactAdapterLifetime, AnswersAfterTheAdapterIsGoneReachOnlyTheDisplayNameCaller)
{
    auto core = std::make_shared<testing_support::FakeCoreFramework>();
    auto hub = std::make_shared<HoldingHub>();
    core->setNetworkManager(hub);
    // The test holds the only strong reference the outcome relies on, so reset() below really ends
    // the adapter while its requests are open.
    auto adapter = std::make_shared<ContactAdapter>(core);
    adapter->initialize();
    std::vector<std::string> called;
    std::mutex mutex;
    const auto note = [&](const char* name) {
        std::lock_guard lock(mutex);
        called.push_back(name);
    };
    adapter->getSelfUser([&](int, AdapterParticipant) { note("getSelfUser"); });
    adapter->setSelfUserName("n", [&](NameChangeStatus, dovra::Result) { note("setSelfUserName"); });
    // Also changes the name and takes the same callback type, yet its caller is not reached once
    // the adapter is gone. Only setSelfUserName has that exception.
    adapter->setSelfUserInfo({}, "n", [&](NameChangeStatus, dovra::Result) { note("setSelfUserInfo"); });
    adapter->setSelfPronouns({}, "p", "v", true, [&](dovra::Result) { note("setSelfPronouns"); });
    adapter->setSelfCoverImage("u", [&](dovra::Result) { note("setSelfCoverImage"); });
    adapter->removeSelfCoverImage([&](dovra::Result) { note("removeSelfCoverImage"); });
    adapter->deleteSelfUser({}, {}, [&](bool) { note("deleteSelfUser"); });
    adapter->getContactRecommendations("e", 1, [&](auto, dovra::Result) { note("getContactRecommendations"); });
    // Stops the test unless all eight requests are waiting. With fewer, a missing name in `called`
    // could mean the request was never made rather than that its answer was dropped.
    ASSERT_EQ(hub->rest.size(), 8u);
    adapter.reset();
    hub->answerAll();
    // Exact comparison: it fails if another callback runs, and also if the one expected runs
    // twice.
    EXPECT_EQ(called, std::vector<std::string>{"setSelfUserName"});
}

// The request is sent even though nobody will receive the answer. Without a callback there is
// nothing to wait on, so the test polls the log for the warning.
TEST(ContactAdapterLifetime, AnEmptyRecommendationsCallbackIsNoticedWhenTheAnswerArrives)
{
    ContactRig rig;
    LogCapture::instance().clear();
    rig.adapter->getContactRecommendations("me@example.com", 3, nullptr);
    EXPECT_TRUE(eventually([&] { return LogCapture::instance().contains("No callback function provided", "Warn"); }));
    EXPECT_EQ(rig.hub.server->requests().size(), 1u);
}

// Flattens each call into one line of text, so a single comparison checks both the arguments and
// the number of calls. The bool prints as 0 or 1: sequence 2, not finished, one result gives "<id>
// 2 0 1".
class LookupListener : public IContactAdapterCallback {
public:
    void onDirectoryLookupResult(const dovra::guid& requestId, int sequence, bool finished,
                                 const DirectoryLookupResult& result) override
    {
        calls.emplace_back(requestId.toString() + " " + std::to_string(sequence) + " " + std::to_string(finished) +
                           " " + std::to_string(result.results.size()));
    }
    std::vector<std::string> calls;
};

// `data` must be JSON text, not a plain string, as it is pasted in unquoted.
value event(const std::string& data) { return value::parse(R"({"data": )" + data + "}"); }

// Request id, sequence and finished flag must all be present before a listener hears of a lookup.
// The first event lacks the sequence, the second has all three.
TEST(ContactAdapterEvents, DirectoryLookupsReachTheListenersAndIncompleteOnesNobody)
{
    ContactRig rig;
    const auto listener = std::make_shared<LookupListener>();
    rig.adapter->registerCallback(listener);
    const auto deliver = [&](const value& json) {
        rig.adapter->onNotification(json, value::null(), network::NotificationDataSource{}, "directory");
    };

    LogCapture::instance().clear();
    deliver(event(std::string(R"({"eventType": "directory.lookup", "requestId": ")") + kUserId +
                  R"(", "finished": true})"));
    // Checked straight after the call, with no waiting: listeners run on the thread that delivers
    // the event, here the test's own.
    EXPECT_TRUE(listener->calls.empty());
    EXPECT_EQ(LogCapture::instance().count("hasFinished: 1, hasRequestId: 1hasSequence :0", "Error"), 1u);

    LogCapture::instance().clear();
    // `finished` is false here on purpose: it is the flag's presence that counts, not its value,
    // so a partial result is still passed on. The one entity and the one missing id give the
    // counts 1 and 1 in the log line.
    deliver(event(std::string(R"({"eventType": "directory.lookup", "requestId": ")") + kUserId +
                  R"(", "sequence": 2, "finished": false, "lookupResult": {"entities": [{"id": ")" + kOrgId +
                  R"(", "type": "PERSON"}], "entitiesNotFound": [")" + kUserId + R"("]}})"));
    EXPECT_EQ(listener->calls, std::vector<std::string>{std::string(kUserId) + " 2 0 1"});
    EXPECT_EQ(LogCapture::instance().count(std::string("Notifying for requestId: ") + kUserId +
                                               ", sequenceNumber : 2, finished : 0, numResults : 1(QV) + 0(Org), "
                                               "notFoundIds num : 1",
                                           "Debug"),
              1u);
    EXPECT_TRUE(LogCapture::instance().contains("Received quorel event for directory lookup", "Debug"));
}

// Each row is one member more complete than the last, and each must stop at its own warning: no
// data, an event type that is a number, no current version, no previous version.
TEST(ContactAdapterEvents, OtherEventsOnlyLogWhatTheyLack)
{
    ContactRig rig;
    const auto listener = std::make_shared<LookupListener>();
    rig.adapter->registerCallback(listener);
    struct Row {
        std::string json;
        const char* line;
        const char* level;
    };
    const Row rows[] = {
        {R"({"other": 1})", "Missing contact event data field", "Warn"},
        {R"({"data": {"eventType": 5}})", "Missing correct contact event type field", "Warn"},
        {R"({"data": {"eventType": "contact.user_contacts_added"}})", "currentServerVersion is null, return", "Warn"},
        {R"({"data": {"eventType": "contact.user_contacts_added", "currentVersion": "2"}})",
         "previousServerVersion is null, return", "Warn"},
    };
    for (const Row& row : rows) {
        LogCapture::instance().clear();
        rig.adapter->onNotification(value::parse(row.json), value::null(), network::NotificationDataSource{}, "contact");
        EXPECT_EQ(LogCapture::instance().count(row.line, row.level), 1u) << row.json;
    }

    // Both versions: the type's Debug line and nothing else.
    LogCapture::instance().clear();
    rig.adapter->onNotification(
        event(R"({"eventType": "contact.user_contacts_added", "currentVersion": "2", "previousVersion": "1"})"),
        value::null(), network::NotificationDataSource{}, "contact");
    // Comparing the complete log shows that a valid event triggers no warning and no further work
    // that logs; together with the empty listener it shows that contact events are not passed on.
    const auto lines = LogCapture::instance().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Contacts eventType = contact.user_contacts_added");
    EXPECT_EQ(lines[0].level, "Debug");
    EXPECT_TRUE(listener->calls.empty());
}

} // namespace
} // namespace transport
