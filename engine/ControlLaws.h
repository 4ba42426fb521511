#pragma once

#include "engine/CompressorSettings.h"
#include "engine/GainCellTables.h"
#include "engine/ModelCoefficients.h"

#include <array>

namespace korvane
{

// Knob laws: position 0..1 (clamped) to gain in dB and as a linear factor.
double inputLawDb(double knob) noexcept;
double outputLawDb(double knob) noexcept;
double inputGainFromKnob(double knob) noexcept;
double outputGainFromKnob(double knob) noexcept;

// Attack and release times for one setting; exposed for tests and for the control constants.
double attackSeconds(const ModelCoefficients& c, int ratio, double attackKnob) noexcept;
double releaseSeconds(const ModelCoefficients& c, int ratio, double releaseKnob) noexcept;

// Position on the attack grid and the release axis shared by the built-in tables.
struct GridPosition
{
    int segment = 0; // attack segment i, 0..10
    double h = 0.0;  // fraction within the segment
    int column = 0;  // release column j, 0..9
    double w = 0.0;  // fraction within the column
};
GridPosition gridPosition(double attackKnob, double releaseKnob) noexcept;
double bilinear(const float (&block)[12][11], const GridPosition& p) noexcept;

// Model scale I (from the scale table) for ratio index 0..4.
double modelScale(int ratio, const GridPosition& p) noexcept;

// Everything a model needs per step for one setting: the result of applying a settings record.
struct ControlConstants
{
    int ratio = 0; // clamped 0..4
    bool all = false;
    double inputGain = 1.0, outputGain = 1.0;
    double tauA = 1e-3, kAtt = 0.0;
    double tauR = 0.1, kRel = 0.0;
    double scale = 1.0; // I
    double invScale = 1.0;
    double detectorGain = 1.0; // J
    double diodeVoltage = 0.0; // Ud
    double chargeScale = 0.0;  // Vd
    double kR = 0.0;           // series-resistance limit of the charge current
    double asym = 0.0;
    double kX = 0.0, kY = 0.0;
    double kZt = 0.0, zDrive = 0.0, zSat = 0.0;
    double kPkFall = 0.0, kPkRise = 1.0;
    double rateZup = 0.0, rateZdn = 0.0, rateZ1a = 0.0, rateZ1 = 0.0, rateZrUp = 0.0, rateZrDn = 0.0;
    double gapRate = 0.0;
    double vIdle = 0.0, knee = 0.0, kap = 1.0;
    double aR = 0.0, bR = 1.0, invB = 1.0;
    double programWeight = 1.0;   // P: 1 when the program state adds to the gate voltage
    double thresholdWeight = 0.0; // kz
    double maxGain = 1.0;         // Gmax
    std::array<double, 13> shaper{};
    double x2 = 0.0, kq = 0.0, evenFloor = 1.0;
    double rail = 0.0;
    bool limiterOn = false;
    double limiterInvU = 0.0, limiterM = 1.0, limiterInvM = 1.0;
    bool clipOn = false;
    double clipRailGain = 0.0, clipTop = 0.0, clipSpan = 0.0, clipScale = 0.0, clipN = 1.0, clipInvN = 1.0;
};

// The pure part of applying a settings record: constants at model rate F (Hz).
ControlConstants computeControlConstants(const ModelCoefficients& c, const GainCellTables& tables,
                                         const CompressorSettings& s, double modelRate) noexcept;

} // namespace korvane
