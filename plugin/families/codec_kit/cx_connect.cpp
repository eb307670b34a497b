/*
 * Finds a supported chip among the HID interfaces of the machine, builds its device object and
 * keeps it as the one current device. Connect opens and matches interfaces until one yields a
 * device, then adds further interfaces with the same vendor and product id to it. CxConnect stores
 * the result, and the functions taking a device pointer forward a call only if that pointer is the
 * current device. The maker table has its own mutex, but the current device has none, so
 * connecting, closing and using it must be serialized by the caller.
 */
#include "families/codec_kit/cx_kit.h"

#include "families/codec_kit/cx_20805.h"
#include "families/codec_kit/cx_chip_classes.h"

#include "device/hid_access.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>

namespace codec_kit {

namespace hid = headset_plugin::hid;

namespace {

std::mutex makersMutex;
std::array<CxChipMaker, kCxChipTypeCount> makers{}; // guarded by makersMutex

// Null before the first CxConnect and after CxCloseDevice.
CxAudioHidDevice* currentDevice = nullptr;

// The path comes last because CxLogText cuts long lines, so the ids and report lengths survive.
void logInterface(const hid::hid_device_info& info, const hid::hid_caps& caps)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "Found HID device: VID=%04X PID=%04X Ver=%04X UsagePage=%04X Usage=%04X In=%u Out=%u Feature=%u",
                  info.vendorId, info.productId, info.releaseNumber, info.usagePage, info.usage,
                  caps.input_report_length, caps.output_report_length, caps.feature_report_length);
    CxLogText(kCxLogConnect, text, info.path.c_str());
}

// Fills in only what enumeration and capabilities tell. The handles, chip type and mutex are set
// later by Connect, and capability counts other than 1, 2, 4 and 5 keep their initial values.
CxInterfaceRecord recordOf(const hid::hid_device_info& info, const hid::hid_caps& caps)
{
    CxInterfaceRecord record;
    record.devicePath = info.path;
    record.vendorId = info.vendorId;
    record.productId = info.productId;
    record.versionNumber = info.releaseNumber;
    record.usagePage = info.usagePage;
    record.usage = info.usage;
    record.featureReportLength = static_cast<uint16_t>(caps.feature_report_length);
    record.inputReportLength = static_cast<uint16_t>(caps.input_report_length);
    record.outputReportLength = static_cast<uint16_t>(caps.output_report_length);
    record.capabilityCounts[1] = caps.input_button_caps;
    record.capabilityCounts[2] = caps.input_value_caps;
    record.capabilityCounts[4] = caps.output_button_caps;
    record.capabilityCounts[5] = caps.output_value_caps;
    return record;
}

} // namespace

// Replaces how one chip type is built; a null maker brings back the built-in choice. A type
// outside the table is ignored without a report.
void CxSetChipMaker(int type, CxChipMaker maker)
{
    if (type < 0 || type >= kCxChipTypeCount) {
        return;
    }
    std::lock_guard lock(makersMutex);
    makers[static_cast<size_t>(type)] = maker;
}

// A registered maker goes before the built-in classes. The type is used as an index straight away,
// so it must be 0 to 8.
CxAudioHidDevice* CxMakeChip(int type, int recordFlags, CxInterfaceRecord record)
{
    CxChipMaker maker = nullptr;
    {
        // The lock covers only the copy of the pointer, so a maker can take its time or register
        // another maker without blocking on this mutex.
        std::lock_guard lock(makersMutex);
        maker = makers[static_cast<size_t>(type)];
    }
    if (maker != nullptr) {
        return maker(type, recordFlags, std::move(record));
    }
    if (type >= 0 && type <= 7) {
        return CxMakeChipClass(type, recordFlags, std::move(record));
    }
    if (type == 8) {
        return CxAudioHidDev20805::Make(type, recordFlags, std::move(record));
    }
    return CxMakeBaseChip(type, recordFlags, std::move(record));
}

CxAudioHidDevice* CxMakeBaseChip(int type, int recordFlags, CxInterfaceRecord record)
{
    auto* device = new CxAudioHidDevice();
    // Must come before ChipDescriptor is asked for the memory map, since this call sets the object
    // up for its type.
    device->InitFromChipTable(type, recordFlags, std::move(record));
    // The command-channel chip (no memory map) configures itself through its own class.
    if (device->ChipDescriptor().memoryMap != nullptr) {
        // A failed configuration is logged only; the caller still gets the device.
        if (uint32_t code = device->AutoConfigure()) {
            CxLogNumber(kCxLogConnect | kCxLogWarning, "AutoConfigure", static_cast<long>(code));
        }
    }
    return device;
}

// Returns the device and the status separately: if adding a later interface fails, the status
// holds that code while the device found before is still returned. A null status pointer is
// accepted.
CxAudioHidDevice* Connect(void* context, int wantedType, uint16_t vendorId, uint16_t productId, int* status)
{
    (void)context;
    CxLogText(kCxLogConnect, "====== Lib Version: ", kCxLibraryVersion);
    CxLog(kCxLogConnect, "Connect()");
    // Goes into the record of the first matching interface, from which the device is built.
    auto mutex = std::make_shared<std::timed_mutex>();
    int code = kCxOk;
    CxAudioHidDevice* found = nullptr;
    const auto interfaces = hid::hid_enumerate(0, 0);
    for (size_t index = 0; index < interfaces.size() && code == kCxOk; ++index) {
        const auto& info = interfaces[index];
        CxLogNumber(kCxLogConnect, "------- Device # ", static_cast<long>(index));
        // Interfaces of other devices are not opened at all: on Linux that would touch (and be
        // refused) every keyboard and mouse node of the machine.
        CxInterfaceRecord main;
        if (found != nullptr) {
            // Interface 0 is the one the device was built from, so its ids and chip type decide
            // what happens to the remaining interfaces.
            found->GetInterfaceInfo(0, &main);
        }
        const bool sameDevice = found != nullptr && info.vendorId == main.vendorId && info.productId == main.productId;
        // An id of 0 takes anything: vendor 0x0572 with product 0 lets through all interfaces of
        // that vendor, while two zeros let through every interface until a device is found.
        if (found == nullptr && ((vendorId != 0 && info.vendorId != vendorId) || (productId != 0 && info.productId != productId))) {
            continue;
        }
        if (found != nullptr && !sameDevice) {
            continue;
        }
        // Each interface gets three separate handles on the same path, for queries, writing and
        // reading. Until the record is moved away, each early exit has to close the handles opened
        // so far.
        hid::hid_device* query = hid::hid_open_path(info.path, info.usagePage, info.usage);
        if (query == nullptr) {
            CxLog(kCxLogConnect | kCxLogError, "CreateFile(Device)");
            continue;
        }
        const hid::hid_caps caps = hid::hid_get_caps(query);
        logInterface(info, caps);
        CxInterfaceRecord record = recordOf(info, caps);
        record.query = query;
        std::optional<CxMatch> match;
        if (found == nullptr) {
            CxInterfaceFacts facts;
            facts.vendorId = info.vendorId;
            facts.productId = info.productId;
            facts.usagePage = info.usagePage;
            facts.usage = info.usage;
            facts.featureReportLength = record.featureReportLength;
            facts.inputReportLength = record.inputReportLength;
            facts.outputReportLength = record.outputReportLength;
            std::string signature;
            // Zero means the string was read. Otherwise the signature stays unset, which still
            // permits a match with table rows that do not require one.
            if (hid::hid_get_indexed_string(query, 41, signature) == 0) {
                facts.signature = signature;
            } else {
                CxLog(kCxLogConnect, "  HidD_GetIndexedString(41) is undefined");
            }
            match = CxMatchChipDescriptor(facts, wantedType, vendorId, productId);
            if (!match) {
                hid::hid_close(query);
                continue;
            }
        } else if (main.chipType == 8) {
            // A type 8 device is given no further interfaces, so the handle is closed again.
            hid::hid_close(query);
            continue;
        }
        record.write = hid::hid_open_path(info.path, info.usagePage, info.usage);
        if (record.write == nullptr) {
            CxLog(kCxLogConnect | kCxLogError, "CreateFile(WriteReport)");
            hid::hid_close(query);
            continue;
        }
        record.read = hid::hid_open_path(info.path, info.usagePage, info.usage);
        if (record.read == nullptr) {
            CxLog(kCxLogConnect | kCxLogError, "CreateFile(ReadReport)");
            hid::hid_close(record.write);
            hid::hid_close(query);
            continue;
        }
        if (found != nullptr) {
            // Later interfaces are not matched against the table; they take over the chip type of
            // the first one, so their report lengths may differ from its descriptor.
            record.chipType = main.chipType;
            // The record and its handles now belong to the device. A nonzero code ends the loop.
            code = static_cast<int>(found->AddInterface(std::move(record)));
            continue;
        }
        record.chipType = match->type;
        record.recordFlags = match->recordFlags;
        record.mutex = mutex;
        // If the maker returns null, the search simply goes on with the next interface.
        found = CxMakeChip(match->type, match->recordFlags, std::move(record));
    }
    if (code == kCxOk && found == nullptr) {
        CxLog(kCxLogConnect, "Requested Conexant HID Audio device is not found");
        code = kCxDeviceNotFound;
    }
    if (status != nullptr) {
        *status = code;
    }
    return found;
}

CxAudioHidDevice* CxConnect(uint16_t vendorId, uint16_t productId, int* status)
{
    // The old device is released before the search, so its handles are not kept open by this
    // module while interfaces are opened again. If the search fails, no device is current
    // afterwards.
    CxCloseDevice();
    int code = kCxOk;
    currentDevice = Connect(nullptr, -1, vendorId, productId, &code);
    if (status != nullptr) {
        *status = code;
    }
    return currentDevice;
}

uint32_t CxCloseDevice()
{
    if (currentDevice != nullptr) {
        CxAudioHidDevice* device = currentDevice;
        // Cleared before Release, so code that runs during the release already sees no current
        // device. A second close finds null and also answers kCxOk.
        currentDevice = nullptr;
        device->Release();
    }
    return kCxOk;
}

// Compares addresses without touching the object, so a pointer kept after CxCloseDevice is turned
// down rather than used.
int CxIsCurrentDevice(const CxAudioHidDevice* device)
{
    return device != nullptr && device == currentDevice ? 1 : 0;
}

uint32_t CxValidatePatchFile(const std::filesystem::path& file, CxPatchAnalysis* analysis)
{
    // A local object without interface or chip setup is enough here, so a file can be validated
    // with no device connected.
    CxAudioHidDevice bare;
    return bare.ValidatePatchFile(file, analysis);
}

uint32_t CxEepromPatch(CxAudioHidDevice* device, uint32_t options, const std::filesystem::path& file, CxTransferStats* stats)
{
    if (!CxIsCurrentDevice(device)) {
        return kCxInvalidInterface;
    }
    return device->EepromPatch(options, file, stats);
}

uint32_t CxGetPatchVersionString(CxAudioHidDevice* device, char* buffer, size_t size)
{
    if (!CxIsCurrentDevice(device)) {
        return kCxInvalidInterface;
    }
    return device->DeviceGetPatchVersionString(buffer, size);
}

// Answers 0 both for a device that is not current and for one that reports no reset support; the
// two cannot be told apart here.
int CxIsResetSupported(CxAudioHidDevice* device)
{
    if (!CxIsCurrentDevice(device)) {
        return 0;
    }
    return device->IsResetSupported();
}

uint32_t CxDeviceReset(CxAudioHidDevice* device)
{
    if (!CxIsCurrentDevice(device)) {
        return kCxInvalidInterface;
    }
    return device->DeviceReset();
}

} // namespace codec_kit
