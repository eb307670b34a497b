/*
 * Fills participant, place, manager and recommendation records from JSON bodies. A directory
 * lookup runs each entity through parseParticipant, which calls the small read helpers in a set
 * order, and then either swaps in a place record from parsePlaceParticipant or adds the manager
 * found by parseManager. Order matters inside parseParticipant, since several JSON members can
 * feed one field and the later read wins. The code keeps no state of its own: everything goes into
 * the caller's records, and apart from the lookup result, which is reset first, values from an
 * earlier call stay unless a reader replaces them.
 */
#include "Services/Adapters/ContactAdapter/ContactJson.h"

#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Utilities/JsonUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <cpprest/json.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

namespace transport {

using web::json::value;

namespace {

// Gives a pointer into `json`, not a copy, so it holds only while that value lives unchanged. A
// null pointer means there is no such member or `json` is not an object; a member that holds JSON
// null still gives a non-null pointer.
const value* member(const value& json, const char* key)
{
    // as_object() throws on anything but an object, so this check lets callers pass any nested
    // value without testing its type first.
    if (!json.is_object()) {
        return nullptr;
    }
    const auto& object = json.as_object();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// Treats a member of the wrong type like a missing one. as_string() and as_array() throw on a type
// mismatch, so readers that use them on a member come through here first.
const value* memberOfType(const value& json, const char* key, value::value_type type)
{
    const value* found = member(json, key);
    return found != nullptr && found->type() == type ? found : nullptr;
}

const value* arrayMember(const value& json, const char* key) { return memberOfType(json, key, value::Array); }

// For callers to whom missing and empty mean the same: both give an empty string, so a comparison
// with a known word simply fails.
std::string stringOf(const value& json, const char* key)
{
    std::string text;
    JsonUtils::getString(json, key, text);
    return text;
}

// Exact, case-sensitive match of the whole text. Callers upper-case the text first, because the
// choices are written in capitals.
bool isOneOf(const std::string& text, std::initializer_list<std::string_view> choices)
{
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// A GUID text is taken as it is; anything else is the encoded form.
void readId(const value& json, const char* key, dovra::guid& out)
{
    // A number, null or object under the key leaves `out` alone instead of clearing it.
    const value* found = memberOfType(json, key, value::String);
    if (found == nullptr) {
        return;
    }
    const std::string& text = found->as_string();
    out = dovra::guid::isValidString(text) ? dovra::guid(text) : decodeParticipantId(text);
}

// Picks one address from three layouts. An `emails` array wins over `emailAddress`, which wins
// over `email`; within the array just the first element counts.
void readEmail(const value& json, AdapterParticipant& participant)
{
    if (const value* emails = arrayMember(json, "emails")) {
        // An empty `emails` array still ends the search: the single-address members are not
        // consulted and the email stays as it was.
        if (emails->size() == 0) {
            return;
        }
        const value& first = emails->as_array().at(0);
        // The element may be the address itself or an object around it: "a@x" and {"value": "a@x"}
        // both give a@x.
        if (first.is_string()) {
            participant.email = first.as_string();
        } else {
            JsonUtils::getString(first, "value", participant.email);
        }
        return;
    }
    if (!JsonUtils::getString(json, "emailAddress", participant.email)) {
        JsonUtils::getString(json, "email", participant.email);
    }
}

// Sorts the numbers into three lists by type. Once the array is present all three lists are
// replaced, so a type that does not occur ends up empty rather than keeping earlier numbers.
// Without the array nothing changes.
void readPhoneNumbers(const value& json, AdapterParticipant& participant)
{
    const value* numbers = arrayMember(json, "phoneNumbers");
    if (numbers == nullptr) {
        return;
    }
    std::vector<AdapterPhoneNumber> work;
    std::vector<AdapterPhoneNumber> extension;
    std::vector<AdapterPhoneNumber> mobile;
    for (const value& element : numbers->as_array()) {
        AdapterPhoneNumber number;
        JsonUtils::getBool(element, "primary", number.primary);
        std::string type;
        // An element without a type cannot be placed in a list and is skipped; one whose type
        // matches none of the words below is dropped as well.
        if (!JsonUtils::getString(element, "type", type)) {
            continue;
        }
        JsonUtils::getString(element, "value", number.value);
        if (type == "work") {
            work.push_back(std::move(number));
        } else if (type == "mobile") {
            mobile.push_back(std::move(number));
        } else if (type == "work_extension" || type == "work-extension") {
            extension.push_back(std::move(number));
        }
    }
    participant.workPhoneNumbers = std::move(work);
    participant.extensionPhoneNumbers = std::move(extension);
    participant.mobilePhoneNumbers = std::move(mobile);
}

// Chooses one address for sipUrl from the enterprise entries: the first that begins with "sip:",
// else the first of them. parseParticipant reads the plain `sipUrl` member later, so this choice
// lasts only when that member gives no text.
void readEnterpriseSip(const value& json, AdapterParticipant& participant)
{
    const value* addresses = arrayMember(json, "sipAddresses");
    if (addresses == nullptr) {
        return;
    }
    std::vector<std::string> collected;
    for (const value& element : addresses->as_array()) {
        std::string text;
        if (JsonUtils::fieldEquals(element, "type", "enterprise") && JsonUtils::getString(element, "value", text)) {
            // Drops blanks and double quotes anywhere in the address, not just at its ends. The
            // lambda takes unsigned char because isspace is undefined for negative values, which a
            // plain char can hold for non-ASCII bytes.
            text.erase(std::remove_if(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isspace(c) != 0 || c == '"'; }),
                       text.end());
            collected.push_back(std::move(text));
        }
    }
    // Without an enterprise entry the earlier sipUrl is kept, and front() below is never reached
    // with an empty list.
    if (collected.empty()) {
        return;
    }
    for (const std::string& address : collected) {
        // Lower-casing serves the prefix test alone; the stored text comes from the original.
        // "SIP:Ann@x" matches, and substr(4) cuts the four prefix characters to leave "Ann@x".
        if (StringUtils::toLower(address).rfind("sip:", 0) == 0) {
            participant.sipUrl = address.substr(4);
            return;
        }
    }
    participant.sipUrl = collected.front();
}

void readPersonalRooms(const value& json, AdapterParticipant& participant)
{
    const value* rooms = arrayMember(json, "personalRooms");
    // The rooms may be listed among the SIP addresses instead. An empty `personalRooms` array does
    // not lead here, because it is still found.
    if (rooms == nullptr) {
        rooms = arrayMember(json, "sipAddresses");
    }
    if (rooms == nullptr || rooms->size() == 0) {
        return;
    }
    std::vector<std::string> uris;
    for (const value& element : rooms->as_array()) {
        // The fallback list also holds other address types, such as enterprise. When the list has
        // elements but none of this type, the field is replaced by an empty list.
        if (JsonUtils::fieldEquals(element, "type", "personal-room")) {
            uris.push_back(stringOf(element, "value"));
        }
    }
    participant.personalRoomUris = std::move(uris);
}

// Merges both site lists into one. Names are appended to those already in the participant, and
// duplicates stay.
void readSiteNames(const value& json, AdapterParticipant& participant)
{
    const std::pair<const char*, const char*> lists[] = {
        {"linkedTrainSiteNames", "one attendee only linked site"},
        {"trainSiteNames", "one attendee only QV site"},
    };
    for (const auto& [key, skipped] : lists) {
        std::vector<std::string> names;
        JsonUtils::getStringArray(json, key, names);
        for (std::string& name : names) {
            // A name with # anywhere in it is left out, and the log gets the fixed text for its
            // list rather than the name. From ["b.x", "a.x#1"] just "b.x" is taken.
            if (name.find('#') != std::string::npos) {
                DOVRA_LOG_DEBUG(skipped);
                continue;
            }
            participant.trainSiteNames.push_back(std::move(name));
        }
    }
    std::sort(participant.trainSiteNames.begin(), participant.trainSiteNames.end());
}

// Tells machines from users among the calling types. It works on participant.type, so it must run
// after `type` was read. "MACHINE" with machineType "calling_service" becomes
// "CALLING_SERVICE_MACHINE", and a plain "CALLING_SERVICE" becomes "CALLING_SERVICE_USER".
void nameType(const value& json, AdapterParticipant& participant)
{
    const std::string type = StringUtils::toUpper(participant.type);
    if (type == "MACHINE") {
        const std::string machineType = StringUtils::toUpper(stringOf(json, "machineType"));
        if (isOneOf(machineType, {"EXTERNAL_CALLING", "CALLING_SERVICE", "CALLING_SERVICE_VIRTUAL"})) {
            participant.type = machineType + "_MACHINE";
        }
    } else if (isOneOf(type, {"EXTERNAL_CALLING", "CALLING_SERVICE", "CALLING_SERVICE_VIRTUAL"})) {
        // The suffix goes onto the type as received, so its own letter case is kept; capitals
        // served the comparison only.
        participant.type += "_USER";
    }
}

// Looks at the raw JSON, not at participant.type, so it has to know the bare types, those that
// arrive with a suffix already, and machines whose machineType names a calling service.
// parseParticipant uses the answer to blank the email.
bool isCallingEntity(const value& json)
{
    const std::string type = StringUtils::toUpper(stringOf(json, "type"));
    if (type == "MACHINE" &&
        isOneOf(StringUtils::toUpper(stringOf(json, "machineType")),
                {"CALLING_SERVICE", "CALLING_SERVICE_VIRTUAL", "EXTERNAL_CALLING"})) {
        return true;
    }
    return isOneOf(type, {"EXTERNAL_CALLING", "EXTERNAL_CALLING_USER", "EXTERNAL_CALLING_MACHINE", "CALLING_SERVICE",
                          "CALLING_SERVICE_USER", "CALLING_SERVICE_MACHINE", "CALLING_SERVICE_VIRTUAL",
                          "CALLING_SERVICE_VIRTUAL_USER", "CALLING_SERVICE_VIRTUAL_MACHINE"});
}

// Assigns a type in every case, so an unknown or missing text gives Regular rather than the
// earlier value. CONFROOM also needs `existsInQV` to be present and true; otherwise it counts as
// Regular too.
void readParticipantType(const value& json, AdapterParticipant& participant)
{
    const std::string type = stringOf(json, "participantType");
    bool exists = false;
    const bool existsGiven = JsonUtils::getBool(json, "existsInQV", exists);
    if (type == "OPTIONAL") {
        participant.participantType = ParticipantType::Optional;
    } else if (type == "CONFROOM" && existsGiven && exists) {
        participant.participantType = ParticipantType::ConferenceRoom;
    } else {
        participant.participantType = ParticipantType::Regular;
    }
}

// Takes the jid of the first primary xmppFedJid entry, else that of the first such entry. With
// entries A and B, B being primary, A is noted first and B then replaces it. A non-empty `ims`
// without such an entry clears the field, while a missing or empty one leaves it.
void readFederatedJid(const value& json, AdapterParticipant& participant)
{
    const value* ims = arrayMember(json, "ims");
    if (ims == nullptr || ims->size() == 0) {
        return;
    }
    const value* chosen = nullptr;
    for (const value& element : ims->as_array()) {
        if (!JsonUtils::fieldEquals(element, "type", "xmppFedJid")) {
            continue;
        }
        bool primary = false;
        JsonUtils::getBool(element, "primary", primary);
        if (primary) {
            chosen = &element;
            break;
        }
        if (chosen == nullptr) {
            chosen = &element;
        }
    }
    participant.xmppFedJid = chosen ? stringOf(*chosen, "jid") : std::string();
}

// Appends rather than replaces, because parseParticipant gathers accounts from two places: inside
// `additionalInfo` and at the top level. An account listed in both appears twice.
void appendLinkedAccounts(const value& json, AdapterParticipant& participant)
{
    const value* accounts = arrayMember(json, "extLinkedAccts");
    if (accounts == nullptr) {
        return;
    }
    for (const value& element : accounts->as_array()) {
        if (!element.is_object()) {
            return;
        }
        auto account = std::make_shared<ExternallyLinkedAccount>();
        std::string status;
        // An account is kept only when all three members could be read; a partly filled one is
        // dropped when the shared pointer goes out of scope.
        if (JsonUtils::getString(element, "providerID", account->providerID) &&
            JsonUtils::getString(element, "accountGUID", account->accountGUID) &&
            JsonUtils::getString(element, "status", status)) {
            // Exact match: a status in other letter case or any other word makes the account
            // inactive.
            account->active = status == "active";
            participant.externallyLinkedAccounts.push_back(std::move(account));
        }
    }
}

// Runs after the top-level members, so a first name, last name, job title or organisation name
// given here replaces theirs. The time is called `modified` here and `lastModified` at the top
// level, and both land in the same field.
void readAdditionalInfo(const value& json, AdapterParticipant& participant)
{
    const value* info = memberOfType(json, "additionalInfo", value::Object);
    if (info == nullptr) {
        return;
    }
    JsonUtils::getString(*info, "firstName", participant.firstName);
    JsonUtils::getString(*info, "lastName", participant.lastName);
    JsonUtils::getString(*info, "department", participant.department);
    JsonUtils::getString(*info, "jobTitle", participant.jobTitle);
    JsonUtils::getString(*info, "orgName", participant.orgName);
    JsonUtils::getInt64(*info, "modified", participant.lastModified);
    if (const value* manager = memberOfType(*info, "identityManager", value::Object)) {
        JsonUtils::getGuid(*manager, "managerId", participant.managerId);
    }
    appendLinkedAccounts(*info, participant);
}

// The nested parts are independent of each other, so a room without a floor still gets its
// location, calendar and devices.
void readPlaceInformation(const value& json, AdapterPlaceInfo& place)
{
    const value* information = member(json, "placeInformation");
    if (information == nullptr) {
        return;
    }
    if (const value* calendar = member(*information, "calendar")) {
        JsonUtils::getString(*calendar, "emailAddress", place.calendar.emailAddress);
        JsonUtils::getString(*calendar, "type", place.calendar.type);
    }
    if (const value* floor = member(*information, "floor")) {
        JsonUtils::getInt(*floor, "floorNumber", place.floor.floorNumber);
        JsonUtils::getGuid(*floor, "id", place.floor.id);
        JsonUtils::getGuid(*floor, "locationId", place.floor.locationId);
        JsonUtils::getString(*floor, "name", place.floor.name);
    }
    if (const value* location = member(*information, "location")) {
        AdapterPlaceInfo::Location& out = place.location;
        JsonUtils::getString(*location, "address", out.address);
        JsonUtils::getString(*location, "cityName", out.cityName);
        JsonUtils::getString(*location, "countryCode", out.countryCode);
        JsonUtils::getInt(*location, "currentVersion", out.currentVersion);
        JsonUtils::getGuid(*location, "id", out.id);
        JsonUtils::getDouble(*location, "latitude", out.latitude);
        JsonUtils::getDouble(*location, "longitude", out.longitude);
        JsonUtils::getString(*location, "name", out.name);
        JsonUtils::getGuid(*location, "orgId", out.orgId);
        JsonUtils::getString(*location, "url", out.url);
    }
    JsonUtils::getString(*information, "placeCategory", place.placeCategory);
    if (const value* devices = arrayMember(*information, "placeDeviceSet")) {
        for (const value& device : devices->as_array()) {
            // A device with just one of the two texts is still listed, with the other left empty.
            place.placeDevices.emplace_back(stringOf(device, "productFamily"), stringOf(device, "productName"));
        }
    }
    JsonUtils::getGuid(*information, "placeFloorId", place.placeFloorId);
    JsonUtils::getGuid(*information, "placeLocationId", place.placeLocationId);
    JsonUtils::getInt(*information, "roomCapacity", place.roomCapacity);
}

} // namespace

dovra::guid decodeParticipantId(const std::string& text)
{
    const std::vector<uint8_t> bytes = CryptoUtils::base64Decode(text);
    if (bytes.empty()) {
        return dovra::guid();
    }
    std::string decoded(bytes.begin(), bytes.end());
    const size_t slash = decoded.rfind('/');
    if (slash != std::string::npos && slash + 1 < decoded.size()) {
        decoded = decoded.substr(slash + 1);
    }
    if (decoded == "consumer") {
        return dovra::guid();
    }
    return dovra::guid(decoded);
}

// Later steps lean on earlier ones: isExternal is needed for avatarUrl, `type` for nameType, and
// the encrypted members must follow the plain ones they replace. Moving a read can change which
// source wins. Nothing is reported back, so a caller who needs an identified participant tests the
// id for null, as parseDirectoryLookupResult does.
void parseParticipant(const value& json, AdapterParticipant& participant)
{
    if (!JsonUtils::getString(json, "avatar", participant.avatar)) {
        JsonUtils::getThumbnail(json, "photos", participant.avatar);
    }
    // Each hit overwrites the one before, so the keys run from weakest to strongest. With sipUrl
    // "a@x" and name "Ann" the display name ends as "Ann"; the SIP address shows only when nothing
    // better is given.
    for (const char* key : {"sipUrl", "displayName", "name", "primaryDisplayString"}) {
        JsonUtils::getString(json, key, participant.displayName);
    }
    JsonUtils::getString(json, "secondaryDisplayString", participant.secondaryDisplayString);
    JsonUtils::getBool(json, "isExternal", participant.isExternal);
    JsonUtils::getString(json, "firstName", participant.firstName);
    JsonUtils::getString(json, "lastName", participant.lastName);
    JsonUtils::getInt64(json, "lastModified", participant.lastModified);
    readEmail(json, participant);

    // The first of entryUUID, id and identity that qualifies decides, and only `id` goes through
    // readId with its encoded form. The test is on the JSON type, not the content, so a string
    // entryUUID always keeps `id` from being read.
    if (memberOfType(json, "entryUUID", value::String) != nullptr) {
        JsonUtils::getGuid(json, "entryUUID", participant.id);
    } else if (memberOfType(json, "id", value::String) != nullptr) {
        readId(json, "id", participant.id);
    } else {
        JsonUtils::getGuid(json, "identity", participant.id);
    }
    readId(json, "orgId", participant.orgId);

    readPhoneNumbers(json, participant);
    readEnterpriseSip(json, participant);
    JsonUtils::getString(json, "orgName", participant.orgName);
    JsonUtils::getString(json, "jobTitle", participant.jobTitle);
    readPersonalRooms(json, participant);
    readSiteNames(json, participant);
    if (const value* preferences = member(json, "userPreferences")) {
        if (const value* items = member(*preferences, "userPreferencesItems")) {
            JsonUtils::getString(*items, "preferredHalvoSite", participant.preferredHalvoSite);
        }
    }
    if (participant.isExternal) {
        JsonUtils::getString(json, "avatarUrl", participant.avatarUrl);
    }

    JsonUtils::getString(json, "objectType", participant.objectType);
    JsonUtils::getString(json, "type", participant.type);
    JsonUtils::getString(json, "roomType", participant.roomType);
    JsonUtils::getBool(json, "isPersonal", participant.isPersonal);
    JsonUtils::getBool(json, "isSensitive", participant.isSensitive);
    nameType(json, participant);
    // Must follow readEmail, which would otherwise put the address back.
    if (isCallingEntity(json)) {
        participant.email.clear();
    }
    // Read after readEnterpriseSip so that the plain member, when present, replaces the address
    // chosen from the list.
    JsonUtils::getString(json, "sipUrl", participant.sipUrl);

    if (const value* tags = arrayMember(json, "tags")) {
        const auto& list = tags->as_array();
        // The tag can set the flag, but its absence never clears one that is already set.
        participant.notFoundInQV |= std::any_of(list.begin(), list.end(), [](const value& tag) {
            return tag.is_string() && tag.as_string() == "QV_NOTFOUND";
        });
    }
    // The mere presence of the encrypted address marks the record as encrypted. The encrypted
    // texts take the place of the plain email and name, so whoever uses those fields must look at
    // `encrypted` first.
    if (member(json, "encryptedEmailAddress") != nullptr) {
        JsonUtils::getString(json, "encryptedEmailAddress", participant.email);
        JsonUtils::getString(json, "encryptedName", participant.displayName);
        participant.encrypted = true;
    }
    bool exists = true;
    // Only an explicit false marks the participant external. A missing flag says nothing, and a
    // true does not undo an isExternal read earlier.
    if (JsonUtils::getBool(json, "existsInQV", exists) && !exists) {
        participant.isExternal = true;
    }
    readParticipantType(json, participant);
    readFederatedJid(json, participant);
    readAdditionalInfo(json, participant);
    appendLinkedAccounts(json, participant);

    if (const value* pronouns = member(json, "pronouns")) {
        JsonUtils::getString(*pronouns, "value", participant.pronouns);
        JsonUtils::getString(*pronouns, "visibility", participant.pronounsVisibility);
    }
    if (const value* privileges = member(json, "privileges")) {
        // A fresh record replaces the old one whole, so rights from an earlier call do not linger
        // when this JSON leaves them out.
        auto read = std::make_unique<AdapterPrivileges>();
        JsonUtils::getBool(*privileges, "cohost", read->cohost);
        JsonUtils::getBool(*privileges, "canBeCohost", read->canBeCohost);
        JsonUtils::getBool(*privileges, "isEventCenterPanelist", read->isEventCenterPanelist);
        JsonUtils::getString(*privileges, "breakoutSessionId", read->breakoutSessionId);
        participant.privileges = std::move(read);
    }
    if (const value* room = member(json, "roomProperties")) {
        std::string moderator;
        // The flag arrives as text. It can only switch isModerator on; a false text leaves the
        // field as it was.
        if (JsonUtils::getString(*room, "isModerator", moderator) && StringUtils::toBool(moderator)) {
            participant.isModerator = true;
        }
        JsonUtils::getInt64(*room, "lastSeenActivityDate", participant.lastSeenActivityDate);
        JsonUtils::getInt64(*room, "lastAckTime", participant.lastAckTime);
    }
}

// An empty list is a valid answer: it gives true and adds nothing. Entries are appended even when
// the email or the id could not be read.
bool parseRecommendations(const value& json, std::vector<AdapterContactRecommendation>& recommendations)
{
    const value* neighbors = arrayMember(json, "neighbors");
    if (neighbors == nullptr) {
        DOVRA_LOG_ERROR("neighbors field missing");
        return false;
    }
    for (const value& element : neighbors->as_array()) {
        AdapterContactRecommendation recommendation;
        JsonUtils::getString(element, "email", recommendation.email);
        JsonUtils::getGuid(element, "user_id", recommendation.userId);
        recommendations.push_back(std::move(recommendation));
    }
    return true;
}

// The same id goes to both records: the entity gets it as a reference, the manager record as its
// own identity. That lets a reader of the lookup result join the two lists.
bool parseManager(const value& json, AdapterParticipant& entity, AdapterParticipant& manager)
{
    const value* info = member(json, "additionalInfo");
    if (info == nullptr) {
        DOVRA_LOG_DEBUG("additionalInfo field is missing in response");
        return false;
    }
    const value* identityManager = member(*info, "identityManager");
    if (identityManager == nullptr) {
        return false;
    }
    JsonUtils::getGuid(*identityManager, "managerId", entity.managerId);
    JsonUtils::getGuid(*identityManager, "managerId", manager.id);
    JsonUtils::getString(*identityManager, "displayName", manager.displayName);
    return true;
}

// Stricter than parseParticipant: it stops at the first required member it cannot read. Fields
// read before that stay written, so the record should be discarded on false, as
// parseDirectoryLookupResult does.
bool parsePlaceParticipant(const value& json, AdapterParticipant& participant)
{
    if (!JsonUtils::getGuid(json, "identity", participant.id)) {
        DOVRA_LOG_ERROR("id empty in response");
        return false;
    }
    if (!JsonUtils::getGuid(json, "orgId", participant.orgId)) {
        DOVRA_LOG_ERROR("orgId empty in response");
        return false;
    }
    if (!JsonUtils::getString(json, "displayName", participant.displayName)) {
        DOVRA_LOG_ERROR("displayName is empty in response");
        return false;
    }
    std::string provider;
    if (!JsonUtils::getString(json, "entityProviderType", provider)) {
        DOVRA_LOG_ERROR("entityProviderType is empty in response");
        return false;
    }
    if (provider != "TARSK") {
        DOVRA_LOG_ERROR("Unexpected entityProviderType value: " + provider);
        return false;
    }
    auto place = std::make_unique<AdapterPlaceInfo>();
    // A fixed word, not the entity's own type: an entity that came in as "ROOM" leaves here as
    // "YERROW".
    participant.type = "YERROW";
    place->providerType = "TARSK";
    if (const value* addresses = arrayMember(json, "sipAddresses")) {
        for (const value& element : addresses->as_array()) {
            // Stops at the first element that yields a value, whatever its own type says.
            if (JsonUtils::getString(element, "value", place->sipAddress)) {
                break;
            }
        }
    }
    readPlaceInformation(json, *place);
    participant.placeInfo = std::move(place);
    return true;
}

void parseDirectoryLookupResult(const value& data, DirectoryLookupResult& result)
{
    // Clears what a reused result held, so the early returns below cannot hand back old data.
    result = DirectoryLookupResult();
    const value* lookup = member(data, "lookupResult");
    if (lookup == nullptr) {
        return;
    }
    std::vector<std::string> notFound;
    // Read before the entities, so ids that were not found are reported even when the answer has
    // no `entities` list.
    if (JsonUtils::getStringArray(*lookup, "entitiesNotFound", notFound)) {
        for (const std::string& id : notFound) {
            result.notFoundIds.emplace_back(id);
        }
    }
    const value* entities = arrayMember(*lookup, "entities");
    if (entities == nullptr) {
        return;
    }
    std::vector<std::string> found;
    JsonUtils::getStringArray(*lookup, "entitiesFound", found);
    // Found ids are matched to entities by position alone, so they are used only when both lists
    // have the same length. With 3 entities and 2 found ids, foundEntities stays empty.
    const bool keepFound = !found.empty() && found.size() == entities->size();
    // Keyed by id so that a manager shared by several entities is listed once, as first read.
    // Managers without an id share the null key and collapse into one. The output follows id
    // order, not the order of the answer.
    std::map<dovra::guid, AdapterParticipant> managers;
    const auto& list = entities->as_array();
    for (size_t index = 0; index < list.size(); ++index) {
        const value& entity = list.at(index);
        AdapterParticipant participant;
        parseParticipant(entity, participant);
        // Skipping here, as at the other `continue`s, also skips the foundEntities push at the end
        // of the loop, which keeps the two lists in step. If entity 0 has no id, entity 1 becomes
        // results[0] and found[1] becomes foundEntities[0].
        if (participant.id.isNull()) {
            continue;
        }
        // The entity is read again into a new record, because a place has its own required members
        // and its own type; nothing from the first reading is carried over.
        if (participant.type == "ROOM" && JsonUtils::fieldEquals(entity, "entityProviderType", "TARSK")) {
            AdapterParticipant place;
            if (!parsePlaceParticipant(entity, place)) {
                continue;
            }
            result.results.push_back(std::move(place));
        } else if (participant.type == "AN_ORG_CUSTOM") {
            continue;
        } else {
            AdapterParticipant manager(dovra::guid(), "", "", dovra::guid(), 0, false);
            // Has to come before the move below, since it also writes the manager's id into
            // `participant`.
            const bool hasManager = parseManager(entity, participant, manager);
            result.results.push_back(std::move(participant));
            if (hasManager && managers.count(manager.id) == 0) {
                managers.emplace(manager.id, std::move(manager));
            }
        }
        if (keepFound) {
            result.foundEntities.push_back(found[index]);
        }
    }
    for (auto& [id, manager] : managers) {
        result.managers.push_back(std::move(manager));
    }
}

} // namespace transport
