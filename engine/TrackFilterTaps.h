#pragma once

#include <span>

namespace korvane
{

// Stored minimum-phase low-pass taps of the low-latency (Track) engine, one filter per
// oversampling factor (4, 2 or 1): 200, 88 and 75 taps, each summing to 1. The same taps
// serve interpolation and decimation. Any other factor returns an empty span.
std::span<const float> trackFilterTaps(int factor) noexcept;

} // namespace korvane
