/*
 * Checks how directory and identity JSON becomes participant records, recommendation lists and
 * lookup results. Small helpers build the JSON text and run the readers on it, so most tests state
 * a body and the fields expected from it. The participant cases sit in one table whose rows each
 * get a new record. The lookup tests go one level up, to whole answers with people, found names,
 * managers and rooms. Tests that count log lines clear the shared LogCapture first, because lines
 * captured earlier would otherwise be counted too.
 */
#include "Services/Adapters/ContactAdapter/ContactJson.h"

#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "testing/LogCapture.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace transport {
namespace {

using testing_support::LogCapture;

// The tests compare toString() with this text character by character, so it has to stay in the
// lower-case, hyphenated form that a guid prints.
constexpr const char* kGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherGuid = "11111111-2222-4333-8444-555555555555";

// Base64 without its "=" padding, as the directory sends encoded ids.
std::string encodedId(const std::string& uri)
{
    // The padding depends on the length: the 56 bytes of a PEOPLE URI with a guid leave two bytes
    // over and end in one "=", while the 34 bytes of the consumer URI leave one over and end in
    // two.
    std::string text = CryptoUtils::base64Encode(uri);
    // The empty check has to come first, since back() on an empty string is undefined.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return text;
}

// Starts from a default record, so a field that the body doesn't set shows its default value.
// Malformed text makes json::value::parse throw, which fails the test instead of reaching the
// reader.
AdapterParticipant parsed(const std::string& json)
{
    AdapterParticipant participant;
    parseParticipant(web::json::value::parse(json), participant);
    return participant;
}

// Flattens the accounts to text such as "p1:g1:on", in their stored order. The record holds
// pointers, so comparing its vector directly would compare addresses and not contents.
std::vector<std::string> accountsOf(const AdapterParticipant& participant)
{
    std::vector<std::string> accounts;
    for (const auto& account : participant.externallyLinkedAccounts) {
        accounts.push_back(account->providerID + ":" + account->accountGUID + (account->active ? ":on" : ":off"));
    }
    return accounts;
}

// One row of the table below. The body is a std::string and not a literal because some rows splice
// in ids that are encoded at run time.
struct ParticipantCase {
    const char* name;
    std::string json;
    std::function<void(const AdapterParticipant&)> check;
};

// Runs every row in one test body. An ASSERT inside a check leaves only that lambda, so the
// remaining rows still run after a failure.
TEST(ParticipantReader, EdgeCasesOfTheIdentityAndDirectoryBodies)
{
    const std::string idUri = "quarvel://us/PEOPLE/" + std::string(kGuid);
    const std::string orgUri = "quarvel://us/ORGANIZATION/" + std::string(kOtherGuid);
    const ParticipantCase cases[] = {
        {"later name members win", R"({"sipUrl": "s@x", "displayName": "D", "name": "N"})",
         [](const AdapterParticipant& p) {
             EXPECT_EQ(p.displayName, "N");
             EXPECT_EQ(p.sipUrl, "s@x");
         }},
        {"primaryDisplayString wins over all",
         R"({"sipUrl": "s@x", "displayName": "D", "name": "N", "primaryDisplayString": "P"})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.displayName, "P"); }},
        {"emails as one object, emailAddress unread",
         R"({"emails": [{"value": "x@example.com"}], "emailAddress": "y@example.com"})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.email, "x@example.com"); }},
        {"emails as strings", R"({"emails": ["a@example.com", "b@example.com"]})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.email, "a@example.com"); }},
        {"an empty emails list gives nothing", R"({"emails": [], "email": "e@example.com"})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.email, ""); }},
        {"emailAddress before email", R"({"emailAddress": "y@example.com", "email": "e@example.com"})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.email, "y@example.com"); }},
        {"encoded ids ending in a guid",
         R"({"id": ")" + encodedId(idUri) + R"(", "orgId": ")" + encodedId(orgUri) + R"("})",
         [](const AdapterParticipant& p) {
             // Both ids arrive as encoded URIs, so the reader has to decode the text and keep only
             // the guid after the last slash.
             EXPECT_EQ(p.id.toString(), kGuid);
             EXPECT_EQ(p.orgId.toString(), kOtherGuid);
         }},
        {"encoded id ending in consumer", R"({"id": ")" + encodedId("quarvel://us/ORGANIZATION/consumer") + R"("})",
         [](const AdapterParticipant& p) { EXPECT_TRUE(p.id.isNull()); }},
        {"undecodable ids", R"({"id": "not*base64", "orgId": "x"})",
         [](const AdapterParticipant& p) {
             // "*" is outside the Base64 alphabet, and a single character carries only six bits,
             // less than a byte. Either way the id ends up null and the parse carries on without
             // throwing.
             EXPECT_TRUE(p.id.isNull());
             EXPECT_TRUE(p.orgId.isNull());
         }},
        {"entryUUID before id and identity",
         std::string(R"({"entryUUID": ")") + kGuid + R"(", "id": ")" + kOtherGuid + R"(", "identity": ")" +
             kOtherGuid + R"("})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.id.toString(), kGuid); }},
        {"identity when id is no string", std::string(R"({"id": 5, "identity": ")") + kOtherGuid + R"("})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.id.toString(), kOtherGuid); }},
        {"enterprise SIP cleaned, scheme dropped",
         R"({"sipAddresses": [{"type": "personal-room", "value": "sip:room@x"},
                              {"type": "enterprise", "value": "  \"alice@x\" "},
                              {"type": "enterprise", "value": " \"SIP:bob @x\" "}]})",
         [](const AdapterParticipant& p) {
             // Quotes and blanks go, even the blank inside the address, and then the scheme in any
             // case: "SIP:bob @x" becomes "bob@x". The entry with a scheme also replaces alice's
             // earlier one without; the next row shows that a second entry without a scheme does
             // not.
             EXPECT_EQ(p.sipUrl, "bob@x");
             // Personal room addresses keep their scheme, unlike the enterprise address.
             EXPECT_EQ(p.personalRoomUris, std::vector<std::string>{"sip:room@x"});
         }},
        {"enterprise SIP without a scheme keeps the first",
         R"({"sipAddresses": [{"type": "enterprise", "value": " a@x"}, {"type": "enterprise", "value": "b@x"}]})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.sipUrl, "a@x"); }},
        {"top-level sipUrl replaces the enterprise address",
         R"({"sipUrl": "top@x", "sipAddresses": [{"type": "enterprise", "value": "SIP:bob@x"}]})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.sipUrl, "top@x"); }},
        {"existsInQV false makes the user external", R"({"existsInQV": false, "isExternal": false, "avatarUrl": "u"})",
         [](const AdapterParticipant& p) {
             // existsInQV false overrules the explicit isExternal false in the same body.
             EXPECT_TRUE(p.isExternal);
             EXPECT_EQ(p.avatarUrl, ""); // read only for users external before this step
         }},
        {"external user's avatarUrl", R"({"isExternal": true, "avatarUrl": "u"})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.avatarUrl, "u"); }},
        {"CONFROOM without existsInQV", R"({"participantType": "CONFROOM"})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.participantType, ParticipantType::Regular); }},
        {"CONFROOM with existsInQV", R"({"participantType": "CONFROOM", "existsInQV": true})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.participantType, ParticipantType::ConferenceRoom); }},
        {"OPTIONAL", R"({"participantType": "OPTIONAL"})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.participantType, ParticipantType::Optional); }},
        {"isModerator as a boolean", R"({"roomProperties": {"isModerator": true, "lastAckTime": 42}})",
         [](const AdapterParticipant& p) {
             // Only text counts as a moderator flag here: the JSON boolean true leaves it false,
             // while the string "TRUE" in the next row sets it.
             EXPECT_FALSE(p.isModerator);
             EXPECT_EQ(p.lastAckTime, 42);
         }},
        {"isModerator as TRUE", R"({"roomProperties": {"isModerator": "TRUE", "lastSeenActivityDate": "7"}})",
         [](const AdapterParticipant& p) {
             EXPECT_TRUE(p.isModerator);
             // This time arrives as the string "7" and the one in the row above as the number 42;
             // both must end up as integers.
             EXPECT_EQ(p.lastSeenActivityDate, 7);
         }},
        {"linked accounts stop at a number, skip one without status",
         R"({"extLinkedAccts": [{"providerID": "p1", "accountGUID": "g1", "status": "active"},
                                {"providerID": "p2", "accountGUID": "g2"},
                                {"providerID": "p3", "accountGUID": "g3", "status": "off"},
                                7,
                                {"providerID": "p4", "accountGUID": "g4", "status": "active"}]})",
         [](const AdapterParticipant& p) {
             // p2 lacks a status and is skipped, but the bare 7 ends the walk, so p4 is never
             // reached although it is complete. A status other than "active", such as p3's "off",
             // keeps the account and marks it inactive.
             EXPECT_EQ(accountsOf(p), (std::vector<std::string>{"p1:g1:on", "p3:g3:off"}));
         }},
        {"additionalInfo's accounts come first",
         R"({"extLinkedAccts": [{"providerID": "top", "accountGUID": "t", "status": "active"}],
             "additionalInfo": {"department": "R&D", "identityManager": {"managerId": ")" +
             std::string(kOtherGuid) + R"("},
                                "extLinkedAccts": [{"providerID": "inner", "accountGUID": "i", "status": "x"}]}})",
         [](const AdapterParticipant& p) {
             // The order comes from the reader and not from the text: the inner account is listed
             // first although additionalInfo stands after the top-level list.
             EXPECT_EQ(accountsOf(p), (std::vector<std::string>{"inner:i:off", "top:t:on"}));
             EXPECT_EQ(p.department, "R&D");
             EXPECT_EQ(p.managerId.toString(), kOtherGuid);
         }},
        {"calling user loses its e-mail", R"({"type": "calling_service", "email": "c@x"})",
         [](const AdapterParticipant& p) {
             // The user type keeps its lower case and gains "_USER". In the next row the machine's
             // type is instead formed from machineType, in upper case with "_MACHINE" added.
             EXPECT_EQ(p.type, "calling_service_USER");
             EXPECT_EQ(p.email, "");
         }},
        {"calling machine loses its e-mail", R"({"type": "MACHINE", "machineType": "external_calling", "email": "c@x"})",
         [](const AdapterParticipant& p) {
             EXPECT_EQ(p.type, "EXTERNAL_CALLING_MACHINE");
             EXPECT_EQ(p.email, "");
         }},
        {"other machine keeps it", R"({"type": "MACHINE", "machineType": "LYRA_SPACE", "email": "c@x"})",
         [](const AdapterParticipant& p) {
             // LYRA_SPACE is not a calling machine type, so neither the type nor the e-mail is
             // touched.
             EXPECT_EQ(p.type, "MACHINE");
             EXPECT_EQ(p.email, "c@x");
         }},
        {"encrypted members", R"({"name": "N", "email": "e@x", "encryptedEmailAddress": "ENC", "encryptedName": "EN"})",
         [](const AdapterParticipant& p) {
             // The encrypted members replace the plain ones even when both are present, and the
             // flag tells users of the record that these fields hold encrypted text.
             EXPECT_EQ(p.email, "ENC");
             EXPECT_EQ(p.displayName, "EN");
             EXPECT_TRUE(p.encrypted);
         }},
        {"primary federated jid wins",
         R"({"ims": [{"type": "other", "jid": "o", "primary": true}, {"type": "xmppFedJid", "jid": "first"},
                     {"type": "xmppFedJid", "jid": "primary", "primary": true}]})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.xmppFedJid, "primary"); }},
        {"else the first federated jid",
         R"({"ims": [{"type": "xmppFedJid", "jid": "first"}, {"type": "xmppFedJid", "jid": "second"}]})",
         [](const AdapterParticipant& p) { EXPECT_EQ(p.xmppFedJid, "first"); }},
        {"phone numbers by type, photo thumbnail, pronouns, tags, privileges",
         R"({"phoneNumbers": [{"type": "work", "value": "1", "primary": true}, {"value": "x"},
                              {"type": "work-extension", "value": "2"}, {"type": "work_extension", "value": "3"},
                              {"type": "mobile", "value": "4"}, {"type": "fax", "value": "5"}],
             "photos": [{"type": "full", "value": "f"}, {"type": "thumbnail", "value": "t"}],
             "pronouns": {"value": "they/them", "visibility": "ORG"}, "tags": ["A", "QV_NOTFOUND"],
             "privileges": {"cohost": true, "breakoutSessionId": "b"},
             "userPreferences": {"userPreferencesItems": {"preferredHalvoSite": "site.example"}}})",
         [](const AdapterParticipant& p) {
             // The size is asserted before indexing, so a short list ends this check instead of
             // reading past the end. The entry without a type and the fax number must not be
             // counted among the work numbers.
             ASSERT_EQ(p.workPhoneNumbers.size(), 1u);
             EXPECT_TRUE(p.workPhoneNumbers[0].primary);
             // The hyphen and underscore spellings of the extension type both land in this list.
             ASSERT_EQ(p.extensionPhoneNumbers.size(), 2u);
             EXPECT_EQ(p.extensionPhoneNumbers[1].value, "3");
             ASSERT_EQ(p.mobilePhoneNumbers.size(), 1u);
             // The photo is chosen by its type: the thumbnail is second in the list and still wins
             // over "full".
             EXPECT_EQ(p.avatar, "t");
             EXPECT_EQ(p.pronouns, "they/them");
             EXPECT_EQ(p.pronounsVisibility, "ORG");
             // The flag is derived from the QV_NOTFOUND tag; the body has no member of its own for
             // it.
             EXPECT_TRUE(p.notFoundInQV);
             // privileges stays null when the body has none, so it must be checked before it is
             // dereferenced.
             ASSERT_NE(p.privileges, nullptr);
             EXPECT_TRUE(p.privileges->cohost);
             EXPECT_EQ(p.privileges->breakoutSessionId, "b");
             EXPECT_EQ(p.preferredHalvoSite, "site.example");
         }},
    };
    for (const ParticipantCase& row : cases) {
        // Adds the row's name to each failure message until the end of this iteration; without it
        // a failure inside a lambda would not say which body caused it.
        SCOPED_TRACE(row.name);
        row.check(parsed(row.json));
    }
}

TEST(ParticipantReader, SiteNamesWithAHashAreSkippedWithOneDebugLineAndTheRestSorted)
{
    LogCapture::instance().clear();
    const AdapterParticipant participant = parsed(R"({"trainSiteNames": ["B", "A#1", "A"]})");
    // "A#1" is dropped as a whole and not cut down to "A"; the "A" here is the separate third
    // entry. The rest come out sorted, not in the order of the body.
    EXPECT_EQ(participant.trainSiteNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(LogCapture::instance().count("one attendee only QV site", "Debug"), 1u);
    EXPECT_EQ(LogCapture::instance().count("one attendee only linked site"), 0u);
}

// Since parsed() hands the reader a new record, "as it was" means the default values. The empty
// object belongs here too: it is a valid body that sets nothing.
TEST(ParticipantReader, AnythingButAnObjectLeavesTheRecordAsItWas)
{
    for (const char* json : {"null", "[1, 2]", "\"text\"", "17", "{}"}) {
        AdapterParticipant participant = parsed(json);
        EXPECT_TRUE(participant.id.isNull()) << json;
        EXPECT_EQ(participant.type, "") << json;
        EXPECT_EQ(participant.displayName, "") << json;
        EXPECT_EQ(participant.privileges, nullptr) << json;
    }
}

// A copy gets its own privileges and place information, so changing those in one record leaves the
// other alone. The linked accounts are shared, so a change made through one record is seen in
// both.
TEST(ParticipantRecord, CopiesOwnTheirPartsAndShareTheAccounts)
{
    AdapterParticipant original = parsed(R"({"privileges": {"cohost": true},
        "extLinkedAccts": [{"providerID": "p", "accountGUID": "g", "status": "active"}]})");
    // Set by hand because the body above describes no place, and the comparison further down needs
    // one.
    original.placeInfo = std::make_unique<AdapterPlaceInfo>();
    const AdapterParticipant copy = original;
    ASSERT_NE(copy.privileges, nullptr);
    EXPECT_NE(copy.privileges.get(), original.privileges.get());
    EXPECT_TRUE(copy.privileges->cohost);
    EXPECT_NE(copy.placeInfo.get(), original.placeInfo.get());
    // The addresses are compared, not the contents, as equal contents would not show sharing. at()
    // throws on an empty list, where an index would be undefined.
    EXPECT_EQ(copy.externallyLinkedAccounts.at(0).get(), original.externallyLinkedAccounts.at(0).get());

    const AdapterParticipant person(dovra::guid(kGuid), "e@x", "Name", dovra::guid(), 5, true);
    // No argument carries the type, so the constructor itself sets it to "PERSON".
    EXPECT_EQ(person.type, "PERSON");
    EXPECT_EQ(person.lastAckTime, 5);
    EXPECT_TRUE(person.isModerator);
}

TEST(RecommendationsReader, ReadsTheNeighborsOrAnswersFalseWithAnErrorLine)
{
    std::vector<AdapterContactRecommendation> list;
    LogCapture::instance().clear();
    // An object without "neighbors" is a failure, and the caller learns of it through the return
    // value as well as the log.
    EXPECT_FALSE(parseRecommendations(web::json::value::parse(R"({"others": []})"), list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(LogCapture::instance().count("neighbors field missing", "Error"), 1u);

    // The failed call left the list empty, so the size of two below counts this body's neighbors
    // alone.
    EXPECT_TRUE(parseRecommendations(
        web::json::value::parse(std::string(R"({"neighbors": [{"email": "a@x", "user_id": ")") + kGuid +
                                R"("}, {"email": "b@x"}]})"),
        list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].email, "a@x");
    EXPECT_EQ(list[0].userId.toString(), kGuid);
    // A neighbor without a user_id is kept with a null id, not dropped, so users of the list must
    // expect null ids.
    EXPECT_TRUE(list[1].userId.isNull());
}

// Builds one entity as JSON text. extra is placed right before the closing brace and must
// therefore begin with its own comma. The display name uses the first four characters of the id,
// as in "P aaaa".
std::string person(const std::string& id, const std::string& extra = "", const std::string& type = "PERSON")
{
    return R"({"id": ")" + id + R"(", "type": ")" + type + R"(", "displayName": "P )" + id.substr(0, 4) + "\"" + extra +
           "}";
}

// Adds the outer lookupResult member, so the argument is only the JSON inside it.
DirectoryLookupResult lookup(const std::string& lookupResult)
{
    DirectoryLookupResult result;
    parseDirectoryLookupResult(web::json::value::parse(R"({"lookupResult": )" + lookupResult + "}"), result);
    return result;
}

TEST(DirectoryLookupReader, FoundNamesAreKeptOnlyWhenThereIsOneForEveryEntity)
{
    const std::string a = "aaaaaaaa-0000-4000-8000-000000000001";
    const std::string b = "bbbbbbbb-0000-4000-8000-000000000002";
    const std::string c = "cccccccc-0000-4000-8000-000000000003";
    const std::string entities = "[" + person(a) + "," + person(b) + "," + person(c) + "]";
    const DirectoryLookupResult three = lookup(R"({"entities": )" + entities +
                                               R"(, "entitiesFound": ["x", "y"], "entitiesNotFound": [")" + a +
                                               R"(", "junk"]})");
    EXPECT_EQ(three.results.size(), 3u);
    // Names match entities by position. Two names for three entities can't be matched, so all the
    // names are dropped while the three entities stay.
    EXPECT_TRUE(three.foundEntities.empty());
    ASSERT_EQ(three.notFoundIds.size(), 2u);
    EXPECT_EQ(three.notFoundIds[0].toString(), a);
    // An unreadable id is kept as a null guid, so the list still has one entry for each one in the
    // body.
    EXPECT_TRUE(three.notFoundIds[1].isNull());
    EXPECT_TRUE(three.orgResults.empty());

    // Entities left out (no id, an organisation's custom entry) take their found name with them.
    const std::string all = "[" + person(a) + R"(, {"type": "PERSON"}, )" + person(b, "", "AN_ORG_CUSTOM") +
                            "," + person(c) + "]";
    // The name count is held against the four entities in the body, not the two that survive. The
    // second and third entities are left out together with "y" and "z", so foundEntities[i] still
    // belongs to results[i].
    const DirectoryLookupResult kept = lookup(R"({"entities": )" + all + R"(, "entitiesFound": ["x", "y", "z", "w"]})");
    ASSERT_EQ(kept.results.size(), 2u);
    EXPECT_EQ(kept.results[1].id.toString(), c);
    EXPECT_EQ(kept.foundEntities, (std::vector<std::string>{"x", "w"}));

    EXPECT_TRUE(lookup("{}").results.empty());
    // Calls the reader directly, because lookup() would add the very member that has to be absent
    // here.
    DirectoryLookupResult nothing;
    parseDirectoryLookupResult(web::json::value::parse(R"({"other": 1})"), nothing);
    EXPECT_TRUE(nothing.results.empty());
}

TEST(DirectoryLookupReader, ManagersAreKeptOncePerIdInIdOrder)
{
    const std::string boss = "99999999-0000-4000-8000-000000000009";
    const std::string early = "00000000-0000-4000-8000-000000000001";
    // Makes the extra text for person(), with its leading comma. An empty managerId leaves the
    // whole member out instead of writing an empty string, so the reader sees a manager without an
    // id.
    const auto managed = [](const std::string& managerId, const std::string& name) {
        const std::string id = managerId.empty() ? "" : R"("managerId": ")" + managerId + R"(", )";
        return R"(, "additionalInfo": {"identityManager": {)" + id + R"("displayName": ")" + name + R"("}})";
    };
    // Six people give three managers: two share boss, one has early, two have managers without an
    // id, and the last has no additionalInfo at all.
    const std::string entities =
        "[" + person("aaaaaaaa-0000-4000-8000-000000000001", managed(boss, "Boss")) + "," +
        person("bbbbbbbb-0000-4000-8000-000000000002", managed(boss, "Boss again")) + "," +
        person("cccccccc-0000-4000-8000-000000000003", managed(early, "Early")) + "," +
        person("dddddddd-0000-4000-8000-000000000004", managed("", "No id")) + "," +
        person("eeeeeeee-0000-4000-8000-000000000005", managed("", "No id either")) + "," +
        person("ffffffff-0000-4000-8000-000000000006") + "]";
    LogCapture::instance().clear();
    const DirectoryLookupResult result = lookup(R"({"entities": )" + entities + "}");
    ASSERT_EQ(result.results.size(), 6u);
    EXPECT_EQ(result.results[0].managerId.toString(), boss);
    ASSERT_EQ(result.managers.size(), 3u);
    // The two managers without an id both count as the null id, so only the first stays, and it
    // sorts ahead of the others.
    EXPECT_TRUE(result.managers[0].id.isNull());
    EXPECT_EQ(result.managers[0].displayName, "No id");
    EXPECT_EQ(result.managers[1].id.toString(), early);
    EXPECT_EQ(result.managers[2].id.toString(), boss);
    // For a repeated id the first entry wins, so "Boss again" is dropped. Boss also moves behind
    // early, although its entity came first in the body.
    EXPECT_EQ(result.managers[2].displayName, "Boss");
    // The manager's JSON has no type, so the reader supplies this one.
    EXPECT_EQ(result.managers[2].type, "PERSON");
    // Only the sixth person lacks additionalInfo; a manager without an id does not cause this
    // line.
    EXPECT_EQ(LogCapture::instance().count("additionalInfo field is missing in response", "Debug"), 1u);
}

TEST(DirectoryLookupReader, TarskRoomsBecomePlacesOrAreLeftOutWithTheirErrorLine)
{
    // A complete room, used as the base for the failing variants below. It carries its id under
    // "identity" alone, and its first SIP entry has no value, so the address has to come from the
    // second.
    const std::string room = R"({"identity": "aaaaaaaa-0000-4000-8000-000000000001", "type": "ROOM",
        "orgId": "bbbbbbbb-0000-4000-8000-000000000002", "displayName": "Room 1", "entityProviderType": "TARSK",
        "sipAddresses": [{"type": "x"}, {"value": "room@x"}],
        "placeInformation": {"calendar": {"emailAddress": "cal@x", "type": "google"},
            "floor": {"floorNumber": 3, "name": "Third"},
            "location": {"cityName": "Oslo", "currentVersion": 2, "latitude": 59.9, "longitude": 10.7},
            "placeCategory": "huddle", "roomCapacity": 6,
            "placeDeviceSet": [{"productFamily": "Lyra", "productName": "Lyra 40"}]}})";
    const DirectoryLookupResult places = lookup(R"({"entities": [)" + room + "]}");
    ASSERT_EQ(places.results.size(), 1u);
    const AdapterParticipant& place = places.results[0];
    // The type is rewritten: the body says "ROOM".
    EXPECT_EQ(place.type, "YERROW");
    EXPECT_EQ(place.displayName, "Room 1");
    ASSERT_NE(place.placeInfo, nullptr);
    EXPECT_EQ(place.placeInfo->providerType, "TARSK");
    EXPECT_EQ(place.placeInfo->sipAddress, "room@x");
    EXPECT_EQ(place.placeInfo->calendar.emailAddress, "cal@x");
    EXPECT_EQ(place.placeInfo->floor.floorNumber, 3);
    EXPECT_EQ(place.placeInfo->location.currentVersion, 2);
    EXPECT_DOUBLE_EQ(place.placeInfo->location.latitude, 59.9);
    EXPECT_EQ(place.placeInfo->roomCapacity, 6);
    EXPECT_EQ(place.placeInfo->placeDevices,
              (std::vector<std::pair<std::string, std::string>>{{"Lyra", "Lyra 40"}}));
    EXPECT_TRUE(places.managers.empty());

    // Each required member missing in turn: the room is left out with its line.
    struct Missing {
        const char* member;
        const char* line;
    };
    const Missing rows[] = {
        {"identity", "id empty in response"},
        {"orgId", "orgId empty in response"},
        {"displayName", "displayName is empty in response"},
    };
    // Each round parses the room text again, so exactly one required member is missing at a time.
    for (const Missing& row : rows) {
        web::json::value entity = web::json::value::parse(room);
        entity.as_object().erase(row.member);
        // The directory id keeps the entity in the walk when its identity is what is missing.
        entity["id"] = web::json::value::string("cccccccc-0000-4000-8000-000000000003");
        LogCapture::instance().clear();
        DirectoryLookupResult result;
        web::json::value data = web::json::value::object();
        // Indexing a null JSON value by name turns it into an object, so lookupResult need not be
        // created first.
        data["lookupResult"]["entities"] = web::json::value::array({entity});
        parseDirectoryLookupResult(data, result);
        EXPECT_TRUE(result.results.empty()) << row.member;
        // In the identity row the entity does have an "id", yet the line about the empty id is
        // still expected: a room's id is not taken from there.
        EXPECT_EQ(LogCapture::instance().count(row.line, "Error"), 1u) << row.member;
    }

    AdapterParticipant other;
    LogCapture::instance().clear();
    web::json::value notTarsk = web::json::value::parse(room);
    notTarsk["entityProviderType"] = web::json::value::string("OTHER");
    // Calls the place reader directly to see its return value. A provider other than TARSK is
    // refused with its name in the log line, and a missing provider gets a line of its own. The
    // two texts differ, so the log needs no clearing in between.
    EXPECT_FALSE(parsePlaceParticipant(notTarsk, other));
    EXPECT_EQ(LogCapture::instance().count("Unexpected entityProviderType value: OTHER", "Error"), 1u);
    notTarsk.as_object().erase("entityProviderType");
    EXPECT_FALSE(parsePlaceParticipant(notTarsk, other));
    EXPECT_EQ(LogCapture::instance().count("entityProviderType is empty in response", "Error"), 1u);
}

} // namespace
} // namespace transport
