#pragma once

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <string>

namespace testing_support {

// The kinds of server certificate the loopback TLS server can present.
enum class ServerCertificate {
    Valid,            // issued by the test authority for 127.0.0.1 and localhost (or another address)
    Expired,          // as Valid, but its validity ended yesterday
    WrongHost,        // issued by the test authority for another host name only
    UnknownAuthority, // for 127.0.0.1, issued by an authority nobody trusts
};

// A certificate authority made at run time (EC P-256, SHA-256), so no private key is ever kept in
// the repository. trustForThisTest() points OpenSSL's default verify paths (SSL_CERT_FILE, read
// whenever a client sets up a TLS context) at this authority alone for the object's life.
class TestCertificateAuthority {
public:
    struct Issued {
        std::string certificatePem;
        std::string privateKeyPem;
    };

    TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    void trustForThisTest();
    const std::string& authorityPem() const { return mAuthorityPem; }
    // The authority that nobody trusts, which also issues client certificates.
    const std::string& strangerPem() const { return mStrangerPem; }
    // `address`: the loopback address the certificate names (IP and common name); 127.0.0.1 also
    // names localhost.
    Issued issue(ServerCertificate kind, const std::string& address = "127.0.0.1") const;
    // A TLS client certificate for `commonName`, from this authority or from the stranger.
    Issued issueClient(const std::string& commonName, bool fromStranger = false) const;
    // `issued` with its key as a PKCS#12 file (DER) under `password`, for certificate databases.
    static std::string pkcs12(const Issued& issued, const std::string& friendlyName, const std::string& password);

private:
    TempDataFolder mFolder{"perivox-ca"};
    ScopedEnvironment mEnvironment;
    std::string mAuthorityPem;
    std::string mAuthorityKeyPem;
    std::string mStrangerPem;
    std::string mStrangerKeyPem;
};

} // namespace testing_support
