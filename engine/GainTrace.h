#pragma once

namespace korvane
{

// The gain-reduction trace: per sample, a model's gain over its idle gain in dB, within -120..0 dB.
// Unlinked, the deeper reduction of the two models. NaN gains give NaN.
void traceLinkedGain(float* trace, const float* gains, double idleGain, int numSamples) noexcept;
void traceUnlinkedGain(float* trace, const float* leftGains, double leftIdle, const float* rightGains,
                       double rightIdle, int numSamples) noexcept;

} // namespace korvane
