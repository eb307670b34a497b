#pragma once

#include "Utilities/Guid.h"

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Values of the machine-readable records that the REST transport, sign-in and the event channel
// write into log messages. The text form is compact JSON-like text, written only, never read back:
// no blanks, strings and names quoted with only their double quotes escaped.
//
// Values are built on one thread and then only read; reading the text form from several threads
// is safe as long as nobody adds elements.
namespace StructuredLog {

class Value {
public:
    virtual std::string toString() const = 0;
    virtual ~Value() = default;
};

using ValuePtr = std::shared_ptr<Value>;
using Field = std::pair<std::string, ValuePtr>;

class String : public Value, public std::enable_shared_from_this<String> {
public:
    explicit String(std::string value) : mValue(std::move(value)) {}
    std::string toString() const override;
    ~String() override = default;

private:
    std::string mValue;
};

class Integral : public Value, public std::enable_shared_from_this<Integral> {
public:
    explicit Integral(int32_t value) : mValue(value) {}
    std::string toString() const override;
    ~Integral() override = default;

private:
    int32_t mValue;
};

class SizeT : public Value, public std::enable_shared_from_this<SizeT> {
public:
    explicit SizeT(uint64_t value) : mValue(value) {}
    std::string toString() const override;
    ~SizeT() override = default;

private:
    uint64_t mValue;
};

class Boolean : public Value, public std::enable_shared_from_this<Boolean> {
public:
    explicit Boolean(bool value) : mValue(value) {}
    std::string toString() const override;
    ~Boolean() override = default;

private:
    bool mValue;
};

class Guid : public Value, public std::enable_shared_from_this<Guid> {
public:
    explicit Guid(const dovra::guid& value) : mValue(value) {}
    std::string toString() const override;
    ~Guid() override = default;

private:
    dovra::guid mValue;
};

class Array : public Value, public std::enable_shared_from_this<Array> {
public:
    Array() = default;
    explicit Array(std::vector<ValuePtr> values) : mValues(std::move(values)) {}
    std::string toString() const override;
    ~Array() override = default;

    // Returns this array, so calls can be chained. The array must be owned by a shared_ptr.
    std::shared_ptr<Array> add(ValuePtr value);

private:
    std::vector<ValuePtr> mValues;
};

class Object : public Value, public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    explicit Object(std::vector<Field> fields) : mFields(std::move(fields)) {}
    std::string toString() const override;
    ~Object() override = default;

    // Returns this object, so calls can be chained. Names may repeat. The object must be owned
    // by a shared_ptr.
    std::shared_ptr<Object> add(Field field);

private:
    std::vector<Field> mFields;
};

Field field(std::string name, std::string value);
Field field(std::string name, const char* value);
Field field(std::string name, const std::u16string& value);
Field field(std::string name, const dovra::guid& value);
Field field(std::string name, int32_t value);
Field field(std::string name, uint64_t value);
Field field(std::string name, bool value);

// An object whose first field is "id" with the event name, then `fields` in order.
std::shared_ptr<Object> makeEvent(std::string eventName, std::vector<Field> fields);
std::shared_ptr<Object> makeEvent(std::string eventName, std::initializer_list<Field> fields);

std::ostream& operator<<(std::ostream& stream, const Value& value);

} // namespace StructuredLog
