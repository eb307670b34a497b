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
#include <functional>
#include <string>

namespace ipc {

// Sending records and payloads. The record type T starts with a 32-bit type code `type` and has
// a 37-byte zero-terminated `dataId` and a 64-bit unsigned `dataSize`.
template <typename T, std::size_t Size, typename Json>
class send_endpoint_interface {
public:
    using fill_function = std::function<void(T&)>;

    virtual ~send_endpoint_interface() = default;
    virtual bool isOpen() const = 0;
    // One record packet; `fill` writes the record. False when nothing was sent.
    virtual bool send(const std::string& senderId, const fill_function& fill) = 0;
    // A record announcing `size` bytes of type `type`, then the bytes in chunks of Size.
    virtual bool sendData(const std::string& senderId, int32_t type, const void* data, uint64_t size,
                          const fill_function& fill) = 0;
    // A record announcing the text, then chunks of Size - 1 bytes, each followed by a zero byte.
    // A text holding a zero byte cannot be cut so and is refused.
    virtual bool sendString(const std::string& senderId, int32_t type, const std::string& text,
                            const fill_function& fill) = 0;
    // The value's UTF-8 text, through sendString.
    virtual bool sendJson(const std::string& senderId, int32_t type, const Json& value,
                          const fill_function& fill) = 0;
};

template <typename T, std::size_t N, std::size_t Size, typename Logger, typename Json, typename Factory>
class send_endpoint : public send_endpoint_interface<T, Size, Json> {
public:
    using packet_type = packet<T, Size>;
    using endpoint_type = endpoint<packet_type, N, dispatcher, Logger, Factory>;
    using typename send_endpoint_interface<T, Size, Json>::fill_function;

    send_endpoint() = default;
    ~send_endpoint() override { close(); }

    bool open(const std::string& name, int32_t mode = 1, open_role role = open_role::either)
    {
        return mEndpoint.open(name, mode, role);
    }
    void close() { mEndpoint.close(); }
    bool isOpen() const override { return mEndpoint.isOpen(); }
    // The next close leaves the packets the peer has not read yet to it (see pipe::keepUnreadOnClose).
    void keepUnreadOnClose()
    {
        if (auto current = mEndpoint.getPipe()) {
            current->keepUnreadOnClose();
        }
    }

    bool send(const std::string& senderId, const fill_function& fill) override
    {
        auto current = mEndpoint.getPipe();
        if (!current) {
            detail::logDebug<Logger>("[ipc-send-flow] Fail to get pipe");
            return false;
        }
        return current->write(
            [&](packet_type& slot) {
                slot.setId(senderId);
                if (fill) {
                    fill(slot.record());
                }
                if (onPacketWritten) {
                    onPacketWritten(slot);
                }
            },
            overwrite.load(), -1);
    }

    bool sendData(const std::string& senderId, int32_t type, const void* data, uint64_t size,
                  const fill_function& fill) override
    {
        return sendPayload(senderId, type, static_cast<const unsigned char*>(data), size, Size, fill,
                           "SendData was aborted because pipe write returned false");
    }

    bool sendString(const std::string& senderId, int32_t type, const std::string& text,
                    const fill_function& fill) override
    {
        if (text.find('\0') != std::string::npos) {
            detail::logError<Logger>("[ipc-send-flow] SendString refused a text holding a zero byte");
            return false;
        }
        return sendPayload(senderId, type, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           Size - 1, fill, "SendString was aborted because pipe write returned false");
    }

    bool sendJson(const std::string& senderId, int32_t type, const Json& value, const fill_function& fill) override
    {
        return sendString(senderId, type, value.serialize(), fill);
    }

    // Passed to every pipe write: a full pipe then gives up its oldest packet instead of waiting.
    std::atomic<bool> overwrite{false};
    // Sees every packet this endpoint fills, before it is published. Set it before sending.
    std::function<void(packet_type&)> onPacketWritten;

private:
    bool sendPayload(const std::string& senderId, int32_t type, const unsigned char* data, uint64_t size,
                     std::size_t chunkSize, const fill_function& fill, const char* abortText)
    {
        const std::string dataId = detail::newDataId();
        const bool announced = send(senderId, [&](T& record) {
            record.type = static_cast<decltype(record.type)>(type);
            record.dataSize = size;
            if (dataId.size() < sizeof(record.dataId)) {
                std::memcpy(record.dataId, dataId.c_str(), dataId.size() + 1);
            }
            if (fill) {
                fill(record);
            }
        });
        auto current = mEndpoint.getPipe();
        if (!announced || !current) {
            return false;
        }
        uint64_t offset = 0;
        while (offset < size) {
            const bool written = current->write(
                [&](packet_type& slot) {
                    slot.setId(dataId);
                    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(chunkSize, size - offset));
                    std::memcpy(slot.body, data + offset, length); // a text chunk's zero byte is already there
                    offset += length;
                    if (onPacketWritten) {
                        onPacketWritten(slot);
                    }
                },
                overwrite.load(), -1);
            if (!written) {
                detail::logDebug<Logger>(abortText);
                return false;
            }
        }
        return true;
    }

    endpoint_type mEndpoint;
};

} // namespace ipc
