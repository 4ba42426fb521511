// Cost of the editor's drawing on the software renderer: a full background render (what a
// change of meter mode, a switched sidechain or opening the analyzer costs once), a steady frame
// that repaints the seven knobs and the VU window over the cached background, and a frame of the
// editor in motion (telemetry intake, needle, history and transient view, and the paint of every
// region that frame repaints) while drums play, at device scales 1 and 2. A 60 Hz display leaves
// 16.7 ms per frame for everything; the editor runs at most 75 frames per second.
#include "editor/SkinEditor.h"
#include "processor/KorvaneProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{

using korvane::SkinEditor;

struct OpenEditor
{
    explicit OpenEditor(bool analyzer)
    {
        processor.parameters.state.setProperty("analyzer", analyzer, nullptr);
        editor = std::make_unique<SkinEditor>(processor);
        editor->setVisible(true);
    }

    // What a window's repaint of these regions runs, on a display of the given scale.
    void paint(juce::Image& target, float deviceScale, const juce::RectangleList<int>& regions)
    {
        juce::Graphics g(target);
        g.addTransform(juce::AffineTransform::scale(deviceScale));
        g.reduceClipRegion(regions);
        editor->paintEntireComponent(g, false);
    }

    // The regions one display frame repaints: each knob's sprite square and the VU window.
    juce::RectangleList<int> frameRegions() const
    {
        const float s = editor->skinScale();
        juce::RectangleList<int> regions;
        for (int i = 0; i < SkinEditor::numKnobs; ++i)
            regions.add((editor->getKnob(i).spriteArea() * s).getSmallestIntegerContainer().expanded(1));
        regions.add((editor->getVuFaceRect() * s).getSmallestIntegerContainer().expanded(2));
        return regions;
    }

    // Each click on the VU face steps its display: needle, history, transient.
    void clickVuFace(int times)
    {
        const auto at = editor->getVuFaceRect().getCentre() * editor->skinScale();
        for (int i = 0; i < times; ++i)
        {
            const auto now = juce::Time::getCurrentTime();
            editor->mouseDown(juce::MouseEvent(
                juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                juce::MouseInputSource::defaultTiltY, editor.get(), editor.get(), now, at, now, 1, false));
        }
    }

    juce::Image canvas(float deviceScale) const
    {
        return juce::Image(juce::Image::ARGB,
                           juce::roundToInt(static_cast<float>(editor->getWidth()) * deviceScale),
                           juce::roundToInt(static_cast<float>(editor->getHeight()) * deviceScale), true);
    }

    korvane::KorvaneProcessor processor;
    std::unique_ptr<SkinEditor> editor;
};

// args: device scale, analyzer shown (0/1), first render at this scale (0: the skin images are
// already resampled for it, as after a change of meter mode; 1: the window just moved to a display
// of this scale, so the panel and knob images are resampled too)
void backgroundRender(benchmark::State& state)
{
    const float scale = static_cast<float>(state.range(0));
    const bool firstAtScale = state.range(2) != 0;
    OpenEditor open(state.range(1) != 0);
    auto target = open.canvas(scale);
    auto elsewhere = open.canvas(1.5f);
    const juce::RectangleList<int> onePixel(juce::Rectangle<int>(0, 0, 1, 1));
    for (auto _ : state)
    {
        if (firstAtScale)
        {
            state.PauseTiming();
            open.paint(elsewhere, 1.5f, onePixel);
            state.ResumeTiming();
        }
        open.editor->resized(); // marks the background for rendering again
        open.paint(target, scale, onePixel);
    }
    const auto& cache = open.editor->getBackground();
    state.SetLabel((juce::String(cache.getWidth()) + " x " + juce::String(cache.getHeight())).toStdString());
}

// args: device scale, knobs turning (0: steady, as in a frame where only the meter moves; 1: all
// seven knobs move every frame, each sprite drawn again)
void framePaint(benchmark::State& state)
{
    const float scale = static_cast<float>(state.range(0));
    const bool turning = state.range(1) != 0;
    OpenEditor open(false);
    auto target = open.canvas(scale);
    const auto regions = open.frameRegions();
    open.paint(target, scale, regions); // background, sprites and faces cached
    double position = 0.1;
    for (auto _ : state)
    {
        if (turning)
        {
            position = position > 0.9 ? 0.1 : position + 0.003;
            for (int i = 0; i < SkinEditor::numKnobs; ++i)
            {
                auto& knob = open.editor->getKnob(i);
                knob.setValue(knob.proportionOfLengthToValue(position), juce::dontSendNotification);
            }
        }
        open.paint(target, scale, regions);
    }
}

// Drums for the editor to meter: a 150 Hz body with a click every quarter second, 12 s long.
std::vector<float> drumHits()
{
    std::vector<float> x(48000 * 12);
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double t = static_cast<double>(n % 12000) / 48000.0;
        x[n] = static_cast<float>(0.8 * std::exp(-t / 0.05) * std::sin(2.0 * std::numbers::pi * 150.0 * t) +
                                  0.25 * std::exp(-t / 0.002));
    }
    return x;
}

// args: device scale, analyzer shown (0/1), VU display (0 needle, 1 history, 2 transient; the
// needle while the analyzer is shown). Each iteration plays 1/60 s of drums through the processor
// (not timed: that is the audio thread's work), then times one frame: advanceFrame and the paint of
// exactly the regions it asked to repaint.
void motionFrame(benchmark::State& state)
{
    const float scale = static_cast<float>(state.range(0));
    OpenEditor open(state.range(1) != 0);
    open.clickVuFace(static_cast<int>(state.range(2)));
    auto& processor = open.processor;
    constexpr int block = 800;
    processor.setRateAndBufferSizeDetails(48000.0, block);
    processor.prepareToPlay(48000.0, block);

    const auto drums = drumHits();
    std::vector<float> left(block), right(block);
    juce::MidiBuffer midi;
    size_t position = 0;
    double clock = 1.0;
    auto target = open.canvas(scale);
    const auto play = [&]
    {
        std::copy_n(drums.begin() + static_cast<std::ptrdiff_t>(position), block, left.begin());
        right = left;
        position = (position + block) % drums.size();
        float* channels[2] = {left.data(), right.data()};
        juce::AudioBuffer<float> buffer(channels, 2, block);
        processor.processBlock(buffer, midi);
    };
    const auto frame = [&]
    {
        open.editor->advanceFrame(clock, clock);
        clock += 1.0 / 60.0;
        open.paint(target, scale, open.editor->getFrameRepaints());
    };
    // Ten seconds in: a full history, six ghosts and every cache warm.
    for (int i = 0; i < 600; ++i)
    {
        play();
        frame();
    }
    double travel = 0.0, lastPosition = open.editor->getVuMeter().position();
    for (auto _ : state)
    {
        state.PauseTiming();
        play();
        state.ResumeTiming();
        frame();
        travel += std::abs(open.editor->getVuMeter().position() - lastPosition);
        lastPosition = open.editor->getVuMeter().position();
    }
    // How far the needle swung per frame on average, in full-scale units: it is moving.
    state.counters["needleTravel"] = travel / static_cast<double>(state.iterations());
    state.counters["grMax3sDb"] = open.editor->getHistoryView().grMax3s;
}

} // namespace

BENCHMARK(backgroundRender)
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({2, 1, 0})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({2, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(framePaint)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(motionFrame)
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({1, 0, 2})
    ->Args({2, 0, 2})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework; // the editor's components need a message manager
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
