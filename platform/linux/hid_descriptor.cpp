// The HID report-descriptor parser behind parseHidReportDescriptor: per top-level collection, the
// report ids each direction declares, its value and button capabilities and its longest report
// (see platform/hid_raw.h). It reads nothing past the descriptor's end.

#include "platform/hid_raw.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace platform {

namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

enum MainTag : uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };

enum GlobalTag : uint8_t { kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };

enum LocalTag : uint8_t { kUsage = 0x0, kUsageMinimum = 0x1, kUsageMaximum = 0x2 };

// Split like a short item, 0xFE would be tag 15 of reserved type 3 with two data bytes, so it has
// to be tested before the prefix is decoded.
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint32_t kConstantFlag = 0x01;
constexpr uint32_t kVariableFlag = 0x02;
// Deeper Push nesting than any real descriptor uses; more is treated as malformed.
constexpr size_t kMaxGlobalStack = 32;

// Global items stay in force until overwritten, across any number of main items; Push saves a copy
// of the whole set and Pop brings it back.
struct GlobalState {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Local items describe only the next main item: mainItem replaces this state with a fresh one when
// it is done.
struct LocalState {
    size_t usageEntries = 0; // one per Usage item, one per Usage Minimum/Maximum pair
    bool rangeOpen = false;  // a Usage Minimum waits for its Maximum
    std::optional<uint32_t> firstUsage;

    void addUsage(uint32_t fullUsage)
    {
        ++usageEntries;
        if (!firstUsage) {
            firstUsage = fullUsage;
        }
    }
};

// Stops at 0xFFFF instead of wrapping: 0xFFFE plus 5 gives 0xFFFF, where plain 16-bit arithmetic
// would give 3.
uint16_t saturatingAdd(uint16_t count, uint64_t more)
{
    return static_cast<uint16_t>(std::min<uint64_t>(0xFFFF, count + more));
}

// Good for one descriptor only: the state is never reset and parse moves the summary out at the
// end.
class DescriptorParser {
public:
    // A truncated item ends the walk, but what was gathered before it is still returned, with
    // wellFormed false. Other faults only clear the flag and parsing goes on.
    HidDescriptorSummary parse(const uint8_t* data, size_t size)
    {
        size_t at = 0;
        while (at < size) {
            uint8_t prefix = data[at++];
            if (prefix == kLongItemPrefix) {
                if (!skipLongItem(data, size, at)) {
                    break;
                }
                continue;
            }
            // The low two bits code the data length as 0, 1, 2 or 4 bytes. The prefix 0x75, for
            // example, splits into tag 7, type 1 and one data byte: a Report Size item.
            size_t length = prefix & 0x3;
            if (length == 3) {
                length = 4;
            }
            // Compared as a subtraction because at never exceeds size here, so nothing can wrap.
            if (length > size - at) {
                mSummary.wellFormed = false;
                break;
            }
            // Data bytes come lowest first: 0x34 0x12 gives 0x1234. The value is taken as
            // unsigned, and an item without data counts as 0.
            uint32_t value = 0;
            for (size_t i = 0; i < length; ++i) {
                value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
            }
            at += length;
            item(static_cast<uint8_t>((prefix >> 2) & 0x3), static_cast<uint8_t>(prefix >> 4), value, length);
        }
        // A collection still open at the end marks the descriptor as malformed; its capabilities
        // are kept.
        if (mDepth != 0) {
            mSummary.wellFormed = false;
        }
        finishLengths();
        return std::move(mSummary);
    }

private:
    // On entry at is just past the prefix, at the length byte; a tag byte follows, then that many
    // data bytes. On success at is left on the next item, and false tells parse to stop.
    bool skipLongItem(const uint8_t* data, size_t size, size_t& at)
    {
        if (size - at < 2) {
            mSummary.wellFormed = false;
            return false;
        }
        size_t length = data[at];
        at += 2;
        if (length > size - at) {
            mSummary.wellFormed = false;
            return false;
        }
        at += length;
        return true;
    }

    void item(uint8_t type, uint8_t tag, uint32_t value, size_t length)
    {
        switch (type) {
        case kMain:
            mainItem(tag, value);
            break;
        case kGlobal:
            globalItem(tag, value);
            break;
        case kLocal:
            localItem(tag, value, length);
            break;
        default:
            break; // reserved item type: skipped
        }
    }

    void globalItem(uint8_t tag, uint32_t value)
    {
        switch (tag) {
        case kUsagePage:
            mGlobal.usagePage = value & 0xFFFF;
            break;
        case kReportSize:
            mGlobal.reportSize = value;
            break;
        case kReportCount:
            mGlobal.reportCount = value;
            break;
        case kReportId:
            if (value == 0 || value > 0xFF) {
                mSummary.wellFormed = false;
            }
            // An id outside 1 to 255 has been flagged above, yet parsing goes on with its low
            // byte, so 0x101 is treated as 1. The mask keeps the id within the uint8_t that
            // reportItem uses as key and set index.
            mGlobal.reportId = value & 0xFF;
            mSummary.usesReportIds = true;
            break;
        case kPush:
            if (mStack.size() >= kMaxGlobalStack) {
                mSummary.wellFormed = false;
                break;
            }
            mStack.push_back(mGlobal);
            break;
        case kPop:
            if (mStack.empty()) {
                mSummary.wellFormed = false;
                break;
            }
            // Pop restores every global value at once, the report id included; usesReportIds is
            // not part of that state and stays set.
            mGlobal = mStack.back();
            mStack.pop_back();
            break;
        default:
            break;
        }
    }

    void localItem(uint8_t tag, uint32_t value, size_t length)
    {
        // A 4-byte usage carries its own page in the high half.
        uint32_t fullUsage = length == 4 ? value : (mGlobal.usagePage << 16) | (value & 0xFFFF);
        switch (tag) {
        case kUsage:
            mLocal.addUsage(fullUsage);
            break;
        case kUsageMinimum:
            mLocal.addUsage(fullUsage);
            mLocal.rangeOpen = true;
            break;
        case kUsageMaximum:
            // The Minimum was already counted when it arrived, so a Maximum that closes it adds
            // nothing: usages 1 to 8 given as a range are one entry. A Maximum with no open
            // Minimum counts as an entry of its own.
            if (mLocal.rangeOpen) {
                mLocal.rangeOpen = false;
            } else {
                mLocal.addUsage(fullUsage);
            }
            break;
        default:
            break;
        }
    }

    void mainItem(uint8_t tag, uint32_t value)
    {
        switch (tag) {
        case kCollection:
            // Only a collection opened at depth 0 gets an entry in the summary; nested ones just
            // raise the depth, and their fields count towards the enclosing top-level collection.
            if (mDepth == 0) {
                openTopLevelCollection();
            }
            ++mDepth;
            break;
        case kEndCollection:
            if (mDepth == 0) {
                mSummary.wellFormed = false;
            } else {
                --mDepth;
            }
            break;
        case kInput:
            reportItem(HidReportKind::Input, value);
            break;
        case kOutput:
            reportItem(HidReportKind::Output, value);
            break;
        case kFeature:
            reportItem(HidReportKind::Feature, value);
            break;
        default:
            break;
        }
        // Runs after Collection and End Collection too, so the usage that names a collection is
        // not counted again for the first field inside it.
        mLocal = LocalState{};
    }

    void openTopLevelCollection()
    {
        HidCollectionCaps collection;
        // The first usage names the collection: 0x00010006 becomes page 1, usage 6. With no usage
        // given, the current global page is taken with usage 0.
        uint32_t usage = mLocal.firstUsage.value_or(mGlobal.usagePage << 16);
        collection.usagePage = static_cast<uint16_t>(usage >> 16);
        collection.usage = static_cast<uint16_t>(usage & 0xFFFF);
        mSummary.collections.push_back(collection);
    }

    void reportItem(HidReportKind kind, uint32_t flags)
    {
        if (mDepth == 0 || mSummary.collections.empty()) {
            // An item outside a top-level collection belongs to no page; it is skipped.
            mSummary.wellFormed = false;
            return;
        }
        // Entries are added only at depth 0, so while a collection is open the last entry is the
        // one the item belongs to.
        size_t collectionIndex = mSummary.collections.size() - 1;
        uint8_t reportId = static_cast<uint8_t>(mGlobal.reportId);
        // Widened before multiplying, since two 32-bit factors from the descriptor can overflow 32
        // bits but not 64.
        uint64_t bits = static_cast<uint64_t>(mGlobal.reportSize) * mGlobal.reportCount;
        // The map entry starts at zero when first used. Items that share collection, kind and id
        // add up, even when other ids come between them.
        uint64_t& total = mBits[{collectionIndex, static_cast<uint8_t>(kind), reportId}];
        constexpr uint64_t kLimit = UINT64_MAX / 2;
        // The sum is capped at half the 64-bit range, which also leaves room for the rounding in
        // finishLengths to add 7 without wrapping.
        total = bits > kLimit - std::min(total, kLimit) ? kLimit : total + bits;

        HidReportCaps& caps = capsOf(mSummary.collections.back(), kind);
        bool constant = (flags & kConstantFlag) != 0;
        // Padding has already added its bits to the report length above; it just declares no
        // capability. A constant field that names a usage is still counted below.
        if (constant && mLocal.usageEntries == 0) {
            return; // padding
        }
        bool variable = (flags & kVariableFlag) != 0;
        uint64_t entries = std::max<uint64_t>(1, mLocal.usageEntries);
        // A variable field has one control per count, so surplus usages are ignored: five usages
        // with a report count of 3 make three entries. The lower bound of 1 keeps a field with no
        // usages, or a count of zero, as one entry.
        if (variable) {
            entries = std::min<uint64_t>(entries, std::max<uint32_t>(1, mGlobal.reportCount));
        }
        // Arrays and one-bit variable fields count as buttons, wider variable fields as values. A
        // size of 0 also lands among the values.
        if (!variable || mGlobal.reportSize == 1) {
            caps.buttonCaps = saturatingAdd(caps.buttonCaps, entries);
            caps.buttonReportIds.set(reportId);
        } else {
            caps.valueCaps = saturatingAdd(caps.valueCaps, entries);
            caps.valueReportIds.set(reportId);
        }
    }

    static HidReportCaps& capsOf(HidCollectionCaps& collection, HidReportKind kind)
    {
        return kind == HidReportKind::Input    ? collection.input
               : kind == HidReportKind::Output ? collection.output
                                               : collection.feature;
    }

    // Turns bit totals into bytes, rounding up: 9 bits need 2 bytes, plus 1 for the id, so 3. Each
    // collection and direction keeps the longest of its reports. It has to run before parse moves
    // the summary out.
    void finishLengths()
    {
        for (const auto& [key, bits] : mBits) {
            auto [collectionIndex, kind, reportId] = key;
            uint64_t bytes = (bits + 7) / 8 + 1; // the report id byte is always counted
            HidReportCaps& caps = capsOf(mSummary.collections[collectionIndex], static_cast<HidReportKind>(kind));
            caps.reportLength = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(caps.reportLength, bytes)));
        }
    }

    HidDescriptorSummary mSummary;
    GlobalState mGlobal;
    LocalState mLocal;
    std::vector<GlobalState> mStack;
    // Number of collections open now; 0 means outside any top-level collection.
    size_t mDepth = 0;
    // Bits per (collection, report kind, report id).
    std::map<std::tuple<size_t, uint8_t, uint8_t>, uint64_t> mBits;
};

} // namespace

// The first collection that declares the id wins, and null means none does. The pointer leads into
// this summary's own vector, so it must not outlive the summary or a change to that vector.
const HidCollectionCaps* HidDescriptorSummary::inputOwner(uint8_t reportId) const
{
    for (const auto& collection : collections) {
        if (collection.input.declares(reportId)) {
            return &collection;
        }
    }
    return nullptr;
}

HidDescriptorSummary parseHidReportDescriptor(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0) {
        HidDescriptorSummary empty;
        // Zero bytes are a valid, empty descriptor whether or not the pointer is null; a null
        // pointer with a nonzero size is not.
        empty.wellFormed = data != nullptr || size == 0;
        return empty;
    }
    return DescriptorParser{}.parse(data, size);
}

} // namespace platform
