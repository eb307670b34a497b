/*
 * Reads S37 patch records from a file or from text lines and, depending on the option flags,
 * describes them, programs them into device memory or compares them with what that memory holds.
 * The records are also laid into a shared patch image, from which an analysis run works out the
 * chip type and registers address ranges to ignore. A later programming or verifying run that asks
 * for the ignore table skips those ranges, so the analysis has to come first and its state must
 * not be cleared in between. Writes pass through ProgramPatchPiece, which adds up the transfer
 * counts.
 */
#include "families/codec_kit/cx_audio_hid_device.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace codec_kit {

namespace {

constexpr uint32_t kOtpMemory = 5;
constexpr int kOtpChipType = 6;
constexpr size_t kOtpGuardedPiece = 4;

bool inRange(const CxPatchState& state, uint32_t address)
{
    for (size_t i = 0; i < state.rangeCount; ++i) {
        if (address >= state.ranges[i].first && address <= state.ranges[i].last) {
            return true;
        }
    }
    return false;
}

// Two closed ranges meet when each begins no later than the other ends. A record at 40 to 47 meets
// a range of 43 to 43, but not one that begins at 48.
bool overlapsAny(const CxPatchState& state, uint32_t first, uint32_t last)
{
    for (size_t i = 0; i < state.rangeCount; ++i) {
        if (state.ranges[i].last >= first && state.ranges[i].first <= last) {
            return true;
        }
    }
    return false;
}

bool otpWritableAgain(uint32_t address)
{
    return (address >= 17 && address <= 22) || (address >= 32 && address <= 40) || (address >= 366 && address <= 395);
}

// Counts add up over the pieces, while the chunk fields and the verified flag are taken from the
// newest piece. After a split record they come from the last single byte sent.
void addStats(CxTransferStats& total, const CxTransferStats& piece)
{
    total.bytesDone += piece.bytesDone;
    total.mismatches += piece.mismatches;
    total.mismatches2 += piece.mismatches2;
    total.lastChunkLength = piece.lastChunkLength;
    total.chunkFirstAddress = piece.chunkFirstAddress;
    total.chunkLastAddress = piece.chunkLastAddress;
    total.verified = piece.verified;
    std::memcpy(total.chunkBytes, piece.chunkBytes, sizeof total.chunkBytes);
    std::memcpy(total.comparisons, piece.comparisons, sizeof total.comparisons);
}

// Expects state.image to hold the records already, because the first guess rests on fixed offsets
// in it. A signature starting with CX in the last data record, or failing that in the one before,
// then overrides the guess.
void classify(CxPatchAnalysis& analysis, const CxPatchState& state, const std::vector<uint8_t>& last,
              const std::vector<uint8_t>& preLast, bool havePreLast)
{
    const auto& image = state.image;
    CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.LayoutVersion (initial)", image[42]);
    if (std::memcmp(image.data() + 2, kCx2070xFirmwareMarker, sizeof kCx2070xFirmwareMarker) == 0) {
        CxLog(kCxLogPatch, "ApplyPatch::S37File.FileType: CX2070x (FW)");
        analysis.chipType = 1;
        analysis.fileType = 1;
        analysis.layoutVersion = image[42];
    } else if (image[20] == 'P') {
        CxLog(kCxLogPatch, "ApplyPatch::S37File.FileType: CX2070x (Patch)");
        analysis.chipType = 1;
        analysis.fileType = 2;
        // With layout version 0, ApplyPatch reads no vendor, product or serial fields and
        // registers no ignore ranges.
        analysis.layoutVersion = 0;
    } else if (image[41] == 's' && image[42] != 0) {
        CxLog(kCxLogPatch, "ApplyPatch::S37File.FileType: CX20562 (Patch)");
        analysis.chipType = 0;
        analysis.fileType = 0;
        analysis.layoutVersion = image[42];
    } else {
        CxLog(kCxLogPatch, "ApplyPatch::S37File.FileType: CX20562 (Default)");
        analysis.chipType = 0;
        analysis.fileType = 0;
        analysis.layoutVersion = 0;
    }
    auto beginsWithCx = [](const std::vector<uint8_t>& data) { return data.size() >= 2 && data[0] == 'C' && data[1] == 'X'; };
    const std::vector<uint8_t>* signature = nullptr;
    if (beginsWithCx(last)) {
        CxLog(kCxLogPatch, "ApplyPatch::S37File.DeviceType signature suspected in last record");
        signature = &last;
    } else if (havePreLast && beginsWithCx(preLast)) {
        CxLog(kCxLogPatch, "ApplyPatch::S37File.DeviceType signature suspected in pre-last record");
        signature = &preLast;
    }
    struct Override {
        char byte;
        const char* log;
        uint32_t chip;
        uint32_t file;
    };
    // Keyed by the character after CX: a record beginning with CX5 gives chip type 3 and file type
    // 4.
    static const Override kOverrides[] = {
        {'1', "ApplyPatch::S37File.FileType: CX20562 (Overwritten by signature)", 0, 0},
        {'2', "ApplyPatch::S37File.FileType: CX2070x (Overwritten by signature)", 1, 2},
        {'4', "ApplyPatch::S37File.FileType: CX2070x (Overwritten by signature)", 1, 2},
        {'6', "ApplyPatch::S37File.FileType: CX2070x (Overwritten by signature)", 1, 2},
        {'3', "ApplyPatch::S37File.FileType: CX2077x (Overwritten by signature)", 2, 3},
        {'5', "ApplyPatch::S37File.FileType: CX2076x (Overwritten by signature)", 3, 4},
        {'7', "ApplyPatch::S37File.FileType: CX2085x (Overwritten by signature)", 4, 5},
        {'8', "ApplyPatch::S37File.FileType: CX2089x (Overwritten by signature)", 5, 6},
        {'9', "ApplyPatch::S37File.FileType: CX2098x (Overwritten by signature)", 7, 7},
        {'A', "ApplyPatch::S37File.FileType: CX2198x (Overwritten by signature)", 6, 8},
    };
    // 0xFF stands for no usable signature, which also covers a record of just CX with no third
    // byte.
    const int byte = signature != nullptr && signature->size() >= 3 ? (*signature)[2] : 0xFF;
    if (signature == nullptr || byte == 0xFF) {
        CxLog(kCxLogPatch, "ApplyPatch::S37File.DeviceType signature not found");
    } else {
        const Override* found = nullptr;
        for (const auto& entry : kOverrides) {
            if (entry.byte == byte) {
                found = &entry;
            }
        }
        if (found != nullptr) {
            CxLog(kCxLogPatch, found->log);
            analysis.chipType = found->chip;
            analysis.fileType = found->file;
            // A known signature brings the layout version back from the image even where the first
            // guess set 0. With 'P' at offset 20, 3 at offset 42 and a CX2 record, it goes from 0
            // to 3.
            analysis.layoutVersion = image[42];
        } else {
            CxLog(kCxLogPatch, "ApplyPatch::S37File.DeviceType signature contains unknown device");
        }
    }
    CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.LayoutVersion (final)", analysis.layoutVersion);
}

} // namespace

// Reads the cells back one at a time and returns the first obstacle, either a read error or
// kCxOtpAlreadyProgrammed. It writes nothing, so ProgramPatchPiece has to call it before
// MemoryWrite.
uint32_t CxAudioHidDevice::CheckOtpGuard(uint32_t address, const uint8_t* bytes, uint32_t length)
{
    if (length > kOtpGuardedPiece) {
        return kCxOk;
    }
    // Each byte is judged by its own cell, and a single refused byte refuses the piece: OTP cells
    // cannot be written twice, so nothing may be sent once any of them is taken.
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t cell = 0;
        if (uint32_t code = MemoryRead(kOtpMemory, 0, address + i, 1, &cell, 1, nullptr)) {
            return code;
        }
        if (cell == 0) {
            continue;
        }
        // A taken cell is let through only for 0xFF in one of the rewritable ranges. If cell 20
        // holds 5, a 0xFF passes and a 7 is refused; cell 23 would refuse both.
        if (bytes[i] == 0xFF && otpWritableAgain(address + i)) {
            continue;
        }
        CxLogNumbers(kCxLogPatch | kCxLogWarning, "ApplyPatch(OTP already programmed)", static_cast<long>(address + i), cell);
        return kCxOtpAlreadyProgrammed;
    }
    return kCxOk;
}

uint32_t CxAudioHidDevice::ProgramPatchPiece(int memoryType, uint32_t options, uint32_t address, const uint8_t* bytes,
                                             uint32_t length, CxTransferStats& total)
{
    if (mChipType == kOtpChipType && memoryType == static_cast<int>(kOtpMemory)) {
        if (uint32_t code = CheckOtpGuard(address, bytes, length)) {
            return code;
        }
    }
    CxTransferStats piece{};
    piece.recordSize = sizeof piece;
    const bool verify = (options & kCxPatchVerify) != 0;
    uint32_t code = MemoryWrite(memoryType, verify ? kCxModeVerify : 0, address, length, bytes, length, &piece);
    // Added before the code is looked at, so that a failed write still leaves its counts in the
    // total.
    addStats(total, piece);
    // A write that reports success can still have counted mismatches; they become an error here,
    // which ends the run in ApplyPatch.
    if (code == kCxOk && verify && piece.verified && piece.mismatches != 0) {
        return kCxPatchVerifyFailed;
    }
    return code;
}

// Options of 0 make ApplyPatch choose analysis mode, so result is filled as a CxPatchAnalysis. The
// run also replaces the shared image and ignore ranges that an earlier analysis left.
uint32_t CxAudioHidDevice::ValidatePatchFile(const std::filesystem::path& file, CxPatchAnalysis* analysis)
{
    if (analysis == nullptr) {
        return kCxNullPointer;
    }
    return ApplyPatch(0, 0, &file, nullptr, 0, analysis);
}

// The type behind result follows the mode: CxPatchAnalysis for analysis, CxTransferStats for
// programming and verifying. It is handed over after a failure in the loop too, but not when the
// arguments are rejected or the source does not open.
uint32_t CxAudioHidDevice::ApplyPatch(int memoryType, uint32_t options, const std::filesystem::path* file,
                                      const char* const* lines, uint32_t lineCount, void* result)
{
    CxLog(kCxLogPatch, "ApplyPatch(start)");
    CxLogNumber(kCxLogPatch, "ApplyPatch(options)", static_cast<long>(options));
    // Exactly one source is accepted; giving both, neither, or lines with a count of 0 is an
    // invalid operation.
    const bool fromFile = file != nullptr && lines == nullptr;
    const bool fromLines = file == nullptr && lines != nullptr && lineCount != 0;
    if (!fromFile && !fromLines) {
        return kCxInvalidOperation;
    }
    if ((options & (kCxPatchProgram | kCxPatchVerify)) == 0) {
        options |= kCxPatchAnalysis;
    }
    // Programming outranks the other modes. With program and verify both set, the check is
    // requested from MemoryWrite through kCxModeVerify, and the read-and-compare branch below is
    // not taken.
    const bool program = (options & kCxPatchProgram) != 0;
    const bool verifyOnly = !program && (options & kCxPatchVerify) != 0;
    const bool analysisMode = !program && !verifyOnly;
    const bool useTable = (options & kCxPatchUseIgnoreTable) != 0;

    CxS37LineSource source(file, lines, lineCount);
    if (!source.opened()) {
        CxLog(kCxLogPatch | kCxLogError, "ApplyPatch::fopen");
        return kCxFileOpenError;
    }
    // This state outlives the call. A run with neither flag below lays its records over the image
    // left before and keeps the ignore ranges, which kCxPatchUseIgnoreTable depends on.
    auto& state = CxPatch();
    if (options & (kCxPatchClear | kCxPatchAnalysis)) {
        CxClearPatchImageAndIgnoreTable();
    }

    CxTransferStats stats{};
    stats.recordSize = sizeof stats;
    stats.operation = program ? 1 : 0;
    stats.memoryType = static_cast<uint32_t>(memoryType);
    uint32_t failures = 0;
    CxPatchAnalysis analysis{};
    analysis.recordSize = sizeof analysis;
    std::vector<uint8_t> last;
    std::vector<uint8_t> preLast;
    bool havePreLast = false;
    uint32_t handled = 0;
    uint32_t code = kCxOk;
    std::string line;
    CxS37Record record;

    while (CxNextS37Record(source, "ApplyPatch", line, record, code)) {
        if (record.termination) {
            ++analysis.terminationRecords;
            continue;
        }
        ++analysis.dataRecords;
        // The last two data records are kept for classify. After the first record preLast is just
        // the empty initial vector, hence the count test.
        preLast = std::move(last);
        havePreLast = analysis.dataRecords > 1;
        last = record.data;
        const uint32_t length = static_cast<uint32_t>(record.data.size());
        analysis.totalDataBytes += length;
        // An empty record at address 0 would otherwise wrap to 0xFFFFFFFF and become the highest
        // address.
        if (length > 0) {
            analysis.highestAddress = std::max(analysis.highestAddress, record.address + length - 1);
        }
        for (uint32_t i = 0; i < length; ++i) {
            // Widened to 64 bits so that a record near the top of the address space cannot wrap
            // into the image: 0xFFFFFFFE plus 2 is left out, where 32 bits would give 0 and
            // overwrite the first image byte.
            const uint64_t address = uint64_t{record.address} + i;
            if (address < kCxPatchImageSize) {
                state.image[address] = record.data[i];
            }
        }
        // Analysis needs only the image and the counts, so it touches no device memory and makes
        // no progress calls.
        if (analysisMode || length == 0) {
            continue;
        }
        const uint32_t first = record.address;
        const uint32_t lastAddress = record.address + length - 1;
        const bool split = useTable && state.rangeCount != 0 && overlapsAny(state, first, lastAddress);
        if (split) {
            CxLog(kCxLogPatch, "ApplyPatch(should split)");
        }
        if (program) {
            if (!split) {
                code = ProgramPatchPiece(memoryType, options, first, record.data.data(), length, stats);
            } else {
                // Sending byte by byte holds back only the listed addresses. A record at 40 to 47
                // with 43 ignored becomes seven writes of one byte, and ignored rises by one.
                for (uint32_t i = 0; i < length && code == kCxOk; ++i) {
                    if (inRange(state, first + i)) {
                        CxLogNumbers(kCxLogPatch, "ApplyPatch(ignoring)", static_cast<long>(first + i), record.data[i]);
                        ++stats.ignored;
                        ++stats.ignored2;
                        continue;
                    }
                    code = ProgramPatchPiece(memoryType, options, first + i, &record.data[i], 1, stats);
                }
            }
        } else {
            uint8_t read[255] = {};
            CxTransferStats readStats{};
            readStats.recordSize = sizeof readStats;
            code = MemoryRead(memoryType, 0, first, length, read, sizeof read, &readStats);
            if (code != kCxOk) {
                break;
            }
            stats.bytesDone += readStats.bytesDone;
            if (readStats.bytesDone < length) {
                CxLogNumbers(kCxLogPatch, "ApplyPatch(verification failed - number of bytes)",
                             static_cast<long>(readStats.bytesDone), static_cast<long>(length));
            }
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t address = first + i;
                const uint8_t want = record.data[i];
                const uint8_t got = read[i];
                // The index is the offset within the current record, so the next record overwrites
                // these entries from 0, whereas failures gathers over the whole run.
                if (i < 60) {
                    stats.comparisons[i] = CxComparison{want != got ? 1u : 0u, address, want, got};
                }
                if (want != got) {
                    if (useTable && inRange(state, address)) {
                        CxLogNumbers3(kCxLogPatch, "ApplyPatch(verification failed - byte - ignored)", address, want, got);
                        ++stats.ignored;
                        ++stats.ignored2;
                        continue;
                    }
                    CxLogNumbers3(kCxLogPatch, "ApplyPatch(verification failed - byte)", address, want, got);
                    if (failures < 60) {
                        stats.failures[failures] = CxFailure{address, want, got};
                    }
                    ++failures;
                    ++stats.mismatches;
                    ++stats.mismatches2;
                    continue;
                }
                // Records may cover an address twice, and memory then holds the later value. If an
                // earlier record wanted 1 at address 100 but 2 was read, a failure was stored;
                // when a later record wants 2 there, that entry is removed and the counts drop by
                // one.
                const uint32_t kept = std::min<uint32_t>(failures, 60);
                for (uint32_t f = 0; f < kept; ++f) {
                    if (stats.failures[f].address == address && stats.failures[f].read == got) {
                        CxLogNumbers3(kCxLogPatch, "ApplyPatch(corrected - byte)", address, want, got);
                        std::memmove(&stats.failures[f], &stats.failures[f + 1], (kept - f - 1) * sizeof(CxFailure));
                        stats.failures[kept - 1] = CxFailure{};
                        --failures;
                        --stats.mismatches;
                        --stats.mismatches2;
                        break;
                    }
                }
            }
            // Says that a comparison took place, not that it matched. Mismatches leave the code at
            // kCxOk in this mode, so the caller has to read the counts.
            stats.verified = 1;
        }
        if (code != kCxOk) {
            break;
        }
        handled += length;
        // A nonzero return from the callback stops the run; records already programmed are not
        // undone.
        if (mPatchProgress != nullptr && mPatchProgress(mProgressUser, handled, &stats) != 0) {
            code = kCxAborted;
            break;
        }
    }
    if (source.close() != 0 && code == kCxOk) {
        CxLog(kCxLogPatch | kCxLogError, "ApplyPatch::fclose");
        code = kCxFileCloseError;
    }

    if (analysisMode) {
        classify(analysis, state, last, preLast, havePreLast);
        if (analysis.layoutVersion != 0) {
            const auto& image = state.image;
            analysis.layoutSignature = image[41];
            // Two-byte fields are little-endian: 0x34 at offset 44 and 0x12 at 45 give 0x1234.
            analysis.vendorId = static_cast<uint16_t>(image[44] | (image[45] << 8));
            analysis.productId = static_cast<uint16_t>(image[46] | (image[47] << 8));
            analysis.revisionId = static_cast<uint16_t>(image[48] | (image[49] << 8));
            analysis.serialStringAddress = static_cast<uint16_t>(image[56] | (image[57] << 8));
            CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.LayoutSignature", analysis.layoutSignature);
            CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.VendorID", analysis.vendorId);
            CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.ProductID", analysis.productId);
            CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.RevisionID", analysis.revisionId);
            CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.SerialNumberStringAddress", analysis.serialStringAddress);
            // The byte at this address is the string's length. An address outside the image is not
            // read, and the length stays at its initial 0.
            if (analysis.serialStringAddress >= 1 && analysis.serialStringAddress < kCxPatchImageSize) {
                analysis.serialStringLength = image[analysis.serialStringAddress];
                CxLogNumber(kCxLogPatch, "ApplyPatch::S37File.SerialNumberStringLength", analysis.serialStringLength);
            }
            // Ranges are registered only if the source was read and closed without error, since
            // later runs skip addresses because of them.
            if (code == kCxOk) {
                CxLog(kCxLogPatch, "ApplyPatch(Ignore Application status)");
                IgnoreRange(43, 1, 0);
                if (analysis.serialStringAddress != 0) {
                    CxLog(kCxLogPatch, "ApplyPatch(Ignore serial number string pointer)");
                    IgnoreRange(56, 2, 0);
                    CxLog(kCxLogPatch, "ApplyPatch(Ignore serial number string)");
                    IgnoreRange(analysis.serialStringAddress, analysis.serialStringLength, 0);
                }
                CxLog(kCxLogPatch, "ApplyPatch(Ignore boot bytes)");
                IgnoreRange(0, 3, 0);
                if (state.testMarkFlag == 1) {
                    CxLog(kCxLogPatch, "protect the Test Mark \n");
                    IgnoreRange(188, 2, 0);
                }
            }
        }
        CxCopyRecord(result, &analysis, sizeof analysis);
    } else {
        stats.totalBytes = analysis.totalDataBytes;
        // Clamped because the unsigned difference would wrap if more bytes were done than the
        // records carried. After an early stop the total covers just the records read so far.
        stats.bytesRemaining = stats.totalBytes > stats.bytesDone ? stats.totalBytes - stats.bytesDone : 0;
        CxCopyRecord(result, &stats, sizeof stats);
    }
    if (code != kCxOk) {
        CxLogText(kCxLogPatch, "ApplyPatch(line)", line.c_str());
        CxLogNumber(kCxLogPatch, "Failed to program S37 record", static_cast<long>(code));
    }
    CxLog(kCxLogPatch, "ApplyPatch(end)");
    return code;
}

} // namespace codec_kit
