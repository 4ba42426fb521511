#include "editor/SkinImageStore.h"

#include "editor/ScaledImage.h"

#include <KorvaneSkinData.h>

#include <algorithm>
#include <cmath>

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
    // A copy only the store still holds belongs to a scale no editor draws at any more.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [](const Copy& c)
                              { return c.image.isValid() && c.image.getReferenceCount() <= 1; }),
               held.end());
    for (const auto& c : held)
        if (std::abs(c.scale - k) <= 1.0e-4f)
            return c.image;
    auto image = ScaledImage::resample(decode(index), k);
    held.push_back({k, image});
    return image;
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
