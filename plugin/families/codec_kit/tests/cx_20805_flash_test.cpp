/*
 * Checks how the CX20805 object sizes, reads, writes and upgrades its flash, which is handled in
 * blocks of 4096 bytes. In a two-partition system blocks 0 and 1 hold the headers, and the magic
 * in a header's first word helps decide which partition is active. For an upgrade, the image and
 * the flash layout are turned into a plan of steps and block ranges. With two equal partitions the
 * inactive one is written and then takes over, so the old system stays whole meanwhile. The layout
 * is cached once read, so tests put the flash contents in place before that.
 */
#include "cx_20805_support.h"

#include <numeric>

namespace codec_kit_tests {
namespace {

class CapeFlash : public CapeTest {
protected:
    // A flash holding an older two-partition system whose partition 0 is active.
    void formatTwoPartitionFlash(uint8_t seed = 0x10)
    {
        auto old = twoPartitionImage(seed);
        // Block 1 is the header of partition 1. The temporary magic in its first word takes it out
        // of use, which leaves partition 0 active.
        SfsPutU32(old.block(1), kSfsTemporary);
        cape->setFlash(0, old.bytes());
    }
};

TEST_F(CapeFlash, JedecIdentifiersGiveTheKnownSizes)
{
    const std::pair<uint32_t, int> cases[] = {
        {0x00481F, 0x800000}, {0x1720C2, 0x800000}, {0x00861F, 0x200000}, {0x4125BF, 0x200000},
        {0x00871F, 0x400000}, {0x01471F, 0x400000}, {0x150201, 0x400000}, {0x1620C2, 0x400000},
        {0x1640C8, 0x400000}, {0x01441F, 0x80000},  {0x1320C2, 0x80000},  {0x1440C8, 0x100000},
        {0x000000, -1},
    };
    for (const auto& [id, size] : cases) {
        FakeCx20805Config config;
        config.jedecId = id;
        // The simulated flash has the same small size in every row, so the expected sizes can come
        // only from the identifier. One that is not known, such as 0, gives -1.
        config.flashSize = 0x10000;
        auto* chip = connectCape(config);
        EXPECT_EQ(chip->SpimemSize(), size) << std::hex << id;
    }
    EXPECT_TRUE(log.has("CxAudioHidDev20805::SpimemSize: unsupported flash"));
}

TEST_F(CapeFlash, AnUnknownPartIsSizedByItsSfsHeaderOrStaysUnknown)
{
    FakeCx20805Config config;
    config.jedecId = 0x123456;
    config.flashSize = 0x40000;
    plugCape(config);
    SfsBuilder flash(2);
    // Block 0 is marked free below, so the search has to go on to this header in block 1. It
    // claims 40 blocks, 163840 bytes, which is what counts and not the 0x40000 of the simulated
    // part.
    flash.reno(1, 0x30000, 40, 2, 13, false);
    SfsPutU32(flash.block(0), kSfsFree);
    // The contents must be there before Connect, since the size is worked out while connecting.
    // That is why plugCape and Connect are called separately here.
    cape->setFlash(0, flash.bytes());
    int status = -1;
    device.reset(Connect(nullptr, -1, 0, 0, &status));
    EXPECT_EQ(device->GetEepromSize(), 40 * 4096);
    EXPECT_TRUE(log.has("CxAudioHidDev20805::AutoConfigure(sfssize)"));

    auto* chip = connectCape(config);
    EXPECT_EQ(chip->GetEepromSize(), -1);
}

TEST_F(CapeFlash, TransferBufferNegotiationStepsDownToWhatTheFirmwareTakes)
{
    FakeCx20805Config config;
    config.maxBuffer = 1024;
    auto* chip = connectCape(config);
    uint32_t size = 4096;
    // The second argument is the step: each refusal lowers the request by 1024 until one is
    // accepted, and `size` returns that value.
    ASSERT_EQ(chip->SpimemOpen(&size, 1024), kCxOk);
    EXPECT_EQ(size, 1024u);
    std::vector<uint32_t> tried;
    for (const auto& sent : cape->commands()) {
        tried.push_back(sent.words[2]);
    }
    EXPECT_EQ(tried, (std::vector<uint32_t>{4096, 3072, 2048, 1024}));
    EXPECT_EQ(cape->openBufferSize(), 1024u);

    config.maxBuffer = 0;
    chip = connectCape(config);
    size = 4096;
    // After 1024 the next request would be 0, so the search ends with the error of the last try
    // and `size` becomes 0.
    EXPECT_EQ(chip->SpimemOpen(&size, 1024), kCxCapeCommandError);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(chip->TransferBufferSize(), 0u);
    EXPECT_EQ(cape->commands().size(), 4u) << "no request of size 0 is made";
}

TEST_F(CapeFlash, ReadsAndWritesMoveWholeWordsThroughTheTransferBuffer)
{
    auto* chip = connectCape();
    // Programming flash can only clear bits, so the block is unprotected and erased first. The
    // 0xFF check further down relies on the erase too.
    ASSERT_EQ(chip->SpimemProtect(0), kCxOk);
    ASSERT_EQ(chip->SpimemEraseBlock(3), kCxOk);
    // 203 bytes are 50 whole words, or 200 bytes, and 3 odd bytes; the chunks are 64 + 64 + 64 +
    // 8. No value from 1 to 203 is 0xFF, so byte 200 shows whether it was written.
    std::vector<uint8_t> data(203);
    std::iota(data.begin(), data.end(), 1);
    cape->clearCommands();
    ASSERT_EQ(chip->SpimemWrite(3 * 4096, 203, data.data(), 203), kCxOk);
    // The default buffer holds 64 bytes: 4 chunks for 200 bytes; a fill carries at most 12 words.
    size_t programs = 0;
    for (const auto& sent : cape->commands()) {
        if (sent.id == 0x00D) {
            // The count includes one word besides the data, hence 12 + 1. A full chunk of 16 words
            // therefore needs more than one fill.
            EXPECT_LE(sent.numWords, 13);
        }
        programs += sent.id == 0x00E ? 1 : 0;
    }
    EXPECT_EQ(programs, 4u);
    auto stored = cape->flash(3 * 4096, 204);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 200, stored.begin()));
    EXPECT_EQ(stored[200], 0xFF) << "the odd bytes at the end are not written";

    std::vector<uint8_t> back(200, 0);
    ASSERT_EQ(chip->SpimemRead(3 * 4096, 500, back.data(), 200), kCxOk) << "the buffer size bounds the count";
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(chip->EepromRead(3 * 4096, 8, back.data(), 8, nullptr), kCxOk);
    EXPECT_EQ(chip->IsMemoryWritable(0), 1);
    EXPECT_EQ(chip->IsMemoryWritable(1), 0);
}

TEST_F(CapeFlash, ADrainReplyClaimingMoreWordsThanItHoldsGivesThirteen)
{
    auto* chip = connectCape();
    std::vector<uint8_t> data(4096);
    std::iota(data.begin(), data.end(), 0);
    cape->setFlash(4096, data);
    // The reply claims 40 words but has room for 13, so using the claim unchecked would copy from
    // beyond the record. 1024 words are 78 full replies and 10 words, so the last one is limited
    // by what is left as well.
    cape->setClaimedWords(40);
    uint32_t size = 4096;
    ASSERT_EQ(chip->SpimemOpen(&size, 0), kCxOk);
    std::vector<uint8_t> back(4096, 0);
    ASSERT_EQ(chip->SpimemRead(4096, 4096, back.data(), 4096), kCxOk);
    EXPECT_EQ(back, data);
}

TEST_F(CapeFlash, AnEraseReportedFailedCountsWhenTheBlockReadsErased)
{
    auto* chip = connectCape();
    ASSERT_EQ(chip->SpimemProtect(0), kCxOk);
    cape->setFlash(5 * 4096, std::vector<uint8_t>(16, 0x00));
    // With true the command reports failure although the block does get erased; with false the old
    // zeros stay. Reading the block back tells the two apart, and only the first counts as
    // success.
    cape->failErase(5, true);
    EXPECT_EQ(chip->SpimemEraseBlock(5), kCxOk);
    EXPECT_TRUE(log.has("SpimemEraseBlock() failed, trying to recover"));

    cape->setFlash(6 * 4096, std::vector<uint8_t>(16, 0x00));
    cape->failErase(6, false);
    EXPECT_EQ(chip->SpimemEraseBlock(6), kCxCapeCommandError);
    const uint8_t block[4096] = {};
    // Writing a block starts with its erase, so the erase error is what comes back.
    EXPECT_EQ(chip->SpimemWriteBlock(6, block, sizeof block), kCxCapeCommandError);
}

TEST_F(CapeFlash, FlashLayoutComesFromTheActiveHeaderAndIsCached)
{
    auto* chip = connectCape();
    formatTwoPartitionFlash();
    CxFlashLayout layout;
    ASSERT_EQ(chip->SpimemInfo(&layout), kCxOk);
    EXPECT_EQ(layout.version, 0x30000u);
    EXPECT_EQ(layout.partitions, 2u);
    EXPECT_EQ(layout.layoutKind, 2u);
    EXPECT_EQ(layout.active, 0u);
    // The two partitions share blocks 2 to 13, so each has 12 / 2 = 6 blocks and partition 1
    // starts at block 8.
    EXPECT_EQ(layout.partitionSize(), 6);
    EXPECT_EQ(layout.sfsSize(), 16);
    EXPECT_EQ(layout.populated & 0xFFFF, 2u);
    EXPECT_EQ(layout.filesStart(), 3) << "the files start after the element at the partitioned area's start";
    EXPECT_EQ(layout.storageStart(), 13);
    EXPECT_EQ(layout.storage >> 16, 2u);
    cape->clearCommands();
    ASSERT_EQ(chip->SpimemInfo(&layout), kCxOk);
    EXPECT_TRUE(cape->commands().empty());

    chip = connectCape();
    EXPECT_EQ(chip->SpimemInfo(&layout), kCxCapeCorrupted) << "an erased flash has no header";
}

// ---------------------------------------------------------------------------------------------
// Upgrade plans
// ---------------------------------------------------------------------------------------------

SfsImageInfo imageOf(uint32_t version, uint32_t headers, uint16_t partitionSize)
{
    // Ranges are given as first block and count. Partition 0 starts at block 2, its padding fills
    // blocks 5 to 7, partition 1 starts at 8 and the end marker is block 14; these are S, E, P1
    // and L in the table below.
    SfsImageInfo image;
    image.version = version;
    image.headersFound = headers;
    image.partitionSize = partitionSize;
    image.partition[0].encapsulation = {2, 1};
    image.partition[0].padding = {5, 3};
    image.partition[0].end = {14, 1};
    image.partition[1].encapsulation = {8, 1};
    image.protectedBlocks = 1;
    return image;
}

CxFlashLayout flashOf(uint32_t version, uint32_t partitions, uint16_t partitionSize, uint32_t active)
{
    CxFlashLayout flash;
    flash.version = version;
    flash.partitions = partitions;
    flash.sizes = partitionSize;
    flash.active = active;
    return flash;
}

// An image and a flash with the plan expected for them. Option bit 1 asks for writing and bit 2
// for verifying. In the step codes 0x100 is the verify step, which is dropped when only writing is
// asked for, and adding 0x10 selects partition 1.
struct PlanCase {
    uint32_t imageVersion;
    uint32_t headers;
    uint32_t flashVersion;
    uint32_t flashPartitions;
    uint16_t flashPartitionSize;
    uint32_t active;
    uint32_t options;
    uint32_t type;
    std::vector<uint32_t> steps;
    // Blocks (flash block, partition) each step writes or verifies, all ranges together.
    std::vector<std::vector<uint16_t>> ranges; // image block, count, p0 block, p0 count, p1 block, p1 count
};

TEST(CapeUpgradePlan, TenTypesWithTheirStepsAndRanges)
{
    const uint32_t v2 = 0x20000;
    const uint32_t v3 = 0x30000;
    // Image: S = 2, E = 5, L = 14, P1 = 8, partition size 6, one protected block: T = 6 x headers + 3.
    const std::vector<uint16_t> whole{0, 15, 0, 15, 0, 0};
    // Blocks 0 to E, six in all, keep their places, while the end marker moves from image block 14
    // to T = 6 + 3 = 9.
    const std::vector<std::vector<uint16_t>> p0AndEnd1{{0, 6, 0, 6, 0, 0}, {14, 1, 9, 1, 0, 0}};
    const std::vector<uint16_t> h1{1, 1, 0, 0, 1, 1};
    // Blocks S to E of the image, 2 to 5, go to flash blocks 8 to 11. Both partitions are filled
    // from the same image blocks.
    const std::vector<uint16_t> body1{2, 4, 0, 0, 8, 4};
    const std::vector<uint16_t> h0{0, 1, 0, 1, 0, 0};
    const std::vector<uint16_t> body0{2, 4, 2, 4, 0, 0};
    const std::vector<uint32_t> both{0x410, 0x210, 0x110, 0x310, 0x400, 0x200, 0x100, 0x300};
    // SFS versions and partition counts pick types 1 to 8. Two partitions on both sides give type
    // 9 if the partition sizes agree and 10 if not, as with 6 against 7. Type 9 writes the
    // inactive partition, but verifying alone looks at the active one; with active 2 the plan is
    // empty and still kCxOk. Steps not asked for remain as 0 in types 5 and 6, while type 9 leaves
    // them out.
    const PlanCase cases[] = {
        {v2, 1, v2, 1, 6, 0, 3, 1, {0x400, 0x220, 0x120, 0x300}, {whole}},
        {v3, 1, v2, 1, 6, 0, 3, 2, {0x400, 0x200, 0x100, 0x300}, p0AndEnd1},
        {v3, 2, v2, 1, 6, 0, 3, 3, both, {h1, body1, h0, body0, {14, 1, 15, 1, 0, 0}}},
        {v2, 1, v3, 1, 6, 0, 3, 4, {0x400, 0x220, 0x120, 0x300}, {whole}},
        {v3, 1, v3, 1, 6, 0, 1, 5, {0x400, 0x200, 0, 0x300}, p0AndEnd1},
        {v3, 2, v3, 1, 6, 0, 2, 6, {0, 0, 0x110, 0, 0, 0, 0x100, 0}, {h1, body1, h0, body0, {14, 1, 15, 1, 0, 0}}},
        {v2, 1, v3, 2, 6, 0, 3, 7, {0x400, 0x220, 0x120, 0x300}, {whole}},
        {v3, 1, v3, 2, 6, 0, 3, 8, {0x400, 0x200, 0x100, 0x300}, p0AndEnd1},
        {v3, 2, v3, 2, 6, 0, 3, 9, {0x410, 0x210, 0x110, 0x310, 0x400}, {h1, body1}},
        {v3, 2, v3, 2, 6, 1, 3, 9, {0x400, 0x200, 0x100, 0x300, 0x410}, {h0, body0}},
        {v3, 2, v3, 2, 6, 1, 2, 9, {0x110}, {h1, body1}},
        {v3, 2, v3, 2, 6, 0, 2, 9, {0x100}, {h0, body0}},
        {v3, 2, v3, 2, 6, 2, 1, 9, {}, {}},
        {v3, 2, v3, 2, 7, 0, 3, 10, both, {h1, body1, h0, body0, {14, 1, 15, 1, 0, 0}}},
    };
    for (const auto& c : cases) {
        const auto image = imageOf(c.imageVersion, c.headers, 6);
        const auto flash = flashOf(c.flashVersion, c.flashPartitions, c.flashPartitionSize, c.active);
        CxUpgradePlan plan;
        ASSERT_EQ(CxBuildUpgradePlan(&image, &flash, c.options, &plan), kCxOk) << c.type;
        EXPECT_EQ(plan.type, c.type);
        // Only the first stepCount steps and rangeCount ranges belong to the plan; what the arrays
        // hold beyond them is not compared.
        EXPECT_EQ(std::vector<uint32_t>(plan.steps.begin(), plan.steps.begin() + static_cast<long>(plan.stepCount)), c.steps)
            << "type " << c.type << " active " << c.active << " options " << c.options;
        std::vector<std::vector<uint16_t>> ranges;
        for (size_t i = 0; i < plan.rangeCount; ++i) {
            const auto& r = plan.ranges[i];
            ranges.push_back({r.imageBlock, r.count, r.flashBlock[0], r.flashCount[0], r.flashBlock[1], r.flashCount[1]});
        }
        EXPECT_EQ(ranges, c.ranges) << "type " << c.type;
    }
    SfsImageInfo three = imageOf(0x30000, 2, 6);
    three.headersFound = 3;
    const auto flash = flashOf(0x30000, 2, 6, 0);
    CxUpgradePlan plan;
    EXPECT_EQ(CxBuildUpgradePlan(&three, &flash, 3, &plan), kCxCapeInvalidUpgradeType);
    EXPECT_EQ(CxBuildUpgradePlan(nullptr, &flash, 3, &plan), kCxCapeInvalidUpgradeType);
}

// ---------------------------------------------------------------------------------------------
// Patching the flash from an image
// ---------------------------------------------------------------------------------------------

TEST_F(CapeFlash, AFlatPatchWritesTheInactivePartitionAndSwapsTheHeaders)
{
    plugCape(FakeCx20805Config{});
    formatTwoPartitionFlash(0x10);
    int status = -1;
    CxAudioHidDevice* current = CxConnect(0, 0, &status);
    ASSERT_EQ(status, kCxOk);
    ASSERT_NE(current, nullptr);
    // The seeds differ, 0x10 on the flash and 0x70 in the image, so a block's content tells which
    // system it came from.
    const auto image = twoPartitionImage(0x70);
    const auto file = image.save(folder, "firmware.sfs");
    cape->clearCommands();
    CxTransferStats stats{};
    ASSERT_EQ(CxEepromPatch(current, 3, file, &stats), kCxOk);

    // Partition 0 was active, so this is type 9 writing partition 1. The one step on partition 0,
    // 0x400, comes last, so until then the old system keeps its valid header.
    EXPECT_EQ(cape->flashWord(4096), kSfsHeader) << "the new partition's header is valid";
    EXPECT_EQ(cape->flashWord(0), kSfsTemporary) << "the old one carries the Reno temporary magic";
    // Leaves out the 4-byte magic, which is checked separately above.
    auto rest = [](std::vector<uint8_t> bytes) { return std::vector<uint8_t>(bytes.begin() + 4, bytes.end()); };
    EXPECT_EQ(rest(cape->flash(4096, 4096)), rest(image.blockBytes(1)));
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cape->flash((8 + i) * 4096, 4096), image.blockBytes(2 + i)) << "partition 1 block " << i;
    }
    EXPECT_EQ(cape->flash(3 * 4096, 4096), twoPartitionImage(0x10).blockBytes(3)) << "partition 0 is untouched";
    EXPECT_TRUE(cape->isProtected());
    EXPECT_EQ(stats.verified, 1u);
    EXPECT_EQ(stats.mismatches, 0u);
    EXPECT_EQ(stats.bytesDone, 15u * 4096);
    EXPECT_TRUE(log.has("EepromPatch: upgrade type"));
    EXPECT_EQ(cape->commands().back().words[2], 0u) << "the transfer is closed at the end";
    const auto waits = recordedPauses();
    EXPECT_NE(std::find(waits.begin(), waits.end(), std::chrono::milliseconds(3000)), waits.end());

    char version[16] = {};
    ASSERT_EQ(CxGetPatchVersionString(current, version, sizeof version), kCxOk);
    EXPECT_STREQ(version, "00-00-00");
}

// Keeps the latest byte count and aborts from 8192 bytes on. An abort ends the reporting, so the
// stored count is the one that caused it.
int countingProgress(void* user, uint32_t bytes, const CxTransferStats*)
{
    *static_cast<uint32_t*>(user) = bytes;
    return bytes >= 2 * 4096 ? 1 : 0;
}

TEST_F(CapeFlash, VerifyOnlyCountsDifferingBlocksAndProgressCanAbort)
{
    auto* chip = connectCape();
    const auto image = twoPartitionImage(0x70);
    auto flash = image;
    flash.fill(3, 0x01).fill(4, 0x02); // two blocks of the active partition differ
    cape->setFlash(0, flash.bytes());
    const auto file = image.save(folder, "firmware.sfs");
    CxTransferStats stats{};
    ASSERT_EQ(chip->EepromPatch(2, file, &stats), kCxOk);
    // Differences are counted while the result stays kCxOk, so a caller who only verifies must
    // look at mismatches. RegisterMemoryPatch on the companion returns an error instead.
    EXPECT_EQ(stats.mismatches, 2u);
    EXPECT_EQ(cape->erasedBlocks().size(), 0u) << "verifying writes nothing";
    EXPECT_FALSE(log.has("EepromPatch: Unprotecting flash memory"));

    chip = connectCape();
    cape->setFlash(0, flash.bytes());
    uint32_t seen = 0;
    chip->SetPatchProgressCallback(countingProgress, &seen);
    EXPECT_EQ(chip->EepromPatch(3, file, nullptr), kCxAborted);
    EXPECT_EQ(seen, 2u * 4096);
    EXPECT_TRUE(cape->isProtected()) << "the flash is protected again after a failed run";
}

TEST_F(CapeFlash, PatchRefusalsBeforeAnyWrite)
{
    auto* chip = connectCape();
    formatTwoPartitionFlash();
    SfsBuilder odd(1);
    auto file = folder.path("odd.sfs");
    {
        // The file gets 4096 + 1 bytes, which is not a whole number of blocks. The inner scope
        // closes the stream, so all of them are on disk before the patch opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(odd.bytes().data()), 4096);
        out.put('x');
    }
    EXPECT_EQ(chip->EepromPatch(3, file, nullptr), kCxPatchEepromSize);
    EXPECT_EQ(chip->EepromPatch(3, folder.path("missing.sfs"), nullptr), kCxFileOpenError);
    // The same odd-sized file is no error here, because the options are looked at before the file.
    EXPECT_EQ(chip->EepromPatch(0, file, nullptr), kCxOk) << "no option: nothing to do";
    EXPECT_TRUE(cape->erasedBlocks().empty());

    // A flash whose header says it holds 11 blocks: partition 1 (blocks 8 to 11) ends past it.
    FakeCx20805Config unknown;
    unknown.jedecId = 0x999999;
    plugCape(unknown);
    auto small = twoPartitionImage(0x10, 13);
    for (uint32_t h = 0; h < 2; ++h) {
        // Byte 6 of the header carries the block count, and the unknown identifier makes the size
        // depend on it. Eleven blocks are 0 to 10, so block 11 of partition 1 has no place.
        small.block(h)[6] = 11;
    }
    SfsPutU32(small.block(1), kSfsTemporary);
    cape->setFlash(0, small.bytes());
    int status = -1;
    device.reset(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_EQ(device->GetEepromSize(), 11 * 4096);
    const auto image = twoPartitionImage(0x70).save(folder, "firmware.sfs");
    EXPECT_EQ(device->EepromPatch(3, image, nullptr), kCxPatchEepromSize);
    EXPECT_TRUE(log.has("EepromPatch: out of flash"));
    EXPECT_TRUE(cape->erasedBlocks().empty());
}

TEST_F(CapeFlash, APartitionSizeChangeRewritesBothPartitions)
{
    auto* chip = connectCape();
    formatTwoPartitionFlash();
    // Partitions of 7 blocks in the image (2..15) against 6 on the flash: type 10.
    auto image = twoPartitionImage(0x70, 15);
    const auto file = image.save(folder, "firmware.sfs");
    // Option 1 writes without verifying. As the partition size changes, partition 1 moves from
    // block 8 to 2 + 7 = 9, so neither partition can stay as it is.
    ASSERT_EQ(chip->EepromPatch(1, file, nullptr), kCxOk);
    EXPECT_TRUE(log.has("EepromPatch: upgrade type"));
    // Both headers end up valid, unlike after type 9, where the old one keeps the temporary magic.
    EXPECT_EQ(cape->flashWord(0), kSfsHeader);
    EXPECT_EQ(cape->flashWord(4096), kSfsHeader);
    const auto erased = cape->erasedBlocks();
    EXPECT_NE(std::find(erased.begin(), erased.end(), 9u), erased.end()) << "partition 1 at its own offset";
    // T: two partitions of 7, the second partition's two file blocks behind the first padding, 2.
    EXPECT_NE(std::find(erased.begin(), erased.end(), 18u), erased.end()) << "the end marker at block T";
}

} // namespace
} // namespace codec_kit_tests
