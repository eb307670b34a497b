/*
 * Picks the chip type for a HID interface and hands out the constant data kept under that type.
 * Descriptors and parameters are indexed by the type number, and a descriptor points to one of the
 * memory maps or to none. Matching walks the descriptor rows from the top, so their order decides
 * between rows that could both fit. Nothing here changes after initialization, so the returned
 * references stay valid and can be read from several threads without a lock.
 */
#include "families/codec_kit/cx_chip_tables.h"

#include "families/codec_kit/cx_codes.h"

namespace codec_kit {

namespace {

// Short names keep the access column narrow. For example, R | W | G is 0x1 | 0x2 | 0x4 = 0x7.
constexpr int R = kCxReadable;
constexpr int W = kCxWritable;
constexpr int G = kCxRegister;

// A row's position equals its memory type, and its size is last minus first address plus one: type
// 2 runs from 0x1C00 to 0x7BFF, which gives 0x6000. Type 5 has no access bits and size 0 in this
// map.
const CxMemoryMap kMapA = {{
    {0, R, 0x0, 0x1FFF, 0x2000, 0x1FFF, 8, 9, 1, 1, 4, 2, 0, 0},
    {1, R | W, 0x0, 0x1BFF, 0x1C00, 0x1FFF, 8, 9, 1, 1, 4, 2, 0, 0},
    {2, R, 0x1C00, 0x7BFF, 0x6000, 0x1FFF, 8, 9, 1, 1, 4, 2, 0, 0},
    {3, R | W | G, 0x0, 0x27FF, 0x2800, 0x1FFF, 8, 9, 2, 2, 3, 1, 0, 0},
    {4, R | G, 0x0, 0x27FF, 0x2800, 0x1FFF, 8, 9, 2, 2, 3, 1, 0, 0},
    {5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
}};

// Commands go out under report 4 and replies use 5, where map A has 8 and 9. The maximum payload
// is 32 for types 0, 1, 2 and 5, and 2 for the register types 3 and 4.
const CxMemoryMap kMapB = {{
    {0, R | W, 0x0, 0x1FFFF, 0x20000, 0x1FFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {1, R | W, 0x0, 0x27FF, 0x2800, 0xFFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {2, R, 0x0, 0x27FF, 0x2800, 0xFFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {3, R | W | G, 0x0, 0x27FF, 0x2800, 0xFFF, 4, 5, 2, 2, 4, 1, 0, 0},
    {4, R | G, 0x0, 0x27FF, 0x2800, 0xFFF, 4, 5, 2, 2, 4, 1, 0, 0},
    {5, R | W, 0x0, 0x1FFF, 0x2000, 0x1FFFF, 4, 5, 1, 32, 5, 1, 0, 0},
}};

// Differs from map B only in types 0 and 5, whose maximum payload is 1 instead of 32. The other
// rows are copied from kMapB during initialization, so kMapB must stay defined above this map, and
// a change to its rows 1 to 4 changes this map too.
const CxMemoryMap kMapC = {{
    {0, R | W, 0x0, 0x1FFFF, 0x20000, 0x1FFFF, 4, 5, 1, 1, 5, 1, 0, 0},
    kMapB[1],
    kMapB[2],
    kMapB[3],
    kMapB[4],
    {5, R | W, 0x0, 0x1FFF, 0x2000, 0x1FFFF, 4, 5, 1, 1, 5, 1, 0, 0},
}};

// type, flags, map, command bits, usage page, usage, feature, input, output, signature, length,
// required, class
const CxChipDescriptor kChips[kCxChipTypeCount] = {
    {0, 0x30, &kMapA, {0x80, 0x40, 0x20, 0x00}, 0x000C, 0x0001, 0, 3, 6, "CAT_V033", 8, 0, "CxAudioHidDev20562"},
    {1, 0x01, &kMapB, {0x40, 0x80, 0x20, 0x00}, 0x000C, 0x0001, 0, 33, 37, "CHAN_", 5, 0, "CxAudioHidDev2070x"},
    {2, 0x01, &kMapC, {0x40, 0x80, 0x20, 0x00}, 0x000C, 0x0001, 0, 33, 37, "CATP_", 5, 1, "CxAudioHidDev2077x"},
    {3, 0x30, &kMapA, {0x80, 0x40, 0x20, 0x00}, 0x000C, 0x0001, 0, 3, 6, "TIKI_", 5, 1, "CxAudioHidDev2076x"},
    {4, 0x01, &kMapC, {0x40, 0x80, 0x20, 0x00}, 0x000C, 0x0001, 0, 33, 37, "SHERMAN_", 8, 1, "CxAudioHidDev2085x"},
    {5, 0x01, &kMapC, {0x40, 0x80, 0x20, 0x00}, 0x000C, 0x0001, 0, 35, 39, "ANDRUS_", 7, 1, "CxAudioHidDev2089x"},
    {6, 0x01, &kMapC, {0x40, 0x80, 0x20, 0x08}, 0x000C, 0x0001, 0, 35, 39, "FREEMAN_V03", 11, 0, "CxAudioHidDev2198x"},
    {7, 0x01, &kMapC, {0x40, 0x80, 0x20, 0x08}, 0x000C, 0x0001, 0, 35, 39, "FREEMAN_", 8, 1, "CxAudioHidDev2098x"},
    {8, 0x00, nullptr, {0x00, 0x00, 0x00, 0x00}, 0x000C, 0x0001, 0, 62, 62, "CAPE", 4, 0, "CxAudioHidDev20805"},
};

using Params = std::array<int, kCxParameterCount>;

// Rows follow the type numbers, because CxChipParameters uses the type as the index. The empty
// last row holds 43 zeros, not the -1 found in other rows.
const Params kParameters[kCxChipTypeCount] = {
    Params{-1, 4, 34, 3, 37, 4, 50, 52, 54, 56, -1, -1, -1, -1, -1, -1, -1, -1, 62, 0, -1, -1,
           -1, -1, -1, -1, -1, 5742, -1, 76, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 1, 0},
    Params{-1, 32, 34, 3, 37, 4, 50, 52, 54, 56, 58, -1, -1, 62, 64, 204, 268, 664, 932, 0, -1, -1,
           -1, -1, -1, -1, 4755, 5508, 4097, 76, 0, 1, 2, 3, 4, -1, -1, 33, 0, 0, 0, 1, 0},
    Params{-1, 32, 34, 3, 37, 4, 50, 52, 54, 56, 58, 60, 62, 64, 66, 300, 366, 594, 960, 0, -1, -1,
           -1, -1, -1, -1, 4667, 5471, 4097, 76, 0, 1, 2, 3, 4, 5, 6, 33, 0, 0, 0, 1, 0},
    Params{-1, 32, 34, 3, 37, 4, 50, 52, 54, 56, 58, -1, -1, 64, 66, 300, 366, 150, 516, 0, -1, -1,
           -1, -1, -1, -1, 5275, 5785, 4097, 76, 0, 1, 2, 3, 4, -1, -1, 33, 0, 0, 0, 1, 0},
    Params{-1, 32, 34, 3, 37, 4, 50, 52, 54, 56, 58, 60, 62, 64, 66, 300, 366, 594, 1038, 0, -1, -1,
           -1, -1, -1, -1, 4739, 5651, 4097, 76, 0, 1, 2, 3, 4, 5, 6, 33, 0, 0, 0, 1, 0},
    Params{-1, 32, 34, 3, 37, 4, 50, 52, 54, 56, 58, 60, 62, 64, 66, 300, 396, 681, 1077, 0, -1, -1,
           -1, -1, -1, -1, 4747, 5672, 4097, 76, 0, 1, 2, 3, 4, 5, 6, 33, 0, 0, 0, 1, 0},
    Params{20, 32, 34, 3, 37, 4, 50, 52, 54, 56, 58, 60, 62, 64, 66, 300, 396, 681, 1077, 0, 369, 372,
           374, 369, 372, 374, 4747, 5263, 4097, 76, 0, 1, 2, 3, 4, 5, 6, 33, 0, 0, 0, 1, 0},
    Params{-1, 32, 34, 3, 37, 4, 50, 52, 54, 56, 58, 60, 62, 64, 66, 300, 396, 681, 1077, 0, -1, -1,
           -1, -1, -1, -1, 4747, 5309, 4097, 76, 0, 1, 2, 3, 4, 5, 6, 33, 0, 0, 0, 1, 0},
    Params{},
};

} // namespace

// Works as a lookup because each row's type field equals its position in kChips; a new row has to
// keep that.
const CxChipDescriptor& CxChipDescriptorOf(int type)
{
    return kChips[type];
}

const CxMemoryMap& CxMemoryMapA()
{
    return kMapA;
}

const CxMemoryMap& CxMemoryMapB()
{
    return kMapB;
}

const CxMemoryMap& CxMemoryMapC()
{
    return kMapC;
}

const std::array<int, kCxParameterCount>& CxChipParameters(int type)
{
    return kParameters[type];
}

// The result carries the type after a possible forced change, which can differ from the type of
// the row that matched.
std::optional<CxMatch> CxMatchChipDescriptor(const CxInterfaceFacts& facts, int wantedType, uint16_t wantedVendorId,
                                             uint16_t wantedProductId)
{
    for (const auto& chip : kChips) {
        // Lengths alone leave several candidates: input 33 with output 37 fits types 1, 2 and 4,
        // and 35 with 39 fits types 5, 6 and 7.
        if (chip.usagePage != facts.usagePage || chip.usage != facts.usage ||
            chip.featureReportLength != facts.featureReportLength || chip.inputReportLength != facts.inputReportLength ||
            chip.outputReportLength != facts.outputReportLength) {
            continue;
        }
        if (facts.signature) {
            // Compares the leading characters with the whole signature text, so signatureLength
            // must equal the length of that text. A string that is too short, even an empty one,
            // does not match. "FREEMAN_V03" stands before "FREEMAN_" in the table, since the
            // shorter text would otherwise also take the type 6 chips.
            if (facts.signature->compare(0, static_cast<size_t>(chip.signatureLength), chip.signature) != 0) {
                continue;
            }
        } else if (chip.signatureRequired != 0) {
            // For each pair of report lengths in the table exactly one row accepts an unread
            // string: type 0 for 3/6, type 1 for 33/37, type 6 for 35/39 and type 8 for 62/62.
            continue;
        }
        CxMatch match{chip.type, 0};
        // These ids turn a type 0 match into type 1 before the filters run, so a caller asking for
        // type 1 finds the chip and one asking for type 0 does not.
        if (match.type == 0 && facts.vendorId == 0x0572 && facts.productId == 0x1410) {
            match.type = 1;
            match.recordFlags |= kCxTypeForced;
            CxLog(kCxLogConnect, "  Device type forced to CX20562-like CX2070x");
        }
        if ((wantedVendorId == 0 || wantedVendorId == facts.vendorId) &&
            (wantedProductId == 0 || wantedProductId == facts.productId) && (wantedType == -1 || wantedType == match.type)) {
            return match;
        }
    }
    return std::nullopt;
}

} // namespace codec_kit
