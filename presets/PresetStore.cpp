/*
 * Keeps the preset selection in current_ and mirrors it into two state-tree properties, the
 * built-in entry's name and a user file's path, which restorePresetSelection reads back. Every
 * apply, load or save first changes the parameters through the preset-file helpers and only then
 * calls select or selectUserFile, which resets the modified mark and notifies the editor. The
 * modified mark compares the live parameters with the selection's reference record. Menu and
 * dialog callbacks hold a weak reference, so they do nothing once the store is gone.
 */
#include "presets/PresetStore.h"

#include "presets/FactoryPresets.h"
#include "processor/ParameterIds.h"

#include <array>
#include <cmath>

namespace korvane
{

namespace
{

// select writes both properties and restorePresetSelection reads both; a built-in entry stores an
// empty path, so a restore never looks for a file for it.
const juce::Identifier presetProperty{"preset"};
const juce::Identifier presetFileProperty{"presetFile"};

// No bounds check: every caller here tests isFactoryIndex first or loops inside the bank.
const FactoryPreset& factoryEntry(int index)
{
    return factoryPresets[static_cast<size_t>(index)];
}

juce::String factoryName(int index)
{
    return juce::String(std::string(factoryEntry(index).name));
}

bool isFactoryIndex(int index)
{
    return index >= 0 && index < numFactoryPresets;
}

// The typed name keeps every character: "Take 1.5" becomes "Take 1.5.kvpreset", never "Take 1" (which
// could silently replace another preset). Only a name already ending in the extension is kept as it is.
juce::File withPresetExtension(const juce::File& chosen)
{
    // Keeps the name but replaces its extension with this spelling of it.
    if (chosen.hasFileExtension(presetFileExtension))
        return chosen.withFileExtension(presetFileExtension);
    return chosen.getSiblingFile(chosen.getFileName() + presetFileExtension);
}

// Built-in names may hold characters some file systems refuse ("Brickwall 20:1").
juce::String legalFileName(const juce::String& name)
{
    // Nine characters map one-to-one onto nine dashes, so "Brickwall 20:1" becomes "Brickwall
    // 20-1".
    return name.replaceCharacters("\\/:*?\"<>|", "---------");
}

// How far a parameter may sit from the preset (normalised) before the preset counts as changed.
// Knobs allow for the rounding of a value sent through its plain units and back, far below one pixel
// of drag (1/250); switches and choices only care which step they are on.
constexpr float knobTolerance = 0.0005f;
// Used for choices with more than two entries; two-entry choices and booleans take the switch
// tolerance.
constexpr float ratioTolerance = 0.1f;
// A switch sits at 0 or 1 normalised, so 0.4 still tells on from off.
constexpr float switchTolerance = 0.4f;

} // namespace

PresetStore::PresetStore(juce::AudioProcessorValueTreeState& parametersToUse, juce::File folder,
                         std::unique_ptr<PresetDesktop> desktopToUse)
    : parameters_(parametersToUse), presetsFolder_(std::move(folder)), desktop_(std::move(desktopToUse))
{
    // The default argument already makes one; this covers a caller passing nullptr explicitly.
    if (desktop_ == nullptr)
        desktop_ = std::make_unique<SystemPresetDesktop>();
    // Restoring comes first so the modified mark is judged against the restored reference. No
    // callback can be set yet, so nothing is notified here.
    restorePresetSelection();
    // With nothing selected the mark stays off.
    current_.presetModified = current_.presetIndex != PresetSelection::none && !selectionMatches();
}

PresetStore::~PresetStore() = default;

juce::File PresetStore::defaultPresetsFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
        .getChildFile("DRAVELLO SOUND")
        .getChildFile("Korvane Presets");
}

juce::Array<juce::File> PresetStore::listUserPresets() const
{
    // Hidden files are skipped: copies from other systems bring "._Name.kvpreset" companions that
    // are not presets.
    auto files = presetsFolder_.findChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, false,
                                               juce::String("*") + presetFileExtension);
    // Case-insensitive order first, then a case-sensitive tie-break, so "a.kvpreset" and
    // "A.kvpreset" in one folder still sort the same way each time. Menu ids and stepping
    // positions are indexes into this order.
    std::stable_sort(files.begin(), files.end(),
                     [](const juce::File& a, const juce::File& b)
                     {
                         const int byName = a.getFullPathName().compareIgnoreCase(b.getFullPathName());
                         return byName != 0 ? byName < 0 : a.getFullPathName() < b.getFullPathName();
                     });
    return files;
}

juce::String PresetStore::selectedName() const
{
    if (isFactoryIndex(current_.presetIndex))
        return factoryName(current_.presetIndex);
    // A user file's name is the stored one, so a file renamed on disk keeps its old name here
    // until reloaded.
    if (current_.presetIndex == PresetSelection::userFile)
        return current_.presetName;
    return {};
}

juce::String PresetStore::barText() const
{
    if (current_.presetIndex == PresetSelection::none)
        return "PRESETS";
    return selectedName() + (current_.presetModified ? " *" : "");
}

void PresetStore::select(int index, const juce::String& name, const juce::String& filePath)
{
    current_.presetIndex = index;
    current_.presetModified = false;
    // Written without an undo manager, so selecting a preset adds no undo step of its own.
    parameters_.state.setProperty(presetProperty, name, nullptr);
    parameters_.state.setProperty(presetFileProperty, filePath, nullptr);
    if (onSelectionChanged)
        onSelectionChanged();
}

void PresetStore::selectUserFile(const juce::File& file, const PresetSettings& settings,
                                 const PresetExtSettings& ext)
{
    current_.presetFilePath = file.getFullPathName();
    current_.presetName = file.getFileNameWithoutExtension();
    // The reference the modified mark compares against.
    current_.userPresetSettings = settings;
    current_.userPresetExt = ext;
    select(PresetSelection::userFile, current_.presetName, current_.presetFilePath);
}

void PresetStore::applyFactoryPreset(int index)
{
    if (!isFactoryIndex(index))
        return;
    // Entry 0 passes useDefaults, so its record is ignored and every parameter goes to its
    // default; "ext" is always switched off here.
    applySettings(parameters_, factoryEntry(index).settings, index == 0, false);
    select(index, factoryName(index), {});
}

bool PresetStore::loadUserPreset(const juce::File& file)
{
    // Seeding with the live values means a field the file omits keeps its current value, both in
    // the parameters and in the reference.
    PresetSettings settings = captureCurrentSettings(parameters_);
    // Starts with ext off and no level, so a file without them switches "ext" off and leaves
    // "extdb" as it stands.
    PresetExtSettings ext;
    if (!readPresetFile(file, settings, ext))
        return false;
    applySettings(parameters_, settings, false, ext.ext);
    if (ext.hasExtDb)
        applyExtDb(parameters_, ext.extDb);

    selectUserFile(file, settings, ext);
    return true;
}

int PresetStore::currentPosition(const juce::Array<juce::File>& userFiles) const
{
    if (isFactoryIndex(current_.presetIndex))
        return current_.presetIndex;
    if (current_.presetIndex == PresetSelection::userFile)
        for (int i = 0; i < userFiles.size(); ++i)
            if (userFiles[i].getFullPathName().equalsIgnoreCase(current_.presetFilePath))
                return numFactoryPresets + i;
    return -1; // nothing selected, or the selected file has moved or gone
}

bool PresetStore::applyPosition(int position, const juce::Array<juce::File>& userFiles)
{
    if (position < numFactoryPresets)
    {
        applyFactoryPreset(position);
        return true;
    }
    // Callers pass a position below numFactoryPresets plus the number of files, so this index is
    // in range.
    return loadUserPreset(userFiles[position - numFactoryPresets]);
}

void PresetStore::stepPreset(int direction)
{
    const auto userFiles = listUserPresets();
    const int count = numFactoryPresets + userFiles.size();
    const int step = direction > 0 ? 1 : -1;
    int position = currentPosition(userFiles);
    // A file that cannot be read is stepped over, so one damaged file does not stop the arrows.
    // The built-in entries always apply, so this ends within one round.
    for (int tries = 0; tries < count; ++tries)
    {
        // Adding count keeps the left operand non-negative. With count 12: position 11 and step +1
        // gives 24 % 12 = 0, position 0 and step -1 gives 11 % 12 = 11. From -1 the first step
        // lands on 0 going forward or on 11 going back.
        position = position < 0 ? (step > 0 ? 0 : count - 1) : (position + count + step) % count;
        if (applyPosition(position, userFiles))
            return;
    }
}

void PresetStore::restorePresetSelection()
{
    current_.presetIndex = PresetSelection::none;
    current_.presetModified = false;
    current_.userPresetExt = PresetExtSettings{};
    // Seeds the reference with the live values so fields the stored file omits compare against
    // what is already set.
    current_.userPresetSettings = captureCurrentSettings(parameters_);

    const juce::String name = parameters_.state.getProperty(presetProperty).toString();
    const juce::String filePath = parameters_.state.getProperty(presetFileProperty).toString();

    // The state comes from a host project: a path that is not absolute names no file.
    if (juce::File::isAbsolutePath(filePath) &&
        readPresetFile(juce::File(filePath), current_.userPresetSettings, current_.userPresetExt))
    {
        current_.presetIndex = PresetSelection::userFile;
        current_.presetFilePath = filePath;
        // The stored name wins; the file's own name is only a fallback when the state held none.
        current_.presetName = name.isNotEmpty() ? name : juce::File(filePath).getFileNameWithoutExtension();
    }
    else
    {
        // An unreadable or missing file falls back to the built-in entry named by the state.
        current_.presetIndex = factoryPresetIndex(name.toStdString());
    }
    // The mark is left off here; the constructor or the next updatePresetModified recomputes it.
    if (onSelectionChanged)
        onSelectionChanged();
}

bool PresetStore::matchesPreset(const PresetSettings& s, bool useDefaults, const PresetExtSettings* ext) const
{
    const bool extOn = ext != nullptr && ext->ext;
    struct Check
    {
        const char* id = nullptr;
        float plain = 0.0f;
        float tolerance = 0.0f;
        bool compared = false;
    };
    // Exactly one check per preset field plus "ext" and "extdb".
    std::array<Check, std::size(presetFields) + 2> checks{};
    std::size_t n = 0;
    for (const PresetField& field : presetFields)
    {
        const params::Spec& spec = *field.spec;
        const float tolerance = spec.kind == params::Kind::Float ? knobTolerance
                                : spec.choices.size() > 2        ? ratioTolerance
                                                                 : switchTolerance;
        // The filter's frequency means nothing while the filter is off.
        const bool compared = &spec != &params::scfHz || (!useDefaults && s.scf);
        checks[n++] = {spec.id, field.get(s), tolerance, compared};
    }
    // A built-in entry passes no ext record, so "ext" is expected off; Default compares it with
    // its default instead.
    checks[n++] = {ids::ext, presetfield::onOff(extOn), switchTolerance, true};
    // Only a file that stored a level set one: without it the level was left as it stood.
    checks[n++] = {ids::extDb, extOn ? ext->extDb : 0.0f, knobTolerance, extOn && ext->hasExtDb};
    for (const auto& check : checks)
    {
        if (!check.compared)
            continue;
        const auto* p = parameters_.getParameter(check.id);
        if (p == nullptr)
            return false;
        const auto& range = p->getNormalisableRange();
        // The expected value is snapped to a legal step and normalised the same way the live value
        // is, so a choice index compares with its actual step.
        const float expected =
            useDefaults ? p->getDefaultValue() : range.convertTo0to1(range.snapToLegalValue(check.plain));
        // Written as a negated comparison so a NaN difference counts as a mismatch.
        if (!(std::abs(p->getValue() - expected) <= check.tolerance))
            return false;
    }
    return true;
}

bool PresetStore::selectionMatches() const
{
    if (current_.presetIndex == PresetSelection::userFile)
        return matchesPreset(current_.userPresetSettings, false, &current_.userPresetExt);
    if (isFactoryIndex(current_.presetIndex))
        return matchesPreset(factoryEntry(current_.presetIndex).settings, current_.presetIndex == 0, nullptr);
    // With nothing selected there is nothing to have left.
    return true;
}

bool PresetStore::updatePresetModified()
{
    if (current_.presetIndex == PresetSelection::none)
        return false;
    const bool modified = !selectionMatches();
    // Unchanged marks return early, so a periodic caller only redraws the bar when the mark flips.
    if (modified == current_.presetModified)
        return false;
    current_.presetModified = modified;
    if (onModifiedChanged)
        onModifiedChanged();
    return true;
}

juce::String PresetStore::proposedSaveName() const
{
    if (current_.presetIndex == PresetSelection::userFile && current_.presetName.isNotEmpty())
        return current_.presetName;
    // Default and the no-selection case fall through to "My Preset"; built-in names are made legal
    // for file systems.
    if (current_.presetIndex > 0 && isFactoryIndex(current_.presetIndex))
        return legalFileName(factoryName(current_.presetIndex));
    return "My Preset";
}

bool PresetStore::savePresetAs(const juce::File& chosen)
{
    // A default File means nothing was chosen.
    if (chosen == juce::File())
        return false;
    const juce::File file = withPresetExtension(chosen);
    // Captured before writing so the reference matches the written values; captureCurrentExt marks
    // a level, so the saved file's "extdb" is compared afterwards.
    const PresetSettings settings = captureCurrentSettings(parameters_);
    const PresetExtSettings ext = captureCurrentExt(parameters_);
    if (!writePresetFile(parameters_, file))
        return false;

    // Selection changes only after a successful write.
    selectUserFile(file, settings, ext);
    return true;
}

PresetDesktop::ChosenFile PresetStore::guarded(std::function<void(PresetStore&, const juce::File&)> action)
{
    return
        [store = juce::WeakReference<PresetStore>(this), action = std::move(action)](const juce::File& chosen)
    {
        // An empty file is how a cancelled dialog answers; both it and a destroyed store are
        // ignored.
        if (store != nullptr && chosen != juce::File())
            action(*store, chosen);
    };
}

void PresetStore::saveChosenFile(const juce::File& chosen)
{
    const juce::File file = withPresetExtension(chosen);
    // When the forced extension changed nothing, the dialog has already warned about overwriting;
    // a new name that does not exist needs no question.
    if (file == chosen || !file.exists())
    {
        savePresetAs(file);
        return;
    }
    // "Take 1.5" turns into "Take 1.5.kvpreset"; if that exists, the user is asked before it is
    // replaced.
    desktop_->confirmReplace(file,
                             [store = juce::WeakReference<PresetStore>(this), file](bool replace)
                             {
                                 // The answer can come after the store is gone, hence the second
                                 // weak reference.
                                 if (store != nullptr && replace)
                                     store->savePresetAs(file);
                             });
}

void PresetStore::launchSavePresetDialog()
{
    // A folder that cannot be created still lets the dialog open there.
    presetsFolder_.createDirectory();
    const PresetDialogRequest request{
        "Save Korvane preset", presetsFolder_.getChildFile(proposedSaveName() + presetFileExtension),
        juce::String("*") + presetFileExtension,
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
            juce::FileBrowserComponent::warnAboutOverwriting};
    desktop_->chooseFile(
        request, guarded([](PresetStore& store, const juce::File& chosen) { store.saveChosenFile(chosen); }));
}

void PresetStore::launchLoadPresetDialog()
{
    presetsFolder_.createDirectory();
    const PresetDialogRequest request{
        "Load Korvane preset", presetsFolder_, juce::String("*") + presetFileExtension,
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles};
    desktop_->chooseFile(request, guarded(
                                      [](PresetStore& store, const juce::File& chosen)
                                      {
                                          // Rejects folders and vanished files before reading.
                                          if (chosen.existsAsFile())
                                              store.loadUserPreset(chosen);
                                      }));
}

void PresetStore::showPresetsFolder()
{
    presetsFolder_.createDirectory();
    if (presetsFolder_.isDirectory())
        desktop_->revealFolder(presetsFolder_);
}

juce::PopupMenu PresetStore::buildPresetMenu(const juce::Array<juce::File>& userFiles) const
{
    juce::PopupMenu menu;
    // Id 1 is entry 0; entry n has id n + 1.
    menu.addItem(1, "Default", true, current_.presetIndex == 0);
    menu.addSeparator();

    // One submenu per run of a category, in bank order; a submenu is ticked when it holds the
    // selection.
    juce::PopupMenu category;
    bool categoryTicked = false;
    for (int n = 1; n < numFactoryPresets; ++n)
    {
        const bool ticked = current_.presetIndex == n;
        category.addItem(n + 1, factoryName(n), true, ticked);
        categoryTicked = categoryTicked || ticked;
        // Closes a submenu when the next entry's category differs or the bank ends, so a category
        // split into two runs gets two submenus. Short-circuiting keeps n + 1 inside the bank.
        if (n + 1 == numFactoryPresets || factoryEntry(n + 1).category != factoryEntry(n).category)
        {
            menu.addSubMenu(juce::String(std::string(factoryEntry(n).category)), category, true,
                            juce::Image(), categoryTicked);
            category = juce::PopupMenu();
            categoryTicked = false;
        }
    }
    menu.addSeparator();

    juce::PopupMenu user;
    bool userTicked = false;
    for (int i = 0; i < userFiles.size(); ++i)
    {
        const bool ticked = current_.presetIndex == PresetSelection::userFile &&
                            userFiles[i].getFullPathName().equalsIgnoreCase(current_.presetFilePath);
        user.addItem(userItemBase + i, userFiles[i].getFileNameWithoutExtension(), true, ticked);
        userTicked = userTicked || ticked;
    }
    if (userFiles.isEmpty())
        user.addItem(-1, "(no saved presets yet)", false, false);
    menu.addSubMenu("User", user, true, juce::Image(), userTicked);
    menu.addSeparator();

    menu.addItem(saveItemId, "Save Preset...");
    menu.addItem(loadItemId, "Load Preset...");
    menu.addItem(showFolderItemId, "Show Presets Folder");
    return menu;
}

void PresetStore::showPresetMenu(juce::Component& target, juce::Rectangle<int> screenArea,
                                 juce::LookAndFeel* lookAndFeel, juce::Component* parent)
{
    auto userFiles = listUserPresets();
    auto menu = buildPresetMenu(userFiles);
    menu.setLookAndFeel(lookAndFeel);
    // Set before showing and cleared only in the callback, which also runs when the menu is
    // dismissed.
    presetMenuOpen_ = true;
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withParentComponent(parent)
                           .withTargetComponent(&target)
                           .withTargetScreenArea(screenArea)
                           .withMinimumWidth(screenArea.getWidth())
                           .withStandardItemHeight(24),
                       presetMenuCallback(std::move(userFiles)));
}

std::function<void(int)> PresetStore::presetMenuCallback(juce::Array<juce::File> userFiles)
{
    // The listing is captured so item ids map to the files shown even if the folder changes while
    // the menu is open.
    return [store = juce::WeakReference<PresetStore>(this), userFiles = std::move(userFiles)](int itemId)
    {
        if (store == nullptr)
            return;
        store->presetMenuOpen_ = false;
        store->handlePresetMenuResult(itemId, userFiles);
    };
}

void PresetStore::handlePresetMenuResult(int itemId, const juce::Array<juce::File>& userFiles)
{
    // 0 is a dismissed menu; negative ids belong to the placeholder.
    if (itemId <= 0)
        return;
    if (itemId == saveItemId)
        launchSavePresetDialog();
    else if (itemId == loadItemId)
        launchLoadPresetDialog();
    else if (itemId == showFolderItemId)
        showPresetsFolder();
    else if (itemId >= userItemBase && itemId < userItemBase + userFiles.size())
        loadUserPreset(userFiles[itemId - userItemBase]);
    else
        applyFactoryPreset(itemId - 1);
}

} // namespace korvane
