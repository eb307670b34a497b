#pragma once

#include <compare>
#include <utility>

namespace dovra {

// One value of T under an empty tag type, so that two values of the same plain type are
// different types in a signature (e.g. a "finished" flag beside other booleans).
template <typename Tag, typename T>
class DovraStrongType {
public:
    constexpr DovraStrongType() = default;
    constexpr explicit DovraStrongType(T value) : mValue(std::move(value)) {}

    constexpr T& get() noexcept { return mValue; }
    constexpr const T& get() const noexcept { return mValue; }

    friend constexpr bool operator==(const DovraStrongType&, const DovraStrongType&) = default;
    friend constexpr auto operator<=>(const DovraStrongType&, const DovraStrongType&) = default;

private:
    T mValue{};
};

// The finished flag of download progress callbacks.
struct FinishedBoolTag {};

} // namespace dovra
