/*
 * Reads typed values back out of stored cells and sorts SQLite result codes into the few outcomes
 * that callers act on. The typed getters share one lookup that falls back to a default value. The
 * cell readers build on each other: the boolean one asks the integer one, which asks the
 * bounds-checked cell access. A wrong type or index therefore gives a default value and no
 * exception.
 */
#include "Services/DataWarehouse/DBTypes.h"

#include "Utilities/Assert.h"

#include <sqlite3.h>

namespace DatabaseWrapper {

namespace {

template <typename T>
const T& heldOrDefault(const auto& variant)
{
    if (const T* value = std::get_if<T>(&variant)) {
        return *value;
    }
    DOVRA_REPORT_FAILURE("false", "");
    // Static because the getters hand out a reference, which must outlive this call.
    static const T defaultValue{};
    return defaultValue;
}

} // namespace

const dovra::guid& DBType::asGuid() const
{
    return heldOrDefault<dovra::guid>(mValue);
}

const std::string& DBType::asString() const
{
    return heldOrDefault<std::string>(mValue);
}

int64_t DBType::asInt64() const
{
    return heldOrDefault<int64_t>(mValue);
}

float DBType::asFloat() const
{
    return heldOrDefault<float>(mValue);
}

const std::vector<uint8_t>& DBType::asBlob() const
{
    return heldOrDefault<std::vector<uint8_t>>(mValue);
}

const std::vector<TextItem>& DBType::asTextList() const
{
    return heldOrDefault<std::vector<TextItem>>(mValue);
}

const std::vector<int64_t>& DBType::asIntegerList() const
{
    return heldOrDefault<std::vector<int64_t>>(mValue);
}

QueryStatus queryStatusForCode(int32_t code)
{
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR, so it counts as Broken.
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return QueryStatus::Complete;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QueryStatus::Busy;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QueryStatus::Broken;
    default:
        return QueryStatus::Failed;
    }
}

int32_t QueryResults::columnIndex(const std::string& name) const
{
    int32_t result = -1;
    for (size_t i = 0; i < columnNames.size(); ++i) {
        if (columnNames[i] == name) {
            result = static_cast<int32_t>(i);
            break;
        }
    }
    if (!columnNames.empty() && result < 0) {
        DOVRA_REPORT_FAILURE("results.columnNames.empty() || result >= 0", "");
    }
    return result;
}

const DBType& QueryResults::valueAt(int64_t index) const
{
    static const DBType empty;
    if (index < 0 || static_cast<size_t>(index) >= values.size()) {
        return empty;
    }
    return values[static_cast<size_t>(index)];
}

int64_t QueryResults::int64At(int64_t index) const
{
    // Outside the cells this is the empty text, so asInt64() reports a failure and gives 0.
    return valueAt(index).asInt64();
}

bool QueryResults::boolAt(int64_t index) const
{
    return int64At(index) != 0;
}

} // namespace DatabaseWrapper
