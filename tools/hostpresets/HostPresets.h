#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace korvane
{

// The built-in bank as hosts list it: LV2 presets inside the bundle and VST3 ".vstpreset" files.
// Every entry is the plug-in's own state with the entry applied and selected, exactly as choosing it
// from the editor's menu leaves the processor, so a host that restores it also restores the name
// the editor's preset bar shows.

// The processor's state with bank entry `index` applied and selected.
juce::MemoryBlock factoryPresetState(int index);

// The VST3 preset file around a component state: the SDK's layout (header with the processor's class
// ID, the "Comp" chunk, an "Info" chunk of meta attributes, then the chunk list).
juce::MemoryBlock vst3PresetFile(const juce::MemoryBlock& componentState, const juce::String& presetName,
                                 const juce::String& category);

// The audio module's class ID in the 32-character form preset files carry.
juce::String vst3ProcessorClassIdText();

// The entry's file below the VST3 preset folder: "<vendor>/<plug-in>/<category>/<name>.vstpreset",
// with "Default" (which has no category) beside the categories.
juce::String vst3PresetRelativePath(int index);

// Turtle for the bundle: one preset per bank entry, each restoring the processor's state.
juce::String lv2PresetsTurtle(const juce::String& pluginUri);
// The bundle's manifest with the framework's preset entries replaced by the bank's, pointing at
// "presets.ttl". Idempotent: the manifest may already hold the bank's entries.
juce::String lv2ManifestWithPresets(const juce::String& manifest, const juce::String& pluginUri);
// The preset's URI: the framework's own "preset1" stays "Default", so sessions that stored it load
// the bank's "Default".
juce::String lv2PresetUri(const juce::String& pluginUri, int index);

} // namespace korvane
