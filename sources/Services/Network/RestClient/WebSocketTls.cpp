/*
 * Prepares TLS for a secure websocket at two levels, the context and the single connection, and
 * judges the OCSP answer a server staples to its handshake. The two levels depend on each other:
 * configureTlsSocket asks for the answer, and the callback that configureTlsContext registers
 * receives it and hands the bytes to checkStapledOcsp.
 */
#include "Services/Network/RestClient/WebSocketTls.h"

#include "Services/Network/TlsSettings.h"

#include <openssl/ocsp.h>
#include <openssl/ssl.h>

namespace web::websockets::client::details {

int checkStapledOcsp(const unsigned char* answer, size_t length)
{
    if (answer == nullptr || length == 0) {
        return 1;
    }
    const unsigned char* cursor = answer;
    // Decoding moves the pointer it is given past the bytes it read, so it gets a copy. The null
    // first argument makes it allocate the response, which is freed below.
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(length));
    if (response == nullptr) {
        return 0;
    }
    int verdict = 1;
    if (OCSP_response_status(response) == OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        // The basic answer comes with its own reference and needs its own free; the entries read
        // from it are borrowed and must not be freed.
        OCSP_BASICRESP* basic = OCSP_response_get1_basic(response);
        // No basic answer: nothing in it can be revoked.
        const int count = basic ? OCSP_resp_count(basic) : 0;
        for (int i = 0; i < count && verdict == 1; ++i) {
            OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
            if (single && OCSP_single_get0_status(single, nullptr, nullptr, nullptr, nullptr) ==
                              V_OCSP_CERTSTATUS_REVOKED) {
                verdict = 0;
            }
        }
        OCSP_BASICRESP_free(basic);
    }
    OCSP_RESPONSE_free(response);
    return verdict;
}

int processOcspResponse(SSL* connection, void* /*userData*/)
{
    const unsigned char* answer = nullptr;
    // The bytes stay owned by the connection. A server that stapled nothing gives length -1, which
    // must be caught before the cast to size_t turns it into a huge number.
    const long length = SSL_get_tlsext_status_ocsp_resp(connection, &answer);
    if (answer == nullptr || length <= 0) {
        return 1;
    }
    return checkStapledOcsp(answer, static_cast<size_t>(length));
}

bool configureTlsContext(SSL_CTX* context)
{
    bool ok = SSL_CTX_set_tlsext_status_cb(context, processOcspResponse) == 1;
    // The call stands left of && so that it runs even when registering the callback failed.
    ok = SSL_CTX_set_default_verify_paths(context) == 1 && ok;
    SSL_CTX_set_options(context, SSL_OP_ALL);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return ok;
}

void configureTlsSocket(SSL* connection, bool sniEnabled, const std::string& serverName, const std::string& uriHost)
{
    SSL_set_tlsext_status_type(connection, TLSEXT_STATUSTYPE_ocsp);
    // A refused list leaves OpenSSL's previous one in place, which is what the servers expect then.
    (void)SSL_set_cipher_list(connection, network::tlsCipherList);
    if (sniEnabled) {
        const std::string& name = serverName.empty() ? uriHost : serverName;
        SSL_set_tlsext_host_name(connection, name.c_str());
    }
}

} // namespace web::websockets::client::details
