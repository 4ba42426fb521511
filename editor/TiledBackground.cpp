/*
 * Splits an opaque RGB rendering into rows of tile-sized squares and stores, for each row, spans
 * that either share pixels with a base image or hold their own copy of the rendering. A square
 * uses the base only where the rendering matches the base pixel for pixel. assign builds the rows
 * once, and draw, getPixelAt and toImage only read them, finding a pixel's row as y / tileSize_.
 * Neighbouring squares from the same source merge into one span, so each row's spans cover its
 * full width from left to right without gaps or overlaps. reset returns the object to the empty
 * state that isValid reports as false.
 */
#include "editor/TiledBackground.h"

#include <cstring>
#include <optional>

namespace korvane
{

namespace
{
// The last column and row are cut at the picture's edge: with side 32 and width 70, column 2
// starts at x 64 and is 6 wide.
juce::Rectangle<int> tileArea(int column, int row, int side, int width, int height)
{
    const int x = column * side, y = row * side;
    return {x, y, std::min(side, width - x), std::min(side, height - y)};
}

// Copies a block line by line at from's pixel stride, so both bitmaps must share one pixel format
// (assign keeps both RGB) and the block must lie inside each.
void copyRows(const juce::Image::BitmapData& from, juce::Point<int> origin, juce::Image::BitmapData& to,
              juce::Point<int> at, int width, int height)
{
    const auto bytes = static_cast<size_t>(width * from.pixelStride);
    for (int y = 0; y < height; ++y)
        std::memcpy(to.getPixelPointer(at.x, at.y + y), from.getPixelPointer(origin.x, origin.y + y), bytes);
}
} // namespace

void TiledBackground::reset()
{
    base_ = {};
    rows_.clear();
    width_ = height_ = tilesHeld_ = 0;
    tileSize_ = 1;
}

void TiledBackground::assign(const juce::Image& rendered, juce::Image base, int tileSize)
{
    reset();
    // An invalid rendering leaves the object reset, so draw and toImage then do nothing.
    if (!rendered.isValid())
        return;
    // A size below 1 is raised to 1 so the column and row counts below stay finite.
    tileSize_ = std::max(1, tileSize);
    jassert(rendered.getFormat() == juce::Image::RGB);
    jassert(!base.isValid() || base.getFormat() == juce::Image::RGB);
    width_ = rendered.getWidth();
    height_ = rendered.getHeight();
    // Ceiling division: width 70 with side 32 gives 3 columns, the last one partial.
    const int columns = (width_ + tileSize_ - 1) / tileSize_;
    rows_.resize(static_cast<size_t>((height_ + tileSize_ - 1) / tileSize_));
    base_ = std::move(base);

    const juce::Image::BitmapData pixels(rendered, juce::Image::BitmapData::readOnly);
    std::optional<juce::Image::BitmapData> basePixels;
    if (base_.isValid())
        basePixels.emplace(base_, juce::Image::BitmapData::readOnly);
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row)
    {
        auto& spans = rows_[static_cast<size_t>(row)];
        // Whether each square shows the base: one wholly inside it with the same pixels. Compared a
        // line at a time, each run of squares still the same in one call.
        const auto rowArea = tileArea(0, row, tileSize_, width_, height_);
        // A square can use the base only if the base covers all of it, so a base smaller than the
        // rendering marks its outer squares as holding their own pixels before any comparison.
        std::vector<bool> showsBase(static_cast<size_t>(columns));
        for (int column = 0; column < columns; ++column)
            showsBase[static_cast<size_t>(column)] =
                basePixels && base_.getBounds().contains(tileArea(column, row, tileSize_, width_, height_));
        // Byte offset of a column's left edge within a line; for the last partial column
        // bytes(column + 1) runs past the line, so callers cap it at width_ * pixelStride.
        const auto bytes = [&](int column)
        { return static_cast<size_t>(column * tileSize_ * pixels.pixelStride); };
        for (int y = rowArea.getY(); y < rowArea.getBottom(); ++y)
            for (int first = 0; first < columns;)
            {
                if (!showsBase[static_cast<size_t>(first)])
                {
                    ++first;
                    continue;
                }
                int end = first + 1;
                while (end < columns && showsBase[static_cast<size_t>(end)])
                    ++end;
                const auto* line = pixels.getLinePointer(y);
                const auto* baseLine = basePixels->getLinePointer(y);
                const auto runEnd = std::min(bytes(end), static_cast<size_t>(width_ * pixels.pixelStride));
                // Only on a mismatch are the run's squares tested one by one. A square cleared on
                // one line stays cleared and is skipped on the row's later lines.
                if (std::memcmp(line + bytes(first), baseLine + bytes(first), runEnd - bytes(first)) != 0)
                    for (int column = first; column < end; ++column)
                    {
                        // The row's last square may be partial, so its end is capped at runEnd.
                        const auto to = std::min(bytes(column + 1), runEnd);
                        if (std::memcmp(line + bytes(column), baseLine + bytes(column), to - bytes(column)) !=
                            0)
                            showsBase[static_cast<size_t>(column)] = false;
                    }
                first = end;
            }
        // Counts, across all rows, the squares that keep their own pixels.
        for (int column = 0; column < columns; ++column)
            tilesHeld_ += showsBase[static_cast<size_t>(column)] ? 0 : 1;
        // Merges neighbouring squares with the same outcome: a row marked base, base, own, own,
        // own gives two spans.
        for (int first = 0; first < columns;)
        {
            const bool fromBase = showsBase[static_cast<size_t>(first)];
            int end = first + 1;
            while (end < columns && showsBase[static_cast<size_t>(end)] == fromBase)
                ++end;
            const auto area = tileArea(first, row, tileSize_, width_, height_)
                                  .getUnion(tileArea(end - 1, row, tileSize_, width_, height_));
            if (fromBase)
                spans.push_back({area, base_.getClippedImage(area)});
            else
            {
                // Left uncleared because copyRows overwrites every pixel of it.
                juce::Image own(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
                juce::Image::BitmapData ownPixels(own, juce::Image::BitmapData::writeOnly);
                copyRows(pixels, area.getPosition(), ownPixels, {}, area.getWidth(), area.getHeight());
                spans.push_back({area, std::move(own)});
            }
            first = end;
        }
    }
}

void TiledBackground::draw(juce::Graphics& g, float deviceScale) const
{
    if (!isValid())
        return;
    // Spans are in device pixels; scaling by 1/deviceScale maps them back into the context's
    // units.
    const auto toDevice = juce::AffineTransform::scale(1.0f / deviceScale);
    // Only the spans the clip reaches are drawn: a frame's clip is a few scattered rectangles, its
    // bounds most of the window.
    const auto clip = (g.getClipBounds().toFloat() * deviceScale)
                          .getSmallestIntegerContainer()
                          .getIntersection(getBounds());
    // A clip wholly outside the picture intersects to empty and draws nothing.
    if (clip.isEmpty())
        return;
    // Visits only the rows from the clip's top to its last pixel row: clip y 40 to 99 with side 32
    // gives rows 1 to 3.
    for (int row = clip.getY() / tileSize_; row <= (clip.getBottom() - 1) / tileSize_; ++row)
        for (const auto& span : rows_[static_cast<size_t>(row)])
            if (span.area.intersects(clip) &&
                g.clipRegionIntersects((span.area.toFloat() / deviceScale).getSmallestIntegerContainer()))
                g.drawImageTransformed(span.image,
                                       juce::AffineTransform::translation(span.area.getPosition().toFloat())
                                           .followedBy(toDevice));
}

juce::Colour TiledBackground::getPixelAt(int x, int y) const
{
    // Outside the picture a default Colour is returned.
    if (!getBounds().contains(x, y))
        return {};
    // Only the spans of the pixel's row are searched; those spans cover the whole row, so one of
    // them contains the pixel.
    for (const auto& span : rows_[static_cast<size_t>(y / tileSize_)])
        if (span.area.contains(x, y))
            return span.image.getPixelAt(x - span.area.getX(), y - span.area.getY());
    return {};
}

juce::Image TiledBackground::toImage() const
{
    if (!isValid())
        return {};
    // The spans tile the whole picture, so every cleared pixel is overwritten.
    juce::Image image(juce::Image::RGB, width_, height_, true);
    juce::Image::BitmapData to(image, juce::Image::BitmapData::writeOnly);
    for (const auto& spans : rows_)
        for (const auto& span : spans)
        {
            const juce::Image::BitmapData from(span.image, juce::Image::BitmapData::readOnly);
            copyRows(from, {}, to, span.area.getPosition(), span.area.getWidth(), span.area.getHeight());
        }
    return image;
}

} // namespace korvane
