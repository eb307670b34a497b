#pragma once

// The flat interface of the codec-chip kit: one process-wide current device, found on the HID bus
// by CxConnect and released by CxCloseDevice. Every function answers a kit code; a device that is
// not the current one answers 9 and nothing is touched. The functions are called from one thread at
// a time (the headset family's upgrade or version worker); the current device is not locked.

#include "families/codec_kit/cx_audio_hid_device.h"

#include <cstdint>
#include <filesystem>

namespace codec_kit {

inline constexpr const char* kCxLibraryVersion = "1.0.68.0";

// Discovery: walks the HID interfaces of the bus, matches the chip descriptors and builds the chip
// object (one reference, owned by the caller), or null. wantedType -1 and ids 0 take anything.
CxAudioHidDevice* Connect(void* context, int wantedType, uint16_t vendorId, uint16_t productId, int* status);

// Makes the chip object of a type from its first interface record: a registered maker's, else the
// kit's own class of the type, else the base object.
using CxChipMaker = CxAudioHidDevice* (*)(int type, int recordFlags, CxInterfaceRecord record);
void CxSetChipMaker(int type, CxChipMaker maker);
CxAudioHidDevice* CxMakeChip(int type, int recordFlags, CxInterfaceRecord record);
// The base object of a type, initialised from the tables and auto-configured, whatever class the
// type has (a maker of its own, for tests of the base behaviour).
CxAudioHidDevice* CxMakeBaseChip(int type, int recordFlags, CxInterfaceRecord record);

CxAudioHidDevice* CxConnect(uint16_t vendorId, uint16_t productId, int* status);
uint32_t CxCloseDevice();
int CxIsCurrentDevice(const CxAudioHidDevice* device);
uint32_t CxValidatePatchFile(const std::filesystem::path& file, CxPatchAnalysis* analysis);
uint32_t CxEepromPatch(CxAudioHidDevice* device, uint32_t options, const std::filesystem::path& file,
                       CxTransferStats* stats);
uint32_t CxGetPatchVersionString(CxAudioHidDevice* device, char* buffer, size_t size);
int CxIsResetSupported(CxAudioHidDevice* device);
uint32_t CxDeviceReset(CxAudioHidDevice* device);

} // namespace codec_kit
