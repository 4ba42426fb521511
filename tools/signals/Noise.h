#pragma once

#include <cstdint>

namespace korvane
{

// xorshift32: the same noise on every machine, unlike the standard distributions, so the
// synthesised material is identical wherever it is made. Uniform on [-1, 1).
struct Noise
{
    std::uint32_t state = 0x9e3779b9u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

} // namespace korvane
