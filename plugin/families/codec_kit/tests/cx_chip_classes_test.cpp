// The chip classes discovery builds: how each configures itself, names its code and version,
// resets, and which patch files it refuses before it touches the EEPROM.

#include "cx_srecord_support.h"
#include "cx_test_support.h"

#include "families/codec_kit/cx_chip_classes.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using namespace codec_kit_tests;
using testing_support::HidBytes;

// The index is the chip type: connectWith plugs kSignatures[type], so type 1 gets "CHAN_" and type
// 7 gets "FREEMAN_". Keep the order. Entry 7 is a prefix of entry 6, so the longer text is what
// sets type 6 apart.
constexpr const char* kSignatures[] = {"CAT_V033", "CHAN_", "CATP_", "TIKI_", "SHERMAN_", "ANDRUS_", "FREEMAN_V03",
                                       "FREEMAN_"};

// Plugs a simulated chip into the fake bus, connects through normal discovery, and checks what the
// resulting object reports or writes. The chip's EEPROM and data memory are prepared before
// Connect where the class has to configure itself from them. Tests that need several chips give
// each one a new bus before plugging it. The fixture's chip then refers to the latest one, so its
// memories and command log are the ones to inspect.
class ChipClasses : public KitTest {
protected:
    bool baseObjects() const override { return false; }

    // A formatted chip of the type whose data memory holds these bytes before discovery.
    DevicePtr connectWith(int type, const std::vector<std::pair<uint32_t, uint8_t>>& data, uint8_t sizeCode = 7)
    {
        chip = plugChip(type, std::string(kSignatures[type]));
        chip->formatEeprom(sizeCode, 0x100, {1, 2, 3}, u"SERIAL", 6);
        // These bytes go in before Connect because the class reads its revision and version while
        // it is being set up; written later, they would miss the choice of delays and variant.
        for (const auto& [address, value] : data) {
            chip->data()[address] = value;
        }
        int status = -1;
        DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
        EXPECT_EQ(status, kCxOk);
        // Discovery's own traffic is dropped, so a test that inspects commands() sees what its own
        // calls caused.
        chip->clearCommands();
        return device;
    }

    std::string codeString(CxAudioHidDevice& device)
    {
        // The buffer starts zeroed, so a failed call still yields a terminated, empty string, and
        // the comparison in the test fails cleanly after the status check.
        char text[32] = {};
        EXPECT_EQ(device.DeviceGetChipCodeString(text, sizeof text), kCxOk);
        return text;
    }

    std::string versionString(CxAudioHidDevice& device)
    {
        char text[32] = {};
        EXPECT_EQ(device.DeviceGetChipVersionString(text, sizeof text), kCxOk);
        return text;
    }

    TempFolder folder;
};

TEST_F(ChipClasses, DiscoveryBuildsTheClassOfEachChipType)
{
    struct Row {
        int type;
        const char* className;
    };
    const std::vector<Row> rows = {{0, "CxAudioHidDev20562"}, {1, "CxAudioHidDev2070x"}, {2, "CxAudioHidDev2077x"},
                                   {3, "CxAudioHidDev2076x"}, {4, "CxAudioHidDev2085x"}, {5, "CxAudioHidDev2089x"},
                                   {6, "CxAudioHidDev2198x"}, {7, "CxAudioHidDev2098x"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        // Each row gets its own bus, installed before connectWith plugs the chip, so discovery
        // cannot pick up the chip of the row before.
        bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
        headset_plugin::hid::set_hid_backend(bus);
        DevicePtr device = connectWith(row.type, {});
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->ChipType(), row.type);
        EXPECT_STREQ(device->ChipDescriptor().className, row.className);
        bool matches = false;
        switch (row.type) {
        case 0:
            matches = dynamic_cast<CxAudioHidDev20562*>(device.get()) != nullptr;
            break;
        case 3:
            matches = dynamic_cast<CxAudioHidDev2076x*>(device.get()) != nullptr;
            break;
        // Types 1, 2 and 4 to 7 all land here: the line classes derive from CxAudioHidDev2070x, so
        // this cast succeeds for each of them. The exact class is pinned by the className check
        // above.
        default:
            matches = dynamic_cast<CxAudioHidDev2070x*>(device.get()) != nullptr;
            break;
        }
        EXPECT_TRUE(matches);
        // The later line chips can always be reset; the I2C face belongs to the CX2070x line.
        if (row.type >= 5) {
            EXPECT_EQ(device->IsResetSupported(), 1);
        }
        CxAudioHidDevice* i2c = device->GetInterface("icxaudiohiddevi2c");
        EXPECT_EQ(i2c != nullptr, row.type != 0 && row.type != 3);
        // GetInterface hands out a counted reference, so a non-null result has to be released
        // while the device still exists.
        if (i2c != nullptr) {
            i2c->Release();
        }
    }
}

TEST_F(ChipClasses, Cx2070xConfiguresByItsRevision)
{
    // The first revision (version byte below 3): no "21Z", firmware files of both kinds, slower
    // EEPROM, reset with 0x42 only when the layout allows it.
    DevicePtr first = connectWith(1, {{0x4B8, 2}, {0x1005, 4}});
    EXPECT_EQ(first->GetParameter(38), 1);
    EXPECT_EQ(first->GetParameter(26), -1);
    EXPECT_EQ(first->MemoryDescriptor(0).writeDelayMs, 20U);
    EXPECT_EQ(first->MemoryDescriptor(0).readDelayMs, 6U);
    // The last digit comes from the byte at 0x1005: 4 gives CX20704 here, and 3 gives CX20703 for
    // the later chip. The version comes from 0x4B8, where 2 reads as A1 and 5 as B2.
    EXPECT_EQ(codeString(*first), "CX20704");
    EXPECT_EQ(versionString(*first), "A1");
    EXPECT_EQ(first->IsResetSupported(), 0); // layout version 1
    EXPECT_EQ(first->DeviceReset(), kCxNotImplemented);
    // The object and the open device both go before the bus is replaced, so the next Connect
    // starts from the new chip and not from this one.
    first.reset();
    CxCloseDevice();

    bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
    headset_plugin::hid::set_hid_backend(bus);
    // Set up by hand instead of through connectWith, because the patch version (9) and the layout
    // version have to be in the EEPROM before Connect, and connectWith formats with fixed values.
    chip = plugChip(1, std::string("CHAN_"));
    chip->formatEeprom(7, 0x100, {9, 2, 3}, u"SERIAL", 6);
    // Byte 42 is the layout version. Raising it to 2 is what the reset support expected below goes
    // with; the first chip, left at version 1, reports none.
    chip->eeprom()[42] = 2;
    chip->data()[0x4B8] = 5;
    chip->data()[0x1005] = 3;
    int status = -1;
    DevicePtr later(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->GetParameter(38), 0);
    EXPECT_EQ(codeString(*later), "CX20703-21Z");
    EXPECT_EQ(versionString(*later), "B2");
    // Patch version 9.x on the "21Z" variant needs at least 14 ms after a write: the 20 already
    // set stays.
    EXPECT_EQ(later->MemoryDescriptor(0).writeDelayMs, 20U);
    EXPECT_EQ(later->IsResetSupported(), 1);
    chip->clearCommands();
    EXPECT_EQ(later->DeviceReset(), kCxOk);
    // The reset shows as a data memory write: memory 1, address 0x400, value 0x40.
    EXPECT_EQ(chip->peek(1, 0x400), 0x40);
}

TEST_F(ChipClasses, Cx2070xSizesA64KiBPartThatDoesNotWrap)
{
    // Size code 8 says 64 KiB; a part whose upper half differs from the lower one is 128 KiB.
    chip = plugChip(1, std::string("CHAN_"));
    chip->formatEeprom(8, 0x100, {1, 2, 3}, u"SERIAL", 6);
    chip->eeprom().resize(0x20000, 0xFF);
    // 0x10000 is 64 KiB, the address that would wrap round to byte 0 on a part of that size. A
    // value of its own here shows that the upper half is real memory.
    chip->eeprom()[0x10000] = 0x12;
    chip->data()[0x4B8] = 4;
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    // The size code n stands for 1 << (n + 8) bytes, so 8 gives 0x10000. The missing wrap doubles
    // that to 0x20000.
    EXPECT_EQ(device->GetEepromSize(), 0x20000);
}

TEST_F(ChipClasses, LineChipCodesAndVersions)
{
    // One chip per row: data is poked into data memory before discovery, and code and version are
    // the strings expected back. 0x1005 holds the revision; 4097 is 0x1001, and 4098 is 0x1002,
    // the address the CX2076x rows use for their version.
    struct Row {
        const char* what;
        int type;
        std::vector<std::pair<uint32_t, uint8_t>> data;
        const char* code;
        const char* version;
    };
    // Data bytes 4097/4098 hold the CX2077x firmware version (00.10.00.00 below).
    const std::vector<Row> rows = {
        {"CX2077x revision 0", 2, {{0x1005, 0}}, "CX31021", "00"},
        {"CX2077x revision 7", 2, {{0x1005, 7}}, "CX31022", "00"},
        {"CX2077x revision 3", 2, {{0x1005, 3}}, "CX20773", "00"},
        {"CX2077x revision 9", 2, {{0x1005, 9}}, "CX20770", "00"},
        {"CX2077x firmware 0.10", 2, {{0x1005, 1}, {4097, 0x10}}, "CX20771", "A1"},
        {"CX2077x firmware 0.15", 2, {{0x1005, 1}, {4097, 0x15}}, "CX20771", "B0"},
        {"CX2085x adds any revision", 4, {{0x1005, 200}}, "CX21050", "00"},
        {"CX2089x revision 150", 5, {{0x1005, 150}}, "CX20896", "00"},
        {"CX2089x revision 20", 5, {{0x1005, 20}}, "CX20614", "00"},
        {"CX2089x revision 30", 5, {{0x1005, 30}}, "CX20030", "00"},
        {"CX2098x", 7, {{0x1005, 2}}, "CX20982", "00"},
        {"CX2198x", 6, {{0x1005, 5}}, "CX21985", "00"},
        {"CX2076x revision 0", 3, {{0x1005, 0}, {0x1002, 1}}, "CX20765", "B1"},
        {"CX2076x revision 2, variant bit", 3, {{0x1005, 2}, {7, 0x01}, {0x1002, 2}}, "CX20763", "B2"},
        {"CX2076x revision 2", 3, {{0x1005, 2}, {0x1002, 0}}, "CX20762", "A0"},
        {"CX2076x revision 5", 3, {{0x1005, 5}, {0x1002, 3}}, "CX20760", "FF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
        headset_plugin::hid::set_hid_backend(bus);
        DevicePtr device = connectWith(row.type, row.data);
        ASSERT_NE(device, nullptr);
        // Some families add the revision to a base number: CX2085x with 200 gives 20850 + 200 =
        // 21050, and CX2198x with 5 gives 21985. Others map it case by case, such as CX2089x,
        // where 150 gives CX20896 but 20 gives CX20614.
        EXPECT_EQ(codeString(*device), row.code);
        EXPECT_EQ(versionString(*device), row.version);
        device.reset();
    }
}

TEST_F(ChipClasses, Cx2077xWidensTheEepromPayloadForPatchedFirmware)
{
    // Firmware 00.10 with a patch present (marker 'P' and a non-zero word at 20) and parameter 41 set.
    chip = plugChip(2, std::string("CATP_"));
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"SERIAL", 6);
    chip->data()[4097] = 0x10;
    // The patch marker has to be in the EEPROM before Connect, since the payload limit is settled
    // by the time the object is returned.
    chip->eeprom()[20] = 'P';
    chip->eeprom()[21] = 0x01;
    int status = -1;
    DevicePtr patched(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(patched, nullptr);
    EXPECT_EQ(patched->MemoryDescriptor(0).maxPayload, 32);
    patched.reset();
    CxCloseDevice();

    bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
    headset_plugin::hid::set_hid_backend(bus);
    chip = plugChip(2, std::string("CATP_"));
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"SERIAL", 6);
    // Firmware byte 0x06 instead of 0x10, and no marker written at 20, so the payload limit stays
    // at the one in the memory map.
    chip->data()[4097] = 0x06;
    DevicePtr old(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->MemoryDescriptor(0).maxPayload, CxMemoryMapC()[0].maxPayload);
    EXPECT_EQ(versionString(*old), "00");
}

TEST_F(ChipClasses, PatchFilesOfAnotherChipOrTooLargeAreRefusedUntouched)
{
    // Signature records choose the file type: '2' CX2070x patch, '3' CX2077x, '7' CX2085x.
    const auto forChip = [&](const std::string& name, char kind, uint32_t address) {
        // Three records: three data bytes at the given address, the signature 'C', 'X', kind at
        // 0x7000, and an S7 end record. The signature address lies inside the 32 KiB EEPROM that
        // connectWith formats.
        return folder.write(name, {s3(address, {0x11, 0x22, 0x33}), s3(0x7000, {'C', 'X', static_cast<uint8_t>(kind)}),
                                   "S70500000000FA"});
    };
    // code is the expected EepromPatch result, with 0 for success. logged is a message that must
    // appear, or null where the row makes no claim about the log.
    struct Row {
        const char* what;
        int type;
        std::filesystem::path file;
        uint32_t code;
        const char* logged;
    };
    // For d.s37, size code 7 gives 1 << 15 = 0x8000 bytes: the data at 0x9000 lies past the end
    // while the signature at 0x7000 fits, so the result is 31 and not the type error 32.
    const std::vector<Row> rows = {
        {"a CX2077x file on a CX2085x", 4, forChip("a.s37", '3', 0x300), 32, "EepromPatch(CX2085x): Incompatible patch file type"},
        {"a CX2085x file on a CX2098x", 7, forChip("b.s37", '7', 0x300), 32, "EepromPatch(CX2098x): Incompatible patch file type"},
        {"a CX2070x patch on a 21Z CX2070x", 1, forChip("c.s37", '2', 0x300), 0, nullptr},
        {"beyond the EEPROM", 4, folder.write("d.s37", {s3(0x9000, {1}), s3(0x7000, {'C', 'X', '7'})}), 31, nullptr},
        {"a CX2089x file on a CX2089x", 5, forChip("e.s37", '8', 0x300), 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
        headset_plugin::hid::set_hid_backend(bus);
        // 0x4B8 is 3 in every row so that the CX2070x is not a first revision; below 3 it would be
        // refused for its layout with 33 before the file's own type mattered.
        DevicePtr device = connectWith(row.type, {{0x4B8, 3}});
        log.clear();
        // A copy, not a reference, so it still shows the EEPROM as it was after the patch call has
        // run.
        const auto before = chip->eeprom();
        EXPECT_EQ(device->EepromPatch(kCxPatchProgram | kCxPatchVerify, row.file, nullptr), row.code);
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.has(row.logged));
        }
        if (row.code != kCxOk) {
            EXPECT_EQ(chip->eeprom(), before);
            const auto commands = chip->commands();
            // Reads are allowed, since the checks may need them; a single write to any memory
            // would mean that the refusal came too late.
            EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), [](const auto& command) { return command.write; }));
        } else {
            EXPECT_EQ(chip->eeprom()[0x300], 0x11);
            EXPECT_EQ(chip->peek(1, 0x1000) & 0x80, 0); // the patch bit is cleared again
        }
        device.reset();
        CxCloseDevice();
        // The patch image and ignore table live outside the device object, so closing the device
        // does not empty them; without this call one row's file could affect the next.
        CxClearPatchImageAndIgnoreTable();
    }
}

TEST_F(ChipClasses, FirstRevisionNeedsAnSLayoutForPatchFiles)
{
    const auto patch = folder.write("p.s37", {s3(20, {'P', 1, 0}), s3(0x300, {1, 2}), "S70500000000FA"});
    // Layout 's' 1: a first-revision CX2070x takes no patch file ("wrong FW version").
    DevicePtr device = connectWith(1, {{0x4B8, 1}});
    EXPECT_EQ(device->EepromPatch(kCxPatchProgram, patch, nullptr), 33U);
    // With layout 'S' 2 the patch must end below the address the word at 15 gives.
    chip->eeprom()[41] = 'S';
    // The layout is changed on the connected chip, and the next call already honours it: the
    // layout is looked up at patch time and not remembered from Connect.
    chip->eeprom()[42] = 2;
    chip->eeprom()[15] = 0x00;
    // The limit is stored low byte first: 0x00, 0x03 is 0x0300. The file's last byte is at 0x301,
    // so it does not fit. With 0x04 the limit is 0x0400 and the same file passes.
    chip->eeprom()[16] = 0x03;
    EXPECT_EQ(device->EepromPatch(kCxPatchProgram, patch, nullptr), 31U);
    chip->eeprom()[16] = 0x04;
    EXPECT_EQ(device->EepromPatch(kCxPatchProgram, patch, nullptr), kCxOk);
    EXPECT_EQ(chip->eeprom()[0x301], 2);
}

TEST_F(ChipClasses, Cx2076xProtectsTheSerialOfAnSLayout)
{
    // A file with a serial layout ('s', version 1, vendor 0x05A6) whose own serial string sits at
    // 0xC0, and a CX2076x whose EEPROM has the same layout: its serial bytes are kept.
    std::vector<uint8_t> layout(32, 0);
    // The record is loaded at address 32, so each index is the EEPROM address minus 32: byte 41 is
    // element 9. The vendor number is low byte first, 0xA6 then 0x05.
    layout[41 - 32] = 's';
    layout[42 - 32] = 1;
    layout[44 - 32] = 0xA6;
    layout[45 - 32] = 0x05;
    layout[46 - 32] = 0x17;
    layout[56 - 32] = 0xC0;
    // The serial is a USB string descriptor: length 8, type 3, then "NEW" in UTF-16, 2 + 3 * 2 = 8
    // bytes. It would overwrite the start of the chip's own serial if it were not held back.
    const auto file = folder.write("t.s37", {s3(0, {0x4C, 0x07}), s3(32, layout), s3(0xC0, {8, 3, 'N', 0, 'E', 0, 'W', 0}),
                                             s3(0x200, {0x55, 0x66}), s3(0x1F00, {'C', 'X', '5'}), "S70500000000FA"});
    DevicePtr device = connectWith(3, {});
    // The range is exactly the chip's serial descriptor: "SERIAL" takes 2 + 6 * 2 = 14 bytes, so
    // it runs from 0xC0 up to, but not including, 0xCE.
    const auto serialBefore = std::vector<uint8_t>(chip->eeprom().begin() + 0xC0, chip->eeprom().begin() + 0xCE);
    // A chip type 0 file is refused first.
    const auto other = folder.write("u.s37", {s3(0x200, {1}), s3(0x1F00, {'C', 'X', '1'})});
    EXPECT_EQ(device->EepromPatch(kCxPatchProgram | kCxPatchVerify, other, nullptr), 32U);
    CxClearPatchImageAndIgnoreTable();

    log.clear();
    EXPECT_EQ(device->EepromPatch(kCxPatchProgram | kCxPatchVerify, file, nullptr), kCxOk);
    EXPECT_TRUE(log.has("EepromPatch::shouldProtectSerialNumber"));
    // The rest of the file still has to arrive: protecting the serial skips those bytes, not the
    // whole patch.
    EXPECT_EQ(chip->eeprom()[0x200], 0x55);
    EXPECT_EQ(std::vector<uint8_t>(chip->eeprom().begin() + 0xC0, chip->eeprom().begin() + 0xCE), serialBefore);
    EXPECT_EQ(chip->eeprom()[0], 0x4C); // valid again after the patch
}

TEST_F(ChipClasses, Cx2076xClearsTheLayoutForAFileWithoutOne)
{
    // Map A's EEPROM ends at 0x1FFF, so the signature record sits below it.
    const auto file = folder.write("n.s37", {s3(0x200, {0x77}), s3(0x1F00, {'C', 'X', '5'}), "S70500000000FA"});
    // The rows differ in the letter at byte 41 alone, with version 2 in both, so the letter
    // decides whether a file without a layout wipes the one in the EEPROM.
    struct Row {
        uint8_t signature;
        bool cleared;
    };
    for (const Row row : {Row{'s', true}, Row{'S', false}}) {
        SCOPED_TRACE(static_cast<char>(row.signature));
        bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
        headset_plugin::hid::set_hid_backend(bus);
        chip = plugChip(3, std::string("TIKI_"));
        chip->formatEeprom(7, 0x100, {1, 2, 3}, u"SERIAL", 6);
        chip->eeprom()[41] = row.signature;
        chip->eeprom()[42] = 2;
        int status = -1;
        DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->EepromPatch(kCxPatchProgram, file, nullptr), kCxOk);
        // Cleared means that the letter and the version are both zero. The file has no record at
        // 41 or 42, so a zero there comes from the patch routine.
        EXPECT_EQ(chip->eeprom()[41] == 0 && chip->eeprom()[42] == 0, row.cleared);
        EXPECT_EQ(chip->eeprom()[0x200], 0x77);
        device.reset();
        CxCloseDevice();
        CxClearPatchImageAndIgnoreTable();
    }
}

class Cx20562 : public ChipClasses {
protected:
    // The chip's firmware: once the RAM patch's last line is in, the loaded code starts, sets its
    // flag at 0x1671 and reports the EEPROM size code at 0x166E.
    void emulateRamPatch(uint8_t sizeCode)
    {
        // sizeCode is captured by value because the hook runs long after this function has
        // returned. It acts on the write at 0x166B, so the bytes it sets are not overwritten by
        // earlier lines of the load.
        chip->onWriteCommand([sizeCode](const FakeCodecChip::Command& command, std::vector<uint8_t>& memory) {
            if (command.memory == 1 && command.address == 0x166B) {
                memory[0x1671] = 0x01;
                memory[0x166E] = 'L';
                memory[0x166F] = 'L';
                memory[0x1670] = sizeCode;
            }
        });
    }
};

TEST_F(Cx20562, RamPatchMakesTheEepromWritableOnce)
{
    DevicePtr device = connectWith(0, {});
    EXPECT_EQ(codeString(*device), "CX20562");
    EXPECT_EQ(versionString(*device), "B0");
    char firmware[16] = {};
    EXPECT_EQ(device->DeviceGetFirmwareVersionString(firmware, sizeof firmware), kCxOk);
    EXPECT_STREQ(firmware, "00.33.00.00");
    EXPECT_EQ(device->IsMemoryWritable(0), 0);
    EXPECT_EQ(device->DeviceReset(), kCxNotImplemented);

    emulateRamPatch(6);
    EXPECT_EQ(device->EepromPrepareForPatch(), kCxOk);
    EXPECT_EQ(device->IsMemoryWritable(0), 1);
    // Size code 6 from the hook: 1 << (6 + 8) = 16384 bytes.
    EXPECT_EQ(device->GetEepromSize(), 1 << 14);
    EXPECT_EQ(device->GetParameter(40), 1);
    // The loaded code is in data memory, the one difference being its flag.
    EXPECT_EQ(chip->peek(1, 0x1672), 0x4C);
    EXPECT_EQ(chip->peek(1, 0x1671), 0x01);

    chip->clearCommands();
    EXPECT_EQ(device->EepromPrepareForPatch(), kCxOk);
    // The second call succeeds without any traffic: the device remembers that the RAM patch is
    // loaded.
    EXPECT_TRUE(chip->commands().empty());
    EXPECT_EQ(device->IsResetSupported(), 1);
    EXPECT_EQ(device->DeviceReset(), kCxOk);
    // Reset goes through the loaded code, by setting bit 0x80 in its flag byte at 0x1671. That is
    // why it was not available before the patch.
    EXPECT_EQ(chip->peek(1, 0x1671) & 0x80, 0x80);
}

TEST_F(Cx20562, RamPatchRefusals)
{
    // Code that never starts: the check finds no difference at 0x1671.
    DevicePtr device = connectWith(0, {});
    // No hook is installed, so 0x1671 keeps the loaded value and the call gives 36. The EEPROM
    // must stay read-only after that.
    EXPECT_EQ(device->EepromPrepareForPatch(), 36U);
    EXPECT_EQ(device->IsMemoryWritable(0), 0);
    device.reset();
    CxCloseDevice();

    // Data memory that does not hold what was filled: list A is never applied.
    bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
    headset_plugin::hid::set_hid_backend(bus);
    device = connectWith(0, {});
    chip->onWriteCommand([](const FakeCodecChip::Command& command, std::vector<uint8_t>& memory) {
        // The range runs from 0x15DB through 0x166D, as 0x15DB + 147 is 0x166E. Spoiling the first
        // byte of each write is enough for the fill not to read back as sent.
        if (command.memory == 1 && command.address >= 0x15DB && command.address < 0x15DB + 147) {
            memory[command.address] = 0x00;
        }
    });
    EXPECT_EQ(device->EepromPrepareForPatch(), 36U);
    // The log starts empty after connectWith, so this covers the whole attempt: no command may
    // start at the flag address once the fill has failed.
    for (const auto& command : chip->commands()) {
        EXPECT_NE(command.address, 0x1671U);
    }
}

TEST_F(Cx20562, PatchLoadsTheRamPatchAndWritesTheSizeCode)
{
    DevicePtr device = connectWith(0, {});
    emulateRamPatch(7);
    // A CX20562 patch file ('s' layout in the image, chip type 0).
    std::vector<uint8_t> layout(16, 0);
    // Indexed by EEPROM address minus 32, like the record it is written as. The file has no 'C',
    // 'X' signature, so this layout is what marks it as a CX20562 file.
    layout[41 - 32] = 's';
    layout[42 - 32] = 1;
    const auto file = folder.write("c.s37", {s3(32, layout), s3(0x100, {0x31, 0x32}), "S70500000000FA"});
    EXPECT_EQ(device->EepromPatch(kCxPatchProgram | kCxPatchVerify, file, nullptr), kCxOk);
    EXPECT_EQ(chip->eeprom()[0x100], 0x31);
    // The file has no bytes at 0 or 1: the 7 is the size code reported by the loaded code, and the
    // 0x4C below marks the EEPROM valid again.
    EXPECT_EQ(chip->eeprom()[1], 7);
    EXPECT_EQ(chip->eeprom()[0], 0x4C);
}

} // namespace

namespace {

TEST_F(ChipClasses, I2cTransfersGoThroughReportSix)
{
    DevicePtr device = connectWith(1, {{0x4B8, 3}});
    std::vector<HidBytes> commands;
    std::mutex mutex;
    // The hook sees writes that are not memory commands. A read is told by the low bit of byte 2,
    // the bus address byte. The lock is there because the hook may run on another thread than the
    // test.
    chip->onOtherWrite([&](const HidBytes& written) {
        std::lock_guard lock(mutex);
        commands.push_back(written);
        // One reply, then silence: the read ends at the next time-out with the bytes it had.
        return written[0] == 6 && (written[2] & 1) ? std::vector<HidBytes>{{7, 0xAB, 0xCD, 0xEF}} : std::vector<HidBytes>{};
    });
    auto* i2c = static_cast<CxAudioHidDev2070x*>(device.get());
    uint8_t read[2] = {};
    EXPECT_EQ(i2c->I2cRead(0x1A, 0x0102, read, 2), kCxOk);
    // The reply carries three bytes after its report number 7, but two were asked for; the third
    // is dropped.
    EXPECT_EQ(read[0], 0xAB);
    EXPECT_EQ(read[1], 0xCD);
    EXPECT_EQ(i2c->I2cSetOptions(true, true), kCxOk);
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(i2c->I2cWrite(0x1A, 0x0304, bytes, 3), kCxOk);
    // Refused before anything is sent.
    EXPECT_EQ(i2c->I2cRead(0x1A, 0, nullptr, 1), kCxNullBuffer);
    EXPECT_EQ(i2c->I2cRead(0x1A, 0, read, 0), kCxZeroBufferSize);
    uint8_t big[33] = {};
    // 32 bytes is the most one transfer holds; 33 gets the same error code as an empty buffer.
    EXPECT_EQ(i2c->I2cWrite(0x1A, 0, big, 33), kCxZeroBufferSize);
    std::lock_guard lock(mutex);
    ASSERT_EQ(commands.size(), 2U);
    // Report 6, a count of 2, then 0x1A shifted left with the read bit, 0x34 | 1 = 0x35, then the
    // register 0x0102 high byte first.
    EXPECT_EQ(HidBytes(commands[0].begin(), commands[0].begin() + 5), (HidBytes{6, 2, 0x35, 0x01, 0x02}));
    // The count byte is 0xC0 | 3: the two options set above take the top bits, the length the
    // lower ones. The address byte is 0x34, without the read bit.
    EXPECT_EQ(HidBytes(commands[1].begin(), commands[1].begin() + 8), (HidBytes{6, 0xC3, 0x34, 0x03, 0x04, 1, 2, 3}));
    // Reports are padded to full size: 5 header bytes plus room for 32 data bytes.
    EXPECT_EQ(commands[0].size(), 37U);
}

TEST_F(ChipClasses, Cx2198xVendorCommandAndAudioOff)
{
    chip = plugChip(6, std::string("FREEMAN_V03"));
    // The last argument is the text the vendor command depends on; the second chip below is
    // formatted without it and refuses the same call.
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"SERIAL", 6, "Huawei headset");
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    std::vector<HidBytes> reports;
    std::mutex mutex;
    chip->onOtherWrite([&](const HidBytes& written) {
        std::lock_guard lock(mutex);
        reports.push_back(written);
        return std::vector<HidBytes>{};
    });
    EXPECT_EQ(device->DeviceVendorCommand(1), kCxOk);
    EXPECT_EQ(device->DeviceVendorCommand(0), kCxOk);
    EXPECT_EQ(device->DeviceDisableAudio(), kCxOk);
    // Audio is turned off by a memory write, setting bit 0x40 at 0x1000, so it adds nothing to the
    // two vendor reports counted below.
    EXPECT_EQ(chip->peek(1, 0x1000) & 0x40, 0x40);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(reports.size(), 2U);
        // The argument is inverted on the wire: command 1 sends 0 in byte 1 of report 0x10, and
        // command 0 sends 1.
        EXPECT_EQ(reports[0][0], 0x10);
        EXPECT_EQ(reports[0][1], 0);
        EXPECT_EQ(reports[1][1], 1);
    }
    device.reset();
    CxCloseDevice();

    // Any other device answers 11 and sends nothing.
    bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
    headset_plugin::hid::set_hid_backend(bus);
    DevicePtr other = connectWith(6, {});
    EXPECT_EQ(other->DeviceVendorCommand(1), kCxInvalidOperation);
}

} // namespace
