#pragma once

// The GUID flag of a definition entry, spelled out where the definitions list their entries.

namespace MessagingSchema {

// The column holds a GUID as 36-character text; rows read back deliver it as a dovra::guid.
inline constexpr bool kGuid = true;
inline constexpr bool kNotGuid = false;

} // namespace MessagingSchema
