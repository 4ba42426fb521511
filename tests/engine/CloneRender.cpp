// Renders a set of engine configurations that between them reach every cloned function and path:
// both engines, every oversampling factor, the ratio modes and ALL, linked, unlinked and mono,
// the sidechain and HF branches, and deep reduction where the limiter and soft clip use pow.
//
// Compiled twice: against the engine with run-time-selected clones, and against the engine built
// for the x86-64 baseline alone (whose namespace is korvane_baseline). Its entry points therefore
// take only built-in types.
#include "engine/CompressorEngine.h"

#include <algorithm>

namespace korvane
{

namespace
{
struct CloneCase
{
    bool lowLatency;
    double sampleRate;
    int ratio;
    double input;
    bool linked, mono, punch, hf;
    double scfHz;
};

constexpr CloneCase cloneCases[] = {
    {false, 48000.0, 0, 0.8, true, false, false, false, 0.0},
    {false, 48000.0, 4, 0.95, true, false, false, true, 0.0},
    {false, 48000.0, 0, 0.95, false, false, true, false, 0.0},
    {true, 48000.0, 4, 0.8, false, false, false, false, 0.0},
    {true, 48000.0, 1, 0.95, true, true, false, false, 120.0},
    {false, 96000.0, 3, 0.95, true, false, false, false, 0.0},
    {true, 96000.0, 4, 0.95, false, false, true, true, 0.0},
    {false, 192000.0, 2, 0.9, false, false, false, false, 0.0},
    {true, 192000.0, 4, 0.95, true, false, false, false, 0.0},
};
} // namespace

int cloneCaseCount() noexcept
{
    return static_cast<int>(std::size(cloneCases));
}

void renderCloneCase(int index, const float* left, const float* right, int numSamples, float* outLeft,
                     float* outRight, float* trace) noexcept
{
    const CloneCase& c = cloneCases[index];
    CompressorSettings s;
    s.ratio = c.ratio;
    s.input = c.input;
    EngineOptions o;
    o.linked = c.linked;
    o.punch = c.punch;
    o.hf = c.hf;
    o.scfHz = c.scfHz;
    CompressorEngine engine;
    engine.setLowLatency(c.lowLatency);
    engine.setSettings(s);
    engine.setOptions(o);
    constexpr int block = 300; // not a multiple of the 64-sample chunk
    engine.prepare(c.sampleRate, block);
    std::copy_n(left, numSamples, outLeft);
    std::copy_n(right, numSamples, outRight);
    for (int i = 0; i < numSamples; i += block)
    {
        const int n = std::min(block, numSamples - i);
        engine.process(outLeft + i, c.mono ? nullptr : outRight + i, n, nullptr, nullptr, trace + i);
    }
}

} // namespace korvane
