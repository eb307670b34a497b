#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>

namespace web::websockets::client::details {

// The verdict on a stapled OCSP answer: 1 accepts, 0 refuses. No answer, or an answer whose
// response status is not successful, is accepted; an answer that cannot be decoded, or a
// successful one holding a revoked entry, refuses. The answer's signature is not checked and its
// entries are not matched to the server's certificate, so this can only ever refuse a connection:
// a revoked entry anywhere counts.
int checkStapledOcsp(const unsigned char* answer, size_t length);

// OpenSSL's status callback over checkStapledOcsp, registered on every secure websocket context.
int processOcspResponse(SSL* connection, void* userData);

// The per-connection TLS context settings of a secure websocket: the status callback, the default
// verify paths (SSL_CERT_FILE/SSL_CERT_DIR are honoured), OpenSSL's interoperability workarounds
// and peer verification. False when OpenSSL refused one of them.
bool configureTlsContext(SSL_CTX* context);

// The per-connection socket settings before the handshake: ask for a stapled OCSP answer, offer the
// fixed cipher list (a refused list keeps OpenSSL's own), and when `sniEnabled` send `serverName`,
// or `uriHost` when that is empty.
void configureTlsSocket(SSL* connection, bool sniEnabled, const std::string& serverName, const std::string& uriHost);

} // namespace web::websockets::client::details
