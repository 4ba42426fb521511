#pragma once

#include <array>

namespace korvane
{

// Fixed tables of the control laws and the distortion stages, shared by every model.
namespace controltables
{

constexpr int knobTableSize = 201; // entry i for knob position i/200

// Knob law in dB, sampled at knob positions i/200.
extern const std::array<float, knobTableSize> inputLawDb;
extern const std::array<float, knobTableSize> outputLawDb;

constexpr int attackPoints = 12;
constexpr int releasePositions = 11;
extern const std::array<double, attackPoints> attackGrid;

extern const float scaleTable[5][attackPoints][releasePositions];
extern const float allDetectorTable[attackPoints][releasePositions];

// Shaper sets (ratio modes, ALL): odd/even polynomial p0..p5, input clamps p6/p7, output rails
// p8/p9 (units of the model scale), even-distortion and divider numerators, even-term floor.
constexpr int shaperSize = 13;
extern const std::array<double, shaperSize> shaperRatioModes;
extern const std::array<double, shaperSize> shaperAll;

// HF Make-Up boost (dB) as a function of gain reduction (dB).
constexpr int hfCurvePoints = 19;
extern const std::array<double, hfCurvePoints> hfCurveGainReductionDb;
extern const std::array<double, hfCurvePoints> hfCurveBoostDb;

} // namespace controltables
} // namespace korvane
