// Cost of the editor's drawing on the software renderer: a full background render (what a
// change of meter mode, a switched sidechain or opening the analyzer costs once), and a steady
// frame that repaints the seven knobs and the VU window over the cached background, at device
// scales 1 and 2. A 60 Hz display leaves 16.7 ms per frame for everything.
#include "KorvaneProcessor.h"
#include "ParameterIds.h"
#include "SkinEditor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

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
    const auto& cache = open.editor->getBackgroundCache();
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
