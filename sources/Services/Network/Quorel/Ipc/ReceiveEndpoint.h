#pragma once

#include "Endpoint.h"
#include "IpcLog.h"
#include "Packet.h"
#include "Pipe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace ipc {

// The largest payload a receiver takes: the size comes from the peer's record, and a receiver
// allocates all of it up front. The same bound as the websocket library's default message limit.
inline constexpr uint64_t kMaxPayloadSize = 32000000;

template <typename T, std::size_t Size, typename Json>
class receive_endpoint_interface {
public:
    using packet_type = packet<T, Size>;

    // Takes the chunks of one payload.
    class packet_handler {
    public:
        virtual ~packet_handler() = default;
        virtual bool matches(const std::string& packetId) const = 0;
        // Takes the packet's chunk; sets `complete` once the payload is whole. False means the
        // packet was consumed.
        virtual bool onPacket(const packet_type& chunk, bool& complete) = 0;
        // Delivers the whole payload.
        virtual void done() = 0;
    };

    using raw_callback = std::function<void(const unsigned char* data, uint64_t size)>;
    using string_callback = std::function<void(const std::string& text)>;
    using json_callback = std::function<void(const Json& value)>;

    virtual ~receive_endpoint_interface() = default;
    virtual void addReceiver(std::shared_ptr<packet_handler> receiver) = 0;
    virtual void receiveRaw(const std::string& dataId, uint64_t size, raw_callback callback) = 0;
    virtual void receiveString(const std::string& dataId, uint64_t size, bool async, string_callback callback) = 0;
    virtual void receiveJson(const std::string& dataId, uint64_t size, bool async, json_callback callback) = 0;
};

// Receives record packets and reassembles payloads announced by them. Every packet runs through
// handlePacket on the pipe's listener thread: a chunk goes to the pending receiver of its data id,
// anything else to the record callback. Sizes come from the peer: a payload above
// kMaxPayloadSize is refused (its chunks are dropped), so a peer cannot make us allocate at will.
template <typename T, std::size_t N, std::size_t Size, typename AsyncHandler, typename Dispatcher, typename Logger,
          typename Json, typename Factory>
class receive_endpoint : public receive_endpoint_interface<T, Size, Json> {
public:
    using interface_type = receive_endpoint_interface<T, Size, Json>;
    using typename interface_type::json_callback;
    using typename interface_type::packet_handler;
    using typename interface_type::packet_type;
    using typename interface_type::raw_callback;
    using typename interface_type::string_callback;
    using endpoint_type = endpoint<packet_type, N, Dispatcher, Logger, Factory>;
    using record_callback = std::function<void(const std::string& packetId, const T& record)>;

    // Collects the chunks of one payload into a buffer of the announced size.
    class data_receiver : public packet_handler {
    public:
        data_receiver(std::string dataId, uint64_t size, std::size_t chunkSize)
            : mDataId(std::move(dataId)), mSize(size), mChunkSize(chunkSize)
        {
        }

        // False when the buffer could not be had; the receiver then must not be used.
        bool allocate()
        {
            mBuffer.reset(new (std::nothrow) unsigned char[mSize]);
            return mBuffer != nullptr;
        }

        bool matches(const std::string& packetId) const override { return packetId == mDataId; }

        bool onPacket(const packet_type& chunk, bool& complete) override
        {
            const uint64_t length = std::min<uint64_t>(mChunkSize, mSize - mReceived);
            if (mBuffer) {
                std::memcpy(mBuffer.get() + mReceived, chunk.body, static_cast<std::size_t>(length));
            }
            mReceived += length;
            complete = mReceived >= mSize;
            return false;
        }

    protected:
        const unsigned char* data() const { return mBuffer.get(); }
        uint64_t size() const { return mSize; }

    private:
        std::string mDataId;
        std::unique_ptr<unsigned char[]> mBuffer;
        uint64_t mSize;
        uint64_t mReceived = 0;
        std::size_t mChunkSize;
    };

    class raw_data_receiver : public data_receiver {
    public:
        raw_data_receiver(std::string dataId, uint64_t size, raw_callback callback)
            : data_receiver(std::move(dataId), size, Size), mCallback(std::move(callback))
        {
        }
        void done() override
        {
            if (mCallback) {
                mCallback(this->data(), this->size());
            }
        }

    private:
        raw_callback mCallback;
    };

    class string_data_receiver : public data_receiver {
    public:
        string_data_receiver(std::string dataId, uint64_t size, bool async, string_callback callback)
            : data_receiver(std::move(dataId), size, Size - 1), mAsync(async), mCallback(std::move(callback))
        {
        }
        void done() override
        {
            if (!mCallback) {
                return;
            }
            std::string text(reinterpret_cast<const char*>(this->data()), static_cast<std::size_t>(this->size()));
            deliver(mAsync, mCallback, std::move(text));
        }

    private:
        bool mAsync;
        string_callback mCallback;
    };

    class json_data_receiver : public string_data_receiver {
    public:
        json_data_receiver(std::string dataId, uint64_t size, bool async, json_callback callback)
            : string_data_receiver(std::move(dataId), size, async, parser(std::move(callback)))
        {
        }

        static string_callback parser(json_callback callback)
        {
            return [callback = std::move(callback)](const std::string& text) {
                if (!callback) {
                    return;
                }
                Json value;
                try {
                    value = Json::parse(text);
                } catch (const std::exception& exception) {
                    detail::logError<Logger>(std::string("[ipc-recv-flow] JSON payload could not be parsed: ") +
                                             exception.what());
                    return;
                }
                callback(value);
            };
        }
    };

    // Takes the chunks of a refused payload and drops them.
    class dropped_data_receiver : public data_receiver {
    public:
        using data_receiver::data_receiver;
        void done() override {}
    };

    receive_endpoint() = default;
    receive_endpoint(const receive_endpoint&) = delete;
    receive_endpoint& operator=(const receive_endpoint&) = delete;
    ~receive_endpoint() override { close(); }

    // Opens the pipe `name` for reading and starts its listener; `callback` gets every packet no
    // receiver takes, on the listener thread.
    bool open(const std::string& name, record_callback callback, open_role role = open_role::either)
    {
        close();
        if (!mEndpoint.open(name, 0, role)) {
            return false;
        }
        auto current = mEndpoint.getPipe();
        if (!current) {
            return false;
        }
        {
            std::lock_guard lock(mCallbackMutex);
            mCallback = std::move(callback);
        }
        std::shared_ptr<typename endpoint_type::pipe_type::listener_interface> listening = current->createListener();
        listening->start(name, [this](packet_type& packet) { handlePacket(packet); });
        mListener.store(std::move(listening));
        return true;
    }

    // After close returns no callback of this endpoint runs, except text payloads already handed
    // to the async handler.
    void close()
    {
        {
            std::lock_guard lock(mReceiversMutex);
            mReceivers.clear();
        }
        mEndpoint.close();
        if (auto listening = mListener.exchange(nullptr)) {
            listening->stop();
        }
    }

    bool isOpen() const { return mEndpoint.isOpen(); }
    // The next close leaves the region to a peer still writing (see pipe::keepUnreadOnClose).
    void keepUnreadOnClose()
    {
        if (auto current = mEndpoint.getPipe()) {
            current->keepUnreadOnClose();
        }
    }

    void addReceiver(std::shared_ptr<packet_handler> receiver) override
    {
        std::lock_guard lock(mReceiversMutex);
        mReceivers.push_back(std::move(receiver));
    }

    void receiveRaw(const std::string& dataId, uint64_t size, raw_callback callback) override
    {
        if (size == 0) {
            if (callback) {
                callback(nullptr, 0);
            }
            return;
        }
        add<raw_data_receiver>(dataId, size, Size, std::move(callback));
    }

    void receiveString(const std::string& dataId, uint64_t size, bool async, string_callback callback) override
    {
        if (size == 0) {
            if (callback) {
                deliver(async, callback, std::string());
            }
            return;
        }
        add<string_data_receiver>(dataId, size, Size - 1, async, std::move(callback));
    }

    void receiveJson(const std::string& dataId, uint64_t size, bool async, json_callback callback) override
    {
        if (size == 0) {
            if (callback) {
                callback(Json());
            }
            return;
        }
        add<json_data_receiver>(dataId, size, Size - 1, async, std::move(callback));
    }

    // What the listener runs for every packet; public so that packets can be fed without a pipe.
    void handlePacket(const packet_type& packet)
    {
        const std::string packetId = packet.idText();
        std::shared_ptr<packet_handler> completed;
        bool taken = false;
        {
            std::lock_guard lock(mReceiversMutex);
            for (auto entry = mReceivers.begin(); entry != mReceivers.end();) {
                if (!*entry) {
                    entry = mReceivers.erase(entry);
                    continue;
                }
                if (!(*entry)->matches(packetId)) {
                    ++entry;
                    continue;
                }
                bool complete = false;
                (*entry)->onPacket(packet, complete);
                taken = true;
                if (complete) {
                    completed = *entry;
                    mReceivers.erase(entry);
                }
                break;
            }
        }
        // Delivered outside the lock, so a callback may ask for the next payload at once.
        if (completed) {
            completed->done();
            return;
        }
        if (taken) {
            return;
        }
        record_callback callback;
        {
            std::lock_guard lock(mCallbackMutex);
            callback = mCallback;
        }
        if (callback) {
            callback(packetId, packet.record());
        }
    }

    // Receivers waiting for chunks (for tests and diagnostics).
    std::size_t pendingReceivers()
    {
        std::lock_guard lock(mReceiversMutex);
        return mReceivers.size();
    }

    void setRecordCallback(record_callback callback)
    {
        std::lock_guard lock(mCallbackMutex);
        mCallback = std::move(callback);
    }

private:
    static void deliver(bool async, const string_callback& callback, std::string text)
    {
        if (async) {
            AsyncHandler::run([callback, text = std::move(text)] { callback(text); });
        } else {
            callback(text);
        }
    }

    template <typename Receiver, typename... Args>
    void add(const std::string& dataId, uint64_t size, std::size_t chunkSize, Args&&... args)
    {
        if (size > kMaxPayloadSize) {
            detail::logError<Logger>("[ipc-recv-flow] Payload " + dataId + " of " + std::to_string(size) +
                                     " bytes is larger than " + std::to_string(kMaxPayloadSize) +
                                     " bytes; its chunks are dropped");
            addReceiver(std::make_shared<dropped_data_receiver>(dataId, size, chunkSize));
            return;
        }
        auto receiver = std::make_shared<Receiver>(dataId, size, std::forward<Args>(args)...);
        if (!receiver->allocate()) {
            detail::logError<Logger>("[ipc-recv-flow] No memory for payload " + dataId + " of " +
                                     std::to_string(size) + " bytes; its chunks are dropped");
            addReceiver(std::make_shared<dropped_data_receiver>(dataId, size, chunkSize));
            return;
        }
        addReceiver(std::move(receiver));
    }

    endpoint_type mEndpoint;
    std::mutex mReceiversMutex;
    std::list<std::shared_ptr<packet_handler>> mReceivers; // guarded by mReceiversMutex
    std::mutex mCallbackMutex;
    record_callback mCallback; // guarded by mCallbackMutex
    std::atomic<std::shared_ptr<typename endpoint_type::pipe_type::listener_interface>> mListener;
};

// One send and one receive endpoint as one object.
template <typename S, typename R>
class send_receive : public S, public R {
public:
    bool isOpen() const { return S::isOpen() && R::isOpen(); }
};

template <typename S, typename R>
class send_receive_channel : public send_receive<S, R> {
public:
    ~send_receive_channel() { close(); }

    // Opens S for writing on `sendName` (overwrite off), then R on `receiveName`; true only when
    // both opened.
    bool open(const std::string& sendName, const std::string& receiveName, typename R::record_callback callback,
              open_role role = open_role::either)
    {
        S::overwrite.store(false);
        const bool sending = S::open(sendName, 1, role);
        const bool receiving = R::open(receiveName, std::move(callback), role);
        return sending && receiving;
    }

    void close()
    {
        S::close();
        R::close();
    }
};

} // namespace ipc
