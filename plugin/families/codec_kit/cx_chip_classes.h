#pragma once

// The chip classes of the older codec chips, each built by discovery for its chip type:
// the CX2070x line (CX2070x, CX2077x, CX2085x, CX2089x, CX2098x, CX2198x), which adds an I2C bridge
// over reports 6/7 and patches its EEPROM with checks of the file against the chip, and the CX2076x
// and CX20562, which guard the EEPROM's magic byte, layout and serial number while they patch it
// (the CX20562 only after a small RAM patch has made its EEPROM writable).
//
// Threads: as the base object, on the caller's thread; I2C transfers hold the device mutex for
// command and reply.

#include "families/codec_kit/cx_audio_hid_device.h"

namespace codec_kit {

// Builds the class object of a chip type (0 to 7) from its first interface record; null for a type
// without a class here.
CxAudioHidDevice* CxMakeChipClass(int type, int recordFlags, CxInterfaceRecord record);

class CxAudioHidDev2070x : public CxAudioHidDevice {
public:
    // Constructed by CxMakeChipClass only (construction runs AutoConfigure).
    CxAudioHidDev2070x() = default;
    void Construct(int type, int recordFlags, CxInterfaceRecord record);
    // The later chips of the line can always be reset.
    void SetResetSupported() { mResetSupported = 1; }

    // "ICxAudioHidDevI2C" as well as the base's name.
    CxAudioHidDevice* GetInterface(const std::string& name) override;
    uint32_t I2cSetOptions(bool optionA, bool optionB);
    uint32_t I2cWrite(int deviceAddress, int registerAddress, const uint8_t* bytes, uint32_t count);
    uint32_t I2cRead(int deviceAddress, int registerAddress, uint8_t* bytes, uint32_t count);
    uint32_t I2cReadByte(int deviceAddress, int registerAddress, uint8_t* value);
    uint32_t I2cWriteByte(int deviceAddress, int registerAddress, uint8_t value);

    uint32_t AutoConfigure() override;
    uint32_t DeviceReset() override;
    uint32_t EepromPrepareForPatch() override;
    uint32_t EepromPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats) override;
    uint32_t DeviceGetChipCode(uint32_t* code) override;
    uint32_t DeviceGetChipCodeString(char* buffer, size_t size) override;
    uint32_t DeviceGetChipVersion(uint8_t* version) override;

protected:
    // The class's base chip code and its log name ("CX2070x", "CX2085x", ...).
    virtual const char* LineName() const { return "CX2070x"; }
    // The file type the class takes; 0: the CX2070x rule (parameter 38).
    virtual bool AcceptsFileType(uint32_t fileType) const;
    uint32_t Transfer(int direction, int deviceAddress, int registerAddress, uint8_t* bytes, uint32_t count);
    // The chip's revision byte, or nothing when it cannot be read.
    bool ReadRevision(uint8_t* revision);
    // The base AutoConfigure, then the line's 32-byte EEPROM payload.
    uint32_t LineAutoConfigure();

    bool mI2cOptionA = false;
    bool mI2cOptionB = false;
};

class CxAudioHidDev2077x : public CxAudioHidDev2070x {
public:
    uint32_t AutoConfigure() override;
    uint32_t DeviceGetChipCode(uint32_t* code) override;
    uint32_t DeviceGetChipCodeString(char* buffer, size_t size) override;
    uint32_t DeviceGetChipVersion(uint8_t* version) override;

protected:
    const char* LineName() const override { return "CX2077x"; }
    bool AcceptsFileType(uint32_t fileType) const override { return fileType == 3; }

    bool mFirmware007 = false;
    bool mFirmware015 = false;
};

class CxAudioHidDev2085x : public CxAudioHidDev2077x {
public:
    uint32_t AutoConfigure() override { return LineAutoConfigure(); }
    uint32_t DeviceGetChipCode(uint32_t* code) override;

protected:
    const char* LineName() const override { return "CX2085x"; }
    bool AcceptsFileType(uint32_t fileType) const override { return fileType == 5; }
};

class CxAudioHidDev2089x : public CxAudioHidDev2085x {
public:
    uint32_t DeviceGetChipCode(uint32_t* code) override;
    uint32_t DeviceReset() override;

protected:
    const char* LineName() const override { return "CX2089x"; }
    bool AcceptsFileType(uint32_t fileType) const override { return fileType == 6; }
};

class CxAudioHidDev2098x : public CxAudioHidDev2085x {
public:
    uint32_t DeviceGetChipCode(uint32_t* code) override;
    uint32_t DeviceReset() override;

protected:
    const char* LineName() const override { return "CX2098x"; }
    bool AcceptsFileType(uint32_t fileType) const override { return fileType == 7; }
};

class CxAudioHidDev2198x : public CxAudioHidDev2098x {
public:
    void ReadInformation();
    uint32_t DeviceGetChipCode(uint32_t* code) override;
    uint32_t DeviceReset() override;
    uint32_t DeviceDisableAudio() override;
    uint32_t DeviceVendorCommand(int flag) override;

protected:
    const char* LineName() const override { return "CX2198x"; }
    bool AcceptsFileType(uint32_t fileType) const override { return fileType == 8; }

    char mInformation[200] = {};
};

// The CX2076x and CX20562 (memory map A). Shared: the guarded EEPROM patch.
class CxAudioHidDev2076x : public CxAudioHidDevice {
public:
    void Construct(int type, int recordFlags, CxInterfaceRecord record);
    uint32_t EepromPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats) override;
    uint32_t DeviceGetChipVersion(uint8_t* version) override;
    uint32_t DeviceGetChipCode(uint32_t* code) override;

protected:
    // The CX20562's differences in the shared patch.
    virtual bool IsCx20562() const { return false; }
};

class CxAudioHidDev20562 : public CxAudioHidDev2076x {
public:
    void Construct(int type, int recordFlags, CxInterfaceRecord record);
    uint32_t DeviceReset() override;
    uint32_t EepromPrepareForPatch() override;
    uint32_t DeviceGetFirmwareVersion(uint32_t* versions) override;
    uint32_t DeviceGetFirmwareVersionString(char* buffer, size_t size) override;
    uint32_t DeviceGetChipVersion(uint8_t* version) override;
    uint32_t DeviceGetChipVersionString(char* buffer, size_t size) override;
    uint32_t DeviceGetChipCode(uint32_t* code) override;
    uint32_t DeviceGetChipCodeString(char* buffer, size_t size) override;

protected:
    bool IsCx20562() const override { return true; }
};

} // namespace codec_kit
