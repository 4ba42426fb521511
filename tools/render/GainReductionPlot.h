#pragma once

#include "tools/render/RenderReport.h"

#include <juce_graphics/juce_graphics.h>

namespace korvane
{

// A picture of one render: the gain reduction over time in the upper panel, the input and output
// peak levels below it on the same time axis, so a glance shows what the compressor did and when.
class GainReductionPlot
{
  public:
    explicit GainReductionPlot(const RenderReport& reportToDraw) : report_(reportToDraw) {}

    juce::Image draw(int width = 1600, int height = 900) const;
    bool writePng(const juce::File& file) const;

  private:
    struct Column
    {
        float grDb = 0.0f, inDb = -200.0f, outDb = -200.0f;
    };
    std::vector<Column> columns(int count, double seconds) const;

    const RenderReport& report_;
};

} // namespace korvane
