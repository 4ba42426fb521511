#pragma once

namespace korvane
{

// Sum of taps[i] * x[i] for i < n, in independent partial sums held in vector registers; the
// result differs from a sequential sum only by rounding.
double dot(const double* taps, const double* x, int n) noexcept;

// The same taps against two signals in one pass (both channels of a linked core).
void dot2(const double* taps, const double* x0, const double* x1, int n, double& y0, double& y1) noexcept;

} // namespace korvane
