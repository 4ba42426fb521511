#include "ScaledImage.h"

#include <cmath>

namespace korvane
{

namespace
{

juce::Image resampled(const juce::Image& from, int width, int height,
                      juce::Graphics::ResamplingQuality quality)
{
    juce::Image to(juce::Image::ARGB, std::max(1, width), std::max(1, height), true);
    juce::Graphics g(to);
    g.setImageResamplingQuality(quality);
    g.drawImage(from, 0, 0, to.getWidth(), to.getHeight(), 0, 0, from.getWidth(), from.getHeight());
    return to;
}

} // namespace

const juce::Image& ScaledImage::at(float k)
{
    if (copyScale != 0.0f && std::abs(k - copyScale) <= 1.0e-4f)
        return copy;
    copyScale = k;
    if (!source.isValid() || std::abs(k - 1.0f) < 1.0e-4f)
    {
        copy = source;
        return copy;
    }

    const int targetWidth = std::max(1, juce::roundToInt(static_cast<float>(source.getWidth()) * k));
    const int targetHeight = std::max(1, juce::roundToInt(static_cast<float>(source.getHeight()) * k));
    // Each halving averages 2 x 2 source pixels exactly: the bilinear sample of a pixel centre
    // falls midway between four source pixels.
    juce::Image current = source;
    while (current.getWidth() >= 2 * targetWidth && current.getHeight() >= 2 * targetHeight)
        current = resampled(current, current.getWidth() / 2, current.getHeight() / 2,
                            juce::Graphics::mediumResamplingQuality);
    if (current.getWidth() == targetWidth && current.getHeight() == targetHeight)
        copy = current;
    else
        copy = resampled(current, targetWidth, targetHeight, juce::Graphics::highResamplingQuality);
    return copy;
}

} // namespace korvane
