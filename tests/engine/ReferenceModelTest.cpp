// The fast engine against the plain reference model, over one table of cases.
//
// Tolerance: both compute in double and round to float at the same points (the model's output,
// the crossfades, the mix), so they differ only in the order of their arithmetic: over this table
// the worst output difference is about 142 dB below the signal's peak and the worst trace
// difference about 4e-6 dB. The bounds, 120 dB below the peak (a few float steps at full scale)
// and 1e-3 dB of trace, leave room for rounding and none for a wrong model: a release time 0.1 %
// off fails every case at -55 dB, the peak follower moved after the gap charge fails every ALL
// case at -31 dB, and a ratio change or bypass without its fade fails at -25 dB and -16 dB.

#include "engine/CompressorEngine.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace korvane
{
namespace
{

enum class Link
{
    linked,
    unlinked,
    mono
};
enum class Sidechain
{
    none,
    filter,
    punch,
    external,
    all
};
// A change made a third of the way in; the ones that can be undone are undone at two thirds.
enum class Change
{
    none,
    ratio,     // to the next ratio, and once more while the crossfade runs
    link,      // stereo link toggled
    timing,    // attack and release
    bypass,    // engaged off, and on again
    sidechain, // sidechain filter switched on while running
    hf,        // HF Make-Up switched on while running
    mix,       // mix moved down
    input      // input knob up by a lot
};

struct Case
{
    bool track;
    double fs;
    int ratio;
    Link link;
    Sidechain sidechain;
    bool hf;
    double mix;
    Change change;
};

std::string describe(const Case& c)
{
    static const char* links[] = {"linked", "unlinked", "mono"};
    static const char* sidechains[] = {"-", "scf", "punch", "ext", "scf+punch+ext"};
    static const char* changes[] = {"-",         "ratio", "link", "timing", "bypass",
                                    "sidechain", "hf",    "mix",  "input"};
    return std::string(c.track ? "Track" : "Mix") + " " + std::to_string(static_cast<int>(c.fs)) +
           " Hz ratio " + std::to_string(c.ratio) + " " + links[static_cast<int>(c.link)] + " sc " +
           sidechains[static_cast<int>(c.sidechain)] + (c.hf ? " hf" : "") + " mix " + std::to_string(c.mix) +
           " change " + changes[static_cast<int>(c.change)];
}

struct Signal
{
    std::vector<float> left, right, ext;
};

// Tones and noise under a level envelope that compresses hard, lets go, and hits again.
Signal testSignal(double fs)
{
    const int n = static_cast<int>(0.3 * fs);
    Signal s{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    unsigned noise = 12345u;
    const auto white = [&noise]()
    {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
    };
    constexpr double twoPi = 2 * std::numbers::pi;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double envelope = t < 0.02 ? 0.05 : t < 0.15 ? 1.0 : t < 0.22 ? 0.08 : 0.6;
        s.left[i] = static_cast<float>(envelope *
                                       (0.5 * std::sin(twoPi * 220 * t) + 0.2 * std::sin(twoPi * 3100 * t)));
        s.right[i] = static_cast<float>(envelope * (0.4 * std::sin(twoPi * 330 * t) + 0.15 * white()));
        s.ext[i] = static_cast<float>((t > 0.1 && t < 0.2 ? 0.9 : 0.05) * std::sin(twoPi * 90 * t));
    }
    return s;
}

CompressorSettings settingsOf(const Case& c)
{
    CompressorSettings s;
    s.input = 0.5;
    s.attack = 0.55;
    s.release = 0.6;
    s.ratio = c.ratio;
    return s;
}

EngineOptions optionsOf(const Case& c)
{
    EngineOptions o;
    o.linked = c.link != Link::unlinked;
    o.mix = c.mix;
    o.hf = c.hf;
    o.scfHz = c.sidechain == Sidechain::filter || c.sidechain == Sidechain::all ? 150.0 : 0.0;
    o.punch = c.sidechain == Sidechain::punch || c.sidechain == Sidechain::all;
    o.ext = c.sidechain == Sidechain::external || c.sidechain == Sidechain::all;
    o.extDb = o.ext ? 6.0 : 0.0;
    return o;
}

struct Result
{
    std::vector<float> left, right, trace;
};

// Runs either engine through the case: blocks of uneven sizes, the case's changes at block starts.
template <typename Engine> Result render(Engine& engine, const Case& c, const Signal& in)
{
    constexpr int maxBlock = 512;
    const bool stereo = c.link != Link::mono;
    Result out{in.left, stereo ? in.right : std::vector<float>{}, std::vector<float>(in.left.size())};
    CompressorSettings s = settingsOf(c);
    EngineOptions o = optionsOf(c);
    engine.setLowLatency(c.track);
    engine.setSettings(s);
    engine.setOptions(o);
    engine.setMatchGain(1.0);
    engine.prepare(c.fs, maxBlock);

    const int n = static_cast<int>(in.left.size());
    const int third = n / 3, twoThirds = 2 * n / 3;
    constexpr int blocks[] = {128, 37, 300, 1, 512, 64};
    bool changed = false, undone = false, queued = false;
    for (int at = 0, b = 0; at < n; ++b)
    {
        const int count = std::min(blocks[b % 6], n - at);
        if (!changed && at >= third)
        {
            changed = true;
            switch (c.change)
            {
            case Change::ratio:
                s.ratio = (c.ratio + 1) % 5;
                break;
            case Change::link:
                o.linked = !o.linked;
                break;
            case Change::timing:
                s.attack = 0.95, s.release = 0.15;
                break;
            case Change::bypass:
                s.engaged = false, engine.setMatchGain(0.7);
                break;
            case Change::sidechain:
                o.scfHz = 300.0;
                break;
            case Change::hf:
                o.hf = true;
                break;
            case Change::mix:
                o.mix = 0.3;
                break;
            case Change::input:
                s.input = 0.8;
                break;
            case Change::none:
                break;
            }
        }
        else if (changed && !queued && c.change == Change::ratio)
        {
            queued = true; // inside the first crossfade: queued behind it
            s.ratio = (c.ratio + 3) % 5;
        }
        else if (!undone && at >= twoThirds)
        {
            undone = true;
            if (c.change == Change::link)
                o.linked = !o.linked;
            else if (c.change == Change::bypass)
                s.engaged = true;
        }
        engine.setSettings(s);
        engine.setOptions(o);
        const float* extLeft = o.ext ? in.ext.data() + at : nullptr;
        engine.process(out.left.data() + at, stereo ? out.right.data() + at : nullptr, count, extLeft,
                       nullptr, out.trace.data() + at);
        at += count;
    }
    return out;
}

const Case cases[] = {
    // engine, rate, ratio, link, sidechain, hf, mix, change
    {false, 48000, 0, Link::linked, Sidechain::none, false, 1.0, Change::none},
    {false, 48000, 1, Link::unlinked, Sidechain::none, false, 1.0, Change::ratio},
    {false, 48000, 2, Link::mono, Sidechain::filter, false, 1.0, Change::timing},
    {false, 48000, 3, Link::linked, Sidechain::punch, true, 1.0, Change::link},
    {false, 48000, 4, Link::linked, Sidechain::none, false, 1.0, Change::ratio},
    {false, 48000, 4, Link::unlinked, Sidechain::external, false, 0.6, Change::bypass},
    {false, 44100, 0, Link::unlinked, Sidechain::all, true, 1.0, Change::link},
    {false, 44100, 2, Link::linked, Sidechain::none, false, 0.5, Change::mix},
    {false, 44100, 4, Link::mono, Sidechain::external, true, 1.0, Change::input},
    {false, 96000, 1, Link::linked, Sidechain::none, true, 1.0, Change::sidechain},
    {false, 96000, 3, Link::unlinked, Sidechain::punch, false, 0.8, Change::ratio},
    {false, 96000, 4, Link::linked, Sidechain::filter, false, 1.0, Change::hf},
    {false, 192000, 0, Link::mono, Sidechain::none, false, 1.0, Change::bypass},
    {false, 192000, 2, Link::linked, Sidechain::external, true, 1.0, Change::ratio},
    {false, 192000, 4, Link::unlinked, Sidechain::none, false, 1.0, Change::link},
    {true, 48000, 0, Link::unlinked, Sidechain::none, true, 1.0, Change::ratio},
    {true, 48000, 1, Link::linked, Sidechain::filter, false, 0.4, Change::bypass},
    {true, 48000, 4, Link::mono, Sidechain::punch, false, 1.0, Change::timing},
    {true, 44100, 3, Link::linked, Sidechain::none, false, 1.0, Change::link},
    {true, 44100, 4, Link::unlinked, Sidechain::all, false, 1.0, Change::ratio},
    {true, 96000, 2, Link::linked, Sidechain::none, false, 0.7, Change::mix},
    {true, 96000, 4, Link::linked, Sidechain::external, true, 1.0, Change::sidechain},
    {true, 192000, 1, Link::unlinked, Sidechain::filter, true, 1.0, Change::input},
    {true, 192000, 3, Link::mono, Sidechain::none, false, 0.5, Change::hf},
    {true, 192000, 4, Link::linked, Sidechain::punch, false, 1.0, Change::ratio},
};

TEST(ReferenceModel, FastEngineMatchesThePlainModelOverEveryCase)
{
    double worstOutputDb = -400.0, worstTraceDb = 0.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(describe(c));
        const Signal in = testSignal(c.fs);
        CompressorEngine fast;
        reference::Engine plain;
        const Result got = render(fast, c, in);
        const Result want = render(plain, c, in);

        double peak = 0.0, error = 0.0, traceError = 0.0, deepest = 0.0;
        for (size_t i = 0; i < want.left.size(); ++i)
        {
            peak = std::max(peak, static_cast<double>(std::abs(want.left[i])));
            error = std::max(error, static_cast<double>(std::abs(got.left[i] - want.left[i])));
            if (!want.right.empty())
            {
                peak = std::max(peak, static_cast<double>(std::abs(want.right[i])));
                error = std::max(error, static_cast<double>(std::abs(got.right[i] - want.right[i])));
            }
            traceError = std::max(traceError, static_cast<double>(std::abs(got.trace[i] - want.trace[i])));
            deepest = std::min(deepest, static_cast<double>(want.trace[i]));
        }
        const double errorDb = 20.0 * std::log10(std::max(error, 1e-30) / peak);
        worstOutputDb = std::max(worstOutputDb, errorDb);
        worstTraceDb = std::max(worstTraceDb, traceError);
        // Each case must actually compress, or it would test nothing but the filters.
        EXPECT_LT(deepest, -6.0);
        EXPECT_LT(errorDb, -120.0);
        EXPECT_LT(traceError, 1e-3);
    }
    std::printf("worst output difference %.1f dB below the peak, worst trace difference %.2e dB\n",
                worstOutputDb, worstTraceDb);
}

} // namespace
} // namespace korvane
