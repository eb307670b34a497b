#pragma once

#include <string>
#include <utility>

// URL pieces shared by the REST and the transfer records. UTF-8 throughout; nothing here throws
// or logs a URL.
namespace network::urls {

// (base, rest): the scheme, user information, host and port rebuilt with the path "/", and the
// text after as many characters as the base has. Two empty texts for a URL that does not parse.
std::pair<std::string, std::string> splitBase(const std::string& url);

// splitBase's base without its trailing "/"; empty for a URL that does not parse.
std::string baseOf(const std::string& url);

// Where a redirect's location points: a relative reference is appended to `base` by the REST
// library's URI builder, anything else is taken as it stands.
std::string resolveLocation(const std::string& base, const std::string& location);

// "scheme://host:port" lower-cased, with the scheme's default port when none is given; empty for
// a URL that does not parse.
std::string originOf(const std::string& url);

// The URL with any user information of its authority removed, parsed or not.
std::string withoutUserInfo(const std::string& url);

} // namespace network::urls
