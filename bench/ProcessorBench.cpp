// Cost of the whole block path (parameter reads, routing, telemetry, learner) per stereo frame,
// beside the engine alone on the same signal and settings, so the processor's share shows
// directly: processorBlock / engineBlock - 1.
#include "processor/KorvaneProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

// One second of the engine benchmark's tone pair (about 10 dB of reduction at the default input).
struct Source
{
    Source()
    {
        const int length = static_cast<int>(sampleRate);
        left.resize(static_cast<size_t>(length));
        right.resize(static_cast<size_t>(length));
        for (int n = 0; n < length; ++n)
        {
            const double t = n / sampleRate;
            left[n] = static_cast<float>(0.7 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                         0.25 * std::sin(2 * std::numbers::pi * 3100.0 * t));
            right[n] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 330.0 * t) +
                                          0.3 * std::sin(2 * std::numbers::pi * 2500.0 * t));
        }
    }
    std::vector<float> left, right;
};

void report(benchmark::State& state)
{
    const double frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}

// args: track (0/1), linked (0/1), ratio index
void processorBlock(benchmark::State& state)
{
    korvane::KorvaneProcessor processor;
    auto set = [&](const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    };
    set(korvane::ids::track, static_cast<float>(state.range(0)));
    set(korvane::ids::link, static_cast<float>(state.range(1)));
    set(korvane::ids::ratio, static_cast<float>(state.range(2)));
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    static const Source source;
    const int length = static_cast<int>(source.left.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;
        buffer.copyFrom(0, 0, source.left.data() + position, blockSize);
        buffer.copyFrom(1, 0, source.right.data() + position, blockSize);
        position += blockSize;
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    report(state);
    state.counters["gr_db"] = processor.telemetry.readMeterDb();
}

// The engine alone, as the processor drives it: same settings, signal, copies and trace.
void engineBlock(benchmark::State& state)
{
    korvane::CompressorEngine engine;
    engine.setLowLatency(state.range(0) != 0);
    korvane::CompressorSettings s;
    s.ratio = static_cast<int>(state.range(2));
    engine.setSettings(s);
    korvane::EngineOptions o;
    o.linked = state.range(1) != 0;
    engine.setOptions(o);
    engine.prepare(sampleRate, blockSize);

    static const Source source;
    const int length = static_cast<int>(source.left.size());
    std::vector<float> l(blockSize), r(blockSize), trace(blockSize);
    int position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;
        std::copy_n(source.left.data() + position, blockSize, l.data());
        std::copy_n(source.right.data() + position, blockSize, r.data());
        position += blockSize;
        engine.setMatchGain(1.0);
        engine.process(l.data(), r.data(), blockSize, nullptr, nullptr, trace.data());
        benchmark::DoNotOptimize(l.data());
    }
    report(state);
    state.counters["gr_db"] = trace[blockSize - 1];
}

// The telemetry alone (capture of the dry input, then meters, history and transient detector),
// on the same signal with a trace of moving gain reduction, at the Mix engine's alignment delay,
// read as an open editor reads it.
void telemetryBlock(benchmark::State& state)
{
    korvane::Telemetry telemetry;
    telemetry.prepare(sampleRate, blockSize, 86, 86);
    static const Source source;
    const int length = static_cast<int>(source.left.size());
    std::vector<float> trace(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
        trace[static_cast<size_t>(n)] = -6.0f + 4.0f * static_cast<float>(std::sin(n * 0.001));
    int position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;
        telemetry.captureDry(source.left.data() + position, source.right.data() + position, blockSize);
        telemetry.afterBlock(source.left.data() + position, source.right.data() + position, blockSize,
                             trace.data() + position, true);
        position += blockSize;
        // An open editor reads everything it publishes.
        telemetry.discardHistory();
        telemetry.discardTransients();
    }
    report(state);
}

void cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"track", "linked", "ratio"});
    for (int track : {0, 1})
        for (int linked : {1, 0})
            for (int ratio : {0, 4})
                b->Args({track, linked, ratio});
}

BENCHMARK(processorBlock)->Apply(cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(engineBlock)->Apply(cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(telemetryBlock)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The processor is an asynchronous updater: it needs the framework's message machinery.
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
