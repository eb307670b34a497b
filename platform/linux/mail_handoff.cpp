/*
 * Hands a message to an external mail program and waits for it to finish. The fields become
 * separate command-line arguments, with the recipients joined into one mailto URI at the end, so
 * spaces and quotes in the subject or body need no escaping.
 */
#include "platform/mail_handoff.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Commas inside an address are encoded too, which keeps them apart from the separators mailtoUri()
// adds. For "a+b@c", the plus sign is 0x2B, its halves pick '2' and 'B', and the result is
// "a%2Bb@c". The loop variable is unsigned so that bytes above 0x7F give valid indexes.
std::string percentEncoded(const std::string& address)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : address) {
        if (isUnreserved(c) || c == '@') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

MailHandoff::MailHandoff(std::string program) : mProgram(std::move(program)) {}

std::string MailHandoff::mailtoUri(const std::vector<std::string>& recipients)
{
    std::string uri = "mailto:";
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i > 0) {
            uri += ',';
        }
        uri += percentEncoded(recipients[i]);
    }
    return uri;
}

std::vector<std::string> MailHandoff::arguments(const MailMessage& mail)
{
    std::vector<std::string> args{"--utf8", "--subject", mail.subject, "--body", mail.body};
    for (const std::string& attachment : mail.attachments) {
        args.push_back("--attach");
        args.push_back(attachment);
    }
    args.push_back(mailtoUri(mail.recipients));
    return args;
}

bool MailHandoff::send(const MailMessage& mail) const
{
    std::vector<std::string> args = arguments(mail);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(mProgram.c_str()));
    for (std::string& arg : args) {
        // These pointers refer to the strings in args, which must not change until the spawn has
        // returned.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // The mail program gets no input of ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    // Returns the error number directly; a name without a slash is searched for in PATH.
    const int spawned = ::posix_spawnp(&child, mProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait, which then has to be repeated to collect the child's
    // status.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // A program killed by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
