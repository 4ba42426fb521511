#pragma once

#include "presets/PresetSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvane
{

// Preset records taken from and given to the live parameters, and the ".kvpreset" file that holds
// a user preset. Message thread only; nothing here throws or reports errors beyond its result.

inline constexpr const char* presetFileExtension = ".kvpreset";

// The eleven preset-controlled values as they stand now.
PresetSettings captureCurrentSettings(const juce::AudioProcessorValueTreeState& parameters);
// "ext" and "extdb" as they stand now, marked as carrying an extdb value.
PresetExtSettings captureCurrentExt(const juce::AudioProcessorValueTreeState& parameters);

// Sets "input" .. "link" from the record (or every one of them to its default when useDefaults is
// set) and "ext" from the separate flag, one change gesture per parameter so a host records one
// automation change each. "extdb" is left alone.
void applySettings(juce::AudioProcessorValueTreeState& parameters, const PresetSettings& settings,
                   bool useDefaults, bool ext);
// Sets "extdb" (dB) with its own gesture; user preset files that carry it call this after
// applySettings.
void applyExtDb(juce::AudioProcessorValueTreeState& parameters, float extDb);

// Writes the live values to the file, creating its folder when missing and replacing an existing
// file only once the new text is complete. Returns false when anything failed. Making the saved
// file the current selection is the preset store's business, not this function's.
bool writePresetFile(const juce::AudioProcessorValueTreeState& parameters, const juce::File& file);

// Parses a preset file into the two records, which the caller fills beforehand: every field the file
// does not set keeps its value. Returns false, leaving both records untouched, for anything that is
// not a readable preset: a missing path, a folder, a file too large to be one, text that is not XML,
// or another root element.
bool readPresetFile(const juce::File& file, PresetSettings& settings, PresetExtSettings& ext);

// A genuine preset is under a kilobyte; anything far larger is refused before parsing.
inline constexpr juce::int64 maxPresetFileBytes = 1 << 20;

} // namespace korvane
