// The editor under a user's mouse and keyboard, delivered through its window as the window system
// delivers them: knob gestures a host can follow, no keyboard focus hidden in a button, tooltips.
#include "EditorRig.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

namespace korvane::test
{
namespace
{

// What a host learns about one parameter: gestures, and changes made outside a gesture.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~GestureLog() override { parameter.removeListener(this); }

    void parameterValueChanged(int, float) override { changesOutsideGesture += open == 0 ? 1 : 0; }
    void parameterGestureChanged(int, bool starting) override
    {
        open += starting ? 1 : -1;
        (starting ? begun : ended) += 1;
    }

    juce::AudioProcessorParameter& parameter;
    int open = 0, begun = 0, ended = 0, changesOutsideGesture = 0;
};

TEST(HitKnob, AResetByAltClickOrDoubleClickIsOneGestureAndTheRestOfThePressDoesNothing)
{
    EditorRig rig;
    auto& knob = rig.editor->getKnob(SkinEditor::outputKnob);
    const float defaultPosition = 0.625916f;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto alt =
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    const juce::Point<float> centre{40.0f, 40.0f}, dragged{90.0f, 40.0f}; // 50 px right: a fifth of the range

    struct Case
    {
        const char* what;
        bool doubleClick;
    };
    for (const auto c : {Case{"Alt-click", false}, Case{"double-click", true}})
    {
        rig.set(ids::output, 0.3f);
        GestureLog log(*rig.processor.parameters.getParameter(ids::output));
        if (c.doubleClick)
        {
            knob.mouseDown(EditorRig::mouseAt(knob, centre, left));
            knob.mouseUp(EditorRig::mouseAt(knob, centre, left));
            knob.mouseDown(EditorRig::mouseAt(knob, centre, left, 2));
            knob.mouseDoubleClick(EditorRig::mouseAt(knob, centre, left, 2));
        }
        else
        {
            knob.mouseDown(EditorRig::mouseAt(knob, centre, alt));
        }
        knob.mouseDrag(EditorRig::mouseAt(knob, dragged, c.doubleClick ? left : alt));
        knob.mouseUp(EditorRig::mouseAt(knob, dragged, c.doubleClick ? left : alt));

        EXPECT_FLOAT_EQ(rig.get(ids::output), defaultPosition) << c.what;
        EXPECT_EQ(log.changesOutsideGesture, 0) << c.what;
        EXPECT_EQ(log.begun, log.ended) << c.what;
        EXPECT_GE(log.begun, 1) << c.what;
    }
}

// The editor in a window of its own, clicked and typed at through that window.
struct WindowedEditor
{
    WindowedEditor()
    {
        rig.editor->addToDesktop(0);
        rig.editor->setVisible(true);
        peer = rig.editor->getPeer();
        EditorRig::pumpMessages();
    }
    ~WindowedEditor() { rig.editor->removeFromDesktop(); }

    void click(juce::Component& target)
    {
        const auto at = rig.editor->getLocalPoint(&target, target.getLocalBounds().getCentre()).toFloat();
        const auto now = juce::Time::getMillisecondCounter();
        peer->handleMouseEvent(
            juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, now + 20);
        EditorRig::pumpMessages();
    }

    // The mouse moved there with no button down, in the editor's coordinates.
    void moveTo(juce::Point<float> at)
    {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation,
                               juce::Time::getMillisecondCounter());
        EditorRig::pumpMessages();
    }

    void pressReturn()
    {
        peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        EditorRig::pumpMessages();
    }

    EditorRig rig;
    juce::ComponentPeer* peer = nullptr;
};

TEST(ImgButton, AClickLeavesNoKeyboardFocusForALaterReturnToToggle)
{
    WindowedEditor window;
    ASSERT_NE(window.peer, nullptr);
    auto& editor = *window.rig.editor;
    struct Case
    {
        SkinEditor::ImgButton& button;
        const char* id;
    };
    for (const auto& c : {Case{editor.getBypassButton(), ids::bypass},
                          Case{editor.getTrackButton(), ids::track}, Case{editor.getLinkButton(), ids::link}})
    {
        const float beforeClick = window.rig.get(c.id);
        window.click(c.button);
        const float afterClick = window.rig.get(c.id);
        EXPECT_NE(afterClick, beforeClick) << c.id << ": the click itself works";
        EXPECT_FALSE(c.button.hasKeyboardFocus(true)) << c.id;
        window.pressReturn();
        EXPECT_EQ(window.rig.get(c.id), afterClick) << c.id << ": Return changed it";
    }
}

// A tooltip needs a window to show in, and a host gives a plug-in none. The editor makes one while
// the mouse is over it, and no sooner: the window polls the mouse several times a second.
TEST(ImgButton, TrackHasATooltipAndTheEditorAWindowToShowItWhileTheMouseIsOverIt)
{
    WindowedEditor window;
    ASSERT_NE(window.peer, nullptr);
    auto& editor = *window.rig.editor;
    EXPECT_EQ(editor.getTooltipWindow(), nullptr);

    window.moveTo(editor.getLocalPoint(&editor.getTrackButton(),
                                       editor.getTrackButton().getLocalBounds().getCentre().toFloat()));
    const auto* tips = editor.getTooltipWindow();
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(tips->getParentComponent(), &editor);
    // Shown though the editor never has the keyboard focus, as inside a host's window.
    ASSERT_FALSE(juce::Process::isForegroundProcess());
    EXPECT_EQ(const_cast<juce::TooltipWindow*>(tips)->getTipFor(editor.getTrackButton()),
              "Lit: Track, under 0.1 ms latency. Off: Mix, the full linear-phase path.");

    // Moving on to another control keeps it; leaving the editor lets it go at the next frame.
    window.moveTo(editor.getLocalPoint(&editor.getLinkButton(),
                                       editor.getLinkButton().getLocalBounds().getCentre().toFloat()));
    editor.advanceFrame(10.0, 10.0);
    EXPECT_EQ(editor.getTooltipWindow(), tips);
    window.moveTo({-40.0f, -40.0f});
    editor.advanceFrame(10.02, 10.02);
    EXPECT_EQ(editor.getTooltipWindow(), nullptr);
}

} // namespace
} // namespace korvane::test
