/*
 * Holds the built-in preset bank and finds entries in it by name. Every row after the first goes
 * through a file-local constexpr helper that fills a PresetSettings record from positional values
 * and fixes the fields all built-in rows share, while row 0 keeps the record's defaults. Both
 * lookups scan the same array in index order and answer with an index into factoryPresets or -1.
 * findFactoryPreset reuses factoryPresetIndex as its first pass before a case-blind one.
 */
#include "presets/FactoryPresets.h"

#include <algorithm>

namespace korvane
{

namespace
{

// Every built-in entry is linked and leaves Sidechain Punch off.
constexpr FactoryPreset preset(std::string_view category, std::string_view name, float input, float output,
                               float attack, float release, int ratio, float mix, bool hf, bool scf,
                               float scfHz)
{
    // The values land in PresetSettings by position, so this brace list has to follow the record's
    // member order. Because floats, ints and bools convert into one another, a slip in the order
    // can still compile and quietly move a value into the wrong field. The two constants here are
    // the same for every row that uses this helper.
    return {category, name,
            PresetSettings{input, output, attack, release, ratio, mix, hf, false, scf, scfHz, 1}};
}

} // namespace

// input, output, attack, release: knob positions; ratio: index ("4:1", "8:1", "12:1", "20:1", "ALL");
// mix in percent; hf and scf on/off; scfHz in Hz.
// clang-format off
const std::array<FactoryPreset, numFactoryPresets> factoryPresets = {{
    {"", "Default", PresetSettings{}},
    preset("Drums", "Kick Punch", 0.2138f, 0.67509f, 0.33556f, 0.83333f, 0, 100.0f, false, false, 200.0f),
    preset("Drums", "Kick Tight", 0.24825f, 0.62245f, 0.66557f, 1.0f, 1, 100.0f, false, false, 200.0f),
    preset("Drums", "Kick Smash Parallel", 0.41573f, 0.59853f, 0.50002f, 1.0f, 4, 40.0f, false, false, 200.0f),
    preset("Drums", "Snare Crack", 0.24155f, 0.63585f, 0.17216f, 1.0f, 0, 100.0f, false, false, 200.0f),
    preset("Drums", "Snare Fat", 0.30376f, 0.61288f, 0.50002f, 0.83333f, 1, 100.0f, false, false, 200.0f),
    preset("Drums", "Snare Smash Parallel", 0.46646f, 0.5679f, 0.33556f, 1.0f, 4, 35.0f, false, false, 200.0f),
    preset("Drums", "Toms Sustain", 0.19274f, 0.74687f, 0.33556f, 0.66667f, 0, 100.0f, false, false, 200.0f),
    preset("Drums", "Hi-Hat Control", 0.24442f, 0.61384f, 0.83222f, 0.83333f, 0, 100.0f, false, false, 200.0f),
    preset("Drums", "Overheads Glue", 0.22241f, 0.63298f, 0.17216f, 0.66667f, 0, 100.0f, true, false, 200.0f),
    preset("Drums", "Room All Buttons", 0.45976f, 0.53536f, 0.50002f, 1.0f, 4, 100.0f, false, false, 200.0f),
    preset("Drums", "Room Crush Parallel", 0.54972f, 0.58991f, 0.83222f, 1.0f, 4, 30.0f, false, false, 200.0f),
    preset("Drums", "Drum Bus Glue", 0.2205f, 0.65882f, 0.17216f, 0.66667f, 0, 100.0f, false, true, 100.0f),
    preset("Drums", "Drum Bus NY Parallel", 0.40616f, 0.59948f, 0.33556f, 1.0f, 4, 35.0f, false, false, 200.0f),
    preset("Drums", "Percussion Even", 0.23103f, 0.65308f, 0.66557f, 0.83333f, 1, 100.0f, false, false, 200.0f),
    preset("Vocals", "Vocal Smooth", 0.20901f, 0.71241f, 0.33556f, 0.66667f, 0, 100.0f, false, false, 200.0f),
    preset("Vocals", "Vocal Upfront", 0.24634f, 0.65116f, 0.50002f, 0.83333f, 1, 100.0f, true, false, 200.0f),
    preset("Vocals", "Vocal Pop Air", 0.20806f, 0.70571f, 0.33556f, 0.83333f, 0, 100.0f, true, true, 120.0f),
    preset("Vocals", "Vocal Rock", 0.3363f, 0.64829f, 0.66557f, 1.0f, 1, 100.0f, false, false, 200.0f),
    preset("Vocals", "Vocal Rap", 0.25208f, 0.66265f, 0.50002f, 0.83333f, 2, 100.0f, false, true, 100.0f),
    preset("Vocals", "Vocal Backing", 0.17743f, 0.75548f, 0.33556f, 0.66667f, 0, 100.0f, false, true, 150.0f),
    preset("Vocals", "Vocal Peak Catcher", 0.22624f, 0.63681f, 1.0f, 1.0f, 3, 100.0f, false, false, 200.0f),
    preset("Vocals", "Vocal Parallel Thick", 0.39563f, 0.60427f, 0.33556f, 0.83333f, 4, 40.0f, false, false, 200.0f),
    preset("Vocals", "Spoken Word", 0.18222f, 0.75165f, 0.17216f, 0.5f, 0, 100.0f, false, true, 120.0f),
    preset("Vocals", "Podcast Leveler", 0.21763f, 0.70763f, 0.33556f, 0.33333f, 1, 100.0f, false, true, 120.0f),
    preset("Bass", "Bass DI Even", 0.22911f, 0.68083f, 0.33556f, 0.33333f, 0, 100.0f, false, false, 200.0f),
    preset("Bass", "Bass Fingerstyle", 0.21858f, 0.68562f, 0.17216f, 0.5f, 0, 100.0f, false, false, 200.0f),
    preset("Bass", "Bass Rock Pick", 0.2894f, 0.63585f, 0.66557f, 0.66667f, 1, 100.0f, false, false, 200.0f),
    preset("Bass", "Bass Slap Control", 0.18892f, 0.72581f, 1.0f, 0.83333f, 2, 100.0f, false, false, 200.0f),
    preset("Bass", "Bass Upright", 0.20806f, 0.69519f, 0.17216f, 0.33333f, 0, 100.0f, false, false, 200.0f),
    preset("Bass", "Synth Bass Tight", 0.27218f, 0.62724f, 0.83222f, 0.83333f, 1, 100.0f, false, false, 200.0f),
    preset("Bass", "Bass Growl Parallel", 0.40329f, 0.60331f, 0.33556f, 0.5f, 4, 50.0f, false, false, 200.0f),
    preset("Guitars", "Acoustic Strum", 0.2004f, 0.71146f, 0.33556f, 0.66667f, 0, 100.0f, false, true, 120.0f),
    preset("Guitars", "Acoustic Fingerpicked", 0.16595f, 0.74782f, 0.17216f, 0.5f, 0, 100.0f, true, false, 200.0f),
    preset("Guitars", "Acoustic Pop Sheen", 0.24155f, 0.64446f, 0.50002f, 0.83333f, 1, 100.0f, true, true, 120.0f),
    preset("Guitars", "Electric Rhythm", 0.21284f, 0.68179f, 0.33556f, 0.66667f, 0, 100.0f, false, false, 200.0f),
    preset("Guitars", "Electric Clean Funk", 0.27792f, 0.61288f, 0.83222f, 0.83333f, 1, 100.0f, false, false, 200.0f),
    preset("Guitars", "Electric Lead Sustain", 0.34683f, 0.63489f, 0.50002f, 0.33333f, 1, 100.0f, false, false, 200.0f),
    preset("Guitars", "Electric Country Snap", 0.3363f, 0.58991f, 0.83222f, 1.0f, 2, 100.0f, false, false, 200.0f),
    preset("Keys & Synths", "Piano Natural", 0.20423f, 0.69423f, 0.17216f, 0.5f, 0, 100.0f, false, false, 200.0f),
    preset("Keys & Synths", "Piano Pop Bright", 0.26644f, 0.62437f, 0.50002f, 0.83333f, 1, 100.0f, true, false, 200.0f),
    preset("Keys & Synths", "Electric Piano", 0.21476f, 0.6837f, 0.33556f, 0.66667f, 0, 100.0f, false, false, 200.0f),
    preset("Keys & Synths", "Organ", 0.15733f, 0.74687f, 0.33556f, 0.5f, 0, 100.0f, false, false, 200.0f),
    preset("Keys & Synths", "Synth Pad Smooth", 0.15542f, 0.74974f, 0.17216f, 0.16667f, 0, 100.0f, false, false, 200.0f),
    preset("Keys & Synths", "Synth Lead Punch", 0.23581f, 0.66839f, 0.66557f, 0.83333f, 1, 100.0f, false, false, 200.0f),
    preset("Brass, Strings & Winds", "Brass Section", 0.22433f, 0.69327f, 0.50002f, 0.83333f, 0, 100.0f, false, false, 200.0f),
    preset("Brass, Strings & Winds", "Sax", 0.20901f, 0.71241f, 0.33556f, 0.66667f, 0, 100.0f, false, false, 200.0f),
    preset("Brass, Strings & Winds", "Strings Gentle", 0.1937f, 0.70284f, 0.0f, 0.33333f, 0, 100.0f, false, false, 200.0f),
    preset("Bus & Mix", "Mix Bus Parallel Punch", 0.25495f, 0.62437f, 0.33556f, 1.0f, 4, 20.0f, false, true, 80.0f),
    preset("Bus & Mix", "Mix Bus Peak Control", 0.18222f, 0.71337f, 1.0f, 1.0f, 3, 100.0f, false, true, 100.0f),
    preset("Bus & Mix", "Stereo Bus Glue", 0.04632f, 0.85979f, 0.0f, 0.33333f, 0, 100.0f, false, false, 200.0f),
    preset("FX & Utility", "All Buttons Crush", 0.53345f, 0.54015f, 1.0f, 1.0f, 4, 100.0f, false, false, 200.0f),
    preset("FX & Utility", "Pumping Drums", 0.40233f, 0.61575f, 0.83222f, 0.5f, 3, 100.0f, false, false, 200.0f),
    preset("FX & Utility", "Lo-Fi Grit", 0.53536f, 0.42339f, 0.66557f, 0.83333f, 4, 100.0f, false, true, 300.0f),
    preset("FX & Utility", "Gentle Leveler", 0.187f, 0.73155f, 0.0f, 0.0f, 0, 100.0f, false, false, 200.0f),
    preset("FX & Utility", "Brickwall 20:1", 0.19944f, 0.70954f, 1.0f, 0.83333f, 3, 100.0f, false, false, 200.0f),
}};
// clang-format on

int factoryPresetIndex(std::string_view name) noexcept
{
    // A straight scan in menu order compares whole names byte by byte, and category plays no part.
    // The first matching index is returned, so at most 56 comparisons are made.
    for (int n = 0; n < numFactoryPresets; ++n)
        if (factoryPresets[static_cast<size_t>(n)].name == name)
            return n;
    // Reached for any name not spelled exactly as in the table, including an empty one, since
    // every entry, Default among them, has a non-empty name.
    return -1;
}

// Takes the name as typed and returns the same index space as factoryPresetIndex, so the result
// can serve directly as a selection number.
int findFactoryPreset(std::string_view name) noexcept
{
    // The exact pass runs first so an exact spelling always beats an earlier entry that matches
    // only when case is ignored; it also keeps the common case to plain byte comparisons without
    // folding.
    if (const int exact = factoryPresetIndex(name); exact >= 0)
        return exact;
    // The bank's names are ASCII, so folding ASCII letters is all a case-blind match needs.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The case-blind pass walks the same order, so the lowest matching index wins. For example
    // "kick punch" fails the exact pass, then matches entry 1, "Kick Punch", because each letter
    // folds to the same lowercase byte.
    for (int n = 0; n < numFactoryPresets; ++n)
    {
        // A view of the table's own text; nothing is copied.
        const std::string_view candidate = factoryPresets[static_cast<size_t>(n)].name;
        // Sizes are compared first because std::equal with three iterators reads as many
        // characters of name as candidate has; without this check a longer candidate would read
        // past the end of name. Only A to Z fold, so any other byte, including non-ASCII, must
        // match as it is.
        if (candidate.size() == name.size() && std::equal(candidate.begin(), candidate.end(), name.begin(),
                                                          [&](char a, char b) { return fold(a) == fold(b); }))
            return n;
    }
    // Neither pass matched, as for "Kick  Punch" with two spaces or a name with a trailing space;
    // callers must check for -1 before indexing factoryPresets.
    return -1;
}

} // namespace korvane
