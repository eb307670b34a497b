#pragma once

#include <cstdint>
#include <string>

namespace web::json {
class value;
}

namespace network {

// Merges `source` into `target` in place: members that are objects on both sides merge
// recursively, every other member of `source` replaces or adds the target's member (arrays are
// replaced whole). A source that is not an object changes nothing; a null target becomes an
// object. A target that is neither null nor an object makes the JSON library throw.
void mergeJsonObjects(web::json::value& target, web::json::value source);

// The running process's id, read once.
uint32_t currentProcessId();

// "ITCLIENT_" for an integration client, else "CLIENT_", followed by a fresh identifier.
std::string generateTrackingId(bool integrationClient);

} // namespace network
