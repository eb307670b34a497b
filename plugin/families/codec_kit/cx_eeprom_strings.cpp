// The EEPROM's strings and small fields: plain and USB strings, the serial number (read and
// rewritten with its descriptor), the test mark and the storage area.

#include "families/codec_kit/cx_audio_hid_device.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace codec_kit {

namespace {

// The cached header starts at EEPROM byte 32, so EEPROM byte b sits at mEepromHeader[b - 32]: the
// status byte 43 is index 11, and the serial pointer fills indexes 24 and 25, low byte first.
constexpr uint32_t kHeaderAddress = 32;
constexpr uint32_t kStatusAddress = 43;
constexpr uint32_t kTestMarkAddress = 188;

// Header cache offsets of EEPROM bytes 41, 42, 43 and 56.
constexpr size_t kSignatureInHeader = 41 - kHeaderAddress;
constexpr size_t kLayoutVersionInHeader = 42 - kHeaderAddress;
constexpr size_t kStatusInHeader = 43 - kHeaderAddress;
constexpr size_t kSerialPointerInHeader = 56 - kHeaderAddress;

bool isLayoutSignature(uint8_t value)
{
    return value == 's' || value == 'S';
}

} // namespace

// ---------------------------------------------------------------------------------------------
// EEPROM strings, serial number, test mark, storage
// ---------------------------------------------------------------------------------------------

uint32_t CxAudioHidDevice::EepromReadWord(uint32_t address, uint16_t* value)
{
    return ReadWord(0, address, value);
}

// Fetches one byte per transfer and stops at the zero byte, so nothing behind the text is
// requested. A text that does not fit is cut to size - 1 characters and still answers kCxOk.
uint32_t CxAudioHidDevice::EepromReadString(uint32_t address, char* buffer, uint32_t size)
{
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    if (mEepromSize == -1) {
        return kCxEepromSizeUnknown;
    }
    buffer[0] = '\0';
    // Zero and the all-ones values of one and two bytes stand for a string that is not there. That
    // is no error: the caller gets an empty text.
    if (address == 0 || address == 0xFF || address == 0xFFFF) {
        return kCxOk;
    }
    // The loop stops one short of this terminator. With size 4 it fills indexes 0 to 2 and leaves
    // index 3 as the end.
    buffer[size - 1] = '\0';
    // The count is a size, so texts longer than 255 bytes are read whole.
    for (uint32_t i = 0; i + 1 < size; ++i) {
        uint8_t byte = 0;
        if (uint32_t code = EepromRead(address + i, 1, &byte, 1, nullptr)) {
            return code;
        }
        buffer[i] = static_cast<char>(byte);
        if (byte == 0) {
            break;
        }
    }
    return kCxOk;
}

// Reads the two header bytes first, because they tell how much text follows, then fetches the text
// in one request. The size counts char16_t units, not bytes.
uint32_t CxAudioHidDevice::EepromReadUsbString(uint32_t address, char16_t* buffer, uint32_t size)
{
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size < 2) {
        return kCxZeroBufferSize;
    }
    if (address == 0) {
        return kCxInvalidMemoryAddress;
    }
    if (mEepromSize == -1) {
        return kCxEepromSizeUnknown;
    }
    // As in a USB string descriptor, the first byte is the whole length including these two bytes
    // and the second is the type, 3 for a string.
    uint8_t head[2] = {};
    if (uint32_t code = EepromRead(address, 2, head, 2, nullptr)) {
        return code;
    }
    const uint32_t length = head[0];
    if (head[1] != 3) {
        return kCxInvalidUsbStringDescriptor;
    }
    if (length < 2 || (length % 2) != 0) {
        return kCxInvalidUsbStringLength;
    }
    const uint32_t characters = (length - 2) / 2;
    // The buffer must hold length / 2 + 1 units: a length byte of 10 means 4 characters and needs
    // a size of 6. When it is smaller, the first unit carries the descriptor length back instead
    // of text, so the caller must look at the code before using the buffer.
    if (characters + 2 > size) {
        buffer[0] = static_cast<char16_t>(length);
        return kCxBufferTooSmall;
    }
    std::vector<uint8_t> bytes(length - 2);
    // A descriptor of length 2 has no text. MemoryAccess refuses a count of 0, so the read is
    // skipped and the result is an empty string.
    if (!bytes.empty()) {
        if (uint32_t code = EepromRead(address + 2, length - 2, bytes.data(), length - 2, nullptr)) {
            return code;
        }
    }
    for (uint32_t i = 0; i < characters; ++i) {
        buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    buffer[characters] = u'\0';
    return kCxOk;
}

// A pointer of 0 means no string and gives an empty text with kCxOk. It has to be caught here,
// since EepromReadUsbString answers address 0 with an error.
uint32_t CxAudioHidDevice::EepromReadUsbStringByPointer(uint32_t pointerAddress, char16_t* buffer, uint32_t size)
{
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size < 2) {
        return kCxZeroBufferSize;
    }
    uint16_t pointer = 0;
    if (uint32_t code = EepromReadWord(pointerAddress, &pointer)) {
        return code;
    }
    if (pointer == 0) {
        buffer[0] = u'\0';
        return kCxOk;
    }
    return EepromReadUsbString(pointer, buffer, size);
}

// Writes the descriptor first and the pointer to it last. If the descriptor fails, the pointer
// still holds its former value and does not lead to a half-written text.
uint32_t CxAudioHidDevice::EepromWriteUsbString(uint32_t pointerAddress, uint32_t descriptorAddress, const char16_t* text)
{
    if (pointerAddress == 0) {
        return kCxInvalidMemoryAddress;
    }
    if (text == nullptr) {
        return kCxNullBuffer;
    }
    size_t characters = 0;
    while (text[characters] != u'\0') {
        ++characters;
    }
    // The descriptor's length byte holds at most 254 bytes of text and its 2-byte header.
    if (characters > 126) {
        return kCxInvalidParameter;
    }
    std::vector<uint8_t> descriptor;
    // The length counts the header too: three characters give 2 * 3 + 2 = 8.
    descriptor.push_back(static_cast<uint8_t>(2 * characters + 2));
    descriptor.push_back(3);
    for (size_t i = 0; i < characters; ++i) {
        descriptor.push_back(static_cast<uint8_t>(text[i] & 0xFF));
        descriptor.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
    if (uint32_t code = EepromWrite(descriptorAddress, static_cast<uint32_t>(descriptor.size()), descriptor.data(),
                                    static_cast<uint32_t>(descriptor.size()), nullptr)) {
        return code;
    }
    const uint8_t pointer[2] = {static_cast<uint8_t>(descriptorAddress & 0xFF), static_cast<uint8_t>(descriptorAddress >> 8)};
    return EepromWrite(pointerAddress, 2, pointer, 2, nullptr);
}

// Takes the layout and the pointer from the cached header, so only the descriptor itself is read
// from the chip. The header means something only once the EEPROM size is known, hence the first
// check.
uint32_t CxAudioHidDevice::EepromReadSerialNumber(char16_t* buffer, uint32_t size)
{
    if (mEepromSize == -1) {
        return kCxEepromSizeUnknown;
    }
    if (!isLayoutSignature(mEepromHeader[kSignatureInHeader]) || mEepromHeader[kLayoutVersionInHeader] == 0) {
        return kCxSerialNotSupported;
    }
    const uint32_t address = mEepromHeader[kSerialPointerInHeader] | (mEepromHeader[kSerialPointerInHeader + 1] << 8);
    if (address == 0) {
        return kCxSerialNotProgrammed;
    }
    return EepromReadUsbString(address, buffer, size);
}

// Replaces the text inside an existing descriptor; its two header bytes stay as they are. All
// checks come before the first write, so a refused serial changes nothing. Unlike the size for
// reading, sizeInBytes counts bytes.
uint32_t CxAudioHidDevice::EepromWriteSerialNumber(const char16_t* text, uint32_t sizeInBytes, const CxPatchAnalysis* layout)
{
    size_t characters = 0;
    // The text ends at a zero unit or after sizeInBytes / 2 units, so it need not be terminated. A
    // null text gives a limit of 0 and is refused below as empty.
    const size_t limit = text == nullptr ? 0 : sizeInBytes / 2;
    while (characters < limit && text[characters] != u'\0') {
        const char16_t c = text[characters];
        // Codes 32 to 127 are accepted, apart from the comma, 44.
        if (c < 32 || c > 127 || c == 44) {
            return kCxInvalidSerial;
        }
        ++characters;
    }
    if (characters == 0 || characters >= 126) {
        return kCxInvalidSerial;
    }
    if (mParameters[39] != 1 || mParameters[40] != 1) {
        return kCxEepromNotDetected;
    }
    uint8_t signature = 0;
    uint8_t version = 0;
    uint32_t address = 0;
    // With a patch analysis the serial's place comes from that layout, and the cached header is
    // not consulted for it. Without one the cache must have been filled, which a known EEPROM size
    // shows.
    if (layout != nullptr) {
        signature = layout->layoutSignature;
        version = layout->layoutVersion;
        address = layout->serialStringAddress;
    } else {
        if (mEepromSize == -1) {
            return kCxEepromSizeUnknown;
        }
        signature = mEepromHeader[kSignatureInHeader];
        version = mEepromHeader[kLayoutVersionInHeader];
        address = mEepromHeader[kSerialPointerInHeader] | (mEepromHeader[kSerialPointerInHeader + 1] << 8);
    }
    if (!isLayoutSignature(signature) || version < 1) {
        return kCxSerialNotSupported;
    }
    if (address == 0) {
        return kCxSerialTemplateUndefined;
    }
    // The length byte already in the descriptor decides how much room there is. It comes from the
    // patch image when a layout is given, else from the chip. An address outside the image leaves
    // 0, which ends as kCxSerialTooLong.
    uint8_t slotLength = 0;
    if (layout != nullptr) {
        slotLength = address < kCxPatchImageSize ? CxPatch().image[address] : 0;
    } else if (uint32_t code = EepromRead(address, 1, &slotLength, 1, nullptr)) {
        return code;
    }
    // A length byte of 26 leaves 24 bytes, so the serial must have 12 characters. Ten characters
    // need 20 bytes and are refused as too short, except on chip type 7, where the last 4 bytes
    // become 0xFF.
    const int capacity = static_cast<int>(slotLength) - 2;
    const int bytes = static_cast<int>(2 * characters);
    if (bytes > capacity) {
        return kCxSerialTooLong;
    }
    if (bytes < capacity && mChipType != 7) {
        return kCxSerialTooShort;
    }
    // The cached status changes only after the chip has accepted the write, so a failed transfer
    // leaves the old value in the cache.
    auto writeStatus = [&](uint8_t status) {
        uint32_t code = EepromWrite(kStatusAddress, 1, &status, 1, nullptr);
        if (code == kCxOk) {
            mEepromHeader[kStatusInHeader] = status;
        }
        return code;
    };
    // Bit 0 of the status is cleared before the text is touched and set again as the last step. A
    // failure between the two leaves it clear, which marks the serial as not completely written.
    if (mEepromHeader[kStatusInHeader] & 0x01) {
        if (uint32_t code = writeStatus(static_cast<uint8_t>(mEepromHeader[kStatusInHeader] & ~0x01))) {
            return code;
        }
    }
    std::vector<uint8_t> slot(static_cast<size_t>(capacity), 0xFF);
    for (size_t i = 0; i < characters; ++i) {
        slot[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        slot[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    if (!slot.empty()) {
        if (uint32_t code = EepromWrite(address + 2, static_cast<uint32_t>(slot.size()), slot.data(),
                                        static_cast<uint32_t>(slot.size()), nullptr)) {
            return code;
        }
    }
    // Only the cache gets the address here, not the EEPROM's pointer bytes. When the address came
    // from a layout, EepromReadSerialNumber then finds the new serial without the header being
    // read again.
    mEepromHeader[kSerialPointerInHeader] = static_cast<uint8_t>(address & 0xFF);
    mEepromHeader[kSerialPointerInHeader + 1] = static_cast<uint8_t>(address >> 8);
    return writeStatus(static_cast<uint8_t>(mEepromHeader[kStatusInHeader] | 0x01));
}

// Needs the same layout signature and version as the serial number, and a serial pointer that is
// not zero. The buffer must have room for count bytes, as count is also passed as its length.
uint32_t CxAudioHidDevice::EepromReadTestMark(uint8_t* buffer, uint32_t count)
{
    if (mEepromSize == -1) {
        return kCxEepromSizeUnknown;
    }
    if (!isLayoutSignature(mEepromHeader[kSignatureInHeader]) || mEepromHeader[kLayoutVersionInHeader] == 0) {
        return kCxSerialNotSupported;
    }
    if ((mEepromHeader[kSerialPointerInHeader] | mEepromHeader[kSerialPointerInHeader + 1]) == 0) {
        return kCxSerialNotProgrammed;
    }
    return EepromRead(kTestMarkAddress, count, buffer, count, nullptr);
}

// Depends on the two detection parameters, not on the cached header, so the size need not be known
// for writing.
uint32_t CxAudioHidDevice::EepromWriteTestMark(const uint8_t* bytes, uint32_t count)
{
    if (mParameters[39] != 1 || mParameters[40] != 1) {
        return kCxEepromNotDetected;
    }
    return EepromWrite(kTestMarkAddress, count, bytes, count, nullptr);
}

namespace {

// Checks a range given relative to the storage area. With a size of 64, offset 60 and count 4
// pass, count 5 answers kCxInvalidMemoryAccess, and offset 64 answers kCxInvalidMemoryAddress.
uint32_t checkStorage(int storageSize, int storageAddress, uint32_t offset, uint32_t count)
{
    if (storageSize == -1) {
        return kCxEepromSizeUnknown;
    }
    // An area as large as the EEPROM itself has no address.
    if (storageSize == 0 || storageAddress < 0) {
        return kCxEepromStorageNotSupported;
    }
    if (offset >= static_cast<uint32_t>(storageSize)) {
        return kCxInvalidMemoryAddress;
    }
    // The sum is made in 64 bits; in 32 bits a huge count could wrap round and pass.
    if (uint64_t{offset} + count > static_cast<uint64_t>(storageSize)) {
        return kCxInvalidMemoryAccess;
    }
    return kCxOk;
}

} // namespace

// The check has ruled out a negative storage address, so the cast keeps its value. A count of 0
// passes the check and is refused by MemoryAccess.
uint32_t CxAudioHidDevice::EepromStorageRead(uint32_t offset, uint32_t count, uint8_t* buffer, uint32_t length,
                                             CxTransferStats* stats)
{
    if (uint32_t code = checkStorage(mEepromStorageSize, mEepromStorageAddress, offset, count)) {
        return code;
    }
    return EepromRead(static_cast<uint32_t>(mEepromStorageAddress) + offset, count, buffer, length, stats);
}

// A buffer shorter than count is repeated by MemoryAccess until count bytes are written, so length
// must be the real buffer size.
uint32_t CxAudioHidDevice::EepromStorageWrite(uint32_t offset, uint32_t count, const uint8_t* buffer, uint32_t length,
                                              CxTransferStats* stats)
{
    if (uint32_t code = checkStorage(mEepromStorageSize, mEepromStorageAddress, offset, count)) {
        return code;
    }
    return EepromWrite(static_cast<uint32_t>(mEepromStorageAddress) + offset, count, buffer, length, stats);
}

} // namespace codec_kit
