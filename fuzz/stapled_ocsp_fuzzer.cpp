// Stapled OCSP answers as a TLS server may send them: any bytes give a verdict of 0 or 1 and leave
// nothing allocated behind.
#include "Services/Network/RestClient/WebSocketTls.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int verdict = web::websockets::client::details::checkStapledOcsp(data, size);
    if (verdict != 0 && verdict != 1) {
        std::abort();
    }
    return 0;
}
