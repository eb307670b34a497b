#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace network {

// A proxy's answer to CONNECT, fed as it arrives: the head up to the blank line, then as many body
// bytes as its Content-Length announces (the body itself is thrown away).
class ProxyAnswer {
public:
    enum class State { NeedHead, NeedBody, Complete, Malformed };

    // Takes bytes from `data` and returns how many it used; bytes after the end of the answer stay
    // with the caller (a tunnel's first bytes).
    size_t consume(std::string_view data);

    State state() const { return mState; }
    int status() const { return mStatus; }
    const std::string& reason() const { return mReason; }
    // The value of the header of that name, ignoring letter case; repeated headers joined with ", "
    // (one "Proxy-Authenticate" per challenge reads as one list).
    std::optional<std::string> header(std::string_view name) const;
    // Body bytes still to come.
    size_t bodyRemaining() const { return mBodyRemaining; }
    // How big a head may grow before the answer counts as malformed.
    static constexpr size_t kMaxHead = 16 * 1024;

private:
    bool parseHead(std::string_view head);

    State mState = State::NeedHead;
    std::string mHead;
    int mStatus = 0;
    std::string mReason;
    std::vector<std::pair<std::string, std::string>> mHeaders;
    size_t mBodyRemaining = 0;
};

} // namespace network
