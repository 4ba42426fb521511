#pragma once

#include <string_view>

namespace korvane::laws
{

// What a knob position means on the panel and in typed entry. The audio uses the engine's own
// laws; these are for display only.

// Level in dB for "input" and "output": -inf at 0, linear in dB above.
double levelDb(double position) noexcept;
// Inverse: a positive level is mirrored (typing 6 means -6 dB); NaN gives 0.
double positionForLevelDb(double db) noexcept;

// Attack dial value 1..7.
double attackDial(double position) noexcept;
double positionForAttackDial(double dial) noexcept;

// Release dial value 1..7.
double releaseDial(double position) noexcept;
double positionForReleaseDial(double dial) noexcept;

// Sidechain filter frequency: f = 53.1 * (2000/53.1)^p, in single precision.
float scfHzFromNormalised(float p) noexcept;
float normalisedFromScfHz(float hz) noexcept;

// The leading decimal number of typed or stored text (white space, an optional sign, digits, a point
// and an exponent), in the "C" locale whatever the host's; no number reads 0, and hexadecimal is not
// read ("0x10" is 0 followed by text). "inf" and "nan" read as such, numbers beyond the double range
// as infinities: callers decide what a non-finite number means for them.
double leadingNumber(const char* text) noexcept;

// Typed ratio: text containing "all" (any case) is ALL; otherwise the leading integer picks 8:1, 12:1
// or 20:1, and anything else is 4:1. Returns the choice index.
int ratioIndexFromText(std::string_view text) noexcept;

} // namespace korvane::laws
