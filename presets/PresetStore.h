#pragma once

#include "presets/PresetDesktop.h"
#include "presets/PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace korvane
{

// Which preset is selected, and whether the live parameters have left it since.
struct PresetSelection
{
    static constexpr int none = -1;
    static constexpr int userFile = -2;

    int presetIndex = none; // 0 .. numFactoryPresets - 1: a built-in entry; none; or userFile
    bool presetModified = false;
    juce::String presetName;           // a user file's display name: the stored name, not re-read from disk
    juce::String presetFilePath;       // a user file's full path
    PresetSettings userPresetSettings; // what a selected user file holds: the reference for the mark
    PresetExtSettings userPresetExt;
};

// The editor's preset logic, apart from any drawing: the selection and its two state-tree
// properties, the user's preset folder, the built-in bank and user files, stepping, the modified
// check, the menu's contents and its actions, and the save and load dialogs. Message thread only.
// The folder and the desktop (dialogs, file browser) are injectable so tests run against a
// temporary folder without opening windows. Dialog and menu callbacks hold a weak reference and do
// nothing once the store (and so the editor that owns it) is gone.
class PresetStore
{
  public:
    // Menu item ids besides the built-in entries (entry n has id n + 1). The actions sit between the
    // built-in entries and the user files, whose ids run upwards without limit however many files
    // the folder holds.
    static constexpr int saveItemId = 901;
    static constexpr int loadItemId = 902;
    static constexpr int showFolderItemId = 903;
    static constexpr int userItemBase = 1000; // + position in the listed user files

    explicit PresetStore(juce::AudioProcessorValueTreeState& parameters,
                         juce::File presetsFolder = defaultPresetsFolder(),
                         std::unique_ptr<PresetDesktop> desktop = std::make_unique<SystemPresetDesktop>());
    ~PresetStore();

    PresetStore(const PresetStore&) = delete;
    PresetStore& operator=(const PresetStore&) = delete;

    // "DRAVELLO SOUND/Korvane Presets" under the user's documents; not created here.
    static juce::File defaultPresetsFolder();

    const juce::File& getPresetsFolder() const noexcept { return presetsFolder_; }
    // The visible ".kvpreset" files directly inside the folder, by full path ignoring letter case.
    juce::Array<juce::File> listUserPresets() const;

    const PresetSelection& selection() const noexcept { return current_; }
    // The built-in entry's name or the user file's name; empty while nothing is selected.
    juce::String selectedName() const;
    // What the preset bar shows: the selected name with " *" once modified, or "PRESETS".
    juce::String barText() const;

    // Index outside the bank: nothing happens. "Default" puts every preset-controlled parameter and
    // "ext" back to its default; the others set their values and switch "ext" off.
    void applyFactoryPreset(int index);
    // Reads, applies and selects a user file; false, changing nothing, when it cannot be read.
    bool loadUserPreset(const juce::File& file);
    // Previous (direction < 0) or next preset through the bank and then the user files, wrapping.
    void stepPreset(int direction);
    // Rebuilds the selection from the state tree's "presetFile", then "preset"; changes no parameter.
    void restorePresetSelection();

    // Whether the live parameters equal a preset within the tolerances of the modified mark.
    bool matchesPreset(const PresetSettings& settings, bool useDefaults, const PresetExtSettings* ext) const;
    // The periodic modified check. Returns true (and calls onModifiedChanged) when the mark flipped.
    bool updatePresetModified();

    // The name the save dialog proposes.
    juce::String proposedSaveName() const;
    // Writes the live values to the chosen file with the ".kvpreset" extension forced, and selects
    // it. False, with the selection unchanged, when nothing was chosen or the write failed.
    bool savePresetAs(const juce::File& chosen);
    // The save dialog's answer: saves, first asking before replacing a file the dialog did not ask
    // about (one that only the forced extension names).
    void saveChosenFile(const juce::File& chosen);
    void launchSavePresetDialog();
    void launchLoadPresetDialog();
    // Creates the folder when missing, then opens it; does nothing if it still does not exist.
    void showPresetsFolder();

    // The menu as it stands now, for the given listing of user files.
    juce::PopupMenu buildPresetMenu(const juce::Array<juce::File>& userFiles) const;
    // Builds the menu fresh and shows it asynchronously at screenArea (the preset bar on screen).
    // Given a parent, the menu opens inside that component instead of on the desktop, and
    // screenArea is in the parent's coordinates (for pictures of the open menu).
    void showPresetMenu(juce::Component& target, juce::Rectangle<int> screenArea,
                        juce::LookAndFeel* lookAndFeel, juce::Component* parent = nullptr);
    // From showing the menu to its callback. An editor closing meanwhile dismisses the menu before
    // the look it draws with is destroyed.
    bool isPresetMenuOpen() const noexcept { return presetMenuOpen_; }
    // The menu's callback: acts on the choice only while this store exists, against the listing the
    // menu was built from.
    std::function<void(int)> presetMenuCallback(juce::Array<juce::File> userFiles);
    void handlePresetMenuResult(int itemId, const juce::Array<juce::File>& userFiles);

    // A preset was applied, loaded or saved, or the selection restored: redraw the whole editor.
    std::function<void()> onSelectionChanged;
    // Only the modified mark changed: redraw the preset bar.
    std::function<void()> onModifiedChanged;

  private:
    void select(int index, const juce::String& name, const juce::String& filePath);
    // A file just loaded or saved becomes the selection, with what it holds as the reference.
    void selectUserFile(const juce::File& file, const PresetSettings& settings, const PresetExtSettings& ext);
    bool selectionMatches() const;
    int currentPosition(const juce::Array<juce::File>& userFiles) const;
    bool applyPosition(int position, const juce::Array<juce::File>& userFiles);
    PresetDesktop::ChosenFile guarded(std::function<void(PresetStore&, const juce::File&)> action);

    juce::AudioProcessorValueTreeState& parameters_;
    const juce::File presetsFolder_;
    std::unique_ptr<PresetDesktop> desktop_;
    PresetSelection current_;
    bool presetMenuOpen_ = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PresetStore)
};

} // namespace korvane
