/*
 * Supplies the message of an expired handle's exception and the readable type name used by handles
 * named after their type.
 */
#include "Utilities/Handle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace dovra {

expired_reference_exception::expired_reference_exception(const std::string& name)
    : std::runtime_error(name + " reference has expired")
{
}

namespace detail {

std::string readableTypeName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates with malloc, so the result must go to free, not delete.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !demangled) {
        return type.name();
    }
    return demangled.get();
}

} // namespace detail

} // namespace dovra
