#pragma once

// The browser engine (Qt WebEngine) takes its trusted authorities from the user's NSS database
// ($HOME/.pki/nssdb), not from OpenSSL's SSL_CERT_FILE that TestCertificateAuthority points at.
// This puts an authority into a fresh database under `home`; point HOME there before the engine
// starts. certutil comes from libnss3-tools.

#include "testing/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

inline bool trustInNssDatabase(const std::filesystem::path& home, const std::string& authorityPem)
{
    const auto database = home / ".pki" / "nssdb";
    std::filesystem::create_directories(database);
    const auto pem = home / "test-authority.pem";
    std::ofstream(pem) << authorityPem;
    const std::string location = "sql:" + database.string();
    ChildProcess make("/usr/bin/certutil", {}, {"-N", "-d", location, "--empty-password"});
    if (make.wait() != 0) {
        return false;
    }
    ChildProcess add("/usr/bin/certutil", {},
                     {"-A", "-n", "Perivox test authority", "-t", "C,,", "-i", pem.string(), "-d", location});
    return add.wait() == 0;
}

// Adds one more authority, under its own nickname, to the database trustInNssDatabase made.
inline bool alsoTrustInNssDatabase(const std::filesystem::path& home, const std::string& authorityPem,
                                   const std::string& nickname)
{
    const auto pem = home / (nickname + ".pem");
    std::ofstream(pem) << authorityPem;
    const std::string location = "sql:" + (home / ".pki" / "nssdb").string();
    ChildProcess add("/usr/bin/certutil", {}, {"-A", "-n", nickname, "-t", "C,,", "-i", pem.string(), "-d", location});
    return add.wait() == 0;
}

} // namespace testing_support
