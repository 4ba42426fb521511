#pragma once

namespace korvane
{

// Polyphase interpolation of count consecutive outputs. For every phase m < factor and output i:
//   out[m * stride + i] = sum over k < length of branches[m * length + k] * x[i + k],
// summed in the order of k. Each output is rounded the same way whichever kernel computes it, so
// one channel alone and the same channel beside another give identical results.
void interpolate(const double* branches, int factor, int length, const double* x, int count, double* out,
                 int stride) noexcept;
void interpolate2(const double* branches, int factor, int length, const double* x0, const double* x1,
                  int count, double* out0, double* out1, int stride) noexcept;

// Decimation of count outputs: out[i] = sum over j < length of taps[j] * x[factor * i + j], with
// length a multiple of 4: four lane sums in the order of j, then ((l0 + l1) + (l2 + l3)).
void decimate(const double* taps, int length, int factor, const double* x, int count, double* out) noexcept;
void decimate2(const double* taps, int length, int factor, const double* x0, const double* x1, int count,
               double* out0, double* out1) noexcept;

} // namespace korvane
