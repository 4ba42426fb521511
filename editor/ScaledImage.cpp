#include "editor/ScaledImage.h"

#include "editor/SkinImageStore.h"

#include <cmath>
#include <cstring>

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

// One side's length after a halving step towards target: half of it, or for an odd length whose
// target is the half rounded up, that; 0 when no halving step fits.
int halvedLength(int length, int target)
{
    const int half = length / 2, halfUp = (length + 1) / 2;
    if (half >= target)
        return half;
    return halfUp == target && halfUp < length ? halfUp : 0;
}

// A copy of the image grown to width x height, its last column and row repeated into the growth.
juce::Image grownCopy(const juce::Image& from, int width, int height)
{
    juce::Image grown(juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g(grown);
        g.drawImageAt(from, 0, 0);
    }
    const juce::Image::BitmapData pixels(grown, juce::Image::BitmapData::readWrite);
    if (width > from.getWidth())
        for (int y = 0; y < from.getHeight(); ++y)
            for (int x = from.getWidth(); x < width; ++x)
                std::memcpy(pixels.getPixelPointer(x, y), pixels.getPixelPointer(from.getWidth() - 1, y),
                            static_cast<size_t>(pixels.pixelStride));
    for (int y = from.getHeight(); y < height; ++y)
        std::memcpy(pixels.getLinePointer(y), pixels.getLinePointer(from.getHeight() - 1),
                    static_cast<size_t>(width * pixels.pixelStride));
    return grown;
}

// One halving step: the image, grown by its last column and row where the half rounds up (so that
// every pixel of the half is the mean of a whole 2 x 2 block, the edge's block repeating the
// edge), drawn at halfWidth x halfHeight. When the grown rows halve exactly, the grown copy is made
// and drawn a band of rows at a time: each pixel of the half reads one 2 x 2 block, inside one
// band, so the bands give the same pixels without a copy of the whole image (9 MB for the panel's
// 991 rows at 1x).
juce::Image halved(const juce::Image& from, int halfWidth, int halfHeight)
{
    const int width = std::max(from.getWidth(), 2 * halfWidth);
    const int height = std::max(from.getHeight(), 2 * halfHeight);
    if (width == from.getWidth() && height == from.getHeight())
        return resampled(from, halfWidth, halfHeight, juce::Graphics::mediumResamplingQuality);
    if (height != 2 * halfHeight)
        return resampled(grownCopy(from, width, height), halfWidth, halfHeight,
                         juce::Graphics::mediumResamplingQuality);

    constexpr int bandRows = 32; // rows of the half per band
    juce::Image to(juce::Image::ARGB, halfWidth, halfHeight, true);
    juce::Graphics g(to);
    g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
    const auto columnScale = static_cast<float>(halfWidth) / static_cast<float>(width);
    for (int first = 0; first < halfHeight; first += bandRows)
    {
        const int rows = std::min(bandRows, halfHeight - first), top = 2 * first;
        const auto part =
            from.getClippedImage({0, top, from.getWidth(), std::min(from.getHeight(), top + 2 * rows) - top});
        g.drawImageTransformed(
            grownCopy(part, width, 2 * rows),
            juce::AffineTransform::scale(columnScale, 0.5f).translated(0.0f, static_cast<float>(first)));
    }
    return to;
}

} // namespace

ScaledImage::ScaledImage(juce::Image sourceImage)
    : source_(std::move(sourceImage)), width_(source_.isValid() ? source_.getWidth() : 0),
      height_(source_.isValid() ? source_.getHeight() : 0)
{
}

ScaledImage::ScaledImage(std::shared_ptr<SkinImageStore> skinImages, int index)
    : store_(std::move(skinImages)), storeIndex_(index), width_(store_->width(index)),
      height_(store_->height(index))
{
}

juce::Image ScaledImage::getSource() const
{
    return store_ != nullptr ? store_->decode(storeIndex_) : source_;
}

const juce::Image& ScaledImage::at(float k)
{
    if (copyScale_ != 0.0f && std::abs(k - copyScale_) <= 1.0e-4f)
        return copy_;
    copyScale_ = k;
    copy_ = {}; // let the store drop the copy of the last scale if no one else holds it
    copy_ = store_ != nullptr ? store_->at(storeIndex_, k) : resample(source_, k);
    return copy_;
}

juce::Image ScaledImage::resample(const juce::Image& source, float k)
{
    if (!source.isValid() || std::abs(k - 1.0f) < 1.0e-4f)
        return source;

    const int targetWidth = std::max(1, juce::roundToInt(static_cast<float>(source.getWidth()) * k));
    const int targetHeight = std::max(1, juce::roundToInt(static_cast<float>(source.getHeight()) * k));
    // Each halving averages 2 x 2 source pixels exactly: the bilinear sample of a pixel centre
    // falls midway between four source pixels. An odd side halves to its half rounded up when that
    // is the target (the panel's 991 rows at 1x), the missing row repeating the last.
    juce::Image current = source;
    for (;;)
    {
        const int halfWidth = halvedLength(current.getWidth(), targetWidth);
        const int halfHeight = halvedLength(current.getHeight(), targetHeight);
        if (halfWidth == 0 || halfHeight == 0)
            break;
        current = halved(current, halfWidth, halfHeight);
    }
    if (current.getWidth() == targetWidth && current.getHeight() == targetHeight)
        return current;
    return resampled(current, targetWidth, targetHeight, juce::Graphics::highResamplingQuality);
}

} // namespace korvane
