#pragma once

#include <cmath>
#include <concepts>
#include <limits>

// Every conversion of a stored, received or computed floating-point value to
// an integer goes through here: NaN gives the fallback, everything else is
// clamped into [lo, hi] before the cast, so a huge stored value never becomes
// undefined behaviour.
namespace pelquin {

template <std::integral Int = int>
constexpr Int checkedInt(double value, Int lo = std::numeric_limits<Int>::min(),
                         Int hi = std::numeric_limits<Int>::max(), Int fallback = 0)
{
    if (std::isnan(value))
        return fallback < lo ? lo : (fallback > hi ? hi : fallback);
    if (value <= static_cast<double>(lo))
        return lo;
    if (value >= static_cast<double>(hi))
        return hi;
    return static_cast<Int>(value);
}

template <std::integral Int = int>
constexpr Int checkedRound(double value, Int lo = std::numeric_limits<Int>::min(),
                           Int hi = std::numeric_limits<Int>::max(), Int fallback = 0)
{
    return checkedInt<Int>(std::isfinite(value) ? std::round(value) : value, lo, hi, fallback);
}

// Clamp a double into [lo, hi]; NaN gives the fallback.
constexpr double clampFinite(double value, double lo, double hi, double fallback)
{
    if (std::isnan(value))
        return fallback;
    return value < lo ? lo : (value > hi ? hi : value);
}

} // namespace pelquin
