#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vd {

// Pixels per unit of each scale, and how many finer units make one coarser unit.
struct Sizes {
    Sizes() = delete;

    static constexpr std::int32_t PIXEL = 1;
    static constexpr std::int32_t SUBTILE = 8;
    static constexpr std::int32_t TILE = 16;
    static constexpr std::int32_t TILE_SUBTILE = 2;
    static constexpr std::int32_t SEGMENT = 256;
    static constexpr std::int32_t SEGMENT_SUBTILE = 32;
    static constexpr std::int32_t SEGMENT_TILE = 16;
    static constexpr std::int32_t CHUNK = 1024;
    static constexpr std::int32_t CHUNK_TILE = 64;
    static constexpr std::int32_t REGION = 4096;
    static constexpr std::int32_t REGION_SUBTILE = 512;
    static constexpr std::int32_t REGION_TILE = 256;
    static constexpr std::int32_t REGION_SEGMENT = 16;
    static constexpr std::int32_t REGION_CHUNK = 4;
};

// Registers the script class Sizes into the current scope.
void exportSizes();

namespace detail {

// Truncates toward zero into an integer type. Values the type cannot hold saturate
// and NaN gives 0, so no input is undefined behaviour.
template <class T>
T truncateTo(double value)
{
    static_assert(std::is_integral_v<T>);
    if (!(value == value)) {
        return 0;
    }
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    // max + 1 is a power of two, exact in a double.
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (value <= low) {
        return std::numeric_limits<T>::min();
    }
    if (value >= high) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

// One element of a scale conversion: value * factor in double precision, then
// truncated toward zero for integers or rounded for floats.
template <class To, class From>
To convertElement(From value, double factor)
{
    double product = static_cast<double>(value) * factor;
    if constexpr (std::is_integral_v<To>) {
        return truncateTo<To>(product);
    } else {
        return static_cast<To>(product);
    }
}

template <int From, int To>
inline constexpr double scaleFactor = static_cast<double>(From) / static_cast<double>(To);

// 32-bit integer arithmetic wraps instead of being undefined on overflow.
template <class T>
T wrapAdd(T a, T b)
{
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    } else {
        return a + b;
    }
}

template <class T>
T wrapSub(T a, T b)
{
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
    } else {
        return a - b;
    }
}

template <class T>
T wrapMul(T a, T b)
{
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
    } else {
        return a * b;
    }
}

// Integer division truncates; the one quotient that overflows (min / -1) wraps.
template <class T>
T wrapDiv(T a, T b)
{
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        if (b == -1) {
            return wrapSub<T>(0, a);
        }
    }
    return a / b;
}

}  // namespace detail

}  // namespace vd
