/*
 * Serves a theme's colour sets by name while putting off the parsing of the large design-system
 * file. Loading runs a quick scanner over the text that records where each token's object lies; if
 * the scanner declines, the file is parsed whole at once. A lookup tries the design-system sets
 * first, parsing and caching a single token's object when needed, then the theme file's sets, then
 * the transparent names. all() merges the three sources in the same order of precedence. What
 * lookups create is guarded by one mutex, and the rest is fixed before the object is handed out.
 */
#include "WThemeColorSets.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A byte offset and length in the design text, from a states object's opening brace through its
// closing one. Being an offset and not a pointer, it does not depend on where the text is stored.
struct Span {
    qsizetype begin = 0;
    qsizetype size = 0;
};

using TokenIndex = std::unordered_map<std::string, Span>;

// Checks a design-system file well enough to know that the full parse would make a set of every
// token, and notes where each token's states object is. It understands a strict subset of JSON:
// names and strings of printable ASCII without escapes, each name once per object, and nesting
// no deeper than kMaxDepth. Anything else answers false, and the caller parses the file whole, so
// whatever this accepts the full parse reads the same way.
class DesignScanner {
public:
    // Keeps a view, not a copy, so the text must outlive the scanner.
    explicit DesignScanner(const QByteArray& text) : mText(text.constData(), static_cast<size_t>(text.size())) {}

    // On false the index may hold the tokens met before the scan stopped, so the caller has to
    // clear it.
    bool scan(TokenIndex& index)
    {
        skipSpace();
        if (!consume('{')) {
            return false;
        }
        bool sawTokens = false;
        std::vector<std::string_view> names;
        if (!objectMembers(&names, [&](std::string_view name) {
                if (name != "tokens") {
                    // The number passed is the nesting depth: members of the root are at 1, a
                    // token's object at 2, its states at 3 and the parts of a colour at 4.
                    return skipValue(1);
                }
                sawTokens = true;
                return tokens(index);
            })) {
            return false;
        }
        skipSpace();
        // Text after the closing brace makes the scan fail, so that the full parser decides what
        // such a file means.
        return sawTokens && mPos == mText.size();
    }

private:
    // Bounds the recursion of skipValue(): a value at depth 32 is read, one at 33 makes the scan
    // answer false.
    static constexpr int kMaxDepth = 32;

    // Calls `member` with the position on each member's value; false on a name repeated in `names`
    // (null: the member checks that itself).
    template <typename Member>
    bool objectMembers(std::vector<std::string_view>* names, Member&& member)
    {
        // The caller has already consumed the opening brace. On success the position is just past
        // the closing one, and `member` has to leave it just past its value.
        skipSpace();
        if (consume('}')) {
            return true;
        }
        // After a comma the loop insists on another name, so a trailing comma is refused.
        for (;;) {
            skipSpace();
            std::string_view name;
            if (!string(name)) {
                return false;
            }
            if (names != nullptr) {
                // A linear search is enough for objects with few members. tokens() passes null and
                // checks against its hash index instead, because it may have hundreds of names.
                for (std::string_view seen : *names) {
                    if (seen == name) {
                        return false;
                    }
                }
                names->push_back(name);
            }
            skipSpace();
            if (!consume(':')) {
                return false;
            }
            skipSpace();
            if (!member(name)) {
                return false;
            }
            skipSpace();
            if (consume('}')) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
        }
    }

    bool tokens(TokenIndex& index)
    {
        if (!consume('{')) {
            return false;
        }
        const bool ok = objectMembers(nullptr, [&](std::string_view name) {
            // An empty name makes an invalid set, which fails the whole file.
            if (name.empty() || index.count(std::string(name)) != 0) {
                return false;
            }
            // objectMembers() has skipped the spaces, so this is the opening brace itself. In
            // {"tokens":{"x":{"normal":{"r":1,"g":2,"b":3,"a":1}}}} the span for x begins at 15
            // and is 36 bytes long.
            const size_t begin = mPos;
            if (!states()) {
                return false;
            }
            index.emplace(std::string(name), Span{static_cast<qsizetype>(begin), static_cast<qsizetype>(mPos - begin)});
            return true;
        });
        // The full parse finds no tokens in an empty object.
        return ok && !index.empty();
    }

    // A token's states: only "normal" decides whether the set is made (the other states fall back
    // to it), so only it is read; the rest is checked as JSON.
    bool states()
    {
        if (!consume('{')) {
            return false;
        }
        bool normalValid = false;
        std::vector<std::string_view> names;
        if (!objectMembers(&names, [&](std::string_view name) {
                if (name == "normal") {
                    // A bad colour can leave the position in the middle of the value. Going on is
                    // harmless: the name cannot occur twice, so normalValid stays false and
                    // states() answers false whatever follows.
                    normalValid = color();
                    return true;
                }
                return skipValue(3);
            })) {
            return false;
        }
        return normalValid;
    }

    // {"r","g","b","a"} numbers in range, as the full parse wants them; the position ends after the
    // value whatever it held, and false says it is no usable colour.
    bool color()
    {
        if (!consume('{')) {
            return false;
        }
        // -1 is outside each range, so a part that is missing fails the check at the end.
        double parts[4] = {-1, -1, -1, -1};
        bool numbers = true;
        std::vector<std::string_view> names;
        const bool ok = objectMembers(&names, [&](std::string_view name) {
            static constexpr std::string_view kParts[] = {"r", "g", "b", "a"};
            for (int part = 0; part < 4; ++part) {
                if (name == kParts[part]) {
                    std::optional<double> value = number();
                    if (!value) {
                        // A part that is no number, such as a string, is stepped over so that the
                        // position moves past it, but the colour is already lost.
                        numbers = false;
                        return skipValue(4);
                    }
                    parts[part] = *value;
                    return true;
                }
            }
            return skipValue(4);
        });
        if (!ok || !numbers) {
            return false;
        }
        auto inRange = [](double v, double top) { return v >= 0 && v <= top; };
        // These limits have to match colorFromNumbers() in the full parse. If they were wider, a
        // token accepted here would later yield no set.
        return inRange(parts[0], 255) && inRange(parts[1], 255) && inRange(parts[2], 255) && inRange(parts[3], 1.0);
    }

    bool skipValue(int depth)
    {
        // The bounds check comes first because the next line reads the character at the position.
        if (depth > kMaxDepth || mPos >= mText.size()) {
            return false;
        }
        const char c = mText[mPos];
        if (c == '{') {
            ++mPos;
            std::vector<std::string_view> names;
            // Each nested object gets its own list of names: a name may recur at another level,
            // but not within one object.
            return objectMembers(&names, [&](std::string_view) { return skipValue(depth + 1); });
        }
        if (c == '[') {
            ++mPos;
            skipSpace();
            // The empty array is handled before the loop, which demands a value after each comma
            // and so refuses [1,].
            if (consume(']')) {
                return true;
            }
            for (;;) {
                skipSpace();
                if (!skipValue(depth + 1)) {
                    return false;
                }
                skipSpace();
                if (consume(']')) {
                    return true;
                }
                if (!consume(',')) {
                    return false;
                }
            }
        }
        if (c == '"') {
            std::string_view unused;
            return string(unused);
        }
        for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
            // Only the prefix is compared. In "truex" the leftover x is then refused by the
            // caller, which expects a comma or a closing bracket.
            if (mText.substr(mPos, word.size()) == word) {
                mPos += word.size();
                return true;
            }
        }
        return number().has_value();
    }

    bool string(std::string_view& out)
    {
        if (!consume('"')) {
            return false;
        }
        const size_t begin = mPos;
        while (mPos < mText.size()) {
            const auto c = static_cast<unsigned char>(mText[mPos]);
            if (c == '"') {
                // Without escapes the raw bytes are the name itself, so a view into the text will
                // do and nothing is decoded.
                out = mText.substr(begin, mPos - begin);
                ++mPos;
                return true;
            }
            if (c < 0x20 || c > 0x7e || c == '\\') {
                return false;
            }
            ++mPos;
        }
        return false;
    }

    // A JSON number (strict grammar), or nothing with the position anywhere.
    std::optional<double> number()
    {
        const size_t begin = mPos;
        auto digits = [this] {
            const size_t from = mPos;
            while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') {
                ++mPos;
            }
            return mPos - from;
        };
        consume('-');
        const size_t intBegin = mPos;
        const size_t intDigits = digits();
        // At least one digit, and no leading zero before others: 0 and 0.5 pass, 012 and .5 do
        // not.
        if (intDigits == 0 || (intDigits > 1 && mText[intBegin] == '0')) {
            return std::nullopt;
        }
        if (consume('.') && digits() == 0) {
            return std::nullopt;
        }
        if (consume('e') || consume('E')) {
            // At most one sign may follow the exponent letter, and at least one digit must.
            if (!consume('+')) {
                consume('-');
            }
            if (digits() == 0) {
                return std::nullopt;
            }
        }
        double value = 0;
        const char* first = mText.data() + begin;
        const char* last = mText.data() + mPos;
        // from_chars ignores the locale, so the decimal point is a dot everywhere. It reports an
        // error for a number too large for a double, such as 1e999, which then counts as no
        // number.
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last) {
            return std::nullopt;
        }
        return value;
    }

    void skipSpace()
    {
        while (mPos < mText.size()
               && (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\n' || mText[mPos] == '\r')) {
            ++mPos;
        }
    }

    bool consume(char c)
    {
        if (mPos < mText.size() && mText[mPos] == c) {
            ++mPos;
            return true;
        }
        return false;
    }

    std::string_view mText;
    size_t mPos = 0;
};

WColorSet transparentSet()
{
    // The set carries this name whichever of the two spellings was looked up. Alpha is 0, yet the
    // colours are valid, so the set is too.
    return WColorSet(QStringLiteral("transparent"), QColor(0, 0, 0, 0));
}

bool isTransparentName(const std::string& name)
{
    return name == "transparent" || name == "#00000000";
}

} // namespace

// Held through a pointer, which lets the enclosing class be moved although a mutex cannot be.
struct WThemeColorSets::Data {
    // Set once by the factory functions; read-only after.
    QByteArray designText;
    TokenIndex designIndex;
    // True while sets are made from designText and designIndex on demand; false once designMade
    // holds all the design-system sets there are.
    bool lazy = false;
    WColorSetMap themed;

    // Guards what lookups make: the design-system sets made so far, the whole file when it is
    // parsed whole, and the map of every set.
    mutable std::mutex mutex;
    // A growing cache in lazy mode, the complete result after a whole parse.
    mutable WColorSetMap designMade;
    // Filled by the first all() and not changed after that, which keeps the reference it returns
    // valid.
    mutable std::optional<WColorSetMap> everything;

    // The full parse's answer for one design-system token, under `mutex`.
    std::optional<WColorSet> designSetLocked(const std::string& name) const
    {
        const auto made = designMade.find(name);
        if (made != designMade.end()) {
            return made->second;
        }
        // After a whole parse designMade is complete, so a miss there is final.
        if (!lazy) {
            return std::nullopt;
        }
        const auto spot = designIndex.find(name);
        if (spot == designIndex.end()) {
            return std::nullopt;
        }
        // The span is a complete JSON object on its own, so only these bytes are parsed. The empty
        // palette passed below makes the colours be read as numbers.
        const QJsonObject states =
            QJsonDocument::fromJson(designText.mid(spot->second.begin, spot->second.size)).object();
        std::optional<WColorSet> set =
            WThemeUtils::colorSetFromJson(QString::fromStdString(name), states, WPalette());
        if (set) {
            designMade.emplace(name, *set);
        }
        return set;
    }

    void parseDesignWhole()
    {
        // Takes no lock, because it runs before the object is handed out. If the full parse
        // rejects the file, the design system contributes no sets.
        designMade = WThemeUtils::parseWColorSetsFromJson(QJsonDocument::fromJson(designText).object(), WPalette());
        // A scan that stopped half way may have left entries, and all() counts this index when it
        // reserves space.
        designIndex.clear();
        lazy = false;
    }
};

WThemeColorSets::WThemeColorSets() : mData(std::make_unique<Data>()) {}
WThemeColorSets::~WThemeColorSets() = default;
// A moved-from object has no Data: it may be destroyed or assigned to, but not asked for sets.
WThemeColorSets::WThemeColorSets(WThemeColorSets&&) noexcept = default;
WThemeColorSets& WThemeColorSets::operator=(WThemeColorSets&&) noexcept = default;

WThemeColorSets WThemeColorSets::load(const QString& mode, const QString& folder)
{
    QByteArray design;
    // For mode "dark" this reads kantel_dark.json, and dark.json below. If the file cannot be
    // opened the text stays empty, the scan declines it and the whole parse gives no sets.
    QFile file(folder + QStringLiteral("kantel_%1.json").arg(mode));
    if (file.open(QIODevice::ReadOnly)) {
        design = file.readAll();
    }
    const WPalette palette = WThemeUtils::parseWColorsFromJson(folder + QStringLiteral("colors.json"));
    return fromDesignText(design,
                          WThemeUtils::parseWColorSetsFromJson(folder + QStringLiteral("%1.json").arg(mode), palette));
}

WThemeColorSets WThemeColorSets::fromDesignText(const QByteArray& designText, WColorSetMap themed)
{
    WThemeColorSets sets;
    Data& data = *sets.mData;
    data.designText = designText;
    data.themed = std::move(themed);
    // The scan runs over the stored text, the same bytes that the spans are later cut from.
    data.lazy = DesignScanner(data.designText).scan(data.designIndex);
    if (!data.lazy) {
        data.parseDesignWhole();
        // The spans are gone and the sets are made, so the text is no longer needed.
        data.designText.clear();
    }
    return sets;
}

WColorSet WThemeColorSets::lookUp(const QString& colorSetName) const
{
    if (colorSetName.isEmpty()) {
        return WColorSet();
    }
    const std::string name = colorSetName.toStdString();
    {
        // The lock covers only the design-system part, where a lookup may add to the cache. The
        // theme file's sets do not change after loading and are read without it.
        std::lock_guard<std::mutex> lock(mData->mutex);
        if (std::optional<WColorSet> set = mData->designSetLocked(name)) {
            return *set;
        }
    }
    const auto themed = mData->themed.find(name);
    if (themed != mData->themed.end()) {
        return themed->second;
    }
    // Tested last, so a theme that defines a set under one of these names overrides the built-in
    // one.
    if (isTransparentName(name)) {
        return transparentSet();
    }
    qWarning().noquote() << "ColorSet name does not exist! " + colorSetName;
    return WColorSet();
}

const WColorSetMap& WThemeColorSets::all() const
{
    // Held while all the sets are made, so simultaneous first calls build the map once and the
    // later ones wait for it.
    std::lock_guard<std::mutex> lock(mData->mutex);
    if (mData->everything) {
        return *mData->everything;
    }
    WColorSetMap result;
    result.reserve(mData->designIndex.size() + mData->designMade.size() + mData->themed.size() + 2);
    if (mData->lazy) {
        for (const auto& entry : mData->designIndex) {
            // The mutex is not recursive, so this calls the locked helper and not lookUp(). The
            // helper adds to designMade while the loop walks designIndex, so the iteration is not
            // disturbed.
            if (std::optional<WColorSet> set = mData->designSetLocked(entry.first)) {
                result.emplace(entry.first, std::move(*set));
            }
        }
    } else {
        result = mData->designMade;
    }
    for (const auto& entry : mData->themed) {
        // emplace leaves an existing entry alone, so the design system wins over the theme file,
        // as it does in lookUp().
        result.emplace(entry.first, entry.second);
    }
    for (const char* name : {"transparent", "#00000000"}) {
        result.emplace(name, transparentSet());
    }
    mData->everything = std::move(result);
    return *mData->everything;
}

bool WThemeColorSets::readsLazily() const
{
    // Needs no lock: the flag is settled before the factory returns the object.
    return mData->lazy;
}
