#pragma once

#include "editor/SkinEditor.h"
#include "processor/KorvaneProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>

namespace juce
{
// The framework's own message pump, as its plug-in wrappers declare it: one pending message, or
// false when none is waiting.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace korvane::test
{

// An image of random pixels (premultiplied where it has alpha, each alpha 128 or more).
inline juce::Image noise(juce::Image::PixelFormat format, int width, int height, juce::Random& random)
{
    juce::Image image(format, width, height, false);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * pixels.pixelStride; ++x)
            pixels.getLinePointer(y)[x] = static_cast<juce::uint8>(random.nextInt(256));
    if (format == juce::Image::ARGB) // premultiplied: no channel above its alpha
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto c = image.getPixelAt(x, y);
                image.setPixelAt(x, y, c.withAlpha(static_cast<juce::uint8>(128 + random.nextInt(128))));
            }
    return image;
}

// Byte for byte, row by row (padding at the rows' ends aside).
inline bool sameBytes(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(pa.getLinePointer(y), pb.getLinePointer(y),
                        static_cast<size_t>(a.getWidth() * pa.pixelStride)) != 0)
            return false;
    return true;
}

// A processor with its skinned editor open, as a host has them, plus the mouse and paint calls a
// window system would make.
struct EditorRig
{
    EditorRig() { open(); }

    // Opens a new editor on the processor, visible as a host shows it.
    void open()
    {
        editor.reset();
        editor = std::make_unique<SkinEditor>(processor);
        editor->setVisible(true);
    }

    float get(const char* id) const { return processor.parameters.getRawParameterValue(id)->load(); }

    void set(const char* id, float plainValue)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(plainValue));
    }

    // Paints the whole editor as a window of the given device scale would, children included.
    juce::Image paint(float deviceScale = 1.0f)
    {
        return editor->createComponentSnapshot(editor->getLocalBounds(), true, deviceScale);
    }

    // Delivers what is queued for the message thread (asynchronous attachment updates, clicks).
    static void pumpMessages()
    {
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
        {
        }
    }

    // A mouse event on a component, at a point in its own pixels.
    static juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                    int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(
            juce::Desktop::getInstance().getMainMouseSource(), position, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks, false);
    }

    // A click on the editor at a point in panel pixels, delivered to whatever lies there.
    void clickPanel(juce::Point<float> panelPoint)
    {
        const auto at = panelPoint * editor->skinScale();
        auto* target = editor->getComponentAt(at.roundToInt());
        ASSERT_EQ(target, editor.get()) << "expected the panel itself under " << panelPoint.toString();
        editor->mouseDown(mouseAt(*editor, at));
    }

    KorvaneProcessor processor;
    std::unique_ptr<SkinEditor> editor;
};

} // namespace korvane::test
