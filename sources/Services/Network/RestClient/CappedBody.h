#pragma once

// A response body with a limit. The bounded exchange (BoundedExchange.h) fills it, refusing an
// answer past the limit before it is read; a REST library's client that reads into it instead has
// each of its writes past the limit refused, so it fails the body and drops the connection (but
// only after it read a whole chunk into its own buffer: hence the bounded exchange). One writer
// at a time, one write after the other; the body is taken once it ended.

#include <cpprest/producerconsumerstream.h>
#include <cpprest/streams.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace network {

class CappedBody : public Concurrency::streams::details::basic_producer_consumer_buffer<uint8_t> {
public:
    explicit CappedBody(size_t limit)
        : Concurrency::streams::details::basic_producer_consumer_buffer<uint8_t>(512), mLimit(limit)
    {
    }

    // Hands the library a stream onto `body`; the body must be shared with the reader.
    static Concurrency::streams::ostream streamOnto(const std::shared_ptr<CappedBody>& body)
    {
        return Concurrency::streams::streambuf<uint8_t>(body).create_ostream();
    }

    size_t limit() const { return mLimit; }
    // True once the answer went past the limit.
    bool exceeded() const { return mExceeded.load(); }
    std::string take() { return std::move(mData); }

    // Adds `bytes` when they fit; false (and exceeded()) when they do not.
    bool append(const std::string& bytes)
    {
        if (!fits(bytes.size())) {
            return false;
        }
        mData.append(bytes);
        return true;
    }
    // The answer declared or sent more than the limit before any of it was written here.
    void refuse() { mExceeded = true; }

    uint8_t* _alloc(size_t count) override
    {
        if (!fits(count)) {
            return nullptr;
        }
        mScratch.resize(count);
        return mScratch.data();
    }
    void _commit(size_t count) override
    {
        mData.append(mScratch.begin(), mScratch.begin() + static_cast<long>(std::min(count, mScratch.size())));
    }

protected:
    pplx::task<int_type> _putc(uint8_t c) override
    {
        return _putn(&c, 1).then([c](size_t) { return static_cast<int_type>(c); });
    }
    pplx::task<size_t> _putn(const uint8_t* ptr, size_t count) override
    {
        if (!fits(count)) {
            return pplx::task_from_exception<size_t>(
                std::make_exception_ptr(std::length_error("the answer is larger than its limit")));
        }
        mData.append(reinterpret_cast<const char*>(ptr), count);
        return pplx::task_from_result(count);
    }

private:
    bool fits(size_t count)
    {
        if (count > mLimit - mData.size()) {
            mExceeded = true;
            return false;
        }
        return true;
    }

    const size_t mLimit;
    std::string mData;
    std::vector<uint8_t> mScratch;
    std::atomic<bool> mExceeded{false};
};

} // namespace network
