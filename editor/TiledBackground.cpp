#include "editor/TiledBackground.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvane
{

namespace
{
juce::Rectangle<int> tileArea(int column, int row, int width, int height)
{
    const int x = column * TiledBackground::tileSize, y = row * TiledBackground::tileSize;
    return {x, y, std::min(TiledBackground::tileSize, width - x), std::min(TiledBackground::tileSize, height - y)};
}

bool sameRows(const juce::Image::BitmapData& a, const juce::Image::BitmapData& b, juce::Rectangle<int> area)
{
    const auto bytes = static_cast<size_t>(area.getWidth() * a.pixelStride);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        if (std::memcmp(a.getPixelPointer(area.getX(), y), b.getPixelPointer(area.getX(), y), bytes) != 0)
            return false;
    return true;
}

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
    tiles_.clear();
    width_ = height_ = columns_ = rows_ = 0;
}

void TiledBackground::assign(const juce::Image& rendered, juce::Image base)
{
    reset();
    if (!rendered.isValid())
        return;
    jassert(rendered.getFormat() == juce::Image::RGB);
    jassert(!base.isValid() || base.getFormat() == juce::Image::RGB);
    width_ = rendered.getWidth();
    height_ = rendered.getHeight();
    columns_ = (width_ + tileSize - 1) / tileSize;
    rows_ = (height_ + tileSize - 1) / tileSize;
    tiles_.resize(static_cast<size_t>(columns_ * rows_));
    base_ = std::move(base);

    const juce::Image::BitmapData pixels(rendered, juce::Image::BitmapData::readOnly);
    std::optional<juce::Image::BitmapData> basePixels;
    if (base_.isValid())
        basePixels.emplace(base_, juce::Image::BitmapData::readOnly);
    for (int row = 0; row < rows_; ++row)
        for (int column = 0; column < columns_; ++column)
        {
            const auto area = tileArea(column, row, width_, height_);
            if (basePixels && base_.getBounds().contains(area) && sameRows(pixels, *basePixels, area))
                continue;
            juce::Image tile(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            juce::Image::BitmapData tilePixels(tile, juce::Image::BitmapData::writeOnly);
            copyRows(pixels, area.getPosition(), tilePixels, {}, area.getWidth(), area.getHeight());
            tiles_[static_cast<size_t>(row * columns_ + column)] = std::move(tile);
        }
}

void TiledBackground::draw(juce::Graphics& g, float deviceScale) const
{
    if (!isValid())
        return;
    const auto toDevice = juce::AffineTransform::scale(1.0f / deviceScale);
    if (base_.isValid())
        g.drawImageTransformed(base_, toDevice);
    // The tiles the clip reaches, found from its bounds in device pixels.
    const auto clip =
        (g.getClipBounds().toFloat() * deviceScale).getSmallestIntegerContainer().getIntersection(getBounds());
    if (clip.isEmpty())
        return;
    const int lastColumn = (clip.getRight() - 1) / tileSize, lastRow = (clip.getBottom() - 1) / tileSize;
    for (int row = clip.getY() / tileSize; row <= lastRow; ++row)
        for (int column = clip.getX() / tileSize; column <= lastColumn; ++column)
            if (const auto* tile = tileAt(column, row))
                g.drawImageTransformed(*tile, juce::AffineTransform::translation(
                                                  static_cast<float>(column * tileSize),
                                                  static_cast<float>(row * tileSize))
                                                  .followedBy(toDevice));
}

juce::Colour TiledBackground::getPixelAt(int x, int y) const
{
    if (!getBounds().contains(x, y))
        return {};
    if (const auto* tile = tileAt(x / tileSize, y / tileSize))
        return tile->getPixelAt(x % tileSize, y % tileSize);
    return base_.getPixelAt(x, y);
}

juce::Image TiledBackground::toImage() const
{
    if (!isValid())
        return {};
    juce::Image image(juce::Image::RGB, width_, height_, true);
    juce::Image::BitmapData to(image, juce::Image::BitmapData::writeOnly);
    if (base_.isValid())
    {
        const juce::Image::BitmapData from(base_, juce::Image::BitmapData::readOnly);
        copyRows(from, {}, to, {}, std::min(width_, base_.getWidth()), std::min(height_, base_.getHeight()));
    }
    for (int row = 0; row < rows_; ++row)
        for (int column = 0; column < columns_; ++column)
            if (const auto* tile = tileAt(column, row))
            {
                const juce::Image::BitmapData from(*tile, juce::Image::BitmapData::readOnly);
                copyRows(from, {}, to, {column * tileSize, row * tileSize}, tile->getWidth(), tile->getHeight());
            }
    return image;
}

int TiledBackground::tilesHeld() const noexcept
{
    return static_cast<int>(std::count_if(tiles_.begin(), tiles_.end(), [](const auto& t) { return t.isValid(); }));
}

} // namespace korvane
