#include "editor/SkinEditor.h"
#include "editor/SkinImageStore.h"

#include <bit>
#include <cstdint>

namespace korvane
{

void SkinEditor::ImgButton::paintButton(juce::Graphics& g, bool, bool)
{
    const float c = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int state = getToggleState() ? 1 : 0;
    const FaceKey key{c, owner != nullptr ? owner->getWidth() : 0, getWidth(), getHeight()};
    auto& face = faceCache_.faces[state];
    if (!face.isValid() || !(faceCache_.keys[state] == key))
    {
        faceCache_.keys[state] = key;
        face = {};
        const auto render = [&]
        {
            juce::Image image(juce::Image::ARGB,
                              std::max(1, juce::roundToInt(static_cast<float>(getWidth()) * c)),
                              std::max(1, juce::roundToInt(static_cast<float>(getHeight()) * c)), true);
            juce::Graphics faceGraphics(image);
            faceGraphics.addTransform(juce::AffineTransform::scale(c));
            paintFace(faceGraphics, state == 1);
            return image;
        };
        // The same face in another editor (another instance, same scale) is the same pixels: one
        // copy for all of them.
        const auto* image = state == 1 ? litImage : unlitImage;
        bool rendered = true;
        if (image != nullptr && image->skinImages() != nullptr)
            face = image->skinImages()->face(
                juce::String(image->skinIndex()) + "|" + label + "|" +
                    juce::String::toHexString(static_cast<juce::int64>(std::bit_cast<std::uint32_t>(c))) +
                    "|" + juce::String(key.editorWidth) + "|" + juce::String(key.width) + "x" +
                    juce::String(key.height),
                render, rendered);
        else
            face = render();
        renderedFaces_ += rendered ? 1 : 0;
    }
    // One face pixel per device pixel.
    const juce::Graphics::ScopedSaveState saved(g);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(face, juce::AffineTransform::scale(1.0f / c));
}

void SkinEditor::ImgButton::paintFace(juce::Graphics& g, bool lit) const
{
    ScaledImage* image = lit ? litImage : unlitImage;
    if (owner == nullptr || image == nullptr)
        return;
    const float s = owner->skinScale();
    const float c = g.getInternalContext().getPhysicalPixelScaleFactor(); // device pixels per component pixel
    if (const auto& key = image->at(s * c); key.isValid())
    {
        // The key's copy for this device scale (at double density the image itself), one pixel per
        // device pixel, centred to the nearest whole device pixel: a key drawn at a fractional
        // position or size is resampled again, and its printed word spreads over two device rows.
        const int x = juce::roundToInt(
            (static_cast<float>(getWidth()) * c - static_cast<float>(key.getWidth())) / 2.0f);
        const int y = juce::roundToInt(
            (static_cast<float>(getHeight()) * c - static_cast<float>(key.getHeight())) / 2.0f);
        const juce::Graphics::ScopedSaveState saved(g);
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed(
            key, juce::AffineTransform::translation(static_cast<float>(x), static_cast<float>(y))
                     .scaled(1.0f / c));
    }
    if (label.isNotEmpty())
    {
        g.addTransform(juce::AffineTransform::scale(s));
        owner->drawSkinText(
            g, label, {static_cast<float>(getWidth()) / 2.0f / s, static_cast<float>(getHeight()) / 2.0f / s},
            23.0f, juce::Colour(lit ? 0xffe2ecffu : 0xff082878u), 0.5f);
    }
}

} // namespace korvane
