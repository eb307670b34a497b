#pragma once

#include <cstdint>

namespace network {

// Progress of a download chunk: (offset + bytes) as a percentage of the announced total, at most
// 99 (100 is kept for the successful end); 1 when no total was announced.
int downloadProgress(uint64_t offset, uint64_t bytes, uint64_t total);

// Progress of an upload: (offset + sent) as a percentage of the whole body, counted across parts;
// 100 for an empty body.
int uploadProgress(int64_t offset, int64_t sent, int64_t size);

} // namespace network
