/*
 * Builds trees of log values and turns them into text on demand. The field overloads wrap a plain
 * value in its matching node, makeEvent gathers such fields into an object, and add appends more.
 * No text is made until toString or the stream operator is called; containers then recurse into
 * their elements through joined and textOf.
 */
#include "Utilities/StructuredLog.h"

#include "Utilities/StringUtils.h"

#include <ostream>

namespace StructuredLog {

namespace {

// Only double quotes are escaped: the text is for people and log tools, never parsed back.
std::string quoted(const std::string& text)
{
    std::string result;
    // The 2 covers the enclosing quotes. Each escape adds a byte beyond that: a"b has 3 bytes,
    // reserves 5 and ends up as 6.
    result.reserve(text.size() + 2);
    result.push_back('"');
    for (const char c : text) {
        if (c == '"') {
            result.push_back('\\');
        }
        result.push_back(c);
    }
    result.push_back('"');
    return result;
}

// The comma goes before each element except the first, so an empty list gives just the brackets,
// [] or {}.
template <typename Element, typename Render>
std::string joined(const std::vector<Element>& elements, char open, char close, Render render)
{
    std::string result(1, open);
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            result.push_back(',');
        }
        result += render(elements[i]);
    }
    result.push_back(close);
    return result;
}

// An empty pointer has no text of its own; "null" keeps the record readable instead of crashing
// the logging call.
std::string textOf(const ValuePtr& value) { return value ? value->toString() : "null"; }

} // namespace

std::string String::toString() const { return quoted(mValue); }

std::string Integral::toString() const { return std::to_string(mValue); }

std::string SizeT::toString() const { return std::to_string(mValue); }

std::string Boolean::toString() const { return mValue ? "true" : "false"; }

std::string Guid::toString() const { return quoted(mValue.toString()); }

std::string Array::toString() const { return joined(mValues, '[', ']', textOf); }

std::shared_ptr<Array> Array::add(ValuePtr value)
{
    mValues.push_back(std::move(value));
    // Throws std::bad_weak_ptr when no shared_ptr owns this array; the element has been appended
    // by then.
    return shared_from_this();
}

std::string Object::toString() const
{
    return joined(mFields, '{', '}',
                  [](const Field& f) { return quoted(f.first) + ":" + textOf(f.second); });
}

std::shared_ptr<Object> Object::add(Field field)
{
    mFields.push_back(std::move(field));
    return shared_from_this();
}

Field field(std::string name, std::string value)
{
    return {std::move(name), std::make_shared<String>(std::move(value))};
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats the conversion to std::string. Null becomes an empty text.
Field field(std::string name, const char* value)
{
    return field(std::move(name), std::string(value ? value : ""));
}

Field field(std::string name, const std::u16string& value)
{
    // The text ends at the first zero unit.
    return field(std::move(name), StringUtils::wideToUtf8(value));
}

Field field(std::string name, const dovra::guid& value)
{
    return {std::move(name), std::make_shared<Guid>(value)};
}

Field field(std::string name, int32_t value)
{
    return {std::move(name), std::make_shared<Integral>(value)};
}

Field field(std::string name, uint64_t value)
{
    return {std::move(name), std::make_shared<SizeT>(value)};
}

Field field(std::string name, bool value)
{
    return {std::move(name), std::make_shared<Boolean>(value)};
}

std::shared_ptr<Object> makeEvent(std::string eventName, std::vector<Field> fields)
{
    // makeEvent("start", {field("n", 3)}) renders as {"id":"start","n":3}.
    fields.insert(fields.begin(), field("id", std::move(eventName)));
    return std::make_shared<Object>(std::move(fields));
}

std::shared_ptr<Object> makeEvent(std::string eventName, std::initializer_list<Field> fields)
{
    // Initializer list elements are const, so the pairs are copied; the copies share the same
    // value nodes.
    return makeEvent(std::move(eventName), std::vector<Field>(fields));
}

std::ostream& operator<<(std::ostream& stream, const Value& value)
{
    return stream << value.toString();
}

} // namespace StructuredLog
