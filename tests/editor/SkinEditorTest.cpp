// The skinned editor driven as a window system and a host drive it: layout, mouse laws, bindings,
// the analyzer toggle and its state, what renders the background again, and the drawing caches.
#include "EditorRig.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLaws.h"

#include <SkinLayout.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace korvane::test
{
namespace
{

juce::Point<float> polar(skin::Point centre, float radius, float angle)
{
    return {centre.x + std::sin(angle) * radius, centre.y - std::cos(angle) * radius};
}

juce::Point<float> centreOf(const skin::Rect& r)
{
    return {r.x + r.w / 2.0f, r.y + r.h / 2.0f};
}

// Whether every opaque pixel of part equals the pixel of whole it lands on with its top left at `at`.
bool opaquePixelsMatch(const juce::Image& whole, const juce::Image& part, juce::Point<int> at)
{
    if (!whole.getBounds().contains(part.getBounds() + at))
        return false;
    const juce::Image::BitmapData w(whole, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData p(part, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < part.getHeight(); ++y)
        for (int x = 0; x < part.getWidth(); ++x)
            if (const auto c = p.getPixelColour(x, y);
                c.getAlpha() == 255 && c != w.getPixelColour(at.x + x, at.y + y))
                return false;
    return true;
}

// The whole device pixel nearest to `ideal` (within 1.5 on each axis) where part's opaque pixels
// appear unchanged in whole: where an image was drawn once, unstretched, on the pixel grid.
std::optional<juce::Point<int>> findUnresampled(const juce::Image& whole, const juce::Image& part,
                                                juce::Point<float> ideal)
{
    std::optional<juce::Point<int>> best;
    const int x0 = static_cast<int>(std::floor(ideal.x)), y0 = static_cast<int>(std::floor(ideal.y));
    for (int y = y0 - 1; y <= y0 + 2; ++y)
        for (int x = x0 - 1; x <= x0 + 2; ++x)
            if (const juce::Point<int> at{x, y};
                opaquePixelsMatch(whole, part, at) &&
                (!best || at.toFloat().getDistanceFrom(ideal) < best->toFloat().getDistanceFrom(ideal)))
                best = at;
    return best;
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST(SkinLayout, ControlsArePanelRectanglesAtTheSkinScale)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    EXPECT_EQ(editor.getWidth(), 1159);
    EXPECT_EQ(editor.getHeight(), 496);

    struct Case
    {
        int width;
        juce::Rectangle<int> inputKnob, ratio0, bypass;
    };
    // Worked by hand from the panel numbers; halves round to even, as the framework rounds.
    const Case cases[] = {
        {1159, {84, 132, 105, 105}, {784, 236, 64, 36}, {1033, 20, 86, 36}},
        {2318, {168, 265, 210, 210}, {1569, 473, 128, 71}, {2066, 40, 171, 71}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        editor.setSize(c.width, editor.getHeight());
        const float s = editor.skinScale();
        EXPECT_EQ(editor.getKnob(SkinEditor::inputKnob).getBounds(), c.inputKnob);
        EXPECT_EQ(editor.getRatioButton(0).getBounds(), c.ratio0);
        // Bypass: the larger of its two images (171 x 71 lit, 167 x 67 unlit).
        const auto bypassCentre = (c.bypass.toFloat().getCentre() / s);
        EXPECT_NEAR(bypassCentre.x, 2152.0f, 1.0f / s);
        for (int i = 0; i < SkinEditor::numKnobs; ++i)
        {
            const auto& place = skin::knobs[i];
            const auto bounds = editor.getKnob(i).getBounds().toFloat() / s;
            EXPECT_NEAR(bounds.getCentreX(), place.centre.x, 1.0f / s) << place.name;
            EXPECT_NEAR(bounds.getCentreY(), place.centre.y, 1.0f / s) << place.name;
            EXPECT_NEAR(bounds.getWidth(), 2.0f * place.hitRadius, 1.0f / s) << place.name;
        }
        for (int j = 0; j < 3; ++j)
        {
            const auto bounds = editor.getMeterButton(j).getBounds().toFloat() / s;
            EXPECT_NEAR(bounds.getCentreX(), 1839.0f + 156.0f * static_cast<float>(j), 1.0f / s);
            EXPECT_NEAR(bounds.getWidth(), 128.0f, 1.0f / s);
        }
    }
}

TEST(HitKnob, OnlyTheInscribedCircleTakesTheMouse)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    for (int i = 0; i < SkinEditor::numKnobs; ++i)
    {
        auto& knob = editor.getKnob(i);
        const auto b = knob.getBounds();
        SCOPED_TRACE(skin::knobs[i].name);
        EXPECT_EQ(editor.getComponentAt(b.getCentre()), &knob);
        EXPECT_EQ(editor.getComponentAt(b.getCentreX(), b.getY() + 1), &knob) << "top of the circle";
        EXPECT_EQ(editor.getComponentAt(b.getX() + 2, b.getY() + 2), &editor) << "corner: the panel";
        EXPECT_EQ(editor.getComponentAt(b.getRight() - 3, b.getBottom() - 3), &editor) << "corner: the panel";
    }
}

// ---------------------------------------------------------------------------------------------
// Mouse laws

TEST(HitKnob, DragLaw)
{
    EditorRig rig;
    rig.set(ids::input, 0.0f);
    auto& knob = rig.editor->getKnob(SkinEditor::inputKnob);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto shift =
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const auto right = juce::ModifierKeys::rightButtonModifier;

    knob.mouseDown(EditorRig::mouseAt(knob, {50.0f, 50.0f}));
    struct Step
    {
        juce::Point<float> to; // component pixels, unscaled by the skin
        juce::ModifierKeys mods;
        double proportion;
        const char* what;
    };
    const Step steps[] = {
        {{175.0f, 50.0f}, left, 0.5, "125 px right: half the range"},
        {{175.0f, -75.0f}, left, 1.0, "125 px up: the rest"},
        {{400.0f, -75.0f}, left, 1.0, "further on: stays at the top"},
        {{390.0f, -75.0f}, left, 0.96, "10 px back: turns down at once"},
        {{390.0f, 175.0f}, shift, 0.86, "250 px down with Shift: a tenth of the range"},
        {{640.0f, 175.0f}, right, 0.86, "right button: ignored"},
        {{392.5f, 175.0f}, left, 0.87, "on from the last accepted position"},
    };
    for (const auto& step : steps)
    {
        knob.mouseDrag(EditorRig::mouseAt(knob, step.to, step.mods));
        // The parameter, and through its attachment the knob, holds single precision.
        EXPECT_NEAR(knob.proportion(), step.proportion, 1e-6) << step.what;
        EXPECT_NEAR(rig.get(ids::input), step.proportion, 1e-6) << step.what;
    }
    knob.mouseUp(EditorRig::mouseAt(knob, steps[6].to));

    // A drag that starts with the right button changes nothing.
    knob.mouseDown(EditorRig::mouseAt(knob, {50.0f, 50.0f}, right));
    knob.mouseDrag(EditorRig::mouseAt(knob, {250.0f, -50.0f}, right));
    knob.mouseUp(EditorRig::mouseAt(knob, {250.0f, -50.0f}, right));
    EXPECT_NEAR(rig.get(ids::input), 0.87, 1e-6);
}

TEST(HitKnob, DoubleClickAndAltClickReturnToTheDefault)
{
    EditorRig rig;
    struct Case
    {
        int knob;
        const char* id;
        float moved, byDefault;
    };
    const Case cases[] = {{SkinEditor::inputKnob, ids::input, 0.9f, 0.199982f},
                          {SkinEditor::scfHzKnob, ids::scfHz, 1500.0f, 200.0f},
                          {SkinEditor::mixKnob, ids::mix, 20.0f, 100.0f}};
    for (const auto& c : cases)
    {
        auto& knob = rig.editor->getKnob(c.knob);
        const juce::Point<float> centre{40.0f, 40.0f};
        rig.set(c.id, c.moved);
        knob.mouseDoubleClick(EditorRig::mouseAt(knob, centre, juce::ModifierKeys::leftButtonModifier, 2));
        EXPECT_NEAR(rig.get(c.id), c.byDefault, 1e-3f * std::abs(c.byDefault)) << c.id << " double-click";

        rig.set(c.id, c.moved);
        const auto alt =
            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
        knob.mouseDown(EditorRig::mouseAt(knob, centre, alt));
        knob.mouseUp(EditorRig::mouseAt(knob, centre, alt));
        EXPECT_NEAR(rig.get(c.id), c.byDefault, 1e-3f * std::abs(c.byDefault)) << c.id << " Alt-click";
    }
}

TEST(HotZones, ClickingAScaleMarkJumpsItsKnobThere)
{
    EditorRig rig;
    rig.paint(); // the marks come with the background
    const auto& input = skin::knobs[SkinEditor::inputKnob];
    for (const float radius : {input.dotRadius, input.labelRadius})
    {
        rig.set(ids::input, 0.5f);
        rig.clickPanel(polar(input.centre, radius, input.startAngle)); // the "∞" dot, then its label
        EXPECT_EQ(rig.get(ids::input), 0.0f) << "radius " << radius;
    }

    // "1k" on the sidechain filter: the label stands beyond the ticks (radius 91) in the direction
    // of 1000 Hz on the knob's logarithmic sweep.
    const auto& scf = skin::knobs[SkinEditor::scfHzKnob];
    const float p = laws::normalisedFromScfHz(1000.0f);
    const float angle = scf.startAngle + (scf.endAngle - scf.startAngle) * p;
    rig.clickPanel(polar(scf.centre, 108.0f, angle));
    EXPECT_NEAR(rig.get(ids::scfHz), 1000.0f, 0.5f);

    // Anywhere else on the plain panel does nothing.
    rig.set(ids::input, 0.5f);
    rig.clickPanel({900.0f, 600.0f});
    EXPECT_EQ(rig.get(ids::input), 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Buttons

std::vector<int> litButtons(std::function<SkinEditor::ImgButton&(int)> button, int count)
{
    std::vector<int> lit;
    for (int i = 0; i < count; ++i)
        if (button(i).getToggleState())
            lit.push_back(i);
    return lit;
}

TEST(ButtonGroups, FollowHostAutomationWithoutAClick)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    const auto ratios = [&]
    {
        return litButtons(
            [&](int i) -> auto& { return editor.getRatioButton(i); }, 5);
    };
    const auto meters = [&]
    {
        return litButtons(
            [&](int i) -> auto& { return editor.getMeterButton(i); }, 3);
    };
    EXPECT_EQ(ratios(), std::vector<int>{0});
    EXPECT_EQ(meters(), std::vector<int>{0});
    EXPECT_TRUE(editor.getLinkButton().getToggleState());

    rig.set(ids::ratio, 1.0f);
    rig.set(ids::meter, 2.0f);
    rig.set(ids::link, 0.0f);
    EXPECT_EQ(ratios(), std::vector<int>{1});
    EXPECT_EQ(meters(), std::vector<int>{2});
    EXPECT_EQ(editor.getMeterMode(), 2);
    EXPECT_FALSE(editor.getLinkButton().getToggleState());

    // Automation a host delivers on its audio thread reaches the buttons on the message thread.
    std::thread host(
        [&]
        {
            rig.set(ids::ratio, 2.0f);
            rig.set(ids::meter, 1.0f);
            rig.set(ids::link, 1.0f);
        });
    host.join();
    EditorRig::pumpMessages();
    EXPECT_EQ(ratios(), std::vector<int>{2}) << "\"12\" lit, \"8\" dark";
    EXPECT_EQ(meters(), std::vector<int>{1});
    EXPECT_TRUE(editor.getLinkButton().getToggleState());
}

TEST(ButtonGroups, ClicksSetTheParameterAndTheLightFollowsIt)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    editor.getRatioButton(3).triggerClick();
    EditorRig::pumpMessages();
    EXPECT_EQ(rig.get(ids::ratio), 3.0f);
    EXPECT_TRUE(editor.getRatioButton(3).getToggleState());

    editor.getRatioButton(3).triggerClick(); // the lit one again: still lit, nothing unlights
    EditorRig::pumpMessages();
    EXPECT_EQ(rig.get(ids::ratio), 3.0f);
    EXPECT_TRUE(editor.getRatioButton(3).getToggleState());

    editor.getLinkButton().triggerClick();
    EditorRig::pumpMessages();
    EXPECT_EQ(rig.get(ids::link), 0.0f);
    EXPECT_FALSE(editor.getLinkButton().getToggleState());

    editor.getMatchButton().triggerClick();
    EditorRig::pumpMessages();
    EXPECT_EQ(rig.get(ids::match), 1.0f);
}

TEST(ImgButton, RendersEachFaceOncePerStateAndScaleAndIgnoresHover)
{
    EditorRig rig;
    auto& button = rig.editor->getRatioButton(1);
    rig.paint(1.0f);
    EXPECT_EQ(button.facesRendered(), 1);
    const auto before = button.createComponentSnapshot(button.getLocalBounds());
    button.setState(juce::Button::buttonOver);
    rig.paint(1.0f);
    button.setState(juce::Button::buttonDown);
    const auto pressed = button.createComponentSnapshot(button.getLocalBounds());
    EXPECT_EQ(button.facesRendered(), 1) << "hover and press draw the cached face";
    {
        const juce::Image::BitmapData a(before, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b(pressed, juce::Image::BitmapData::readOnly);
        int differing = 0;
        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                differing += a.getPixelColour(x, y) != b.getPixelColour(x, y);
        EXPECT_EQ(differing, 0);
    }
    button.setState(juce::Button::buttonNormal);

    rig.paint(2.0f);
    EXPECT_EQ(button.facesRendered(), 2) << "a new device scale renders the face again";
    rig.set(ids::ratio, 1.0f);
    rig.paint(2.0f);
    rig.paint(2.0f);
    EXPECT_EQ(button.facesRendered(), 3) << "the lit face, once";
}

// Every key image in the editor's picture: the copy for the device scale (at double density the
// source itself) appears pixel for pixel at a whole device pixel less than one from where the key
// is centred in its button, so its printed word is never resampled a second time. The labels are
// text drawn over the key, and are left out here.
TEST(ImgButton, KeysAreDrawnUnstretchedOnTheDevicePixelGrid)
{
    for (const float scale : {1.0f, 1.5f, 2.0f})
        for (const bool lit : {false, true})
        {
            EditorRig rig;
            std::vector<SkinEditor::ImgButton*> buttons;
            for (auto* child : rig.editor->getChildren())
                if (auto* button = dynamic_cast<SkinEditor::ImgButton*>(child))
                    buttons.push_back(button);
            ASSERT_EQ(buttons.size(), 16u);
            for (auto* button : buttons)
            {
                button->label = {};
                button->setToggleState(lit, juce::dontSendNotification);
            }
            const auto picture = rig.editor->paintAsWindow(scale);
            const float k = rig.editor->skinScale() * scale;
            for (auto* button : buttons)
            {
                SCOPED_TRACE(button->getTitle() + (lit ? " lit at " : " unlit at ") + juce::String(scale));
                const auto& key = (lit ? button->litImage : button->unlitImage)->at(k);
                const auto area = button->getBounds().toFloat() * scale;
                const juce::Point<float> ideal{
                    area.getX() + (area.getWidth() - static_cast<float>(key.getWidth())) / 2.0f,
                    area.getY() + (area.getHeight() - static_cast<float>(key.getHeight())) / 2.0f};
                const auto at = findUnresampled(picture, key, ideal);
                ASSERT_TRUE(at.has_value());
                EXPECT_LT(std::abs(static_cast<float>(at->x) - ideal.x), 1.0f);
                EXPECT_LT(std::abs(static_cast<float>(at->y) - ideal.y), 1.0f);
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Analyzer toggle and the state it keeps

juce::MemoryBlock stateWith(const std::function<void(juce::ValueTree&)>& change)
{
    KorvaneProcessor source;
    change(source.parameters.state);
    juce::MemoryBlock blob;
    source.getStateInformation(blob);
    return blob;
}

TEST(Analyzer, TheToggleResizesTheEditorAndIsKeptInTheState)
{
    EditorRig rig;
    const auto toggle = centreOf(skin::analyzerToggle);
    rig.clickPanel(toggle);
    EXPECT_EQ(rig.editor->getHeight(), 736);
    EXPECT_EQ(rig.editor->getWidth(), 1159);
    EXPECT_TRUE(static_cast<bool>(rig.processor.parameters.state.getProperty("analyzer")));
    rig.clickPanel(toggle);
    EXPECT_EQ(rig.editor->getHeight(), 496);
    EXPECT_FALSE(static_cast<bool>(rig.processor.parameters.state.getProperty("analyzer")));

    // Saved with the project: an editor opened on that state opens with the strip shown.
    const auto blob = stateWith([](juce::ValueTree& s) { s.setProperty("analyzer", true, nullptr); });
    rig.editor.reset();
    rig.processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    rig.open();
    EXPECT_EQ(rig.editor->getHeight(), 736);
    EXPECT_TRUE(rig.editor->isAnalyzerVisible());
}

TEST(Analyzer, HistorySpanIsFiveTenOrTwentyAndAnythingElseReadsAsTen)
{
    struct Case
    {
        juce::var stored;
        int expected;
    };
    const Case cases[] = {{juce::var(), 10}, {5, 5},     {20, 20},  {10, 10},    {7, 10},
                          {"5", 5},          {"20", 20}, {"7", 10}, {"abc", 10}, {5.5, 10}};
    for (const auto& c : cases)
    {
        juce::ValueTree state("Korvane");
        if (!c.stored.isVoid())
            state.setProperty("histSpan", c.stored, nullptr);
        EXPECT_EQ(SkinEditor::readHistorySpan(state), c.expected) << c.stored.toString();
    }

    // Through a saved project: "7" comes back as text and reads as 10.
    EditorRig rig;
    const auto blob = stateWith([](juce::ValueTree& s) { s.setProperty("histSpan", 7, nullptr); });
    rig.editor.reset();
    rig.processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    rig.open();
    EXPECT_EQ(rig.editor->getHistorySpan(), 10);
}

TEST(Analyzer, SpanButtonsWriteTheStateAndAHostReloadIsFollowedAtTheNextFrame)
{
    EditorRig rig;
    rig.clickPanel(centreOf(skin::analyzerToggle));
    rig.clickPanel(centreOf(skin::spanButtons[0].rect));
    EXPECT_EQ(rig.editor->getHistorySpan(), 5);
    EXPECT_EQ(static_cast<int>(rig.processor.parameters.state.getProperty("histSpan")), 5);

    // The host restores a project saved with the strip hidden and a 20 s span.
    const auto blob = stateWith([](juce::ValueTree& s) { s.setProperty("histSpan", 20, nullptr); });
    rig.processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(rig.editor->getHeight(), 736) << "nothing changes before the next frame";
    rig.editor->advanceFrame(1.0, 1.0);
    EXPECT_EQ(rig.editor->getHeight(), 496);
    EXPECT_EQ(rig.editor->getHistorySpan(), 20);
}

// ---------------------------------------------------------------------------------------------
// Background layer

TEST(Background, IsRenderedAgainOnlyWhenTheStaticLookChanges)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    double clock = 1.0;
    const auto frame = [&] { editor.advanceFrame(clock, clock), clock += 1.0 / 60.0; };
    const auto restore = [&]
    {
        const auto blob = stateWith([](juce::ValueTree&) {});
        rig.processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        frame();
    };
    struct Case
    {
        const char* what;
        std::function<void()> act;
        bool dirties;
    };
    const Case cases[] = {
        {"a knob turns", [&] { rig.set(ids::input, 0.7f); }, false},
        {"the ratio changes", [&] { rig.set(ids::ratio, 3.0f); }, false},
        {"a frame with nothing new", frame, false},
        {"the meter mode changes", [&] { rig.set(ids::meter, 1.0f); }, true},
        {"FILTER is switched on (seen at the next frame)", [&] { rig.set(ids::scf, 1.0f), frame(); }, true},
        {"EXTERNAL is switched on", [&] { rig.set(ids::ext, 1.0f), frame(); }, true},
        {"the VU face is clicked", [&] { rig.clickPanel(centreOf(skin::vuFace)); }, true},
        {"the analyzer is shown", [&] { rig.clickPanel(centreOf(skin::analyzerToggle)); }, true},
        {"a span button is clicked", [&] { rig.clickPanel(centreOf(skin::spanButtons[2].rect)); }, true},
        {"HOLD is clicked", [&] { rig.clickPanel(centreOf(skin::holdToggle)); }, true},
        {"the host restores a state", restore, true},
        {"the editor is resized", [&] { editor.setSize(2318, 992); }, true},
    };
    for (const auto& c : cases)
    {
        rig.paint();
        ASSERT_FALSE(editor.isBackgroundDirty()) << c.what;
        c.act();
        EXPECT_EQ(editor.isBackgroundDirty(), c.dirties) << c.what;
    }
    EXPECT_EQ(editor.getVuDisplayMode(), 1);
    EXPECT_TRUE(editor.isTransientHeld());
}

TEST(Background, IsExactlyTheDeviceResolution)
{
    EditorRig rig;
    rig.paint(1.0f);
    EXPECT_EQ(rig.editor->getBackground().getBounds(), juce::Rectangle<int>(1159, 496));
    rig.paint(2.0f);
    EXPECT_EQ(rig.editor->getBackground().getBounds(), juce::Rectangle<int>(2318, 991));
    rig.editor->setAnalyzerVisible(true);
    rig.paint(2.0f);
    EXPECT_EQ(rig.editor->getBackground().getBounds(), juce::Rectangle<int>(2318, 1471));
    rig.editor->setAnalyzerVisible(false);
    rig.paint(1.0f);
    EXPECT_EQ(rig.editor->getBackground().getBounds(), juce::Rectangle<int>(1159, 496));

    // At 1.5 the window is 1738.5 x 744 device pixels, out to whole ones.
    EXPECT_EQ(rig.editor->paintAsWindow(1.5f).getBounds(), juce::Rectangle<int>(1739, 744));
    EXPECT_EQ(rig.editor->getBackground().getBounds(), juce::Rectangle<int>(1739, 744));
    rig.editor->setAnalyzerVisible(true);
    rig.editor->paintAsWindow(1.5f);
    EXPECT_EQ(rig.editor->getBackground().getBounds(), juce::Rectangle<int>(1739, 1104));
}

// At fractional scales the window's last device column and row are reached by the panel only in
// part (1738.5 of 1739 columns at 1.5): they show the panel's border, within a few steps of the
// pixels inside them, not black.
TEST(Background, AtFractionalScalesThePanelReachesTheWindowsEdges)
{
    EditorRig rig;
    const auto near = [](juce::Colour a, juce::Colour b)
    {
        return std::abs(a.getRed() - b.getRed()) <= 4 && std::abs(a.getGreen() - b.getGreen()) <= 4 &&
               std::abs(a.getBlue() - b.getBlue()) <= 4;
    };
    for (const float scale : {1.25f, 1.5f, 1.75f, 3.0f})
    {
        SCOPED_TRACE(scale);
        const auto picture = rig.editor->paintAsWindow(scale);
        const int w = picture.getWidth(), h = picture.getHeight();
        // The outer two of each edge against the third (at 3 the cache ends a row short of the
        // window too, and the window's last row repeats the cache's).
        int far = 0;
        for (int i : {1, 2})
        {
            for (int y = 0; y < h; ++y)
                far += !near(picture.getPixelAt(w - i, y), picture.getPixelAt(w - 3, y));
            for (int x = 0; x < w; ++x)
                far += !near(picture.getPixelAt(x, h - i), picture.getPixelAt(x, h - 3));
        }
        EXPECT_EQ(far, 0);
    }
}

// The purple body of the small knobs: inside their tick ring the background is the panel with the
// body's copy for the device scale over it, unstretched at a whole device pixel less than one from
// centre - ringOrigin (a third of a panel pixel off the grid), at 40 % while the knob is greyed.
TEST(Background, SmallKnobBodiesAreDrawnUnstretchedOnTheDevicePixelGrid)
{
    for (const float scale : {1.0f, 1.5f, 2.0f})
    {
        SCOPED_TRACE(scale);
        EditorRig rig;
        auto& editor = *rig.editor;
        editor.paintAsWindow(scale);
        const auto cache = editor.getBackground().toImage();
        const float k = editor.skinScale() * scale;
        const auto& panel = editor.getSkinImage(skin::panelImage).at(k);
        const auto& body = editor.getSkinImage(skin::knobRingImage).at(k);
        for (const int i : {SkinEditor::scfHzKnob, SkinEditor::extDbKnob, SkinEditor::mixKnob})
        {
            const auto& place = skin::knobs[i];
            SCOPED_TRACE(place.name);
            const juce::Point<float> centre{place.centre.x * k, place.centre.y * k};
            const float radius = 70.0f * k; // the ticks start at 78
            const auto box = juce::Rectangle<float>(2.0f * radius, 2.0f * radius)
                                 .withCentre(centre)
                                 .getSmallestIntegerContainer();
            const bool greyed = i != SkinEditor::mixKnob; // FILTER and EXTERNAL start off
            const auto drawnAt = [&](juce::Point<int> at)
            {
                juce::Image expected(juce::Image::RGB, cache.getWidth(), cache.getHeight(), true);
                {
                    juce::Graphics g(expected);
                    g.drawImageAt(panel, 0, 0);
                    g.setOpacity(greyed ? 0.4f : 1.0f);
                    g.drawImageAt(body, at.x, at.y);
                }
                const juce::Image::BitmapData e(expected, juce::Image::BitmapData::readOnly);
                const juce::Image::BitmapData c(cache, juce::Image::BitmapData::readOnly);
                for (int y = box.getY(); y < box.getBottom(); ++y)
                    for (int x = box.getX(); x < box.getRight(); ++x)
                        if (juce::Point<float>(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f)
                                    .getDistanceFrom(centre) < radius &&
                            e.getPixelColour(x, y) != c.getPixelColour(x, y))
                            return false;
                return true;
            };
            const juce::Point<float> ideal{(place.centre.x - skin::ringOrigin.x) * k,
                                           (place.centre.y - skin::ringOrigin.y) * k};
            int found = 0;
            for (int y = static_cast<int>(std::floor(ideal.y)); y <= static_cast<int>(std::ceil(ideal.y));
                 ++y)
                for (int x = static_cast<int>(std::floor(ideal.x)); x <= static_cast<int>(std::ceil(ideal.x));
                     ++x)
                    found += drawnAt({x, y});
            EXPECT_EQ(found, 1);
        }
    }
}

TEST(Greying, TheSidechainKnobsDimWhileTheirSwitchIsOff)
{
    // A pixel on the purple body ring and one on the blue cap, compared with the same pixels of the
    // always-enabled mix knob: the same images, drawn at 40 % over plain panel when greyed.
    EditorRig rig;
    auto& editor = *rig.editor;
    const auto pixel = [&](const juce::Image& image, skin::Point centre, float dx, float dy)
    {
        return image.getPixelAt(juce::roundToInt((centre.x + dx) * 0.5f),
                                juce::roundToInt((centre.y + dy) * 0.5f));
    };
    const auto distance = [](juce::Colour a, juce::Colour b)
    {
        return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
               std::abs(a.getBlue() - b.getBlue());
    };
    const auto& ext = skin::knobs[SkinEditor::extDbKnob];
    const auto& mix = skin::knobs[SkinEditor::mixKnob];
    for (const auto& [dx, dy] : {std::pair{-75.0f, 10.0f}, std::pair{0.0f, 40.0f}})
    {
        rig.set(ids::ext, 0.0f);
        editor.advanceFrame(1.0, 1.0);
        const auto greyed = rig.paint();
        rig.set(ids::ext, 1.0f);
        editor.advanceFrame(2.0, 2.0);
        const auto lit = rig.paint();
        EXPECT_LE(distance(pixel(lit, ext.centre, dx, dy), pixel(lit, mix.centre, dx, dy)), 12) << dx;
        EXPECT_GT(distance(pixel(greyed, ext.centre, dx, dy), pixel(lit, ext.centre, dx, dy)), 40) << dx;
    }
}

// ---------------------------------------------------------------------------------------------
// Text and images

TEST(SkinText, OutlineCacheEmptiesPastItsLimitAndImageCacheKeepsTheRecent96)
{
    EditorRig rig;
    auto& text = rig.editor->getSkinText();
    juce::Image canvas(juce::Image::ARGB, 400, 100, true);
    juce::Graphics g(canvas);
    const auto draw = [&](const juce::String& t, float x = 100.0f) {
        text.draw(g, t, {x, 50.0f}, 20.0f, juce::Colours::black, 0.5f);
    };

    text.setImageCacheOn(false);
    for (int i = 0; i < 513; ++i)
        draw("p" + juce::String(i));
    EXPECT_EQ(text.pathCacheSize(), 513u);
    EXPECT_EQ(text.imageCacheSize(), 0u) << "no text images outside per-frame drawing";
    draw("p0");
    EXPECT_EQ(text.pathCacheSize(), 513u) << "a hit adds nothing";
    draw("one too many");
    EXPECT_EQ(text.pathCacheSize(), 1u);

    text.setImageCacheOn(true);
    for (int i = 0; i < 160; ++i)
        draw("i" + juce::String(i));
    EXPECT_EQ(text.imageCacheSize(), 160u);
    draw("i0"); // now the most recently used
    draw("i160");
    EXPECT_EQ(text.imageCacheSize(), 96u);
    draw("i0");
    EXPECT_EQ(text.imageCacheSize(), 96u) << "kept: used recently";
    draw("i1");
    EXPECT_EQ(text.imageCacheSize(), 97u) << "dropped: the oldest";

    draw("placed", 100.0f);
    draw("placed", 100.5f);
    EXPECT_EQ(text.imageCacheSize(), 99u) << "two fractional placements, two images";
    draw("placed", 137.0f);
    EXPECT_EQ(text.imageCacheSize(), 99u) << "a whole-pixel move reuses the image";
}

// A preset name too long for the bar is cut short at the bar's own text size, not squeezed into a
// thin line: its ink stands as tall as a short name's and stays between the arrows.
TEST(SkinText, ALongPresetNameKeepsItsSizeAndFitsTheBar)
{
    EditorRig rig;
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    auto& store = rig.editor->getPresetStore();
    // The bright ink of the name at double density (one device pixel per panel pixel), between the
    // bar's arrows.
    const auto inkOf = [&](const juce::String& name)
    {
        EXPECT_TRUE(store.savePresetAs(folder.getFile().getChildFile(name + ".kvpreset")));
        EXPECT_EQ(store.barText(), name);
        const auto picture = rig.paint(2.0f);
        const auto bar = juce::Rectangle<int>(
            static_cast<int>(skin::presetBar.x) + 48, static_cast<int>(skin::presetBar.y),
            static_cast<int>(skin::presetBar.w) - 96, static_cast<int>(skin::presetBar.h));
        juce::Rectangle<int> ink;
        for (int y = bar.getY(); y < bar.getBottom(); ++y)
            for (int x = bar.getX(); x < bar.getRight(); ++x)
                if (picture.getPixelAt(x, y).getRed() > 128)
                    ink = ink.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                        : ink.getUnion(juce::Rectangle<int>(x, y, 1, 1));
        return ink;
    };
    const auto shortName = inkOf("Punchy Drums");
    const auto longName = inkOf("Punchy Drums For A Long Night Of Parallel Compression On The Mix Bus");
    EXPECT_NEAR(longName.getHeight(), shortName.getHeight(), 1);
    EXPECT_LE(longName.getWidth(), static_cast<int>(skin::presetBar.w) - 104);
    EXPECT_GT(longName.getWidth(), shortName.getWidth());
    folder.getFile().deleteRecursively();
}

// What fits stays as it is; what does not is cut with an ellipsis, keeping as much of the start
// as fits and the kept end (the preset bar's modified mark) whole.
TEST(SkinText, FittedCutsOnlyWhatDoesNotFitAndKeepsTheEnd)
{
    EditorRig rig;
    auto& text = rig.editor->getSkinText();
    const juce::String ellipsis = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));
    const juce::String longName = "Punchy Drums For A Long Night Of Parallel Compression On The Mix Bus";
    constexpr float room = 257.0f; // the preset bar's, in panel pixels at its text height of 20

    EXPECT_EQ(text.fitted("Punchy Drums", 20.0f, room), "Punchy Drums");
    EXPECT_EQ(text.fitted("Punchy Drums", 20.0f, room, " *"), "Punchy Drums *");
    EXPECT_EQ(text.fitted(longName, 20.0f, 10000.0f), longName);

    struct Case
    {
        juce::String keptEnd;
        juce::String expectedEnd;
    };
    for (const auto& c : {Case{"", ellipsis}, Case{" *", ellipsis + " *"}})
    {
        const auto cut = text.fitted(longName, 20.0f, room, c.keptEnd);
        SCOPED_TRACE(cut);
        ASSERT_TRUE(cut.endsWith(c.expectedEnd));
        const auto start = cut.dropLastCharacters(c.expectedEnd.length());
        EXPECT_TRUE(longName.startsWith(start));
        EXPECT_GT(start.length(), 10) << "most of the room is used";
        // One character more, and it would not fit.
        const auto longer = longName.substring(0, start.length() + 1).trimEnd() + c.expectedEnd;
        EXPECT_NE(text.fitted(longer, 20.0f, room), longer);
    }
}

// Several instances' editors open at one scale draw the same skin: each image is resampled once
// for all of them, and each button face rendered once.
TEST(ScaledImage, EditorsOfSeveralInstancesShareEachCopyAndEachButtonFace)
{
    EditorRig first;
    KorvaneProcessor other;
    SkinEditor second(other);
    second.setVisible(true);
    for (const float k : {0.5f, 0.75f, 1.0f})
        for (int i : {skin::panelImage, skin::knobRingImage})
        {
            const auto a = first.editor->getSkinImage(i).at(k);
            EXPECT_TRUE(a.isValid());
            EXPECT_EQ(a, second.getSkinImage(i).at(k)) << "one copy of image " << i << " at " << k;
        }

    first.paint(1.0f);
    EXPECT_EQ(first.editor->getRatioButton(1).facesRendered(), 1);
    second.createComponentSnapshot(second.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(second.getRatioButton(1).facesRendered(), 0) << "the first editor's face, reused";
}

TEST(ScaledImage, AtOneIsTheSourceAndOtherScalesAreCachedCopies)
{
    juce::Image source(juce::Image::ARGB, 200, 225, true);
    source.clear(source.getBounds(), juce::Colours::red);
    ScaledImage image(source);
    EXPECT_EQ(image.at(1.0f), source) << "the very same pixels, unresampled";
    EXPECT_EQ(image.at(1.00005f), source);

    const auto half = image.at(0.5f);
    EXPECT_EQ(half.getWidth(), 100);
    EXPECT_EQ(half.getHeight(), 112); // 112.5 rounds to even
    EXPECT_EQ(image.at(0.50005f), half) << "within 1e-4: the same copy";
    EXPECT_EQ(half.getPixelAt(50, 50), juce::Colours::red) << "averaging one colour keeps it";
    EXPECT_EQ(image.at(0.3f).getWidth(), 60);

    ScaledImage missing{juce::Image()};
    EXPECT_FALSE(missing.at(0.5f).isValid());
    EXPECT_EQ(missing.getWidth(), 0);
}

// The panel at 1x, 991 rows: each pixel the mean of a 2 x 2 block (the missing 992nd row repeats
// the last), as a halving gives it, so a 1-pixel line such as the lower band's highlight keeps its
// weight. A single pass to 496 rows samples most rows off centre and loses it. One step of
// tolerance: the framework rounds its means.
TEST(ScaledImage, HalvesThePanelsOddRowsByTwoByTwoMeans)
{
    EditorRig rig;
    auto& panel = rig.editor->getSkinImage(skin::panelImage);
    const auto& half = panel.at(0.5f);
    ASSERT_EQ(half.getBounds(), juce::Rectangle<int>(1159, 496));
    const auto decoded = panel.getSource();
    const juce::Image::BitmapData source(decoded, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData halved(half, juce::Image::BitmapData::readOnly);
    const int lastRow = panel.getHeight() - 1;
    int worst = 0;
    for (int y = 0; y < half.getHeight(); ++y)
        for (int x = 0; x < half.getWidth(); ++x)
        {
            const juce::Colour block[] = {source.getPixelColour(2 * x, 2 * y),
                                          source.getPixelColour(2 * x + 1, 2 * y),
                                          source.getPixelColour(2 * x, std::min(2 * y + 1, lastRow)),
                                          source.getPixelColour(2 * x + 1, std::min(2 * y + 1, lastRow))};
            const auto mean = [&](juce::uint8 (juce::Colour::*channel)() const noexcept)
            {
                return ((block[0].*channel)() + (block[1].*channel)() + (block[2].*channel)() +
                        (block[3].*channel)() + 2) /
                       4;
            };
            const auto got = halved.getPixelColour(x, y);
            worst = std::max({worst, std::abs(got.getRed() - mean(&juce::Colour::getRed)),
                              std::abs(got.getGreen() - mean(&juce::Colour::getGreen)),
                              std::abs(got.getBlue() - mean(&juce::Colour::getBlue))});
        }
    EXPECT_LE(worst, 1);
}

// The resampling as it was first written: each halving step draws the whole image, grown by its
// last column and row where the half rounds up, at half its size.
juce::Image paddedHalvingReference(const juce::Image& source, float k)
{
    const auto scaledTo =
        [](const juce::Image& from, int width, int height, juce::Graphics::ResamplingQuality q)
    {
        juce::Image to(juce::Image::ARGB, width, height, true);
        juce::Graphics g(to);
        g.setImageResamplingQuality(q);
        g.drawImage(from, 0, 0, width, height, 0, 0, from.getWidth(), from.getHeight());
        return to;
    };
    const int targetWidth = std::max(1, juce::roundToInt(static_cast<float>(source.getWidth()) * k));
    const int targetHeight = std::max(1, juce::roundToInt(static_cast<float>(source.getHeight()) * k));
    const auto halvedLength = [](int length, int target) {
        return length / 2 >= target ? length / 2 : (length + 1) / 2 == target && length > 1 ? target : 0;
    };
    auto current = source;
    for (;;)
    {
        const int hw = halvedLength(current.getWidth(), targetWidth);
        const int hh = halvedLength(current.getHeight(), targetHeight);
        if (hw == 0 || hh == 0)
            break;
        auto padded = current;
        if (2 * hw > current.getWidth() || 2 * hh > current.getHeight())
        {
            padded = juce::Image(juce::Image::ARGB, std::max(current.getWidth(), 2 * hw),
                                 std::max(current.getHeight(), 2 * hh), true);
            {
                juce::Graphics g(padded);
                g.drawImageAt(current, 0, 0);
            }
            const juce::Image::BitmapData pixels(padded, juce::Image::BitmapData::readWrite);
            for (int y = 0; y < padded.getHeight(); ++y)
                for (int x = 0; x < padded.getWidth(); ++x)
                    if (x >= current.getWidth() || y >= current.getHeight())
                        std::memcpy(pixels.getPixelPointer(x, y),
                                    pixels.getPixelPointer(std::min(x, current.getWidth() - 1),
                                                           std::min(y, current.getHeight() - 1)),
                                    static_cast<size_t>(pixels.pixelStride));
        }
        current = scaledTo(padded, hw, hh, juce::Graphics::mediumResamplingQuality);
    }
    if (current.getWidth() == targetWidth && current.getHeight() == targetHeight)
        return current;
    return scaledTo(current, targetWidth, targetHeight, juce::Graphics::highResamplingQuality);
}

// Halving in place, with only the odd edge padded, gives the pixels of the padded halving: odd and
// even sides, opaque and translucent sources, one step and several, and every skin image at 1x.
TEST(ScaledImage, HalvingWithoutAPaddedCopyEqualsThePaddedHalving)
{
    juce::Random random(11);
    struct Case
    {
        juce::Image::PixelFormat format;
        int width, height;
        float k;
    };
    const Case cases[] = {
        {juce::Image::RGB, 9, 7, 0.5f},   {juce::Image::ARGB, 9, 7, 0.5f},
        {juce::Image::RGB, 10, 7, 0.5f},  {juce::Image::ARGB, 9, 8, 0.5f},
        {juce::Image::RGB, 3, 7, 0.5f},   {juce::Image::ARGB, 37, 29, 0.25f},
        {juce::Image::RGB, 64, 33, 0.3f}, {juce::Image::ARGB, 51, 51, 0.75f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + "x" + juce::String(c.height) + " at " + juce::String(c.k));
        const auto source = noise(c.format, c.width, c.height, random);
        EXPECT_TRUE(sameBytes(ScaledImage::resample(source, c.k), paddedHalvingReference(source, c.k)));
    }
    EditorRig rig;
    for (int i = 0; i < skin::numImages; ++i)
    {
        const auto image = rig.editor->getSkinImage(i).getSource();
        SCOPED_TRACE(juce::String(i) + ": " + juce::String(image.getWidth()) + "x" +
                     juce::String(image.getHeight()) +
                     (image.getFormat() == juce::Image::ARGB ? " ARGB" : " RGB"));
        EXPECT_TRUE(sameBytes(ScaledImage::resample(image, 0.5f), paddedHalvingReference(image, 0.5f)));
    }
}

} // namespace
} // namespace korvane::test
