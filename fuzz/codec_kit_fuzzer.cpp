// Patch files and HID interfaces come from outside: feed any bytes to the S-record reader (in
// analysis mode and in chunk mode) and to the chip descriptor matching, and check that what comes
// back stays inside its bounds.
#include "families/codec_kit/cx_audio_hid_device.h"
#include "families/codec_kit/cx_chip_tables.h"
#include "families/codec_kit/cx_srecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void dropLine(void*, const char*) {}

// Follows the links from the first chunk and aborts if a chunk leaves the buffer or the number
// reached differs from chunkCount. An empty list passes only with a count of zero.
void checkChunks(const codec_kit::CxChunkList& list)
{
    const uint8_t* begin = list.buffer.get();
    uint32_t count = 0;
    for (const codec_kit::CxMemoryChunk* chunk = list.first; chunk != nullptr; chunk = chunk->next()) {
        const auto* at = reinterpret_cast<const uint8_t*>(chunk);
        // The four bytes after a chunk's data belong to it as well, so they too must lie inside
        // the buffer. The test comes before next() is called on the chunk.
        if (at < begin || chunk->data() + chunk->length + 4 > begin + list.bufferSize) {
            std::abort();
        }
        ++count;
    }
    if (count != list.chunkCount) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        codec_kit::CxSetLogSink(dropLine, nullptr);
        return true;
    }();
    (void)quiet;
    if (size < 8) {
        return 0;
    }
    // The first 8 bytes describe a HID interface; the rest is the text of a patch file.
    codec_kit::CxInterfaceFacts facts;
    facts.vendorId = static_cast<uint16_t>(data[0] | (data[1] << 8));
    // Only the high byte varies: 0x12 gives 0x1200.
    facts.productId = static_cast<uint16_t>(data[2] << 8);
    // One byte feeds both usage fields: 3 gives page 0x000C with usage 1, while 4 gives page 4
    // with usage 0.
    facts.usagePage = (data[3] & 1) ? 0x000C : data[3];
    facts.usage = (data[3] & 2) ? 0x0001 : 0;
    facts.inputReportLength = data[4];
    facts.outputReportLength = data[5];
    const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
    if (data[6] & 1) {
        facts.signature = text.substr(0, 16);
    }
    // The remainder keeps its sign, so the requested type runs from -9 to 9 and negative requests
    // are tried too: byte 0xFF gives -1.
    auto match = codec_kit::CxMatchChipDescriptor(facts, static_cast<int8_t>(data[7]) % 10, 0, 0);
    if (match && (match->type < 0 || match->type >= codec_kit::kCxChipTypeCount)) {
        std::abort();
    }

    std::vector<std::string> lines;
    size_t start = 0;
    // Each line keeps its newline. Text ending in a newline adds an empty last line, since start
    // may equal the size, and empty text still gives one line.
    while (start <= text.size() && lines.size() < 2000) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Pointers are taken only once lines has stopped growing, because a reallocation would move
    // the strings and leave them dangling.
    std::vector<const char*> pointers;
    for (const auto& line : lines) {
        pointers.push_back(line.c_str());
    }
    const auto count = static_cast<uint32_t>(pointers.size());

    codec_kit::CxAudioHidDevice bare;
    codec_kit::CxPatchAnalysis analysis{};
    analysis.recordSize = sizeof analysis;
    bare.ApplyPatch(0, codec_kit::kCxPatchAnalysis, nullptr, pointers.data(), count, &analysis);
    // A line counts as one record at most, so neither counter may exceed the number of lines.
    if (analysis.terminationRecords > count || analysis.dataRecords > count) {
        std::abort();
    }

    codec_kit::CxChunkList list;
    if (codec_kit::HandleS37Records(codec_kit::kCxS37BuildChunks, nullptr, pointers.data(), count, &list) == 0) {
        checkChunks(list);
    }
    codec_kit::CxClearPatchImageAndIgnoreTable();
    return 0;
}
