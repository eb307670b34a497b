#pragma once

// The kit's fixed knowledge of the chips: the nine chip descriptors (also the order in which a HID
// interface is matched), the three memory maps, and the 43 chip parameters of each type.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace codec_kit {

inline constexpr int kCxChipTypeCount = 9;
inline constexpr int kCxParameterCount = 43;
inline constexpr int kCxMemoryTypeCount = 6;

// Memory access bits of a memory descriptor.
inline constexpr int kCxReadable = 0x1;
inline constexpr int kCxWritable = 0x2;
inline constexpr int kCxRegister = 0x4;

// Report protocol flags of a chip descriptor.
inline constexpr int kCxAddressFormatMask = 0x0F;
inline constexpr int kCxReplyAfterWrite = 0x10;
inline constexpr int kCxChecksum = 0x20;

// Record flag: the chip type was forced (a CX20562-looking CX2070x).
inline constexpr int kCxTypeForced = 0x40;

struct CxMemoryDescriptor {
    int memoryType = 0;
    int access = 0;
    int firstAddress = 0;
    int lastAddress = 0;
    int size = 0;
    int highestAddress = 0;
    uint8_t commandReportId = 0;
    uint8_t replyReportId = 0;
    uint8_t chipClassByte = 0;
    uint8_t maxPayload = 0;
    uint8_t commandPayloadOffset = 0;
    uint8_t replyPayloadOffset = 0;
    uint32_t writeDelayMs = 0;
    uint32_t readDelayMs = 0;
};

using CxMemoryMap = std::array<CxMemoryDescriptor, kCxMemoryTypeCount>;

struct CxChipDescriptor {
    int type = -1;
    int protocolFlags = 0;
    const CxMemoryMap* memoryMap = nullptr;
    // write bit, bit of memory type 3, bit of memory type 0, bit of memory type 5
    std::array<uint8_t, 4> commandBits{};
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t featureReportLength = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    const char* signature = "";
    int signatureLength = 0;
    int signatureRequired = 0;
    const char* className = "";
};

const CxChipDescriptor& CxChipDescriptorOf(int type); // type 0 to 8
const CxMemoryMap& CxMemoryMapA();
const CxMemoryMap& CxMemoryMapB();
const CxMemoryMap& CxMemoryMapC();
const std::array<int, kCxParameterCount>& CxChipParameters(int type); // type 0 to 8

// What discovery knows of one HID interface when it tries the descriptor table.
struct CxInterfaceFacts {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t featureReportLength = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    // Indexed string 41; nothing when it could not be read.
    std::optional<std::string> signature;
};

struct CxMatch {
    int type = -1;
    int recordFlags = 0;
};

// Tries the entries in table order: report lengths and usages equal, then the signature (the
// string's first characters, or no signature required when the string was not read), then the
// wanted filters (0 / -1 take anything). An entry that fails only the filters does not end the
// search.
std::optional<CxMatch> CxMatchChipDescriptor(const CxInterfaceFacts& facts, int wantedType, uint16_t wantedVendorId,
                                             uint16_t wantedProductId);

} // namespace codec_kit
