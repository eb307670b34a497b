#pragma once

#include <string>
#include <vector>

namespace platform {

// A mail for the user's own mail program to compose: the user sees it and decides to send it.
struct MailMessage {
    std::string subject;
    std::string body;
    // Paths of files to attach.
    std::vector<std::string> attachments;
    // Addresses, in order.
    std::vector<std::string> recipients;
};

// Hands a mail to the desktop's mail program through `xdg-email`, started with an argument vector
// (never a shell). The recipients travel as one "mailto:" URI with every address percent-encoded,
// so no address can read as an option or add header fields. Blocks until the program exits; exit
// status 0 counts as handed over.
class MailHandoff {
public:
    // `program` is looked up on PATH when it holds no "/".
    explicit MailHandoff(std::string program = "xdg-email");

    bool send(const MailMessage& mail) const;

    // The arguments after the program name.
    static std::vector<std::string> arguments(const MailMessage& mail);
    // "mailto:" and the addresses, comma-separated; "@" stays, everything but unreserved
    // characters is percent-encoded.
    static std::string mailtoUri(const std::vector<std::string>& recipients);

private:
    std::string mProgram;
};

} // namespace platform
