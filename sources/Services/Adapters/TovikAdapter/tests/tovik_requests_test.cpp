/*
 * Checks what TovikAdapter puts on the wire and how it turns the server's reply into a callback
 * answer. Helpers flatten the differing callback signatures into one line of text, and small
 * factories wrap the operations as a Call, so a single table can hold them side by side. The
 * fixture installs a row's canned reply, runs its Call and compares the recorded request and the
 * answer text. Further tests cover a request header, a port nobody listens on and the log lines.
 */
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"
#include "testing/LogCapture.h"
#include "testing/SignInCloudRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace signin_testing;
using Done = std::function<void(const std::string&)>;

// The three ids differ, so swapped arguments show up in the compared paths. personalCall repeats
// kOrg as a UTF-16 default argument, and the two must stay equal.
constexpr const char* kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kAccount = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kUser = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Rows state only whether an id came back: empty gives "-", anything else "set".
std::string tracking(const std::string& id)
{
    return id.empty() ? "-" : "set";
}

std::string guidText(const dovra::guid& id)
{
    return id.isNull() ? "null" : id.toString();
}

// The binding is written out on failures too, so a failing row also proves that no binding data
// came along: its tail reads "url= conv= created=0 creator=null/".
std::string bindText(const ITovikAdapter::callbackResponse& response, const transport::TovikBindingResponse& binding)
{
    return "r=" + std::to_string(response.result) + " t=" + tracking(response.trackingId) + " url=" +
           binding.bindingUrl + " conv=" + binding.conversationUrl + " created=" + std::to_string(binding.created) +
           " creator=" + guidText(binding.creator.userId) + "/" + binding.creator.name;
}

// Empty fields stay empty between the bars. A device holding only the product "Board" reads
// "[null||Board|||-]": null identifier, no status, the product, no type, no description, not a
// peripheral.
std::string devicesText(ITovikAdapter::TARSKCallbackResult result,
                        const std::vector<transport::PersonalDeviceResponse>& devices)
{
    std::string text = "r=" + std::to_string(result) + " n=" + std::to_string(devices.size());
    for (const auto& device : devices) {
        text += " [" + guidText(device.deviceIdentifier) + "|" + device.connectionStatus + "|" + device.product +
                "|" + device.type + "|" + device.userDescription + "|" + (device.isPeripheral ? "p" : "-") + "]";
    }
    return text;
}

// Each request kind as the row calls it, its answer written as text.
using Call = std::function<void(const TovikAdapter&, const std::string& base, Done)>;

// Captures by value because the Call is stored in a row and runs after these parameters are gone.
// The fixed true is what the rows expect as "bindBeforeBric".
Call bindCall(std::string spaceId, std::string conversation, std::string kms)
{
    return [=](const TovikAdapter& adapter, const std::string& base, Done done) {
        adapter.bind(base, spaceId, {conversation, kms, true},
                     [done](ITovikAdapter::callbackResponse response, const transport::TovikBindingResponse& binding) {
                         done(bindText(response, binding));
                     });
    };
}

Call unbindCall(std::string bindingUrl, std::string kms)
{
    return [=](const TovikAdapter& adapter, const std::string& base, Done done) {
        adapter.unbind(base, bindingUrl, kms, [done](ITovikAdapter::callbackResponse response) {
            done("r=" + std::to_string(response.result) + " t=" + tracking(response.trackingId));
        });
    };
}

// The pointer to a const member function lets one factory serve the volume steps and the audio and
// video mute operations, which share this signature.
Call actionCall(void (TovikAdapter::*operation)(const std::string&, const std::string&, ITovikAdapter::ActionCallback)
                    const,
                std::string spaceId)
{
    return [=](const TovikAdapter& adapter, const std::string& base, Done done) {
        (adapter.*operation)(base, spaceId,
                             [done](ITovikAdapter::BindCallbackResult result) { done("r=" + std::to_string(result)); });
    };
}

Call volumeCall(std::string spaceId, int level)
{
    return [=](const TovikAdapter& adapter, const std::string& base, Done done) {
        adapter.setVolume(base, spaceId, level,
                          [done](ITovikAdapter::BindCallbackResult result) { done("r=" + std::to_string(result)); });
    };
}

// The account is passed before the organization, while the expected path names the organization
// first.
Call presenceCall()
{
    return [](const TovikAdapter& adapter, const std::string& base, Done done) {
        adapter.requestTarskDeviceStatus(base, dovra::guid(kAccount), dovra::guid(kOrg),
                                         [done](ITovikAdapter::BindCallbackResult result, const std::string& status) {
                                             done("r=" + std::to_string(result) + " s=" + status);
                                         });
    };
}

// A missing document is written as "none", which keeps a failed listing apart from a successful
// empty one, "{}".
Call spacesCall()
{
    return [](const TovikAdapter& adapter, const std::string& base, Done done) {
        adapter.getTovikSpaces(base, [done](ITovikAdapter::BindCallbackResult result,
                                            const transport::TovikSpaceDocumentResponse& spaces) {
            done("r=" + std::to_string(result) + " doc=" + (spaces.document ? spaces.document->serialize() : "none"));
        });
    };
}

// Covers both overloads of getPersonalDevices. `organization` counts only when wideOrganization is
// true; its default equals kOrg, so both forms are expected to give the same path.
Call personalCall(bool wideOrganization, std::u16string organization = u"0f8fad5b-d9cb-469f-a165-70867728950e")
{
    // The operation takes no base, so the closed-port test, which works by passing another base,
    // cannot include it.
    return [=](const TovikAdapter& adapter, const std::string&, Done done) {
        auto callback = [done](ITovikAdapter::TARSKCallbackResult result,
                               const std::vector<transport::PersonalDeviceResponse>& devices) {
            done(devicesText(result, devices));
        };
        if (wideOrganization) {
            adapter.getPersonalDevices(dovra::guid(kUser), organization, callback);
        } else {
            adapter.getPersonalDevices(dovra::guid(kUser), dovra::guid(kOrg), callback);
        }
    };
}

struct Row {
    const char* name;
    Call call;
    CannedReply reply;
    // "METHOD raw-path[?query]" as the server saw it; empty when nothing may be sent.
    std::string sent;
    // The JSON body sent, compared as JSON; empty for none.
    std::string body;
    std::string answer;
};

// A refusal has no tracking id (t=-), whereas a bind that was sent and failed gives t=set, so the
// texts tell the two apart.
const std::string kRefusedBinding = "r=1 t=- url= conv= created=0 creator=null/";
const std::string kMuteTail = "/audio/microphones/actions/mute/invoke";

struct TovikRequests : ::testing::Test {
    TovikRequests()
    {
        // Personal-device calls take no base URL, so the adapter has to find the address itself;
        // the rig's server is registered before initialize() runs.
        rig.catalogue->setServiceUrl(44, rig.server->url());
        adapter = std::make_shared<TovikAdapter>(dovra::handle<network::INetworkManager>(rig.hub));
        adapter->initialize();
    }

    // An empty `sent` demands an immediate answer and no traffic; otherwise exactly one request is
    // compared piece by piece. The ASSERTs return from this function only, so a failing row does
    // not stop the rows after it.
    void check(const Row& row, const std::string& base)
    {
        SCOPED_TRACE(row.name);
        rig.setReply([reply = row.reply](const RecordedRequest&) { return reply; });
        // The server's list keeps growing over the rows of a test, so a row is judged by the
        // increase.
        const size_t before = rig.server->requests().size();
        Answers<std::string> answers;
        row.call(*adapter, base, answers.completion());
        if (row.sent.empty()) {
            // A refusal answers before the call returns.
            ASSERT_EQ(answers.count(), 1u);
            // The count above already proved that the answer is there, so wait() has nothing left
            // to wait for.
            EXPECT_EQ(answers.wait(), row.answer);
            EXPECT_EQ(rig.server->requests().size(), before);
            return;
        }
        // wait() has to come before the count, since this answer may arrive after the call
        // returned. A count of 2 would mean the callback ran twice.
        EXPECT_EQ(answers.wait(), row.answer);
        EXPECT_EQ(answers.count(), 1u);
        const auto seen = rig.server->requests();
        // A repeated request after a 429 or 503 would fail its row here, and the ASSERT keeps
        // back() off an empty list.
        ASSERT_EQ(seen.size(), before + 1);
        const RecordedRequest& request = seen.back();
        // The raw path keeps its percent escapes, which lets a row tell %2F inside one segment
        // from a real separator.
        EXPECT_EQ(request.method + " " + request.rawPath + (request.query.empty() ? "" : "?" + request.query),
                  row.sent);
        if (row.body.empty()) {
            EXPECT_EQ(request.body, "");
        } else {
            // Parsing both sides makes spacing and member order irrelevant, but types still count:
            // "35" and 35 differ.
            EXPECT_EQ(web::json::value::parse(request.body), web::json::value::parse(row.body)) << request.body;
        }
    }

    // Members are destroyed in reverse order, so the adapter's pointer is released while the rig's
    // hub still exists.
    HubRig rig;
    std::shared_ptr<TovikAdapter> adapter;
};

// Across the operations the rows expect 400 as r=1, 401 as r=2, 403 as r=3, 404 as r=4, 409 as
// r=5, 429 as r=6 and 503 as r=11. A local refusal is r=1 as well, so `sent` is what separates it
// from a 400.
TEST_F(TovikRequests, EachOperationSendsItsRequestAndMapsTheAnswer)
{
    // Success is a particular status and not the whole 2xx range: bind takes 200 and answers 201
    // with r=11, while unbind takes 204 and answers 200 with r=11.
    const CannedReply created = jsonReply(201, "{}");
    // The result for an unparsable 200 depends on the operation: bind and presence give r=11,
    // personal devices r=4.
    const CannedReply notJson = jsonReply(200, "not json", "text/plain");
    CannedReply noContent;
    noContent.status = 204;
    // "created" may come as a string or a number, "42" giving 42 and 7 giving 7, and a 200 without
    // a creator still succeeds.
    const std::string bindingPath = "POST /spaces/space-1/bindings";
    const std::string bindBody = R"({"conversationUrl":"conv","kmsMessage":"kms","bindBeforeBric":true})";
    // Several devices become one status: SLEEPING, CONNECTED_WITH_ISSUES, CONNECTED gives
    // CONNECTED_WITH_ISSUES, the first connected one. With none connected the last text status
    // wins, so SLEEPING then AWAY gives AWAY; a numeric or missing status is passed over. No
    // devices gives UNKNOWN.
    const std::string presence = std::string("GET /organization/") + kOrg + "/accounts/" + kAccount + "/presence";
    // A device with missing members is kept with blanks, and the row's isPeripheral of "yes", a
    // string and not a JSON true, reads as "-".
    const std::string personal = std::string("GET /organization/") + kOrg + "/devices/?qvsUuid=" + kUser;
    // The REST library's parser keeps an object's members sorted by name, so the members are
    // named in the order they are sent.
    const std::string twoDevices =
        R"({"a-first":{"status":{"deviceIdentifier":"7c9e6679-7425-40de-944b-e07fc1f90ae7","connectionStatus":"CONNECTED"},)"
        R"("product":"Desk Pro","type":"roomdesk","userDescription":"Mine","isPeripheral":true},)"
        R"("b-second":{"product":"Board","isPeripheral":"yes"}})";
    const Row rows[] = {
        {"bind: empty space id", bindCall("", "conv", "kms"), {}, "", "", kRefusedBinding},
        {"bind: empty conversation URL", bindCall("space-1", "", "kms"), {}, "", "", kRefusedBinding},
        {"bind: empty KMS message", bindCall("space-1", "conv", ""), {}, "", "", kRefusedBinding},
        {"bind: 201 is not success", bindCall("space-1", "conv", "kms"), created, bindingPath, bindBody,
         "r=11 t=set url= conv= created=0 creator=null/"},
        {"bind: 200 without creator", bindCall("space-1", "conv", "kms"),
         jsonReply(200, R"({"bindingUrl":"b","conversationUrl":"c","created":"42"})"), bindingPath, bindBody,
         "r=0 t=- url=b conv=c created=42 creator=null/"},
        {"bind: 200 with creator", bindCall("space-1", "conv", "kms"),
         jsonReply(200, R"({"created":7,"creator":{"userId":"16fd2706-8baf-433b-82eb-8c7fada847da","name":"Ann"}})"),
         bindingPath, bindBody, "r=0 t=- url= conv= created=7 creator=16fd2706-8baf-433b-82eb-8c7fada847da/Ann"},
        {"bind: 200 not JSON", bindCall("space-1", "conv", "kms"), notJson, bindingPath, bindBody,
         "r=11 t=set url= conv= created=0 creator=null/"},
        {"bind: 409", bindCall("space-1", "conv", "kms"), jsonReply(409, "{}"), bindingPath, bindBody,
         "r=5 t=set url= conv= created=0 creator=null/"},
        {"unbind: 204, only the path from /spaces/ is sent",
         unbindCall("https://elsewhere.example/prefix/spaces/s-1/bindings/b-2?x=1#top", "kms"), noContent,
         "POST /spaces/s-1/bindings/b-2/delete", R"({"kmsMessage":"kms"})", "r=0 t=-"},
        {"unbind: 200 is not success", unbindCall("https://elsewhere.example/spaces/s-1/bindings/b-2", "kms"),
         jsonReply(200, "{}"), "POST /spaces/s-1/bindings/b-2/delete", R"({"kmsMessage":"kms"})", "r=11 t=set"},
        {"unbind: empty binding URL", unbindCall("", "kms"), {}, "", "", "r=1 t=-"},
        {"unbind: empty KMS message", unbindCall("https://e.example/spaces/s-1/bindings/b-2", ""), {}, "", "",
         "r=1 t=-"},
        {"unbind: no /spaces/", unbindCall("https://e.example/rooms/s-1/bindings/b-2", "kms"), {}, "", "", "r=1 t=-"},
        {"unbind: /spaces/ only in the query", unbindCall("https://e.example/rooms?next=/spaces/s-1", "kms"), {}, "",
         "", "r=1 t=-"},
        {"unbind: dot segment", unbindCall("https://e.example/spaces/s-1/../../admin", "kms"), {}, "", "", "r=1 t=-"},
        {"unbind: encoded dot segment", unbindCall("https://e.example/spaces/s-1/%2E%2E/admin", "kms"), {}, "", "",
         "r=1 t=-"},
        {"setVolume 35 as a string", volumeCall("space-1", 35), noContent,
         "POST /spaces/space-1/audio/volume/actions/set/invoke", R"({"level":"35"})", "r=0"},
        {"setVolume -1 as a string", volumeCall("space-1", -1), jsonReply(200, "{}"),
         "POST /spaces/space-1/audio/volume/actions/set/invoke", R"({"level":"-1"})", "r=0"},
        {"setVolume: empty space id", volumeCall("", 35), {}, "", "", "r=1"},
        {"increaseVolume", actionCall(&TovikAdapter::increaseVolume, "space-1"), noContent,
         "POST /spaces/space-1/audio/volume/actions/increase/invoke", "{}", "r=0"},
        {"decreaseVolume 403", actionCall(&TovikAdapter::decreaseVolume, "space-1"), jsonReply(403, "{}"),
         "POST /spaces/space-1/audio/volume/actions/decrease/invoke", "{}", "r=3"},
        {"mute", actionCall(&TovikAdapter::mute, "space-1"), noContent, "POST /spaces/space-1" + kMuteTail, "{}",
         "r=0"},
        {"mute: empty space id", actionCall(&TovikAdapter::mute, ""), {}, "", "", "r=1"},
        {"mute: 429", actionCall(&TovikAdapter::mute, "space-1"), jsonReply(429, "{}"),
         "POST /spaces/space-1" + kMuteTail, "{}", "r=6"},
        {"mute: 503", actionCall(&TovikAdapter::mute, "space-1"), jsonReply(503, "{}"),
         "POST /spaces/space-1" + kMuteTail, "{}", "r=11"},
        {"mute: a space id stays one segment", actionCall(&TovikAdapter::mute, "a/../b?x"), noContent,
         "POST /spaces/a%2F..%2Fb%3Fx" + kMuteTail, "{}", "r=0"},
        {"unMute 400", actionCall(&TovikAdapter::unMute, "space-1"), jsonReply(400, "{}"),
         "POST /spaces/space-1/audio/microphones/actions/un-mute/invoke", "{}", "r=1"},
        {"videoMute sends nothing", actionCall(&TovikAdapter::videoMute, "space-1"), {}, "", "", "r=1"},
        {"videoUnMute sends nothing", actionCall(&TovikAdapter::videoUnMute, "space-1"), {}, "", "", "r=1"},
        {"spaces", spacesCall(), jsonReply(200, R"({"items":[]})"), "GET /spaces", "", R"(r=0 doc={"items":[]})"},
        {"spaces 401", spacesCall(), jsonReply(401, "{}"), "GET /spaces", "", "r=2 doc=none"},
        {"presence: the walk stops at the first connected status", presenceCall(),
         jsonReply(200, R"({"devices":{"a":{"connectionStatus":"SLEEPING"},"b":{"connectionStatus":)"
                        R"("CONNECTED_WITH_ISSUES"},"c":{"connectionStatus":"CONNECTED"}}})"),
         presence, "", "r=0 s=CONNECTED_WITH_ISSUES"},
        {"presence: only another status", presenceCall(),
         jsonReply(200, R"({"devices":{"c":{"connectionStatus":"SLEEPING"},"d":{"connectionStatus":7}}})"), presence,
         "", "r=0 s=SLEEPING"},
        {"presence: the last of other statuses", presenceCall(),
         jsonReply(200, R"({"devices":{"a":{"connectionStatus":"SLEEPING"},"b":{"connectionStatus":"AWAY"},"c":{}}})"),
         presence, "", "r=0 s=AWAY"},
        {"presence: no devices", presenceCall(), jsonReply(200, R"({"other":1})"), presence, "", "r=0 s=UNKNOWN"},
        {"presence: 404", presenceCall(), jsonReply(404, "{}"), presence, "", "r=4 s=UNKNOWN"},
        {"presence: 200 not JSON", presenceCall(), notJson, presence, "", "r=11 s=UNKNOWN"},
        {"personal devices: two members in order", personalCall(false), jsonReply(200, twoDevices), personal, "",
         "r=0 n=2 [7c9e6679-7425-40de-944b-e07fc1f90ae7|CONNECTED|Desk Pro|roomdesk|Mine|p] [null||Board|||-]"},
        {"personal devices: wide organisation id", personalCall(true), jsonReply(200, "{}"), personal, "", "r=0 n=0"},
        {"personal devices: wide organisation id is one segment", personalCall(true, u"org/../x?y"),
         jsonReply(200, "{}"), std::string("GET /organization/org%2F..%2Fx%3Fy/devices/?qvsUuid=") + kUser, "",
         "r=0 n=0"},
        {"personal devices: 404", personalCall(false), jsonReply(404, "{}"), personal, "", "r=4 n=0"},
        {"personal devices: 401", personalCall(false), jsonReply(401, "{}"), personal, "", "r=2 n=0"},
        {"personal devices: 200 not JSON", personalCall(false), notJson, personal, "", "r=4 n=0"},
        {"personal devices: 200 not an object", personalCall(false), jsonReply(200, "[1,2]"), personal, "",
         "r=4 n=0"},
    };
    for (const Row& row : rows) {
        check(row, rig.server->url());
    }
}

TEST_F(TovikRequests, ASpacesListingAsksForTheDevices)
{
    check({"spaces", spacesCall(), jsonReply(200, "{}"), "GET /spaces", "", "r=0 doc={}"}, rig.server->url());
    const auto seen = rig.server->requests();
    ASSERT_FALSE(seen.empty());
    // The header must be present with an empty value; "missing" makes an absent one differ from
    // that.
    EXPECT_EQ(seen.back().header("X-Varen-Include-Devices").value_or("missing"), "");
}

// A connection that cannot be made gives r=11, as a 503 does. Bind and unbind still report a
// tracking id, so here it cannot come from a response.
TEST_F(TovikRequests, AClosedPortGivesEachOperationItsFailure)
{
    const std::string closed = "https://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort());
    const std::pair<Call, std::string> rows[] = {
        {bindCall("space-1", "conv", "kms"), "r=11 t=set url= conv= created=0 creator=null/"},
        {unbindCall("https://e.example/spaces/s-1/bindings/b-2", "kms"), "r=11 t=set"},
        {actionCall(&TovikAdapter::mute, "space-1"), "r=11"},
        {presenceCall(), "r=11 s=UNKNOWN"},
        {spacesCall(), "r=11 doc=none"},
    };
    for (const auto& [call, expected] : rows) {
        Answers<std::string> answers;
        call(*adapter, closed, answers.completion());
        EXPECT_EQ(answers.wait(), expected);
    }
    // Proves that no call fell back from the given base to the server named in the catalogue.
    EXPECT_TRUE(rig.server->requests().empty());
}

// The counts are exact, so each case runs once; a second mute with an empty id would break the "No
// Space ID" count.
TEST_F(TovikRequests, RefusalsAndAnswersWriteTheirLinesWithoutTheUrl)
{
    // The capture is one shared instance, so lines written before this point must be dropped
    // before counting.
    auto& log = LogCapture::instance();
    log.clear();
    check({"mute: empty", actionCall(&TovikAdapter::mute, ""), {}, "", "", "r=1"}, rig.server->url());
    check({"video", actionCall(&TovikAdapter::videoMute, "space-1"), {}, "", "", "r=1"}, rig.server->url());
    check({"video", actionCall(&TovikAdapter::videoUnMute, "space-1"), {}, "", "", "r=1"}, rig.server->url());
    check({"bind", bindCall("", "conv", "kms"), {}, "", "", kRefusedBinding}, rig.server->url());
    check({"unbind", unbindCall("", "kms"), {}, "", "", "r=1 t=-"}, rig.server->url());
    // check() confirms that this distinctive id was sent in the path, so the neverMentions test
    // below would notice a logged URL.
    check({"mute 429", actionCall(&TovikAdapter::mute, "secret-space"), jsonReply(429, "{}"),
           "POST /spaces/secret-space" + kMuteTail, "{}", "r=6"},
          rig.server->url());
    check({"presence", presenceCall(), jsonReply(404, "{}"), std::string("GET /organization/") + kOrg +
           "/accounts/" + kAccount + "/presence", "", "r=4 s=UNKNOWN"},
          rig.server->url());
    EXPECT_EQ(log.count("No Space ID", "Error"), 1u);
    EXPECT_EQ(log.count("Video mute has no device-control action - returning failure.", "Error"), 1u);
    EXPECT_EQ(log.count("Video un-mute has no device-control action - returning failure.", "Error"), 1u);
    EXPECT_EQ(log.count("One of the required params for this API was empty - returning failure.", "Error"), 1u);
    EXPECT_EQ(log.count("Either bindingUrl OR kmsMessage was empty. Need both params to be supplied to the API.",
                        "Error"),
              1u);
    EXPECT_EQ(log.count("Got mute response 429", "Debug"), 1u);
    EXPECT_EQ(log.count("Requesting TARSK device status", "Debug"), 1u);
    EXPECT_EQ(log.count("TARSK device status Response - 404", "Debug"), 1u);
    EXPECT_TRUE(log.neverMentions("secret-space"));
    EXPECT_TRUE(log.neverMentions(kOrg));
}

} // namespace
