/*
 * Google Test checks of KorvaneProcessor as a host sees it: accepted bus layouts, fixed host
 * answers, the parameter list and its text conversions, latency reporting, and audio behaviour.
 * Most audio tests drive the processor through ProcessorRig and change parameters from its
 * per-block hook. Others fill juce buffers by hand to reach unprepared, oversized or sidechain
 * cases. The path-switch tests run a bypassed constant signal and divide it back out with
 * switchGains, then compare each recovered gain exactly against the raised cosine in rising,
 * sample by sample, through expectSwitchAt.
 */
#include "ProcessorRig.h"
#include "Signals.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane
{
namespace
{

using test::ProcessorRig;
using Layout = juce::AudioProcessor::BusesLayout;

// Builds a layout with the main input at index 0, the sidechain at index 1 and one output bus; the
// other tests also treat input bus 1 as the sidechain.
Layout layoutOf(juce::AudioChannelSet in, juce::AudioChannelSet out, juce::AudioChannelSet sidechain)
{
    Layout l;
    l.inputBuses.add(in);
    l.inputBuses.add(sidechain);
    l.outputBuses.add(out);
    return l;
}

// Main input and output must match and be mono or stereo; a sidechain may be disabled, mono or
// stereo, but a three-channel LCR sidechain is rejected even with stereo mains.
TEST(Processor, AcceptsOnlyMatchingMonoOrStereoMainBusesAndASmallSidechain)
{
    using S = juce::AudioChannelSet;
    KorvaneProcessor p;
    struct Case
    {
        S in, out, sidechain;
        bool accepted;
    };
    const Case cases[] = {
        {S::stereo(), S::stereo(), S::disabled(), true},
        {S::mono(), S::mono(), S::disabled(), true},
        {S::mono(), S::stereo(), S::disabled(), false},
        {S::stereo(), S::mono(), S::disabled(), false},
        {S::create5point1(), S::create5point1(), S::disabled(), false},
        {S::stereo(), S::stereo(), S::mono(), true},
        {S::stereo(), S::stereo(), S::stereo(), true},
        {S::mono(), S::mono(), S::stereo(), true},
        {S::stereo(), S::stereo(), S::createLCR(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.isBusesLayoutSupported(layoutOf(c.in, c.out, c.sidechain)), c.accepted)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / "
            << c.sidechain.getDescription();

    // A layout with no sidechain bus at all, rather than a disabled one, is accepted as well.
    Layout mainOnly;
    mainOnly.inputBuses.add(S::stereo());
    mainOnly.outputBuses.add(S::stereo());
    EXPECT_TRUE(p.isBusesLayoutSupported(mainOnly));
}

TEST(Processor, AnswersTheHostsQuestions)
{
    KorvaneProcessor p;
    EXPECT_EQ(p.getName(), "Korvane");
    EXPECT_EQ(p.getTailLengthSeconds(), 25.0);
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getNumPrograms(), 1);
    // With a single program, selecting program 3 and renaming program 0 must both leave program 0
    // current and named "Default".
    p.setCurrentProgram(3);
    p.changeProgramName(0, "x");
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    EXPECT_EQ(p.getBypassParameter(), p.parameters.getParameter(ids::bypass));
    // Reported latency stays 0 until prepareToPlay, while engineLatency already gives each
    // engine's count: 86 samples with false, and 4 with true, the figure the latency test sees
    // once track is on.
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(p.engineLatency(false), 86);
    EXPECT_EQ(p.engineLatency(true), 4);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 1)->getName(), "Sidechain");
    EXPECT_FALSE(p.getBus(true, 1)->isEnabled());
}

// Neither an unprepared processor nor an unprepared CompressorEngine may change a sample; both
// checks compare bit for bit with the original.
TEST(Processor, ABlockBeforeThePrepareCallPassesThroughUntouched)
{
    KorvaneProcessor p;
    // r is a copy of l, so the two channels start identical.
    auto l = test::sine(1000.0, 0.5, 48000.0, 512), r = l;
    const auto original = l;
    float* channels[2] = {l.data(), r.data()};
    juce::AudioBuffer<float> buffer(channels, 2, 512);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    EXPECT_EQ(l, original);

    CompressorEngine engine; // the engine alone, likewise
    engine.process(l.data(), r.data(), 512);
    EXPECT_EQ(l, original);
}

// Blocks of 4800 against a prepared maximum of 256: audio must still be finite and compressed, no
// history record may be written, yet the mean level is still accumulated.
TEST(Processor, ABlockLongerThanPreparedIsProcessedWithoutTelemetryRecords)
{
    ProcessorRig rig(48000.0, 256);
    auto l = test::sine(1000.0, 0.9, 48000.0, 9600), r = l;
    rig.run(l, r, 4800); // blocks far beyond the prepared 256
    for (float v : l)
        ASSERT_TRUE(std::isfinite(v));
    // 0.9 / sqrt(2) ≈ 0.636 is the sine's RMS; the second half must come out below 70% of it,
    // about 0.445.
    EXPECT_LT(test::rms(l, 4800, 9600), 0.9 / std::sqrt(2.0) * 0.7);
    EXPECT_LT(rig.processor.telemetry.readMeterDb(), -3.0f);
    EXPECT_EQ(rig.processor.telemetry.historyReady(), 0);
    EXPECT_GT(rig.processor.telemetry.takeMeanLevel(0), 0.0f);
}

TEST(Parameters, AreListedInOrderWithTheirFlags)
{
    KorvaneProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), 17);
    const char* names[] = {"Input",
                           "Output",
                           "Attack",
                           "Release",
                           "Ratio",
                           "Bypass",
                           "Stereo Link",
                           "Dry/Wet",
                           "HF Make-Up",
                           "Sidechain Punch",
                           "Sidechain Filter",
                           "Sidechain Filter Freq",
                           "External Sidechain",
                           "External Sidechain Level",
                           "Meter",
                           "Bypass Level Match",
                           "Track Mode"};
    // Version hints per parameter in list order, so Stereo Link through External Sidechain Level
    // carry 2, Bypass Level Match 3 and Track Mode 4.
    const int versions[] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 4};
    for (int i = 0; i < 17; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->paramID, ids::all[i]);
        EXPECT_EQ(params[i]->getName(100), names[i]);
        EXPECT_EQ(withId->getVersionHint(), versions[i]) << ids::all[i];
        // Only the first 14 are automatable; Meter, Bypass Level Match and Track Mode are not.
        EXPECT_EQ(params[i]->isAutomatable(), i < 14) << ids::all[i];
    }
}

// Each value is given in the parameter's own units and goes through convertTo0to1 and getText, the
// same path a host's display takes. The mix cases show half-way values going to the even
// neighbour: 42.5 shows 42 and 43.5 shows 44.
TEST(Parameters, ValueTextsFollowTheirLaws)
{
    KorvaneProcessor p;
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {ids::input, 0.0f, "-Inf dB"},
        {ids::input, 1.0f, "0.00 dB"},
        {ids::output, 0.5f, "-24.00 dB"},
        {ids::input, 0.1f, "-50.28 dB"},
        {ids::attack, 0.0f, "1.00"},
        {ids::attack, 1.0f, "7.00"},
        {ids::release, 0.5f, "4.00"},
        {ids::ratio, 4.0f, "ALL"},
        {ids::ratio, 1.0f, "8:1"},
        {ids::link, 0.0f, "Unlinked"},
        {ids::mix, 100.0f, "100 %"},
        {ids::mix, 42.5f, "42 %"},
        {ids::mix, 43.5f, "44 %"},
        {ids::scfHz, 53.1f, "53.1 Hz"},
        {ids::scfHz, 200.0f, "200 Hz"},
        {ids::scfHz, 2000.0f, "2000 Hz"},
        {ids::extDb, 3.5f, "+3.5 dB"},
        {ids::extDb, 0.0f, "0.0 dB"},
        {ids::extDb, -35.0f, "-35.0 dB"},
        {ids::meter, 2.0f, "+8"},
        // Values that round to zero show no sign.
        {ids::output, 0.99995f, "0.00 dB"},
        {ids::extDb, 0.03f, "0.0 dB"},
        {ids::extDb, -0.03f, "0.0 dB"},
    };
    for (const auto& c : cases)
    {
        auto* param = p.parameters.getParameter(c.id);
        // The parameter id and value are streamed on failure so a wrong row can be found in the
        // table.
        EXPECT_EQ(param->getText(param->convertTo0to1(c.value), 100), c.text) << c.id << " " << c.value;
    }
}

// Typed text is parsed with getValueForText, then mapped back to own units. Out-of-range text
// clamps to the ends: attack "0" gives 0 and "9" gives 1, and input "-70" gives 0. Output reads
// "12" and "-12" alike as 0.75.
TEST(Parameters, TypedTextMapsBackThroughTheInverseLaws)
{
    KorvaneProcessor p;
    struct Case
    {
        const char* id;
        const char* text;
        float value; // in the parameter's own units
    };
    const Case cases[] = {
        {ids::input, "abc", 1.0f},          {ids::input, "-inf", 0.0f},  {ids::input, "Inf", 0.0f},
        {ids::input, "\xe2\x88\x9e", 0.0f}, {ids::input, "-70", 0.0f},   {ids::input, "-36", 0.25f},
        {ids::output, "12", 0.75f},         {ids::output, "-12", 0.75f}, {ids::output, " -6 dB ", 0.875f},
        {ids::attack, "0", 0.0f},           {ids::attack, "1", 0.0f},    {ids::attack, "7", 1.0f},
        {ids::attack, "9", 1.0f},           {ids::release, "4", 0.5f},   {ids::ratio, "ALL", 4.0f},
        {ids::ratio, "all", 4.0f},          {ids::ratio, "8:1", 1.0f},   {ids::ratio, "12", 2.0f},
        {ids::ratio, "20:1", 3.0f},         {ids::ratio, "10:1", 0.0f},  {ids::mix, "55", 55.0f},
        {ids::extDb, "-3.5", -3.5f},
    };
    for (const auto& c : cases)
    {
        auto* param = p.parameters.getParameter(c.id);
        // Text is passed as UTF-8 so the multi-byte case is read as characters rather than bytes.
        EXPECT_NEAR(param->convertFrom0to1(param->getValueForText(juce::CharPointer_UTF8(c.text))), c.value,
                    1e-6)
            << c.id << " '" << c.text << "'";
    }
    // The attack law's inverse finds the position that shows the typed value.
    auto* attack = p.parameters.getParameter(ids::attack);
    // Round trip through the inverse: the position found for "4.5" must display as "4.50".
    const float pos = attack->getValueForText("4.5");
    EXPECT_EQ(attack->getText(pos, 100), "4.50");
}

// A host's text field takes anything, "nan" and "inf" included: no typed text may make a parameter
// non-finite. A number that is not a number leaves a float parameter where it is; an infinity takes
// it to the end of its range. A non-finite value a host sets shows as the default the audio uses.
TEST(Parameters, TypedTextThatIsNotAFiniteNumberNeverMakesAParameterNonFinite)
{
    KorvaneProcessor p;
    const char* texts[] = {"nan", "NaN", "-nan", " nan dB", "inf", "-inf", "Infinity", "1e999", "-1e999"};
    // Each parameter is first put at normalized 0.3, so the NaN check below has a known position
    // to hold.
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        const auto id = ranged->paramID;
        parameter->setValueNotifyingHost(0.3f);
        const float held = parameter->getValue();
        for (const char* text : texts)
        {
            // Every non-finite text, of every kind of parameter, must give a normalized value
            // inside [0, 1].
            const float v = parameter->getValueForText(text);
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << id << " '" << text << "' gives " << v;
        }
        // Only float parameters are held to the keep-position and default-display rules; other
        // kinds stop after the range check.
        if (params::find(id.toStdString())->kind != params::Kind::Float)
            continue;
        EXPECT_NEAR(parameter->getValueForText("nan"), held, 1e-6) << id;
        // A NaN position must display the same text as the default value.
        EXPECT_EQ(parameter->getText(std::numeric_limits<float>::quiet_NaN(), 100),
                  parameter->getText(parameter->getDefaultValue(), 100))
            << id;
    }
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // Infinities go to the range ends, e.g. mix "inf" to 100, scfHz "1e999" to 2000 Hz and extDb
    // "-inf" to -35 dB.
    const Case ends[] = {{ids::mix, "inf", 100.0f},      {ids::mix, "-inf", 0.0f},
                         {ids::scfHz, "1e999", 2000.0f}, {ids::extDb, "-inf", -35.0f},
                         {ids::attack, "inf", 1.0f},     {ids::release, "-inf", 0.0f}};
    for (const auto& c : ends)
    {
        auto* parameter = p.parameters.getParameter(c.id);
        EXPECT_NEAR(parameter->convertFrom0to1(parameter->getValueForText(c.text)), c.value, 1e-3)
            << c.id << " " << c.text;
    }
}

// Counts the host notifications that carry a latency change.
struct LatencyListener : juce::AudioProcessorListener
{
    // Parameter changes are ignored; only audioProcessorChanged is counted.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override
    {
        // Other change details, such as parameter-info or program changes, are not counted.
        if (d.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};

TEST(Processor, ReportsTheSelectedEnginesLatencyAndNotifiesOnlyOnChange)
{
    KorvaneProcessor p;
    LatencyListener listener;
    p.addListener(&listener);
    // The first prepare at 48000 Hz reports the non-track engine's 86 samples and sends exactly
    // one latency notification.
    p.prepareToPlay(48000.0, 512);
    EXPECT_EQ(p.getLatencySamples(), 86);
    EXPECT_EQ(listener.latencyChanges, 1);

    auto* track = p.parameters.getParameter(ids::track);
    track->setValueNotifyingHost(1.0f); // on the message thread: reported at once
    EXPECT_EQ(p.getLatencySamples(), 4);
    EXPECT_EQ(listener.latencyChanges, 2);
    track->setValueNotifyingHost(1.0f); // unchanged: no notification
    EXPECT_EQ(listener.latencyChanges, 2);
    p.prepareToPlay(48000.0, 512); // prepared with track on: still 4, nothing new
    EXPECT_EQ(listener.latencyChanges, 2);
    // Latency is not a fixed sample count: at 192000 Hz the track engine reports 13 and the other
    // engine 120.
    p.prepareToPlay(192000.0, 512);
    EXPECT_EQ(p.getLatencySamples(), 13);
    EXPECT_EQ(p.engineLatency(false), 120);
    p.removeListener(&listener);
}

// Gains applied by the path switch, recovered from a bypassed constant: the engines pass the dry
// input through, so every sample that is not the constant shows the switch's own gain.
std::vector<float> switchGains(int blockSize, const std::function<void(ProcessorRig&, int)>& hook)
{
    // Blocks of up to 512 at 48000 Hz; total is 4800 samples, 0.1 s.
    ProcessorRig rig(48000.0, 512);
    const int total = 4800;
    std::vector<float> l(total, 0.5f), r(total, 0.5f);
    // Run bypassed, with the caller's hook also given the rig so it can change parameters.
    rig.run(l, r, blockSize, true, [&](int start) { hook(rig, start); });
    std::vector<float> gains(total);
    // Dividing by the constant recovers the gain, e.g. an output of 0.25 gives 0.5.
    for (int i = 0; i < total; ++i)
        gains[i] = l[i] / 0.5f;
    return gains;
}

// Raised-cosine gain of fade sample k (1-based), as the switch computes it.
float rising(int k)
{
    // With k = 240 the gain is 0.5 - 0.5 cos(π) = 1, and with k = 120 about 0.5. Fades are
    // compared with ASSERT_EQ, so this must match the switch's float arithmetic exactly.
    return 0.5f - 0.5f * std::cos(3.1415927f * static_cast<float>(k) / 240.0f);
}

// Checks the switch starting at sample `start`: 240 fade-out samples, `gap` silent samples and 240
// fade-in samples, each with its exact gain, then unity.
void expectSwitchAt(const std::vector<float>& gains, int start, int gap)
{
    // Samples before 200 are not checked; from there until the switch the gain must be exactly 1.
    for (int i = 200; i < start; ++i)
        ASSERT_EQ(gains[i], 1.0f) << i;
    for (int k = 1; k <= 240; ++k)
        ASSERT_EQ(gains[start + k - 1], 1.0f - rising(k)) << "fade-out " << k;
    for (int k = 0; k < gap; ++k)
        ASSERT_EQ(gains[start + 240 + k], 0.0f) << "gap " << k;
    for (int k = 1; k <= 240; ++k)
        ASSERT_EQ(gains[start + 240 + gap + k - 1], rising(k)) << "fade-in " << k;
    // After the fade-in the gain must stay at exactly 1 to the end of the signal.
    for (int i = start + 240 + gap + 240; i < static_cast<int>(gains.size()); ++i)
        ASSERT_EQ(gains[i], 1.0f) << i;
}

TEST(PathSwitch, FadesOutWaitsAndFadesInOnExactSamplesWhateverTheBlockSize)
{
    for (int block : {1, 7, 64, 100, 512})
    {
        SCOPED_TRACE(block);
        const auto gains = switchGains(block,
                                       [](ProcessorRig& rig, int start)
                                       {
                                           // The request lands at the first block start at or
                                           // after 1000, and only once, because the get check
                                           // stops it being repeated.
                                           if (start >= 1000 && rig.get(ids::track) < 0.5f)
                                               rig.set(ids::track, 1.0f);
                                       });
        // Rounding 1000 up to a block boundary gives the start: 1000 for blocks of 1 and 100, 1001
        // for 7 and 1024 for 64 and 512. The gap is 86, engineLatency(false) at 48000 Hz.
        expectSwitchAt(gains, (1000 + block - 1) / block * block, 86);
        EXPECT_FLOAT_EQ(rising(1), 0.5f - 0.5f * std::cos(3.1415927f / 240.0f));
    }
}

TEST(PathSwitch, ReversesDuringTheFadeInAndRestartsTheGapWhenSwitchedBack)
{
    // Back during the fade-in, after 94 samples of it: the fade-out continues from the gain reached.
    const int turn = 1000 + 240 + 86 + 94;
    // Switched at 1000: fade-out over 1000–1239, gap 1240–1325, fade-in from 1326, so the switch
    // back at 1420 comes 94 samples into the fade-in.
    const auto reversed = switchGains(10,
                                      [](ProcessorRig& rig, int start)
                                      {
                                          if (start == 1000)
                                              rig.set(ids::track, 1.0f);
                                          if (start == 1000 + 240 + 86 + 94)
                                              rig.set(ids::track, 0.0f);
                                      });
    EXPECT_EQ(reversed[turn - 1], rising(94));
    // 1 - rising(147) equals rising(93) up to rounding, since cos(π - x) = -cos(x); the gain steps
    // down from where it was.
    EXPECT_EQ(reversed[turn], 1.0f - rising(240 - 94 + 1)); // the gain one step back down
    EXPECT_NEAR(reversed[turn], rising(93), 1e-6f);
    // 93 further steps from rising(93) reach 0 at turn + 93.
    EXPECT_EQ(reversed[turn + 93], 0.0f); // end of the remaining fade-out

    // Back during the gap: engines swap again and the gap starts over.
    const auto gapRestart = switchGains(10,
                                        [](ProcessorRig& rig, int start)
                                        {
                                            if (start == 1000)
                                                rig.set(ids::track, 1.0f);
                                            // Switched back at 1280, 40 samples into the gap: the
                                            // fade-out still starts at 1000, but the gap restarts.
                                            if (start == 1000 + 240 + 40)
                                                rig.set(ids::track, 0.0f);
                                        });
    // The gap becomes the 40 samples already spent plus a fresh 86, so the fade-in starts at 1000
    // + 240 + 126 = 1366.
    expectSwitchAt(gapRestart, 1000, 40 + 86);
}

TEST(PathSwitch, HostResetEndsASwitchAtOnceOnTheSelectedEngine)
{
    ProcessorRig rig;
    std::vector<float> l(2000, 0.5f), r(2000, 0.5f);
    rig.run(l, r, 100, true,
            [&](int start)
            {
                // The switch starts at 500 and reset comes at 600, mid fade-out, which would
                // otherwise run through 739.
                if (start == 500)
                    rig.set(ids::track, 1.0f);
                if (start == 600)
                    rig.processor.reset();
            });
    EXPECT_TRUE(rig.processor.isTrackActive());
    EXPECT_EQ(rig.processor.pathSwitchState(), KorvaneProcessor::PathSwitchState::Idle);
    // The last sample shows unity gain: the reset left no fade or gap running.
    EXPECT_EQ(l[1999], 0.5f);
}

TEST(PathSwitch, ChangingTrackBeforeTheFirstBlockSwitchesWithoutAFade)
{
    ProcessorRig rig;
    // Track is set before any block is processed, so the run should find it already switched.
    rig.set(ids::track, 1.0f);
    std::vector<float> l(1000, 0.5f), r(1000, 0.5f);
    rig.run(l, r, 100, true);
    EXPECT_TRUE(rig.processor.isTrackActive());
    EXPECT_EQ(rig.processor.pathSwitchState(), KorvaneProcessor::PathSwitchState::Idle);
    // The first four samples are not checked; from there every sample must keep unity gain, so no
    // fade or gap occurred.
    for (int i = 4; i < 1000; ++i)
        ASSERT_EQ(l[i], 0.5f) << i;
}

TEST(Processor, CompressesAndMonoProcessesChannelZeroOnly)
{
    ProcessorRig stereo;
    auto l = test::sine(1000.0, 0.9, 48000.0, 24000), r = l;
    stereo.run(l, r, 256);
    EXPECT_LT(stereo.processor.telemetry.readMeterDb(), -3.0f);
    EXPECT_LT(test::rms(l, 12000, 24000), 0.9 / std::sqrt(2.0) * 0.7);

    // Built with one channel, the rig sets mono main buses before preparing.
    ProcessorRig mono(48000.0, 512, 1);
    EXPECT_EQ(mono.processor.processChannels(), 1);
    auto m = test::sine(1000.0, 0.9, 48000.0, 24000);
    std::vector<float> none;
    // An empty right vector makes the rig build a one-channel buffer.
    mono.run(m, none, 256);
    EXPECT_EQ(m, l); // a linked core fed the same signal twice detects exactly as one channel
}

TEST(Processor, MonoTrackWithLinkOffBehavesAsALinkedStereoTrack)
{
    // A one-channel bus runs the linked core whatever "link" says, so the meter, the ratio
    // crossfade and link toggles must all act as on a linked stereo track fed that channel twice.
    const int n = 36000, block = 256, change = 12032;
    // A 100 Hz tone at 0.9 for 36000 samples; change = 12032 is block 47 of 256.
    const auto input = test::sine(100.0, 0.9, 48000.0, n);
    ProcessorRig mono(48000.0, 512, 1), stereo;
    mono.set(ids::link, 0.0f);
    mono.processor.prepareToPlay(48000.0, 512); // the link position is taken at prepare
    auto m = input, l = input, r = input;
    std::vector<float> none, monoMeter, stereoMeter;
    // The meter is read before each block. Link toggles twice on and off, and reset, the ratio
    // change to ALL and track follow at fixed block starts.
    mono.run(m, none, block, false,
             [&](int start)
             {
                 monoMeter.push_back(mono.processor.telemetry.readMeterDb());
                 if (start == 2048 || start == 20480)
                     mono.set(ids::link, 1.0f);
                 if (start == 3072 || start == 24576)
                     mono.set(ids::link, 0.0f);
                 if (start == 4096)
                     mono.processor.reset(); // ... and at a host reset and a path switch
                 if (start == change)
                     mono.set(ids::ratio, 4.0f);
                 if (start == 28672)
                     mono.set(ids::track, 1.0f);
             });
    // The stereo rig sees the same reset, ratio and track events but never a link change, so any
    // effect of link on the mono path would show as a mismatch.
    stereo.run(l, r, block, false,
               [&](int start)
               {
                   stereoMeter.push_back(stereo.processor.telemetry.readMeterDb());
                   if (start == 4096)
                       stereo.processor.reset();
                   if (start == change)
                       stereo.set(ids::ratio, 4.0f);
                   if (start == 28672)
                       stereo.set(ids::track, 1.0f);
               });
    EXPECT_EQ(m, l);
    EXPECT_EQ(monoMeter, stereoMeter);
    // monoMeter[47] is read just before the ratio change, so the working core must already be
    // reducing gain there.
    EXPECT_LT(monoMeter[change / block], -3.0f); // the meter reads the working core
    EXPECT_TRUE(mono.processor.isTrackActive());
    EXPECT_LT(mono.processor.telemetry.readMeterDb(), -3.0f);

    // The change to ALL is crossfaded: the output bends no more sharply than the steady tone
    // before and after it (a switch without the fade steps the waveform).
    auto sharpestBend = [&](int begin, int end)
    {
        // Largest second difference m[i] - 2m[i-1] + m[i-2]; begin must be at least 2.
        float largest = 0.0f;
        for (int i = begin; i < end; ++i)
            largest = std::max(largest, std::abs(m[i] - 2.0f * m[i - 1] + m[i - 2]));
        return largest;
    };
    // Steady reference: the larger of the 4800 samples before the change and the final 4800.
    const float steady = std::max(sharpestBend(change - 4800, change), sharpestBend(n - 4800, n));
    // The 4800 samples after the change may bend at most twice as sharply as the steady tone.
    EXPECT_LT(sharpestBend(change, change + 4800), 2.0f * steady);
}

TEST(Processor, SidechainBufferFeedsTheDetectorOnlyWhenPresent)
{
    ProcessorRig rig;
    auto layout = rig.processor.getBusesLayout();
    // Enables a stereo sidechain on input bus 1; the processor is prepared again after the layout
    // change.
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE(rig.processor.setBusesLayout(layout));
    rig.processor.prepareToPlay(48000.0, 512);
    // Ext on: the detector should follow the sidechain rather than the quiet main input.
    rig.set(ids::ext, 1.0f);
    const int n = 24000;
    auto quiet = test::sine(1000.0, 0.05, 48000.0, n), key = test::sine(200.0, 0.9, 48000.0, n);
    juce::MidiBuffer midi;
    for (int start = 0; start < n; start += 256)
    {
        const int len = std::min(256, n - start);
        // Four channels: 0 and 1 carry the quiet 0.05 main signal, 2 and 3 the loud 0.9 key.
        juce::AudioBuffer<float> buffer(4, len);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, quiet.data() + start, len);
        for (int ch = 2; ch < 4; ++ch)
            buffer.copyFrom(ch, 0, key.data() + start, len);
        rig.processor.processBlock(buffer, midi);
    }
    // The loud key drives gain reduction although the main signal alone is quiet.
    EXPECT_LT(rig.processor.telemetry.readMeterDb(), -3.0f);

    // The same settings on a buffer that lacks the sidechain channels: ext reads off, and the quiet
    // input alone lets the compressor recover.
    for (int start = 0; start < 4 * n; start += 256)
    {
        // Two-channel buffers repeating the first 256 quiet samples, 4 × 24000 samples in all,
        // leave time for release.
        juce::AudioBuffer<float> buffer(2, 256);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, quiet.data(), 256);
        rig.processor.processBlock(buffer, midi);
    }
    // Without sidechain channels the quiet input alone lets the meter return to within 0.5 dB of
    // zero.
    EXPECT_GT(rig.processor.telemetry.readMeterDb(), -0.5f);
}

} // namespace
} // namespace korvane
