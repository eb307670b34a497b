#pragma once

namespace network {

// The cipher list every TLS connection of the websocket stack offers, handed to OpenSSL exactly as
// written: the "!" inside elements and the trailing ":" are part of the text the servers were
// tested against. Nothing else in the program sets a cipher list. Constant-initialised, so it is
// usable from static initialisers and from any thread.
extern const char tlsCipherList[];

} // namespace network
