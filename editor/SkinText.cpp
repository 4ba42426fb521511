/*
 * Draws the editor's text by filling glyph paths of the shared typeface. Outline looks up or
 * builds a path and its bounds per text and height, and both fitted and draw go through it. Draw
 * positions the outline by its bounds. With the image cache off it fills the path directly; with
 * it on, it renders the placed path once into a device-resolution image keyed by everything that
 * changes its pixels, blits that image, and then trims the cache by least recent use.
 */
#include "editor/SkinText.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvane
{

namespace
{

juce::Font fontAt(const juce::Typeface::Ptr& typeface, float height)
{
    return juce::Font(typeface).withHeight(height);
}

// Always in [0, 1), also for negative values: -0.25 gives 0.75.
float fractionalPart(float v)
{
    return v - std::floor(v);
}

} // namespace

const SkinText::Outline& SkinText::outline(const juce::String& text, float height)
{
    const PathKey key{text, height};
    if (const auto found = paths_.find(key); found != paths_.end())
        return found->second;
    // The whole cache is dropped at once, only when a miss finds it above maxPaths (513 entries).
    if (paths_.size() > maxPaths)
        paths_.clear();

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(fontAt(typeface_, height), text, 0.0f, 0.0f);
    Outline entry;
    glyphs.createPath(entry.path);
    // Bounds are the inked glyph area, not the advance width that measureWidth reports.
    entry.bounds = entry.path.getBounds();
    return paths_.emplace(key, std::move(entry)).first->second;
}

juce::String SkinText::fitted(const juce::String& text, float height, float maxWidth,
                              const juce::String& keptEnd)
{
    const auto fits = [&](const juce::String& candidate)
    { return outline(candidate, height).bounds.getWidth() <= maxWidth; };
    if (fits(text + keptEnd))
        return text + keptEnd;
    const juce::String ellipsis = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));
    const auto cutAfter = [&](int characters)
    { return text.substring(0, characters).trimEnd() + ellipsis + keptEnd; };
    // The widest cut that fits: a longer start never makes the outline narrower.
    int fitting = 0, tooLong = text.length();
    while (tooLong - fitting > 1)
    {
        // For a 10-character text the tries go 5, then 7 or 2, and so on, about log2(length)
        // outlines.
        const int middle = (fitting + tooLong) / 2;
        (fits(cutAfter(middle)) ? fitting : tooLong) = middle;
    }
    return cutAfter(fitting);
}

float SkinText::measureWidth(const juce::String& text, float height) const
{
    return fontAt(typeface_, height).getStringWidthFloat(text);
}

void SkinText::draw(juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height,
                    juce::Colour colour, float strokeWidth, float xAnchor, float maxWidth)
{
    const auto shown = maxWidth > 0.0f ? fitted(text, height, maxWidth) : text;
    const Outline& shape = outline(shown, height);
    if (shape.path.isEmpty())
        return;
    // With bounds x 2 and width 40, xAnchor 0.5 and centre.x 100, dx is 100 - (2 + 20) = 78.
    const float dx = centre.x - (shape.bounds.getX() + shape.bounds.getWidth() * xAnchor);
    const float dy = centre.y - (shape.bounds.getY() + shape.bounds.getHeight() * 0.5f);

    if (!imageCacheOn_)
    {
        const auto placement = juce::AffineTransform::translation(dx, dy);
        g.setColour(colour);
        g.fillPath(shape.path, placement);
        if (strokeWidth > 0.0f)
            g.strokePath(shape.path, juce::PathStrokeType(strokeWidth), placement);
        return;
    }

    // Device pixels per unit of the current coordinates: the editor's per-frame drawing runs
    // under a uniform scale about a whole-pixel origin, so device positions are these times d.
    const float d = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Padding by the stroke width plus one pixel keeps the stroke and antialiased edges inside the
    // image.
    const auto area = (shape.bounds.translated(dx, dy) * d)
                          .expanded((strokeWidth + 1.0f) * d)
                          .getSmallestIntegerContainer();
    // Only the fractional part of the placement is keyed, so a text moved by whole device pixels
    // reuses its image.
    const ImageKey key{shown,
                       height,
                       fractionalPart(dx * d),
                       fractionalPart(dy * d),
                       d,
                       colour.toDisplayString(true).toLowerCase(),
                       strokeWidth};
    auto found = images_.find(key);
    // A hit is redrawn when the area needed now has another integer size than the one stored.
    if (found == images_.end() || found->second.deviceArea.getWidth() != area.getWidth() ||
        found->second.deviceArea.getHeight() != area.getHeight())
    {
        TextImage entry;
        entry.image =
            juce::Image(juce::Image::ARGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
        {
            juce::Graphics ig(entry.image);
            const auto placement = juce::AffineTransform::translation(dx, dy).scaled(d).translated(
                static_cast<float>(-area.getX()), static_cast<float>(-area.getY()));
            ig.setColour(colour);
            ig.fillPath(shape.path, placement);
            // A stroke's width counts in the coordinates after its transform: device pixels here.
            if (strokeWidth > 0.0f)
                ig.strokePath(shape.path, juce::PathStrokeType(strokeWidth * d), placement);
        }
        found = images_.insert_or_assign(key, std::move(entry)).first;
    }
    found->second.deviceArea = area;
    // The counter orders entries by last draw for trimImages.
    found->second.lastUse = ++useCounter_;

    {
        // One image pixel per device pixel: a plain blit at the whole-pixel origin.
        juce::Graphics::ScopedSaveState state(g);
        g.setOpacity(1.0f);
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed(found->second.image,
                               juce::AffineTransform::translation(static_cast<float>(area.getX()),
                                                                  static_cast<float>(area.getY()))
                                   .scaled(1.0f / d));
    }
    // Trimming follows the blit, so the entry just drawn has the newest lastUse and is kept.
    trimImages();
}

void SkinText::trimImages()
{
    if (images_.size() <= maxImages)
        return;
    std::vector<std::pair<std::uint64_t, ImageKey>> byAge;
    byAge.reserve(images_.size());
    for (const auto& [key, entry] : images_)
        byAge.emplace_back(entry.lastUse, key);
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // At 161 entries the 65 least recently drawn go, leaving keptImages (96).
    for (std::size_t i = 0; i + keptImages < byAge.size(); ++i)
        images_.erase(byAge[i].second);
}

} // namespace korvane
