#pragma once

// Reads a fuzzer's input as a stream of bytes, numbers and byte runs; past its end it answers
// zeros and empty runs.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz_support {

class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool empty() const { return mSize == 0; }
    uint8_t byte()
    {
        if (mSize == 0) {
            return 0;
        }
        --mSize;
        return *mData++;
    }
    uint64_t number()
    {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | byte();
        }
        return value;
    }
    // Up to `limit` bytes into `out`; how many were copied.
    size_t bytes(void* out, size_t limit)
    {
        const size_t length = limit < mSize ? limit : mSize;
        std::memcpy(out, mData, length);
        mData += length;
        mSize -= length;
        return length;
    }

private:
    const uint8_t* mData;
    size_t mSize;
};

} // namespace fuzz_support
