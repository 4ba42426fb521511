#pragma once

#include <SkinLayout.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace korvane
{

// The skin images and the typeface of every open editor: each image is decoded and resampled once
// per process and scale, and the copy is shared by all the editors drawing at that scale. Only the copies
// some editor still holds are kept; the decoded source goes as soon as its copy is made (at a scale of 1 the
// copy is the source). Message thread only, as the editors that use it.
class SkinImageStore
{
  public:
    // The store of the open editors: made with the first, released with the last.
    static std::shared_ptr<SkinImageStore> shared();

    // Image `index` of the layout's image table at k image pixels per source pixel.
    juce::Image at(int index, float k);
    // The image as decoded from the plug-in's data, afresh.
    juce::Image decode(int index) const;
    // The source image's size, read from its header without decoding it.
    int width(int index) const noexcept { return sizes_[static_cast<size_t>(index)].x; }
    int height(int index) const noexcept { return sizes_[static_cast<size_t>(index)].y; }

    // The panel as every editor's background starts at k device pixels per panel pixel: an opaque
    // image of the panel's whole rows and columns at that scale, the copy at k drawn at its top
    // left and its last column and row continued where the copy stops short of them. The copy
    // itself is not kept.
    juce::Image panelBackground(float k);

    // The embedded typeface, loaded once for every editor.
    juce::Typeface::Ptr typeface();

    // A button face rendered once for every editor that draws the same one: `key` names all it
    // shows. `render` makes it on a miss; `rendered` tells whether it ran.
    juce::Image face(const juce::String& key, const std::function<juce::Image()>& render, bool& rendered);

    SkinImageStore();

  private:
    struct Copy
    {
        float scale = 0.0f;
        juce::Image image;
    };
    std::array<std::vector<Copy>, skin::numImages> copies_;
    std::vector<Copy> panelBackgrounds_;
    std::array<juce::Point<int>, skin::numImages> sizes_;
    std::map<juce::String, juce::Image> faces_;
    juce::Typeface::Ptr typeface_;
};

} // namespace korvane
