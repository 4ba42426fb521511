// Runs one engine for the comparison program. Compiled twice: against the worktree's engine, and
// with -Dkorvane=korvane_ref against the engine of another revision, so both live in one program.
// Entry points take built-in types only.
#include "engine/CompressorEngine.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace korvane
{

struct CompareRunner
{
    CompressorEngine engine;
    std::vector<float> left, right, trace;
    int position = 0;
    int block = 512;
};

void* compareCreate(bool lowLatency, double sampleRate, int ratio, double input, double attack, bool linked,
                    int block)
{
    auto* r = new CompareRunner;
    CompressorSettings s;
    s.ratio = ratio;
    if (input >= 0.0)
        s.input = input;
    if (attack >= 0.0)
        s.attack = attack;
    EngineOptions o;
    o.linked = linked;
    r->engine.setLowLatency(lowLatency);
    r->engine.setSettings(s);
    r->engine.setOptions(o);
    r->engine.prepare(sampleRate, block);
    r->block = block;
    r->left.resize(static_cast<size_t>(block));
    r->right.resize(static_cast<size_t>(block));
    r->trace.resize(static_cast<size_t>(block));
    return r;
}

void compareDestroy(void* runner)
{
    delete static_cast<CompareRunner*>(runner);
}

// Renders the whole signal in blocks into out (stereo) and trace.
void compareRender(void* runner, const float* left, const float* right, int n, float* outLeft,
                   float* outRight, float* trace)
{
    auto* r = static_cast<CompareRunner*>(runner);
    std::copy_n(left, n, outLeft);
    std::copy_n(right, n, outRight);
    for (int i = 0; i < n; i += r->block)
        r->engine.process(outLeft + i, outRight + i, std::min(r->block, n - i), nullptr, nullptr, trace + i);
}

// Processes count blocks of the looping source; returns the seconds taken.
double compareTime(void* runner, const float* left, const float* right, int length, int count)
{
    auto* r = static_cast<CompareRunner*>(runner);
    const int b = r->block;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < count; ++k)
    {
        if (r->position + b > length)
            r->position = 0;
        std::copy_n(left + r->position, b, r->left.data());
        std::copy_n(right + r->position, b, r->right.data());
        r->position += b;
        r->engine.process(r->left.data(), r->right.data(), b, nullptr, nullptr, r->trace.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace korvane
