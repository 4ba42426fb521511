#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace korvane
{

// A skin image and one copy resampled for the device scale it is drawn at. The skin is authored
// at twice its default on-screen size, so the copy is normally a reduction; reducing in halving
// steps keeps every source pixel in the average, where one bilinear pass would skip most of them.
class SkinImageStore;

class ScaledImage
{
  public:
    ScaledImage() = default;
    explicit ScaledImage(juce::Image sourceImage);
    // Image `index` of the skin, its copies made by the store that all open editors share.
    ScaledImage(std::shared_ptr<SkinImageStore> skinImages, int index);

    // The image at k image pixels per source pixel. Within 1e-4 of the last k the copy is
    // reused; at a scale of 1 it is the source itself. An image that failed to decode stays empty.
    const juce::Image& at(float k);

    // The decoded source (a skin image is decoded afresh: the store keeps only scaled copies).
    juce::Image getSource() const;
    // The image's place in the shared store's table, -1 for an image of its own.
    int skinIndex() const noexcept { return storeIndex_; }
    const std::shared_ptr<SkinImageStore>& skinImages() const noexcept { return store_; }
    int getWidth() const noexcept { return width_; }
    int getHeight() const noexcept { return height_; }

    // The copy of `source` at k image pixels per source pixel: `source` itself at 1, else halving
    // steps and one final resampling.
    static juce::Image resample(const juce::Image& source, float k);

  private:
    juce::Image source_, copy_;
    std::shared_ptr<SkinImageStore> store_;
    int storeIndex_ = -1;
    int width_ = 0, height_ = 0;
    float copyScale_ = 0.0f;
};

} // namespace korvane
