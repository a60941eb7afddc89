// The 64-bit sample position as the ASIO records carry it: two 32-bit halves, high first.
#pragma once

#include <cmath>
#include <cstdint>

#include "asiohost/asio.h"

namespace jmdasio {

// high = floor(position / 2^32), low = the rest (high 0 below 2^32).
inline ASIOSamples splitPosition(double position)
{
    const double high = std::floor(position / 4294967296.0);
    return ASIOSamples{std::uint32_t(high), std::uint32_t(position - high * 4294967296.0)};
}

}  // namespace jmdasio
