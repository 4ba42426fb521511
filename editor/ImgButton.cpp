#include "SkinEditor.h"

namespace korvane
{

void SkinEditor::ImgButton::paintButton(juce::Graphics& g, bool, bool)
{
    const float c = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int state = getToggleState() ? 1 : 0;
    const FaceKey key{c, owner != nullptr ? owner->getWidth() : 0, getWidth(), getHeight()};
    auto& face = faceCache.faces[state];
    if (!face.isValid() || !(faceCache.keys[state] == key))
    {
        faceCache.keys[state] = key;
        face =
            juce::Image(juce::Image::ARGB, std::max(1, juce::roundToInt(static_cast<float>(getWidth()) * c)),
                        std::max(1, juce::roundToInt(static_cast<float>(getHeight()) * c)), true);
        juce::Graphics faceGraphics(face);
        faceGraphics.addTransform(juce::AffineTransform::scale(c));
        paintFace(faceGraphics, state == 1);
        ++renderedFaces;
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
    const float w = static_cast<float>(image->getWidth()) * s, h = static_cast<float>(image->getHeight()) * s;
    const float x = (static_cast<float>(getWidth()) - w) / 2.0f,
                y = (static_cast<float>(getHeight()) - h) / 2.0f;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    if (const auto& scaled = image->at(s * c); scaled.isValid())
        g.drawImage(scaled, {x, y, w, h}, juce::RectanglePlacement::stretchToFit);
    if (label.isNotEmpty())
    {
        g.addTransform(juce::AffineTransform::scale(s));
        owner->drawSkinText(
            g, label, {static_cast<float>(getWidth()) / 2.0f / s, static_cast<float>(getHeight()) / 2.0f / s},
            23.0f, juce::Colour(lit ? 0xffe2ecffu : 0xff082878u), 0.5f);
    }
}

} // namespace korvane
