/*
 * Defines the cipher text once, so that including files share one array.
 */
#include "Services/Network/TlsSettings.h"

namespace network {

const char tlsCipherList[] =
    "ECDH+AESGCM:ECDH+AES256!SHA:ECDH+AES128:RSA+AESGCM:AES128+SHA256!DH!DSS:!aNULL!SHA:!MD5:!DSS:";

} // namespace network
