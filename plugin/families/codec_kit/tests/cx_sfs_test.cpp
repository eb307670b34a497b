/*
 * Checks how SFS flash images are described and how files are created, opened, written and closed
 * in the flash of an emulated chip. The image tests lay out 4096-byte blocks with a builder, save
 * them in the fixture's folder and compare the filled-in description and the log with what was
 * laid out. The flash tests start from formatted(), which loads a small one-partition system and
 * opens the flash, and then read raw element heads back to see what a call wrote. Later steps of a
 * test often rely on what earlier ones left in the image or flash, so their order matters.
 */
#include "cx_20805_support.h"

namespace codec_kit_tests {
namespace {

class SfsImage : public CapeTest {};

TEST_F(SfsImage, ATwoPartitionImageIsDescribedWithItsSecondPartitionShifted)
{
    const auto file = twoPartitionImage(0x30).save(folder, "two.sfs");
    SfsImageInfo info;
    ASSERT_EQ(HandleImageFile(file, &info), kCxOk);
    EXPECT_EQ(info.flags, kSfsPartial | kSfsReno);
    EXPECT_EQ(info.version, 0x30000u);
    EXPECT_EQ(info.headersFound, 2u);
    EXPECT_EQ(info.partitions, 2u);
    EXPECT_EQ(info.partitionSize, 6);
    EXPECT_EQ(info.sfsSize, 16);
    const auto& first = info.partition[0];
    EXPECT_EQ(first.encapsulation.block, 2);
    EXPECT_EQ(first.padding.block, 5);
    EXPECT_EQ(first.padding.count, 3);
    EXPECT_EQ(first.end.block, 14) << "the end seen in the second partition is the first's too";
    EXPECT_EQ(first.fileBlocks, 1u);
    const auto& second = info.partition[1];
    // The second partition repeats the first one partition size further on: encapsulation 2 + 6 =
    // 8 and padding 5 + 6 = 11.
    EXPECT_EQ(second.encapsulation.block, 8);
    EXPECT_EQ(second.padding.block, 11);
    EXPECT_EQ(second.fileBlocks, 1u);
    EXPECT_EQ(SfsU32(second.header), kSfsHeader);
    EXPECT_TRUE(log.has("  HandleImageFile: Reno SFS"));
    EXPECT_TRUE(log.has("  HandleImageFile: Encapsulated FILE block"));
    EXPECT_TRUE(log.has("  HandleImageFile: FILE ID"));
}

TEST_F(SfsImage, FilesThatAreNoWholeNumberOfBlocksAreRefusedUnopened)
{
    // Zero is a multiple of the block size but is refused as well; 4095 and 4097 lie one byte to
    // either side of a single block.
    for (size_t size : {size_t{0}, size_t{4097}, size_t{4095}}) {
        auto file = folder.path("bad.sfs");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
        EXPECT_EQ(HandleImageFile(file, nullptr), kCxPatchEepromSize) << size;
    }
    // Has to stand before the calls below, so that the log speaks for the three bad sizes alone.
    EXPECT_FALSE(log.has("HandleImageFile: ====== opening file"));
    EXPECT_EQ(HandleImageFile(folder.path("none.sfs"), nullptr), kCxFileOpenError);
    // Three whole blocks pass the size check, so the refusal comes from the header that was never
    // put in.
    SfsBuilder headless(3);
    EXPECT_EQ(HandleImageFile(headless.save(folder, "headless.sfs"), nullptr), kCxCapeInvalidImage);
}

TEST_F(SfsImage, HudsonHeadersNameTheirBootloadersByWords24And26)
{
    // Pre-3.0, one header, a ninth block full: size 9 equal to the header's SFS size.
    SfsBuilder image(9);
    // The three boot elements carry the same magic, so only the header can tell them apart. Its
    // last two arguments, 4 and 6, name the UART and I2C blocks and come back as summary words 2
    // and 3.
    image.hudson(0, 0x20100, 9, 4, 6)
        .element(2, kSfsBoot, 2)  // ROM bootloader
        .element(4, kSfsBoot, 2)  // word 24: UART
        .element(6, kSfsBoot, 1)  // word 26: I2C
        .element(7, kSfsFile, 1, 0x04000000)
        .element(8, kSfsEnd, 1);
    SfsImageInfo info;
    ASSERT_EQ(HandleImageFile(image.save(folder, "hudson.sfs"), &info), kCxOk);
    EXPECT_EQ(info.flags, kSfsFull | kSfsHudson);
    EXPECT_EQ(info.version, 0x20100u);
    EXPECT_EQ(info.partitions, 0u);
    EXPECT_EQ(info.partitionSize, 9);
    EXPECT_EQ(info.summary.words[2], 4);
    EXPECT_EQ(info.summary.words[3], 6);
    const auto& p = info.partition[0];
    EXPECT_EQ(p.romBoot.block, 2);
    EXPECT_EQ(p.uartBoot.block, 4);
    EXPECT_EQ(p.i2cBoot.block, 6);
    EXPECT_EQ(p.i2cBoot.count, 1);
    EXPECT_EQ(p.fileBlocks, 1u);
    EXPECT_EQ(p.end.block, 8);
    EXPECT_TRUE(log.has("  HandleImageFile: Hudson SFS"));
    EXPECT_TRUE(log.has("  HandleImageFile: FILE block"));

    // Without its last block the pre-3.0 image is complete rather than full.
    SfsBuilder shorter(8);
    // The copied header still says 9 blocks while the file has 8, and the end element at block 8
    // is cut off.
    std::copy(image.bytes().begin(), image.bytes().begin() + 8 * 4096, shorter.block(0));
    // The same info is passed again, so the exact comparison of the flags also shows that kSfsFull
    // from the first call does not linger.
    ASSERT_EQ(HandleImageFile(shorter.save(folder, "complete.sfs"), &info), kCxOk);
    EXPECT_EQ(info.flags, kSfsComplete | kSfsHudson);

    // Both forms unusable: no header.
    SfsPutU32(image.block(0) + 20, 0xFFFFFFFF);
    EXPECT_EQ(HandleImageFile(image.save(folder, "broken.sfs"), nullptr), kCxCapeInvalidImage);
}

TEST_F(SfsImage, FullImagesSkipPaddingByItsLengthAndCountProtectedFilesBehindIt)
{
    // One header, version 3: full when its 12 blocks are the header's SFS size.
    SfsBuilder image(12);
    // With each element skipped by its length, the walk visits blocks 2, 3, 4, 6, 8, 10 and 11.
    // Blocks 5 and 9 also hold file elements, but they lie inside the padding and the extra header
    // and must not be reached.
    image.reno(0, 0x30000, 12, 2, 11, false, 0, 3)
        .element(2, kSfsEncapsulation, 1)
        .element(3, kSfsBoot, 1)
        .element(4, kSfsPadding, 2)
        .element(5, kSfsFile, 1, 0x12345600) // inside the padding: skipped in a full image
        .element(6, kSfsFile, 2, 0x12345600)
        .element(8, kSfsHeader, 2)           // a third header, skipped by its length
        .element(9, kSfsFile, 1, 0x2A000000)  // inside it
        .element(10, kSfsNew, 1)
        .element(11, kSfsEnd, 1);
    SfsImageInfo info;
    ASSERT_EQ(HandleImageFile(image.save(folder, "full.sfs"), &info), kCxOk);
    EXPECT_EQ(info.flags, kSfsFull | kSfsReno);
    // The header element met at block 8 is logged as unexpected but not added to this count.
    EXPECT_EQ(info.headersFound, 1u);
    EXPECT_EQ(info.partition[0].i2cBoot.block, 3);
    EXPECT_EQ(info.protectedFiles, 1u);
    EXPECT_EQ(info.firstProtectedBlock, 6);
    EXPECT_EQ(info.protectedBlocks, 2);
    EXPECT_EQ(info.partition[1].end.block, 11) << "after the padding the second entry is current";
    EXPECT_TRUE(log.has("HandleImageFile: More than 2 headers found"));
    EXPECT_TRUE(log.has("HandleImageFile: Unexpected header found"));
    EXPECT_TRUE(log.has("  HandleImageFile: MAGIC"));

    // The same elements in a partial image: one block after the padding, so block 5's file counts.
    SfsBuilder partial(11);
    // Block 11 with the end element is left out, while the header still gives a size of 12.
    std::copy(image.bytes().begin(), image.bytes().begin() + 11 * 4096, partial.block(0));
    ASSERT_EQ(HandleImageFile(partial.save(folder, "partial.sfs"), &info), kCxOk);
    EXPECT_EQ(info.flags, kSfsPartial | kSfsReno);
    EXPECT_EQ(info.protectedFiles, 2u) << "blocks 5 and 6 both walked";
    // One block from the file at 5 plus two from the file at 6.
    EXPECT_EQ(info.protectedBlocks, 3);
    EXPECT_EQ(info.firstProtectedBlock, 5);
}

TEST_F(SfsImage, AZeroLengthElementIsACorruptedImageNotAnEndlessWalk)
{
    for (uint32_t magic : {kSfsFile, kSfsChunk, kSfsBoot, kSfsHeader, kSfsFree}) {
        // Built afresh for each magic, so only the element at block 3 differs from a good image. A
        // walk that moves on by the length would stay on that block forever.
        auto image = twoPartitionImage(0x30);
        image.element(3, magic, 0);
        EXPECT_EQ(HandleImageFile(image.save(folder, "zero.sfs"), nullptr), kCxCapeInvalidImage) << std::hex << magic;
        // The same bytes handed over in memory must fail like the file does.
        EXPECT_EQ(HandleImageBytes(image.bytes().data(), image.bytes().size(), nullptr), kCxCapeInvalidImage);
    }
}

// ---------------------------------------------------------------------------------------------
// Files in the flash
// ---------------------------------------------------------------------------------------------

class SfsFiles : public CapeTest {
protected:
    // A one-partition system of 32 blocks: files from block 3 (after the encapsulation at 2), a file
    // "AAAA", free elements of 4 and 2 blocks, the end at 11; storage from 20.
    CxAudioHidDev20805* formatted()
    {
        auto* chip = connectCape();
        SfsBuilder flash(21);
        // The lengths chain the elements together: 2 + 1 = 3, 3 + 2 = 5, 5 + 4 = 9 and 9 + 2 = 11.
        // A changed length has to keep the next block number in step, or a walk lands between
        // elements.
        flash.reno(0, 0x30000, 32, 2, 20, false)
            .element(2, kSfsEncapsulation, 1)
            .element(3, kSfsFile, 2, kOld)
            .element(5, kSfsFree, 4)
            .element(9, kSfsFree, 2)
            .element(11, kSfsEnd, 1)
            .element(20, kSfsEnd, 1);
        // The content goes in before SpimemOpen, so the flash already holds a formatted system
        // when it is opened.
        cape->setFlash(0, flash.bytes());
        uint32_t size = 1024;
        EXPECT_EQ(chip->SpimemOpen(&size, 0), kCxOk);
        return chip;
    }
    // The start of an element as it lies in the flash: magic at byte 0, 16-bit length in blocks at
    // byte 4, id at byte 8.
    struct Head {
        uint32_t magic;
        uint16_t blocks;
        uint32_t id;
    };
    // Reads the emulated flash directly rather than through the chip's calls, so it shows what was
    // really stored.
    Head headAt(uint32_t block) const
    {
        auto bytes = cape->flash(block * 4096, 12);
        return {SfsU32(bytes.data()), SfsU16(bytes.data() + 4), SfsU32(bytes.data() + 8)};
    }
    static constexpr uint32_t kOld = 0x41414100;
    // Not in the formatted flash, so opening it fails until a test has created it.
    static constexpr uint32_t kNew = 0x42424200;
};

TEST_F(SfsFiles, CreationPrefersAnExactFitReplacesAnOlderFileAndGrowsAtTheEnd)
{
    auto* chip = formatted();
    int handle = -1;
    // The four-block element at 5 comes first and would hold the file too, but the exact fit at 9
    // wins.
    ASSERT_EQ(chip->SfsCreateFile(kSfsFilesArea, kNew, 2, &handle), kCxOk);
    EXPECT_GE(handle, 0);
    auto head = headAt(9);
    EXPECT_EQ(head.magic, kSfsNew) << "the two-block free element fits exactly";
    EXPECT_EQ(head.blocks, 2);
    EXPECT_EQ(head.id, kNew);
    EXPECT_TRUE(cape->isProtected());
    int again = -1;
    EXPECT_EQ(chip->SfsCreateFile(kSfsFilesArea, kNew, 2, &again), kCxCapeAlreadyOpen);
    ASSERT_EQ(chip->SfsCloseFile(handle), kCxOk);

    // A new copy of "AAAA" goes into the first free element; closing frees the old one.
    ASSERT_EQ(chip->SfsCreateFile(kSfsFilesArea, kOld, 4, &handle), kCxOk);
    EXPECT_EQ(headAt(5).magic, kSfsNew);
    // Until the close, both copies exist and the old one is still marked as a file.
    EXPECT_EQ(headAt(3).magic, kSfsFile);
    // Creating a file leaves the flash protected, and this close has to rewrite the old copy's
    // head at block 3.
    ASSERT_EQ(chip->SpimemProtect(0), kCxOk);
    ASSERT_EQ(chip->SfsCloseFile(handle), kCxOk);
    EXPECT_EQ(headAt(3).magic, kSfsFree);

    // Nothing free left that fits: the file takes the end's place and the end moves behind it.
    ASSERT_EQ(chip->SfsCreateFile(kSfsFilesArea, 0x43434300, 5, &handle), kCxOk);
    EXPECT_EQ(headAt(11).magic, kSfsNew);
    EXPECT_EQ(headAt(16).magic, kSfsEnd);
    ASSERT_EQ(chip->SfsCloseFile(handle), kCxOk);
    // From block 16, 30 more blocks would run past the storage area at 20 and the 32 blocks of the
    // system.
    EXPECT_EQ(chip->SfsCreateFile(kSfsFilesArea, 0x44444400, 30, &handle), kCxCapeFull);
}

TEST_F(SfsFiles, CreateAndOpenCheckTheirArgumentsInOrder)
{
    auto* chip = formatted();
    int handle = -1;
    // This call and the four after it each spoil one argument and keep the others valid, so the
    // result belongs to that argument.
    EXPECT_EQ(chip->SfsCreateFile(0, kNew, 1, &handle), kCxCapeInvalidLocation);
    EXPECT_EQ(chip->SfsCreateFile(3, kNew, 1, &handle), kCxCapeInvalidLocation);
    EXPECT_EQ(chip->SfsCreateFile(kSfsFilesArea, 0, 1, &handle), kCxCapeInvalidName);
    EXPECT_EQ(chip->SfsCreateFile(kSfsFilesArea, kNew, 0, &handle), kCxCapeInvalidSize);
    EXPECT_EQ(chip->SfsCreateFile(kSfsFilesArea, kNew, 1, nullptr), kCxCapeInvalidIndex);
    EXPECT_EQ(chip->SfsOpenFile(kSfsFilesArea, kNew, &handle), kCxCapeNotFound);
    EXPECT_EQ(chip->SfsOpenFile(kSfsStorageArea, kOld, &handle), kCxCapeNotFound) << "not in the storage area";

    std::vector<int> handles;
    // Eight open files fill the handle table. At one block each they move the storage end from 20
    // to 28, still inside the 32 blocks, so space does not run out first.
    for (uint32_t i = 0; i < 8; ++i) {
        int made = -1;
        ASSERT_EQ(chip->SfsCreateFile(kSfsStorageArea, 0x100 + i * 0x100, 1, &made), kCxOk) << i;
        handles.push_back(made);
    }
    // The file does exist, so only the lack of a free handle can refuse it.
    EXPECT_EQ(chip->SfsOpenFile(kSfsFilesArea, kOld, &handle), kCxCapeTableFull);
    for (int made : handles) {
        chip->SfsCloseFile(made);
    }
    ASSERT_EQ(chip->SfsOpenFile(kSfsFilesArea, kOld, &handle), kCxOk);
    EXPECT_EQ(chip->SfsOpenFile(kSfsFilesArea, kOld, &handle), kCxCapeAlreadyOpen);
    EXPECT_EQ(chip->SfsCloseFile(handle), kCxOk);
    EXPECT_EQ(chip->SfsCloseFile(handle), kCxCapeInvalidIndex);
    // Valid handles run from 0 to 7, which makes 8 the first one outside the table.
    EXPECT_EQ(chip->SfsCloseFile(8), kCxCapeInvalidIndex);

    ASSERT_EQ(chip->SpimemClose(), kCxOk);
    EXPECT_EQ(chip->SfsOpenFile(kSfsFilesArea, kOld, &handle), kCxInvalidOperation) << "the flash must be open";
}

TEST_F(SfsFiles, WritesAdvanceTheFileAndStopAtItsRoom)
{
    auto* chip = formatted();
    int handle = -1;
    ASSERT_EQ(chip->SfsOpenFile(kSfsFilesArea, kOld, &handle), kCxOk);
    ASSERT_EQ(chip->SpimemProtect(0), kCxOk);
    // One byte more than a block, so the write has to erase and fill the second block as well.
    std::vector<uint8_t> data(4097);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    uint32_t written = 0;
    ASSERT_EQ(chip->SfsWriteFile(handle, data.data(), 4097, &written), kCxOk);
    EXPECT_EQ(written, 4097u);
    EXPECT_EQ(cape->erasedBlocks(), (std::vector<uint32_t>{3, 4}));
    // The data starts at the element's first byte and so replaces the head that formatted() put
    // there.
    EXPECT_EQ(cape->flash(3 * 4096, 4097), data) << "the odd last byte is written too";

    std::vector<uint8_t> more(5000, 0x00);
    ASSERT_EQ(chip->SfsWriteFile(handle, more.data(), 5000, &written), kCxOk);
    // 8192 - 4097 leaves 4095 bytes; a write that fits in part succeeds and reports the shorter
    // count, while the next one finds no room and fails.
    EXPECT_EQ(written, 2u * 4096 - 4097) << "cut to the room left";
    EXPECT_EQ(headAt(5).magic, kSfsFree) << "the next element is not touched";
    EXPECT_EQ(chip->SfsWriteFile(handle, more.data(), 1, &written), kCxCapeBeyondFile);

    EXPECT_EQ(chip->SfsWriteFile(7, more.data(), 1, &written), kCxCapeInvalidIndex);
    // The file is full by now, so these codes also show that the arguments are checked before the
    // room.
    EXPECT_EQ(chip->SfsWriteFile(handle, nullptr, 1, &written), kCxNullBuffer);
    EXPECT_EQ(chip->SfsWriteFile(handle, more.data(), 0, &written), kCxZeroBufferSize);
    EXPECT_EQ(chip->SfsWriteFile(handle, more.data(), 1, nullptr), kCxInvalidParameter);
    uint32_t out = 0;
    // Succeeds on the full file, so this check does not look at the room left.
    EXPECT_EQ(chip->SfsCheckFileAccess(handle, more.data(), 1, &out), kCxOk);
    EXPECT_EQ(chip->SfsReadFile(), kCxNotImplemented);
    EXPECT_EQ(chip->SfsCloseFile(handle), kCxOk);
}

TEST_F(SfsFiles, AZeroLengthElementInTheFlashIsCorruption)
{
    auto* chip = formatted();
    // Clears only the length of the free element at block 5 and keeps its magic.
    cape->setFlash(5 * 4096 + 4, {0, 0});
    int handle = -1;
    // The id is absent, so the search has to go past the file at 3 and meets the broken element.
    EXPECT_EQ(chip->SfsOpenFile(kSfsFilesArea, kNew, &handle), kCxCapeCorrupted);
    // The free element at 9 would be large enough, but it lies behind the broken one.
    EXPECT_EQ(chip->SfsCreateFile(kSfsFilesArea, kNew, 1, &handle), kCxCapeCorrupted);
}

} // namespace
} // namespace codec_kit_tests
