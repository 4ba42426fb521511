// Cost of one frame of the editor's moving parts, drawn as the editor's per-frame layer draws
// them: the VU window with a moving needle and the analyzer strip (history trace with readouts,
// transient view with ghosts), over a blit of the static layer, at display scales 1 and 2 of the
// default 1159-pixel-wide window. Text goes through cached glyph outlines without the editor's
// text-image cache, so the figures are an upper bound of what the editor spends.
#include "HistoryView.h"
#include "KorvaneProcessor.h"
#include "TelemetryReader.h"
#include "TransientView.h"
#include "VuMeter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <map>
#include <numbers>

namespace
{

using namespace korvane;

// Glyph outlines of the system's sans typeface, cached per text and height.
struct OutlinePainter : SkinPainter
{
    std::map<std::pair<juce::String, float>, juce::Path> paths;

    void drawSkinText(juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height,
                      juce::Colour colour, float strokeWidth, float xAnchor, float) override
    {
        auto& path = paths[{text, height}];
        if (path.isEmpty())
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText(juce::Font(height), text, 0.0f, 0.0f);
            glyphs.createPath(path);
        }
        const auto b = path.getBounds();
        const auto placed = juce::AffineTransform::translation(centre.x - (b.getX() + b.getWidth() * xAnchor),
                                                               centre.y - (b.getY() + b.getHeight() / 2.0f));
        g.setColour(colour);
        g.fillPath(path, placed);
        if (strokeWidth > 0.0f)
            g.strokePath(path, juce::PathStrokeType(strokeWidth), placed);
    }
    void drawPillButton(juce::Graphics& g, juce::Rectangle<float> rect, const juce::String&, bool,
                        float) override
    {
        g.fillRoundedRectangle(rect, rect.getHeight() / 2.0f);
    }
};

struct Scene
{
    juce::ScopedJuceInitialiser_GUI framework;
    KorvaneProcessor processor;
    std::shared_ptr<TelemetryReader> reader;
    std::unique_ptr<TransientView> transients;
    std::unique_ptr<HistoryView> history;
    VuMeter vu;
    OutlinePainter painter;
    double now = 1.0;

    Scene()
    {
        processor.setRateAndBufferSizeDetails(48000.0, 800);
        processor.prepareToPlay(48000.0, 800);
        reader = TelemetryReader::shared(processor.telemetry);
        transients = std::make_unique<TransientView>();
        history = std::make_unique<HistoryView>(reader->history());
        reader->addTransientView(*transients);
        // 12 s of hits every quarter second: a full history and six ghosts.
        juce::MidiBuffer midi;
        std::vector<float> l(800), r(800);
        int n = 0;
        for (int frame = 0; frame < 720; ++frame)
        {
            for (int i = 0; i < 800; ++i, ++n)
            {
                const double t = (n % 12000) / 48000.0;
                l[static_cast<size_t>(i)] = static_cast<float>(0.8 * std::exp(-t / 0.05) *
                                                               std::sin(2.0 * std::numbers::pi * 150.0 * t));
            }
            r = l;
            float* channels[2] = {l.data(), r.data()};
            juce::AudioBuffer<float> buffer(channels, 2, 800);
            processor.processBlock(buffer, midi);
            step();
        }
    }

    void step()
    {
        now += 1.0 / 60.0;
        reader->poll();
        history->advanceHistory(1.0 / 60.0);
        vu.refreshMarker(reader->history());
        transients->pollTransients(now);
        history->updateHistoryStats(10);
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// args: display scale (1 or 2)
void motionFrame(benchmark::State& state)
{
    auto& s = scene();
    const float p = static_cast<float>(state.range(0));
    const float skin = 1159.0f / 2318.0f;
    const float d = skin * p;
    juce::Image frame(juce::Image::RGB, static_cast<int>(std::ceil(2318.0f * d)),
                      static_cast<int>(std::ceil(1471.0f * d)), true);
    juce::Image background(juce::Image::RGB, frame.getWidth(), frame.getHeight(), true);
    {
        juce::Graphics g(background);
        g.addTransform(juce::AffineTransform::scale(d));
        HistoryView::drawAnalyzerStatic(g, s.painter, 10, false);
        VuMeter::drawFaceBackground(g, s.painter, VuMeter::gainReduction, 0);
    }
    // The regions the frame repaints: the VU window and the analyzer strip.
    const auto vuArea = (VuMeter::vuFaceRect.expanded(4.0f) * d).getSmallestIntegerContainer();
    const auto stripArea =
        (juce::Rectangle<float>(0.0f, 991.0f, 2318.0f, 480.0f) * d).getSmallestIntegerContainer();
    double target = 0.2;
    for (auto _ : state)
    {
        s.vu.advance(target, 1.0 / 60.0);
        target = target < 0.5 ? 0.8 : 0.2;
        juce::Graphics g(frame);
        for (const auto& area : {vuArea, stripArea})
        {
            juce::Graphics::ScopedSaveState saved(g);
            g.reduceClipRegion(area);
            g.drawImageAt(background, 0, 0);
            g.addTransform(juce::AffineTransform::scale(d));
            if (area == vuArea)
                s.vu.drawFace(g, s.painter, VuMeter::gainReduction, 0, *s.history, *s.transients, d, 48000.0);
            else
            {
                s.history->drawHistoryPanel(g, s.painter, 10, d);
                s.transients->drawTransientView(g, s.painter, TransientView::Layout::full, 48000.0);
            }
        }
        benchmark::DoNotOptimize(frame.getPixelAt(10, 10));
    }
}
BENCHMARK(motionFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
