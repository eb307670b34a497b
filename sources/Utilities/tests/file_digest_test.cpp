/*
 * Checks SHA-256 digests of files and strings, the chunked reader for files, and the hex output.
 * Files are filled from a computed byte pattern, so the same content can be rebuilt in memory and
 * the file digest compared with the string digest or with a fixed reference value. The reader
 * tests walk a file chunk by chunk until the reader equals a default-built one, which serves as
 * the end mark.
 */
#include "Utilities/FileDigest.h"

#include "LogLineCapture.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing_support::LogLineCapture;

namespace {

std::string patternBytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The byte depends on the index alone, so each call with the same size gives the same
        // content. Index 0 gives 3, index 36 gives 255, and index 37 wraps from 262 to 6.
        bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    }
    return bytes;
}

class FileDigestTest : public testing::Test {
protected:
    std::string writeFile(const std::string& name, const std::string& bytes)
    {
        return folder.writeFile(name, bytes).string();
    }

    testing_support::TempDataFolder folder{"digest"};
};

struct DigestVector {
    size_t size;
    const char* sha256;
};

// Reference digests of patternBytes(size), computed outside this program.
const DigestVector kVectors[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1024, "e9183d9a79aad8a047b8e67981210d50b01fc75b1edba5bc32ba3d3ec4d5056d"},
    {2048, "dfff795a6b8cdf421e2e0815987ba9eed246a3474ee26aeff7e70f0f2e5cc16b"},
};

TEST_F(FileDigestTest, FileDigestsMatchReferenceVectors)
{
    for (const auto& vector : kVectors) {
        SCOPED_TRACE(vector.size);
        const std::string bytes = patternBytes(vector.size);
        const std::string path = writeFile("file" + std::to_string(vector.size), bytes);
        // The file digest is an optional, and an empty one never equals a string, so a file that
        // could not be read fails here too.
        EXPECT_EQ(CryptoUtils::sha256OfFile(path), vector.sha256);
        EXPECT_EQ(CryptoUtils::sha256({bytes}), vector.sha256);
    }
}

TEST_F(FileDigestTest, AChangedByteIsAMismatch)
{
    std::string bytes = patternBytes(2048);
    // Flips the lowest bit of one byte: the pattern gives 7 at index 1500, and it becomes 6.
    bytes[1500] = static_cast<char>(bytes[1500] ^ 1);
    const auto digest = CryptoUtils::sha256OfFile(writeFile("tampered", bytes));
    ASSERT_TRUE(digest.has_value());
    EXPECT_NE(*digest, kVectors[2].sha256);
    EXPECT_EQ(*digest, "cac2076de5baa75cdcfe2fcd96c91d36b55eb6982bee98dac6b6b87c4c9310f7");
}

TEST_F(FileDigestTest, ChunksEndWithAShortOrEmptyChunk)
{
    // Each row pairs a file size with the chunk sizes expected from it. A chunk holds up to 1024
    // bytes and a shorter one ends the file, so 2048 bytes need a third, empty chunk, while 2049
    // end with a chunk of 1.
    const std::pair<size_t, std::vector<size_t>> cases[] = {
        {0, {0}},
        {1000, {1000}},
        {1024, {1024, 0}},
        {2048, {1024, 1024, 0}},
        {2049, {1024, 1024, 1}},
    };
    for (const auto& [size, expectedChunks] : cases) {
        SCOPED_TRACE(size);
        FileChunkReader reader(writeFile("chunks" + std::to_string(size), patternBytes(size)));
        std::vector<size_t> chunks;
        for (; reader.isValid(); reader.next()) {
            chunks.push_back(reader.size());
        }
        EXPECT_EQ(chunks, expectedChunks);
        EXPECT_TRUE(reader == FileChunkReader());
        reader.next();
        EXPECT_FALSE(reader.isValid()) << "advancing the end reader does nothing";
    }
}

TEST_F(FileDigestTest, CopiesOfAReaderShareItsPosition)
{
    FileChunkReader reader(writeFile("shared", patternBytes(3000)));
    FileChunkReader copy = reader;
    EXPECT_TRUE(copy == reader);
    // Advancing the copy moves the original as well, so the original is read below at its second
    // chunk, from byte 1024.
    copy.next();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.data()), reader.size()), patternBytes(3000).substr(1024, 1024));
}

TEST_F(FileDigestTest, FileDigestAcrossItsOwnChunkBoundaries)
{
    // One byte below, exactly at, and one byte above the chunk size, then two full chunks: the
    // sizes at which a read loop can drop or repeat data.
    for (size_t size : {CryptoUtils::kFileDigestChunkSize - 1, CryptoUtils::kFileDigestChunkSize,
                        CryptoUtils::kFileDigestChunkSize + 1, 2 * CryptoUtils::kFileDigestChunkSize}) {
        SCOPED_TRACE(size);
        const std::string bytes = patternBytes(size);
        EXPECT_EQ(CryptoUtils::sha256OfFile(writeFile("big", bytes)), CryptoUtils::sha256({bytes}));
    }
}

TEST_F(FileDigestTest, StringListsDigestTheirConcatenation)
{
    const char* abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(CryptoUtils::sha256({"abc"}), abc);
    // How the text is split among the strings must not matter, and empty strings add nothing.
    EXPECT_EQ(CryptoUtils::sha256({"ab", "c"}), abc);
    EXPECT_EQ(CryptoUtils::sha256({"", "abc", ""}), abc);
    EXPECT_EQ(CryptoUtils::sha256OfFile(writeFile("abc.txt", "abc")), abc);
    EXPECT_EQ(CryptoUtils::sha256({}), kVectors[0].sha256);

    const auto raw = CryptoUtils::sha256Bytes({"abc"});
    ASSERT_TRUE(raw.has_value());
    ASSERT_EQ(raw->size(), 32u);
    EXPECT_EQ(CryptoUtils::toHex(raw->data(), raw->size()), abc);
}

TEST_F(FileDigestTest, HexKeepsLeadingZerosInLowerCase)
{
    const uint8_t bytes[] = {0x05, 0x00, 0xab, 0xff, 0x10};
    // Each byte takes two digits, so 0x05 becomes "05" and five bytes give ten characters.
    EXPECT_EQ(CryptoUtils::toHex(bytes, sizeof(bytes)), "0500abff10");
    EXPECT_EQ(CryptoUtils::toHex(bytes, 0), "");
}

TEST_F(FileDigestTest, MissingFileHasNoDigestAndLogsOneError)
{
    auto& capture = LogLineCapture::instance();
    const size_t mark = capture.mark();
    EXPECT_EQ(CryptoUtils::sha256OfFile((folder / "missing").string()), std::nullopt);
    EXPECT_EQ(CryptoUtils::sha256OfFile(folder.str()), std::nullopt) << "a folder is not a file";
    // Two failed calls, the missing file and the folder, leave one error each.
    EXPECT_THAT(capture.messagesSince(mark, "Error"), ElementsAre("Cannot open input file", "Cannot open input file"));
}

} // namespace
