/*
 * Exercises the preset store against a real processor's parameters and a preset folder inside a
 * temporary directory, using a recording desktop that captures every dialog request, replace
 * question and folder reveal so a test can answer them later or never. The fixture builds the
 * store in SetUp, counts its selection and modified-mark notifications, and deletes the temporary
 * tree in TearDown. Tests drive the store through its public calls: applying built-ins, loading
 * and saving files, stepping, restoring the selection from the state, and building and answering
 * the menu. They then check parameters, the "preset" and "presetFile" state properties, the bar
 * text and the recorded desktop traffic. A Linux-only test runs the system desktop's folder reveal
 * against an xdg-open script placed first on PATH.
 */
#include "presets/PresetStore.h"
#include "presets/FactoryPresets.h"
#include "processor/KorvaneProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <unistd.h>

namespace korvane
{
namespace
{

// Records what the store asks of the desktop; the test answers when it chooses.
struct RecordingDesktop final : PresetDesktop
{
    // Shared record of desktop traffic, owned by the fixture so it outlives every store and every
    // desktop made from it; stores built later in a test write into the same log.
    struct Log
    {
        std::optional<PresetDialogRequest> lastRequest;
        // The callback of the most recent file dialog, kept so a test can later call it with a
        // chosen file, or with an empty File to mean cancel.
        ChosenFile pendingDialog;
        juce::File replaceQuestion;
        // The reply callback of the most recent replace question; calling it with true or false
        // plays the user's answer.
        Answer pendingAnswer;
        juce::Array<juce::File> revealed;
    };
    explicit RecordingDesktop(Log& l) : log(l) {}

    // Only records the request and keeps the callback; nothing is shown, so the store's follow-up
    // waits until the test invokes pendingDialog.
    void chooseFile(const PresetDialogRequest& request, ChosenFile onChosen) override
    {
        log.lastRequest = request;
        // Moving in replaces any earlier pending callback, so only the latest dialog can be
        // answered through the log.
        log.pendingDialog = std::move(onChosen);
    }
    void confirmReplace(const juce::File& existing, Answer onAnswer) override
    {
        log.replaceQuestion = existing;
        log.pendingAnswer = std::move(onAnswer);
    }
    void revealFolder(const juce::File& folder) override { log.revealed.add(folder); }

    // Reference into the fixture's log; the desktop must not outlive it.
    Log& log;
};

// A processor, a preset folder that does not exist yet (inside a temporary one, removed
// afterwards), and a store on both with a recording desktop.
class PresetStoreTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id in the name keeps parallel test processes from sharing a directory, and
        // getNonexistentChildFile adds a suffix if the name is still taken.
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("korvane-store-test-" + juce::String(getpid()), "", false);
        ASSERT_TRUE(root.createDirectory());
        // Only the temporary root is created; the preset folder two levels below it is left
        // missing so tests can check which calls create it.
        folder = root.getChildFile("DRAVELLO SOUND/Korvane Presets");
        store = makeStore(processor, folder);
        // The counters record how many times each notification fires, so tests can assert that
        // failed or ignored calls leave them unchanged.
        store->onSelectionChanged = [this] { ++selectionChanges; };
        store->onModifiedChanged = [this] { ++markChanges; };
    }
    void TearDown() override
    {
        // The store is destroyed first so nothing refers to the preset folder when the temporary
        // tree is removed.
        store.reset();
        root.deleteRecursively();
    }

    std::unique_ptr<PresetStore> makeStore(KorvaneProcessor& p, const juce::File& presetsFolder)
    {
        // Every store gets a fresh RecordingDesktop, but all of them write into the fixture's
        // single log.
        return std::make_unique<PresetStore>(p.parameters, presetsFolder,
                                             std::make_unique<RecordingDesktop>(desktop));
    }

    // Dereferenced without a check, so the id must name an existing parameter.
    juce::RangedAudioParameter& param(const char* id) { return *processor.parameters.getParameter(id); }
    float normalised(const char* id) { return param(id).getValue(); }
    void setNormalised(const char* id, float v) { param(id).setValueNotifyingHost(v); }
    // Converts a value in the parameter's own units to 0..1 before setting it, so tests can write
    // mix 40 or extDb -6 directly.
    void setPlain(const char* id, float plain) { setNormalised(id, param(id).convertTo0to1(plain)); }
    // Reads the raw atomic value in plain units, the same units used by setPlain and by the preset
    // files.
    float plain(const char* id) const { return processor.parameters.getRawParameterValue(id)->load(); }
    juce::String stateProperty(const char* name) const
    {
        return processor.parameters.state.getProperty(name).toString();
    }

    // Creates the folder on demand because the fixture starts without it, then wraps the given
    // param elements in the preset root element; an empty params string gives a valid preset that
    // sets nothing.
    juce::File writePreset(const juce::String& name, const juce::String& params)
    {
        folder.createDirectory();
        const auto f = folder.getChildFile(name);
        EXPECT_TRUE(
            f.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KorvanePreset version=\"1\">" +
                              params + "</KorvanePreset>\n"));
        return f;
    }
    // Builds one param element; concatenating several gives the body passed to writePreset.
    static juce::String value(const char* id, const juce::String& v)
    {
        return "<param id=\"" + juce::String(id) + "\" value=\"" + v + "\"/>";
    }

    KorvaneProcessor processor;
    juce::File root, folder;
    RecordingDesktop::Log desktop;
    int selectionChanges = 0, markChanges = 0;
    std::unique_ptr<PresetStore> store;
};

// Only regular files with the preset extension that sit directly in the folder are listed, sorted
// case-insensitively; text files, "._" companions, directories named like presets and nested files
// are all left out.
TEST_F(PresetStoreTest, ListsVisiblePresetFilesDirectlyInTheFolderSortedIgnoringCase)
{
    // Listing a folder that does not exist returns an empty array and must not create the folder.
    EXPECT_TRUE(store->listUserPresets().isEmpty()) << "a missing folder lists nothing";
    EXPECT_FALSE(folder.exists()) << "listing creates nothing";

    writePreset("beta.kvpreset", "");
    writePreset("Alpha.kvpreset", "");
    writePreset("gamma.kvpreset", "");
    writePreset("notes.txt", "");
    writePreset("._Alpha.kvpreset", ""); // a copy's metadata companion, not a preset
    folder.getChildFile("Folder.kvpreset").createDirectory();
    folder.getChildFile("Sub").createDirectory();
    folder.getChildFile("Sub/Nested.kvpreset").replaceWithText("");

    juce::StringArray names;
    for (const auto& f : store->listUserPresets())
        names.add(f.getFileName());
    EXPECT_EQ(names, (juce::StringArray{"Alpha.kvpreset", "beta.kvpreset", "gamma.kvpreset"}));
}

// Applying a built-in sets its parameters, selects it, writes its name to the state with an empty
// file path, and fires one selection notification.
TEST_F(PresetStoreTest, ApplyingABuiltInPresetSelectsItAndRecordsItInTheState)
{
    const int vocalPopAir = factoryPresetIndex("Vocal Pop Air");
    // ext is set to 1 first so the check that the preset turns it back to 0 proves the preset
    // wrote ext.
    setPlain(ids::ext, 1.0f);
    store->applyFactoryPreset(vocalPopAir);
    EXPECT_EQ(store->selection().presetIndex, vocalPopAir);
    EXPECT_FALSE(store->selection().presetModified);
    EXPECT_EQ(store->barText(), "Vocal Pop Air");
    EXPECT_EQ(stateProperty("preset"), "Vocal Pop Air");
    EXPECT_EQ(stateProperty("presetFile"), "");
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_EQ(plain(ids::hf), 1.0f);
    EXPECT_EQ(plain(ids::scf), 1.0f);
    EXPECT_NEAR(plain(ids::scfHz), 120.0f, 0.01f);
    EXPECT_EQ(plain(ids::ext), 0.0f);

    // "Default" resets what presets control and nothing else.
    setPlain(ids::extDb, 9.0f);
    // These four controls and extDb are outside what presets hold, so applying Default below must
    // leave them as set here.
    setPlain(ids::bypass, 1.0f);
    setPlain(ids::meter, 1.0f);
    setPlain(ids::match, 1.0f);
    setPlain(ids::track, 1.0f);
    setPlain(ids::ext, 1.0f);
    store->applyFactoryPreset(0);
    EXPECT_EQ(store->barText(), "Default");
    EXPECT_EQ(stateProperty("preset"), "Default");
    for (const char* id : {ids::input, ids::output, ids::attack, ids::release, ids::ratio, ids::mix, ids::hf,
                           ids::punch, ids::scf, ids::scfHz, ids::link, ids::ext})
        EXPECT_NEAR(normalised(id), param(id).getDefaultValue(), 1e-6f) << id;
    EXPECT_NEAR(plain(ids::extDb), 9.0f, 1e-4f);
    EXPECT_EQ(plain(ids::bypass), 1.0f);
    EXPECT_EQ(plain(ids::meter), 1.0f);
    EXPECT_EQ(plain(ids::match), 1.0f);
    EXPECT_EQ(plain(ids::track), 1.0f);

    // Outside the bank: nothing happens.
    setPlain(ids::mix, 40.0f);
    // Indices below zero, one past the bank and far beyond it are all ignored: the selection stays
    // on Default, mix keeps 40, and the counter stays at the two earlier applications.
    for (const int outside : {-1, numFactoryPresets, 999})
        store->applyFactoryPreset(outside);
    EXPECT_EQ(store->selection().presetIndex, 0);
    EXPECT_NEAR(plain(ids::mix), 40.0f, 1e-4f);
    EXPECT_EQ(selectionChanges, 2);
}

// A loaded file sets only the parameters it names; its name comes from the file name without the
// extension, and the state gets both the name and the full path.
TEST_F(PresetStoreTest, LoadingAUserFileAppliesItOrChangesNothing)
{
    const auto file = writePreset("Lead Vox.kvpreset",
                                  value(ids::mix, "35") + value(ids::ext, "1") + value(ids::extDb, "-6"));
    // attack is absent from the file, so 0.9 must survive the load.
    setPlain(ids::attack, 0.9f); // not in the file: keeps its value
    ASSERT_TRUE(store->loadUserPreset(file));
    const auto& sel = store->selection();
    EXPECT_EQ(sel.presetIndex, PresetSelection::userFile);
    EXPECT_EQ(sel.presetName, "Lead Vox");
    EXPECT_EQ(sel.presetFilePath, file.getFullPathName());
    EXPECT_FALSE(sel.presetModified);
    EXPECT_EQ(store->barText(), "Lead Vox");
    EXPECT_EQ(stateProperty("preset"), "Lead Vox");
    EXPECT_EQ(stateProperty("presetFile"), file.getFullPathName());
    EXPECT_NEAR(plain(ids::mix), 35.0f, 1e-4f);
    EXPECT_NEAR(plain(ids::attack), 0.9f, 1e-6f);
    EXPECT_EQ(plain(ids::ext), 1.0f);
    EXPECT_NEAR(plain(ids::extDb), -6.0f, 1e-4f);

    // Unreadable, foreign or missing files change neither parameters nor selection.
    const auto broken = writePreset("Broken.kvpreset", "<param id=\"mix\" value=\"5\"");
    const auto foreign = folder.getChildFile("Foreign.kvpreset");
    foreign.replaceWithText("<Other><param id=\"mix\" value=\"5\"/></Other>");
    // The cases are malformed XML, a wrong root element, a missing file and the folder itself;
    // each must return false without touching mix, the selection or the counter.
    for (const auto& bad : {broken, foreign, folder.getChildFile("Gone.kvpreset"), folder})
        EXPECT_FALSE(store->loadUserPreset(bad)) << bad.getFileName();
    // sel is a reference to the store's live selection, so this checks the selection after the
    // failed loads, not a copy taken earlier.
    EXPECT_EQ(sel.presetName, "Lead Vox");
    EXPECT_NEAR(plain(ids::mix), 35.0f, 1e-4f);
    EXPECT_EQ(selectionChanges, 1);
}

// The step order is the bank from Default to the last built-in, then the user files in listing
// order, wrapping from either end to the other; with nothing selected, forward goes to Default and
// back goes to the very last entry.
TEST_F(PresetStoreTest, StepsThroughTheBankThenTheUserFilesWrappingAtBothEnds)
{
    const int last = numFactoryPresets - 1; // "Brickwall 20:1"
    // Checking the name keeps the expected strings in the table valid if the bank is reordered.
    ASSERT_EQ(factoryPresets[static_cast<size_t>(last)].name, "Brickwall 20:1");

    struct Case
    {
        const char* what;
        bool withFiles;
        std::function<void(PresetStore&, const juce::Array<juce::File>&)> start;
        int direction;
        juce::String expected; // the bar's text afterwards
    };
    // With the preset properties removed, restorePresetSelection leaves nothing selected.
    const auto nothing = [](PresetStore& s, const auto&) { s.restorePresetSelection(); };
    const auto factory = [](int n) { return [n](PresetStore& s, const auto&) { s.applyFactoryPreset(n); }; };
    const auto userFile = [](int i)
    { return [i](PresetStore& s, const auto& files) { s.loadUserPreset(files[i]); }; };
    // Files sort to Able then Zed, so files[0] is Able and files[1] is Zed. For example,
    // factory(5) forward lands on bank index 6, and the last built-in forward lands on Able only
    // when files exist.
    const Case cases[] = {
        {"nothing, forward", false, nothing, +1, "Default"},
        {"nothing, forward, with files", true, nothing, +1, "Default"},
        {"nothing, back", false, nothing, -1, "Brickwall 20:1"},
        {"nothing, back, with files", true, nothing, -1, "Zed"},
        {"inside the bank", true, factory(5), +1, "Snare Smash Parallel"},
        {"last built-in, forward", false, factory(last), +1, "Default"},
        {"last built-in, forward, with files", true, factory(last), +1, "Able"},
        {"Default, back", false, factory(0), -1, "Brickwall 20:1"},
        {"Default, back, with files", true, factory(0), -1, "Zed"},
        {"first file, back", true, userFile(0), -1, "Brickwall 20:1"},
        {"between files", true, userFile(0), +1, "Zed"},
        {"last file, forward", true, userFile(1), +1, "Default"},
    };
    for (const auto& c : cases)
    {
        // Each case starts with no files and no stored selection, so an earlier case's files or
        // state cannot change where stepping begins.
        folder.deleteRecursively();
        processor.parameters.state.removeProperty("preset", nullptr);
        processor.parameters.state.removeProperty("presetFile", nullptr);
        if (c.withFiles)
        {
            writePreset("Zed.kvpreset", value(ids::mix, "20"));
            writePreset("Able.kvpreset", value(ids::mix, "10"));
        }
        const auto files = store->listUserPresets();
        c.start(*store, files);
        store->stepPreset(c.direction);
        EXPECT_EQ(store->barText(), c.expected) << c.what;
    }
}

// A selected file that has moved stays selected and keeps its loaded values for the modified
// check, but it has no place in the listing; a file that fails to load is skipped in both step
// directions.
TEST_F(PresetStoreTest, AMovedOrDamagedFileDoesNotStopTheArrows)
{
    const auto gone = writePreset("B.kvpreset", value(ids::mix, "50"));
    writePreset("A.kvpreset", value(ids::mix, "25"));
    ASSERT_TRUE(store->loadUserPreset(gone));
    ASSERT_TRUE(gone.moveFileTo(root.getChildFile("B.kvpreset")));

    // The selection stays, and the mark still compares with what the file held.
    EXPECT_EQ(store->barText(), "B");
    // The file is gone, yet the comparison still uses the values it held when loaded; mix is
    // unchanged, so no mark.
    EXPECT_FALSE(store->updatePresetModified());
    setPlain(ids::mix, 60.0f);
    EXPECT_TRUE(store->updatePresetModified());
    EXPECT_EQ(store->barText(), "B *");
    setPlain(ids::mix, 50.0f);
    // True here means the mark changed: moving mix back to 50 clears the mark raised just before.
    EXPECT_TRUE(store->updatePresetModified());

    // Its place in the list is gone: stepping starts as from nothing.
    store->stepPreset(+1);
    EXPECT_EQ(store->barText(), "Default");

    // A damaged file in the way is stepped over, in both directions.
    writePreset("M.kvpreset", "<param");
    writePreset("Z.kvpreset", value(ids::mix, "75"));
    store->applyFactoryPreset(numFactoryPresets - 1);
    store->stepPreset(+1);
    EXPECT_EQ(store->barText(), "A");
    store->stepPreset(+1);
    EXPECT_EQ(store->barText(), "Z");
    store->stepPreset(-1);
    EXPECT_EQ(store->barText(), "A");
}

// The mark is raised only when a preset-held value moves more than 0.0005 in normalised terms.
// scfHz counts only when the preset turns the filter on, extDb counts only under a file that turns
// ext on and stores a level, and controls that presets never hold are ignored.
TEST_F(PresetStoreTest, ModifiedMarkFollowsTheTolerances)
{
    struct Case
    {
        const char* what;
        std::function<void()> select;
        std::function<void()> change;
        bool modified;
    };
    const auto factory = [this](const char* name)
    { return [this, name] { store->applyFactoryPreset(factoryPresetIndex(name)); }; };
    const auto userFile = [this](const char* name, juce::String params)
    { return [this, name, params] { ASSERT_TRUE(store->loadUserPreset(writePreset(name, params))); }; };
    // Shifts the normalised value directly, so the test compares 0.0004 and 0.0007 against the
    // 0.0005 tolerance.
    const auto nudge = [this](const char* id, float by)
    { return [this, id, by] { setNormalised(id, normalised(id) + by); }; };
    const auto set = [this](const char* id, float plainValue)
    { return [this, id, plainValue] { setPlain(id, plainValue); }; };
    const juce::String extFile = value(ids::ext, "1") + value(ids::extDb, "6");

    // Each case selects a preset, checks that the selection alone is unmarked, applies one change
    // and expects the mark to be set or not, both in the return value and in the stored selection.
    const Case cases[] = {
        {"a knob within 0.0005", factory("Kick Punch"), nudge(ids::input, 0.0004f), false},
        {"a knob beyond 0.0005", factory("Kick Punch"), nudge(ids::input, 0.0007f), true},
        {"mix beyond 0.0005", factory("Mix Bus Parallel Punch"), set(ids::mix, 21.0f), true},
        {"ratio", factory("Kick Punch"), set(ids::ratio, 1.0f), true},
        {"a switch", factory("Kick Punch"), set(ids::hf, 1.0f), true},
        {"link", factory("Kick Punch"), set(ids::link, 0.0f), true},
        {"scfhz with the filter off", factory("Kick Punch"), set(ids::scfHz, 1000.0f), false},
        {"scfhz with the filter on", factory("Vocal Pop Air"), set(ids::scfHz, 1000.0f), true},
        {"scfhz under Default", factory("Default"), set(ids::scfHz, 1000.0f), false},
        {"a Default knob", factory("Default"), nudge(ids::release, -0.001f), true},
        {"ext switched on under a built-in", factory("Kick Punch"), set(ids::ext, 1.0f), true},
        {"extdb under a built-in", factory("Kick Punch"), set(ids::extDb, -20.0f), false},
        {"what presets never hold", factory("Kick Punch"),
         [this]
         {
             setPlain(ids::bypass, 1.0f);
             setPlain(ids::meter, 2.0f);
             setPlain(ids::match, 1.0f);
             setPlain(ids::track, 1.0f);
         },
         false},
        {"extdb of a file with ext on", userFile("E.kvpreset", extFile), set(ids::extDb, 7.0f), true},
        {"extdb of a file with ext off",
         userFile("E.kvpreset", value(ids::ext, "0") + value(ids::extDb, "6")), set(ids::extDb, 7.0f), false},
        {"extdb of a file without ext", userFile("E.kvpreset", value(ids::mix, "50")), set(ids::extDb, 7.0f),
         false},
        {"ext of a file without ext", userFile("E.kvpreset", value(ids::mix, "50")), set(ids::ext, 1.0f),
         true},
        {"ext off of a file with ext on", userFile("E.kvpreset", extFile), set(ids::ext, 0.0f), true},
        // The file set ext but no level, so the level stayed where it was: not a change.
        {"extdb of a file with ext but no level", userFile("E.kvpreset", value(ids::ext, "1")),
         set(ids::extDb, 7.0f), false},
    };
    // Each pass begins from the same parameter state, so a change made in one case cannot hide or
    // cause a mark in the next.
    for (const auto& c : cases)
    {
        // Puts the parameters back to a common baseline through applySettings, then sets extDb to
        // -3 and the four controls presets never hold to 0, before the case selects its preset.
        applySettings(processor.parameters, {}, true, false);
        setPlain(ids::extDb, -3.0f);
        for (const char* id : {ids::bypass, ids::meter, ids::match, ids::track})
            setNormalised(id, 0.0f);
        c.select();
        ASSERT_FALSE(store->selection().presetModified) << c.what;
        // Guards the case: if selecting alone raised the mark, the expected result after the
        // change would prove nothing.
        ASSERT_FALSE(store->updatePresetModified()) << c.what << ": marked before any change";
        c.change();
        EXPECT_EQ(store->updatePresetModified(), c.modified) << c.what;
        EXPECT_EQ(store->selection().presetModified, c.modified) << c.what;
    }
}

// Parameter changes do not set the mark on their own; only updatePresetModified does, and it
// returns true only when the mark flips, so repeated checks with no change report nothing to
// redraw.
TEST_F(PresetStoreTest, AKnobMovedAwayAndBackClearsTheMarkAtTheNextCheck)
{
    store->applyFactoryPreset(factoryPresetIndex("Mix Bus Parallel Punch"));
    const float start = normalised(ids::mix);
    setPlain(ids::mix, 45.0f);
    EXPECT_FALSE(store->selection().presetModified) << "only the periodic check sets the mark";
    EXPECT_TRUE(store->updatePresetModified());
    EXPECT_EQ(store->barText(), "Mix Bus Parallel Punch *");
    EXPECT_FALSE(store->updatePresetModified()) << "no change, no redraw";

    // 0.0004 from the preset's mix is within the tolerance, so this check clears the mark.
    // markChanges is 2: one raise, one clear.
    setNormalised(ids::mix, start + 0.0004f);
    EXPECT_TRUE(store->updatePresetModified());
    EXPECT_EQ(store->barText(), "Mix Bus Parallel Punch");
    EXPECT_EQ(markChanges, 2);

    // Nothing selected: never marked.
    processor.parameters.state.removeProperty("preset", nullptr);
    store->restorePresetSelection();
    setPlain(ids::mix, 10.0f);
    EXPECT_FALSE(store->updatePresetModified());
    EXPECT_EQ(store->barText(), "PRESETS");
}

// A new store reads the selection back from the state: first by stored file path, then by stored
// name against the built-ins. Restoring never writes the state or changes parameters, and when it
// builds a store it marks at once if live values differ.
TEST_F(PresetStoreTest, SelectionComesBackFromTheStateByFileThenByName)
{
    const auto file = writePreset("Snare Room.kvpreset", value(ids::mix, "30"));
    ASSERT_TRUE(store->loadUserPreset(file));

    // As a host saves and reopens a project: a new processor, then the editor's store on it.
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    {
        KorvaneProcessor reopened;
        reopened.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        const auto restored = makeStore(reopened, folder);
        EXPECT_EQ(restored->selection().presetIndex, PresetSelection::userFile);
        EXPECT_EQ(restored->selection().presetFilePath, file.getFullPathName());
        EXPECT_EQ(restored->barText(), "Snare Room");
        EXPECT_FALSE(restored->selection().presetModified);
    }

    struct Case
    {
        const char* what;
        juce::String preset, presetFile;
        juce::String expected;
        // Zero keeps mix at 30, the file's value; any other number is written to mix before the
        // store is built.
        int changedMix; // the live mix differs from the preset: marked at once
    };
    // A stored name wins over the file name; a gone file falls back to the built-in with that
    // name; names match case-sensitively; and a relative path is not treated as a file, so with no
    // matching name nothing is selected.
    const Case cases[] = {
        {"the stored name, not the file's current one", "Old Name", file.getFullPathName(), "Old Name", 0},
        {"a file without a stored name", "", file.getFullPathName(), "Snare Room", 0},
        {"a live value that differs", "Snare Room", file.getFullPathName(), "Snare Room *", 80},
        {"a file that is gone falls back to the name", "Vocal Rock",
         folder.getChildFile("Gone.kvpreset").getFullPathName(), "Vocal Rock *", 0},
        {"a built-in name", "Default", "", "Default *", 80},
        {"names are matched exactly", "default", "", "PRESETS", 0},
        {"a relative path names no file", "Snare Room", "Snare Room.kvpreset", "PRESETS", 0},
        {"nothing stored", "", "", "PRESETS", 0},
    };
    for (const auto& c : cases)
    {
        setPlain(ids::mix, c.changedMix != 0 ? static_cast<float>(c.changedMix) : 30.0f);
        processor.parameters.state.setProperty("preset", c.preset, nullptr);
        processor.parameters.state.setProperty("presetFile", c.presetFile, nullptr);
        // Each case builds a fresh store on the same processor, because selection is read from the
        // state when a store is constructed.
        const auto restored = makeStore(processor, folder);
        EXPECT_EQ(restored->barText(), c.expected) << c.what;
        EXPECT_NEAR(plain(ids::mix), c.changedMix != 0 ? static_cast<float>(c.changedMix) : 30.0f, 1e-4f)
            << c.what << ": restoring changes no parameter";
        EXPECT_EQ(processor.parameters.state.getProperty("preset").toString(), c.preset)
            << c.what << ": restoring writes nothing";
    }

    // After a state reload the editor rebuilds; the mark waits for the next check.
    processor.parameters.state.setProperty("preset", "Default", nullptr);
    processor.parameters.state.setProperty("presetFile", "", nullptr);
    const int before = selectionChanges;
    // The existing store rereads the state; unlike a fresh store, it leaves the mark for the next
    // check, which then raises it because the loop left live values that differ from Default.
    store->restorePresetSelection();
    EXPECT_EQ(selectionChanges, before + 1);
    EXPECT_EQ(store->barText(), "Default");
    EXPECT_TRUE(store->updatePresetModified());
}

// The proposed name is "My Preset" when nothing or Default is selected, otherwise the selection's
// name with ':' replaced by '-'. Whatever is typed always ends in the lower-case extension,
// appended unless the name already ends in it in any case.
TEST_F(PresetStoreTest, SaveProposesANameAndForcesTheExtension)
{
    EXPECT_EQ(store->proposedSaveName(), "My Preset");
    store->applyFactoryPreset(0);
    EXPECT_EQ(store->proposedSaveName(), "My Preset");
    store->applyFactoryPreset(factoryPresetIndex("Vocal Rock"));
    EXPECT_EQ(store->proposedSaveName(), "Vocal Rock");
    store->applyFactoryPreset(factoryPresetIndex("Brickwall 20:1"));
    EXPECT_EQ(store->proposedSaveName(), "Brickwall 20-1") << "a name every file system accepts";

    store->applyFactoryPreset(0);
    ASSERT_FALSE(folder.exists());
    // The folder is created before the dialog request, and the request starts at the proposed name
    // inside it.
    store->launchSavePresetDialog();
    EXPECT_TRUE(folder.isDirectory()) << "the folder is made before the dialog opens there";
    ASSERT_TRUE(desktop.lastRequest.has_value());
    EXPECT_EQ(desktop.lastRequest->title, "Save Korvane preset");
    EXPECT_EQ(desktop.lastRequest->initialFileOrFolder, folder.getChildFile("My Preset.kvpreset"));
    EXPECT_EQ(desktop.lastRequest->pattern, "*.kvpreset");
    EXPECT_EQ(desktop.lastRequest->flags, juce::FileBrowserComponent::saveMode |
                                              juce::FileBrowserComponent::canSelectFiles |
                                              juce::FileBrowserComponent::warnAboutOverwriting);

    // Cancelled: nothing.
    desktop.pendingDialog(juce::File());
    EXPECT_EQ(store->selection().presetIndex, 0);

    struct Case
    {
        const char* typed;
        const char* saved;
    };
    // Only a trailing extension matching the preset one, in any case, is replaced; other dots and
    // extensions are kept, so "Mixdown.wav" becomes "Mixdown.wav.kvpreset".
    const Case cases[] = {
        {"Plain", "Plain.kvpreset"},
        {"Shouty.KVPRESET", "Shouty.kvpreset"},
        {"Take 1.5", "Take 1.5.kvpreset"}, // dots belong to the name: nothing is cut off
        {"Mixdown.wav", "Mixdown.wav.kvpreset"},
    };
    for (const auto& c : cases)
    {
        setPlain(ids::mix, 33.0f);
        // A non-zero extDb makes the saved file store a level, which the hasExtDb check below
        // relies on.
        setPlain(ids::extDb, 4.0f);
        store->launchSavePresetDialog();
        desktop.pendingDialog(folder.getChildFile(c.typed));
        const auto saved = folder.getChildFile(c.saved);
        ASSERT_TRUE(saved.existsAsFile()) << c.typed;
        // For a typed name that differs from the saved name, no file under the typed name may be
        // left behind.
        EXPECT_FALSE(folder.getChildFile(c.typed).existsAsFile() && c.typed != juce::String(c.saved))
            << c.typed;
        const auto& sel = store->selection();
        EXPECT_EQ(sel.presetIndex, PresetSelection::userFile) << c.typed;
        EXPECT_EQ(sel.presetFilePath, saved.getFullPathName()) << c.typed;
        EXPECT_EQ(sel.presetName, saved.getFileNameWithoutExtension()) << c.typed;
        EXPECT_FALSE(sel.presetModified);
        EXPECT_TRUE(sel.userPresetExt.hasExtDb);
        EXPECT_EQ(stateProperty("presetFile"), saved.getFullPathName());
        // After a save the saved values become the reference, so the live parameters compare equal
        // and no mark appears.
        EXPECT_FALSE(store->updatePresetModified()) << "what was saved is what is live";
        EXPECT_EQ(store->proposedSaveName(), saved.getFileNameWithoutExtension());
    }

    // The dialog asked about the name typed; a file that only the added extension names is asked
    // about here, and left alone unless the answer is yes.
    const auto plainFile = folder.getChildFile("Plain.kvpreset");
    store->applyFactoryPreset(0);
    setPlain(ids::mix, 70.0f);
    // "Plain" already exists as Plain.kvpreset from the loop; the dialog only checked "Plain", so
    // the store asks itself before overwriting.
    desktop.pendingDialog(folder.getChildFile("Plain"));
    EXPECT_EQ(desktop.replaceQuestion, plainFile);
    const auto mixIn = [](const juce::File& f)
    {
        PresetSettings s;
        PresetExtSettings e;
        EXPECT_TRUE(readPresetFile(f, s, e));
        return s.mix;
    };
    EXPECT_NEAR(mixIn(plainFile), 33.0f, 1e-4f) << "nothing written before the answer";
    // A no answer leaves the old file (mix 33) and the Default selection untouched; only the later
    // yes writes mix 70 and selects Plain.
    desktop.pendingAnswer(false);
    EXPECT_NEAR(mixIn(plainFile), 33.0f, 1e-4f);
    EXPECT_EQ(store->selection().presetIndex, 0);
    desktop.pendingAnswer(true);
    EXPECT_NEAR(mixIn(plainFile), 70.0f, 1e-4f);
    EXPECT_EQ(store->barText(), "Plain");

    desktop.replaceQuestion = juce::File();
    setPlain(ids::mix, 71.0f);
    // The full name was typed, so the dialog's own overwrite warning covered it and the file is
    // written without a second question.
    desktop.pendingDialog(plainFile);
    EXPECT_EQ(desktop.replaceQuestion, juce::File()) << "the dialog itself asked about this one";
    EXPECT_NEAR(mixIn(plainFile), 71.0f, 1e-4f);

    // A write that fails leaves the selection as it was.
    const auto selectedBefore = store->selection().presetFilePath;
    // A regular file named Blocker stops Blocker/Inside from being created, so savePresetAs
    // returns false and the selection keeps the previous path.
    folder.getChildFile("Blocker").replaceWithText("a file, not a folder");
    EXPECT_FALSE(store->savePresetAs(folder.getChildFile("Blocker/Inside")));
    EXPECT_EQ(store->selection().presetFilePath, selectedBefore);
}

// The load dialog is opened at the folder, which it creates first. An empty choice, a directory or
// a missing file selects nothing, while any existing file is read for its content regardless of
// its extension.
TEST_F(PresetStoreTest, LoadDialogOpensAtTheFolderAndLoadsOnlyFiles)
{
    store->launchLoadPresetDialog();
    EXPECT_TRUE(folder.isDirectory());
    ASSERT_TRUE(desktop.lastRequest.has_value());
    EXPECT_EQ(desktop.lastRequest->title, "Load Korvane preset");
    EXPECT_EQ(desktop.lastRequest->initialFileOrFolder, folder);
    EXPECT_EQ(desktop.lastRequest->pattern, "*.kvpreset");
    EXPECT_EQ(desktop.lastRequest->flags,
              juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    for (const auto& notAFile : {juce::File(), folder, folder.getChildFile("Missing.kvpreset")})
        desktop.pendingDialog(notAFile);
    EXPECT_EQ(store->selection().presetIndex, PresetSelection::none);

    // Any file the user picks is tried, whatever its name.
    const auto elsewhere = root.getChildFile("From a friend.xml");
    elsewhere.replaceWithText(
        "<KorvanePreset version=\"1\"><param id=\"mix\" value=\"66\"/></KorvanePreset>");
    desktop.pendingDialog(elsewhere);
    EXPECT_EQ(store->barText(), "From a friend");
    EXPECT_NEAR(plain(ids::mix), 66.0f, 1e-4f);
}

TEST_F(PresetStoreTest, ShowPresetsFolderCreatesItThenOpensIt)
{
    // The folder is created before it is revealed, so the reveal always targets an existing
    // directory.
    store->showPresetsFolder();
    EXPECT_TRUE(folder.isDirectory());
    ASSERT_EQ(desktop.revealed.size(), 1);
    EXPECT_EQ(desktop.revealed[0], folder);

    // A folder that cannot be made (a file sits on its parent's name) is not opened.
    const auto blocked = root.getChildFile("Blocked");
    blocked.replaceWithText("");
    makeStore(processor, blocked.getChildFile("Korvane Presets"))->showPresetsFolder();
    EXPECT_EQ(desktop.revealed.size(), 1);
}

// Walks the top level of a menu as (text, id, ticked, enabled, has submenu); separators as "-".
struct MenuRow
{
    juce::String text;
    int id;
    bool ticked, enabled;
    const juce::PopupMenu* subMenu;
};
// MenuItemIterator walks only the top level here; the subMenu pointer points into the menu passed
// in and is valid only while that menu lives.
std::vector<MenuRow> rowsOf(const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back({item.isSeparator ? juce::String("-") : item.text, item.itemID, item.isTicked,
                        item.isEnabled, item.subMenu.get()});
    }
    return rows;
}

// Top-level layout: Default, a separator, eight category submenus, a separator, the User submenu,
// a separator, then the three actions. Built-in n has id n + 1, user file i has id 1000 + i, and a
// tick marks the category or User entry holding the selection.
TEST_F(PresetStoreTest, MenuHoldsTheBankByCategoryTheUserFilesAndTheFileActions)
{
    store->applyFactoryPreset(factoryPresetIndex("Organ"));
    // An empty file list gives the User submenu its single disabled placeholder line.
    const auto menu = store->buildPresetMenu({});
    auto rows = rowsOf(menu);

    const juce::StringArray expectedTop{"Default",
                                        "-",
                                        "Drums",
                                        "Vocals",
                                        "Bass",
                                        "Guitars",
                                        "Keys & Synths",
                                        "Brass, Strings & Winds",
                                        "Bus & Mix",
                                        "FX & Utility",
                                        "-",
                                        "User",
                                        "-",
                                        "Save Preset...",
                                        "Load Preset...",
                                        "Show Presets Folder"};
    ASSERT_EQ(rows.size(), static_cast<size_t>(expectedTop.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].text, expectedTop[static_cast<int>(i)]);
    EXPECT_EQ(rows[0].id, 1);
    // Organ is selected, so the Default row is not ticked.
    EXPECT_FALSE(rows[0].ticked);
    EXPECT_EQ(rows[13].id, PresetStore::saveItemId);
    EXPECT_EQ(rows[14].id, PresetStore::loadItemId);
    EXPECT_EQ(rows[15].id, PresetStore::showFolderItemId);

    // Every built-in entry once, in bank order, with id n + 1; only its own category is ticked.
    int next = 1;
    for (size_t i = 2; i <= 9; ++i)
    {
        ASSERT_NE(rows[i].subMenu, nullptr);
        EXPECT_EQ(rows[i].ticked, rows[i].text == "Keys & Synths") << rows[i].text;
        for (const auto& entry : rowsOf(*rows[i].subMenu))
        {
            const auto& preset = factoryPresets[static_cast<size_t>(next)];
            EXPECT_EQ(entry.text, juce::String(std::string(preset.name)));
            EXPECT_EQ(rows[i].text, juce::String(std::string(preset.category)));
            EXPECT_EQ(entry.id, next + 1);
            EXPECT_EQ(entry.ticked, preset.name == "Organ");
            ++next;
        }
    }
    EXPECT_EQ(next, numFactoryPresets);

    // No files: one disabled line.
    auto user = rowsOf(*rows[11].subMenu);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].text, "(no saved presets yet)");
    EXPECT_EQ(user[0].id, -1);
    EXPECT_FALSE(user[0].enabled);
    EXPECT_FALSE(user[0].ticked);

    // Files: by list order; the selected one (path compared ignoring case) ticks "User".
    const auto a = writePreset("A.kvpreset", "");
    const auto b = writePreset("B.kvpreset", "");
    ASSERT_TRUE(store->loadUserPreset(b));
    // The menu shows exactly the list it is given; passing the listing gives A then B, with ids
    // 1000 and 1001.
    const auto withFiles = store->buildPresetMenu(store->listUserPresets());
    rows = rowsOf(withFiles);
    EXPECT_TRUE(rows[11].ticked);
    for (size_t i = 2; i <= 9; ++i)
        EXPECT_FALSE(rows[i].ticked);
    user = rowsOf(*rows[11].subMenu);
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0].text, "A");
    EXPECT_EQ(user[0].id, 1000);
    EXPECT_FALSE(user[0].ticked);
    EXPECT_EQ(user[1].text, "B");
    EXPECT_EQ(user[1].id, 1001);
    EXPECT_TRUE(user[1].ticked);

    store->applyFactoryPreset(0);
    // With Default selected, its top-level row is the one ticked.
    EXPECT_TRUE(rowsOf(store->buildPresetMenu({}))[0].ticked);
}

// The menu's result is resolved against the list the menu was built from, not a fresh listing, so
// a file added later cannot shift which file an id means.
TEST_F(PresetStoreTest, MenuChoicesActOnTheListingTheMenuShowed)
{
    const auto a = writePreset("A.kvpreset", value(ids::mix, "11"));
    const juce::Array<juce::File> shown{a};
    // This name would sort before A in a new listing, so resolving against a fresh listing would
    // load it for id 1000 instead of A.
    writePreset("0 First.kvpreset", value(ids::mix, "99")); // appears after the menu was built

    store->handlePresetMenuResult(1000, shown);
    EXPECT_EQ(store->barText(), "A");
    EXPECT_NEAR(plain(ids::mix), 11.0f, 1e-4f);

    store->handlePresetMenuResult(2, shown);
    EXPECT_EQ(store->barText(), "Kick Punch");

    // Dismissed, disabled or out of range: nothing.
    for (const int id : {0, -1, numFactoryPresets + 1, 999, 1001, 8999})
        store->handlePresetMenuResult(id, shown);
    EXPECT_EQ(store->barText(), "Kick Punch");
    EXPECT_TRUE(desktop.revealed.isEmpty());
    EXPECT_FALSE(desktop.lastRequest.has_value());

    store->handlePresetMenuResult(PresetStore::showFolderItemId, shown);
    EXPECT_EQ(desktop.revealed.size(), 1);
    store->handlePresetMenuResult(PresetStore::saveItemId, shown);
    EXPECT_EQ(desktop.lastRequest->title, "Save Korvane preset");
    store->handlePresetMenuResult(PresetStore::loadItemId, shown);
    EXPECT_EQ(desktop.lastRequest->title, "Load Korvane preset");
}

// With 9000 entries, user ids run from userItemBase up by 9000, so the action ids must sit outside
// that block for both kinds of entry to stay reachable.
TEST_F(PresetStoreTest, MenuActionsStayReachableWithThousandsOfUserPresets)
{
    // More files than any fixed block of ids leaves room for: the actions must not be shadowed by
    // a user entry, nor a user entry by an action.
    juce::Array<juce::File> shown;
    // These files are never created; building the menu and mapping ids work from the list alone.
    for (int i = 0; i < 9000; ++i)
        shown.add(folder.getChildFile("P" + juce::String(i) + ".kvpreset"));
    // Checked at compile time: the action ids lie above every built-in id and below the first user
    // id.
    static_assert(PresetStore::saveItemId > numFactoryPresets &&
                  PresetStore::showFolderItemId < PresetStore::userItemBase);

    std::set<int> ids;
    for (const auto& row : rowsOf(*rowsOf(store->buildPresetMenu(shown))[11].subMenu))
        ids.insert(row.id);
    // 9000 distinct ids show that no two user entries share an id.
    EXPECT_EQ(ids.size(), 9000u);
    for (const int action : {PresetStore::saveItemId, PresetStore::loadItemId, PresetStore::showFolderItemId})
        EXPECT_EQ(ids.count(action), 0u);

    store->handlePresetMenuResult(PresetStore::saveItemId, shown);
    ASSERT_TRUE(desktop.lastRequest.has_value());
    EXPECT_EQ(desktop.lastRequest->title, "Save Korvane preset");
    store->handlePresetMenuResult(PresetStore::showFolderItemId, shown);
    EXPECT_EQ(desktop.revealed.size(), 1);
}

// Each callback is captured while the store lives and invoked after it is destroyed: a menu
// choice, a save dialog, a load dialog and a replace answer. None may change parameters, write the
// state, write files, reveal a folder or fire a notification.
TEST_F(PresetStoreTest, CallbacksArrivingAfterTheEditorClosedDoNothing)
{
    const auto file = writePreset("Late.kvpreset", value(ids::mix, "12"));
    auto menuCallback = store->presetMenuCallback({file});
    store->launchSavePresetDialog();
    auto saveCallback = std::move(desktop.pendingDialog);
    store->launchLoadPresetDialog();
    auto loadCallback = std::move(desktop.pendingDialog);
    writePreset("Asked.kvpreset", value(ids::mix, "44"));
    // Asked.kvpreset already exists, so choosing "Asked" raises the replace question, whose answer
    // is captured below.
    store->saveChosenFile(folder.getChildFile("Asked"));
    auto replaceAnswer = std::move(desktop.pendingAnswer);

    store.reset(); // the editor, and its store with it, closes
    menuCallback(2);
    menuCallback(1000);
    menuCallback(PresetStore::showFolderItemId);
    saveCallback(folder.getChildFile("Too Late"));
    loadCallback(file);
    replaceAnswer(true);

    // Mix at 100 and Asked still holding 44 show that neither the load of Late (12) nor the
    // replace answer took effect.
    EXPECT_NEAR(plain(ids::mix), 100.0f, 1e-4f);
    EXPECT_FALSE(processor.parameters.state.hasProperty("preset"));
    EXPECT_FALSE(processor.parameters.state.hasProperty("presetFile"));
    EXPECT_FALSE(folder.getChildFile("Too Late.kvpreset").exists());
    PresetSettings asked;
    PresetExtSettings askedExt;
    ASSERT_TRUE(readPresetFile(folder.getChildFile("Asked.kvpreset"), asked, askedExt));
    EXPECT_NEAR(asked.mix, 44.0f, 1e-4f);
    EXPECT_TRUE(desktop.revealed.isEmpty());
    EXPECT_EQ(selectionChanges, 0);
}

#if JUCE_LINUX
// The folder path must reach the file browser as one unaltered argument, with no shell
// interpreting its characters.
TEST(SystemPresetDesktop, HandsTheFolderToTheFileBrowserAsOneArgument)
{
    // A stand-in xdg-open, found first on PATH, that writes down the arguments it was given.
    const auto root =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getNonexistentChildFile("korvane-reveal-test-" + juce::String(getpid()), "", false);
    ASSERT_TRUE(root.getChildFile("bin").createDirectory());
    const auto record = root.getChildFile("args.txt");
    const auto fake = root.getChildFile("bin/xdg-open");
    // The script writes its argument count and then each argument, each followed by '|', into a
    // temporary file and renames it, so the record appears complete or not at all. The "\n" line
    // endings keep a carriage return out of the interpreter line.
    ASSERT_TRUE(fake.replaceWithText("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.getFullPathName() +
                                         ".tmp' && mv '" + record.getFullPathName() + ".tmp' '" +
                                         record.getFullPathName() + "'\n",
                                     false, false, "\n"));
    ASSERT_TRUE(fake.setExecutePermission(true));
    const juce::String oldPath = juce::SystemStats::getEnvironmentVariable("PATH", {});
    // The script's directory is put before the old PATH so it is found ahead of any installed
    // xdg-open.
    setenv("PATH", (root.getChildFile("bin").getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    // Characters a shell would act on, had the path gone through one.
    const auto folder = root.getChildFile("My $HOME `true` \"quoted\" it's; (x)");
    ASSERT_TRUE(folder.createDirectory());
    SystemPresetDesktop().revealFolder(folder);

    // Polls every 10 ms for up to 500 tries, about five seconds, because the reveal returns before
    // the launched process has run.
    for (int waited = 0; waited < 500 && !record.existsAsFile(); ++waited)
        juce::Thread::sleep(10); // the browser starts in the background
    // PATH is restored before the assertion so a failure cannot leave the modified PATH for later
    // tests.
    setenv("PATH", oldPath.toRawUTF8(), 1);
    // "1|" confirms exactly one argument, and the rest confirms it matches the folder path byte
    // for byte.
    EXPECT_EQ(record.loadFileAsString(), "1|" + folder.getFullPathName() + "|");
    root.deleteRecursively();
}
#endif

} // namespace
} // namespace korvane
