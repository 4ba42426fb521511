#pragma once

#include <juce_graphics/juce_graphics.h>

namespace korvane
{

// A skin image and one copy resampled for the device scale it is drawn at. The skin is authored
// at twice its default on-screen size, so the copy is normally a reduction; reducing in halving
// steps keeps every source pixel in the average, where one bilinear pass would skip most of them.
class ScaledImage
{
  public:
    ScaledImage() = default;
    explicit ScaledImage(juce::Image sourceImage) : source(std::move(sourceImage)) {}

    // The image at k image pixels per source pixel. Within 1e-4 of the last k the copy is
    // reused; at a scale of 1 it is the source itself. An image that failed to decode stays empty.
    const juce::Image& at(float k);

    const juce::Image& getSource() const noexcept { return source; }
    int getWidth() const noexcept { return source.isValid() ? source.getWidth() : 0; }
    int getHeight() const noexcept { return source.isValid() ? source.getHeight() : 0; }

  private:
    juce::Image source, copy;
    float copyScale = 0.0f;
};

} // namespace korvane
