#include "analyzer/TransientView.h"
#include "AnalyzerRig.h"
#include "analyzer/RiseAnalysis.h"
#include "processor/KorvaneProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane
{
namespace
{

const juce::String micro = juce::String::charToString(juce::juce_wchar(0xb5)) + "s";

// Settings that differ by one knob's raw value.
SoundSettings settingsWith(float input)
{
    SoundSettings s;
    s.values[params::indexOf(params::input)] = input;
    return s;
}

TEST(RiseAnalysis, MeasuresTheTenToNinetyPercentRise)
{
    struct Case
    {
        const char* name;
        float startDb, deepestDb;
        double rampSamples;
        bool valid;
        double riseSamples;
        juce::String text;
    };
    // At 44.1 kHz: a step falls within one sample; 0.3 ms and 2.456 ms are ramps of 0.3 and 2.456 ms
    // between their 10 % and 90 % points (the ramp itself is 1/0.8 as long).
    const Case cases[] = {
        {"too shallow", -1.0f, -1.45f, 40.0, false, 0.0, "GR under 0.5 dB"},
        {"step", 0.0f, -10.0f, 1e-9, true, 0.8, "< 23 " + micro},
        {"0.3 ms", -0.5f, -6.5f, 0.3e-3 * 44100.0 / 0.8, true, 0.3e-3 * 44100.0, "300 " + micro},
        {"2.456 ms", 0.0f, -12.0f, 2.456e-3 * 44100.0 / 0.8, true, 2.456e-3 * 44100.0, "2.46 ms"},
    };
    for (const auto& c : cases)
    {
        const auto capture = test::rampCapture(44100.0f, 882, 88, c.startDb, c.deepestDb, c.rampSamples);
        const auto a = analyseRise(*capture);
        EXPECT_EQ(a.valid, c.valid) << c.name;
        EXPECT_FLOAT_EQ(a.startDb, c.startDb) << c.name;
        EXPECT_NEAR(a.deepestDb, c.deepestDb, 1e-5) << c.name;
        if (c.valid)
        {
            // Interpolated crossings: a linear ramp is measured to a small fraction of a sample.
            EXPECT_NEAR(a.riseSamples(), c.riseSamples, 1e-3) << c.name;
            EXPECT_NEAR(a.t10, 88.0 + 0.1 * std::max(c.rampSamples, 1.0), 1e-3) << c.name;
        }
        EXPECT_EQ(formatRise(a, 44100.0), c.text) << c.name;
    }
}

TEST(RiseAnalysis, StartsFromTheLeastCompressedMomentUpToTheTrigger)
{
    // Still releasing from an earlier hit: the reduction rises to -2 dB at sample 60, then the new
    // attack takes it to -10 dB.
    auto c = test::rampCapture(48000.0f, 960, 96, -2.0f, -10.0f, 48.0);
    for (int i = 0; i < 60; ++i)
        c->gr[i] = -5.0f + 3.0f * static_cast<float>(i) / 60.0f;
    for (int i = 60; i <= 96; ++i)
        c->gr[i] = -2.0f;
    const auto a = analyseRise(*c);
    ASSERT_TRUE(a.valid);
    EXPECT_FLOAT_EQ(a.startDb, -2.0f);
    EXPECT_NEAR(a.t10, 96.0 + 4.8, 1e-3);
}

TEST(RiseAnalysis, CapturesWithoutAUsableTriggerAreNotMeasured)
{
    for (const auto& [length, preRoll] :
         {std::pair{3, 1}, std::pair{960, 0}, std::pair{960, 960}, std::pair{960, -4}})
    {
        auto c = test::rampCapture(48000.0f, 960, 96, 0.0f, -10.0f, 20.0);
        c->length = length;
        c->preRoll = preRoll;
        EXPECT_FALSE(analyseRise(*c).valid) << length << " " << preRoll;
    }
}

TEST(RiseAnalysis, DurationsReadInMicrosecondsOrMilliseconds)
{
    EXPECT_EQ(formatDuration(0.01, 48000.0), "< 21 " + micro);
    EXPECT_EQ(formatDuration(0.01, 44100.0), "< 23 " + micro);
    EXPECT_EQ(formatDuration(0.9996, 48000.0), "1000 " + micro);
    EXPECT_EQ(formatDuration(1.0, 48000.0), "1.00 ms");
    EXPECT_EQ(formatDuration(12.345, 48000.0), "12.35 ms");
}

TEST(RiseAnalysis, MedianOfOddAndEvenCounts)
{
    const float odd[] = {3.0f, 1.0f, 2.0f};
    const float even[] = {4.0f, 1.0f, 3.0f, 2.0f};
    EXPECT_EQ(medianOf(odd, 3), 2.0f);
    EXPECT_EQ(medianOf(even, 4), 2.5f);
    EXPECT_EQ(medianOf(odd, 1), 3.0f);
    EXPECT_EQ(medianOf(odd, 0), 0.0f);
}

// Offers a capture of the given loudness and rise (in samples at 48 kHz).
void offer(TransientView& view, double amplitude, double rampSamples = 48.0)
{
    view.offerTransient(
        *test::rampCapture(48000.0f, 960, 96, 0.0f, -10.0f, rampSamples, static_cast<float>(amplitude)));
}

TEST(TransientView, CommitsAtMostOneCaptureEvery400MsAndTheLoudestWins)
{
    TransientView view;
    view.pollTransients(1.0);
    EXPECT_EQ(view.current().length, 0);

    offer(view, 0.3);
    view.pollTransients(1.0);
    EXPECT_EQ(view.current().length, 960);
    EXPECT_NEAR(view.pendingLoudness(), 0.0f, 0.0f);
    EXPECT_EQ(view.lastCommit(), 1.0);

    // Three onsets within the next 0.4 s: only the loudest is shown, 0.4 s after the commit.
    offer(view, 0.4);
    view.pollTransients(1.1);
    offer(view, 0.9);
    view.pollTransients(1.2);
    offer(view, 0.6);
    view.pollTransients(1.39);
    EXPECT_EQ(view.lastCommit(), 1.0);
    EXPECT_NEAR(view.pendingLoudness(), 0.9f, 0.01f);
    view.pollTransients(1.41);
    EXPECT_EQ(view.lastCommit(), 1.41);
    float peak = 0.0f;
    for (int i = 0; i < view.current().length; ++i)
        peak = std::max(peak, std::abs(view.current().input[i]));
    EXPECT_NEAR(peak, 0.9f, 0.01f);
    // The quieter ones never appear, not even as ghosts: ghost 0 is the first capture.
    EXPECT_EQ(view.ghosts(), 2);
    float ghostPeak = 0.0f;
    for (int i = 0; i < view.ghost(0).length; ++i)
        ghostPeak = std::max(ghostPeak, std::abs(view.ghost(0).input[i]));
    EXPECT_NEAR(ghostPeak, 0.3f, 0.01f);

    // An onset more than 0.4 s after the last commit shows at the next frame.
    offer(view, 0.2);
    view.pollTransients(2.0);
    EXPECT_EQ(view.lastCommit(), 2.0);
}

TEST(TransientView, HoldFreezesTheDisplayAndReleasingShowsTheLoudestReceived)
{
    TransientView view;
    offer(view, 0.5);
    view.pollTransients(1.0);
    view.setHold(true);
    offer(view, 0.7);
    view.pollTransients(2.0);
    offer(view, 0.3);
    view.pollTransients(3.0);
    EXPECT_EQ(view.lastCommit(), 1.0);
    view.setHold(false);
    view.pollTransients(3.1);
    EXPECT_EQ(view.lastCommit(), 3.1);
    float peak = 0.0f;
    for (int i = 0; i < view.current().length; ++i)
        peak = std::max(peak, std::abs(view.current().input[i]));
    EXPECT_NEAR(peak, 0.7f, 0.01f);
}

TEST(TransientView, MedianOfTheRiseTimesRestartsWithEachSettingsChange)
{
    TransientView view(settingsWith(1.0f));
    test::RecordingPainter painter;
    // Rises of 48, 96, 24 samples (ramps 1/0.8 as long) at 48 kHz: 1, 2 and 0.5 ms.
    const double rises[] = {48.0, 96.0, 24.0};
    double t = 10.0;
    for (double rise : rises)
    {
        offer(view, 0.5, rise / 0.8);
        view.pollTransients(t);
        t += 0.5;
    }
    EXPECT_EQ(view.risesCounted(), 3);
    EXPECT_NEAR(view.medianRiseMs(), 1.0f, 1e-4f);
    const auto label = juce::String(juce::CharPointer_UTF8("rise 10\xe2\x80\x93"
                                                           "90 %  "));
    EXPECT_EQ(view.riseText(TransientView::Layout::full, 48000.0), label + "1.00 ms  (median of 3)");
    EXPECT_EQ(view.riseText(TransientView::Layout::compact, 48000.0), label + "1.00 ms");

    // After a knob move the line shows the capture's own rise until the next capture arrives.
    view.checkSettings(settingsWith(2.0f), t);
    EXPECT_EQ(view.risesCounted(), 0);
    EXPECT_EQ(view.riseText(TransientView::Layout::full, 48000.0), label + "500 " + micro);
    offer(view, 0.5, 96.0 / 0.8);
    view.pollTransients(t + 0.5);
    EXPECT_EQ(view.riseText(TransientView::Layout::full, 48000.0), label + "2.00 ms");

    // Only the eight newest count.
    for (int i = 0; i < 12; ++i)
    {
        offer(view, 0.5, (i < 4 ? 480.0 : 48.0) / 0.8);
        view.pollTransients(t + 1.0 + 0.5 * i);
    }
    EXPECT_EQ(view.risesCounted(), 8);
    EXPECT_NEAR(view.medianRiseMs(), 1.0f, 1e-4f);
}

TEST(TransientView, ReferenceIsTakenOnlyAfterStillnessAndOnlyOncePerGesture)
{
    TransientView view(settingsWith(1.0f));
    view.checkSettings(settingsWith(1.0f), 0.0);
    // A change with nothing on display takes no reference.
    view.checkSettings(settingsWith(1.5f), 0.5);
    EXPECT_EQ(view.before().length, 0);

    offer(view, 0.5, 40.0);
    view.pollTransients(1.0);
    // Less than 1.5 s after the last change: no reference.
    view.checkSettings(settingsWith(2.0f), 1.9);
    EXPECT_EQ(view.before().length, 0);

    // A knob turned over many frames after 1.5 s of stillness: one reference, from before the gesture.
    double t = 4.0;
    for (int frame = 0; frame < 30; ++frame, t += 1.0 / 60.0)
    {
        view.checkSettings(settingsWith(3.0f + 0.01f * static_cast<float>(frame)), t);
        if (frame == 10)
        {
            offer(view, 0.8, 200.0);
            view.pollTransients(t);
        }
    }
    ASSERT_EQ(view.before().length, 960);
    EXPECT_NEAR(view.beforeChangeAnalysis().riseSamples(), 32.0f, 1e-3f);
    EXPECT_NE(view.analysis().riseSamples(), view.beforeChangeAnalysis().riseSamples());
    EXPECT_TRUE(view.beforeText().startsWith("before the last change (dashed):  rise 10"));
    EXPECT_TRUE(view.beforeText().endsWith(",  GR " + juce::String::charToString(juce::juce_wchar(0x2212)) +
                                           "10.0 dB"));
}

TEST(TransientView, SettingsChangeWithEveryParameterThatShapesTheSoundAndNoOther)
{
    KorvaneProcessor processor;
    const SoundSettings initial = SoundSettings::of(processor.parameters);
    for (const params::Spec* spec : params::all)
    {
        SCOPED_TRACE(spec->id);
        auto* parameter = processor.parameters.getParameter(spec->id);
        const float before = parameter->getValue();
        parameter->setValueNotifyingHost(before < 0.5f ? 1.0f : 0.0f);
        const bool changed = !(SoundSettings::of(processor.parameters) == initial);
        EXPECT_EQ(changed,
                  spec->role == params::Role::engineSetting || spec->role == params::Role::engineOption);
        parameter->setValueNotifyingHost(before);
        EXPECT_TRUE(SoundSettings::of(processor.parameters) == initial);
    }
    // Not a weighted sum: two changes that would cancel in one still differ.
    SoundSettings a, b;
    a.values[0] = 1.0f;
    b.values[1] = 1.0f;
    EXPECT_FALSE(a == b);
    a.values[0] = b.values[0] = std::numeric_limits<float>::quiet_NaN();
    b.values[1] = 0.0f;
    EXPECT_TRUE(a == b);
}

TEST(TransientView, NewCapturesCrossFadeAndGhostsFadeAway)
{
    TransientView view;
    offer(view, 0.5);
    view.pollTransients(1.0);
    offer(view, 0.5);
    view.pollTransients(1.5);
    EXPECT_EQ(view.crossFade(1.5), 0.0f);
    EXPECT_NEAR(view.crossFade(1.575), 0.5f, 1e-5f);
    EXPECT_EQ(view.crossFade(1.7), 1.0f);
    EXPECT_NEAR(view.ghostOpacity(0, 1.5), 0.3f, 1e-6f);
    EXPECT_NEAR(view.ghostOpacity(0, 2.3), 0.3f * std::exp(-1.0f), 1e-6f);
    // Not drawn once below 0.02: 0.8·ln 15 ≈ 2.17 s after it stopped being current.
    EXPECT_GT(view.ghostOpacity(0, 1.5 + 2.16), 0.02f);
    EXPECT_LT(view.ghostOpacity(0, 1.5 + 2.18), 0.02f);
}

TEST(TransientView, WaitsForATransientThenShowsItsRiseAndDepth)
{
    TransientView view;
    juce::Image image(juce::Image::ARGB, 1159, 736, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(0.5f));

    test::RecordingPainter compact;
    view.drawTransientView(g, compact, TransientView::Layout::compact, 48000.0);
    EXPECT_TRUE(compact.saw("5 ms/div"));
    EXPECT_TRUE(compact.saw("waiting for a transient"));

    // A shallow capture shows its depth but no rise.
    view.offerTransient(*test::rampCapture(48000.0f, 960, 96, 0.0f, -0.3f, 10.0));
    view.pollTransients(1.0);
    test::RecordingPainter full;
    view.drawTransientView(g, full, TransientView::Layout::full, 48000.0);
    EXPECT_TRUE(full.saw("GR under 0.5 dB"));
    EXPECT_TRUE(full.saw("GR " + juce::String::charToString(juce::juce_wchar(0x2212)) + "0.3 dB"));
    EXPECT_FALSE(full.saw("waiting for a transient"));
}

TEST(TransientView, RenderingsAreCachedAndOlderGhostsKeepOnlyTheirOutline)
{
    TransientView view;
    test::RecordingPainter painter;
    juce::Image image(juce::Image::ARGB, 1159, 736, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(0.5f));

    offer(view, 0.5);
    view.pollTransients(1.0);
    view.pollTransients(1.2); // past the cross-fade
    view.drawTransientView(g, painter, TransientView::Layout::full, 48000.0);
    EXPECT_TRUE(view.hasFullRendering(view.current(), TransientView::Layout::full));
    EXPECT_FALSE(view.hasFullRendering(view.current(), TransientView::Layout::compact));

    offer(view, 0.5);
    view.pollTransients(2.0);
    // The previous capture keeps its image for the cross-fade; the new one has none yet.
    EXPECT_TRUE(view.hasFullRendering(view.ghost(0), TransientView::Layout::full));
    EXPECT_FALSE(view.hasFullRendering(view.current(), TransientView::Layout::full));
    view.pollTransients(2.1); // a third of the way through the cross-fade: both are drawn
    view.drawTransientView(g, painter, TransientView::Layout::full, 48000.0);
    EXPECT_TRUE(view.hasFullRendering(view.current(), TransientView::Layout::full));
    offer(view, 0.5);
    view.pollTransients(3.0);
    EXPECT_FALSE(view.hasFullRendering(view.ghost(1), TransientView::Layout::full));
    EXPECT_TRUE(view.hasFullRendering(view.ghost(0), TransientView::Layout::full));

    // The capture is drawn: the plot is no longer blank.
    int lit = 0;
    const auto plot = (TransientView::fullPlot * 0.5f).toNearestInt();
    for (int y = plot.getY(); y < plot.getBottom(); ++y)
        for (int x = plot.getX(); x < plot.getRight(); ++x)
            lit += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(lit, 1000);
}

} // namespace
} // namespace korvane
