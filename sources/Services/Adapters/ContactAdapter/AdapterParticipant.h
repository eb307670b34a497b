#pragma once

#include "Utilities/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace transport {

struct AdapterPhoneNumber {
    std::string value;
    bool primary = false;
};

struct AdapterPrivileges {
    bool cohost = false;
    bool canBeCohost = false;
    bool isEventCenterPanelist = false;
    std::string breakoutSessionId;
};

// An account of another provider linked to the user; records share them.
struct ExternallyLinkedAccount {
    std::string providerID;
    std::string accountGUID;
    bool active = false;
};

// The device-management place of a room.
struct AdapterPlaceInfo {
    struct Calendar {
        std::string type;
        std::string emailAddress;
    };
    struct Floor {
        int32_t floorNumber = 0;
        dovra::guid id;
        dovra::guid locationId;
        std::string name;
    };
    struct Location {
        std::string address;
        std::string cityName;
        std::string countryCode;
        int32_t currentVersion = -1;
        dovra::guid id;
        double latitude = 0.0;
        double longitude = 0.0;
        std::string name;
        dovra::guid orgId;
        std::string url;
    };

    std::string providerType;
    std::string sipAddress;
    Calendar calendar;
    Floor floor;
    Location location;
    std::string placeCategory;
    // (product family, product name) of every device in the place.
    std::vector<std::pair<std::string, std::string>> placeDevices;
    dovra::guid placeFloorId;
    dovra::guid placeLocationId;
    int32_t roomCapacity = -1;
};

enum class ParticipantType : int32_t {
    Regular = 0,
    Optional = 1,
    ConferenceRoom = 2,
};

// One person, room or machine as the identity and directory services describe it.
struct AdapterParticipant {
    AdapterParticipant() = default;
    // A person known by these values alone (a directory entity's manager, for one).
    AdapterParticipant(dovra::guid id, std::string email, std::string displayName, dovra::guid orgId,
                       int64_t lastAckTime, bool isModerator);
    // Copies deep-copy the owned parts; the linked accounts stay shared.
    AdapterParticipant(const AdapterParticipant& other);
    AdapterParticipant& operator=(const AdapterParticipant& other);
    AdapterParticipant(AdapterParticipant&&) noexcept = default;
    AdapterParticipant& operator=(AdapterParticipant&&) noexcept = default;
    ~AdapterParticipant() = default;

    std::string avatar;
    // The picture URL given for external users.
    std::string avatarUrl;
    std::string displayName;
    std::string firstName;
    std::string lastName;
    std::string secondaryDisplayString;
    // Cleared for calling entities.
    std::string email;
    // Without its "sip:" scheme when it came from the SIP address list.
    std::string sipUrl;
    std::string objectType;
    std::string orgName;
    std::string jobTitle;
    std::string department;
    dovra::guid managerId;
    std::vector<AdapterPhoneNumber> workPhoneNumbers;
    std::vector<AdapterPhoneNumber> extensionPhoneNumbers;
    std::vector<AdapterPhoneNumber> mobilePhoneNumbers;
    std::string pronouns;
    std::string pronounsVisibility;
    std::vector<std::string> personalRoomUris;
    // Sorted.
    std::vector<std::string> trainSiteNames;
    std::string preferredHalvoSite;
    // Null when the body gives none.
    dovra::guid id;
    dovra::guid orgId;
    // "PERSON", "ROOM", "MACHINE", the calling types, "YERROW" for a device-management place ...
    std::string type;
    std::string roomType;
    std::string xmppFedJid;
    int64_t lastSeenActivityDate = 0;
    int64_t lastAckTime = 0;
    int64_t lastModified = 0;
    bool isPersonal = false;
    bool isModerator = false;
    // The entity carries the tag "QV_NOTFOUND".
    bool notFoundInQV = false;
    // Outside the identity service's directory.
    bool isExternal = false;
    bool isSensitive = false;
    ParticipantType participantType = ParticipantType::Regular;
    // The e-mail address and display name were given encrypted.
    bool encrypted = false;
    std::unique_ptr<AdapterPrivileges> privileges;
    std::vector<std::shared_ptr<ExternallyLinkedAccount>> externallyLinkedAccounts;
    std::unique_ptr<AdapterPlaceInfo> placeInfo;
};

struct AdapterContactRecommendation {
    dovra::guid userId;
    std::string email;
};

struct DirectoryLookupResult {
    std::vector<AdapterParticipant> results;
    // The lookup reader leaves it empty.
    std::vector<AdapterParticipant> orgResults;
    std::vector<dovra::guid> notFoundIds;
    // One per distinct manager id, in id order.
    std::vector<AdapterParticipant> managers;
    // One per entry of `results` when the lookup named them all, else empty.
    std::vector<std::string> foundEntities;
};

} // namespace transport
