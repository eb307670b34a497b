#pragma once

#include <cstddef>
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

// A server's error text as it may go into messages and log lines: at most its first
// kServerTextLimit bytes (cut on a UTF-8 character boundary), each run of 32 or more token
// characters (letters, digits and "-._~+/=") replaced by "<redacted>", and "..." appended when
// something was cut; control characters become spaces, so the text stays on one log line. Error codes and descriptions stay readable; tokens, keys and hashes do not.
inline constexpr size_t kServerTextLimit = 256;
std::string loggableServerText(const std::string& text);

} // namespace network
