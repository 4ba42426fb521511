// korvane-host-presets: writes the built-in bank where hosts look for presets, at build time.
//   korvane-host-presets --lv2 BUNDLE_DIR URI    presets.ttl into the bundle, entries into its manifest
//   korvane-host-presets --vst3 FOLDER            "<vendor>/<plug-in>/<category>/<name>.vstpreset"
#include "presets/FactoryPresets.h"
#include "tools/hostpresets/HostPresets.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{

// Writes all the data to a temporary file beside the target and only then moves it over the
// target, so a failed write leaves the old file as it was. Parent folders are created first,
// because a VST3 path may name folders that do not exist yet.
bool replaceFile(const juce::File& file, const void* data, size_t size)
{
    if (!file.getParentDirectory().createDirectory())
        return false;
    juce::TemporaryFile temporary(file);
    if (!temporary.getFile().replaceWithData(data, size))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

bool replaceText(const juce::File& file, const juce::String& text)
{
    return replaceFile(file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// presets.ttl is written first, and because of the && the manifest is left untouched if that write
// fails.
bool writeLv2(const juce::File& bundle, const juce::String& uri)
{
    const auto manifest = bundle.getChildFile("manifest.ttl");
    if (!manifest.existsAsFile())
    {
        std::cerr << "korvane-host-presets: no manifest.ttl in " << bundle.getFullPathName() << "\n";
        return false;
    }
    return replaceText(bundle.getChildFile("presets.ttl"), korvane::lv2PresetsTurtle(uri)) &&
           replaceText(manifest, korvane::lv2ManifestWithPresets(manifest.loadFileAsString(), uri));
}

bool writeVst3(const juce::File& folder)
{
    // A folder left from an older bank would keep presets that no longer exist.
    const auto vendorFolder = folder.getChildFile(JucePlugin_Manufacturer);
    // A failed delete returns before any preset file is written.
    if (vendorFolder.exists() && !vendorFolder.deleteRecursively())
        return false;
    for (int i = 0; i < korvane::numFactoryPresets; ++i)
    {
        const auto& entry = korvane::factoryPresets[static_cast<size_t>(i)];
        const auto name = juce::String::fromUTF8(entry.name.data(), static_cast<int>(entry.name.size()));
        const auto category =
            juce::String::fromUTF8(entry.category.data(), static_cast<int>(entry.category.size()));
        const auto file = korvane::vst3PresetFile(korvane::factoryPresetState(i), name, category);
        // A failing entry stops the loop, and the entries written before it stay in place.
        if (!replaceFile(folder.getChildFile(korvane::vst3PresetRelativePath(i)), file.getData(),
                         file.getSize()))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Initialises the framework before factoryPresetState creates any processor, and keeps it up
    // for the whole run.
    const juce::ScopedJuceInitialiser_GUI framework;
    // Skips the program name; each option is matched exactly, together with its argument count.
    const juce::StringArray args(argv + 1, argc - 1);
    bool ok = false;
    // Exit codes are 2 for a wrong argument list, 1 when writing fails, and 0 on success.
    if (args.size() == 3 && args[0] == "--lv2")
        ok = writeLv2(juce::File(args[1]), args[2]);
    else if (args.size() == 2 && args[0] == "--vst3")
        ok = writeVst3(juce::File(args[1]));
    else
    {
        std::cerr << "usage: korvane-host-presets --lv2 BUNDLE_DIR URI | --vst3 FOLDER\n";
        return 2;
    }
    if (!ok)
        std::cerr << "korvane-host-presets: could not write the presets\n";
    return ok ? 0 : 1;
}
