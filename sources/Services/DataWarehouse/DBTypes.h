#pragma once

#include "Utilities/Guid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

// Values, conditions and results of the data operations of a store connection.
namespace DatabaseWrapper {

// One entry of a text list (IN lists). Kinds 0 and 1 are bound as parameters; entries of any
// other kind are skipped. Kind 1 used to be written into the SQL as a double-quoted literal,
// which SQLite reads as a column name when one has that name: it is bound like kind 0 now.
struct TextItem {
    std::string text;
    int32_t kind = 0;

    bool operator==(const TextItem&) const = default;
};

constexpr int32_t kTextItemValue = 0;
constexpr int32_t kTextItemLiteral = 1;

// True for the kinds that take a parameter number.
inline bool isBoundTextItem(const TextItem& item)
{
    return item.kind == kTextItemValue || item.kind == kTextItemLiteral;
}

// One value: a guid (bound as its 36-character text), text, 64-bit integer, 32-bit float (bound
// widened), bytes, or one of the two lists of IN conditions. Default-made it is the empty text,
// which is also what a NULL column reads back as.
class DBType {
public:
    enum Index : size_t {
        GuidIndex = 0,
        StringIndex = 1,
        IntegerIndex = 2,
        FloatIndex = 3,
        BlobIndex = 4,
        TextListIndex = 5,
        IntegerListIndex = 6,
    };

    DBType() : mValue(std::string()) {}
    DBType(const dovra::guid& value) : mValue(value) {}
    DBType(std::string value) : mValue(std::move(value)) {}
    DBType(const char* value) : mValue(std::string(value ? value : "")) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    DBType(T value) : mValue(static_cast<int64_t>(value))
    {
    }
    DBType(float value) : mValue(value) {}
    DBType(double value) : mValue(static_cast<float>(value)) {}
    DBType(std::vector<uint8_t> value) : mValue(std::move(value)) {}
    DBType(std::vector<TextItem> value) : mValue(std::move(value)) {}
    DBType(std::vector<int64_t> value) : mValue(std::move(value)) {}

    size_t index() const { return mValue.index(); }

    // Each getter returns the held value. Asked for another alternative, it reports an assertion
    // failure and returns a default value of the asked type.
    const dovra::guid& asGuid() const;
    const std::string& asString() const;
    int64_t asInt64() const;
    float asFloat() const;
    const std::vector<uint8_t>& asBlob() const;
    const std::vector<TextItem>& asTextList() const;
    const std::vector<int64_t>& asIntegerList() const;

    bool operator==(const DBType& other) const { return mValue == other.mValue; }

private:
    std::variant<dovra::guid, std::string, int64_t, float, std::vector<uint8_t>, std::vector<TextItem>,
                 std::vector<int64_t>>
        mValue;
};

// The comparison of a condition; the values are fixed (they travel as integers).
enum class DBOperatorType : int32_t {
    Equal = 0,       // column = ?N
    LessThan = 1,    // column < ?N
    GreaterThan = 2, // column > ?N
    Match = 3,       // column MATCH ?N (full-text match)
    In = 4,          // column IN(?N, ?N+1, ...)
    NotIn = 5,       // column NOT IN(...)
    BitwiseAnd = 6,  // column & ?N
    Like = 7,        // column LIKE ?N
    NotEqual = 8,    // column <> ?N
};

// (column name, value, operator). Conditions on one column are alternatives (OR); conditions on
// different columns must all hold (AND).
using DBCondition = std::tuple<std::string, DBType, DBOperatorType>;
using DBConditions = std::vector<DBCondition>;
// One condition list per row to delete; every set must have the shape of the first.
using DBConditionSets = std::vector<DBConditions>;

// How a read ended. A store that is only busy (another connection holds a lock) must not be
// taken for a broken one: the lifecycle drops broken stores.
enum class QueryStatus {
    Complete, // every row was read
    Busy,     // SQLITE_BUSY or SQLITE_LOCKED: try again later
    Broken,   // SQLITE_IOERR, SQLITE_CORRUPT or SQLITE_NOTADB: the file cannot be read
    Failed,   // any other failure, or the request was refused
};

// The status that an SQLite result code (primary or extended) stands for; Complete for a success.
QueryStatus queryStatusForCode(int32_t code);

// The result of a fetch: the column names and every cell, row after row. A failed read holds
// no columns and no rows, its status and SQLite's result code.
struct QueryResults {
    std::vector<std::string> columnNames;
    std::vector<DBType> values;
    QueryStatus status = QueryStatus::Complete;
    int32_t errorCode = 0; // SQLite's result code of the failure; 0 when complete

    bool ok() const { return status == QueryStatus::Complete; }
    size_t rowCount() const { return columnNames.empty() ? 0 : values.size() / columnNames.size(); }

    // The first column of that name, or -1 (reported as an assertion failure unless the result
    // has no columns).
    int32_t columnIndex(const std::string& name) const;
    // The cell at a flat index (row × column count + column); the empty text for a negative one.
    const DBType& valueAt(int64_t index) const;
    int64_t int64At(int64_t index) const;
    // The integer at the index is not 0.
    bool boolAt(int64_t index) const;
};

} // namespace DatabaseWrapper
