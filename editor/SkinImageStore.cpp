#include "editor/SkinImageStore.h"

#include "editor/ScaledImage.h"

#include <KorvaneSkinData.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane
{

namespace
{
const char* resourceData(int index, int& bytes)
{
    bytes = 0;
    return KorvaneSkin::getNamedResource(skin::images[index].resourceName, bytes);
}

// A PNG's size from its header: the signature (8 bytes), the header chunk's length and type
// (8 bytes), then the width and the height as big-endian 32-bit numbers.
juce::Point<int> pngSize(const char* data, int bytes)
{
    if (data == nullptr || bytes < 24)
        return {};
    const auto read = [data](int at)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(data + at);
        return static_cast<int>((static_cast<juce::uint32>(b[0]) << 24) |
                                (static_cast<juce::uint32>(b[1]) << 16) |
                                (static_cast<juce::uint32>(b[2]) << 8) | b[3]);
    };
    return {read(16), read(20)};
}

// Continues the last column and row of `filled` (at the image's top left) across the rest of
// the image, pixel for pixel.
void continueEdges(juce::Image& image, juce::Rectangle<int> filled)
{
    const auto area = image.getBounds();
    if (filled.isEmpty() || filled.contains(area))
        return;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    const auto stride = static_cast<size_t>(pixels.pixelStride);
    for (int y = 0; y < std::min(filled.getBottom(), area.getBottom()); ++y)
        for (int x = filled.getRight(); x < area.getRight(); ++x)
            std::memcpy(pixels.getPixelPointer(x, y), pixels.getPixelPointer(filled.getRight() - 1, y),
                        stride);
    for (int y = filled.getBottom(); y < area.getBottom(); ++y)
        std::memcpy(pixels.getLinePointer(y), pixels.getLinePointer(filled.getBottom() - 1),
                    static_cast<size_t>(area.getRight()) * stride);
}

// A copy only the store still holds belongs to a scale no editor draws at any more.
template <typename Copies> void dropUnheld(Copies& copies)
{
    std::erase_if(copies,
                  [](const auto& c) { return c.image.isValid() && c.image.getReferenceCount() <= 1; });
}
} // namespace

std::shared_ptr<SkinImageStore> SkinImageStore::shared()
{
    static std::weak_ptr<SkinImageStore> current;
    auto store = current.lock();
    if (store == nullptr)
    {
        store = std::make_shared<SkinImageStore>();
        current = store;
    }
    return store;
}

SkinImageStore::SkinImageStore()
{
    for (int i = 0; i < skin::numImages; ++i)
    {
        int bytes = 0;
        const char* data = resourceData(i, bytes);
        sizes_[static_cast<size_t>(i)] = pngSize(data, bytes);
    }
}

juce::Image SkinImageStore::decode(int index) const
{
    int bytes = 0;
    const char* data = resourceData(index, bytes);
    return data != nullptr ? juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(bytes))
                           : juce::Image();
}

juce::Image SkinImageStore::at(int index, float k)
{
    auto& held = copies_[static_cast<size_t>(index)];
    dropUnheld(held);
    for (const auto& c : held)
        if (std::abs(c.scale - k) <= 1.0e-4f)
            return c.image;
    auto image = ScaledImage::resample(decode(index), k);
    held.push_back({k, image});
    return image;
}

juce::Image SkinImageStore::panelBackground(float k)
{
    dropUnheld(panelBackgrounds_);
    for (const auto& c : panelBackgrounds_)
        if (std::abs(c.scale - k) <= 1.0e-4f)
            return c.image;
    const int width = std::max(1, static_cast<int>(std::ceil(skin::panelWidth * k)));
    const int height = std::max(1, static_cast<int>(std::ceil(skin::panelHeight * k)));
    auto panel = ScaledImage::resample(decode(skin::panelImage), k);
    // An opaque copy that fills the background is the background already (the panel at 2x).
    if (panel.isValid() && panel.getFormat() == juce::Image::RGB && panel.getWidth() == width &&
        panel.getHeight() == height)
    {
        panelBackgrounds_.push_back({k, panel});
        return panel;
    }
    // The copy's size is the panel's times the scale rounded, so at some fractional scales it
    // stops a pixel short of the last column or row the panel reaches into (1738 of 1739 columns
    // at 1.5): its edge continues there, where the window would show black.
    juce::Image background(juce::Image::RGB, width, height, true);
    if (panel.isValid())
    {
        {
            juce::Graphics g(background);
            g.drawImageAt(panel, 0, 0);
        }
        continueEdges(background, panel.getBounds());
    }
    panelBackgrounds_.push_back({k, background});
    return background;
}

juce::Typeface::Ptr SkinImageStore::typeface()
{
    if (typeface_ == nullptr)
        typeface_ = juce::Typeface::createSystemTypefaceFor(KorvaneSkin::Inter_ttf,
                                                            static_cast<size_t>(KorvaneSkin::Inter_ttfSize));
    return typeface_;
}

juce::Image SkinImageStore::face(const juce::String& key, const std::function<juce::Image()>& render,
                                 bool& rendered)
{
    std::erase_if(faces_, [](const auto& entry) { return entry.second.getReferenceCount() <= 1; });
    rendered = false;
    auto& image = faces_[key];
    if (!image.isValid())
    {
        image = render();
        rendered = true;
    }
    return image;
}

} // namespace korvane
