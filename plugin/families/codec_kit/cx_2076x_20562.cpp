// The CX2076x and CX20562 chips (memory map A) and the discovery makers of every older chip.

#include "families/codec_kit/cx_chip_classes.h"

#include <cstring>
#include <iterator>
#include <string>

namespace codec_kit {

namespace {

constexpr size_t kSignature = 9;
constexpr size_t kLayoutVersion = 10;
// This is EEPROM byte 43. On a CX20562, bit 0 must be set before the serial number is protected.
constexpr size_t kApplicationStatus = 11;
constexpr size_t kSerialPointer = 24;
constexpr uint32_t kHeaderAddress = 32;
// Stored in EEPROM byte 0 to mark the image as valid; patching writes it as the very last step.
constexpr uint8_t kValidMagic = 0x4C;

// The RAM patch that lets a CX20562 write its EEPROM (list A, programmed and verified) and what the
// data memory must hold once it runs (list B, verified only).
const char* const kRamPatch[] = {
    "S32500001671004C9C163200F271160117D201711620ECB878AD98148D7016A94C8D6E168D6F8E",
    "S325000016911658E27116800320721660A9B28D7316A9168D7416A90A8551A9008552C2023489",
    "S325000016B114E234140228C210010DC201010DA9D78D7316A9168D7416AD75168551AD761647",
    "S325000016D18552C2023414E2341402036CFEFF604B6FAEE61660AD9B14100EA5408542A54148",
    "S313000016F18543AD9E1420E5BC20EBBC4C82AEBA",
    "S307000015E2771674",
    "S306000015E14CB7",
    "S3070000166CE01680",
    "S3060000166B4C2C",
    "S70500000000FA",
};

const char* const kRamCheck[] = {
    "S32500001671004C9C163200F271160117D201711620ECB878AD98148D7016A94C8D6E168D6F8E",
    "S325000016911658E27116800320721660A9B28D7316A9168D7416A90A8551A9008552C2023489",
    "S325000016B114E234140228C210010DC201010DA9D78D7316A9168D7416AD75168551AD761647",
    "S325000016D18552C2023414E2341402036CFEFF604B6FAEE61660AD9B14100EA5408542A54148",
    "S313000016F18543AD9E1420E5BC20EBBC4C82AEBA",
    "S325000015DB6060606060604C7716606060606060606060606060606060606060606060606031",
    "S325000015FB6060606060606060606060606060606060606060606060606060606060606060CA",
    "S3250000161B6060606060606060606060606060606060606060606060606060606060606060A9",
    "S3250000163B606060606060606060606060606060606060606060606060606060606060606089",
    "S3180000165B606060606060606060606060606060604CE01634",
    "S70500000000FA",
};

// The loaded RAM code sets this byte to 1 when it starts, and DeviceReset later sets bit 7 of the
// same byte.
constexpr uint32_t kRamFlagAddress = 0x1671;
// Three bytes through which the RAM code answers: two 'L' characters, then the EEPROM size code.
constexpr uint32_t kSizeProbeAddress = 0x166E;
// With 5 ms between polls, waiting for the answer adds up to at most half a second of pauses.
constexpr int kSizePolls = 100;

bool isSignature(uint8_t value)
{
    return value == 's' || value == 'S';
}

template <typename Chip>
CxAudioHidDevice* make(int type, int recordFlags, CxInterfaceRecord record)
{
    auto* chip = new Chip();
    // Runs after the constructor has finished, so virtual calls made during construction reach the
    // overrides of Chip itself.
    chip->Construct(type, recordFlags, std::move(record));
    return chip;
}

// The line classes that add to the CX2070x construction.
template <typename Chip>
CxAudioHidDevice* makeResettable(int type, int recordFlags, CxInterfaceRecord record)
{
    auto* chip = new Chip();
    chip->Construct(type, recordFlags, std::move(record));
    // Comes after Construct so that the configuration done there cannot overwrite the setting.
    chip->SetResetSupported();
    return chip;
}

} // namespace

// CX2076x ------------------------------------------------------------------------------------------------

void CxAudioHidDev2076x::Construct(int type, int recordFlags, CxInterfaceRecord record)
{
    InitFromChipTable(type, recordFlags, std::move(record));
    // Or-ed in so the access bits from the chip table survive. A CX20562 does not get this right
    // at construction; it has to load its RAM patch first.
    MemoryDescriptor(0).access |= kCxWritable;
    AutoConfigure();
}

uint32_t CxAudioHidDev2076x::DeviceGetChipVersion(uint8_t* version)
{
    if (version == nullptr) {
        return kCxNullBuffer;
    }
    *version = 0;
    uint8_t value = 0;
    // An unreadable version is reported as 0 with success, not as an error.
    if (DataMemoryReadByte(0x1002, &value) != kCxOk) {
        return kCxOk;
    }
    // Raw 0, 1 and 2 map to A0, B1 and B2; anything higher gives 0xFF.
    static constexpr uint8_t kVersions[] = {0xA0, 0xB1, 0xB2};
    *version = value < 3 ? kVersions[value] : 0xFF;
    return kCxOk;
}

uint32_t CxAudioHidDev2076x::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t revision = 0;
    *code = 20760;
    // An unreadable revision, or 5 and above, keeps the general code 20760.
    if (DataMemoryReadByte(0x1005, &revision) != kCxOk || revision >= 5) {
        return kCxOk;
    }
    if (revision == 0) {
        *code = 20765;
        return kCxOk;
    }
    // Revisions 1 to 4 are told apart by bit 0 of data byte 7: set gives 20763. A clear bit and a
    // failed read both give 20762.
    uint8_t variant = 0;
    *code = DataMemoryReadByte(7, &variant) == kCxOk && (variant & 1) != 0 ? 20763 : 20762;
    return kCxOk;
}

// Serves both the CX2076x and the CX20562; the differences hang on IsCx20562. The order of the
// writes matters: mark invalid, patch, repair the single bytes, then mark valid.
uint32_t CxAudioHidDev2076x::EepromPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats)
{
    const bool program = (options & kCxPatchProgram) != 0;
    const bool verify = (options & kCxPatchVerify) != 0;
    CxPatchAnalysis analysis{};
    analysis.recordSize = sizeof analysis;
    uint32_t result = ValidatePatchFile(file, &analysis);
    if (options == 0 && stats != nullptr) {
        CxCopyRecord(stats, &analysis, sizeof analysis);
    }
    // Must come before the size check, because on a CX20562 this call finds out the EEPROM size
    // and makes the EEPROM writable.
    if (result == kCxOk && program && IsCx20562()) {
        result = EepromPrepareForPatch();
        if (result != kCxOk) {
            return result;
        }
    }
    if ((program || verify) && result == kCxOk) {
        // These are the chip type numbers that CxMakeChipClass uses for the two chips.
        const uint32_t wantedChip = IsCx20562() ? 0 : 3;
        // Zero and negative sizes are refused first, which keeps the unsigned casts after it
        // meaningful.
        if (mEepromSize <= 0 || analysis.highestAddress >= static_cast<uint32_t>(mEepromSize) ||
            analysis.highestAddress >= static_cast<uint32_t>(MemoryDescriptor(0).highestAddress)) {
            result = kCxPatchEepromSize;
        } else if (analysis.chipType != wantedChip) {
            result = kCxPatchWrongDevice;
        }
    }
    uint8_t header[kCxEepromHeaderSize] = {};
    if ((program || verify) && result == kCxOk) {
        result = EepromRead(kHeaderAddress, kCxEepromHeaderSize, header, sizeof header, nullptr);
    }
    // Only a lower-case signature counts here: an 'S' layout reads as no serial layout at all.
    const int layoutVersion = header[kSignature] == 's' ? header[kLayoutVersion] : 0;
    const bool eepromLayout = isSignature(header[kSignature]) && layoutVersion != 0;
    const bool fileLayout = isSignature(analysis.layoutSignature) && analysis.layoutVersion != 0;
    const uint16_t serialAddress = static_cast<uint16_t>(header[kSerialPointer] | (header[kSerialPointer + 1] << 8));
    bool protect = (program || verify) && eepromLayout && fileLayout && serialAddress != 0 &&
                   mRecords[0].vendorId == analysis.vendorId;
    // The CX20562 asks for more: the status bit must be set and the product must match as well as
    // the vendor.
    if (IsCx20562()) {
        protect = protect && (header[kApplicationStatus] & 1) != 0 && mRecords[0].productId == analysis.productId;
    }
    // The two cases are opposites. A file that brings a layout to an EEPROM without one needs its
    // status byte cleared; a file without a layout needs the old signature removed.
    const bool initializeStatus = program && !eepromLayout && fileLayout;
    const bool initializeSignature = program && eepromLayout && !fileLayout;
    // Only logged; the ignore table request below depends on protect alone.
    const bool moveSerial = protect && serialAddress != analysis.serialStringAddress;
    CxLogNumber(kCxLogPatch, "EepromPatch::eepromLayoutVersion", layoutVersion);
    CxLogNumber(kCxLogPatch, "EepromPatch::shouldProtectSerialNumber", protect ? 1 : 0);
    CxLogNumber(kCxLogPatch, "EepromPatch::shouldInitializeApplicationStatus", initializeStatus ? 1 : 0);
    CxLogNumber(kCxLogPatch, "EepromPatch::shouldInitializeLayoutSignature", initializeSignature ? 1 : 0);
    CxLogNumber(kCxLogPatch, "EepromPatch::shouldMoveSerialNumber", moveSerial ? 1 : 0);
    if (result != kCxOk) {
        return result;
    }

    const uint8_t zero = 0;
    if (program) {
        // The image reads as invalid until the patch is complete.
        const uint8_t invalid = 0xFF;
        if (uint32_t code = EepromWrite(0, 1, &invalid, 1, nullptr)) {
            return code;
        }
    }
    if (initializeSignature) {
        EepromWrite(41, 1, &zero, 1, nullptr);
        if (uint32_t code = EepromWrite(42, 1, &zero, 1, nullptr)) {
            return code;
        }
    }
    if (program || verify) {
        CxTransferStats local{};
        local.recordSize = sizeof local;
        const uint32_t patchOptions = options | (protect ? kCxPatchUseIgnoreTable : 0u);
        if (uint32_t code = ApplyPatch(0, patchOptions, &file, nullptr, 0, stats != nullptr ? stats : &local)) {
            return code;
        }
    }
    if (program && IsCx20562()) {
        // Written after the patch so that the size found on this device replaces whatever the file
        // placed in byte 1.
        const auto sizeCode = static_cast<uint8_t>(EepromSizeCode(mEepromSize));
        if (uint32_t code = EepromWrite(1, 1, &sizeCode, 1, nullptr)) {
            return code;
        }
    }
    if (initializeStatus) {
        // Byte 43 is cleared only after ApplyPatch, otherwise file data for that address could
        // overwrite the zero.
        if (uint32_t code = EepromWrite(43, 1, &zero, 1, nullptr)) {
            return code;
        }
    }
    if (program) {
        // Reached only when every checked step above has succeeded, so the valid mark also covers
        // the size code and the status byte.
        const uint8_t valid = kValidMagic;
        return EepromWrite(0, 1, &valid, 1, nullptr);
    }
    return kCxOk;
}

// CX20562 -----------------------------------------------------------------------------------------------

void CxAudioHidDev20562::Construct(int type, int recordFlags, CxInterfaceRecord record)
{
    InitFromChipTable(type, recordFlags, std::move(record));
    uint8_t unused = 0;
    // Value and result are both ignored; it only puts one data memory read ahead of the
    // configuration.
    DataMemoryReadByte(0, &unused);
    AutoConfigure();
}

uint32_t CxAudioHidDev20562::DeviceReset()
{
    if (!mResetSupported) {
        return kCxNotImplemented;
    }
    // The flag byte belongs to the loaded RAM code, which is why reset becomes available only at
    // the end of EepromPrepareForPatch.
    return SetBit(kRamFlagAddress, 7);
}

uint32_t CxAudioHidDev20562::EepromPrepareForPatch()
{
    constexpr const char* kName = "CxAudioHidDev20562::EepromPrepareForPatch";
    // Once an earlier call has made the EEPROM writable, the RAM patch is not loaded again.
    if (IsMemoryWritable(0) == 1) {
        return kCxOk;
    }
    struct SelfTest {
        uint32_t address;
        uint32_t count;
        uint8_t value;
    };
    // Each area is filled and read back to show that RAM can be changed there. The first ends at
    // 0x15DB + 147 = 0x166E, where the third begins. That third area is the size probe, so its
    // 0xFF bytes also mean "no answer yet" in the polling loop.
    static constexpr SelfTest kTests[] = {{0x15DB, 147, 0x60}, {0xF30, 8, 0x00}, {0x166E, 3, 0xFF}};
    for (const SelfTest& test : kTests) {
        if (uint32_t code = MemoryFill(1, test.address, test.count, test.value)) {
            return code;
        }
        // 147 is the largest count in the table; a longer test needs a larger buffer.
        uint8_t back[147] = {};
        if (uint32_t code = MemoryRead(1, 0, test.address, test.count, back, sizeof back, nullptr)) {
            return code;
        }
        for (uint32_t i = 0; i < test.count; ++i) {
            if (back[i] != test.value) {
                return kCxMemoryNotPatchable;
            }
        }
    }
    CxTransferStats programmed{};
    programmed.recordSize = sizeof programmed;
    if (uint32_t code = ApplyPatch(1, kCxPatchProgram | kCxPatchVerify, nullptr, kRamPatch,
                                   static_cast<uint32_t>(std::size(kRamPatch)), &programmed)) {
        return code;
    }
    CxTransferStats checked{};
    checked.recordSize = sizeof checked;
    // The return code is not used, because one mismatch is the wanted outcome and the record tells
    // which byte it was.
    ApplyPatch(1, kCxPatchVerify, nullptr, kRamCheck, static_cast<uint32_t>(std::size(kRamCheck)), &checked);
    // The loaded code has started when the only difference is the flag it sets at 0x1671.
    if (checked.verified == 0 || checked.mismatches != 1 || checked.failures[0].address != kRamFlagAddress ||
        checked.failures[0].expected != 0x00 || checked.failures[0].read != 0x01) {
        return kCxMemoryNotPatchable;
    }
    bool sized = false;
    // Pauses only while the two 'L' bytes are missing. Once they are there but the size code is
    // still 0xFF, it reads again at once.
    for (int poll = 0; poll < kSizePolls && !sized; ++poll) {
        uint8_t probe[3] = {};
        if (MemoryRead(1, 0, kSizeProbeAddress, 3, probe, sizeof probe, nullptr) != kCxOk) {
            return kCxMemoryNotPatchable;
        }
        if (probe[0] == 'L' && probe[1] == 'L') {
            if (probe[2] != 0xFF) {
                // Code 7 gives 1 << 15, or 32768 bytes. A code above 23 still ends the polling but
                // stores -1, which the size check in EepromPatch refuses.
                mEepromSize = probe[2] <= 23 ? 1 << (probe[2] + 8) : -1;
                sized = true;
            } else {
                mEepromSize = -1;
            }
        } else {
            pause(std::chrono::milliseconds(5));
        }
    }
    if (!sized) {
        return kCxMemoryNotPatchable;
    }
    // Granted only now that the RAM code has started and answered, since it carries out the EEPROM
    // writes.
    MemoryDescriptor(0).access |= kCxWritable;
    uint8_t head[2] = {};
    uint32_t result = EepromRead(0, 2, head, sizeof head, nullptr);
    if (result == kCxOk) {
        mEepromMagic = head[0];
        mEepromSizeCode = head[1];
        // 0x00 and 0xFF are what blank or missing memory tends to return, so neither counts as
        // content.
        const auto present = [](uint8_t b) { return b != 0x00 && b != 0xFF; };
        // Parameter 39 records that an EEPROM was found, and parameter 40 that its first byte also
        // holds the valid mark.
        if (present(head[0]) && present(head[1])) {
            SetParameter(39, 1);
            CxLogText(kCxLogConnect, kName, "EEPROM is detected");
            if (head[0] == kValidMagic) {
                CxLogText(kCxLogConnect, kName, "EEPROM is valid");
                SetParameter(40, 1);
                CxLogNumber(kCxLogConnect, kName, mEepromSize);
            }
        }
    }
    // Set even if the EEPROM read failed, because reset needs only the running RAM code.
    mResetSupported = 1;
    return result;
}

uint32_t CxAudioHidDev20562::DeviceGetFirmwareVersion(uint32_t* versions)
{
    if (versions == nullptr) {
        return kCxNullBuffer;
    }
    versions[0] = 0;
    versions[1] = 51;
    versions[2] = 0;
    versions[3] = 0;
    return kCxOk;
}

uint32_t CxAudioHidDev20562::DeviceGetFirmwareVersionString(char* buffer, size_t size)
{
    return DeviceCopyString(buffer, size, "00.33.00.00", "CxAudioHidDev20562::DeviceGetFirmwareVersionString");
}

// A fixed answer with no device access, which must agree with the "B0" of the string version.
uint32_t CxAudioHidDev20562::DeviceGetChipVersion(uint8_t* version)
{
    if (version == nullptr) {
        return kCxNullBuffer;
    }
    *version = 0xB0;
    return kCxOk;
}

uint32_t CxAudioHidDev20562::DeviceGetChipVersionString(char* buffer, size_t size)
{
    return DeviceCopyString(buffer, size, "B0", "CxAudioHidDev20562::DeviceGetChipVersionString");
}

uint32_t CxAudioHidDev20562::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    *code = 20562;
    return kCxOk;
}

uint32_t CxAudioHidDev20562::DeviceGetChipCodeString(char* buffer, size_t size)
{
    return DeviceCopyString(buffer, size, "CX20562", "CxAudioHidDev20562::DeviceGetChipCodeString");
}

// Discovery makers -------------------------------------------------------------------------------------

CxAudioHidDevice* CxMakeChipClass(int type, int recordFlags, CxInterfaceRecord record)
{
    // The type numbers are also compared in the patch routines, so they cannot be renumbered here
    // alone.
    switch (type) {
    case 0:
        return make<CxAudioHidDev20562>(type, recordFlags, std::move(record));
    case 1:
        return make<CxAudioHidDev2070x>(type, recordFlags, std::move(record));
    case 2:
        return make<CxAudioHidDev2077x>(type, recordFlags, std::move(record));
    case 3:
        return make<CxAudioHidDev2076x>(type, recordFlags, std::move(record));
    case 4:
        return make<CxAudioHidDev2085x>(type, recordFlags, std::move(record));
    case 5:
        return makeResettable<CxAudioHidDev2089x>(type, recordFlags, std::move(record));
    case 6: {
        // The cast is valid because the maker has just created exactly this class. ReadInformation
        // has to wait until construction is done, since it queries the device, and
        // DeviceVendorCommand relies on the string it stores.
        auto* chip = static_cast<CxAudioHidDev2198x*>(makeResettable<CxAudioHidDev2198x>(type, recordFlags, std::move(record)));
        chip->ReadInformation();
        return chip;
    }
    case 7:
        return makeResettable<CxAudioHidDev2098x>(type, recordFlags, std::move(record));
    default:
        // The caller must be ready for a null pointer when the type is outside 0 to 7.
        return nullptr;
    }
}

} // namespace codec_kit
