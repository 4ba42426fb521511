// Cost of the engine per stereo frame and as a multiple of real time, on a signal that keeps the
// compressor working (about 10 dB of reduction), for both engines across rates, link and ratio; and
// what one more instance costs to set up, in time and heap.
#include "engine/CompressorEngine.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{

using korvane::CompressorEngine;

constexpr int blockSize = 512;

// args: low latency (0/1), sample rate (Hz), linked (0/1), ratio index
void engineBlock(benchmark::State& state)
{
    const bool lowLatency = state.range(0) != 0;
    const double sampleRate = static_cast<double>(state.range(1));
    const bool linked = state.range(2) != 0;
    const int ratio = static_cast<int>(state.range(3));

    CompressorEngine engine;
    engine.setLowLatency(lowLatency);
    korvane::CompressorSettings s;
    s.ratio = ratio;
    engine.setSettings(s);
    korvane::EngineOptions o;
    o.linked = linked;
    engine.setOptions(o);
    engine.prepare(sampleRate, blockSize);

    // One second of a 0 dBFS programme-like tone pair; loops while the benchmark runs.
    const int length = static_cast<int>(sampleRate);
    std::vector<float> sourceL(static_cast<size_t>(length)), sourceR(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
    {
        const double t = n / sampleRate;
        sourceL[n] = static_cast<float>(0.7 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                        0.25 * std::sin(2 * std::numbers::pi * 3100.0 * t));
        sourceR[n] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 330.0 * t) +
                                        0.3 * std::sin(2 * std::numbers::pi * 2500.0 * t));
    }
    std::vector<float> l(blockSize), r(blockSize), trace(blockSize);
    int position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;
        std::copy_n(sourceL.data() + position, blockSize, l.data());
        std::copy_n(sourceR.data() + position, blockSize, r.data());
        position += blockSize;
        engine.process(l.data(), r.data(), blockSize, nullptr, nullptr, trace.data());
        benchmark::DoNotOptimize(l.data());
    }
    const double frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["gr_db"] = trace[blockSize - 1];
}

void allCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"track", "rate", "linked", "ratio"});
    for (int track : {0, 1})
        for (int rate : {44100, 48000, 96000, 192000})
            for (int linked : {1, 0})
                for (int ratio : {0, 4})
                    b->Args({track, rate, linked, ratio});
}

BENCHMARK(engineBlock)->Apply(allCases)->Unit(benchmark::kMicrosecond);

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// An engine constructed and prepared at 48 kHz for 512-sample blocks, as a host instantiates the
// plug-in; bytes_per_instance is the heap it holds afterwards. One engine is made first, so what
// is built once per process is not counted against the instance.
void engineSetUp(benchmark::State& state)
{
    CompressorEngine first;
    first.prepare(48000.0, blockSize);
    size_t bytes = 0;
    for (auto _ : state)
    {
        const size_t before = heapInUse();
        auto engine = std::make_unique<CompressorEngine>();
        engine->prepare(48000.0, blockSize);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize(engine.get());
    }
    state.counters["bytes_per_instance"] = static_cast<double>(bytes);
}

BENCHMARK(engineSetUp)->Unit(benchmark::kMillisecond);

} // namespace
