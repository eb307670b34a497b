/*
 * Tests the codec kit's S37 patch reader on three paths: analysing a file or an array of lines
 * without a chip, programming or verifying a simulated chip, and gathering contiguous records into
 * memory chunks. The tests build records with s3 or spell broken ones out by hand, then judge the
 * outcome by the return code, the analysis or statistics record, the chip's memory and the
 * captured log. ApplyPatch leaves its image and ignore ranges in the shared state that CxPatch
 * returns. Tests that set ranges by hand therefore empty the table first, and the base fixture
 * empties it again at the end.
 */
#include "cx_srecord_support.h"
#include "cx_test_support.h"

#include <cstring>

namespace codec_kit_tests {
namespace {

CxPatchAnalysis analysisRecord()
{
    // The record starts zeroed with its own size filled in before the call, so a field that the
    // reader never sets compares as 0.
    CxPatchAnalysis analysis{};
    analysis.recordSize = sizeof analysis;
    return analysis;
}

CxTransferStats statsRecord()
{
    // Prepared like the analysis record. ApplyPatch takes either one through its last parameter:
    // the analysis with mode 0, the statistics when programming or verifying.
    CxTransferStats stats{};
    stats.recordSize = sizeof stats;
    return stats;
}

// ---------------------------------------------------------------------------------------------
// Reading and checking files
// ---------------------------------------------------------------------------------------------

class PatchFiles : public KitTest {
protected:
    // GoogleTest builds a new fixture object for each test, so each test has its own folder
    // object.
    TempFolder folder;
};

TEST_F(PatchFiles, AWellFormedFileIsCountedWithoutTouchingAnyDevice)
{
    auto chip = plugChip(1, "CHAN_");
    // The S7 record stands before the last S3 record, so three counted data records show that
    // reading goes on after a termination record. The byte total is 4 + 0 + 2 = 6, and the highest
    // address is that of the last byte: 0x3000 + 2 - 1 = 0x3001.
    const auto file = folder.write("good.s37", {s3(0x10, {1, 2, 3, 4}), s3(0x20, {}), "S70500000000FA", s3(0x3000, {9, 9})});
    auto analysis = analysisRecord();
    EXPECT_EQ(CxValidatePatchFile(file, &analysis), kCxOk);
    EXPECT_EQ(analysis.dataRecords, 3u) << "a record without data bytes is accepted";
    EXPECT_EQ(analysis.terminationRecords, 1u);
    EXPECT_EQ(analysis.totalDataBytes, 6u);
    EXPECT_EQ(analysis.highestAddress, 0x3001u);
    // Validation fills the shared image too: the second byte of the record at 0x10 lands at 0x11
    // although no device was opened.
    EXPECT_EQ(CxPatch().image[0x11], 2);
    EXPECT_TRUE(chip->device()->writes().empty());

    const auto windows = folder.write("crlf.s37", {s3(0x10, {1})}, "\r\n");
    EXPECT_EQ(CxValidatePatchFile(windows, &analysis), kCxOk) << "lines ended the Windows way";
    EXPECT_EQ(CxValidatePatchFile(folder.path("missing.s37"), &analysis), kCxFileOpenError);
    EXPECT_EQ(CxValidatePatchFile(file, nullptr), kCxNullPointer);
}

struct BadLine {
    // Becomes the suffix of the generated test name, so it has to be unique and made of characters
    // that are valid in an identifier.
    const char* name;
    std::string line;
    const char* log;
};

class PatchFileFaults : public PatchFiles, public ::testing::WithParamInterface<BadLine> {};

TEST_P(PatchFileFaults, AMalformedRecordMakesTheFileInvalid)
{
    const auto& c = GetParam();
    // The bad line sits between two good records, so a valid start and a valid end do not rescue
    // the file.
    const auto file = folder.write("bad.s37", {s3(0x10, {1}), c.line, s3(0x11, {2})});
    auto analysis = analysisRecord();
    EXPECT_EQ(CxValidatePatchFile(file, &analysis), kCxInvalidPatchFile);
    EXPECT_TRUE(log.has(c.log)) << c.log;
    // The closing line is expected on the failing path as well, not just after success.
    EXPECT_TRUE(log.has("ApplyPatch(end)"));
}

// In ChecksumOneOff, count 0x06, address 0x10 and data 0xAA add up to 0xC0, whose complement is
// 0x3F; the line carries 0x40, which the log names first. The S1 and S9 lines have matching
// checksums, so their type alone is refused. CountFour covers the four address bytes but no
// checksum, which makes 5 the smallest valid count. PayloadCutOff announces two data bytes and
// holds one, and NoChecksum ends right after its data byte. In TwoLineEnds the second carriage
// return is left over as a tail.
INSTANTIATE_TEST_SUITE_P(
    EachFault, PatchFileFaults,
    ::testing::Values(BadLine{"ChecksumOneOff", s3(0x10, {0xAA}, 1), "ApplyPatch(Bad Checksum): 0x40 (64) -> 0x3F (63)"},
                      BadLine{"S1", "S1040010EB", "ApplyPatch(invalid 'S')"},
                      BadLine{"S9", "S9030000FC", "ApplyPatch(invalid 'S')"},
                      BadLine{"Empty", "", "ApplyPatch(invalid 'S')"},
                      BadLine{"CountFour", "S30400000010EB", "ApplyPatch(size is too small)"},
                      BadLine{"CountNotHex", "S3G5000000100A", "ApplyPatch(invalid size part)"},
                      BadLine{"ShortAddress", "S30600001", "ApplyPatch(invalid Address part)"},
                      BadLine{"PayloadCutOff", "S3070000001001", "ApplyPatch(invalid Payload part)"},
                      BadLine{"NoChecksum", "S306000000100A", "ApplyPatch(invalid Checksum part)"},
                      BadLine{"Tail", s3(0x10, {1}) + " ", "ApplyPatch(tail detected)"},
                      BadLine{"TwoLineEnds", s3(0x10, {1}) + "\r\r", "ApplyPatch(tail detected)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatchFiles, LowercaseRecordLettersAreAccepted)
{
    std::string line = s3(0x10, {0xAB});
    line[0] = 's';
    const char* lines[] = {line.c_str()};
    // Mode 0 only analyses, so a device object that was never connected is enough.
    CxAudioHidDevice bare;
    auto analysis = analysisRecord();
    EXPECT_EQ(bare.ApplyPatch(0, 0, nullptr, lines, 1, &analysis), kCxOk);
    EXPECT_EQ(bare.ApplyPatch(0, 0, nullptr, lines, 0, &analysis), kCxInvalidOperation) << "lines need a count";
    // The path does not exist, yet the answer is not the open error: the combination of sources is
    // refused before the file matters.
    const std::filesystem::path file = "/nonexistent";
    EXPECT_EQ(bare.ApplyPatch(0, 0, &file, lines, 1, &analysis), kCxInvalidOperation) << "a file or lines, not both";
}

// ---------------------------------------------------------------------------------------------
// Classification in analysis mode
// ---------------------------------------------------------------------------------------------

struct Classified {
    const char* name;
    std::vector<std::string> lines;
    uint32_t chipType;
    uint32_t fileType;
    uint8_t layoutVersion;
    // Text that the log must contain. Cx20562Patch and Default both expect 0 for chip and file
    // type, so besides the layout version this is what tells them apart.
    const char* log;
};

std::vector<uint8_t> markerImage()
{
    // The two leading zeros put the marker text at address 2 when the record starts at 0, and the
    // zero added after the loop ends the string.
    std::vector<uint8_t> bytes = {0, 0};
    for (const char* c = kCx2070xFirmwareMarker; *c != '\0'; ++c) {
        bytes.push_back(static_cast<uint8_t>(*c));
    }
    bytes.push_back(0);
    return bytes;
}

class Classification : public PatchFiles, public ::testing::WithParamInterface<Classified> {};

TEST_P(Classification, TellsTheChipAndFileTypeFromTheImageAndTheSignature)
{
    const auto& c = GetParam();
    auto lines = pointersOf(c.lines);
    CxAudioHidDevice bare;
    auto analysis = analysisRecord();
    // A failed call ends the test here, because the fields compared below would then hold no
    // result.
    ASSERT_EQ(bare.ApplyPatch(0, 0, nullptr, lines.data(), static_cast<uint32_t>(lines.size()), &analysis), kCxOk);
    EXPECT_EQ(analysis.chipType, c.chipType);
    EXPECT_EQ(analysis.fileType, c.fileType);
    EXPECT_EQ(analysis.layoutVersion, c.layoutVersion);
    EXPECT_TRUE(log.has(c.log)) << c.log;
}

// Address 20 holds the patch marker 'P', 41 the layout letter and 42 the layout version, which
// stays 0 where no record reaches it. A CX signature in the last record or the one before it
// outranks the markers: SignatureInLastRecord carries the firmware marker that gives 1 and 1 in
// the first case, yet ends as 7 and 7. If the third character is unknown or an erased 0xFF, the
// answer from the markers stands, here 1 and 2 from 'P'.
INSTANTIATE_TEST_SUITE_P(
    EachKind, Classification,
    ::testing::Values(
        Classified{"FirmwareMarker", {s3(0, markerImage()), s3(42, {3})}, 1, 1, 3,
                   "ApplyPatch::S37File.FileType: CX2070x (FW)"},
        Classified{"PatchMarker", {s3(20, {'P'}), s3(42, {3})}, 1, 2, 0, "ApplyPatch::S37File.FileType: CX2070x (Patch)"},
        Classified{"Cx20562Patch", {s3(41, {'s', 2})}, 0, 0, 2, "ApplyPatch::S37File.FileType: CX20562 (Patch)"},
        Classified{"Default", {s3(41, {'s', 0})}, 0, 0, 0, "ApplyPatch::S37File.FileType: CX20562 (Default)"},
        Classified{"SignatureInLastRecord", {s3(0, markerImage()), s3(42, {1}), s3(0x4000, bytesOf("CX9"))}, 7, 7, 1,
                   "ApplyPatch::S37File.FileType: CX2098x (Overwritten by signature)"},
        Classified{"SignatureInPreLastRecord", {s3(42, {2}), s3(0x4000, bytesOf("CXA")), s3(0x4010, {0})}, 6, 8, 2,
                   "signature suspected in pre-last record"},
        Classified{"UnknownDevice", {s3(20, {'P'}), s3(0x4000, bytesOf("CXZ"))}, 1, 2, 0,
                   "ApplyPatch::S37File.DeviceType signature contains unknown device"},
        Classified{"ErasedSignature", {s3(20, {'P'}), s3(0x4000, {'C', 'X', 0xFF})}, 1, 2, 0,
                   "ApplyPatch::S37File.DeviceType signature not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatchFiles, AnalysisOfALayoutProtectsStatusSerialAndBootBytes)
{
    // Layout 's' version 1, ids, the serial string at 0x100 with a slot of 14 bytes.
    std::vector<uint8_t> header(26, 0);
    // The record starts at address 32, so each index is written as the address minus 32. Two-byte
    // values are stored low byte first: 0xA6 at 44 and 0x05 at 45 give vendor id 0x05A6, and 0x00
    // at 56 with 0x01 at 57 gives the serial string's address 0x100.
    header[41 - 32] = 's';
    header[42 - 32] = 1;
    header[44 - 32] = 0xA6;
    header[45 - 32] = 0x05;
    header[46 - 32] = 0x17;
    header[48 - 32] = 0x02;
    header[49 - 32] = 0x01;
    header[56 - 32] = 0x00;
    header[57 - 32] = 0x01;
    const std::vector<std::string> lines = {s3(32, header), s3(0x100, {14, 3})};
    std::vector<const char*> pointers = {lines[0].c_str(), lines[1].c_str()};
    // The flag belongs to the shared patch state, so it is set just for this call and put back to
    // 0 before the remaining checks.
    CxPatch().testMarkFlag = 1;
    CxAudioHidDevice bare;
    auto analysis = analysisRecord();
    ASSERT_EQ(bare.ApplyPatch(0, 0, nullptr, pointers.data(), 2, &analysis), kCxOk);
    CxPatch().testMarkFlag = 0;
    EXPECT_EQ(analysis.layoutSignature, 's');
    EXPECT_EQ(analysis.vendorId, 0x05A6);
    EXPECT_EQ(analysis.productId, 0x0017);
    EXPECT_EQ(analysis.revisionId, 0x0102);
    EXPECT_EQ(analysis.serialStringAddress, 0x100);
    EXPECT_EQ(analysis.serialStringLength, 14);
    const auto& state = CxPatch();
    ASSERT_EQ(state.rangeCount, 5u);
    // In table order: the application status byte, the pointer to the serial string, the string's
    // slot (0x100 + 14 - 1 = 0x10D), the three boot bytes and the test mark. Both ends are
    // inclusive, and the order matters because the entries are compared by index.
    const std::pair<uint32_t, uint32_t> expected[] = {{43, 43}, {56, 57}, {0x100, 0x10D}, {0, 2}, {188, 189}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(state.ranges[i].first, expected[i].first) << i;
        EXPECT_EQ(state.ranges[i].last, expected[i].second) << i;
    }
    EXPECT_TRUE(log.has("protect the Test Mark"));
}

// ---------------------------------------------------------------------------------------------
// Programming and verifying a chip
// ---------------------------------------------------------------------------------------------

class Patching : public PatchFiles {
protected:
    // Passes size code 9 where connectChip defaults to 7; the tests below write as far as address
    // 0x3001.
    DevicePtr connect(int type, const char* signature) { return connectChip(type, signature, 9); }
};

TEST_F(Patching, ProgramsEveryRecordAndKeepsOnlyLowAddressesInTheImage)
{
    auto device = connect(1, "CHAN_");
    const auto file = folder.write("patch.s37", {s3(0x40, {1, 2, 3}), s3(0x3000, {7, 8}), "S70500000000FA"});
    auto stats = statsRecord();
    ASSERT_EQ(device->ApplyPatch(0, kCxPatchProgram | kCxPatchClear, &file, nullptr, 0, &stats), kCxOk);
    EXPECT_EQ(chip->eeprom()[0x41], 2);
    EXPECT_EQ(chip->eeprom()[0x3001], 8) << "a record at 0x3000 is programmed";
    EXPECT_EQ(CxPatch().image[0x41], 2);
    // The S7 record adds nothing to the totals, so they are 3 + 2 = 5 bytes.
    EXPECT_EQ(stats.bytesDone, 5u);
    EXPECT_EQ(stats.totalBytes, 5u);
    EXPECT_EQ(stats.bytesRemaining, 0u);
    EXPECT_EQ(stats.operation, 1u);
}

TEST_F(Patching, IgnoreRangesSplitARecordIntoBytesAndSkipTheirBytes)
{
    auto device = connect(1, "CHAN_");
    // Byte 43 has to be the only protected one, because the command count below depends on it.
    CxClearPatchImageAndIgnoreTable();
    IgnoreRange(43, 1, 0);
    // The first record covers addresses 40 to 47 and so contains the protected byte, which leaves
    // seven writes. The record at 60 touches no range and goes out as one write of two bytes.
    const auto file = folder.write("patch.s37", {s3(40, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}), s3(60, {1, 2})});
    auto stats = statsRecord();
    ASSERT_EQ(device->ApplyPatch(0, kCxPatchProgram | kCxPatchUseIgnoreTable, &file, nullptr, 0, &stats), kCxOk);
    auto commands = chip->commands();
    ASSERT_EQ(commands.size(), 8u) << "seven single bytes, then the untouched record whole";
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(commands[i].bytes.size(), 1u);
        EXPECT_NE(commands[i].address, 43u);
    }
    EXPECT_EQ(commands[7].bytes.size(), 2u);
    EXPECT_EQ(chip->eeprom()[43], 0x01) << "the application status stays";
    // 0xA4 is the fifth data byte and 40 + 4 = 44, so leaving out byte 43 does not shift the bytes
    // behind it.
    EXPECT_EQ(chip->eeprom()[44], 0xA4);
    EXPECT_EQ(stats.ignored, 1u);
    EXPECT_TRUE(log.has("ApplyPatch(should split)"));
}

TEST_F(Patching, AnEleventhIgnoreRangeIsRefusedAndTheFirstTenStillApply)
{
    auto device = connect(1, "CHAN_");
    CxClearPatchImageAndIgnoreTable();
    for (uint32_t i = 0; i < 11; ++i) {
        // The ranges are one byte long and two apart: 0x200, 0x202 and so on, up to 0x214 for the
        // eleventh. The gaps let the loop below check a kept byte and its written neighbour.
        IgnoreRange(0x200 + 2 * i, 1, 0);
    }
    EXPECT_EQ(CxPatch().rangeCount, 10u);
    EXPECT_EQ(log.count("ApplyPatch::IgnoreRange (overflow)"), 1u);
    // 22 bytes reach from 0x200 to 0x215, so this one record crosses all eleven requested ranges.
    std::vector<uint8_t> data(22, 0x5A);
    const auto file = folder.write("patch.s37", {s3(0x200, data)});
    ASSERT_EQ(device->ApplyPatch(0, kCxPatchProgram | kCxPatchUseIgnoreTable, &file, nullptr, 0, nullptr), kCxOk);
    for (uint32_t i = 0; i < 10; ++i) {
        // 0xFF is what the cell held before, so it shows that no write arrived.
        EXPECT_EQ(chip->eeprom()[0x200 + 2 * i], 0xFF) << i;
        EXPECT_EQ(chip->eeprom()[0x201 + 2 * i], 0x5A) << i;
    }
    EXPECT_EQ(chip->eeprom()[0x214], 0x5A) << "the refused range protects nothing";
}

TEST_F(Patching, VerifyModeReportsFailuresAndCorrectionsAndStillAnswersZero)
{
    auto device = connect(1, "CHAN_");
    chip->eeprom()[0x300] = 0x11;
    chip->eeprom()[0x301] = 0x22;
    // 0x301 first expects 0x99 (fails), then a later record expects what the chip holds.
    const auto file = folder.write("verify.s37", {s3(0x300, {0x11, 0x99}), s3(0x301, {0x22})});
    auto stats = statsRecord();
    ASSERT_EQ(device->ApplyPatch(0, kCxPatchVerify, &file, nullptr, 0, &stats), kCxOk);
    // The match at 0x301 takes the earlier failure back: the count returns to 0 and the address in
    // its slot is cleared.
    EXPECT_EQ(stats.mismatches, 0u) << "the later record corrected the failure";
    EXPECT_EQ(stats.failures[0].address, 0u);
    EXPECT_TRUE(log.has("ApplyPatch(verification failed - byte)"));
    EXPECT_TRUE(log.has("ApplyPatch(corrected - byte)"));

    const auto failing = folder.write("failing.s37", {s3(0x300, {0x10, 0x22})});
    // The same statistics record is passed again, and the expected counts are those of this call
    // alone. Only 0x300 differs, since 0x301 does hold 0x22. The call still returns kCxOk, so a
    // caller has to read mismatches to learn of a failure.
    ASSERT_EQ(device->ApplyPatch(0, kCxPatchVerify, &failing, nullptr, 0, &stats), kCxOk);
    EXPECT_EQ(stats.mismatches, 1u);
    EXPECT_EQ(stats.failures[0].address, 0x300u);
    EXPECT_EQ(stats.failures[0].expected, 0x10);
    EXPECT_EQ(stats.failures[0].read, 0x11);
    // Nothing has cleared the command list since connecting, so this covers both verify calls.
    for (const auto& command : chip->commands()) {
        EXPECT_FALSE(command.write) << "verify writes nothing";
    }

    CxClearPatchImageAndIgnoreTable();
    // With the failing address in the ignore table, the same file gives no mismatch and the byte
    // is counted as ignored instead.
    IgnoreRange(0x300, 1, 0);
    ASSERT_EQ(device->ApplyPatch(0, kCxPatchVerify | kCxPatchUseIgnoreTable, &failing, nullptr, 0, &stats), kCxOk);
    EXPECT_EQ(stats.mismatches, 0u);
    EXPECT_EQ(stats.ignored, 1u);
}

TEST_F(Patching, ProgrammingWithVerifyFailsOnAMismatchAndTheProgressCallbackCanAbort)
{
    auto device = connect(1, "CHAN_");
    const auto file = folder.write("patch.s37", {s3(0x400, {1}), s3(0x401, {2}), s3(0x402, {3})});
    // The protected memory does not take the write, so reading back finds a difference. With the
    // program flag set as well, that is an error and not just a count in the statistics.
    chip->protectEeprom(true);
    EXPECT_EQ(device->ApplyPatch(0, kCxPatchProgram | kCxPatchVerify, &file, nullptr, 0, nullptr), kCxPatchVerifyFailed);
    EXPECT_TRUE(log.has("Failed to program S37 record"));
    chip->protectEeprom(false);

    int calls = 0;
    // The callback counts its calls through the user pointer and returns 1 on the second, which
    // stops the run. It is asked after a record has been written, so two of the three writes have
    // happened by then.
    device->SetPatchProgressCallback([](void* user, uint32_t, const CxTransferStats*) { return ++*static_cast<int*>(user) == 2 ? 1 : 0; },
                                     &calls);
    // Drops the traffic of the failed run above, which would otherwise add to the expected count
    // of two.
    chip->clearCommands();
    EXPECT_EQ(device->ApplyPatch(0, kCxPatchProgram, &file, nullptr, 0, nullptr), kCxAborted);
    EXPECT_EQ(chip->commands().size(), 2u) << "records before the abort stay written";
    EXPECT_EQ(chip->eeprom()[0x402], 0xFF);
}

TEST_F(Patching, TheOtpGuardJudgesEachByteByItsOwnCell)
{
    auto device = connect(6, "FREEMAN_V03");
    struct Case {
        const char* what;
        uint32_t address;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<uint32_t, uint8_t>> programmed; // OTP cells already written
        uint32_t code;
    };
    // The short pieces are refused as soon as one target cell is taken, wherever in the piece it
    // lies. A 0xFF byte passes over taken cell 17 but not over taken cell 0x100. The five-byte
    // piece goes through even though its first cell is taken.
    const Case cases[] = {
        {"all cells free", 0x100, {1, 2, 3}, {}, kCxOk},
        {"a later byte's cell is taken", 0x100, {1, 2, 3}, {{0x102, 9}}, kCxOtpAlreadyProgrammed},
        {"only the first byte's cell is taken", 0x100, {1, 2, 3}, {{0x100, 9}}, kCxOtpAlreadyProgrammed},
        {"0xFF to a permitted taken cell", 17, {0xFF, 5}, {{17, 9}}, kCxOk},
        {"0xFF to a taken cell outside the permitted ones", 0x100, {0xFF}, {{0x100, 9}}, kCxOtpAlreadyProgrammed},
        {"a longer piece is not guarded", 0x100, {1, 2, 3, 4, 5}, {{0x100, 9}}, kCxOk},
    };
    for (const auto& c : cases) {
        // A cell of 0 counts as free. Clearing them all before each case keeps the bytes written
        // by an accepted case from blocking the next one.
        std::fill(chip->otp().begin(), chip->otp().end(), 0);
        for (const auto& [address, value] : c.programmed) {
            chip->otp()[address] = value;
        }
        chip->clearCommands();
        const auto line = s3(c.address, c.bytes);
        const char* lines[] = {line.c_str()};
        EXPECT_EQ(device->ApplyPatch(5, kCxPatchProgram, nullptr, lines, 1, nullptr), c.code) << c.what;
        size_t writes = 0;
        for (const auto& command : chip->commands()) {
            // Only writes are counted, so a command that merely reads does not make a refused
            // piece look written.
            writes += command.write ? 1 : 0;
        }
        EXPECT_EQ(writes != 0, c.code == kCxOk) << c.what << ": a refused piece writes nothing";
    }
}

// ---------------------------------------------------------------------------------------------
// Chunk lists
// ---------------------------------------------------------------------------------------------

TEST_F(PatchFiles, ContiguousRecordsBecomeOneChunkEachWithPaddingAndGuard)
{
    std::vector<uint8_t> first(16, 0x11);
    std::vector<uint8_t> second(16, 0x22);
    // 0x100 + 16 = 0x110, so the second record extends the first chunk to 32 bytes. The next
    // address in line would be 0x120, so the record at 0x200 opens a new chunk. The S7 record adds
    // none, which leaves two chunks.
    const auto file = folder.write("chunks.s37", {s3(0x100, first), s3(0x110, second), s3(0x200, {1, 2, 3}), "S70500000000FA"});
    CxChunkList list;
    ASSERT_EQ(HandleS37Records(kCxS37BuildChunks, &file, nullptr, 0, &list), kCxOk);
    ASSERT_NE(list.buffer, nullptr);
    EXPECT_EQ(list.chunkCount, 2u);
    EXPECT_EQ(list.bufferSize, kCxChunkBufferSize);
    const CxMemoryChunk* chunk = list.first;
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->address, 0x100u);
    EXPECT_EQ(chunk->length, 32u);
    EXPECT_EQ(chunk->data()[31], 0x22);
    // The guard bytes follow the data directly here, because 32 is already a multiple of four.
    EXPECT_EQ(std::memcmp(chunk->data() + 32, "\xDE\xAD\xBE\xEF", 4), 0);
    chunk = chunk->next();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->address, 0x200u);
    // The length leaves out the padding: 3 data bytes and 1 of padding put the guard at offset 4,
    // and the write position ends at 4 + 4 = 8.
    EXPECT_EQ(chunk->length, 3u);
    EXPECT_EQ(chunk->data()[3], 0) << "padded to four bytes";
    EXPECT_EQ(std::memcmp(chunk->data() + 4, "\xDE\xAD\xBE\xEF", 4), 0);
    EXPECT_EQ(chunk->next(), nullptr);
    EXPECT_EQ(list.writePosition, chunk->data() + 8);

    CxChunkList none;
    EXPECT_EQ(HandleS37Records(0, &file, nullptr, 0, &none), kCxOk) << "checking only";
    EXPECT_EQ(none.buffer, nullptr);
}

TEST_F(PatchFiles, ChunkReadingRefusesBadRecordsAndMoreDataThanTheBufferHolds)
{
    const auto bad = folder.write("bad.s37", {s3(0x100, {1}), s3(0x101, {2}, 1)});
    CxChunkList list;
    EXPECT_EQ(HandleS37Records(kCxS37BuildChunks, &bad, nullptr, 0, &list), kCxInvalidPatchFile);
    // The first record was good, yet no partly filled buffer is handed out.
    EXPECT_EQ(list.buffer, nullptr);
    EXPECT_TRUE(log.has("HandleS37Records(Bad Checksum)"));

    // 1,100 records of 240 bytes: more than 256 KiB in one chunk.
    std::vector<std::string> lines;
    std::vector<uint8_t> data(240, 0x77);
    for (uint32_t i = 0; i < 1100; ++i) {
        // Each record starts where the one before it ends, so they all belong to one chunk: 1,100
        // times 240 is 264,000 bytes, against the 262,144 of 256 KiB.
        lines.push_back(s3(i * 240, data));
    }
    auto pointers = pointersOf(lines);
    EXPECT_EQ(HandleS37Records(kCxS37BuildChunks, nullptr, pointers.data(), static_cast<uint32_t>(pointers.size()), &list),
              kCxInsufficientMemory);
    EXPECT_EQ(list.buffer, nullptr);
    // Passes the first 1,000 pointers of the same array, with the list that the refused call left
    // empty.
    EXPECT_EQ(HandleS37Records(kCxS37BuildChunks, nullptr, pointers.data(), 1000, &list), kCxOk) << "240,000 bytes fit";
    EXPECT_EQ(list.chunkCount, 1u);
    EXPECT_EQ(HandleS37Records(kCxS37BuildChunks, nullptr, nullptr, 0, &list), kCxInvalidOperation);
    // Without the build flag a null list is accepted, and the bad checksum is still reported.
    EXPECT_EQ(HandleS37Records(0, &bad, nullptr, 0, nullptr), kCxInvalidPatchFile);
}

} // namespace
} // namespace codec_kit_tests
