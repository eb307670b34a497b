#pragma once

#include "testing/TestCertificates.h"

#include <string>

namespace testing_support {

// What a TLS server staples in its certificate status message.
enum class StapledOcsp {
    None,                // nothing stapled
    Good,                // successful, one good entry for the server's certificate
    GoodAndOtherRevoked, // successful, good for the server's certificate and revoked for another one
    TryLater,            // response status 3, no answer body
    Garbage,             // bytes that are no DER OCSP response
};

// The DER bytes of that answer (empty for None), built with OpenSSL's OCSP API and signed by the
// server's own key; the client under test checks neither the signature nor the certificate ids.
std::string makeOcspAnswer(StapledOcsp kind, const TestCertificateAuthority::Issued& server,
                           const TestCertificateAuthority::Issued& other, const std::string& issuerPem);

} // namespace testing_support
