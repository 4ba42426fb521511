// Static and dynamic curves of the compressor, printed as tables: what each ratio does to a steady
// 1 kHz tone at rising levels, and how quickly it grabs and lets go of a burst.
#include "CompressorEngine.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace korvane;

namespace
{

// Every time and sample count below assumes this rate: 48000 samples is one second and 4800 is 100
// ms.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
// These are the printed row labels, indexed by the ratio setting 0 to 4 that the first table loops
// over.
const char* ratioNames[] = {"4:1", "8:1", "12:1", "20:1", "ALL"};

struct Run
{
    std::vector<float> out;
    std::vector<float> gr;
};

// Runs a fresh engine over a mono signal fed to both channels, in blocks of blockSize with a
// shorter last block. It returns the processed left channel and the per-sample trace that process
// writes into gr.
Run render(const CompressorSettings& s, bool lowLatency, const std::vector<float>& in)
{
    CompressorEngine e;
    e.setLowLatency(lowLatency);
    e.setSettings(s);
    e.setOptions({});
    e.prepare(sampleRate, blockSize);
    // out starts as a copy of the input because process works in place on the buffers it is given.
    Run r{in, std::vector<float>(in.size())};
    std::vector<float> right = in;
    for (size_t i = 0; i < in.size(); i += blockSize)
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, in.size() - i));
        e.process(r.out.data() + i, right.data() + i, n, nullptr, nullptr, r.gr.data() + i);
    }
    return r;
}

// Builds a 1 kHz sine that is zero outside [start, end). Its phase is counted from sample 0, so a
// burst starting at 4800 (exactly 100 cycles in) starts at zero phase.
std::vector<float> tone(double amplitude, int length, int start = 0, int end = -1)
{
    std::vector<float> x(static_cast<size_t>(length), 0.0f);
    if (end < 0)
        end = length;
    for (int n = start; n < end; ++n)
        x[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * n / sampleRate));
    return x;
}

double rmsDb(const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t n = begin; n < end; ++n)
        sum += static_cast<double>(x[n]) * x[n];
    // Takes the mean square in dB over [begin, end). The 1e-30 floor turns silence into -300 dB
    // instead of the log of zero.
    return 10.0 * std::log10(std::max(sum / static_cast<double>(end - begin), 1e-30));
}

} // namespace

int main()
{
    std::printf("Korvane engine at %.0f Hz, default knobs (input %.6f, output %.6f, attack %.1f, release %.6f)\n\n",
                sampleRate, CompressorSettings{}.input, CompressorSettings{}.output, CompressorSettings{}.attack,
                CompressorSettings{}.release);
    std::printf("Steady 1 kHz tone: gain reduction (dB) after 1 s, by input level (dBFS peak)\n");
    std::printf("%-6s", "ratio");
    const double levelsDb[] = {-30, -20, -12, -6, 0};
    for (double l : levelsDb)
        std::printf("%9.0f", l);
    std::printf("\n");
    const int length = static_cast<int>(sampleRate);
    for (int r = 0; r < 5; ++r)
    {
        std::printf("%-6s", ratioNames[r]);
        for (double l : levelsDb)
        {
            CompressorSettings s;
            s.ratio = r;
            const Run run = render(s, false, tone(std::pow(10.0, l / 20.0), length));
            double gr = 0.0;
            // Averages the last 4800 samples (100 ms), so the figure is the settled reduction
            // rather than the attack.
            for (int n = length - 4800; n < length; ++n)
                gr += run.gr[n];
            std::printf("%9.2f", gr / 4800.0);
        }
        std::printf("\n");
    }

    std::printf("\nBurst of 1 kHz at -6 dBFS for 300 ms (4:1): time to 90 %% of the reduction, and to recover\n"
                "to within 1 dB after the burst, by attack and release knob\n");
    std::printf("%-8s %-8s %12s %12s %10s\n", "attack", "release", "attack ms", "release ms", "max GR dB");
    // The signal is 100 ms of silence, a 300 ms burst, then 2 s of silence for the release to
    // finish.
    const int burstStart = 4800, burstEnd = burstStart + 14400, total = burstEnd + 96000;
    const auto in = tone(0.5, total, burstStart, burstEnd);
    for (double attack : {0.2, 0.5, 0.8})
    {
        for (double release : {0.2, 0.7})
        {
            CompressorSettings s;
            s.attack = attack;
            s.release = release;
            const Run run = render(s, false, in);
            // Reduction is negative dB, so the loop runs while gr is above 0.9 * finalGr. With
            // finalGr at -8 dB it stops at the first sample of -7.2 dB or below.
            const double finalGr = run.gr[burstEnd - 1];
            int attackAt = burstStart;
            while (attackAt < burstEnd && run.gr[attackAt] > 0.9 * finalGr)
                ++attackAt;
            int releaseAt = burstEnd;
            // Stops at the first sample after the burst whose reduction is within 1 dB of none; if
            // that never happens, releaseAt reaches total.
            while (releaseAt < total && run.gr[releaseAt] < -1.0)
                ++releaseAt;
            double maxGr = 0.0;
            for (float g : run.gr)
                maxGr = std::min(maxGr, static_cast<double>(g));
            std::printf("%-8.1f %-8.1f %12.2f %12.1f %10.2f\n", attack, release,
                        1000.0 * (attackAt - burstStart) / sampleRate, 1000.0 * (releaseAt - burstEnd) / sampleRate,
                        maxGr);
        }
    }

    // Each RMS is taken over the second half-second to skip settling; the unprocessed 0.5 sine
    // measures about -9.03 dB, 3 dB under its peak.
    std::printf("\nLevels of a -6 dBFS 1 kHz tone, 4:1 (dB RMS): in %.2f, Mix engine out %.2f, Track engine out %.2f\n",
                rmsDb(tone(0.5, length), length / 2, length), rmsDb(render({}, false, tone(0.5, length)).out, length / 2, length),
                rmsDb(render({}, true, tone(0.5, length)).out, length / 2, length));
    return 0;
}
