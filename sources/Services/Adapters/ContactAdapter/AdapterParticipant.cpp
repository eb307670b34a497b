/*
 * Builds participant records and copies them member by member. The copy constructor hands its work
 * to the copy assignment, so that one list decides what a copy contains. The list is written by
 * hand because the unique_ptr members rule out a generated copy. A member added to the struct must
 * be added there too, or copies silently lose it.
 */
#include "Services/Adapters/ContactAdapter/AdapterParticipant.h"

namespace transport {

namespace {

// Clones the object behind the pointer, and keeps null as null, so an absent part stays absent in
// the copy.
template <typename Part>
std::unique_ptr<Part> copyOf(const std::unique_ptr<Part>& part)
{
    return part ? std::make_unique<Part>(*part) : nullptr;
}

} // namespace

// Members not named here keep their defaults from the header, so privileges and placeInfo start as
// null.
AdapterParticipant::AdapterParticipant(dovra::guid id, std::string email, std::string displayName, dovra::guid orgId,
                                       int64_t lastAckTime, bool isModerator)
    : displayName(std::move(displayName)),
      email(std::move(email)),
      id(id),
      orgId(orgId),
      type("PERSON"),
      lastAckTime(lastAckTime),
      isModerator(isModerator)
{
}

AdapterParticipant::AdapterParticipant(const AdapterParticipant& other)
{
    *this = other;
}

AdapterParticipant& AdapterParticipant::operator=(const AdapterParticipant& other)
{
    // Copying an object onto itself would only clone its parts for nothing.
    if (this == &other) {
        return *this;
    }
    avatar = other.avatar;
    avatarUrl = other.avatarUrl;
    displayName = other.displayName;
    firstName = other.firstName;
    lastName = other.lastName;
    secondaryDisplayString = other.secondaryDisplayString;
    email = other.email;
    sipUrl = other.sipUrl;
    objectType = other.objectType;
    orgName = other.orgName;
    jobTitle = other.jobTitle;
    department = other.department;
    managerId = other.managerId;
    workPhoneNumbers = other.workPhoneNumbers;
    extensionPhoneNumbers = other.extensionPhoneNumbers;
    mobilePhoneNumbers = other.mobilePhoneNumbers;
    pronouns = other.pronouns;
    pronounsVisibility = other.pronounsVisibility;
    personalRoomUris = other.personalRoomUris;
    trainSiteNames = other.trainSiteNames;
    preferredHalvoSite = other.preferredHalvoSite;
    id = other.id;
    orgId = other.orgId;
    type = other.type;
    roomType = other.roomType;
    xmppFedJid = other.xmppFedJid;
    lastSeenActivityDate = other.lastSeenActivityDate;
    lastAckTime = other.lastAckTime;
    lastModified = other.lastModified;
    isPersonal = other.isPersonal;
    isModerator = other.isModerator;
    notFoundInQV = other.notFoundInQV;
    isExternal = other.isExternal;
    isSensitive = other.isSensitive;
    participantType = other.participantType;
    encrypted = other.encrypted;
    // The clone is complete before the old part is released, and a null source clears the part
    // held here.
    privileges = copyOf(other.privileges);
    externallyLinkedAccounts = other.externallyLinkedAccounts;
    placeInfo = copyOf(other.placeInfo);
    return *this;
}

} // namespace transport
