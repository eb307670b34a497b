/*
 * Renders a table definition as the parenthesised column text of a SQL statement and answers
 * lookups over its entries. Both work on the same ordered vector, so an entry's position is its
 * place in the text as well as its index. The full rendering and the single-entry lookups spell an
 * entry through one helper, which keeps the two spellings identical.
 */
#include "Services/DataWarehouse/Schema/Schemas.h"

#include <algorithm>

namespace DatabaseWrapper {

namespace {

// An empty name still leaves the blank, so a constraint renders with a leading space, as in "
// UNIQUE (A, B)".
std::string entryDefinition(const ColumnSchema& entry)
{
    return entry.name + " " + entry.type;
}

} // namespace

std::string Schemas::getDefinition()
{
    // Entries changed after the first rendering do not show up in the text unless definitionText
    // is cleared as well.
    if (!definitionText.empty()) {
        return definitionText;
    }
    std::string text = "(";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i != 0) {
            text += ",";
        }
        text += entryDefinition(columns[i]);
    }
    text += ")";
    definitionText = text;
    return definitionText;
}

uint64_t Schemas::columnCount() const
{
    // Can be less than columns.size(), since a constraint entry still occupies an index; do not
    // use it as the bound of an index loop.
    return static_cast<uint64_t>(
        std::count_if(columns.begin(), columns.end(), [](const ColumnSchema& entry) { return !entry.name.empty(); }));
}

std::string Schemas::columnName(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= columns.size()) {
        return {};
    }
    return columns[static_cast<size_t>(index)].name;
}

int32_t Schemas::columnIndex(const std::string& name) const
{
    const auto found =
        std::find_if(columns.begin(), columns.end(), [&](const ColumnSchema& entry) { return entry.name == name; });
    return found == columns.end() ? -1 : static_cast<int32_t>(found - columns.begin());
}

std::string Schemas::columnDefinition(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= columns.size()) {
        return {};
    }
    return entryDefinition(columns[static_cast<size_t>(index)]);
}

std::string Schemas::columnDefinition(const std::string& name) const
{
    // An unknown name arrives as -1, which the index overload turns into the empty text.
    return columnDefinition(columnIndex(name));
}

bool Schemas::isGuidColumn(uint64_t index) const
{
    return index < columns.size() && columns[index].isGuid;
}

} // namespace DatabaseWrapper
