#pragma once

#include "engine/CompressorEngine.h"

#include <algorithm>
#include <vector>

namespace korvane::test
{

// A prepared engine and a way to run signals through it in host-sized blocks.
struct EngineRig
{
    explicit EngineRig(bool lowLatency = false, CompressorSettings s = {}, EngineOptions o = {},
                       double sampleRate = 48000.0, int maxBlock = 512)
    {
        engine.setLowLatency(lowLatency);
        engine.setSettings(s);
        engine.setOptions(o);
        engine.prepare(sampleRate, maxBlock);
    }

    // Processes [begin, end) of the buffers in place in blocks of blockSize; right may be empty (mono).
    void run(std::vector<float>& left, std::vector<float>& right, int begin, int end, int blockSize = 256,
             std::vector<float>* trace = nullptr, const std::vector<float>* extLeft = nullptr,
             const std::vector<float>* extRight = nullptr)
    {
        for (int i = begin; i < end; i += blockSize)
        {
            const int n = std::min(blockSize, end - i);
            engine.process(left.data() + i, right.empty() ? nullptr : right.data() + i, n,
                           extLeft != nullptr ? extLeft->data() + i : nullptr,
                           extRight != nullptr ? extRight->data() + i : nullptr,
                           trace != nullptr ? trace->data() + i : nullptr);
        }
    }

    void run(std::vector<float>& left, std::vector<float>& right, int blockSize = 256,
             std::vector<float>* trace = nullptr)
    {
        run(left, right, 0, static_cast<int>(left.size()), blockSize, trace);
    }

    CompressorEngine engine;
};

inline double meanOf(const std::vector<float>& x, int begin, int end)
{
    double sum = 0.0;
    for (int n = begin; n < end; ++n)
        sum += x[n];
    return sum / (end - begin);
}

} // namespace korvane::test
