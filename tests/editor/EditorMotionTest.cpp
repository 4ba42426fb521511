// The editor in motion: frames drain the processor's telemetry into the needle, the history and the
// transient view, repaint only what can have changed, and follow a host's state load at once.
#include "EditorRig.h"
#include "Signals.h"
#include "processor/ParameterIds.h"

#include <SkinLayout.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace korvane::test
{
namespace
{

constexpr double sampleRate = 48000.0;
constexpr int samplesPerFrame = 800; // 1/60 s

// An editor rig whose processor runs: audio goes through in 1/60 s blocks, and after each block
// every open editor runs one frame on a clock of its own.
struct PlayingRig : EditorRig
{
    PlayingRig()
    {
        editor.reset(); // the editor opens on a prepared processor, as in a host
        processor.setRateAndBufferSizeDetails(sampleRate, samplesPerFrame);
        processor.prepareToPlay(sampleRate, samplesPerFrame);
        open();
        // Only this clock drives frames: a display or timer frame in between, at wall-clock time,
        // would take the changes the test looks for.
        editor->getFrameClock().stop();
    }

    void play(const std::vector<float>& signal, std::vector<SkinEditor*> editors = {})
    {
        if (editors.empty())
            editors.push_back(editor.get());
        juce::MidiBuffer midi;
        std::vector<float> left(samplesPerFrame), right(samplesPerFrame);
        for (size_t start = 0; start + samplesPerFrame <= signal.size(); start += samplesPerFrame)
        {
            std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(start), samplesPerFrame, left.begin());
            right = left;
            float* channels[2] = {left.data(), right.data()};
            juce::AudioBuffer<float> buffer(channels, 2, samplesPerFrame);
            processor.processBlock(buffer, midi);
            frame(editors);
        }
    }

    void frame(const std::vector<SkinEditor*>& editors)
    {
        for (auto* e : editors)
            e->advanceFrame(clock, clock);
        clock += 1.0 / 60.0;
    }
    void frame() { frame({editor.get()}); }

    double clock = 1.0;
};

juce::MemoryBlock stateWith(bool analyzer, int span)
{
    KorvaneProcessor source;
    source.parameters.state.setProperty("analyzer", analyzer, nullptr);
    source.parameters.state.setProperty("histSpan", span, nullptr);
    juce::MemoryBlock blob;
    source.getStateInformation(blob);
    return blob;
}

// The gain-reduction red, also where a one-pixel line blends half into the cream face.
bool isRed(juce::Colour c)
{
    return c.getRed() > c.getGreen() + 50 && c.getRed() > c.getBlue() + 50;
}

// Red pixels inside a panel rectangle of a picture painted at scale 0.5.
int redPixelsIn(const juce::Image& image, const skin::Rect& r)
{
    int count = 0;
    for (int y = juce::roundToInt(r.y * 0.5f); y < juce::roundToInt(r.bottom() * 0.5f); ++y)
        for (int x = juce::roundToInt(r.x * 0.5f); x < juce::roundToInt(r.right() * 0.5f); ++x)
            count += isRed(image.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

bool isDark(juce::Colour c)
{
    return c.getRed() + c.getGreen() + c.getBlue() < 200;
}

juce::Colour pixelAtPanel(const juce::Image& image, float x, float y, float scale = 0.5f)
{
    return image.getPixelAt(juce::roundToInt(x * scale), juce::roundToInt(y * scale));
}

TEST(EditorMotion, AHostStateLoadChangesSpanAndAnalyzerWithinOneFrame)
{
    struct Case
    {
        bool shownBefore;
        int spanBefore;
        bool shownAfter;
        int spanAfter;
    };
    const Case cases[] = {{false, 10, true, 5}, {true, 5, false, 20}, {true, 10, true, 20}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.shownBefore ? "shown " : "hidden ") + juce::String(c.spanBefore) +
                     " s -> " + (c.shownAfter ? "shown " : "hidden ") + juce::String(c.spanAfter) + " s");
        EditorRig rig;
        const auto before = stateWith(c.shownBefore, c.spanBefore);
        rig.editor.reset();
        rig.processor.setStateInformation(before.getData(), static_cast<int>(before.getSize()));
        rig.open();
        rig.editor->advanceFrame(1.0, 1.0);
        rig.paint();
        ASSERT_EQ(rig.editor->getHistorySpan(), c.spanBefore);

        // The host recalls another project while the editor stays open.
        const auto after = stateWith(c.shownAfter, c.spanAfter);
        rig.processor.setStateInformation(after.getData(), static_cast<int>(after.getSize()));
        EXPECT_EQ(rig.editor->getHistorySpan(), c.spanBefore) << "nothing changes between frames";
        rig.editor->advanceFrame(1.0 + 1.0 / 60.0, 1.0 + 1.0 / 60.0);
        EXPECT_EQ(rig.editor->isAnalyzerVisible(), c.shownAfter);
        EXPECT_EQ(rig.editor->getHeight(), c.shownAfter ? 736 : 496);
        EXPECT_EQ(rig.editor->getHistorySpan(), c.spanAfter);
        EXPECT_TRUE(rig.editor->isBackgroundDirty());
        EXPECT_TRUE(rig.editor->getFrameRepaints().containsRectangle(rig.editor->getLocalBounds()))
            << "the whole editor is repainted";

        // The painted strip lights the loaded span's button.
        if (c.shownAfter)
        {
            const auto image = rig.paint();
            for (const auto& button : skin::spanButtons)
            {
                const auto colour =
                    pixelAtPanel(image, button.rect.x + 8.0f, button.rect.y + button.rect.h / 2.0f);
                EXPECT_EQ(colour.getBlue() < 160, button.seconds == c.spanAfter) << button.seconds << " s";
            }
        }
    }
}

TEST(EditorMotion, FramesDrainTheTelemetryIntoTheNeedleHistoryAndTransientView)
{
    PlayingRig rig;
    rig.set(ids::input, 0.8f);
    rig.play(drumHits(48000 * 3, 24000, 0.7f)); // a hit every 0.5 s

    auto& editor = *rig.editor;
    const auto& telemetry = rig.processor.telemetry;
    EXPECT_EQ(telemetry.historyReady(), 0) << "every frame takes what is ready";
    EXPECT_EQ(telemetry.transientsReady(), 0);
    EXPECT_EQ(editor.getTelemetryReader().history().total(), 3 * 750);
    // The view trails the newest point by its lag, no more than a quarter of a second.
    EXPECT_GT(editor.getHistoryView().viewPosition(), 3 * 750 - 190);

    // Hits compress: the 3 s readout and the marker show several dB; the needle is below 0 VU.
    EXPECT_LT(editor.getHistoryView().grMax3s, -3.0f);
    EXPECT_TRUE(editor.getVuMeter().showsMarker(VuMeter::gainReduction));
    EXPECT_FLOAT_EQ(editor.getVuMeter().markerDb(), editor.getHistoryView().grMax3s);
    EXPECT_LT(editor.getVuMeter().position(), VuMeter::positionForVu(0.0));

    // Six hits, a capture shown with the earlier ones as ghosts, and their rise measured.
    const auto& transients = editor.getTransientView();
    EXPECT_EQ(transients.current().length, 960);
    EXPECT_GE(transients.ghosts(), 4);
    EXPECT_TRUE(transients.analysis().valid);
    EXPECT_GE(transients.risesCounted(), 5);
}

TEST(EditorMotion, OnTheOutputScalesTheNeedleReadsTheMeanLevel)
{
    // Bypassed, the output is the input: a sine at -18 dBFS RMS reads 0 VU in +4 and -4 in +8.
    struct Case
    {
        float meter;
        double vu;
    };
    for (const auto& c : {Case{1.0f, 0.0}, Case{2.0f, -4.0}})
    {
        PlayingRig rig;
        rig.set(ids::bypass, 1.0f);
        rig.set(ids::meter, c.meter);
        rig.play(sine(997.0, std::sqrt(2.0) * fromDb(-18.0), sampleRate, 48000 * 2));
        EXPECT_NEAR(rig.editor->getVuMeter().position(), VuMeter::positionForVu(c.vu), 0.01) << c.meter;
    }
}

TEST(EditorMotion, AFrameRepaintsARegionOnlyWhenWhatItShowsChanged)
{
    PlayingRig rig;
    auto& editor = *rig.editor;
    const auto within = [&](juce::Rectangle<float> panelArea, juce::Rectangle<int> area)
    { return (panelArea * editor.skinScale()).expanded(3.0f).contains(area.toFloat()); };
    const auto& repaints = editor.getFrameRepaints();

    // At rest, with no audio, nothing moves and no frame paints, whatever the windows show.
    struct Case
    {
        bool analyzer;
        int vuClicks;
    };
    for (const auto& c : {Case{false, 0}, Case{false, 1}, Case{false, 2}, Case{true, 0}})
    {
        SCOPED_TRACE(juce::String(c.analyzer ? "analyzer " : "") + "VU display " + juce::String(c.vuClicks));
        PlayingRig quiet;
        for (int i = 0; i < c.vuClicks; ++i)
            quiet.clickPanel({skin::vuFace.x + 40.0f, skin::vuFace.y + 40.0f});
        quiet.editor->setAnalyzerVisible(c.analyzer);
        for (int i = 0; i < 3; ++i)
            quiet.frame(); // the first frames paint the level-match box and take the pictures
        for (int i = 0; i < 60; ++i)
        {
            quiet.frame();
            ASSERT_TRUE(quiet.editor->getFrameRepaints().isEmpty()) << "frame " << i;
        }
    }

    // MATCH on: its box once, then only when the learned value moves by a tenth of a dB.
    rig.frame();
    rig.set(ids::match, 1.0f);
    EditorRig::pumpMessages();
    rig.frame();
    ASSERT_EQ(repaints.getNumRectangles(), 1);
    EXPECT_TRUE(within(LevelMatchDisplay::box, repaints.getRectangle(0)));
    rig.frame();
    EXPECT_TRUE(repaints.isEmpty());

    // Drums: the needle swings every frame, and with the strip open its trace scrolls; the
    // readouts' line is repainted only when one of its texts changes.
    editor.setAnalyzerVisible(true);
    rig.set(ids::input, 0.8f);
    const auto trace = HistoryView::traceArea(HistoryView::historyPlot, HistoryView::Style::full);
    int readoutRepaints = 0, frames = 0;
    const auto hits = drumHits(48000 * 2, 12000, 0.7f);
    for (size_t start = 0; start + samplesPerFrame <= hits.size(); start += samplesPerFrame, ++frames)
    {
        rig.play({hits.begin() + static_cast<std::ptrdiff_t>(start),
                  hits.begin() + static_cast<std::ptrdiff_t>(start + samplesPerFrame)});
        bool vu = false, scrolled = false;
        for (const auto& area : repaints)
        {
            EXPECT_FALSE(area.contains(editor.getLocalBounds())) << "never the whole editor";
            vu = vu || within(editor.getVuFaceRect(), area);
            scrolled = scrolled || within(trace, area);
            readoutRepaints += within(HistoryView::readoutArea(), area) ? 1 : 0;
        }
        if (frames > 30)
        {
            EXPECT_TRUE(vu) << frames;
            EXPECT_TRUE(scrolled) << frames;
        }
    }
    // The readouts change at most at each 0.2 s step.
    EXPECT_GT(readoutRepaints, 0);
    EXPECT_LE(readoutRepaints, frames / 12 + 1);
}

// A window repaints only what each frame asks for and keeps the rest of its picture; the picture
// must be the one a whole repaint would show, in every display of the VU window and the strip,
// while drums play and while their traces fade out.
TEST(EditorMotion, RepaintingOnlyTheRequestedRegionsShowsWhatAWholePaintShows)
{
    struct Case
    {
        bool analyzer;
        int vuClicks;
        float scale;
    };
    for (const auto& c :
         {Case{true, 0, 1.0f}, Case{true, 0, 2.0f}, Case{false, 1, 1.0f}, Case{false, 2, 2.0f}})
    {
        SCOPED_TRACE(juce::String(c.analyzer ? "analyzer " : "") + "VU display " + juce::String(c.vuClicks) +
                     " at scale " + juce::String(c.scale));
        PlayingRig rig;
        auto& editor = *rig.editor;
        for (int i = 0; i < c.vuClicks; ++i)
            rig.clickPanel({skin::vuFace.x + 40.0f, skin::vuFace.y + 40.0f});
        editor.setAnalyzerVisible(c.analyzer);
        rig.set(ids::input, 0.8f);

        const auto paint = [&](juce::Image& canvas, const juce::RectangleList<int>* regions)
        {
            juce::Graphics g(canvas);
            g.addTransform(juce::AffineTransform::scale(c.scale));
            if (regions != nullptr)
                g.reduceClipRegion(*regions);
            editor.paintEntireComponent(g, false);
        };
        const auto wholePicture = [&]
        {
            juce::Image whole(juce::Image::ARGB,
                              juce::roundToInt(static_cast<float>(editor.getWidth()) * c.scale),
                              juce::roundToInt(static_cast<float>(editor.getHeight()) * c.scale), true);
            paint(whole, nullptr);
            return whole;
        };
        auto window = wholePicture();

        const auto drums = drumHits(48000 * 3, 12000, 0.7f);
        std::vector<float> signal(drums);
        signal.resize(drums.size() + 48000 * 3, 0.0f); // then three seconds of silence: fades and ghosts end
        int checked = 0;
        for (size_t start = 0; start + samplesPerFrame <= signal.size(); start += samplesPerFrame)
        {
            rig.play({signal.begin() + static_cast<std::ptrdiff_t>(start),
                      signal.begin() + static_cast<std::ptrdiff_t>(start + samplesPerFrame)});
            if (!editor.getFrameRepaints().isEmpty())
                paint(window, &editor.getFrameRepaints());
            if ((start / samplesPerFrame) % 37 == 36)
            {
                const auto whole = wholePicture();
                const juce::Image::BitmapData a(window, juce::Image::BitmapData::readOnly);
                const juce::Image::BitmapData b(whole, juce::Image::BitmapData::readOnly);
                int differing = 0;
                for (int y = 0; y < a.height; ++y)
                    differing += std::memcmp(a.getLinePointer(y), b.getLinePointer(y),
                                             static_cast<size_t>(a.width * a.pixelStride)) != 0;
                ASSERT_EQ(differing, 0) << "rows differ after " << start / samplesPerFrame << " frames";
                ++checked;
            }
        }
        EXPECT_GE(checked, 9);
    }
}

TEST(EditorMotion, TwoEditorsOnOneProcessorBothSeeEveryRecord)
{
    PlayingRig rig;
    rig.set(ids::input, 0.8f);
    SkinEditor second(rig.processor);
    rig.play(drumHits(48000 * 2, 24000, 0.7f), {rig.editor.get(), &second});
    for (auto* e : {rig.editor.get(), &second})
    {
        EXPECT_GT(e->getHistoryView().viewPosition(), 2 * 750 - 190);
        EXPECT_EQ(e->getTransientView().current().length, 960);
        EXPECT_GE(e->getTransientView().ghosts(), 2);
    }
}

TEST(EditorMotion, TheVuWindowDrawsTheNeedleTheHistoryAndTheTransient)
{
    PlayingRig rig;
    rig.set(ids::input, 0.8f);
    rig.play(drumHits(48000 * 3, 12000, 0.7f));
    auto& editor = *rig.editor;

    // Needle: dark along its angle, 200 panel pixels out from the pivot.
    {
        const auto image = rig.paint();
        const double angle = VuMeter::angleFor(editor.getVuMeter().position());
        const float x = skin::vuPivot.x + 200.0f * static_cast<float>(std::sin(angle));
        const float y = skin::vuPivot.y - 200.0f * static_cast<float>(std::cos(angle));
        EXPECT_TRUE(isDark(pixelAtPanel(image, x, y)));
    }

    // The graphs: red curves reaching below 2 dB of reduction, where nothing red is printed.
    auto belowTwoDb = skin::vuGraph;
    belowTwoDb.y += belowTwoDb.h * 2.0f / 24.0f;
    belowTwoDb.h -= belowTwoDb.h * 2.0f / 24.0f;

    rig.clickPanel({skin::vuFace.x + 40.0f, skin::vuFace.y + 40.0f});
    ASSERT_EQ(editor.getVuDisplayMode(), 1);
    rig.frame();
    EXPECT_GT(redPixelsIn(rig.paint(), belowTwoDb), 100) << "history";

    rig.clickPanel({skin::vuFace.x + 40.0f, skin::vuFace.y + 40.0f});
    ASSERT_EQ(editor.getVuDisplayMode(), 2);
    rig.play(drumHits(48000, 12000, 0.7f));
    EXPECT_GT(redPixelsIn(rig.paint(), belowTwoDb), 100) << "transient";

    // Without audio both graphs stay flat at 0 dB.
    PlayingRig quiet;
    for (int mode = 1; mode <= 2; ++mode)
    {
        quiet.clickPanel({skin::vuFace.x + 40.0f, skin::vuFace.y + 40.0f});
        quiet.frame();
        EXPECT_EQ(redPixelsIn(quiet.paint(), belowTwoDb), 0) << mode;
    }
}

} // namespace
} // namespace korvane::test
