// The renderer's audio: what reaches the output file, measured as an engineer would.
#include "RenderRig.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace korvane::test
{
namespace
{

using Channels = std::vector<std::vector<float>>;
constexpr double sr = 48000.0;

// Something with a spectrum and no periodicity, different in each channel.
Channels programme(int length)
{
    auto left = noise(length, 0.1, 1);
    auto right = noise(length, 0.25, 2);
    const auto a = sine(440.0, 0.3, sr, length);
    const auto b = sine(97.0, 0.2, sr, length);
    for (int i = 0; i < length; ++i)
    {
        left[static_cast<size_t>(i)] += a[static_cast<size_t>(i)];
        right[static_cast<size_t>(i)] += b[static_cast<size_t>(i)];
    }
    return {left, right};
}

double maxDifference(const Channels& in, const RenderRig::Audio& out, int shift)
{
    double worst = 0.0;
    for (size_t ch = 0; ch < in.size(); ++ch)
        for (size_t i = 0; i < in[ch].size(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(
                                        out.channels[ch][i + static_cast<size_t>(shift)] - in[ch][i])));
    return worst;
}

TEST(Render, DryMixNullsAgainstTheInputSampleForSample)
{
    RenderRig rig;
    const auto in = programme(48000);
    rig.write("in.wav", in);

    struct Case
    {
        const char* what;
        std::vector<std::string> extra;
        bool delayed;
    };
    const Case cases[] = {
        {"Mix path, compensated", {}, false},
        {"Track path, compensated", {"--track"}, false},
        {"Mix path, latency kept", {"--keep-latency"}, true},
        {"small blocks", {"--block", "37"}, false},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args{"in.wav", "out.wav", "--set", "mix=0", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = rig.run(args);
        ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
        const int latency = r.json()["latencySamples"];
        EXPECT_GT(latency, 0) << c.what;
        const int shift = c.delayed ? latency : 0;

        const auto out = rig.read("out.wav");
        ASSERT_GE(out.length(), 48000 + shift) << c.what;
        EXPECT_EQ(out.length(), static_cast<int>(r.json()["outputSamples"])) << c.what;
        // The dry path is a plain delay: nothing but float rounding separates output from input.
        EXPECT_LT(maxDifference(in, out, shift), 1.0e-6) << c.what;
        if (c.delayed)
        {
            EXPECT_GT(maxDifference(in, out, 0), 0.01) << "the latency must really be in the output";
        }
    }
}

TEST(Render, ReportMeasuresLevelsAndLoudnessPerBs1770)
{
    RenderRig rig;
    // BS.1770 is calibrated so a 0 dBFS 1 kHz sine in one channel reads -3.01 LUFS; two such
    // channels add 3 dB.
    const auto tone = sine(1000.0, fromDb(-6.0), sr, 3 * 48000);
    rig.write("stereo.wav", {tone, tone});
    rig.write("mono.wav", {tone});

    const struct
    {
        const char* file;
        double loudness;
    } cases[] = {{"stereo.wav", -6.0}, {"mono.wav", -9.01}};
    for (const auto& c : cases)
    {
        const auto r = rig.run({c.file, "out.wav", "--set", "mix=0", "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto report = r.json();
        const auto& in = report["inputLevels"];
        EXPECT_NEAR(static_cast<double>(in["peakDb"]), -6.0, 0.01) << c.file;
        EXPECT_NEAR(static_cast<double>(in["rmsDb"]), -9.01, 0.02) << c.file;
        EXPECT_NEAR(static_cast<double>(in["loudnessLufs"]), c.loudness, 0.1) << c.file;
        // Dry at mix 0: the output measures as the input.
        EXPECT_NEAR(static_cast<double>(report["outputLevels"]["loudnessLufs"]), c.loudness, 0.1) << c.file;
        EXPECT_NEAR(static_cast<double>(report["outputLevels"]["peakDb"]), -6.0, 0.01) << c.file;
    }
}

TEST(Render, HotInputIsCompressedByTheAmountReported)
{
    RenderRig rig;
    const int n = 72000;
    rig.write("quiet.wav", {sine(1000.0, fromDb(-40.0), sr, n), sine(1000.0, fromDb(-40.0), sr, n)});
    rig.write("hot.wav", {sine(1000.0, fromDb(-4.0), sr, n), sine(1000.0, fromDb(-4.0), sr, n)});

    double outputDb[2], grDb[2];
    const char* files[] = {"quiet.wav", "hot.wav"};
    for (int k = 0; k < 2; ++k)
    {
        // The brickwall with the input knob at -12 dB: -40 dBFS stays under the threshold.
        const auto r =
            rig.run({files[k], "out.wav", "--preset", "Brickwall 20:1", "--set", "input=-12", "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        grDb[k] = r.json()["gainReductionMaxDb"];
        const auto out = rig.read("out.wav");
        outputDb[k] = toDb(rms(out.channels[0], n / 2, n)); // steady state, after the attack
    }
    EXPECT_LT(grDb[0], 0.5) << "-40 dBFS sits below the threshold";
    EXPECT_GT(grDb[1], 20.0) << "-4 dBFS drives the brickwall hard";
    // 36 dB more input comes out as 36 dB less the reduction the report gives.
    EXPECT_LT(outputDb[1] - outputDb[0], 8.0);
    EXPECT_NEAR(outputDb[1] - outputDb[0], 36.0 - (grDb[1] - grDb[0]), 1.5);
}

TEST(Render, ExternalSidechainDrivesTheDetectorAndStaysOutOfTheOutput)
{
    RenderRig rig;
    const int n = 72000;
    const auto program = sine(1000.0, fromDb(-30.0), sr, n);
    rig.write("in.wav", {program, program});
    rig.write("key.wav", {sine(200.0, fromDb(-3.0), sr, n)}); // mono key
    rig.write("stereo-key.wav", {sine(200.0, fromDb(-3.0), sr, n), sine(200.0, fromDb(-3.0), sr, n)});

    const auto plain = rig.run({"in.wav", "plain.wav", "--preset", "Vocal Peak Catcher", "--json"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const double plainLevel = toDb(toneAmplitude(rig.read("plain.wav").channels[0], 1000.0, sr, n / 2, n));
    EXPECT_LT(static_cast<double>(plain.json()["gainReductionMaxDb"]), 1.0);

    for (const char* key : {"key.wav", "stereo-key.wav"})
    {
        const auto keyed =
            rig.run({"in.wav", "keyed.wav", "--preset", "Vocal Peak Catcher", "--sidechain", key, "--json"});
        ASSERT_EQ(keyed.exitCode, 0) << keyed.err;
        const double gr = keyed.json()["gainReductionMaxDb"];
        EXPECT_GT(gr, 6.0) << key;
        const auto out = rig.read("keyed.wav");
        const double keyedLevel = toDb(toneAmplitude(out.channels[0], 1000.0, sr, n / 2, n));
        EXPECT_LT(keyedLevel, plainLevel - 4.0) << key << ": the loud key must pull the programme down";
        // Mixed into the output, the key would read about -3 dBFS; what leaks through the gain cell's
        // control path lies more than 60 dB below that.
        EXPECT_LT(toDb(toneAmplitude(out.channels[0], 200.0, sr, n / 2, n)), -63.0)
            << key << ": the key is heard by the detector only";
    }
}

TEST(Render, BlockSizeDoesNotChangeTheOutput)
{
    RenderRig rig;
    auto in = programme(24000);
    for (auto& ch : in)
        for (auto& v : ch)
            v *= 2.5f; // into heavy compression, where a block-boundary fault would show
    rig.write("in.wav", in);

    ASSERT_EQ(rig.run({"in.wav", "ref.wav", "--preset", "All Buttons Crush"}).exitCode, 0);
    const auto reference = rig.read("ref.wav");
    for (const char* block : {"1", "37", "4096"})
    {
        const auto r = rig.run({"in.wav", "out.wav", "--preset", "All Buttons Crush", "--block", block});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto out = rig.read("out.wav");
        ASSERT_EQ(out.length(), reference.length()) << block;
        EXPECT_LT(maxDifference(reference.channels, out, 0), 1.0e-6) << "block " << block;
    }
}

TEST(Render, TheTailIsRenderedUntilItFallsSilent)
{
    RenderRig rig;
    // Cut off at full swing on the last sample: the filters ring on past the input's end.
    const int n = 24000;
    const auto cut = sine(997.0, 0.5, sr, n, 1.0);
    rig.write("in.wav", {cut, cut});

    for (const char* path : {"--block=512", "--track"})
    {
        const auto r = rig.run({"in.wav", "out.wav", "--set", "input=-10", "--set", "hf=on", path, "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto out = rig.read("out.wav");
        EXPECT_GT(out.length(), n) << path;
        EXPECT_LT(out.length(), n + 48000) << path << ": the tail ends long before its cap";
        EXPECT_GT(peak(out.channels[0], n, n + 8), 1.0e-4) << path << ": the ringing after the input is kept";
        EXPECT_LT(peak(out.channels[0], out.length() - 64), 1.0e-5) << path << ": the file ends in silence";
    }
}

TEST(Render, TheTailEndsAtTheSameSampleWhateverTheBlockSize)
{
    RenderRig rig;
    // A take with a DC offset: after it stops, the DC blockers' response dies away slowly, hovering
    // about the silence level, under it for more than the 10 ms window and then above it again.
    auto take = sine(220.0, 0.2, sr, 24000);
    for (auto& v : take)
        v += 0.4f;
    rig.write("in.wav", {take, take});

    juce::MemoryBlock first;
    for (const char* block : {"64", "512", "4096"})
    {
        const auto r = rig.run({"in.wav", "out.wav", "--block", block, "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_GT(static_cast<int>(r.json()["outputSamples"]), 24000 + 4800) << "block " << block;
        if (first.isEmpty())
            first = rig.bytes("out.wav");
        else
            EXPECT_TRUE(rig.bytes("out.wav") == first) << "block " << block;
    }
}

TEST(Render, GainReductionPlotIsWrittenAsAPicture)
{
    RenderRig rig;
    const auto tone = sine(1000.0, fromDb(-6.0), sr, 48000);
    rig.write("in.wav", {tone, tone});
    const auto r = rig.run({"in.wav", "out.wav", "--preset", "Brickwall 20:1", "--gr-plot", "gr.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom(rig.file("gr.png"));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1600);
    EXPECT_EQ(image.getHeight(), 900);
}

} // namespace
} // namespace korvane::test
