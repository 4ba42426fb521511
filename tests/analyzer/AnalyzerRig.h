#pragma once

#include "analyzer/HistoryRing.h"
#include "analyzer/SkinPainter.h"
#include "dsp/Telemetry.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace korvane::test
{

// Records every text a view draws (and draws nothing), so tests can read what the user sees.
struct RecordingPainter : SkinPainter
{
    struct Text
    {
        juce::String text;
        juce::Point<float> centre;
        float height;
        juce::Colour colour;
        float xAnchor;
    };
    std::vector<Text> texts;
    std::vector<juce::String> pills;

    void drawSkinText(juce::Graphics&, const juce::String& text, juce::Point<float> centre, float height,
                      juce::Colour colour, float, float xAnchor, float) override
    {
        texts.push_back({text, centre, height, colour, xAnchor});
    }
    void drawPillButton(juce::Graphics&, juce::Rectangle<float>, const juce::String& text, bool isOn,
                        float) override
    {
        pills.push_back(text + (isOn ? " on" : " off"));
    }
    bool saw(const juce::String& text) const
    {
        return std::any_of(texts.begin(), texts.end(), [&](const Text& t) { return t.text == text; });
    }
};

// A capture of n samples whose gain reduction holds at startDb until the trigger (preRoll), then
// falls linearly to deepestDb over rampSamples and stays there; the input is a tone of the given
// amplitude from the trigger on.
inline std::unique_ptr<TransientSnapshot> rampCapture(float sampleRate, int n, int preRoll, float startDb,
                                                      float deepestDb, double rampSamples,
                                                      float amplitude = 0.5f)
{
    auto c = std::make_unique<TransientSnapshot>();
    c->length = n;
    c->preRoll = preRoll;
    c->sampleRate = sampleRate;
    for (int i = 0; i < n; ++i)
    {
        const double t = (i - preRoll) / std::max(rampSamples, 1e-9);
        const double f = std::clamp(t, 0.0, 1.0);
        c->gr[i] = static_cast<float>(startDb + f * (deepestDb - startDb));
        c->input[i] = i < preRoll ? 0.0f : amplitude * static_cast<float>(std::sin(0.3 * i));
    }
    return c;
}

// History points at 750 per second with a constant gain reduction.
inline std::vector<HistoryPoint> steadyPoints(int count, float grDb, float outPeak = 0.25f,
                                              float inPeak = 0.5f)
{
    return std::vector<HistoryPoint>(static_cast<size_t>(count), HistoryPoint{grDb, outPeak, inPeak});
}

inline void append(HistoryRing& ring, const std::vector<HistoryPoint>& points)
{
    ring.append(points.data(), static_cast<int>(points.size()));
}

} // namespace korvane::test
