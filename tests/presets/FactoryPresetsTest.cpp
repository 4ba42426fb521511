/*
 * Tests for the built-in preset table. They check its size, its first entry, how categories are
 * grouped, that names are unique and that every value is in range. They check chosen entries field
 * by field, along with exact and case-insensitive lookup by name. Finally they apply each entry to
 * a live processor and read the parameters back.
 */
#include "presets/FactoryPresets.h"
#include "presets/PresetFile.h"
#include "processor/KorvaneProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace korvane
{
namespace
{

TEST(FactoryPresets, HoldsFiftySixUniquelyNamedEntriesInCategoryRuns)
{
    // Entry 0 plus the 55 categorised entries: the expected run sizes 14+10+7+7+6+3+3+5 add up to
    // 55.
    ASSERT_EQ(factoryPresets.size(), 56u);
    EXPECT_EQ(factoryPresets[0].name, "Default");
    EXPECT_EQ(factoryPresets[0].category, "");

    // Contiguous runs, in menu order, with their sizes.
    std::vector<std::pair<std::string, int>> runs;
    // Starts at 1 because entry 0, "Default", has an empty category and belongs to no run.
    for (size_t n = 1; n < factoryPresets.size(); ++n)
    {
        const std::string category(factoryPresets[n].category);
        // A new run starts whenever the category differs from the previous entry's. A category
        // split into two separate stretches therefore yields two runs, and the comparison fails.
        if (runs.empty() || runs.back().first != category)
            runs.emplace_back(category, 0);
        ++runs.back().second;
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"Drums", 14},    {"Vocals", 10},       {"Bass", 7},
        {"Guitars", 7},   {"Keys & Synths", 6}, {"Brass, Strings & Winds", 3},
        {"Bus & Mix", 3}, {"FX & Utility", 5}};
    EXPECT_EQ(runs, expected);

    // insert returns false in its second member when the name is already in the set, so each
    // duplicate is reported once by name.
    std::set<std::string_view> names;
    for (const auto& entry : factoryPresets)
        EXPECT_TRUE(names.insert(entry.name).second) << "duplicate name " << entry.name;

    for (size_t n = 1; n < factoryPresets.size(); ++n)
    {
        const auto& s = factoryPresets[n].settings;
        const std::string name(factoryPresets[n].name);
        // The non-default entries all share link 1 and punch off. Their other values must lie
        // within the ranges the file reader clamps to: ratio 0 to 4, mix 0 to 100, side-chain
        // filter 53.1 to 2000 Hz.
        EXPECT_EQ(s.link, 1) << name;
        EXPECT_FALSE(s.punch) << name;
        for (float knob : {s.input, s.output, s.attack, s.release})
            EXPECT_TRUE(knob >= 0.0f && knob <= 1.0f) << name;
        EXPECT_TRUE(s.ratio >= 0 && s.ratio <= 4) << name;
        EXPECT_TRUE(s.mix >= 0.0f && s.mix <= 100.0f) << name;
        EXPECT_TRUE(s.scfHz >= 53.1f && s.scfHz <= 2000.0f) << name;
    }
}

TEST(FactoryPresets, SpotValuesAndLookUpByName)
{
    struct Spot
    {
        const char* name;
        int index;
        PresetSettings settings;
    };
    // Each brace list fills PresetSettings in member order. Equality then compares the whole
    // record, not just the fields that stand out.
    const Spot spots[] = {
        {"Kick Punch", 1, {0.2138f, 0.67509f, 0.33556f, 0.83333f, 0, 100.0f, false, false, false, 200.0f, 1}},
        {"Vocal Pop Air",
         17,
         {0.20806f, 0.70571f, 0.33556f, 0.83333f, 0, 100.0f, true, false, true, 120.0f, 1}},
        {"Strings Gentle",
         47,
         {0.1937f, 0.70284f, 0.0f, 0.33333f, 0, 100.0f, false, false, false, 200.0f, 1}},
        {"Mix Bus Parallel Punch",
         48,
         {0.25495f, 0.62437f, 0.33556f, 1.0f, 4, 20.0f, false, false, true, 80.0f, 1}},
        {"Lo-Fi Grit",
         53,
         {0.53536f, 0.42339f, 0.66557f, 0.83333f, 4, 100.0f, false, false, true, 300.0f, 1}},
        {"Brickwall 20:1",
         55,
         {0.19944f, 0.70954f, 1.0f, 0.83333f, 3, 100.0f, false, false, false, 200.0f, 1}},
    };
    for (const auto& spot : spots)
    {
        // The lookup and the table position must agree, so reordering the table breaks this check.
        EXPECT_EQ(factoryPresetIndex(spot.name), spot.index) << spot.name;
        EXPECT_EQ(factoryPresets[static_cast<size_t>(spot.index)].settings, spot.settings) << spot.name;
    }
    EXPECT_EQ(factoryPresetIndex("Default"), 0);
    // factoryPresetIndex compares exactly, so a case change gives -1.
    EXPECT_EQ(factoryPresetIndex("vocal pop air"), -1) << "names are matched exactly";
    EXPECT_EQ(factoryPresetIndex(""), -1);

    // As a person types it: letter case aside, the whole name still has to match.
    EXPECT_EQ(findFactoryPreset("Vocal Pop Air"), 17);
    EXPECT_EQ(findFactoryPreset("vocal pop air"), 17);
    EXPECT_EQ(findFactoryPreset("BRICKWALL 20:1"), 55);
    EXPECT_EQ(findFactoryPreset("default"), 0);
    // findFactoryPreset ignores case only. A prefix or a longer string still gives -1.
    EXPECT_EQ(findFactoryPreset("vocal pop"), -1);
    EXPECT_EQ(findFactoryPreset("vocal pop airs"), -1);
    EXPECT_EQ(findFactoryPreset(""), -1);
}

TEST(FactoryPresets, EveryEntryReachesTheParametersAndSwitchesExtOff)
{
    KorvaneProcessor processor;
    auto& parameters = processor.parameters;
    for (size_t n = 1; n < factoryPresets.size(); ++n)
    {
        const auto& entry = factoryPresets[n];
        const std::string name(entry.name);
        // ext is switched on before each apply, so the check below shows that applySettings with a
        // false last argument turns it off.
        parameters.getParameter(ids::ext)->setValueNotifyingHost(1.0f);
        applySettings(parameters, entry.settings, false, false);

        const PresetSettings live = captureCurrentSettings(parameters);
        EXPECT_EQ(live.input, entry.settings.input) << name;
        EXPECT_EQ(live.output, entry.settings.output) << name;
        EXPECT_EQ(live.attack, entry.settings.attack) << name;
        EXPECT_EQ(live.release, entry.settings.release) << name;
        EXPECT_EQ(live.ratio, entry.settings.ratio) << name;
        // Mix and scfHz pass through normalised parameter values, so they come back only to within
        // a tolerance. The knobs and switches must come back exactly.
        EXPECT_NEAR(live.mix, entry.settings.mix, 1e-4f) << name;
        EXPECT_EQ(live.hf, entry.settings.hf) << name;
        EXPECT_EQ(live.scf, entry.settings.scf) << name;
        EXPECT_NEAR(live.scfHz, entry.settings.scfHz, 0.01f) << name; // through the logarithmic mapping
        EXPECT_EQ(live.link, 1) << name;
        EXPECT_EQ(parameters.getRawParameterValue(ids::ext)->load(), 0.0f) << name;
    }
}

} // namespace
} // namespace korvane
