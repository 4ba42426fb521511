#include "editor/SkinEditor.h"

#include <cmath>

namespace korvane
{

void SkinEditor::HitKnob::mouseDown(const juce::MouseEvent& e)
{
    // The Slider's own handling: gesture start, value bubble, Alt-click reset.
    juce::Slider::mouseDown(e);
    dragLast = e.position;
    dragProportion = valueToProportionOfLength(getValue());
}

void SkinEditor::HitKnob::mouseDrag(const juce::MouseEvent& e)
{
    // Only a press that opened a drag gesture turns the knob: after an Alt-click or double-click
    // reset the rest of the press does nothing, and no change reaches the host outside a gesture.
    if (!gestureOpen || !isEnabled() || e.mods.isRightButtonDown())
        return;
    // Right and up turn the knob up; 250 pixels of travel cover the whole range. The proportion
    // is accumulated, not recomputed from the press point, so the knob turns back at once after
    // running into an end.
    const float dx = e.position.x - dragLast.x;
    const float dy = e.position.y - dragLast.y;
    dragLast = e.position;
    double step = static_cast<double>(dx - dy) / pixelsForFullRange;
    if (e.mods.isShiftDown())
        step *= fineFactor;
    dragProportion = juce::jlimit(0.0, 1.0, dragProportion + step);
    setValue(proportionOfLengthToValue(dragProportion), juce::sendNotificationSync);
}

bool SkinEditor::HitKnob::hitTest(int x, int y)
{
    // The circle inscribed in the square bounds: a click in a corner reaches the panel below.
    const float halfWidth = static_cast<float>(getWidth()) / 2.0f;
    const float halfHeight = static_cast<float>(getHeight()) / 2.0f;
    const float dx = static_cast<float>(x) + 0.5f - halfWidth;
    const float dy = static_cast<float>(y) + 0.5f - halfHeight;
    return dx * dx + dy * dy <= halfWidth * halfWidth;
}

juce::Rectangle<float> SkinEditor::HitKnob::spriteArea() const
{
    if (sprite == nullptr)
        return juce::Rectangle<float>().withCentre(centre);
    const float w = static_cast<float>(sprite->getWidth()), h = static_cast<float>(sprite->getHeight());
    const float reachX = std::max(spritePivot.x, w - spritePivot.x);
    const float reachY = std::max(spritePivot.y, h - spritePivot.y);
    const float side = 2.0f * (std::sqrt(reachX * reachX + reachY * reachY) + 3.0f);
    return juce::Rectangle<float>(side, side).withCentre(centre);
}

float SkinEditor::HitKnob::angle()
{
    return startAngle + (endAngle - startAngle) * static_cast<float>(proportion());
}

} // namespace korvane
