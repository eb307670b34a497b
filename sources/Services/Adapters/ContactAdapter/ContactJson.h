#pragma once

#include "Services/Adapters/ContactAdapter/AdapterParticipant.h"

#include <vector>

namespace web::json {
class value;
}

// Readers of the identity, directory and people-insights answers. None fails as a whole: a member
// that is missing or of another type leaves its field as it was.
namespace transport {

// A self-user body or a directory entity.
void parseParticipant(const web::json::value& json, AdapterParticipant& participant);
// Appends the "neighbors"; false when the body has no such list.
bool parseRecommendations(const web::json::value& json, std::vector<AdapterContactRecommendation>& recommendations);
// The data of a "directory.lookup" event.
void parseDirectoryLookupResult(const web::json::value& data, DirectoryLookupResult& result);
// A device-management room; false (and an Error line) when a required member is missing.
bool parsePlaceParticipant(const web::json::value& json, AdapterParticipant& participant);
// True when the entity names a manager, also when the manager's id is missing.
bool parseManager(const web::json::value& json, AdapterParticipant& entity, AdapterParticipant& manager);

// An id that is not GUID text: base64 of a URI whose last segment is the GUID; "consumer", an
// empty segment or anything undecodable gives the null id.
dovra::guid decodeParticipantId(const std::string& text);

} // namespace transport
