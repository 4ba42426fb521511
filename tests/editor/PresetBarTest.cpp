// The preset bar inside the editor: its clicks, its modified mark on the frame clock, a host's
// reload, and the menu's life around the editor's. The store's own rules are tested in
// tests/presets against a temporary folder; these tests only step forward from "Default", so the
// user's own preset folder never matters.
#include "EditorRig.h"
#include "presets/FactoryPresets.h"
#include "processor/ParameterIds.h"

#include <SkinLayout.h>

#include <gtest/gtest.h>

namespace korvane::test
{
namespace
{

// The preset bar in panel pixels; multiplying by the editor's skinScale gives component pixels.
const juce::Rectangle<float> bar{skin::presetBar.x, skin::presetBar.y, skin::presetBar.w, skin::presetBar.h};

// Paints the whole editor at device scale 1 and crops to the bar, rounded out to whole pixels, so
// only the bar's look is compared.
juce::Image barPixels(EditorRig& rig)
{
    return rig.paint().getClippedImage((bar * rig.editor->skinScale()).getSmallestIntegerContainer());
}

// Compares colours through getPixelAt rather than raw bytes, so two images of different pixel
// formats still match when every colour agrees.
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

TEST(PresetBar, ArrowsStepAndTheMiddleOpensTheMenu)
{
    EditorRig rig;
    auto& store = rig.editor->getPresetStore();
    // All clicks go through the bar's vertical centre; only the horizontal offset chooses the
    // zone.
    const float cy = bar.getCentreY();
    const auto before = barPixels(rig);

    // Twenty units in from the right lies in the right arrow's zone: from no selection the first
    // step lands on "Default".
    rig.clickPanel({bar.getRight() - 20.0f, cy});
    EXPECT_EQ(store.barText(), "Default");
    rig.clickPanel({bar.getRight() - 47.0f, cy}); // the arrows' zones reach 48 units in
    EXPECT_EQ(store.barText(), "Kick Punch");
    EXPECT_EQ(rig.processor.parameters.state.getProperty("preset").toString(), "Kick Punch");
    // Ten units in from the left is the left arrow, stepping back from "Kick Punch".
    rig.clickPanel({bar.getX() + 10.0f, cy});
    EXPECT_EQ(store.barText(), "Default");
    EXPECT_FALSE(samePixels(barPixels(rig), before)) << "the bar shows the name instead of PRESETS";

    EXPECT_FALSE(store.isPresetMenuOpen());
    // Forty-nine units in is just past the left arrow's 48-unit zone, so the click reaches the
    // middle of the bar.
    rig.clickPanel({bar.getX() + 49.0f, cy});
    EXPECT_TRUE(store.isPresetMenuOpen());
    EXPECT_EQ(store.barText(), "Default") << "opening the menu selects nothing";
    // Returns true only if a menu was showing; the pump then delivers the dismissal so the store
    // sees the menu closed.
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    rig.pumpMessages();
    EXPECT_FALSE(store.isPresetMenuOpen());
}

TEST(PresetBar, TheModifiedMarkFollowsTheParametersFiveTimesASecond)
{
    EditorRig rig;
    auto& store = rig.editor->getPresetStore();
    // Starts from a named preset, so the bar text carries that name and can gain the " *" mark.
    store.applyFactoryPreset(factoryPresetIndex("Mix Bus Parallel Punch"));
    // Timestamp and wall time are the same, so each step equals the seconds between calls.
    const auto frameAt = [&](double seconds) { rig.editor->advanceFrame(seconds, seconds); };
    frameAt(1.0);
    const auto clean = barPixels(rig);

    rig.set(ids::mix, 45.0f); // as host automation moves it
    // The last check was at 1.0, so 1.1 is too soon; 1.25 is past the 0.2 s interval, and the
    // check runs.
    frameAt(1.1);
    EXPECT_EQ(store.barText(), "Mix Bus Parallel Punch") << "checked 0.1 s ago: not yet";
    frameAt(1.25);
    EXPECT_EQ(store.barText(), "Mix Bus Parallel Punch *");
    EXPECT_TRUE(rig.editor->isBackgroundDirty());
    EXPECT_FALSE(samePixels(barPixels(rig), clean));

    // Twenty is the preset's own mix value, so the next check clears the mark; 1.35 is too soon
    // after 1.25, and 1.5 is not.
    rig.set(ids::mix, 20.0f);
    frameAt(1.35);
    EXPECT_EQ(store.barText(), "Mix Bus Parallel Punch *");
    frameAt(1.5);
    EXPECT_EQ(store.barText(), "Mix Bus Parallel Punch");
    EXPECT_TRUE(samePixels(barPixels(rig), clean));
}

TEST(PresetBar, AHostReloadShowsTheProjectsSelectionAtTheNextFrame)
{
    EditorRig rig;
    juce::MemoryBlock blob;
    {
        // A separate processor builds the saved project, so the rig's own state changes only
        // through setStateInformation.
        KorvaneProcessor saved;
        saved.parameters.state.setProperty("preset", "Vocal Rock", nullptr);
        saved.parameters.state.setProperty("presetFile", "", nullptr);
        saved.getStateInformation(blob);
    }
    rig.processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    // The reload alone leaves the bar unchanged; the editor reads the new selection in
    // advanceFrame.
    EXPECT_EQ(rig.editor->getPresetStore().barText(), "PRESETS");
    rig.editor->advanceFrame(1.0, 1.0);
    EXPECT_EQ(rig.editor->getPresetStore().barText(), "Vocal Rock *")
        << "the project's knobs are the defaults";

    // Reopening the editor shows the same.
    rig.open();
    // A new editor reads the selection from the processor's state when it is built, without
    // waiting for a frame.
    EXPECT_EQ(rig.editor->getPresetStore().barText(), "Vocal Rock *");
}

TEST(PresetBar, ClosingTheEditorWithTheMenuOpenLeavesNothingBehind)
{
    EditorRig rig;
    rig.editor->showPresetMenu();
    ASSERT_TRUE(rig.editor->getPresetStore().isPresetMenuOpen());
    // Recorded so the test can show that closing the editor with the menu open applies no preset.
    const float mixBefore = rig.get(ids::mix);

    rig.editor.reset(); // the host closes the window
    // Pumping runs anything the menu left queued; none of it may change parameters or write the
    // "preset" property.
    rig.pumpMessages();
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus()) << "the menu went with the editor";
    EXPECT_EQ(rig.get(ids::mix), mixBefore);
    EXPECT_FALSE(rig.processor.parameters.state.hasProperty("preset"));

    rig.open(); // and a new editor works as before
    // With nothing selected, one step forward gives "Default", as in a fresh editor.
    rig.editor->getPresetStore().stepPreset(+1);
    EXPECT_EQ(rig.editor->getPresetStore().barText(), "Default");
}

TEST(PresetBar, TheSystemDialogsCloseWithTheirStoreAndNeverCallBack)
{
    const juce::TemporaryFile temporary;
    const auto folder = temporary.getFile().getChildFile("Korvane Presets");
    KorvaneProcessor processor;
    auto& desktop = juce::Desktop::getInstance();
    // Each dialog adds a desktop window; counting before and after shows whether it appeared and
    // whether it went.
    const int windowsBefore = desktop.getNumComponents();

    for (const bool save : {true, false})
    {
        auto store = std::make_unique<PresetStore>(processor.parameters, folder);
        int selections = 0;
        // Any callback from a dialog after its store is gone would raise this count.
        store->onSelectionChanged = [&] { ++selections; };
        if (save)
            store->launchSavePresetDialog();
        else
            store->launchLoadPresetDialog();
        EditorRig::pumpMessages();
        EXPECT_GT(desktop.getNumComponents(), windowsBefore) << "a dialog is showing";

        store.reset(); // the editor closes with the dialog open
        EditorRig::pumpMessages();
        EXPECT_EQ(desktop.getNumComponents(), windowsBefore) << "the dialog went with it";
        EXPECT_EQ(selections, 0);
    }
    EXPECT_FALSE(processor.parameters.state.hasProperty("preset"));
    // Removes the preset folder if a dialog created it.
    temporary.getFile().deleteRecursively();
}

} // namespace
} // namespace korvane::test
